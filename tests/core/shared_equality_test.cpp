// Equality of containers that share their parts: the walk opens each pair of containers at most once
// however often the values refer to them, so that two chains 40 deep, where each level refers to the
// next twice, compare in a few hundred steps instead of 2^40; what it remembers is each pair itself,
// never a class of containers (`=` is not transitive). A meter hears of every kWalkStepsPerCheck steps
// and may stop the walk.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/value.h"

namespace zv::core {
namespace {

constexpr int kChainDepth = 40;

// Counts the checks it is asked and lets the walk go on for at most `allowed` of them.
class CountingMeter : public WalkMeter {
 public:
  explicit CountingMeter(std::uint64_t allowed) : allowed_(allowed) {}
  bool go_on(std::uint64_t steps) override {
    ++checks;
    this->steps += steps;
    return checks <= allowed_;
  }
  std::uint64_t checks = 0;
  std::uint64_t steps = 0;

 private:
  std::uint64_t allowed_;
};

// A record whose fields A and B both hold the next level, `depth` levels down to `bottom`.
Value shared_record_chain(int depth, const Value& bottom) {
  Value v = bottom;
  for (int i = 0; i < depth; ++i) {
    Object o = Object::new_shared();
    o.set_field("A", v);
    o.set_field("B", v);
    o.set_field("LEVEL", Value(std::int64_t{i}));
    v = Value(o);
  }
  return v;
}

// The same with arrays: [next, next, level].
Value shared_array_chain(int depth, const Value& bottom) {
  Value v = bottom;
  for (int i = 0; i < depth; ++i) v = Value(ArrayRef::from_vec({v, v, Value(std::int64_t{i})}));
  return v;
}

// A record chain whose fields A and B hold two separate (equal) copies of the next level for the first
// `unshared` levels from the top, and one shared level below that: 2^unshared containers at the
// bottom of the unshared part.
Value partly_unshared_chain(int depth, int unshared, const Value& bottom) {
  std::function<Value(int)> level = [&](int i) -> Value {
    if (i == depth) return bottom;
    if (i >= unshared) return shared_record_chain(depth - i, bottom);
    Object o = Object::new_shared();
    o.set_field("A", level(i + 1));
    o.set_field("B", level(i + 1));
    o.set_field("LEVEL", Value(std::int64_t{depth - 1 - i}));
    return Value(o);
  };
  return level(0);
}

TEST(SharedEquality, ChainsFortyDeepCompareInLinearSteps) {
  struct Case {
    const char* name;
    std::function<Value()> left, right;
    bool equal;
  };
  const Value one(std::int64_t{1}), two(std::int64_t{2});
  const std::vector<Case> cases = {
      {"records, shared alike", [&] { return shared_record_chain(kChainDepth, one); },
       [&] { return shared_record_chain(kChainDepth, one); }, true},
      {"records, the bottom differs", [&] { return shared_record_chain(kChainDepth, one); },
       [&] { return shared_record_chain(kChainDepth, two); }, false},
      {"arrays, shared alike", [&] { return shared_array_chain(kChainDepth, one); },
       [&] { return shared_array_chain(kChainDepth, one); }, true},
      {"arrays, the bottom differs", [&] { return shared_array_chain(kChainDepth, Value("x")); },
       [&] { return shared_array_chain(kChainDepth, Value("y")); }, false},
      {"records, one side shares less", [&] { return shared_record_chain(kChainDepth, one); },
       [&] { return partly_unshared_chain(kChainDepth, 8, one); }, true},
      {"records, one side shares less and differs", [&] { return shared_record_chain(kChainDepth, one); },
       [&] { return partly_unshared_chain(kChainDepth, 8, two); }, false},
      {"a record chain beside an array chain", [&] { return shared_record_chain(kChainDepth, one); },
       [&] { return shared_array_chain(kChainDepth, one); }, false},
  };
  for (const Case& c : cases) {
    const Value a = c.left(), b = c.right();
    // Each container is opened at most once: a few steps a container (some 8,500 containers at most
    // here, on the side that shares less). A walk of 2^40 steps would be stopped at its 65th check
    // and answer false.
    CountingMeter meter(64);
    const bool metered = equal_values(a, b, meter);
    EXPECT_EQ(metered, c.equal) << c.name;
    EXPECT_LE(meter.checks, 64u) << c.name;
    if (metered != c.equal) continue;  // unmetered, a walk that long would not end
    EXPECT_EQ(a.equals(b), c.equal) << c.name;
    EXPECT_EQ(b.equals(a), c.equal) << c.name;
  }
}

// A level that is being compared further out counts as equal when it is met again: cycles end, and
// two cycles of different lengths that unfold to the same values are equal.
TEST(SharedEquality, CyclesOfDifferentLengthsUnfoldingAlikeAreEqual) {
  Object a = Object::new_shared();
  a.set_field("N", Value(std::int64_t{7}));
  a.set_field("NEXT", Value(a));
  Object b1 = Object::new_shared(), b2 = Object::new_shared();
  b1.set_field("N", Value(std::int64_t{7}));
  b2.set_field("N", Value(std::int64_t{7}));
  b1.set_field("NEXT", Value(b2));
  b2.set_field("NEXT", Value(b1));
  EXPECT_TRUE(Value(a).equals(Value(b1)));
  b2.set_field("N", Value(std::int64_t{8}));
  EXPECT_FALSE(Value(a).equals(Value(b1)));
  // Break the cycles so the objects are freed.
  a.set_field("NEXT", Value(std::int64_t{0}));
  b1.set_field("NEXT", Value(std::int64_t{0}));
}

// Records a, b, c whose field V holds the text 1, the number 1 and the text 1.0: a = b and b = c, but
// a <> c. The lists (a, b, a) and (b, c, c) compare a with c at their last place, so they differ, as
// they do when no record is shared; a walk that joined a, b and c into one class answered equal.
TEST(SharedEquality, OnlyThePairItselfIsRemembered) {
  const auto record = [](Value v) {
    Object o = Object::new_shared();
    o.set_field("V", std::move(v));
    return Value(o);
  };
  const Value a = record(Value("1")), b = record(Value(std::int64_t{1})), c = record(Value("1.0"));
  EXPECT_TRUE(a.equals(b));
  EXPECT_TRUE(b.equals(c));
  EXPECT_FALSE(a.equals(c));
  const Value l(ArrayRef::from_vec({a, b, a})), r(ArrayRef::from_vec({b, c, c}));
  EXPECT_FALSE(l.equals(r));
  EXPECT_FALSE(r.equals(l));
  // Unshared copies answer the same.
  const Value l2(
      ArrayRef::from_vec({record(Value("1")), record(Value(std::int64_t{1})), record(Value("1"))}));
  const Value r2(
      ArrayRef::from_vec({record(Value(std::int64_t{1})), record(Value("1.0")), record(Value("1.0"))}));
  EXPECT_FALSE(l2.equals(r2));
  // A pair found equal is remembered as that pair: (a, b) met again is not opened again.
  const Value l3(ArrayRef::from_vec({a, a, b})), r3(ArrayRef::from_vec({b, b, c}));
  EXPECT_TRUE(l3.equals(r3));
}

// The meter hears of every kWalkStepsPerCheck elements compared and stops the walk when it says so,
// also in the middle of one long array; the answer is then false.
TEST(SharedEquality, TheMeterCountsStepsAndStopsTheWalk) {
  constexpr std::uint64_t kElements = 10 * kWalkStepsPerCheck + 5;
  auto filled = [&] { return Value(ArrayRef::new_filled({kElements}, Value("same")).value()); };
  const Value a = filled(), b = filled();
  CountingMeter all(UINT64_MAX);
  EXPECT_TRUE(equal_values(a, b, all));
  EXPECT_EQ(all.checks, 10u);
  EXPECT_EQ(all.steps, 10 * kWalkStepsPerCheck);

  CountingMeter stops(0);
  EXPECT_FALSE(equal_values(a, b, stops));
  EXPECT_EQ(stops.checks, 1u);

  // Values that are not two containers are compared at once, without the meter.
  CountingMeter none(0);
  EXPECT_TRUE(equal_values(Value(std::int64_t{3}), Value(3.0), none));
  EXPECT_FALSE(equal_values(a, Value("same"), none));
  EXPECT_EQ(none.checks, 0u);
}

}  // namespace
}  // namespace zv::core
