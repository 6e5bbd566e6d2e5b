#!/usr/bin/env bash
# The long run: Selvano against the demo site with nine cameras in the live grid, for 30 minutes
# (or the number of minutes given), under a virtual X server. Not part of the test suite.
#
#   bash bench/soak.sh [MINUTES]
#
# Prints the program's memory (resident set) every minute, then the figures: memory at minute 5
# and at the end, and how far it grew; the pictures shown; stalls (a second in which a playing
# camera delivered no picture); the video packets lost on the way (tsdemux's continuity warnings);
# and the warnings and errors of the program's log. Ends with status
# 0 when the memory at the end is within 10% of minute 5, nothing stalled and the log holds no
# error.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
MINUTES=${1:-30}
BUILD=${SELVANO_BUILD_DIR:-$ROOT/build}
JOBS=${JOBS:-3}

cmake -S "$ROOT" -B "$BUILD" -G Ninja >/dev/null
cmake --build "$BUILD" -j"$JOBS" --target demo-site selvano_endtoend_driver

WORK=$(mktemp -d /tmp/selvano-soak.XXXXXX)
mkdir -p "$WORK"/{data,config,cache,run,work}
chmod 700 "$WORK/run"
cp "$ROOT/tests/support/layouts.txt" "$WORK/work/layouts.txt"

DEMO_PID=""
cleanup() {
  if [ -n "$DEMO_PID" ]; then
    kill -TERM "$DEMO_PID" 2>/dev/null || true
    wait "$DEMO_PID" 2>/dev/null || true
  fi
}
trap cleanup EXIT

exec {DEMO_OUT}< <(exec "$BUILD/tests/support/demo-site" --cache "$BUILD/test-cache/demo-site" </dev/null 2>"$WORK/demo-site.log")
DEMO_PID=$!
READY=""
IFS= read -r -t 180 READY <&"$DEMO_OUT" || true
[[ "$READY" == "demo-site ready "* ]] || { echo "soak: the demo site did not start (see $WORK/demo-site.log)" >&2; exit 1; }
ES="" DOORS="" DEMO_USER="" DEMO_PASSWORD=""
for field in $READY; do
  case "$field" in
    es=*) ES=${field#es=} ;;
    doors=*) DOORS=${field#doors=} ;;
    user=*) DEMO_USER=${field#user=} ;;
    password=*) DEMO_PASSWORD=${field#password=} ;;
  esac
done

echo "soak: $MINUTES minutes, nine cameras, work folder $WORK"
status=0
(
  cd "$WORK/work"
  HOME="$WORK" XDG_DATA_HOME="$WORK/data" XDG_CONFIG_HOME="$WORK/config" XDG_CACHE_HOME="$WORK/cache" \
  XDG_RUNTIME_DIR="$WORK/run" DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/selvano-soak-bus \
  QT_QPA_PLATFORM=xcb GST_DEBUG="${GST_DEBUG:-tsdemux:2}" GST_DEBUG_NO_COLOR=1 E2E_PHASE=soak E2E_SOAK_MINUTES="$MINUTES" E2E_ES_PORT="${ES##*:}" E2E_DEMO_CONTROL=/dev/null \
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$BUILD/selvano/tests/selvano_endtoend_driver" \
    --host "${ES%:*}" --port "${ES##*:}" --user "$DEMO_USER" --door-service "$DOORS" --password-fd 3 \
    3< <(printf '%s\n' "$DEMO_PASSWORD") {DEMO_OUT}<&-
) > "$WORK/program.log" 2>&1 || status=$?

grep -E '^SOAK minute=' "$WORK/program.log" || true
RESULT=$(grep -E '^SOAK-RESULT' "$WORK/program.log" || true)
LOG="$WORK/data/selvano_endtoend_driver/logs.txt"
warnings=$(grep -c '^Warning:' "$LOG" 2>/dev/null || true)
errors=$(grep -cE '^(Critical|Fatal):' "$LOG" 2>/dev/null || true)
echo
echo "figures: ${RESULT#SOAK-RESULT }"
echo "breaks of lost video packets: $(grep -c 'CONTINUITY: Mismatch' "$WORK/program.log" || true)"
echo "log: ${warnings:-0} warnings, ${errors:-0} errors ($LOG)"
if [ "${warnings:-0}" != 0 ] || [ "${errors:-0}" != 0 ]; then
  grep -E '^(Warning|Critical|Fatal):' "$LOG" | sort | uniq -c | sort -rn | head -15
fi
grep -E '^SOAK stall' "$WORK/program.log" | head -20 || true
if [ -z "$RESULT" ] || ! grep -q 'E2E-RESULT 0' "$WORK/program.log" || [ "${errors:-0}" != 0 ]; then
  echo "soak: FAILED (program output: $WORK/program.log)"
  exit 1
fi
echo "soak: passed"
exit "$status"
