#!/bin/sh
# Runs a command where Qt sees assistive technology listening: inside its own D-Bus session
# with the AT-SPI bus up. Call it under xvfb-run and dbus-run-session.
set -eu
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
launcher=$!
trap 'kill $launcher 2>/dev/null || true' EXIT
tries=0
until dbus-send --session --dest=org.a11y.Bus --print-reply /org/a11y/bus \
    org.a11y.Bus.GetAddress >/dev/null 2>&1; do
  tries=$((tries + 1))
  [ "$tries" -lt 100 ] || { echo "the AT-SPI bus did not start" >&2; exit 1; }
  sleep 0.1
done
"$@"
