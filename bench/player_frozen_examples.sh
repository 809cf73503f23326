#!/usr/bin/env bash
# What a player sees and hears of the examples, taken so that two builds can be compared byte for byte
# (a change that should keep every picture and sound): screenshots of the images, sprites and tile-map
# examples, each frozen at a fixed point so the picture does not depend on timing (images: 37 turns of
# its loop, tile map: 90 steps of its demo walk, then idle; sprites: its sprites with fixed frames and
# no behaviours, the rocket scaled 3 x 1), shot under a private Xvfb with ImageMagick's import; and the
# mixed sound of the sound example, and of a variant whose tones are held long enough to sound,
# captured through SDL's disk audio driver. That driver writes each mixed block of 1024 frames (4096
# bytes) and then waits SDL_DISKAUDIODELAY: with a wait of seconds every command of the game lands
# in one wait, so the blocks after it are the same whatever the timing. The leading silent blocks are
# dropped and the next BLOCKS (default 4) kept. Not part of the test suite: about two minutes a build.
# Usage: bench/player_frozen_examples.sh OUT-DIR [BUILD-DIR (default build)]
# Compare two builds' folders with `compare -metric AE A/images.png B/images.png null:` (0 differing
# pixels) for each picture, and `cmp A/sound.raw B/sound.raw`, `cmp A/tones.raw B/tones.raw`.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
out=${1:?usage: player_frozen_examples.sh OUT-DIR [BUILD-DIR]}
build=$(cd "${2:-$src/build}" && pwd)
[ -x "$build/zovuveviduz" ] || { echo "no player at $build/zovuveviduz: build it first" >&2; exit 1; }
for tool in Xvfb import; do
  command -v "$tool" >/dev/null || { echo "$tool is needed (Xvfb, ImageMagick)" >&2; exit 1; }
done
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
xvfb=""
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fifo="$work/display"
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fifo" 2>/dev/null &
xvfb=$!
read -r -t 20 display <"$fifo"
export DISPLAY=":$display"

# The frozen games.
freeze_loop() {  # file frames: the main DO ... LOOP runs `frames` times, then the game idles
  awk -v n="$2" '
    /^DO$/ && !done { print "FOR shot = 1 TO " n; inloop = 1; next }
    inloop && /^LOOP$/ { print "NEXT shot"; print "SAVETEXT \"frozen.txt\", \"yes\""; print "DO"; print "  DELAY 100"; print "LOOP"; inloop = 0; done = 1; next }
    done { next }
    { sub(/EXIT DO/, "EXIT FOR"); print }' "$1"
}
for g in images tilemap; do cp -r "$src/examples/$g" "$work/$g"; done
freeze_loop "$src/examples/images/main.tivra" 37 > "$work/images/main.tivra"
freeze_loop "$src/examples/tilemap/main.tivra" 90 > "$work/tilemap/main.tivra"
cp -r "$src/examples/sprites" "$work/sprites"
cat > "$work/sprites/main.tivra" <<'G'
SCREEN 640, 480, "Sprites"
CLS 1
LOADPNG "rocket.png", "rocket"
LOADPNG "coin.png", "coin" AS SPRITESHEET(16, 16)
FOR i = 0 TO 5
  SET SPRITE 10 + i, 360 + i * 50, 120 + (i MOD 3) * 90, "coin", 1 + (i MOD 3) TAG "coin" SCALE(2, 2)
  SHOW SPRITE 10 + i
NEXT i
SET SPRITE 1, 60, 200, "rocket" TAG "ship" SCALE(3, 1)
SHOW SPRITE 1
COLOR 15, 1
LOCATE 1, 1
PRINT "Coins collected: 0"
SAVETEXT "frozen.txt", "yes"
DO
  DELAY 100
LOOP
G
cp -r "$src/examples/sound" "$work/sound"
# The sound example with its tones held long enough to sound in the captured blocks.
cp -r "$src/examples/sound" "$work/tones"
cat > "$work/tones/main.tivra" <<'G'
SCREEN 640, 480, "Tones"
BEEP
SOUND 440, 300
SOUND 660, 300
PLAY BACKGROUND "T40 O4 L1 C E G"
LOADWAV "blip.wav", "blip"
PLAYWAV "blip"
PLAYMUSIC "theme"
DO
  DELAY 100
LOOP
G

run_player() {  # game log: starts the player, waits for its window
  env -u WAYLAND_DISPLAY -u EGL_PLATFORM "${@:3}" "$build/zovuveviduz" --no-splash "$1" </dev/null >/dev/null 2>"$2" &
  player=$!
  for _ in $(seq 600); do grep -q '^\[render\] GPU adapter:' "$2" && return 0; sleep 0.1; done
  echo "no window: $1" >&2
  return 1
}
stop_player() {
  kill -TERM "$player" 2>/dev/null || true
  wait "$player" 2>/dev/null || true
}

for g in images sprites tilemap; do
  run_player "$work/$g" "$out/$g.log" SDL_AUDIODRIVER=dummy
  # Until the game has drawn its last frame, then a second for it to be shown.
  for _ in $(seq 600); do [ -e "$work/$g/frozen.txt" ] && break; sleep 0.1; done
  [ -e "$work/$g/frozen.txt" ] || echo "$g: not frozen after a minute" >&2
  sleep "${SHOT_WAIT:-2}"
  import -window root "$out/$g.png"
  stop_player
done

# Sound: the disk driver writes each mixed block of 1024 frames (4096 bytes) and then waits the delay,
# so every command of the game lands in one long wait and the blocks after it are the same whatever
# the timing: the leading silent blocks are dropped and the next BLOCKS kept.
delay=${SOUND_DELAY_MS:-8000} blocks=${BLOCKS:-4}
for g in ${SOUNDS-sound tones}; do
  raw="$work/$g.raw"
  run_player "$work/$g" "$out/$g.log" SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$raw" SDL_DISKAUDIODELAY="$delay"
  sleep $(( (blocks + 2) * delay / 1000 ))
  stop_player
  python3 - "$raw" "$out/$g.raw" "$blocks" <<'P'
import sys
data = open(sys.argv[1], 'rb').read()
n = int(sys.argv[3])
blocks = [data[i:i + 4096] for i in range(0, len(data) - len(data) % 4096, 4096)]
lead = 0
while lead < len(blocks) and not any(blocks[lead]):
    lead += 1
kept = blocks[lead:lead + n]
if len(kept) < n:
    sys.exit(f"{sys.argv[1]}: only {len(kept)} sounding blocks after {lead} silent ones")
open(sys.argv[2], 'wb').write(b''.join(kept))
print(f"{sys.argv[2]}: {lead} silent blocks dropped, {n} kept, {len(blocks)} in all")
P
done
