#!/usr/bin/env bash
# Installs what is missing, builds Selvano and starts it.
#
#   bash scripts/run.sh                       the demo: a local demo site (tests/support/demo-site) and
#                                             Selvano signed up to it: press Login
#   bash scripts/run.sh --site HOST:PORT [--user NAME] [--door-service URL]
#                                             Selvano alone, its login window filled in for that
#                                             event server
#
# Other arguments go to Selvano as they are. The program runs in a run folder of yours:
# $SELVANO_RUN_DIR, by default ~/selvano (made on first use, readable by its owner only); it reads
# layouts.txt from there and leaves its crash dumps there; the source tree stays clean. The demo
# runs in its own folder, <run folder>/demo, with its own settings, log and local store, so it never
# touches those of a real site.
#
# The demo user's password is made by the demo site for each run and handed to Selvano through an
# inherited pipe (--password-fd): it is never written to disk, shown or logged. Ending Selvano ends
# the demo site.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"

SITE=""
ARGS=()
while [ $# -gt 0 ]; do
  case "$1" in
    --site)
      [ $# -ge 2 ] || { echo "run.sh: --site needs HOST:PORT" >&2; exit 2; }
      SITE=$2; shift 2 ;;
    --site=*)
      SITE=${1#--site=}; shift ;;
    *)
      ARGS+=("$1"); shift ;;
  esac
done
if [ -n "$SITE" ]; then
  case "$SITE" in
    *:*) ;;
    *) echo "run.sh: --site takes HOST:PORT (the event server's address)" >&2; exit 2 ;;
  esac
fi

bash scripts/install-deps.sh
JOBS=${JOBS:-$(nproc)}
BUILD=${SELVANO_BUILD_DIR:-$ROOT/build}
cmake -S . -B "$BUILD" -G Ninja >/dev/null
cmake --build "$BUILD" -j"$JOBS" --target selvano demo-site

RUN_DIR=${SELVANO_RUN_DIR:-$HOME/selvano}
make_private_dir() {
  if [ ! -d "$1" ]; then
    mkdir -p "$1"
    chmod 700 "$1"
  fi
}
make_private_dir "$RUN_DIR"

if [ -n "$SITE" ]; then
  cd "$RUN_DIR"
  exec "$BUILD/selvano/selvano" --host "${SITE%:*}" --port "${SITE##*:}" "${ARGS[@]+"${ARGS[@]}"}"
fi

# --- the demo -----------------------------------------------------------------------------------
DEMO_DIR=$RUN_DIR/demo
make_private_dir "$DEMO_DIR"
make_private_dir "$DEMO_DIR/data"
if [ ! -e "$DEMO_DIR/layouts.txt" ] && [ -e "$ROOT/tests/support/layouts.txt" ]; then
  cp "$ROOT/tests/support/layouts.txt" "$DEMO_DIR/layouts.txt"
fi
cd "$DEMO_DIR"

DEMO_PID=""
end_demo() {
  if [ -n "$DEMO_PID" ] && kill -0 "$DEMO_PID" 2>/dev/null; then
    kill -TERM "$DEMO_PID" 2>/dev/null || true
    for _ in 1 2 3 4 5 6 7 8 9 10; do
      kill -0 "$DEMO_PID" 2>/dev/null || break
      sleep 0.2
    done
    kill -KILL "$DEMO_PID" 2>/dev/null || true
  fi
}
trap end_demo EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

echo "run.sh: starting the demo site (the first start makes its recorded video, which takes a few seconds)"
exec {DEMO_OUT}< <(exec "$BUILD/tests/support/demo-site" </dev/null 2>"$DEMO_DIR/demo-site.log")
DEMO_PID=$!
READY=""
if ! IFS= read -r -t 180 READY <&"$DEMO_OUT" || [[ "$READY" != "demo-site ready "* ]]; then
  echo "run.sh: the demo site did not start: ${READY:-no answer} (see $DEMO_DIR/demo-site.log)" >&2
  exit 1
fi
# "demo-site ready es=HOST:PORT doors=URL user=NAME password=TEXT"
ES="" DOORS="" DEMO_USER="" DEMO_PASSWORD=""
for field in $READY; do
  case "$field" in
    es=*) ES=${field#es=} ;;
    doors=*) DOORS=${field#doors=} ;;
    user=*) DEMO_USER=${field#user=} ;;
    password=*) DEMO_PASSWORD=${field#password=} ;;
  esac
done
unset READY
echo "run.sh: demo site up: event server $ES, door service $DOORS; sign in as $DEMO_USER by pressing Login"

# Selvano's own data (settings, log, local store) for the demo live in the demo folder.
status=0
XDG_DATA_HOME="$DEMO_DIR/data" "$BUILD/selvano/selvano" \
  --host "${ES%:*}" --port "${ES##*:}" --user "$DEMO_USER" --door-service "$DOORS" --password-fd 3 \
  "${ARGS[@]+"${ARGS[@]}"}" 3< <(printf '%s\n' "$DEMO_PASSWORD") {DEMO_OUT}<&- || status=$?
unset DEMO_PASSWORD
exit "$status"
