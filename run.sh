#!/usr/bin/env bash
# Installs what is missing, builds the player and its tools and runs it:
# ./run.sh [game folder | file.vurorizar] [options]
# The game may be given from any folder: a relative path is taken from the folder run.sh was started
# in, and handed to the player as a full path (so an error names the path it looked for).
# The player has a build folder of its own, build-player, without the tests and benchmarks that
# ./test.sh builds in build. When no source changed since its last build, the player starts at once.
set -euo pipefail
start=$PWD
cd "$(dirname "$0")"
root=$PWD

# The arguments with the game's path made full; the options that take a value keep it as it is.
# Without a game (no arguments, or options only) the first example runs, with the options given.
args=()
value_next=0
game_given=0
for a in "$@"; do
  if [ "$value_next" = 1 ]; then
    value_next=0
  else
    case $a in
      --remote | --token | --name | --window-size | --renderer) value_next=1 ;;
      -*) ;;
      '' | /*) game_given=1 ;;
      *) a="$start/${a#./}" game_given=1 ;;
    esac
  fi
  args+=("$a")
done
if [ "$game_given" = 0 ]; then args+=("$root/examples/hello"); fi

. scripts/deps.sh
zv_ensure_deps
zv_build_if_changed build-player -DCMAKE_BUILD_TYPE=Release -DZV_TESTS=OFF -DZV_BENCH=OFF
exec "$root/build-player/zovuveviduz" "${args[@]}"
