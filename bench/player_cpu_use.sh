#!/usr/bin/env bash
# The player's frame pacing and idle cost under Xvfb (OpenGL ES over llvmpipe when there is no GPU),
# one small game per case, each run for SECONDS (default 60):
#   frame20       a BEGIN/END FRAME loop drawing 20 circles, without YIELD
#   frame200      the same with 200 circles
#   frame20-yield the 20-circle loop with YIELD after END FRAME, for comparison
#   sprites2000   2,000 MOVE SPRITE per frame
#   pset10000     10,000 PSET per frame
#   still         a still picture, then DELAY
#   input         a game waiting in INPUT (blinking cursor)
#   launcher      the launcher window at rest
#   wipe          CLS EFFECT(WIPEX) SPEED 6 (600 steps, 10 s at 60 steps a second), then DELAY
# For each case it reports the game's own loop rate from 5 s on (the game writes its count and TIMER
# every second), the picture changes per second counted from the window (window_changes.cpp hashes the
# window's pixels every couple of milliseconds), resident memory at 5 s and at the end, and the
# player's CPU use in percent of one core (after the first 2 s of start-up). The wipe case also
# reports how long the picture kept changing (watched from the start; 10 s is the right pace).
#
# Usage: bench/player_cpu_use.sh [--seconds N] [--only "case case ..."] [build-dir]   (build-dir
# defaults to build). Prints the machine's load before and after: other work on the machine slows
# llvmpipe and the player alike, so compare figures taken on a quiet machine.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=60
only=""
build="$here/build"
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    -h|--help) sed -n '2,25p' "$0"; exit 0 ;;
    *) build=$1; shift ;;
  esac
done
[ "$seconds" -ge 8 ] || { echo "--seconds must be 8 or more" >&2; exit 1; }
player="$(cd "$build" && pwd)/zovuveviduz"
[ -x "$player" ] || { echo "no player at $player: build it first" >&2; exit 1; }
command -v Xvfb >/dev/null || { echo "Xvfb is needed" >&2; exit 1; }
work=$(mktemp -d)
c++ -std=c++20 -O2 -I"$here/tests" -o "$work/window_changes" "$here/bench/window_changes.cpp" -lX11 -lXext ||
  { echo "cannot build bench/window_changes.cpp (needs a C++20 compiler and the X11 and Xext headers)" >&2; exit 1; }

xvfb=""
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
# Xvfb picks a free display itself and writes its number once it accepts connections.
exec 3> >(cat > "$work/display")
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
display=":$(tr -d '\n' < "$work/display")"
[ "$display" != ":" ] || { echo "Xvfb did not start" >&2; exit 1; }

game() { mkdir -p "$work/$1"; cat > "$work/$1/main.bas"; }
# Appended to every game loop: the count and the game's clock, written once a second.
report_loop='  n = n + 1
  IF TIMER - tw >= 1 THEN
    tw = TIMER
    OPEN "loop.txt" FOR OUTPUT AS #1
    PRINT #1, STR$(n) + " " + STR$(tw)
    CLOSE #1
  END IF'
circles() {  # $1 circles per frame, $2 what follows END FRAME
  cat <<G
SCREEN 640, 480
n = 0
tw = TIMER
DO
  BEGIN FRAME
  CLS 1
  FOR i = 1 TO $1
    CIRCLE ((i * 37 + n * 3) MOD 640, (i * 23 + n * 2) MOD 480), 10, i MOD 14 + 2, i MOD 14 + 2
  NEXT i
  END FRAME
$2
$report_loop
LOOP
G
}
circles 20 "" | game frame20
circles 200 "" | game frame200
circles 20 "  YIELD" | game frame20-yield
game sprites2000 <<G
SCREEN 640, 480
NEWIMAGE 8, 8, 14, "dot"
FOR i = 0 TO 1999
  SET SPRITE i, (i * 37) MOD 632, (i * 11) MOD 472, "dot"
  SHOW SPRITE i
NEXT
n = 0
tw = TIMER
DO
  BEGIN FRAME
  FOR i = 0 TO 1999
    MOVE SPRITE i, (i * 37 + n) MOD 632, (i * 11 + n) MOD 472
  NEXT
  END FRAME
$report_loop
LOOP
G
game pset10000 <<G
SCREEN 640, 480
n = 0
tw = TIMER
DO
  BEGIN FRAME
  CLS 0
  FOR i = 0 TO 9999
    PSET ((i * 7 + n) MOD 640, (i \\ 640 * 3 + n) MOD 480), i MOD 256
  NEXT
  END FRAME
