# Sourced by the scripts: shows that a long step is alive and how far it is. A line names the
# step, the last step count its output gave (ninja's or make's "[n/m]", ctest's "n/m Test")
# and the time since it began; on a terminal it is one line updated in place, elsewhere (CI)
# plain lines. Needs bash; knows nothing of what the steps build.
#   progress_hidden LABEL LOG CMD...   output to LOG only, a line every 30 s
#   progress_shown LABEL CMD...        output shown, a line once it is silent for 45 s, then
#                                      every 30 s while it stays silent
# PROGRESS_DIR, if set, is where progress_shown keeps its log (else TMPDIR); it is removed.

progress_interval=${PROGRESS_INTERVAL:-30}
# Longer than the interval, so that a step inside that prints its own lines (progress_hidden)
# is not told about twice.
progress_silence=${PROGRESS_SILENCE:-45}

# "1m05s" for 65 seconds.
progress_clock() {
  printf '%dm%02ds' $(($1 / 60)) $(($1 % 60))
}

# The last step count in the log's tail, or nothing.
progress_step() {
  tail -c 65536 "$1" 2>/dev/null | tr '\r' '\n' |
    sed -n -E 's/^.*(\[[0-9]+\/[0-9]+\]|\[ *[0-9]+%\]).*$/\1/p; s/^ *([0-9]+\/[0-9]+) +Test .*$/[\1 tests]/p' |
    tail -n 1
}

progress_say() {
  if [ -t 2 ] && [ "$2" = hidden ]; then
    printf '\r\033[K%s' "$1" >&2
  else
    printf '%s\n' "$1" >&2
  fi
}

# Ends the updated line on a terminal.
progress_done() {
  if [ -t 2 ]; then printf '\r\033[K' >&2; fi
}

# Prints a line for LABEL every interval while PID lives: always (hidden) or only once LOG
# has not grown for progress_silence seconds (shown). $4 may add a note such as the expected time.
progress_ticker() {
  local label=$1 log=$2 pid=$3 mode=$4 note=${5:-}
  local start=$SECONDS size last_size=-1 quiet_since=$SECONDS said=$SECONDS step
  while kill -0 "$pid" 2>/dev/null; do
    sleep 2
    size=$(stat -c %s "$log" 2>/dev/null || echo 0)
    if [ "$size" != "$last_size" ]; then
      last_size=$size
      quiet_since=$SECONDS
    fi
    [ $((SECONDS - said)) -ge "$progress_interval" ] || continue
    if [ "$mode" = shown ] && [ $((SECONDS - quiet_since)) -lt "$progress_silence" ]; then
      continue
    fi
    step=$(progress_step "$log")
    progress_say "... $label: ${step:+$step, }$(progress_clock $((SECONDS - start)))${note:+ $note}" "$mode"
    said=$SECONDS
  done
}

progress_hidden() {
  local label=$1 log=$2
  shift 2
  "$@" >>"$log" 2>&1 &
  local pid=$! rc=0
  progress_ticker "$label" "$log" "$pid" hidden "${progress_note:-}" &
  local ticker=$!
  wait "$pid" || rc=$?
  kill "$ticker" 2>/dev/null || true
  wait "$ticker" 2>/dev/null || true
  progress_done
  return "$rc"
}

progress_shown() {
  local label=$1
  shift
  local log
  log=$(mktemp "${PROGRESS_DIR:-${TMPDIR:-/tmp}}/progress.XXXXXX")
  "$@" >"$log" 2>&1 &
  local pid=$! rc=0
  tail -n +1 -f --pid="$pid" -s 0.5 "$log" &
  local tailer=$!
  progress_ticker "$label" "$log" "$pid" shown &
  local ticker=$!
  wait "$pid" || rc=$?
  wait "$tailer" 2>/dev/null || true
  kill "$ticker" 2>/dev/null || true
  wait "$ticker" 2>/dev/null || true
  progress_done
  rm -f "$log"
  return "$rc"
}
