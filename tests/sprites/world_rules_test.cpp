// The rest of the playback tick: solid sprites pushed out of solid boundaries (with their solid
// children), particles and their lifetimes, and mutation variables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "world_fixture.h"

namespace zv::sprites::testing {
namespace {

using Boundaries = WorldTest;

// The empty layer applies the block to sprites on every layer. The last two flags make it solid
// and not an enclosure, so boxes are kept out of the rectangle rather than inside it.
Boundary block(const std::string& tag, double x1, double y1, double x2, double y2) {
  return {tag, std::nullopt, x1, y1, x2, y2, true, false};
}

// Tells whether the step reported the sprite at all. The tests read a missing entry as "was not
// stepped" or "no longer exists".
bool has_update(const BehaviorStepResult& r, std::uint16_t id) {
  return std::any_of(r.updates.begin(), r.updates.end(), [&](const SpriteStateChange& c) { return c.entry.id == id; });
}

TEST_F(Boundaries, AFallingSpriteLandsOnTopAndThenWalksAlongIt) {
  w.set_image_size("box", 16, 16);
  w.add_boundary(block("floor", 0, 100, 300, 200));
  make(1, 50, 70, "box");
  w.set_solid(1, true);
  attach(1, "fall", {A::Velocity{V(0), V(4)}});
  // The box is 16 high, so it may go down to 100 - 16 = 84. From 82 the next move would give 86,
  // with the bottom edge at 102, and the push brings it back to 84. The base still gets all five
  // moves: 70 + 5 * 4 = 90.
  const double expected[] = {74, 78, 82, 84, 84};
  for (double y : expected) {
    tick();
    EXPECT_EQ(get(1).y, y);
  }
  // The landing tick recorded the contact; so does every tick that holds it up.
  EXPECT_EQ(w.boundary_hits(), (std::vector<std::pair<std::uint16_t, std::string>>{{1, "floor"}}));
  EXPECT_EQ(w.collision_pairs(), (std::vector<CollisionEntry>{{1, -1, "floor"}}));
  EXPECT_EQ(get(1).base_y, 90.0);  // the push does not touch the base position

  // Starts with its bottom edge exactly on the floor (84 + 16 = 100). Touching is not overlapping,
  // so walking along the floor needs no push and records no contact. The fractional x would show
  // any rounding.
  make(2, 50.5, 84, "box");
  w.set_solid(2, true);
  attach(2, "walk", {A::Velocity{V(2), V(0)}});
  // Sprite 1 would go on falling onto the floor and record a contact each tick. With it gone, the
  // empty hit list below speaks for sprite 2 alone.
  w.remove_sprite(1);
  for (int i = 1; i <= 3; ++i) {
    tick();
    EXPECT_EQ(get(2).x, 50.5 + 2 * i);  // not corrected: stays fractional
    EXPECT_EQ(get(2).y, 84);
  }
  EXPECT_TRUE(w.boundary_hits().empty());
}

TEST_F(Boundaries, PushesStopAtWallsOnlyForBoxesThatWereOutside) {
  // Each case is a 20 wide box heading for a wall whose left side is x = 200. The flag contact
  // says whether the last step had to push.
  struct Case {
    const char* what;
    double x0, speed, scale;
    double x_after;  // after the tick that reaches the wall's side x = 200
    bool contact;
  };
  // In the first case 170 moves to 178, then to 186, where the right edge is 206 and the push
  // gives 200 - 20 = 180. In the last case the right edge is at 210 before the tick, so the box
  // counts as already inside and moves on to 198.
  const Case cases[] = {
      {"moving right into the wall", 170, 8, 1.0, 180, true},
      {"scaled box", 160, 8, 1.25, 175, true},  // 20 * 1.25 = 25: floor(200 - 25)
      {"exactly touching counts as outside", 180, 0, 1.0, 180, false},
      {"already overlapping passes through", 190, 8, 1.0, 198, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new world for each case, so that neither sprites nor contacts carry over from the one
    // before.
    SpriteWorld fresh;
    fresh.set_image_size("b20", 20, 20);
    fresh.add_boundary(block("wall", 200, 0, 300, 500));
    fresh.create_sprite(1, c.x0, 100, "b20", std::nullopt);
    fresh.set_solid(1, true);
    fresh.set_scale(1, c.scale, c.scale);
    fresh.define_behavior("go", {A::Velocity{V(c.speed), V(0)}}, {});
    fresh.add_behavior(1, "go", {});
    double x = c.x0;
    // Steps while the next move still leaves the right edge at or before 200, so the step after
    // the loop is the one that would cross. The scaled box goes to 168 here, since 168 + 8 + 25 =
    // 201 is too far. With speed 0 the condition stays true, and the limit of 10 ends the loop.
    for (int i = 0; i < 10 && x + c.speed + 20 * c.scale <= 200; ++i) {
      (void)fresh.step();
      x = fresh.sprite_state(1)->x;
    }
    (void)fresh.step();
    EXPECT_EQ(fresh.sprite_state(1)->x, c.x_after);
    EXPECT_EQ(fresh.boundary_hits().size(), c.contact ? 1u : 0u);
  }
}

TEST_F(Boundaries, LayersAndNonSolidBoundariesLeaveTheSpriteAlone) {
  w.set_image_size("b20", 20, 20);
  w.add_boundary({"other layer", 3u, 200, 0, 300, 500, true, false});
  w.add_boundary({"ghost", std::nullopt, 200, 0, 300, 500, false, false});
  make(1, 190, 100, "b20");
  w.set_solid(1, true);
  w.set_layer(1, 1);
  attach(1, "go", {A::Velocity{V(8), V(0)}});
  ticks(2);
  // Two full moves, 190 + 2 * 8: neither boundary corrected the sprite.
  EXPECT_EQ(get(1).x, 206);
  // This one shares the sprite's layer, 1, and so does stop it, at 400 - 20 = 380. From 206 that
  // takes 22 ticks, and the remaining ones show that it is held there.
  w.add_boundary({"same layer", 1u, 400, 0, 500, 500, true, false});
  ticks(30);
  EXPECT_EQ(get(1).x, 380);
}

TEST_F(Boundaries, AnEnclosureKeepsTheBoxInsideOrLeftOfItWhenNarrower) {
  w.set_image_size("b20", 20, 20);
  w.add_boundary({"pen", std::nullopt, 0, 0, 100, 100, true, true});
  make(1, 70, 50.5, "b20");
  w.set_solid(1, true);
  attach(1, "go", {A::Velocity{V(8), V(0)}});
  // The box goes to 78, then to 86, where its right edge at 106 leaves the pen and is brought back
  // to 100 - 20 = 80. The later ticks repeat that push, which is why the last one still records a
  // contact.
  ticks(5);
  EXPECT_EQ(get(1).x, 80);
  EXPECT_EQ(get(1).y, 50.5);  // the axis not corrected keeps its fraction
  EXPECT_EQ(w.boundary_hits(), (std::vector<std::pair<std::uint16_t, std::string>>{{1, "pen"}}));

  w.add_boundary({"slot", std::nullopt, 0, 0, 10, 100, true, true});
  w.remove_boundary("pen");
  // The 20 wide box cannot fit the 10 wide slot. It already sticks out on the right (2 + 20 = 22)
  // and has no behaviour, yet a tick corrects it: an enclosure, unlike a wall, also acts on a box
  // that starts across its side.
  make(2, 2, 10.5, "b20");
  w.set_solid(2, true);
  w.remove_sprite(1);
  tick();
  EXPECT_EQ(get(2).x, -10);  // floor(10 - 20), left of the enclosure's side
  EXPECT_EQ(get(2).y, 10.5);
}

TEST_F(Boundaries, APushAgainstTheAccelerationStopsIt) {
  w.set_image_size("b20", 20, 20);
  w.add_boundary(block("wall", 200, 0, 300, 500));
  make(1, 170, 100, "b20");
  w.set_solid(1, true);
  attach(1, "speed up", {A::Acceleration{V(1), V(0)}});
  bool pushed = false;
  // Runs up to the first tick that records a contact, so the test doesn't depend on how many ticks
  // the acceleration needs to reach the wall. The checks have to be made on that very tick.
  for (int i = 0; i < 20 && !pushed; ++i) {
    const double before_base = get(1).base_x;
    tick();
    if (!w.boundary_hits().empty()) {
      pushed = true;
      const auto s = get(1);
      EXPECT_EQ(s.x, 180);
      // The wall pushes left while the acceleration points right, so both acceleration and
      // velocity on that axis are cleared, not just the position corrected.
      EXPECT_EQ(s.ax, 0.0);
      EXPECT_EQ(s.vx, 0.0);
      EXPECT_GT(s.base_x, before_base);  // moved by the velocity, not by the push
    }
  }
  // Without this the test would also pass if the sprite never met the wall, since the checks above
  // sit inside the condition.
  EXPECT_TRUE(pushed);
}

TEST_F(Boundaries, ChildrenMoveWithTheirParentAndHoldTheGroupBack) {
  w.set_image_size("box", 16, 16);
  w.add_boundary(block("wall", 170, 0, 200, 300));
  make(1, 100, 100, "box");
  make(2, 100, 120, "box");  // below the parent, never reaches the wall
  make(3, 150, 100, "box");  // right of it: meets the wall first
  for (std::uint16_t id : {1, 2, 3}) w.set_solid(id, true);
  // Linking after placing keeps the world positions: child 3, made at 150, is from now on 50 to
  // the right of its parent and moves along with it.
  w.set_parent(2, 1);
  w.set_parent(3, 1);
  attach(1, "go", {A::Velocity{V(4), V(0)}});
  auto r = tick();
  EXPECT_EQ(get(1).x, 104);
  // An assertion that ends the test, because the next line indexes the list.
  ASSERT_EQ(r.updates.size(), 3u);
  EXPECT_EQ(r.updates[0].entry.id, 1);  // the children follow their parent directly
  // After the first tick child 3 ends exactly at the wall (154 + 16 = 170). Another 4 would put
  // its right edge at 174, so the whole group is held back by 4 although the parent itself is far
  // from the wall.
  r = tick();
  EXPECT_EQ(get(1).x, 104);  // child 3 would have crossed 170: floor(170 - 16) = 154 = 104 + 50
  EXPECT_EQ(w.world_position(3), (std::pair<double, double>{154, 100}));
  for (const auto& u : r.updates) {
    if (u.entry.id == 3) {
      // The update carries the child's world position, not its offset of 50 from the parent.
      EXPECT_EQ(u.entry.x, 154.0f);
    }
  }
  EXPECT_TRUE(w.boundary_hits().empty());  // children record no contacts

  // A solid sprite whose parent does not exist is not stepped.
  make(9, 0, 0, "box");
  w.set_solid(9, true);
  // No sprite 400 was ever made, so there is no parent for the step to reach sprite 9 through.
  w.set_parent(9, 400);
  r = tick();
  EXPECT_FALSE(has_update(r, 9));
}

TEST_F(Boundaries, TheContactsAreThoseOfTheLastTick) {
  w.set_image_size("box", 16, 16);
  w.add_boundary(block("floor", 0, 100, 300, 200));
  make(1, 50, 82, "box");
  w.set_solid(1, true);
  attach(1, "fall", {A::Velocity{V(0), V(4)}});
  tick();
  EXPECT_EQ(w.boundary_hits().size(), 1u);
  w.remove_sprite(1);
  // This tick has no sprites to step, but it still counts and must leave an empty contact list
  // behind.
  tick();
  EXPECT_TRUE(w.boundary_hits().empty());
  EXPECT_EQ(w.tick_count(), 2u);
}

// ---- particles ------------------------------------------------------------------------------------

using Particles = WorldTest;

TEST_F(Particles, IdsRunFrom1000To2000SkippingUsedOnes) {
  EXPECT_EQ(w.emit_particles(0, 0, "p", "", 5, false, 0), std::optional<std::uint16_t>(1000));
  EXPECT_EQ(w.emit_particles(0, 0, "p", "", 5, false, 0), std::optional<std::uint16_t>(1001));
  EXPECT_EQ(w.emit_particles(0, 0, "p", "", 5, false, 0), std::optional<std::uint16_t>(1002));

  SpriteWorld wrap;
  // Both ends of the range are usable: 2000 is handed out before the search wraps to 1000.
  wrap.set_next_particle_id(2000);
  EXPECT_EQ(wrap.emit_particles(0, 0, "p", "", 5, false, 0), std::optional<std::uint16_t>(2000));
  EXPECT_EQ(wrap.emit_particles(0, 0, "p", "", 5, false, 0), std::optional<std::uint16_t>(1000));

  SpriteWorld used;
  // Ordinary sprites may hold ids in the particle range, and the search has to pass over them. The
  // next search then starts after the id found, not after the one first tried.
  for (std::uint16_t id = 1000; id <= 1004; ++id) used.create_sprite(id, 0, 0, "s", std::nullopt);
  EXPECT_EQ(used.emit_particles(0, 0, "p", "", 5, false, 0), std::optional<std::uint16_t>(1005));
  EXPECT_EQ(used.next_particle_id(), 1006);

  SpriteWorld full;
  // Takes all 1001 ids. Emitting then fails without adding a sprite or moving the next id from
  // 1500. Once 1200 is free it is found, although it lies below the starting point and is reached
  // by wrapping.
  for (std::uint16_t id = 1000; id <= 2000; ++id) full.create_sprite(id, 0, 0, "s", std::nullopt);
  full.set_next_particle_id(1500);
  EXPECT_EQ(full.emit_particles(0, 0, "p", "", 5, false, 0), std::nullopt);
  EXPECT_EQ(full.next_particle_id(), 1500);
  EXPECT_EQ(full.sprite_count(), 1001u);
  full.remove_sprite(1200);
  EXPECT_EQ(full.emit_particles(0, 0, "p", "", 5, false, 0), std::optional<std::uint16_t>(1200));

  // Values outside the range have to lead back into it, including 65535, where adding one in 16
  // bits would give 0.
  for (std::uint16_t n : {std::uint16_t{0}, std::uint16_t{999}, std::uint16_t{2001}, std::uint16_t{65535}})
    EXPECT_GE(SpriteWorld::next_particle_after(n), 1000);
  EXPECT_EQ(SpriteWorld::next_particle_after(1999), 2000);
  EXPECT_EQ(SpriteWorld::next_particle_after(2000), 1000);
}

TEST_F(Particles, AParticleIsAVisibleSpriteOfItsImageSize) {
  w.set_image_size("spark", 4, 6);
  const auto a = w.emit_particles(10, 20, "spark", "fx", 5, true, 3);
  // An image whose size was never set doesn't prevent the particle; its width is just 0.
  const auto b = w.emit_particles(0, 0, "unknown", "", 5, false, 0);
  ASSERT_TRUE(a && b);
  const auto s = get(*a);
  EXPECT_TRUE(s.visible);
  EXPECT_TRUE(s.solid);
  EXPECT_EQ(s.layer, 3);
  EXPECT_EQ(s.tag, "fx");
  EXPECT_EQ(s.width, 4);
  EXPECT_EQ(s.height, 6);
  EXPECT_EQ(s.base_x, 10);
  EXPECT_EQ(get(*b).width, 0);
}

TEST_F(Particles, LifetimesCountDownAndTheLastUpdateComesBeforeExpiry) {
  const auto p = w.emit_particles(0, 0, "p", "", 3, false, 0);
  const auto q = w.emit_particles(0, 0, "p", "", 0, false, 0);  // acts as 1
  ASSERT_TRUE(p && q);
  auto r = tick();
  EXPECT_TRUE(has_update(r, *p));
  EXPECT_TRUE(has_update(r, *q));
  // The particle is reported as updated and as expired by the same tick, so whoever reads the
  // result must handle the updates first.
  EXPECT_EQ(r.expired, std::vector<std::uint16_t>{*q});
  r = tick();
  EXPECT_TRUE(has_update(r, *p));
  EXPECT_TRUE(r.expired.empty());
  r = tick();
  EXPECT_TRUE(has_update(r, *p));
  EXPECT_EQ(r.expired, std::vector<std::uint16_t>{*p});
  EXPECT_FALSE(w.sprite_state(*p).has_value());
  r = tick();
  EXPECT_TRUE(r.updates.empty());
  EXPECT_TRUE(r.expired.empty());

  // Removed early: no longer counted down, and its id is not reported.
  const auto e = w.emit_particles(0, 0, "p", "", 2, false, 0);
  ASSERT_TRUE(e);
  w.remove_sprite(*e);
  // Two ticks, because the removed particle had a lifetime of 2 and would have expired on the
  // second.
  EXPECT_TRUE(tick().expired.empty());
  EXPECT_TRUE(tick().expired.empty());
}

// ---- mutation variables ---------------------------------------------------------------------------

using Mutations = WorldTest;

TEST_F(Mutations, PointsMoveAndReportRoundedPositions) {
  struct Case {
    std::int64_t start;
    double step;
    std::int64_t reported;
  };
  // Halves round away from zero: 0.5 gives 1, and -1 + 0.5 = -0.5 gives -1, not 0. The last case,
  // 3 - 0.4 = 2.6, would give 2 if the fraction were cut off.
  const Case cases[] = {{0, 0.4, 0}, {0, 0.5, 1}, {0, -0.5, -1}, {-1, 0.5, -1}, {3, -0.4, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    SpriteWorld fresh;
    fresh.define_behavior("nudge", {A::Move{V(c.step), V(0)}}, {});
    fresh.register_mutation("M", {{c.start, 7}});
    fresh.set_mutation_behavior("M", "nudge");
    fresh.tick_mutations();
    const auto got = fresh.mutation_coords("M");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, (std::vector<core::Coord2D>{{c.reported, 7}}));
  }
}

TEST_F(Mutations, DeleteKeepsThePointsAndUnknownNamesChangeNothing) {
  w.define_behavior("right", {A::Move{V(1), V(0)}}, {});
  w.register_mutation("M", {{0, 0}, {10, 5}});
  EXPECT_TRUE(w.mutations().empty());  // registered without a behaviour
  // An unknown behaviour leaves M without one, and giving a behaviour to the unregistered N does
  // not create it.
  w.set_mutation_behavior("M", "nope");
  w.set_mutation_behavior("N", "right");
  w.tick_mutations();
  EXPECT_TRUE(w.mutations().empty());
  EXPECT_EQ(w.mutation_coords("N"), std::nullopt);

  w.set_mutation_behavior("M", "right");
  EXPECT_EQ(w.mutations(), std::vector<std::string>{"M"});
  w.tick_mutations();
  w.tick_mutations();
  const std::vector<core::Coord2D> moved{{2, 0}, {12, 5}};
  EXPECT_EQ(w.mutation_coords("M"), moved);
  // Takes M off the list of moving mutations but keeps its coordinates, so the tick that follows
  // leaves the points where two moves brought them.
  w.remove_mutation("M");
  EXPECT_TRUE(w.mutations().empty());
  w.tick_mutations();
  EXPECT_EQ(w.mutation_coords("M"), moved);
  // Registering again restarts from the given points.
  w.register_mutation("M", {{100, 100}});
  EXPECT_EQ(w.mutation_coords("M"), (std::vector<core::Coord2D>{{100, 100}}));
  // Velocities never move a point: only the step turns them into movement.
  w.define_behavior("fly", {A::Velocity{V(5), V(5)}}, {});
  w.set_mutation_behavior("M", "fly");
  w.tick_mutations();
  EXPECT_EQ(w.mutation_coords("M"), (std::vector<core::Coord2D>{{100, 100}}));
}

TEST_F(Mutations, HugeAndNaNCoordinatesSaturate) {
  // Converting a double outside the range of int64 is undefined in C++, so such values have to be
  // limited before the cast. The NaN step must end up as a reported 0.
  w.define_behavior("far", {A::Move{V(1e300), V(std::numeric_limits<double>::quiet_NaN())}}, {});
  w.define_behavior("back", {A::Move{V(-1e300), V(0)}}, {});
  w.register_mutation("M", {{0, 0}});
  w.register_mutation("B", {{0, 0}});
  w.set_mutation_behavior("M", "far");
  w.set_mutation_behavior("B", "back");
  w.tick_mutations();
  EXPECT_EQ(w.mutation_coords("M"), (std::vector<core::Coord2D>{{INT64_MAX, 0}}));
  EXPECT_EQ(w.mutation_coords("B")->front().x, INT64_MIN);
}

}  // namespace
}  // namespace zv::sprites::testing
