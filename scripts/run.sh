#!/usr/bin/env bash
# Installs what is missing, builds everything and starts Selvano.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
JOBS=${JOBS:-$(nproc)}
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j"$JOBS"
if [ -x build/selvano/selvano ]; then
  exec build/selvano/selvano "$@"
else
  echo "Built the libraries; the Selvano program is not part of this build yet."
fi
