// Sprites meeting things, per playback tick: the FOR COLLISIONS list among 5,000 moving solid sprites
// (grid and pairwise reference), and a step of 5,000 solid sprites against 50 boundaries.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "sprites/sprite_world.h"
#include "util/inline.h"

namespace {

using zv::sprites::BehaviorAction;
using zv::sprites::BehaviorValue;
using zv::sprites::Boundary;
using zv::sprites::SpriteWorld;
using A = BehaviorAction;
using V = BehaviorValue;

constexpr int kSprites = 5000;

// Out of line: GCC 12 otherwise reports the inlined variant copies as maybe uninitialised.
// Each sprite swings around its place, so the crowd keeps its density tick after tick.
ZV_NOINLINE std::vector<BehaviorAction> swing(double speed, double amp_x, double amp_y) {
  std::vector<BehaviorAction> actions;
  actions.emplace_back(A::Oscillate{V(speed), std::nullopt, V(amp_x), V(amp_y)});
  return actions;
}

// 5,000 solid 16 by 16 sprites swinging about on a 1920 by 1080 screen that a solid enclosure holds them
// in; with `blocks`, 49 solid blocks stand in the way.
void populate(SpriteWorld& w, bool blocks) {
  std::mt19937 g(42);
  std::uniform_real_distribution<double> x(0, 1900), y(0, 1060), u(0, 1);
  w.set_image_size("ship", 16, 16);
  w.add_boundary({"screen", std::nullopt, 0, 0, 1920, 1080, true, true});
  if (blocks)
    for (int i = 0; i < 49; ++i)
      w.add_boundary({"block" + std::to_string(i), std::nullopt, 100.0 + (i % 7) * 260, 60.0 + (i / 7) * 150,
                      140.0 + (i % 7) * 260, 100.0 + (i / 7) * 150, true, false});
  for (int i = 0; i < kSprites; ++i) {
    const auto id = static_cast<std::uint16_t>(i);
    const std::string name = "swing" + std::to_string(i % 64);
    if (i < 64) {
      const double speed = 0.05 + 0.1 * u(g), amp_x = 40 * u(g), amp_y = 40 * u(g);
      w.define_behavior(name, swing(speed, amp_x, amp_y), {});
    }
    w.create_sprite(id, x(g), y(g), "ship", std::nullopt);
    w.set_solid(id, true);
    w.set_visible(id, true);
    w.add_behavior(id, name, {});
  }
}

// 0: the FOR COLLISIONS list (grid pairs, then boundary hits); 1: the pairs by the grid; 2: the
// pairs by the pairwise reference. The world steps between measurements, outside the timing.
void BM_CollisionList(benchmark::State& state) {
  SpriteWorld w;
  populate(w, false);
  const auto mode = state.range(0);
  std::size_t entries = 0;
  for (auto _ : state) {
    state.PauseTiming();
    (void)w.step();
    state.ResumeTiming();
    if (mode == 0) {
      auto list = w.collision_pairs();
      entries = list.size();
      benchmark::DoNotOptimize(list);
    } else {
      auto pairs = mode == 1 ? w.collisions_of() : w.collisions_of_pairwise();
      entries = pairs.size();
      benchmark::DoNotOptimize(pairs);
    }
  }
  state.counters["entries"] = static_cast<double>(entries);
  const char* labels[] = {"FOR COLLISIONS list (grid)", "pairs, grid", "pairs, pairwise reference"};
  state.SetLabel(labels[mode]);
}
BENCHMARK(BM_CollisionList)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_StepAgainstBoundaries(benchmark::State& state) {
  SpriteWorld w;
  populate(w, true);
  for (int i = 0; i < 3; ++i) (void)w.step();
  for (auto _ : state) benchmark::DoNotOptimize(w.step());
  state.SetLabel("5,000 solid sprites, 50 boundaries");
}
BENCHMARK(BM_StepAgainstBoundaries)->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
