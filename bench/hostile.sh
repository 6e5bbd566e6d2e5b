#!/usr/bin/env bash
# What a hostile HTTP peer costs the program, against the targets: for each feature that asks a
# peer (stream list, search, door list, export download) and each hostile answer (a part without
# end, a header drip, a failed status), the longest stall of the GUI thread and the resident
# memory, at its peak over the level before the request and in the 30 s after it ended. Each case
# runs alone in a process of its own (the hostile-peer tests, which assert only bounds that tell a
# fault from a busy machine); run it on an otherwise idle machine.
#
#   bash bench/hostile.sh [BUILD_DIR] [FILTER]     e.g. bash bench/hostile.sh build 'Trailer'
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
FILTER=${2:-}
BIN="$BUILD/selvano/tests/selvano_hostile_peer_tests"
TARGET_STALL_MS=100
TARGET_GROWTH_KIB=4096
[ -x "$BIN" ] || { echo "no $BIN: build first (cmake --build $BUILD --target selvano_hostile_peer_tests)" >&2; exit 2; }
export QT_QPA_PLATFORM=offscreen

# "Suite." lines, then "  Case/Param  # GetParam() = ..." lines.
mapfile -t cases < <("$BIN" --gtest_list_tests | awk '/^[^ ]/ {suite=$1} /^  / {print suite $1}' | grep -E -e "$FILTER")
printf '%-90s %10s %14s %14s %s\n' "case" "stall ms" "peak KiB" "after KiB" "verdict"
over=0
for name in "${cases[@]}"; do
  out=$("$BIN" --gtest_filter="$name" 2>&1) || true
  result=$(grep -qE '^\[  FAILED  \]' <<<"$out" && echo FAILED || echo passed)
  # The last figure of each kind printed: a test that stopped early prints its whole-test figures.
  stall=$(sed -nE 's/.*longest GUI stall ([0-9]+) ms.*/\1/p' <<<"$out" | tail -1)
  peak=$(sed -nE 's/.*peak \+(-?[0-9]+) KiB.*/\1/p' <<<"$out" | tail -1)
  after=$(sed -nE 's/.*resident memory \+?(-?[0-9]+) KiB in the.*/\1/p' <<<"$out" | tail -1)
  verdict=$result
  if [ -n "$stall" ] && [ "$stall" -ge $TARGET_STALL_MS ]; then verdict="$verdict, stall over ${TARGET_STALL_MS} ms"; over=1; fi
  for kib in "$peak" "$after"; do
    if [ -n "$kib" ] && [ "$kib" -ge $TARGET_GROWTH_KIB ]; then verdict="$verdict, memory over ${TARGET_GROWTH_KIB} KiB"; over=1; fi
  done
  printf '%-90s %10s %14s %14s %s\n' "$name" "${stall:--}" "${peak:--}" "${after:--}" "$verdict"
done
echo "targets: longest GUI stall under ${TARGET_STALL_MS} ms; resident memory within ${TARGET_GROWTH_KIB} KiB of its level before the request"
exit $over
