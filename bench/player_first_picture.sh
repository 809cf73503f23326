#!/usr/bin/env bash
# Time to the first picture, seen from the X server: for each run the player is started under Xvfb
# and bench/first_picture/probe.cpp reports when its window was mapped (from the start) and when
# the first picture reached that window (from the mapping). Two cases: a game with --no-splash,
# and the same game after the splash. The game clears its screen to blue, so its first frame is
# told from the black of a new window.
# Usage: bench/player_first_picture.sh [build-dir ...]   (default: build-player, else build)
#   RUNS=n   runs per case and build (default 7); several build folders are run alternately,
#            so that a busy machine weighs on each alike.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-7}
dirs=("$@")
if [ ${#dirs[@]} -eq 0 ]; then
  if [ -x "$here/build-player/zovuveviduz" ]; then dirs=("$here/build-player"); else dirs=("$here/build"); fi
fi
for d in "${dirs[@]}"; do
  [ -x "$d/zovuveviduz" ] || { echo "no player at $d/zovuveviduz: build it first" >&2; exit 1; }
done
command -v Xvfb >/dev/null || { echo "Xvfb is needed" >&2; exit 1; }
pkg-config --exists x11 xdamage || { echo "the X11 and XDamage headers are needed (libx11-dev, libxdamage-dev)" >&2; exit 1; }

work=$(mktemp -d)
display=":$((200 + RANDOM % 500))"
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT
c++ -O2 -std=c++20 -o "$work/probe" "$here/bench/first_picture/probe.cpp" $(pkg-config --cflags --libs x11 xdamage)
mkdir -p "$work/game"
cat > "$work/game/main.tivra" <<'G'
SCREEN 640, 480
CLS 1
PRINT "First picture"
DELAY 20000
G
sleep 1

# One line per run: build, case, map, first (milliseconds).
for ((i = 0; i < runs; i++)); do
  for d in "${dirs[@]}"; do
    for case in no-splash splash; do
      args=("$work/game")
      [ "$case" = no-splash ] && args=(--no-splash "$work/game")
      if out=$(DISPLAY="$display" SDL_AUDIODRIVER=dummy "$work/probe" 30 "$d/zovuveviduz" "${args[@]}" 2>/dev/null); then
        echo "$d $case $out"
      else
        echo "$d $case failed" >&2
      fi
    done
  done
done | tee "$work/results" | sed 's/^/  /' >&2

# Median, least and most of each build and case.
stats() { sort -n | awk '{v[NR] = $1} END {if (NR) printf "median %d ms (%d to %d, %d runs)", v[int((NR + 1) / 2)], v[1], v[NR], NR}'; }
for d in "${dirs[@]}"; do
  for case in no-splash splash; do
    sel=$(awk -v d="$d" -v c="$case" '$1 == d && $2 == c' "$work/results")
    [ -n "$sel" ] || continue
    echo "$d, $case:"
    echo "  start to window mapped:         $(echo "$sel" | sed 's/.*map=\([0-9]*\).*/\1/' | stats)"
    echo "  window mapped to first picture: $(echo "$sel" | sed 's/.*first=\([0-9]*\).*/\1/' | stats)"
    echo "  start to first picture:         $(echo "$sel" | sed 's/.*map=\([0-9]*\) first=\([0-9]*\).*/\1 \2/' | awk '{print $1 + $2}' | stats)"
  done
done
