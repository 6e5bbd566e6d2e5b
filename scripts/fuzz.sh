#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs each for a bounded time
# (FUZZ_SECONDS, 60 by default). A crash, hang, leak or broken invariant fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."

FUZZ_SECONDS=${FUZZ_SECONDS:-60}
LAUNCHER=()
if command -v ccache >/dev/null; then LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi

cmake -S . -B build-fuzz -G Ninja "${LAUNCHER[@]}" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
  -DSELVANO_SANITIZE=address -DSELVANO_BUILD_FUZZ=ON \
  -DSELVANO_BUILD_APP=OFF -DSELVANO_BUILD_TESTS=OFF -DSELVANO_BUILD_BENCH=OFF >/dev/null
# Runs one fuzzer with its output in a log; prints the log's end, all of a failure's report.
run_fuzzer() {
  local name=$1; shift
  local log=build-fuzz/$name.log
  if ! "$@" >"$log" 2>&1; then
    tail -n 120 "$log"
    echo "fuzz: $name FAILED (log: $log)"
    return 1
  fi
  grep -E '^(Done|stat::number_of_executed_units)' "$log" || tail -n 3 "$log"
  echo "fuzz: $name passed"
}

cmake --build build-fuzz --target sarvo_conn_fuzz -j"${JOBS:-$(nproc)}"

# Seeds: frames a server sends after its HELLO (ACK, RESP, POST with DATA, PING, BYE).
corpus=build-fuzz/corpus/sarvo_conn
mkdir -p "$corpus"
seed() { printf "$2" > "$corpus/$1"; }
seed ack        '\x40\x00\x00\x0c\x00\x00\x00\x00\x00\x00\x00\x00'
seed ack-reject '\x40\x00\x00\x0c\x00\x00\x00\x01\x00\x00\x00\x64'
seed resp       '\x60\x00\x00\x1c\x00\x00\x00\x00\x00\x00\x00\x04\x00\x00\x00\x02\x00\x00\x00\x07\x00\x00\x00\x00abcd'
seed post       '\x70\x00\x00\x14\x00\x00\x00\x01\x00\x00\x00\x06\x00\x00\x00\x09xyzw\x80\x00\x00\x0a\x00\x00\x00\x01uv'
seed ping       '\x20\x00\x00\x04'
seed bye        '\x10\x00\x00\x08\x00\x00\x00\xc8'

ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_fuzzer sarvo_conn_fuzz build-fuzz/libsarvo/fuzz/sarvo_conn_fuzz -max_total_time="$FUZZ_SECONDS" -timeout=60 -max_len=4096 \
  -rss_limit_mb=4096 -print_final_stats=1 "$corpus"

# Event query statements (libtorvi).
cmake --build build-fuzz --target torvi_eventquery_fuzz -j"${JOBS:-$(nproc)}"
corpus=build-fuzz/corpus/torvi_eventquery
mkdir -p "$corpus"
printf '%s' 'a = 1 and @p < f(b)' > "$corpus/call"
printf '%s' "not (x != 'y') or z >= 2.5e3" > "$corpus/not"
printf '%s' 'f(g(-1), nan(x), .5, INF, @q) <= ((a))' > "$corpus/numbers"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_fuzzer torvi_eventquery_fuzz build-fuzz/libtorvi/fuzz/torvi_eventquery_fuzz -max_total_time="$FUZZ_SECONDS" -timeout=60 -max_len=4096 \
  -rss_limit_mb=4096 -print_final_stats=1 "$corpus"
