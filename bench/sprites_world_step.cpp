// One playback tick of the sprite world: 1,000 and 10,000 sprites with two behaviours each
// (BVELOCITY + BOSCILLATE, or PATH LOOP + ANIMATE), with the heap allocations made per tick; and how
// long a query on another thread waits while the ticks run back to back.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

#include "sprites/sprite_world.h"

// The replacement below pairs malloc with free throughout; GCC 12 still reports the pair as
// mismatched where it inlines library code into this file.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

std::atomic<std::uint64_t> g_allocations{0};

}  // namespace

void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using zv::sprites::BehaviorAction;
using zv::sprites::BehaviorValue;
using zv::sprites::SpriteWorld;
using A = BehaviorAction;
using V = BehaviorValue;

void populate(SpriteWorld& w, int n, int kind) {
  w.set_image_size("ship", 16, 16);
  w.define_behavior("drift", {A::Velocity{V(1), V(0.5)}, A::Oscillate{V(4), std::nullopt, V(10), V(5)}}, {});
  w.define_behavior("patrol",
                    {A::Path{V(2), {{0, 0}, {100, 0}, {100, 100}, {0, 100}}, false, true},
                     A::Animate{V(12), "ship", {0, 1, 2, 3}, {}}},
                    {});
  for (int i = 0; i < n; ++i) {
    const auto id = static_cast<std::uint16_t>(i);
    w.create_sprite(id, i % 640, (i / 640) * 4, "ship", std::nullopt);
    w.set_visible(id, true);
    w.add_behavior(id, kind == 0 ? "drift" : "patrol", {});
  }
}

void BM_Step(benchmark::State& state) {
  SpriteWorld w;
  populate(w, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (int i = 0; i < 3; ++i) benchmark::DoNotOptimize(w.step());  // warm the step's scratch
  const std::uint64_t before = g_allocations.load();
  std::uint64_t ticks = 0;
  for (auto _ : state) {
    auto r = w.step();
    benchmark::DoNotOptimize(r);
    ++ticks;
  }
  state.counters["allocs_per_tick"] = double(g_allocations.load() - before) / double(std::max<std::uint64_t>(ticks, 1));
  state.SetLabel(state.range(1) == 0 ? "BVELOCITY+BOSCILLATE" : "PATH LOOP+ANIMATE");
}
BENCHMARK(BM_Step)->ArgsProduct({{1000, 10000}, {0, 1}})->Unit(benchmark::kMicrosecond);

// One thread steps 10,000 sprites without a pause; the measured loop is a query of one sprite's state
// on the benchmark's thread, so its time is mostly the wait for the step's lock.
void BM_QueryWhileStepping(benchmark::State& state) {
  SpriteWorld w;
  populate(w, 10000, static_cast<int>(state.range(0)));
  std::atomic<bool> stop{false};
  std::thread stepper([&] {
    while (!stop.load(std::memory_order_relaxed)) benchmark::DoNotOptimize(w.step());
  });
  double worst = 0;
  std::uint16_t id = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(w.world_position(id));
    worst = std::max(worst, std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    id = static_cast<std::uint16_t>((id + 7) % 10000);
  }
  stop = true;
  stepper.join();
  state.counters["worst_wait_us"] = worst;
  state.SetLabel(state.range(0) == 0 ? "BVELOCITY+BOSCILLATE" : "PATH LOOP+ANIMATE");
}
BENCHMARK(BM_QueryWhileStepping)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
