// The behaviour kinds, tick by tick, and the step that moves sprites with them.
#include <cmath>
#include <limits>
#include <numbers>

#include "world_fixture.h"

namespace zv::sprites::testing {
namespace {

class Kinds : public WorldTest {
 protected:
  // x after each of n ticks.
  std::vector<double> xs(std::uint16_t id, int n) {
    // Each tick advances the whole world, not just this sprite, and a second call carries on from
    // where the first stopped.
    std::vector<double> out;
    for (int i = 0; i < n; ++i) {
      tick();
      out.push_back(get(id).x);
    }
    return out;
  }
};

TEST_F(Kinds, MoveIsRelativeOrPlacesOnce) {
  make(1, 10, 10);
  // The relative form adds its offset on every tick, giving 12, 14, 16. The two flags in the
  // second definition make each axis a position to be set instead of an offset.
  attach(1, "m", {A::Move{V(2), V(0)}});
  EXPECT_EQ(xs(1, 3), (std::vector<double>{12, 14, 16}));
  make(2, 10, 10);
  attach(2, "m2", {A::Move{V(100), V(50), true, true}});
  tick();
  EXPECT_EQ(get(2).x, 100);
  EXPECT_EQ(get(2).y, 50);
  // Moving the sprite by hand shows whether the placing form acts again: if it did, x would be
  // back at 100.
  w.set_position(2, 0, 0);
  ticks(3);
  EXPECT_EQ(get(2).x, 0);  // left alone after the first tick
}

TEST_F(Kinds, VelocityIsConstantAndTwoOfThemAddUp) {
  make(1);
  attach(1, "v", {A::Velocity{V(3), V(0)}});
  EXPECT_EQ(xs(1, 3), (std::vector<double>{3, 6, 9}));
  // The first velocity is still attached, so the sprite now moves 3 + 1 = 4 a tick, from 9 to 13
  // and then 17.
  attach(1, "v2", {A::Velocity{V(1), V(0)}});
  EXPECT_EQ(xs(1, 2), (std::vector<double>{13, 17}));
  EXPECT_EQ(get(1).vx, 4);
  EXPECT_EQ(get(1).base_x, 17);
}

TEST_F(Kinds, AccelerationGrowsAndMaxVelocityCapsIt) {
  make(1);
  attach(1, "a", {A::Acceleration{V(1), V(0)}});
  // Velocity grows before the sprite moves, so the steps are 1, 2, 3 and the first tick already
  // shows 1.
  EXPECT_EQ(xs(1, 3), (std::vector<double>{1, 3, 6}));
  make(2);
  // With the cap at 2 the steps are 1, 2, 2, 2, which gives 1, 3, 5, 7.
  w.set_max_velocity(2, 2.0, std::nullopt);
  // The behaviour defined through sprite 1 is reused by name, so only the cap differs between the
  // two sprites.
  ASSERT_TRUE(w.add_behavior(2, "a", {}));
  EXPECT_EQ(xs(2, 4), (std::vector<double>{1, 3, 5, 7}));
}

struct LimitCase {
  const char* what;
  std::optional<double> limit;
  // The same number serves velocity and acceleration, and its negative is expected on the y axis.
  double want_vx;  // after 5 ticks of acceleration 1
};

TEST_F(Kinds, OddVelocityAndAccelerationLimitsNeitherStopTheTickNorEmptyTheRange) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<LimitCase> cases{
      {"none", std::nullopt, 5}, {"2", 2.0, 2}, {"-2 as 2", -2.0, 2}, {"NaN clamps nothing", nan, 5}, {"0", 0.0, 0}};
  // The negative y part pushes against the lower end of the range: with a limit of 2 it must stop
  // at -2. A limit of -2 used as given would turn the range inside out, so its size is what
  // counts.
  w.define_behavior("a", {A::Acceleration{V(1), V(-1)}}, {});
  std::uint16_t id = 0;
  for (const auto& c : cases) {
    make(id);
    w.set_max_velocity(id, c.limit, c.limit);
    ASSERT_TRUE(w.add_behavior(id, "a", {}));
    // Two sprites per case, 100 ids apart, keep the velocity limit and the acceleration limit from
    // affecting each other. With five cases the ids are 0 to 4 and 100 to 104.
    make(id + 100);
    w.set_max_acceleration(id + 100, c.limit, c.limit);
    ASSERT_TRUE(w.add_behavior(id + 100, "a", {}));
    ++id;
  }
  ticks(5);
  id = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(get(id).vx, c.want_vx) << "velocity " << c.what;
    EXPECT_EQ(get(id).vy, -c.want_vx) << "velocity " << c.what;
    // Without a limit ax reads 5 after five ticks of 1, so it is a running total, and the limit
    // caps that total rather than what each tick adds.
    EXPECT_EQ(get(id + 100).ax, c.want_vx) << "acceleration " << c.what;
    EXPECT_EQ(get(id + 100).ay, -c.want_vx) << "acceleration " << c.what;
    ++id;
  }
}

