#!/usr/bin/env bash
# CPU use of the player, in percent of one core, over 10 seconds of three small games under Xvfb:
# a still picture then DELAY, a YIELD loop waiting for a key, and twelve balls drawn every frame.
# Also the END FRAME rate a game measures with TIMER over 5 seconds.
# Usage: bench/player_cpu_use.sh [build-dir]   (default: build)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
player="$(cd "${1:-$here/build}" && pwd)/zovuveviduz"
[ -x "$player" ] || { echo "no player at $player: build it first" >&2; exit 1; }
command -v Xvfb >/dev/null || { echo "Xvfb is needed" >&2; exit 1; }
work=$(mktemp -d)
display=":$((200 + RANDOM % 500))"
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; [ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
sleep 1

game() { mkdir -p "$work/$1"; cat > "$work/$1/main.tivra"; }
game still <<'G'
SCREEN 640, 480
CLS 1
LINE (100, 100)-(300, 300), 14, BF
CIRCLE (450, 240), 80, 12, 12
DELAY 30000
G
game keywait <<'G'
SCREEN 640, 480
CLS 2
LINE (100, 100)-(300, 300), 15, BF
DO
  k$ = INKEY$
  YIELD
LOOP UNTIL k$ <> ""
G
game balls <<'G'
SCREEN 640, 480
CLS 1
CREATE LAYER 1, 640, 480
SET LAYER 1
DIM bx(13) AS INTEGER
DIM by(13) AS INTEGER
DIM dx(13) AS INTEGER
DIM dy(13) AS INTEGER
FOR i = 1 TO 12
  bx(i) = 40 + i * 40: by(i) = 40 + i * 25: dx(i) = 2 + i MOD 4: dy(i) = 3 - i MOD 3
NEXT i
DO
  BEGIN FRAME
  CLS -1
  FOR i = 1 TO 12
    bx(i) = bx(i) + dx(i): by(i) = by(i) + dy(i)
    IF bx(i) < 20 OR bx(i) > 620 THEN dx(i) = -dx(i)
    IF by(i) < 20 OR by(i) > 460 THEN dy(i) = -dy(i)
    CIRCLE (bx(i), by(i)), 16, i + 1, i + 1
  NEXT i
  END FRAME
  YIELD
LOOP
G
game rate <<'G'
SCREEN 320, 240
n = 0
t0 = TIMER
DO
  BEGIN FRAME
  CLS n MOD 16
  END FRAME
  n = n + 1
  YIELD
LOOP UNTIL TIMER - t0 >= 5
OPEN "rate.txt" FOR OUTPUT AS #1
PRINT #1, n / (TIMER - t0)
CLOSE #1
G

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
for g in still keywait balls; do
  DISPLAY="$display" SDL_AUDIODRIVER=dummy "$player" --no-splash "$work/$g" >"$work/$g.log" 2>&1 &
  pid=$!
  sleep 2  # start-up and first frames are not counted
  if ! kill -0 "$pid" 2>/dev/null; then wait "$pid" && rc=0 || rc=$?; echo "$g: the player ended early ($rc)" >&2; cat "$work/$g.log" >&2; continue; fi
  a=$(ticks "$pid"); t0=$(date +%s.%N)
  sleep 10
  b=$(ticks "$pid"); t1=$(date +%s.%N)
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  awk -v a="$a" -v b="$b" -v t0="$t0" -v t1="$t1" -v hz="$hz" -v g="$g" \
    'BEGIN { printf "%-8s CPU %5.1f %% of one core\n", g, 100 * (b - a) / hz / (t1 - t0) }'
done
DISPLAY="$display" SDL_AUDIODRIVER=dummy timeout 30 "$player" --no-splash "$work/rate" >"$work/rate.log" 2>&1 || true
printf "END FRAME rate: %s per second\n" "$(tr -d ' \n' < "$work/rate/rate.txt" 2>/dev/null || echo '?')"
