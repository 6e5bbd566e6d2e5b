#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
#   1. the full build (libraries, program, fakes) with all tests under a virtual X server, the window
#      tests in a pass of their own under a window manager (scripts/with-wm.sh);
#   2. the libraries' tests again under AddressSanitizer+UBSan and under ThreadSanitizer;
#   3. every program test but the window tests under AddressSanitizer+UBSan;
#   4. the fuzz targets for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
# Paths inside the checkout are hashed relative to it, so a fresh clone reuses earlier builds.
export CCACHE_BASEDIR="$ROOT"

bash scripts/install-deps.sh

JOBS=${JOBS:-$(nproc)}
LAUNCHER=()
if command -v ccache >/dev/null; then LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi

status=0
run_ctest() {
  # $1 build dir, rest: extra ctest arguments
  local dir=$1; shift
  ctest --test-dir "$dir" --output-on-failure -j"$JOBS" --timeout 300 "$@" || status=1
}
xvfb_run_ctest() {
  local dir=$1; shift
  xvfb-run -a -s "-screen 0 1920x1080x24" \
    ctest --test-dir "$dir" --output-on-failure -j"$JOBS" --timeout 300 "$@" || status=1
}
# The same on a virtual X server managed by a window manager (scripts/with-wm.sh), as an operator's
# desktop is: a window shown there meets size hints, placement and focus as it does on a desktop.
xvfb_wm_run_ctest() {
  local dir=$1; shift
  xvfb-run -a -s "-screen 0 1920x1080x24" bash scripts/with-wm.sh \
    ctest --test-dir "$dir" --output-on-failure -j"$JOBS" --timeout 300 "$@" || status=1
}

echo "=== full build"
cmake -S . -B build -G Ninja "${LAUNCHER[@]}" >/dev/null
cmake --build build -j"$JOBS"
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
xvfb_run_ctest build -LE window
# The window tests, one at a time (they share the "display" lock) on a virtual X server of their own,
# under a window manager.
echo "=== window tests"
xvfb_wm_run_ctest build -L window

for san in address thread; do
  echo "=== libraries under sanitizer: $san"
  cmake -S . -B "build-$san" -G Ninja "${LAUNCHER[@]}" -DCMAKE_BUILD_TYPE=Debug \
    -DSELVANO_BUILD_APP=OFF -DSELVANO_BUILD_BENCH=OFF -DSELVANO_SANITIZE=$san >/dev/null
  cmake --build "build-$san" -j"$JOBS"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    run_ctest "build-$san" -L libs
done

# Every program test that needs no window, under AddressSanitizer+UBSan (leak reports are off for
# them: Qt, GStreamer and the program's singletons live until the process ends by design, see
# qt_test_main.cpp). The crash handler's own tests are left out: they crash on purpose, and the
# sanitizer's handlers stand in for the program's there.
echo "=== program's tests under sanitizer: address"
cmake -S . -B build-address-app -G Ninja "${LAUNCHER[@]}" -DCMAKE_BUILD_TYPE=Debug \
  -DSELVANO_BUILD_BENCH=OFF -DSELVANO_SANITIZE=address >/dev/null
cmake --build build-address-app -j"$JOBS"
# Under a virtual X server with a window manager as in the window pass: a test that shows the main
# window needs its GL.
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  xvfb_wm_run_ctest build-address-app -L app -E '^CrashHandler\.'

echo "=== fuzz targets"
bash scripts/fuzz.sh || status=1

if [ $status -ne 0 ]; then echo "TESTS FAILED"; else echo "ALL TESTS PASSED"; fi
exit $status