TEST_F(Kinds, AlphaRunsOverItsDurationThenFinishesOrLoops) {
  make(1);
  make(2);
  w.define_behavior("fade", {A::Alpha{V(1), V(0), V(10)}}, {});
  w.define_behavior("fadeloop", {A::Alpha{V(1), V(0), V(10), true}}, {});
  ASSERT_TRUE(w.add_behavior(1, "fade", {}));
  ASSERT_TRUE(w.add_behavior(2, "fadeloop", {}));
  // The first update shows the start value, so a duration of 10 takes eleven updates: t = 0 gives
  // 1.0, t = 5 gives 0.5 and t = 10 gives 0.0. The finished flag is read before each tick and must
  // still be false before the eleventh.
  for (int t = 0; t <= 10; ++t) {
    EXPECT_FALSE(state(1, "fade").finished) << t;
    tick();
    EXPECT_NEAR(get(1).alpha, 1.0 - t / 10.0, 1e-12) << t;
  }
  EXPECT_TRUE(state(1, "fade").finished);
  EXPECT_FALSE(state(2, "fadeloop").finished);
  tick();
  EXPECT_EQ(get(1).alpha, 0.0);  // a finished state keeps its end value
  EXPECT_EQ(get(2).alpha, 1.0);  // the twelfth update starts over
}

TEST_F(Kinds, AlphaWithoutAPositiveDurationActsAsOneTick) {
  // Zero, negative and NaN all count as a duration of 1: the first step shows the start value and
  // the second the end. A fresh world for each value lets the same sprite id and behaviour name be
  // used again.
  for (double d : {0.0, -5.0, std::nan("")}) {
    SpriteWorld fresh;
    fresh.create_sprite(1, 0, 0, "", std::nullopt);
    fresh.define_behavior("f", {A::Alpha{V(1), V(0), V(d)}}, {});
    ASSERT_TRUE(fresh.add_behavior(1, "f", {}));
    fresh.step();
    EXPECT_EQ(fresh.sprite_state(1)->alpha, 1.0) << d;
    fresh.step();
    EXPECT_EQ(fresh.sprite_state(1)->alpha, 0.0) << d;
    EXPECT_TRUE(fresh.behavior_finished(1, "f")) << d;
  }
}

TEST_F(Kinds, ScaleRunsFromTo) {
  make(1);
  attach(1, "s", {A::Scale{V(1), V(1), V(3), V(2), V(2)}});
  // The first tick shows the start and the second is half way through a duration of 2: x is 1 + 2
  // * 0.5 = 2 and y is 1 + 1 * 0.5 = 1.5.
  ticks(2);
  EXPECT_EQ(get(1).scale_x, 2);
  EXPECT_EQ(get(1).scale_y, 1.5);
  ticks(5);
  EXPECT_EQ(get(1).scale_x, 3);
}

