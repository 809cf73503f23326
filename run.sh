#!/usr/bin/env bash
# Installs what is missing, builds the player and runs it: ./run.sh [game folder | file.vurorizar] [options]
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
zv_ensure_deps
zv_build build -DCMAKE_BUILD_TYPE=Release
if [ $# -eq 0 ]; then
  set -- examples/hello
fi
exec ./build/zovuveviduz "$@"
