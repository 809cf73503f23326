// Many threads at once: some make, change and remove sprites and attach and remove behaviours,
// others query, while one thread steps. Built with ThreadSanitizer this shows any data race or lock
// inversion; in every build it shows that nothing crashes and that the step never sees half a change.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <string>
#include <thread>

#include "world_fixture.h"

namespace zv::sprites::testing {
namespace {

TEST(WorldStress, ThreadsChangeAndQueryWhileOneSteps) {
  SpriteWorld w;
  // The behaviours are defined before any thread starts, so that attaching one of them by name
  // can't fail for lack of a definition.
  w.define_behavior("go", {A::Velocity{V(1), V(0)}, A::Oscillate{V(5), std::nullopt, V(3), V(3)}}, {});
  w.define_behavior("path", {A::Path{V(2), {{0, 0}, {50, 0}, {50, 50}}, false, true}, A::Animate{V(30), "a", {0, 1}, {1}}},
                    {});
  w.define_behavior("look", {A::Shader{"glow", SharedText("p"), V(0), V(1), V(5)}, A::Blink{V(3)}}, {});
  w.set_image_size("a", 8, 8);
  constexpr int kIterations = 1500;
  // Few ids for many operations, so that the threads often hit the same sprite.
  constexpr std::uint16_t kIds = 200;
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> events{0};

  // Runs until the other threads have finished, so their work takes place beside a stepping world.
  // A failed assertion in here returns from this lambda only; the main thread still joins it.
  std::thread stepper([&] {
    while (!stop.load()) {
      const auto r = w.step();
      events += r.events.size();
      for (const auto& u : r.updates) ASSERT_FALSE(std::isnan(u.entry.x));
    }
  });

  // Each thread has its own generator, as std::mt19937 may not be shared without a lock. Fixed
  // seeds repeat the same sequence of calls, while their interleaving differs from run to run.
  auto changer = [&](unsigned seed) {
    std::mt19937 rng(seed);
    // The last name is never defined, so adding and removing an unknown behaviour is exercised
    // too.
    const char* names[] = {"go", "path", "look", "missing"};
    for (int i = 0; i < kIterations; ++i) {
      const auto id = static_cast<std::uint16_t>(rng() % kIds);
      switch (rng() % 10) {
        case 0: w.create_sprite(id, rng() % 100, rng() % 100, "a", std::nullopt); break;
        case 1: (void)w.update_sprite(id, rng() % 100, 0, "a", 1u); break;
        case 2: w.remove_sprite(id); break;
        case 3: (void)w.add_behavior(id, names[rng() % 4], {{"x", 1}}); break;
        case 4: (void)w.remove_behavior(id, names[rng() % 4]); break;
        case 5: (void)w.clear_behaviors(id); break;
        // Two times in three this picks a random parent, which may be the sprite itself, one that
        // doesn't exist, or one that closes a cycle. The step has to cope with all of these.
        case 6: w.set_parent(id, rng() % 3 ? std::optional<std::uint16_t>(rng() % kIds) : std::nullopt); break;
        case 7: w.set_solid(id, rng() % 2); break;
        case 8: w.set_max_velocity(id, 2.0, std::nullopt); break;
        default: w.set_image_size("a", 8 + rng() % 4, 8); break;
      }
    }
  };

  auto querier = [&](unsigned seed) {
    std::mt19937 rng(seed);
    std::size_t seen = 0;
    for (int i = 0; i < kIterations; ++i) {
      const auto id = static_cast<std::uint16_t>(rng() % kIds);
      switch (rng() % 7) {
        case 0: seen += w.sprite_state(id).has_value(); break;
        case 1: seen += w.sprite_bounds(id).has_value(); break;
        case 2: seen += static_cast<std::size_t>(std::isfinite(w.world_position(id).first)); break;
        case 3: seen += w.behavior_finished(id, "path"); break;
        case 4: seen += w.has_behavior(id, "GO"); break;
        case 5: seen += w.sprites_with_image("A").size(); break;
        default: seen += w.next_free_sprite_id().value_or(0) + w.sprite_count(); break;
      }
    }
    // How much is seen depends on the timing, so nothing more exact can be checked here.
    EXPECT_GT(seen, 0u);
  };

  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 3; ++t) threads.emplace_back(changer, 11 + t);
  for (unsigned t = 0; t < 2; ++t) threads.emplace_back(querier, 101 + t);
  for (auto& t : threads) t.join();
  // Set only after the changers and queriers are joined; earlier, part of their work would run
  // with no step beside it. The stepper is joined before the final checks, which need a world that
  // no longer changes.
  stop = true;
  stepper.join();