TEST_F(Kinds, RotateWithoutFromTurnsFromWhereTheSpriteStandsAndLoopsAddTheSameAngle) {
  make(1);
  w.set_rotation(1, 10);
  attach(1, "spin", {A::Rotate{std::nullopt, V(90), V(30), true}});
  // Nothing has been ticked yet, so the start angle is still open. It is taken from the sprite
  // later, not when the behaviour is attached.
  EXPECT_FALSE(state(1, "spin").param("from").has_value());
  // A duration of 30 takes 31 updates, from progress 0 to 1. The first loop turns the sprite from
  // 10 to 100, and the second starts from there and ends at 190, not at 100 again.
  ticks(31);
  EXPECT_DOUBLE_EQ(get(1).rotation, 100);
  ticks(31);
  EXPECT_DOUBLE_EQ(get(1).rotation, 190);
  make(2);
  w.set_rotation(2, 10);
  // A given start angle wins over the sprite's own: the first tick sets the rotation to 0 and
  // drops the 10 set above.
  attach(2, "fixed", {A::Rotate{V(0), V(90), V(30), false, Point{4, 5}}});
  tick();
  EXPECT_EQ(get(2).rotation, 0);
  EXPECT_EQ(get(2).rotate_origin_x, 4);
  ticks(40);
  EXPECT_EQ(get(2).rotation, 90);
  EXPECT_TRUE(w.behavior_finished(2, "fixed"));
}

TEST_F(Kinds, FlipsImageAndOriginApplyOnTheFirstTickOnly) {
  make(1);
  attach(1, "look", {A::FlipX{true}, A::FlipY{true}, A::Image{"hero", 3}, A::Origin{V(0.5), V(1)}});
  tick();
  auto s = get(1);
  EXPECT_TRUE(s.flip_x && s.flip_y);
  EXPECT_EQ(s.image.str(), "hero");
  EXPECT_EQ(s.frame, 3u);
  EXPECT_EQ(s.origin_x, 0.5);
  // These changes by hand would be overwritten if any of the four kinds acted on a later tick.
  w.set_flip(1, false, false);
  w.update_sprite(1, 0, 0, "other", std::nullopt);
  ticks(2);
  s = get(1);
  EXPECT_FALSE(s.flip_x);
  EXPECT_EQ(s.image.str(), "other");
}

// The interval is how many ticks a frame stays, 60 divided by the rate: 30 gives 2, and 8 gives
// 7.5, rounded to 8. Rates of zero and below act as one frame a second, a very high rate stops at
// one tick, and a tiny one is held to a large finite interval.
struct AnimateCase {
  double framerate;
  int interval;
};

TEST_F(Kinds, AnimateChangesFrameEveryIntervalAtSixtyTicksASecond) {
  for (const auto c : {AnimateCase{30, 2}, AnimateCase{8, 8}, AnimateCase{0, 60}, AnimateCase{1000, 1},
                       AnimateCase{-3, 60}, AnimateCase{1e-300, 1 << 30}}) {
    SpriteWorld fresh;
    fresh.create_sprite(1, 0, 0, "", std::nullopt);
    fresh.define_behavior("a", {A::Animate{V(c.framerate), "walk", {0, 1}, {}}}, {});
    ASSERT_TRUE(fresh.add_behavior(1, "a", {}));
    int changed_at = -1;
    // t counts from zero and the first step only shows the first frame, so at an interval of 2
    // steps 0 and 1 show frame 0 and step 2 shows frame 1. An interval beyond the 70 steps is
    // expected to leave changed_at at -1.
    for (int t = 0; t < 70 && changed_at < 0; ++t) {
      fresh.step();
      if (fresh.sprite_state(1)->frame == 1u) changed_at = t;
    }
    EXPECT_EQ(changed_at, c.interval < 70 ? c.interval : -1) << c.framerate;
    EXPECT_EQ(fresh.sprite_state(1)->image.str(), "walk");
  }
}

