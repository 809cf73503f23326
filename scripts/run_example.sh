#!/usr/bin/env bash
# Runs one example game and fails on any runtime error, so the guide cannot drift from the player.
# Usage: scripts/run_example.sh BUILD-DIR GAME-FOLDER headless|window [seconds]
#   headless: tivra-run runs the game to its end (at most 60 s), with no standard input.
#   window:   the player runs it without the splash under a private X server (Xvfb) for the given
#             seconds (default 2) after its window opened, or until it ends; the game must open
#             its window.
# Both fail when a runtime error is reported or the run ends with an error status. A folder without
# a main file runs the bundle (.vurorizar) it holds.
set -euo pipefail
build=$1 source=$2 mode=$3 seconds=${4:-2}
# The game runs in a copy of its folder: the files it writes stay out of the source tree.
work=$(mktemp -d)
log="$work/stderr"
game="$work/$(basename "$source")"
cp -r "$source" "$game"
if [ ! -e "$game/main.tivra" ] && [ ! -e "$game/main.bas" ]; then
  bundles=("$game"/*.vurorizar)
  [ -e "${bundles[0]}" ] || { echo "FAILED: $source: no main.tivra, main.bas or bundle" >&2; exit 1; }
  game=${bundles[0]}
fi
cleanup() {
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAILED: $source ($mode): $1" >&2
  echo "--- standard error of the run:" >&2
  cat "$log" >&2
  exit 1
}

if [ "$mode" = headless ]; then
  status=0
  timeout 60 "$build/tivra-run" "$game" </dev/null 2>"$log" || status=$?
  [ "$status" -eq 124 ] && fail "did not end within 60 seconds"
  [ "$status" -eq 0 ] || fail "exit status $status"
elif [ "$mode" = window ]; then
  # Xvfb picks a free display itself and writes its number once it accepts connections.
  fifo="$work/display"
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fifo" 2>/dev/null &
  xvfb=$!
  read -r -t 20 display <"$fifo" || fail "Xvfb did not start"
  env -u WAYLAND_DISPLAY -u EGL_PLATFORM DISPLAY=":$display" SDL_AUDIODRIVER=dummy \
    "$build/zovuveviduz" --no-splash "$game" </dev/null >/dev/null 2>"$log" &
  player=$!
  # Up to a minute for the window to open (a loaded machine, a sanitizer build), then the game's
  # own seconds, by the clock.
  now_ms() { local t=${EPOCHREALTIME/./}; echo $((t / 1000)); }
  status=running
  deadline=$(($(now_ms) + 60000))
  opened=0
  while [ "$(now_ms)" -lt "$deadline" ]; do
    if ! kill -0 "$player" 2>/dev/null; then
      status=0
      wait "$player" || status=$?
      break
    fi
    if [ "$opened" = 0 ] && grep -q '^\[render\] GPU adapter:' "$log"; then
      opened=1
      deadline=$(($(now_ms) + seconds * 1000))
    fi
    sleep 0.05
  done
  if [ "$status" = running ]; then
    kill -KILL "$player" 2>/dev/null || true
    wait "$player" 2>/dev/null || true
  elif [ "$status" -ne 0 ]; then
    fail "exit status $status"
  fi
  grep -q '^\[render\] GPU adapter:' "$log" || fail "the game's window did not open"
else
  echo "usage: $0 BUILD-DIR GAME-FOLDER headless|window [seconds]" >&2
  exit 2
fi
if grep -q '"type":"runtime_error"' "$log"; then fail "runtime error"; fi
if grep -q '^Error' "$log"; then fail "the game did not start"; fi
exit 0