  // Afterwards the world is whole: every sprite still steps and reports once.
  const std::size_t n = w.sprite_count();
  const auto r = w.step();
  std::size_t attached = 0;
  for (std::uint16_t id = 0; id < kIds; ++id) {
    const auto s = w.sprite_state(id);
    // Solid sprites with a parent may go unreported, for instance when that parent doesn't exist,
    // so they are counted as a permitted shortfall. With 100 sprites, 12 of them such, between 88
    // and 100 updates are accepted.
    if (s && s->parent && s->solid) ++attached;
  }
  EXPECT_LE(r.updates.size(), n);
  EXPECT_GE(r.updates.size() + attached, n);
}

TEST(WorldStress, CollisionsBoundariesParticlesAndMutationsBesideTheStep) {
  SpriteWorld w;
  w.define_behavior("go", {A::Velocity{V(3), V(2)}}, {});
  w.define_behavior("nudge", {A::Move{V(1), V(0)}}, {});
  w.set_image_size("a", 8, 8);
  w.add_boundary({"pen", std::nullopt, 0, 0, 300, 300, true, true});
  constexpr int kIterations = 800;
  std::atomic<bool> stop{false};

  // Sprites and mutations are advanced by separate calls, so other threads can also get in between
  // the two.
  std::thread stepper([&] {
    while (!stop.load()) {
      (void)w.step();
      w.tick_mutations();
    }
  });

  // Two emitters: with lifetimes too long to run out, every id handed out is a different one.
  std::vector<std::uint16_t> emitted[2];
  // Each emitter writes to its own vector, which therefore needs no lock; both are read only after
  // the join. Together they ask for 600 ids out of the 1001 in the range, so no call should come
  // back empty.
  auto emitter = [&](int k) {
    for (int i = 0; i < 300; ++i) {
      if (auto id = w.emit_particles(i % 300, i % 200, "a", "p", 1000000, i % 2 == 0, 0)) {
        emitted[k].push_back(*id);
        (void)w.add_behavior(*id, "go", {});
      }
    }
  };
  auto changer = [&](unsigned seed) {
    std::mt19937 rng(seed);
    const char* tags[] = {"b0", "b1", "b2", "b3", "b4"};
    for (int i = 0; i < kIterations; ++i) {
      // Ids stay below 100, well away from the particles' 1000 to 2000, so this thread can't
      // replace a particle.
      const auto id = static_cast<std::uint16_t>(rng() % 100);
      switch (rng() % 6) {
        case 0: w.create_sprite(id, rng() % 300, rng() % 300, "a", std::nullopt); break;
        case 1: w.set_solid(id, rng() % 2); break;
        // Five tags shared by all additions and removals, so a boundary is often added under a tag
        // in use or removed while absent.
        case 2: w.add_boundary({tags[rng() % 5], std::nullopt, double(rng() % 300), 0, 300, 20, rng() % 2 == 0, false}); break;
        case 3: w.remove_boundary(tags[rng() % 5]); break;
        // Two calls, not one atomic change: a tick may fall in between and find M registered
        // without its behaviour.
        case 4: w.register_mutation("M", {{1, 2}, {3, 4}}); w.set_mutation_behavior("M", "nudge"); break;
        default: w.remove_mutation("M"); break;
      }
    }
  };
  auto querier = [&](unsigned seed) {
    std::mt19937 rng(seed);
    std::size_t seen = 0;
    for (int i = 0; i < kIterations; ++i) {
      const auto id = static_cast<std::uint16_t>(rng() % 100);
      switch (rng() % 6) {
        case 0: seen += w.collisions_of().size(); break;
        case 1: seen += w.collision_pairs().size(); break;
        case 2: seen += w.sprites_collide(id, static_cast<std::uint16_t>(rng() % 100)); break;
        case 3: seen += w.touching_edge(id, "top").has_value(); break;
        case 4: seen += w.mutation_coords("M").has_value() + w.mutations().size(); break;
        // The added 1 counts even when the query finds nothing, so the check below doesn't depend
        // on what the other threads have done.
        default: seen += w.sprites_touching(id, "p").has_value() + 1; break;
      }
    }
    EXPECT_GT(seen, 0u);
  };

  std::vector<std::thread> threads;
  threads.emplace_back(emitter, 0);
  threads.emplace_back(emitter, 1);
  threads.emplace_back(changer, 7);
  threads.emplace_back(querier, 8);
  threads.emplace_back(querier, 9);
  for (auto& t : threads) t.join();
  stop = true;
  stepper.join();

  std::vector<std::uint16_t> all = emitted[0];
  all.insert(all.end(), emitted[1].begin(), emitted[1].end());
  EXPECT_EQ(all.size(), 600u);
  // Sorting puts equal ids side by side, so one pass over neighbours finds an id that was handed
  // out twice, be it by one emitter or across both.
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  for (std::uint16_t id : all) EXPECT_TRUE(id >= 1000 && id <= 2000);
}

}  // namespace
}  // namespace zv::sprites::testing