TEST_F(Kinds, AnimateRaisesEventsOncePerShownFrame) {
  make(7);
  // The first list is the frames shown and the second the frames that raise events. The repeated 3
  // shows that an event depends on a change of frame number, not on the step through the list.
  attach(7, "a", {A::Animate{V(1000), "walk", {3, 3, 4}, {3, 4}}});
  std::vector<std::uint32_t> frames;
  for (int t = 0; t < 6; ++t)
    for (const auto& e : tick().events) {
      EXPECT_EQ(e.name.str(), "walk");
      EXPECT_EQ(e.sprite, 7);
      frames.push_back(e.frame);
    }
  // 3 (first tick), 3 again (no event), 4, wrap to 3, 3 again (no event), 4.
  EXPECT_EQ(frames, (std::vector<std::uint32_t>{3, 4, 3, 4}));
  // Set by the wrap back to the start of the list, which happens on the fourth of the six ticks.
  EXPECT_TRUE(state(7, "a").cycled);
}

TEST_F(Kinds, PathStartsAlongItsFirstSegmentOrApproachesIt) {
  // The sprite stands at 0.5, slightly past the first point, yet it moves as if it had started at
  // 0: x is 2, 4, 6 and not 2.5, 4.5, 6.5.
  make(1, 0.5, 0);
  attach(1, "p", {A::Path{V(2), {{0, 0}, {10, 0}}, true}});
  const auto x = xs(1, 3);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[i], 2.0 * (i + 1), 1e-12);
  // This sprite is 10 away from the first point and off the segment, so it has to travel there
  // first: at speed 2 its y goes from 10 to 8.
  make(2, 0, 10);
  ASSERT_TRUE(w.add_behavior(2, "p", {}));
  tick();
  EXPECT_EQ(get(2).y, 8);  // approaching (0, 0) at the path speed
  EXPECT_TRUE(state(2, "p").approaching);
}

TEST_F(Kinds, PathIsRelativeToWhereTheSpriteStartedUnlessAbsolute) {
  make(1, 100, 100);
  // The points are offsets from (100, 100), where the sprite stood, so (10, 0) means x = 110. The
  // path is done on the very tick that arrives there, with no extra tick.
  attach(1, "p", {A::Path{V(5), {{0, 0}, {10, 0}}}});
  tick();
  EXPECT_EQ(get(1).x, 105);
  tick();
  EXPECT_EQ(get(1).x, 110);
  EXPECT_TRUE(state(1, "p").path_done);
  EXPECT_TRUE(w.behavior_finished(1, "p"));
}

TEST_F(Kinds, PathEndsLoopsOrPingPongs) {
  // Speed and point spacing are both 10, so each tick lands exactly on a point and the lists below
  // can be compared without a tolerance. The flags after the points are absolute, loop and
  // ping-pong, in that order.
  const std::vector<Point> pts{{0, 0}, {10, 0}, {20, 0}};
  make(1);
  make(2);
  make(3);
  attach(1, "once", {A::Path{V(10), pts, true}});
  attach(2, "loop", {A::Path{V(10), pts, true, true}});
  attach(3, "ping", {A::Path{V(10), pts, true, false, true}});
  std::vector<double> once, loop, ping;
  for (int t = 0; t < 6; ++t) {
    tick();
    once.push_back(get(1).x);
    loop.push_back(get(2).x);
    ping.push_back(get(3).x);
  }
  EXPECT_EQ(once, (std::vector<double>{10, 20, 20, 20, 20, 20}));
  EXPECT_EQ(loop, (std::vector<double>{10, 0, 10, 0, 10, 0}));  // back to the first point at once
  EXPECT_EQ(ping, (std::vector<double>{10, 20, 10, 0, 10, 20}));
}

TEST_F(Kinds, PathFasterThanASegmentStillMovesOnePointPerTick) {
  make(1);
  attach(1, "p", {A::Path{V(25), {{0, 0}, {10, 0}, {20, 0}, {30, 0}}, true}});
  // 2.5 segments: one point on and half a segment; then 3 more: one point on, the rest dropped.
  EXPECT_EQ(xs(1, 2), (std::vector<double>{15, 20}));
  make(2);
  // An infinite speed can never be used up by covering distance, and a looping path has no end to
  // stop at, so only the limit of one point per tick ends the walk. Where the sprite lands is not
  // fixed here, only that it is finite.
  attach(2, "inf", {A::Path{V(std::numeric_limits<double>::infinity()), {{0, 0}, {10, 0}, {20, 0}}, true, true}});
  ticks(3);  // must not hang
  EXPECT_TRUE(std::isfinite(get(2).x));
}

