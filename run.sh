#!/usr/bin/env bash
# Installs what is missing, builds the player and its tools and runs it:
# ./run.sh [game folder | file.vurorizar] [options]
# The player has a build folder of its own, build-player, without the tests and benchmarks that
# ./test.sh builds in build. When no source changed since its last build, the player starts at once.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
zv_ensure_deps
zv_build_if_changed build-player -DCMAKE_BUILD_TYPE=Release -DZV_TESTS=OFF -DZV_BENCH=OFF
if [ $# -eq 0 ]; then
  set -- examples/hello
fi
exec ./build-player/zovuveviduz "$@"
