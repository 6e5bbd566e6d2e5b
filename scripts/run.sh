#!/usr/bin/env bash
# Installs what is missing, builds everything and starts Selvano in its run folder:
# $SELVANO_RUN_DIR, by default ~/selvano (made on first use, readable by its owner only). The program
# reads layouts.txt from there and leaves its crash dumps there; the source tree stays clean.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
bash scripts/install-deps.sh
JOBS=${JOBS:-$(nproc)}
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j"$JOBS"
RUN_DIR=${SELVANO_RUN_DIR:-$HOME/selvano}
if [ ! -d "$RUN_DIR" ]; then
  mkdir -p "$RUN_DIR"
  chmod 700 "$RUN_DIR"
fi
cd "$RUN_DIR"
exec "$ROOT/build/selvano/selvano" "$@"