TEST_F(Kinds, BlinkHidesFirstThenTogglesEveryRate) {
  make(1);
  attach(1, "b", {A::Blink{V(10)}});
  std::vector<int> changes;
  // Sprites start visible, so a first change recorded at tick 0 means that the blink begins by
  // hiding.
  bool last = true;
  for (int t = 0; t < 25; ++t) {
    tick();
    if (get(1).visible != last) changes.push_back(t);
    last = get(1).visible;
  }
  EXPECT_EQ(changes, (std::vector<int>{0, 10, 20}));
}

TEST_F(Kinds, OscillateSwingsAlongALineAndDecays) {
  make(1, 50, 50);
  attach(1, "o", {A::Oscillate{V(10), V(1), V(10), V(0)}});
  // Thirty ticks go well past the ten it takes the swing to fade, so the loop also covers the time
  // after the decay.
  for (int t = 0; t < 30; ++t) {
    tick();
    const auto s = get(1);
    EXPECT_EQ(s.y, 50);
    // The swing is an offset on top of the base and is never added into it; otherwise the centre
    // would drift from tick to tick.
    EXPECT_EQ(s.base_x, 50);
    // The swing shrinks by 1 a tick; the last one (amplitude 1) is where the sprite stays.
    EXPECT_LE(std::fabs(s.x - 50), std::max(10.0 - t, 1.0) + 1e-9) << t;
  }
  const double rest = get(1).x;
  ticks(5);
  EXPECT_EQ(get(1).x, rest);  // amplitude gone: it stays where the last swing left it
}

TEST_F(Kinds, OrbitTurnsSpeedTimesTickTimesAHundredthOfARadian) {
  make(1);
  // Speed 100 times a hundredth is 1 radian a tick. The 10 is the radius, and the last two values
  // are the centre that angle() measures from.
  attach(1, "o", {A::Orbit{V(100), std::nullopt, V(10), true, false, 0, 100.0, 100.0}});
  make(2);
  attach(2, "o2", {A::Orbit{V(100), std::nullopt, V(10), false, false, 0, 100.0, 100.0}});
  // Also checks the radius each time it is called, so every angle read below comes from a point
  // that is really on the circle.
  auto angle = [&](std::uint16_t id) {
    const auto s = get(id);
    EXPECT_NEAR(std::hypot(s.x - 100, s.y - 100), 10, 1e-9);
    return std::atan2(s.y - 100, s.x - 100);
  };
  tick();
  const double a0 = angle(1), b0 = angle(2);
  tick();
  // atan2 jumps from pi to -pi, so a plain difference can be off by a full turn. Going from 3 to 4
  // radians reads as 3 and -2.283, a difference of -5.283, which remainder folds back to 1.
  auto turn = [](double from, double to) { return std::remainder(to - from, 2 * std::numbers::pi); };
  EXPECT_NEAR(turn(a0, angle(1)), 1.0, 1e-9);   // clockwise: growing angle
  EXPECT_NEAR(turn(b0, angle(2)), -1.0, 1e-9);  // counterclockwise
}

TEST_F(Kinds, OrbitAroundASpriteAndFollowAimAtWhereItWasWhenTheTickBegan) {
  make(1, 0, 0);
  attach(1, "run", {A::Velocity{V(10), V(0)}});
  make(2, -50, 0);
  // The speed is high enough to cover any gap here in one tick and the distance is zero, so the
  // follower's position shows exactly which target position it was given.
  attach(2, "chase", {A::Follow{1, V(1000), V(0)}});
  make(3);
  attach(3, "circle", {A::Orbit{V(0), std::nullopt, V(5), true, true, 1}});
  tick();
  EXPECT_EQ(get(1).x, 10);
  EXPECT_EQ(get(2).x, 0);  // where the target stood as the tick began
  // The target is already at x = 10 by now, but the circle is centred on 0, where it stood as the
  // tick began. The result therefore does not depend on the order in which the sprites are
  // stepped.
  EXPECT_NEAR(std::hypot(get(3).x - 0, get(3).y), 5, 1e-9);
  tick();
  EXPECT_EQ(get(2).x, 10);
  w.remove_sprite(1);
  tick();
  EXPECT_EQ(get(2).x, 10);  // a missing target: the follower stays
}

