#!/usr/bin/env bash
# Starts the player many times in a row under one virtual display, each time with a game that ends at
# once, and counts the starts that found no window, with their reasons. A start that fails names the
# window system's reason on standard error; the reasons are counted as they are written.
# Usage: scripts/window_starts.sh [PLAYER]   (default: build-player/zovuveviduz, else build/zovuveviduz)
#   STARTS=n   how many starts (default 200)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
player=${1:-}
if [ -z "$player" ]; then
  player="$here/build-player/zovuveviduz"
  [ -x "$player" ] || player="$here/build/zovuveviduz"
fi
[ -x "$player" ] || { echo "no player at $player: build it first" >&2; exit 1; }
command -v Xvfb >/dev/null || { echo "Xvfb is needed" >&2; exit 1; }
starts=${STARTS:-200}

work=$(mktemp -d)
xvfb=
cleanup() {
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The server writes its display number once it accepts connections: no start comes before that.
exec 3> >(cat >"$work/display")
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
exec 3>&-
for _ in $(seq 200); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb did not start: $(cat "$work/xvfb.log")" >&2; exit 1; }
display=":$(tr -d '\n' <"$work/display")"

mkdir -p "$work/game"
printf 'SCREEN 320, 200\nEND\n' >"$work/game/main.bas"

failed=0
: >"$work/reasons"
for ((i = 1; i <= starts; i++)); do
  status=0
  DISPLAY="$display" SDL_AUDIODRIVER=dummy timeout 60 "$player" --no-splash "$work/game" \
    >/dev/null 2>"$work/err" </dev/null || status=$?
  if [ "$status" -ne 0 ]; then
    failed=$((failed + 1))
    reason=$(grep -m1 -E 'Error|error|display' "$work/err" || tail -n1 "$work/err")
    echo "start $i: exit status $status: $reason" >&2
    echo "status $status: $reason" >>"$work/reasons"
  fi
done

echo "$starts starts under $display: $failed failed"
if [ "$failed" -gt 0 ]; then
  echo "reasons:"
  sort "$work/reasons" | uniq -c | sort -rn
fi
[ "$failed" -eq 0 ]
