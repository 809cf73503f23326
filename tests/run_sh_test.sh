#!/usr/bin/env bash
# Checks run.sh on a small tree of its own, started from another folder as an author does
# (`../zv/run.sh maze --no-splash` from the folder that holds the games): the game's path reaches the
# player as a full path taken from the starting folder, option values stay as they are, and with the
# real player a path that does not exist is reported under the full path it looked for.
# Usage: tests/run_sh_test.sh [PLAYER]   (PLAYER: the built zovuveviduz, for the last check)
set -euo pipefail
src_root=$(cd "$(dirname "$0")/.." && pwd)
player=${1:+$(realpath "$1")}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

# The tree: run.sh, a deps.sh whose install and build steps do nothing, and a player that prints its
# arguments, one a line.
zv="$tmp/zv"
games="$tmp/games"
mkdir -p "$zv/scripts" "$zv/build-player" "$games/maze"
cp "$src_root/run.sh" "$zv/"
cat >"$zv/scripts/deps.sh" <<'EOF'
zv_ensure_deps() { :; }
zv_build_if_changed() { :; }
EOF
cat >"$zv/build-player/zovuveviduz" <<'EOF'
#!/usr/bin/env bash
printf '%s\n' "$@"
EOF
chmod +x "$zv/build-player/zovuveviduz"

# Each case: the arguments given (separated by "|"), and the arguments the player gets; options
# without a game run the first example with those options.
cases=(
  "maze|--no-splash => $games/maze|--no-splash"
  "./maze => $games/maze"
  "--no-splash|maze/ => --no-splash|$games/maze/"
  "../games/rocket.vurorizar => $games/../games/rocket.vurorizar"
  "/abs/game => /abs/game"
  "--window-size|800x600|maze => --window-size|800x600|$games/maze"
  "--remote|ws://localhost:9005|--name|kit|maze => --remote|ws://localhost:9005|--name|kit|$games/maze"
  "--dap|. => --dap|$games/."
  "--no-splash => --no-splash|$zv/examples/hello"
  "--window-size|800x600|--fullscreen => --window-size|800x600|--fullscreen|$zv/examples/hello"
)
for c in "${cases[@]}"; do
  given=${c%% => *} expected=${c#* => }
  IFS='|' read -r -a argv <<<"$given"
  got=$(cd "$games" && ../zv/run.sh "${argv[@]}" | paste -sd '|')
  [ "$got" = "$expected" ] || fail "run.sh $given: the player got '$got', expected '$expected'"
done
got=$(cd "$games" && ../zv/run.sh)
[ "$got" = "$zv/examples/hello" ] || fail "run.sh without a game: the player got '$got'"

# The real player, given a folder that does not exist, names the full path.
if [ -n "$player" ]; then
  ln -sf "$player" "$zv/build-player/zovuveviduz"
  status=0
  (cd "$games" && ../zv/run.sh nosuch --no-splash) >/dev/null 2>"$tmp/err" </dev/null || status=$?
  [ "$status" -ne 0 ] || fail "a missing game ended with status 0"
  grep -qF "Error: $games/nosuch is not a directory or vurorizar file" "$tmp/err" ||
    fail "the message does not name the full path: $(cat "$tmp/err")"
fi
echo "run.sh: all cases passed"