TEST_F(Kinds, FollowKeepsItsDistance) {
  make(1, 100, 0);
  make(2, 0, 0);
  attach(2, "f", {A::Follow{1, V(30), V(20)}});
  // The follower is to stop 20 short of x = 100. After 60 it has only 20 left to go, so the third
  // step is shortened from 30 to 20, and then it stays at 80.
  EXPECT_EQ(xs(2, 4), (std::vector<double>{30, 60, 80, 80}));
}

TEST_F(Kinds, ShakeStaysAroundItsBase) {
  make(1, 20, 20);
  attach(1, "still", {A::Shake{V(0)}});
  tick();
  EXPECT_EQ(get(1).x, 20);
  make(2, 20, 20);
  attach(2, "s", {A::Shake{V(5)}});
  // Each offset is measured from the unchanged base. If the shakes built on one another, fifty
  // ticks could carry the sprite out of the 5 around it.
  for (int t = 0; t < 50; ++t) {
    tick();
    const auto s = get(2);
    ASSERT_LE(std::fabs(s.x - 20), 5);
    ASSERT_LE(std::fabs(s.y - 20), 5);
    ASSERT_EQ(s.base_x, 20);
  }
}

TEST_F(Kinds, ShaderAppliesOnceAndAnimatesItsParameterEveryTick) {
  make(1);
  attach(1, "g", {A::Shader{"glow", SharedText("power"), V(0), V(1), V(4)}});
  auto r = tick();
  ASSERT_EQ(r.updates.size(), 1u);
  ASSERT_EQ(r.updates[0].shader_applies.size(), 1u);
  EXPECT_EQ(r.updates[0].shader_applies[0].shader.str(), "glow");
  EXPECT_EQ(r.updates[0].shader_applies[0].param.str(), "power");
  ASSERT_EQ(r.updates[0].shader_param_updates.size(), 1u);
  std::vector<float> values{r.updates[0].shader_param_updates[0].value};
  // Five more ticks run past the duration of 4, so the last two values are both 1: the end value
  // is still sent after the behaviour has finished. at(0) throws if an update is missing, instead
  // of reading past the end.
  for (int t = 0; t < 5; ++t) {
    r = tick();
    EXPECT_TRUE(r.updates[0].shader_applies.empty());
    values.push_back(r.updates[0].shader_param_updates.at(0).value);
  }
  EXPECT_EQ(values, (std::vector<float>{0, 0.25f, 0.5f, 0.75f, 1, 1}));
  EXPECT_TRUE(w.behavior_finished(1, "g"));

  make(2);
  w.set_shader(2, "glow");  // already there: not applied again, still animated
  ASSERT_TRUE(w.add_behavior(2, "g", {}));
  r = tick();
  // Sprite 1 is still in the world and is reported too, so the entry for sprite 2 has to be picked
  // out by id.
  for (const auto& u : r.updates) {
    if (u.entry.id != 2) continue;
    EXPECT_TRUE(u.shader_applies.empty());
    EXPECT_EQ(u.shader_param_updates.size(), 1u);
  }
  EXPECT_FALSE(w.remove_behavior(2, "g").has_value());  // it applied nothing, so clears nothing
}

TEST_F(Kinds, ShaderWithoutParameterFinishesAtOnce) {
  make(1);
  attach(1, "g", {A::Shader{"tint", std::nullopt}});
  const auto r = tick();
  EXPECT_EQ(r.updates[0].shader_applies.size(), 1u);
  // A missing parameter name is reported as empty text, so the shader is applied but no parameter
  // update follows.
  EXPECT_EQ(r.updates[0].shader_applies[0].param.str(), "");
  EXPECT_TRUE(r.updates[0].shader_param_updates.empty());
  EXPECT_TRUE(state(1, "g").finished);
  EXPECT_FALSE(w.behavior_finished(1, "g"));  // without a parameter it is not waited for
}

