// Drawing behaviour arguments: the variances, parameter references, the defaults each kind puts in,
// and the random generator behind them.
#include <cmath>
#include <limits>
#include <numbers>
#include <set>
#include <thread>

#include "sprites/behavior.h"
#include "world_fixture.h"

namespace zv::sprites::testing {
namespace {

// Checks how behaviour arguments turn into numbers, from a single value up to a behaviour attached
// to a sprite. A value is drawn with evaluate; references are bound first, one slot at a time or
// across a whole list of actions; evaluating an action then yields a running state with named
// parameters. The last tests see the same rules through add_behavior on a world. The generator is
// not seeded here, so the tests check ranges, sets of values and frequencies with a tolerance
// instead of exact draws.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

struct DrawCase {
  const char* what;
  BehaviorValue value;
  double lo, hi;                  // every draw lies in [lo, hi]
  std::set<double> only = {};     // when not empty: the only values allowed
  bool exclusive_hi = false;      // the upper bound is never reached
};

class Draws : public ::testing::TestWithParam<DrawCase> {};

TEST_P(Draws, StayInTheirRange) {
  const auto& c = GetParam();
  std::set<double> seen;
  for (int i = 0; i < 2000; ++i) {
    const double v = c.value.evaluate();
    ASSERT_GE(v, c.lo) << c.what;
    if (c.exclusive_hi)
      ASSERT_LT(v, c.hi) << c.what;
    else
      ASSERT_LE(v, c.hi) << c.what;
    seen.insert(v);
  }
  if (!c.only.empty()) {
    // Comparing sets asks for more than staying inside: each listed value must also turn up at
    // least once in the 2000 draws.
    EXPECT_EQ(seen, c.only) << c.what;
  }
}

// VARIANCE subtracts up to its first number and adds up to its second: 5 with (2, 3) gives 3 up
// to, but not including, 8. VARIANCEINT cuts the base toward zero and adds a whole k between its
// bounds, both included: -2.9 becomes -2, and with k = 1 gives -1, where rounding down would give
// -2. Saturated results are compared with 2^63 because the largest 64-bit integer rounds to that
// as a double. The full-range row merely bounds the draw.
INSTANTIATE_TEST_SUITE_P(
    Table, Draws,
    ::testing::Values(
        DrawCase{"fixed", V(7.5), 7.5, 7.5, {7.5}},
        DrawCase{"reference unresolved gives its default", V::ParamRef{"speed", 4}, 4, 4, {4}},
        DrawCase{"5 VARIANCE(0, 0)", V::Variance{5, 0, 0}, 5, 5, {5}},
        DrawCase{"5 VARIANCE(2, 3)", V::Variance{5, 2, 3}, 3, 8, {}, true},
        DrawCase{"2.9 VARIANCEINT(0, 0)", V::VarianceInt{2.9, 0, 0, false}, 2, 2, {2}},
        DrawCase{"-2.9 VARIANCEINT(1, 1)", V::VarianceInt{-2.9, 1, 1, false}, -1, -1, {-1}},
        DrawCase{"0 VARIANCEINT(-1, 1) NONZERO", V::VarianceInt{0, -1, 1, true}, -1, 1, {-1, 1}},
        DrawCase{"bounds the wrong way round: 0 VARIANCEINT(3, 1)", V::VarianceInt{0, 3, 1, false}, 1, 3, {1, 2, 3}},
        DrawCase{"NONZERO whose only sum is 0 yields 0", V::VarianceInt{5, -5, -5, true}, 0, 0, {0}},
        DrawCase{"NONZERO with 0 at the edge", V::VarianceInt{1, -1, 0, true}, 1, 1, {1}},
        DrawCase{"NaN base counts as 0", V::VarianceInt{std::nan(""), 2, 2, false}, 2, 2, {2}},
        DrawCase{"a huge base plus k saturates", V::VarianceInt{1e300, 1, 5, false}, 9.2233720368547758e18,
                 9.2233720368547758e18},
        DrawCase{"a huge negative base plus k saturates", V::VarianceInt{-1e300, -5, -1, false},
                 -9.2233720368547758e18, -9.2233720368547758e18},
        DrawCase{"NONZERO over the full range", V::VarianceInt{0, kMin, kMax, true}, -9.3e18, 9.3e18}));

TEST(RandomBetween, IsUnbiasedWhereAPlainModuloIsNot) {
  // [0, 3 * 2^61): a plain modulo of a 64-bit draw would land in the lowest third 3/8 of the time.
  const std::int64_t hi = static_cast<std::int64_t>(3ull << 61);
  // hi fits, since 3 * 2^61 is below 2^63, and it divides by 3 exactly.
  const std::int64_t third = hi / 3;
  int below = 0;
  const int n = 30000;
  // Both bounds are included, hence hi - 1.
  for (int i = 0; i < n; ++i) below += random_between(0, hi - 1) < third;
  // The biased share would be 0.375, about 0.042 too high and so outside the tolerance. The
  // expected scatter over 30000 draws is only about 0.003, so chance failures are very unlikely.
  EXPECT_NEAR(below / double(n), 1.0 / 3.0, 0.02);
}

TEST(RandomBetween, TheFullRangeDrawsBothHalves) {
  int negative = 0;
  // This range holds 2^64 values, a count that wraps to 0 in 64 bits, so computing the span as
  // high - low + 1 would break here.
  for (int i = 0; i < 4000; ++i) negative += random_between(kMin, kMax) < 0;
  EXPECT_NEAR(negative / 4000.0, 0.5, 0.05);
  EXPECT_EQ(random_between(kMax, kMax), kMax);
  EXPECT_EQ(random_between(kMin, kMin), kMin);
}

TEST(RandomUnit, StaysBelowOne) {
  for (int i = 0; i < 10000; ++i) {
    const double u = random_unit();
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
  }
}

TEST(RandomGenerator, EachThreadHasItsOwnStream) {
  std::uint64_t here = random_u64(), there = 0;
  // The join ends the thread before `there` is read, so the plain variable needs no lock. Two
  // independent 64-bit draws would agree about once in 2^64.
  std::thread([&] { there = random_u64(); }).join();
  EXPECT_NE(here, there);
}

TEST(ResolveParamRef, BindsReferencesAndLeavesOtherKindsAlone) {
  const std::map<std::string, double> args{{"speed", 9}};
  // std::get throws on another alternative, so each use also proves that the reference became a
  // fixed value.
  auto fixed = [](const ValueSlot& s) { return std::get<V::Fixed>(s->v).value; };
  EXPECT_EQ(fixed(resolve_param_ref(V(V::ParamRef{"speed", 1}), args)), 9);
  EXPECT_EQ(fixed(resolve_param_ref(V(V::ParamRef{"size", 1}), args)), 1);
  // An empty slot stays empty, which leaves room for the default of the action's kind later on.
  EXPECT_FALSE(resolve_param_ref(std::nullopt, args).has_value());
  const auto var = resolve_param_ref(V(V::Variance{1, 2, 3}), args);
  EXPECT_TRUE(std::holds_alternative<V::Variance>(var->v));
}

TEST(CollectResolved, ResolvesEverySlotAndCopiesTheRest) {
  std::vector<BehaviorAction> actions{
      A::Path{V(V::ParamRef{"speed", 1}), {{0, 0}, {5, 5}}, true, true, false},
      A::Animate{V(V::ParamRef{"fps", 12}), "walk", {1, 2}, {2}},
  };
  // Only speed is given. The unbound fps still becomes a fixed 12, so no reference is left in
  // either action.
  const auto out = collect_resolved_behavior_commands(actions, {{"speed", 3}});
  ASSERT_EQ(out.size(), 2u);
  const auto& path = std::get<A::Path>(out[0].v);
  EXPECT_EQ(std::get<V::Fixed>(path.speed->v).value, 3);
  EXPECT_EQ(path.points.size(), 2u);
  EXPECT_TRUE(path.looping);
  const auto& anim = std::get<A::Animate>(out[1].v);
  EXPECT_EQ(std::get<V::Fixed>(anim.framerate->v).value, 12);
  EXPECT_EQ(anim.image.str(), "walk");
  // The definition itself is untouched.
  EXPECT_TRUE(std::holds_alternative<V::ParamRef>(std::get<A::Path>(actions[0].v).speed->v));
}

struct DefaultCase {
  const char* what;
  BehaviorAction action;
  // An empty optional means the parameter must be absent, which is different from being present
  // with the value 0.
  std::map<std::string, std::optional<double>> want;
};

TEST(Evaluate, PutsInTheDefaultsOfEachKind) {
  const double pi = std::numbers::pi;
  // Oscillation speed is given in degrees and kept in radians: 90 becomes pi / 2, and the default
  // 0.1047... is 6 degrees, pi / 30.
  const std::vector<DefaultCase> cases{
      {"PATH without SPEED", A::Path{std::nullopt, {{0, 0}, {1, 1}}}, {{"speed", 2.0}}},
      {"BFOLLOW without SPEED", A::Follow{3, std::nullopt, V(4)}, {{"speed", 2.0}, {"distance", 4.0}}},
      {"BORBIT without SPEED and DECAY", A::Orbit{std::nullopt, std::nullopt, V(30)},
       {{"speed", 1.0}, {"decay", 0.0}, {"distance", 30.0}}},
      {"BOSCILLATE without SPEED", A::Oscillate{std::nullopt, std::nullopt, V(1), V(2)},
       {{"speed", 0.10471975511965977}, {"decay", 0.0}, {"current_amp_x", std::nullopt}}},
      {"BOSCILLATE SPEED 90", A::Oscillate{V(90), std::nullopt, V(1), V(2)}, {{"speed", pi / 2}}},
      {"BROTATE without FROM", A::Rotate{std::nullopt, V(90), V(30)},
       {{"from", std::nullopt}, {"to", 90.0}, {"duration", 30.0}}},
      {"BALPHA with its slots", A::Alpha{V(1), V(0), V(10)}, {{"from", 1.0}, {"to", 0.0}, {"duration", 10.0}}},
      {"BSHADER without numbers", A::Shader{"glow", std::nullopt}, {{"from", std::nullopt}, {"to", std::nullopt}}},
  };
  for (const auto& c : cases) {
    const ActiveBehavior s = evaluate_behavior_command(c.action);
    for (const auto& [name, want] : c.want) {
      if (want)
        EXPECT_NEAR(s.param(name).value_or(-999), *want, 1e-15) << c.what << ": " << name;
      else
        EXPECT_FALSE(s.param(name).has_value()) << c.what << ": " << name;
    }
    EXPECT_GE(s.phase, 0.0);
    EXPECT_LT(s.phase, 2 * pi);
  }
}

class Attach : public WorldTest {};

TEST_F(Attach, ArgumentsReplaceDefaultsAndUnboundReferencesTakeTheirOwn) {
  make(1);
  // Three sources are tried in turn: the argument given on attaching, the definition's default,
  // then the reference's own. So vx is 5 and not 1 for the first sprite, while vy, absent from the
  // definition's defaults, falls back to 2.
  w.define_behavior("go", {A::Velocity{V(V::ParamRef{"vx", 1}), V(V::ParamRef{"vy", 2})}}, {{"vx", 5}});
  ASSERT_TRUE(w.add_behavior(1, "go", {}));
  EXPECT_EQ(state(1, "go").param("vx"), 5.0);
  EXPECT_EQ(state(1, "go").param("vy"), 2.0);
  make(2);
  ASSERT_TRUE(w.add_behavior(2, "go", {{"vx", 7}, {"vy", 8}}));
  EXPECT_EQ(state(2, "go").param("vx"), 7.0);
  EXPECT_EQ(state(2, "go").param("vy"), 8.0);
}

TEST_F(Attach, UnknownBehaviourOrSpriteAttachesNothing) {
  make(1);
  EXPECT_FALSE(w.add_behavior(1, "nothing", {}));
  w.define_behavior("go", {A::Velocity{V(1), V(0)}}, {});
  EXPECT_FALSE(w.add_behavior(2, "go", {}));
  EXPECT_FALSE(w.add_behavior(1, "GO", {}));  // names are exact
  // The refused calls must leave no entry behind, not even one without states.
  EXPECT_TRUE(get(1).behaviors.empty());
}

TEST_F(Attach, AttachingAgainKeepsTheRunningStates) {
  make(1);
  attach(1, "fade", {A::Alpha{V(V::Variance{1, 0, 0}), V(0), V(10)}});
  ticks(4);
  // Attaching a second time succeeds without starting over: a rebuilt state would show tick 0
  // below, not 4.
  ASSERT_TRUE(w.add_behavior(1, "fade", {{"anything", 3}}));
  const auto s = state(1, "fade");
  EXPECT_EQ(s.tick, 4u);
  EXPECT_EQ(w.behavior_names(1), std::vector<std::string>{"fade"});
}

TEST_F(Attach, EachAttachmentDrawsItsOwnNumbers) {
  w.define_behavior("jitter", {A::Orbit{V(V::Variance{1, 0, 100}), std::nullopt, V(10)}}, {});
  std::set<double> speeds, phases;
  for (std::uint16_t id = 0; id < 20; ++id) {
    make(id);
    ASSERT_TRUE(w.add_behavior(id, "jitter", {}));
    const auto s = state(id, "jitter");
    speeds.insert(*s.param("speed"));
    phases.insert(s.phase);
  }
  // Speeds are drawn between 1 and 101, so twenty equal ones would mean a shared draw. Asking for
  // more than 15 leaves room for coincidence.
  EXPECT_GT(speeds.size(), 15u);
  EXPECT_GT(phases.size(), 15u);
  // ...and draws them once: the numbers stay the same tick after tick.
  const double before = *state(3, "jitter").param("speed");
  ticks(5);
  EXPECT_EQ(*state(3, "jitter").param("speed"), before);
}

TEST_F(Attach, EmptyDefinitionAttachesWithNoStates) {
  make(1);
  attach(1, "nothing", {});
  // A known definition without actions is still attached and listed, unlike an unknown name. Code
  // that reads the first state must therefore check for an empty list, as the fixture's state()
  // does.
  EXPECT_EQ(w.behavior_names(1), std::vector<std::string>{"nothing"});
  EXPECT_TRUE(get(1).find_behavior("nothing")->states.empty());
}

}  // namespace
}  // namespace zv::sprites::testing
