#!/usr/bin/env bash
# Runs a command on the X server of $DISPLAY under the window manager openbox, as on an operator's
# desktop: size hints, placement and focus then behave as they do there. The command starts only
# once openbox manages the screen; openbox ends with the command (or with the X server).
#   xvfb-run -a -s "-screen 0 1920x1080x24" bash scripts/with-wm.sh ctest --test-dir build -L window
set -euo pipefail

if [ $# -eq 0 ]; then
  echo "usage: with-wm.sh COMMAND [ARGUMENTS...]" >&2
  exit 2
fi
if [ -z "${DISPLAY:-}" ]; then
  echo "with-wm.sh: no X server (DISPLAY is not set)" >&2
  exit 2
fi

dir=$(mktemp -d)
wm=""
finish() {
  if [ -n "$wm" ]; then
    kill "$wm" 2>/dev/null || true
    wait "$wm" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap finish EXIT

# openbox runs its start-up command once it has taken the screen and manages its windows.
openbox --sm-disable --startup "touch '$dir/ready'" >"$dir/openbox.log" 2>&1 </dev/null &
wm=$!
for ((i = 0; i < 600; i++)); do
  [ -e "$dir/ready" ] && break
  if ! kill -0 "$wm" 2>/dev/null; then
    echo "with-wm.sh: openbox ended before taking the screen:" >&2
    cat "$dir/openbox.log" >&2
    exit 1
  fi
  sleep 0.1
done
if [ ! -e "$dir/ready" ]; then
  echo "with-wm.sh: openbox did not take the screen within 60 s:" >&2
  cat "$dir/openbox.log" >&2
  exit 1
fi

status=0
"$@" || status=$?
exit $status
