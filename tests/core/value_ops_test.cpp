/*
 * Checks the arithmetic of Value: which kind each operator yields for mixed operands, how integers
 * wrap, and where a text grows too long. Tables of operands with expected results drive most
 * tests, and results are compared as diagnostic text so that kind and payload are both pinned.
 * Operators that can refuse are checked through ok() and error() before their value is read. The
 * later tests cover the size limit, appending in place, and operands that must keep their contents
 * when they are shared or the operation is refused.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/value.h"
#include "value_fixtures.h"

namespace zv::core {
namespace {

using namespace value_fixtures;
// With only coordinates given, the mutation has no name and is not registered, which is enough for
// the cases that just need its kind or text.
Value mut(std::vector<Coord2D> p, std::optional<std::string> name = {}, bool reg = false) {
  return Value(Mutation{std::move(p), std::move(name), reg});
}

enum class Op { Add, Sub, Mul, Div };

// Add and mul return a result that may hold an error, sub and div a plain Value. Unwrapping with
// value() here means the table may only hold cases that succeed; refusals have their own tests.
Value apply(Op op, const Value& l, const Value& r) {
  switch (op) {
    case Op::Add:
      return Value::add(l, r).value();
    case Op::Sub:
      return Value::sub(l, r);
    case Op::Mul:
      return Value::mul(l, r).value();
    case Op::Div:
      return Value::div(l, r);
  }
  // Reached only if op holds none of the four enumerators, since each case above returns.
  return {};
}

struct OpCase {
  Op op;
  Value left;
  Value right;
  ValueKind kind;
  // Tells apart what looser comparisons would merge: Float(4.0) from an integer 4, or -0.0 from
  // 0.0.
  std::string debug;  // the result's diagnostic text: kind and payload in one
};

TEST(ValueOperators, EveryOperatorAcrossKinds) {
  // Integers wrap: kMax * 2 is 2^64 - 2, which reads as -2. In + a text operand joins, while -
  // reads texts as numbers, so "10" - "3" is 7.0. A coordinate beside a number counts as its
  // length: (3, 4) is 5, so adding 1 gives 6.0. Between two coordinates a missing component counts
  // as 0, and * is the dot product, 9 + 16 = 25. Repeat counts drop their fraction, 2.9 to 2, and
  // zero, negative or NaN counts give an empty text. Division yields a float, and NaN for a zero
  // divisor of either sign.
  std::vector<OpCase> cases = {
      // +
      {Op::Add, Value(kMax), Value(1), ValueKind::Integer, "Integer(-9223372036854775808)"},
      {Op::Add, Value(2), Value(2.0), ValueKind::Float, "Float(4.0)"},
      {Op::Add, Value(1.5), Value(1.5), ValueKind::Float, "Float(3.0)"},
      {Op::Add, Value("1"), Value(2), ValueKind::String, "String(\"12\")"},
      {Op::Add, Value(1), Value("2"), ValueKind::String, "String(\"12\")"},
      {Op::Add, Value("x"), Value(0.5), ValueKind::String, "String(\"x0.5\")"},
      {Op::Add, Value("a"), Value("b"), ValueKind::String, "String(\"ab\")"},
      {Op::Add, Value("v="), coord({1, 2}), ValueKind::String, "String(\"v=(1, 2)\")"},
      {Op::Add, mut({{1, 2}}), Value("!"), ValueKind::String, "String(\"Mutation[(1,2)]!\")"},
      {Op::Add, mut({{1, 2}}, "a", true), mut({{3, 4}}, "b"), ValueKind::Mutation,
       "Mutation(Mutation { coords: [Coord2D { x: 1, y: 2 }, Coord2D { x: 3, y: 4 }], name: Some(\"a\"), "
       "registered: true })"},
      {Op::Add, coord({1, 2, 3}), coord({10, 20}), ValueKind::Coordinate,
       "Coordinate(Coordinate { components: [11.0, 22.0, 3.0] })"},
      {Op::Add, coord({}), coord({}), ValueKind::Coordinate, "Coordinate(Coordinate { components: [] })"},
      {Op::Add, arr({Value(1), Value(2)}), Value(1), ValueKind::Float, "Float(3.0)"},
      {Op::Add, Value(Range{{1}, {2}}), Value(Range{{1}, {2}}), ValueKind::Float, "Float(0.0)"},
      {Op::Add, coord({3, 4}), Value(1), ValueKind::Float, "Float(6.0)"},
      // -
      {Op::Sub, Value(kMin), Value(1), ValueKind::Integer, "Integer(9223372036854775807)"},
      {Op::Sub, Value(5), Value(7), ValueKind::Integer, "Integer(-2)"},
      {Op::Sub, Value(5), Value(0.5), ValueKind::Float, "Float(4.5)"},
      {Op::Sub, Value("5"), Value(2), ValueKind::Float, "Float(3.0)"},
      {Op::Sub, Value("10"), Value("3"), ValueKind::Float, "Float(7.0)"},
      {Op::Sub, coord({1, 2}), coord({1, 2, 3}), ValueKind::Coordinate,
       "Coordinate(Coordinate { components: [0.0, 0.0, -3.0] })"},
      {Op::Sub, mut({{1, 1}}), Value(1), ValueKind::Float, "Float(0.0)"},
      // *
      {Op::Mul, Value(3), Value(0.5), ValueKind::Float, "Float(1.5)"},
      {Op::Mul, Value(kMax), Value(2), ValueKind::Integer, "Integer(-2)"},
      {Op::Mul, Value(kMin), Value(-1), ValueKind::Integer, "Integer(-9223372036854775808)"},
      {Op::Mul, Value("ab"), Value(3), ValueKind::String, "String(\"ababab\")"},
      {Op::Mul, Value(3), Value("ab"), ValueKind::String, "String(\"ababab\")"},
      {Op::Mul, Value("ab"), Value(-2), ValueKind::String, "String(\"\")"},
      {Op::Mul, Value("ab"), Value(0), ValueKind::String, "String(\"\")"},
      {Op::Mul, Value("ab"), Value(0.9), ValueKind::String, "String(\"\")"},
      {Op::Mul, Value("ab"), Value(2.9), ValueKind::String, "String(\"abab\")"},
      {Op::Mul, Value(2.9), Value("ab"), ValueKind::String, "String(\"abab\")"},
      {Op::Mul, Value("ab"), Value(kNaN), ValueKind::String, "String(\"\")"},
      {Op::Mul, Value("abc"), Value(5), ValueKind::String, "String(\"abcabcabcabcabc\")"},
      {Op::Mul, Value(""), Value(kMax), ValueKind::String, "String(\"\")"},
      {Op::Mul, Value("2"), Value("3"), ValueKind::Float, "Float(6.0)"},
      {Op::Mul, coord({1, 2}), Value(3), ValueKind::Coordinate,
       "Coordinate(Coordinate { components: [3.0, 6.0] })"},
      {Op::Mul, Value(0.5), coord({1, 2}), ValueKind::Coordinate,
       "Coordinate(Coordinate { components: [0.5, 1.0] })"},
      {Op::Mul, coord({3, 4}), coord({3, 4}), ValueKind::Float, "Float(25.0)"},
      {Op::Mul, coord({1}), Value("2"), ValueKind::Float, "Float(2.0)"},
      // /
      {Op::Div, Value(7), Value(2), ValueKind::Float, "Float(3.5)"},
      {Op::Div, Value(6), Value(3), ValueKind::Float, "Float(2.0)"},
      {Op::Div, Value(1), Value(0), ValueKind::Float, "Float(NaN)"},
      {Op::Div, Value(1), Value(-0.0), ValueKind::Float, "Float(NaN)"},
      {Op::Div, Value("9"), Value("x"), ValueKind::Float, "Float(NaN)"},
      {Op::Div, coord({3, 4}), Value(2), ValueKind::Float, "Float(2.5)"},
  };
  for (const auto& c : cases) {
    Value result = apply(c.op, c.left, c.right);
    // The operator prints as its position in Op, 0 for Add up to 3 for Div.
    EXPECT_EQ(result.kind(), c.kind) << c.left.debug_text() << " op " << static_cast<int>(c.op) << " "
                                     << c.right.debug_text();
    EXPECT_EQ(result.debug_text(), c.debug)
        << c.left.debug_text() << " op " << static_cast<int>(c.op) << " " << c.right.debug_text();
  }
}

TEST(ValueOperators, Negation) {
  struct Case {
    Value operand;
    std::string debug;
  };
  // Negating kMin wraps back to kMin. A text that is no number counts as 0.0, hence "x" gives
  // -0.0, while "5" gives the float -5.0.
  std::vector<Case> cases = {
      {Value(5), "Integer(-5)"},
      {Value(kMin), "Integer(-9223372036854775808)"},
      {Value(0.0), "Float(-0.0)"},
      {Value(kNaN), "Float(NaN)"},
      {coord({1, -2}), "Coordinate(Coordinate { components: [-1.0, 2.0] })"},
      {Value("5"), "Float(-5.0)"},
      {Value("x"), "Float(-0.0)"},
      {arr({Value(1)}), "Float(-1.0)"},
  };
  for (const auto& c : cases) EXPECT_EQ(Value::neg(c.operand).debug_text(), c.debug);
  // The display text drops the fraction of a whole float, unlike the diagnostic text Float(4.0).
  EXPECT_EQ(Value::add(Value(2), Value(2.0)).value().display(), "4");
}

TEST(ValueOperators, IntegerDivisionAndModulo) {
  struct Case {
    std::int64_t a, b;
    // Both are empty when the divisor is 0, the one case without an answer.
    std::optional<std::int64_t> quotient, remainder;
  };
  // The quotient is cut toward zero and the remainder takes the sign of the dividend: -7 by 2
  // gives -3 and -1, and -3 * 2 - 1 is -7 again. kMin by -1 would overflow, and plain C++ division
  // is undefined there; the expected answer is the wrapped kMin with remainder 0.
  std::vector<Case> cases = {
      {7, 2, 3, 1},           {-7, 2, -3, -1},      {7, -2, -3, 1},
      {-7, -2, 3, -1},        {0, 5, 0, 0},         {5, 0, std::nullopt, std::nullopt},
      {kMin, -1, kMin, 0},    {kMax, -1, -kMax, 0}, {kMin, 1, kMin, 0},
      {kMin, 2, kMin / 2, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(integer_divide(c.a, c.b), c.quotient) << c.a << " \\ " << c.b;
    EXPECT_EQ(integer_modulo(c.a, c.b), c.remainder) << c.a << " MOD " << c.b;
  }
}

TEST(ValueOperators, HugeRepetitionIsRefusedNotAllocated) {
  // The smallest count, 2^28, still asks for 2^29 bytes from a two-byte text. The float and kMax
  // check counts far beyond what memory could hold.
  for (const Value& count : {Value(1e18), Value(kMax), Value(std::int64_t{1} << 28)}) {
    auto result = Value::mul(Value("ab"), count);
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().find("too many times"), std::string::npos) << result.error();
    // The count may stand on either side, and the refusal must hold for both orders.
    EXPECT_FALSE(Value::mul(count, Value("ab")).ok());
  }
  // Just under the limit still works.
  auto big = Value::mul(Value("abcd"), Value(std::int64_t{1} << 20));
  ASSERT_TRUE(big.ok());
  // Four bytes repeated 2^20 times make 4,194,304 bytes.
  EXPECT_EQ(big->as_string()->size(), std::size_t{4} << 20);
  // The last five bytes span the seam between the final two copies, so a misplaced or cut last
  // copy would show.
  EXPECT_EQ(big->as_string()->substr((std::size_t{4} << 20) - 5), "dabcd");
}

TEST(ValueOperators, JoiningTextsPastTheLimitIsRefused) {
  EXPECT_TRUE(text_fits(kMaxRepeatBytes - 3, 3));
  EXPECT_FALSE(text_fits(kMaxRepeatBytes - 3, 4));
  EXPECT_FALSE(text_fits(kMaxRepeatBytes + 1, 0));
  // A plain 64-bit sum would wrap to 4 here and seem to fit.
  EXPECT_FALSE(text_fits(5, std::numeric_limits<std::uint64_t>::max()));
  // One byte over half the limit: doubled it is two bytes too long, and joined with a text of half
  // the limit minus one it fills the limit exactly.
  Value half(std::string(kMaxRepeatBytes / 2 + 1, 'a'));
  auto doubled = Value::add(half, half);
  ASSERT_FALSE(doubled.ok());
  EXPECT_EQ(doubled.error(), "Text too long: the result would exceed the limit of 268435456 bytes");
  EXPECT_EQ(half.as_string()->size(), kMaxRepeatBytes / 2 + 1);  // the operand is unchanged
  auto whole = Value::add(half, Value(std::string(kMaxRepeatBytes / 2 - 1, 'b')));
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(whole->as_string()->size(), kMaxRepeatBytes);
  EXPECT_FALSE(Value::add(*whole, Value(1)).ok());  // a number shown as text counts too
  EXPECT_FALSE(Value::add(Value(1), *whole).ok());
  // Refused in place, the text stays as it was.
  for (const Value& right : {Value("b"), Value(1), half}) {
    const auto refused = whole->append_text(right);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), text_too_long_error());
    EXPECT_EQ(whole->as_string()->size(), kMaxRepeatBytes);
  }
  // The same value is both target and source, and the refusal must leave it whole.
  ASSERT_FALSE(half.append_text(half).ok());
  EXPECT_EQ(half.as_string()->size(), kMaxRepeatBytes / 2 + 1);
}

// The append behind `+` on a text, in a new value and in a variable updated in place: a text or any
// value as it shows, never seen through another value sharing the text, and nothing changed when refused.
TEST(ValueOperators, AppendingToATextInPlace) {
  struct Case {
    const char* name;
    Value right;
    const char* joined;
  };
  const Case cases[] = {
      {"Text", Value("cd"), "abcd"},
      {"Integer", Value(12), "ab12"},
      {"Float", Value(1.5), "ab1.5"},
      {"Array", arr({Value(1), Value("x")}), "ab[1, x]"},
  };
  for (const Case& c : cases) {
    Value text("ab");
    const Value sharer = text;  // shares the text until the append
    ASSERT_TRUE(text.append_text(c.right).ok()) << c.name;
    EXPECT_EQ(*text.as_string(), c.joined) << c.name;
    // The append must give text its own contents, or the sharer would show the joined text too.
    EXPECT_EQ(*sharer.as_string(), "ab") << c.name;
  }
  Value self("ab");
  // Source and target are one text, so growing it must not spoil the part still to be copied.
  ASSERT_TRUE(self.append_text(self).ok());
  EXPECT_EQ(*self.as_string(), "abab");
}

TEST(ValueOperators, OperandsStayUnchanged) {
  Value a = arr({Value(1)});
  Value m = mut({{1, 2}});
  // Passing m as both operands would expose a join that extends the left operand's own list: m
  // must keep one coordinate while the sum has two.
  Value sum = Value::add(m, m).value();
  EXPECT_EQ(m.as_mutation()->coords.size(), 1u);
  EXPECT_EQ(sum.as_mutation()->coords.size(), 2u);
  (void)Value::add(a, Value(1)).value();
  // Adding reads the array as a number, which must not convert the array itself.
  EXPECT_EQ(a.display(), "[1]");
}

}  // namespace
}  // namespace zv::core