// ---- the step ----

TEST_F(Kinds, EmptyWorldStillCountsTicks) {
  const auto r = tick();
  EXPECT_TRUE(r.updates.empty() && r.expired.empty() && r.events.empty());
  EXPECT_EQ(w.tick_count(), 1u);
}

TEST_F(Kinds, EveryStepReportsEverySpriteWithItsState) {
  w.set_image_size("a", 8, 8);
  make(1, 5, 6, "a");
  w.set_alpha(1, 0.5);
  w.set_flip(1, false, true);
  make(2, 1, 1);
  // Setting the parent keeps the child where it is in the world. It was made at (1, 1) with the
  // parent at (5, 6), and is still reported at (1, 1) rather than (6, 7).
  w.set_parent(2, 1);
  const auto r = tick();
  ASSERT_EQ(r.updates.size(), 2u);
  for (const auto& u0 : r.updates) {
    // take_entry is called on a copy because the result is const and its updates cannot be
    // changed.
    auto u = u0;
    const auto e = u.take_entry();
    if (e.id == 1) {
      EXPECT_EQ(e.x, 5.0f);
      EXPECT_EQ(e.alpha, 0.5f);
      EXPECT_EQ(e.flip_y, true);
      EXPECT_EQ(e.visible, true);
      EXPECT_EQ(e.texture, std::string("a"));
      EXPECT_EQ(e.scale, (gfx::PairF{1.0f, 1.0f}));
      EXPECT_FALSE(e.scale_to);
      EXPECT_FALSE(e.frame);
    } else {
      EXPECT_EQ(e.x, 1.0f);  // the world position, through the parent
      EXPECT_EQ(e.y, 1.0f);
    }
  }
}

TEST_F(Kinds, SolidChildrenAreSteppedRightAfterTheirParentAndNeverAlone) {
  for (std::uint16_t id = 1; id <= 30; ++id) make(id);
  for (std::uint16_t id = 11; id <= 20; ++id) {
    w.set_solid(id, true);
    // Pairs 11 with 1, 12 with 2 and so on up to 20 with 10, so a child's parent can be found
    // later as its id minus 10.
    w.set_parent(id, static_cast<std::uint16_t>(id - 10));
  }
  for (std::uint16_t id = 21; id <= 25; ++id) {
    w.set_solid(id, true);
    w.set_parent(id, 500);  // no such parent: never stepped
  }
  w.set_solid(26, true);
  w.set_parent(26, 11);  // the parent is itself an attached child: never stepped
  // Put on a child, so an event can appear only if attached children are really stepped, and
  // appears once only if they are stepped once.
  attach(11, "anim", {A::Animate{V(60), "kid", {1}, {1}}});
  const auto r = tick();
  std::vector<std::uint16_t> order;
  for (const auto& u : r.updates) order.push_back(u.entry.id);
  EXPECT_EQ(order.size(), 10u + 10u + 4u);  // 1-10, their children, 27-30
  for (std::uint16_t child = 11; child <= 20; ++child) {
    auto at = std::find(order.begin(), order.end(), child);
    ASSERT_NE(at, order.end());
    // Guards the look at the entry before this one: a child in first place has none. The parent
    // must be directly in front of its child, not merely somewhere earlier.
    ASSERT_NE(at, order.begin());
    EXPECT_EQ(*(at - 1), child - 10);
  }
  for (std::uint16_t id : {21, 22, 23, 24, 25, 26})
    EXPECT_EQ(std::find(order.begin(), order.end(), id), order.end()) << id;
  ASSERT_EQ(r.events.size(), 1u);
  EXPECT_EQ(r.events[0].sprite, 11);
}

}  // namespace
}  // namespace zv::sprites::testing
