// A game moving 2,000 sprites through the whole player (interpreter thread, sprite world and its
// playback ticks, channels, frame loop, engine, WebGPU renderer) into a window on a private X server,
// in two ways: every sprite carries a behaviour that the playback ticks move, or the game moves every
// sprite itself with MOVE SPRITE inside BEGIN FRAME ... END FRAME. Reports frames per second.
#include "player_frames.h"

namespace {

using namespace zv;

constexpr int kSprites = 2000;
constexpr int kFrames = 120;

// The sprites: an 8 x 8 image each, spread over the screen, shown.
std::string make_sprites() {
  return "SCREEN 640, 480\n"
         "NEWIMAGE 8, 8, 14, \"dot\"\n"
         "FOR i = 0 TO " +
         std::to_string(kSprites - 1) +
         "\n"
         "  SET SPRITE i, (i * 37) MOD 632, (i * 11) MOD 472, \"dot\"\n"
         "  SHOW SPRITE i\n"
         "NEXT\n";
}

// Each sprite wanders along its own path; the game waits while the ticks move them (kFrames ticks).
std::string behaviour_source() {
  return make_sprites() +
         "BEHAVIOR \"wander\"\n"
         "  PATH (0, 0), (40, 0), (40, 30), (0, 30) SPEED 2 LOOP\n"
         "END BEHAVIOR\n"
         "FOR i = 0 TO " +
         std::to_string(kSprites - 1) +
         "\n"
         "  SET SPRITE i BEHAVIOR \"wander\"\n"
         "NEXT\n"
         "DELAY " +
         std::to_string(kFrames * 1000 / 60) + "\nEND\n";  // milliseconds
}

std::string move_source() {
  return make_sprites() + "FOR f = 1 TO " + std::to_string(kFrames) +
         "\n"
         "  BEGIN FRAME\n"
         "  FOR i = 0 TO " +
         std::to_string(kSprites - 1) +
         "\n"
         "    MOVE SPRITE i, (i * 37 + f) MOD 632, (i * 11 + f) MOD 472\n"
         "  NEXT\n"
         "  END FRAME\n"
         "NEXT\n"
         "END\n";
}

void BM_PlayerSpritesByBehaviours(benchmark::State& state) {
  auto times = bench_support::run_window_game(state, behaviour_source());
  if (!times) return;
  state.counters["presented_fps"] = benchmark::Counter(times->presents / times->seconds);
}
BENCHMARK(BM_PlayerSpritesByBehaviours)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_PlayerSpritesByMoveSprite(benchmark::State& state) {
  auto times = bench_support::run_window_game(state, move_source());
  if (!times) return;
  const double frames = kFrames * static_cast<double>(state.iterations());
  state.counters["game_fps"] = benchmark::Counter(frames / times->seconds);
  state.counters["presented_fps"] = benchmark::Counter(times->presents / times->seconds);
  state.counters["moves_per_s"] = benchmark::Counter(frames * kSprites / times->seconds);
}
BENCHMARK(BM_PlayerSpritesByMoveSprite)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
