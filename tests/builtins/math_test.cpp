/*
 * Runs the numeric, array, random and music functions the way a program would reach them: by name
 * through a registry, with a fake host behind them. The host supplies the random numbers and
 * records seeds and runtime errors, so a test can check both the value returned and what was
 * reported. Most results sit in one table that compares kind and text together, because many
 * functions promise a certain kind as well as a number.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "builtins/modules.h"
#include "core/value.h"
#include "fake_host.h"

namespace zv::builtins {
namespace {

using core::Value;

class MathBuiltins : public ::testing::Test {
 protected:
  void SetUp() override {
    register_rows(registry_, math_builtins());
    register_rows(registry_, audio_builtins());
  }
  // Looks the name up and runs its body on the fixture's host. An unknown name is recorded as a
  // failure and answered with a default Value, so the test goes on instead of reading an empty
  // lookup result.
  Value call(std::string_view name, std::vector<Value> args) {
    auto f = registry_.lookup(name);
    if (!f) {
      ADD_FAILURE() << name << " is not registered";
      return Value();
    }
    return (*std::get<BuiltinFunction>(*f).fn)(host_, std::move(args));
  }
  // The kind and the debug text of a result: "Integer 3", "Float 2.5", "String \"7\"".
  static std::string shown(const Value& v) {
    return std::string(core::kind_name(v.kind())) + " " + v.display();
  }

  FunctionRegistry registry_;
  testing::FakeHost host_;
};

Value coord(std::vector<double> c) { return Value(core::Coordinate{std::move(c)}); }
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST_F(MathBuiltins, ResultsKeepTheirKinds) {
  // Some rows worth tracing: 9007199254740993 is 2^53 + 1, which a double cannot hold, so INT
  // gives ...992. The smallest Integer has no positive partner, so ABS returns it unchanged. MOD
  // takes the sign of the dividend: -7 and 3 give -1, 7 and -3 give 1. LERP does not limit its
  // factor, so 0 to 10 at 2 is 20. A coordinate missing from the shorter operand counts as 0, and
  // next to a plain number a Coordinate counts by its length: (3, 4) is 5, halfway to 15 is 10.
  const struct {
    const char* name;
    std::vector<Value> args;
    const char* expected;
  } cases[] = {
      // rounding family: Integers, halves away from zero, saturated through doubles
      {"INT", {Value(-2.5)}, "Integer -3"},
      {"FLOOR", {Value(-2.5)}, "Integer -3"},
      {"FIX", {Value(-2.5)}, "Integer -2"},
      {"CEIL", {Value(-2.5)}, "Integer -2"},
      {"ROUND", {Value(-2.5)}, "Integer -3"},
      {"ROUND", {Value(2.5)}, "Integer 3"},
      {"ROUND", {Value(0.5)}, "Integer 1"},
      {"INT", {Value(std::int64_t{9007199254740993})}, "Integer 9007199254740992"},
      {"INT", {Value(1e300)}, "Integer 9223372036854775807"},
      {"INT", {Value(-1e300)}, "Integer -9223372036854775808"},
      {"INT", {Value(kNaN)}, "Integer 0"},
      {"INT", {Value("7.9")}, "Integer 7"},
      // ABS keeps Integers and Floats, converts the rest
      {"ABS", {Value(-5)}, "Integer 5"},
      {"ABS", {Value(-5.5)}, "Float 5.5"},
      {"ABS", {Value("-3")}, "Float 3"},
      {"ABS", {coord({3, 4})}, "Float 5"},
      {"ABS", {Value(std::numeric_limits<std::int64_t>::min())}, "Integer -9223372036854775808"},
      {"SGN", {Value(-0.0)}, "Integer 0"},
      {"SGN", {Value(kNaN)}, "Integer 0"},
      {"SGN", {Value(-3)}, "Integer -1"},
      {"SGN", {Value("2")}, "Integer 1"},
      // float family: the IEEE result, no error
      {"SQR", {Value(-1)}, "Float NaN"},
      {"SQR", {Value(16)}, "Float 4"},
      {"LOG", {Value(0)}, "Float -inf"},
      {"LOG10", {Value(1000)}, "Float 3"},
      {"EXP", {Value(1000)}, "Float inf"},
      {"ASIN", {Value(2)}, "Float NaN"},
      {"ATN2", {Value(1), Value(0)}, "Float 1.5707963267948966"},
      {"POW", {Value(2), Value(10)}, "Float 1024"},
      // MIN and MAX return the winner itself; a tie or NaN gives b
      {"MAX", {Value(3), Value(2.5)}, "Integer 3"},
      {"MAX", {Value(2), Value(2.0)}, "Float 2"},
      {"MIN", {Value("7"), Value(9)}, "String 7"},
      {"MIN", {Value(kNaN), Value(1)}, "Integer 1"},
      {"MAX", {Value(1), Value(kNaN)}, "Float NaN"},
      // MOD
      {"MOD", {Value(-7), Value(3)}, "Integer -1"},
      {"MOD", {Value(7), Value(-3)}, "Integer 1"},
      {"MOD", {Value(7.5), Value(2)}, "Float 1.5"},
      {"MOD", {Value(-7.5), Value(2)}, "Float -1.5"},
      {"MOD", {Value(5), Value(0)}, "Float NaN"},
      {"MOD", {Value(5), Value(kNaN)}, "Float NaN"},
      {"MOD", {Value(std::numeric_limits<std::int64_t>::min()), Value(-1)}, "Integer 0"},
      // MAG, CLAMP, LERP
      {"MAG", {coord({1, 2, 2})}, "Float 3"},
      {"MAG", {Value(-4)}, "Float 4"},
      {"CLAMP", {Value(5), Value(0), Value(3)}, "Float 3"},
      {"CLAMP", {Value(-1), Value(0), Value(3)}, "Float 0"},
      {"CLAMP", {Value(2), Value(0), Value(3)}, "Float 2"},
      {"CLAMP", {Value(kNaN), Value(0), Value(3)}, "Float NaN"},
      {"LERP", {Value(0), Value(10), Value(0.25)}, "Float 2.5"},
      {"LERP", {Value(0), Value(10), Value(2)}, "Float 20"},
      {"LERP", {coord({0, 0}), coord({10, 20, 30}), Value(0.5)}, "Coordinate (5, 10, 15)"},
      {"LERP", {coord({3, 4}), Value(15), Value(0.5)}, "Float 10"},
      // arrays and other kinds
      {"LBOUND", {Value("x")}, "Integer 0"},
      {"UBOUND", {Value("abc")}, "Integer -1"},
      {"POP", {Value(3)}, "Integer 0"},
      {"DEQUEUE", {Value("a")}, "Integer 0"},
      {"RANDOMIZE", {}, "Integer 0"},
      {"MUSICPLAYING", {}, "Integer 0"},
      {"MUSICLENGTH", {Value("song")}, "Integer 0"},
  };
  for (const auto& c : cases) {
    std::vector<Value> args = c.args;
    EXPECT_EQ(shown(call(c.name, std::move(args))), c.expected) << c.name << " " << c.args[0].display();
  }
  // NaN, infinite and divide-by-zero results in the table are ordinary values; none of them may
  // report a runtime error.
  EXPECT_TRUE(host_.errors.empty());
  EXPECT_TRUE(host_.seeds.empty());  // RANDOMIZE() reseeds nothing
}

TEST_F(MathBuiltins, ArrayBuiltinsChangeTheSharedArray) {
  auto arr = core::ArrayRef::from_vec({Value(1), Value(2), Value(3)});
  // alias and arr are two handles to the same storage, so what POP and DEQUEUE remove through one
  // is gone from the other.
  Value alias(arr);
  EXPECT_EQ(shown(call("UBOUND", {alias})), "Integer 2");
  EXPECT_EQ(shown(call("POP", {alias})), "Integer 3");
  EXPECT_EQ(shown(call("DEQUEUE", {alias})), "Integer 1");
  // POP took the 3 from the end and DEQUEUE the 1 from the front, which leaves the 2. Once that is
  // gone, both answer Integer 0, the same as for a value that is no array.
  EXPECT_EQ(arr.display(), Value(core::ArrayRef::from_vec({Value(2)})).display());
  EXPECT_EQ(shown(call("UBOUND", {Value(arr)})), "Integer 0");
  EXPECT_EQ(shown(call("POP", {alias})), "Integer 2");
  EXPECT_EQ(shown(call("POP", {alias})), "Integer 0");
  EXPECT_EQ(shown(call("DEQUEUE", {alias})), "Integer 0");
  EXPECT_EQ(shown(call("UBOUND", {alias})), "Integer -1");
  // Only the first dimension counts.
  auto grid = core::ArrayRef::new_filled({10, 3}, Value(0));
  ASSERT_TRUE(grid.ok());
  // The grid holds 30 elements, but its first dimension has 10, so the highest index is 9 and not
  // 29.
  EXPECT_EQ(shown(call("UBOUND", {Value(*grid)})), "Integer 9");
}

TEST_F(MathBuiltins, RndDrawsFromTheRunGenerator) {
  // The fake host hands these numbers out in order, one per call to RND.
  host_.randoms = {0.0, 0.999999};
  EXPECT_EQ(shown(call("RND", {})), "Float 0");
  EXPECT_EQ(shown(call("RND", {})), "Float 0.999999");
}

TEST_F(MathBuiltins, ClampWithCrossedOrNaNBoundsIsARuntimeError) {
  call("CLAMP", {Value(1), Value(3), Value(0)});
  // A comparison with NaN is false, so a NaN bound fails min <= max just as crossed bounds do. A
  // NaN as the value to clamp is no error; the table above expects NaN back.
  call("CLAMP", {Value(1), Value(kNaN), Value(2)});
  ASSERT_EQ(host_.errors.size(), 2u);
  EXPECT_EQ(host_.errors[0].keyword, "CLAMP");
  EXPECT_EQ(host_.errors[0].message, "CLAMP needs min <= max, but min is 3 and max is 0");
  EXPECT_EQ(host_.errors[1].message, "CLAMP needs min <= max, but min is NaN and max is 2");
}

}  // namespace
}  // namespace zv::builtins