$report_loop
LOOP
G
game still <<'G'
SCREEN 640, 480
CLS 1
LINE (100, 100)-(300, 300), 14, BF
CIRCLE (450, 240), 80, 12, 12
DELAY 600000
G
game input <<'G'
SCREEN 640, 480
CLS 2
LINE (100, 100)-(300, 300), 15, BF
INPUT "Your name"; name$
G
game wipe <<'G'
SCREEN 640, 480
CLS 4
LINE (100, 100)-(540, 380), 14, BF
CLS 1 EFFECT(WIPEX) SPEED 6
DELAY 600000
G

ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }
rss_mb() { awk '/^VmRSS:/ {printf "%.0f", $2 / 1024}' "/proc/$1/status" 2>/dev/null || echo "?"; }
loop_line() { for _ in 1 2 3 4 5; do l=$(cat "$1" 2>/dev/null || true); [ -n "$l" ] && { echo "$l"; return; }; sleep 0.05; done; }
hz=$(getconf CLK_TCK)

printf "Load before: %s\n" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf "%-14s %8s %8s %8s %8s %8s %7s  %s\n" case "loop/s" "shown/s" "RSS@5s" "RSS@end" "growth" "CPU%" note
cases="frame20 frame200 frame20-yield sprites2000 pset10000 still input launcher wipe"
[ -n "$only" ] && cases=$only
for c in $cases; do
  width=640 height=480
  if [ "$c" = launcher ]; then
    width=1024 height=576
    DISPLAY="$display" SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=x11 "$player" >"$work/$c.log" 2>&1 &
  else
    [ -d "$work/$c" ] || { echo "no case $c" >&2; continue; }
    DISPLAY="$display" SDL_AUDIODRIVER=dummy "$player" --no-splash "$work/$c" >"$work/$c.log" 2>&1 &
  fi
  pid=$!
  start=$(date +%s.%N)
  at() { sleep "$(awk -v s="$start" -v t="$1" -v now="$(date +%s.%N)" 'BEGIN { d = s + t - now; print (d > 0 ? d : 0) }')"; }
  watch_from=2
  [ "$c" = wipe ] && watch_from=0  # the whole transition is watched
  if [ "$watch_from" = 0 ]; then
    DISPLAY="$display" "$work/window_changes" "$width" "$height" "$seconds" >"$work/$c.changes" 2>&1 &
    watcher=$!
  fi
  at 2
  if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid" && rc=0 || rc=$?
    echo "$c: the player ended early ($rc)" >&2
    cat "$work/$c.log" >&2
    continue
  fi
  if [ "$watch_from" = 2 ]; then
    DISPLAY="$display" "$work/window_changes" "$width" "$height" "$((seconds - 2))" >"$work/$c.changes" 2>&1 &
    watcher=$!
  fi
  a=$(ticks "$pid"); t0=$(date +%s.%N)
  at 5
  rss5=$(rss_mb "$pid"); l1=$(loop_line "$work/$c/loop.txt")
  at "$seconds"
  b=$(ticks "$pid"); t1=$(date +%s.%N); l2=$(loop_line "$work/$c/loop.txt")
  rss_end=$(rss_mb "$pid")
  wait "$watcher" 2>/dev/null || true
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  awk -v c="$c" -v a="$a" -v b="$b" -v t0="$t0" -v t1="$t1" -v hz="$hz" -v l1="$l1" -v l2="$l2" \
      -v r5="$rss5" -v re="$rss_end" -v ch="$(cat "$work/$c.changes")" '
    function field(s, k,   m) { return match(s, k "=[-0-9.]+") ? substr(s, RSTART + length(k) + 1, RLENGTH - length(k) - 1) : "" }
    BEGIN {
      loop = "-"
      split(l1, p); split(l2, q)
      if (l1 != "" && l2 != "" && q[2] > p[2]) loop = sprintf("%.1f", (q[1] - p[1]) / (q[2] - p[2]))
      n = field(ch, "changes"); s = field(ch, "seconds")
      shown = (n != "" && s > 0) ? sprintf("%.1f", n / s) : "?"
      growth = (r5 ~ /^[0-9]+$/ && re ~ /^[0-9]+$/) ? sprintf("%+d", re - r5) : "?"
      note = ""
      if (c == "wipe") note = sprintf("600 steps: the picture changed %s times in %.1f s", n, field(ch, "last") - field(ch, "first"))
      if (n == "") note = "window not watched: " ch
      printf "%-14s %8s %8s %8s %8s %8s %7.1f  %s\n", c, loop, shown, r5, re, growth, 100 * (b - a) / hz / (t1 - t0), note
    }'
done
printf "Load after: %s   (RSS in MB; shown/s counted from the window from 2 s on)\n" "$(cut -d' ' -f1-3 /proc/loadavg)"
