#!/bin/sh
# Runs a command on the X display with a window manager (openbox) that places, frames and
# sizes the windows as a desktop would. Call it under xvfb-run.
set -eu
openbox --sm-disable >/dev/null 2>&1 &
manager=$!
trap 'kill $manager 2>/dev/null || true' EXIT
tries=0
# An EWMH window manager announces itself on the root window once it runs.
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
  tries=$((tries + 1))
  [ "$tries" -lt 100 ] || { echo "openbox did not start" >&2; exit 1; }
  sleep 0.1
done
"$@"
