// Expressions: precedence and grouping, unary chains, postfix chains, literals.
#include <cmath>

#include "syntax_test_util.h"

namespace zv::syntax {
namespace {

using testing::expr;

// One row of the tables below: an expression and the prefix form it must dump to. The nesting
// shows the grouping: `8 - 3 - 2` must give `(Subtract (Subtract 8 3) 2)`, so the left pair binds
// first.
struct ExprCase {
  const char* source;
  // Compared character for character. Variable names appear in upper case, numbers in their
  // shortest form (`12.250` as `12.25`), and parentheses that only group leave no trace (`((1))`
  // as `1`).
  const char* dump;
};

// Adds nothing to the gtest base; it exists so that the three tables below run through one test
// body, each row as a test of its own.
class ExpressionTable : public ::testing::TestWithParam<ExprCase> {};

TEST_P(ExpressionTable, BuildsPrefixForm) {
  EXPECT_EQ(expr(GetParam().source), GetParam().dump) << "source: " << GetParam().source;
}

// Precedence, associativity and the logical levels.
INSTANTIATE_TEST_SUITE_P(
    Precedence, ExpressionTable,
    ::testing::Values(
        ExprCase{"1 + 2 * 3", "(Add 1 (Multiply 2 3))"}, ExprCase{"(1 + 2) * 3", "(Multiply (Add 1 2) 3)"},
        ExprCase{"8 - 3 - 2", "(Subtract (Subtract 8 3) 2)"},
        ExprCase{"16 / 4 / 2", "(Divide (Divide 16 4) 2)"},
        ExprCase{"7 \\ 2 MOD 3", "(Modulo (IntDivide 7 2) 3)"}, ExprCase{"x mod 3", "(Modulo X 3)"},
        ExprCase{"x Mod 3", "(Modulo X 3)"}, ExprCase{"a OR b AND c", "(Or A (And B C))"},
        ExprCase{"a AND b OR c", "(Or (And A B) C)"}, ExprCase{"a and b and c", "(And (And A B) C)"},
        ExprCase{"a or b or c", "(Or (Or A B) C)"}, ExprCase{"NOT a = b", "(Not (Equal A B))"},
        ExprCase{"NOT NOT x", "(Not (Not X))"}, ExprCase{"NOT a AND b", "(And (Not A) B)"},
        ExprCase{"a + 1 < b * 2", "(Less (Add A 1) (Multiply B 2))"}, ExprCase{"a <> b", "(NotEqual A B)"},
        ExprCase{"a <= b", "(LessEqual A B)"}, ExprCase{"a >= b", "(GreaterEqual A B)"},
        ExprCase{"a > b", "(Greater A B)"}, ExprCase{"a = b", "(Equal A B)"},
        ExprCase{"2 * -3", "(Multiply 2 (Negate 3))"}, ExprCase{"- - x", "(Negate (Negate X))"},
        ExprCase{"-a(1)", "(Negate (Call A 1))"}));

// Postfix chains: calls, subscripts, member access (member keeps its case).
INSTANTIATE_TEST_SUITE_P(
    Postfix, ExpressionTable,
    ::testing::Values(ExprCase{"f()", "(Call F)"}, ExprCase{"f(1, 2)", "(Call F 1 2)"},
                      ExprCase{"a(1)(2)", "(Index (Call A 1) 2)"}, ExprCase{"(a)(1)", "(Call A 1)"},
                      ExprCase{"\"s\"(1)", "(Index \"s\" 1)"},
                      ExprCase{"Player.Name", "(Member PLAYER Name)"},
                      ExprCase{"p.pos.x", "(Member (Member P pos) x)"},
                      ExprCase{"p.x(1)", "(Index (Member P x) 1)"}, ExprCase{"score$", "SCORE$"},
                      ExprCase{"list(i + 1).Value", "(Member (Call LIST (Add I 1)) Value)"}));

// Literals: numbers, strings, booleans, coordinates, ranges and mutations.
INSTANTIATE_TEST_SUITE_P(
    Literals, ExpressionTable,
    ::testing::Values(ExprCase{".5", "0.5"}, ExprCase{"007", "7"}, ExprCase{"0.1", "0.1"},
                      ExprCase{"12.250", "12.25"}, ExprCase{"TRUE", "1"}, ExprCase{"false", "0"},
                      ExprCase{"\"\"", "\"\""}, ExprCase{"\"a\"\"b\"", "\"a\"\"b\""},
                      ExprCase{"\"\"\"\"", "\"\"\"\""}, ExprCase{"\"a\\tb\"", "\"a\\tb\""},
                      ExprCase{"(1, 2)", "(Coord 1 2)"}, ExprCase{"(1, 2, 3)", "(Coord 1 2 3)"},
                      ExprCase{"(1)", "1"}, ExprCase{"((1))", "1"},
                      ExprCase{"(1, 2)-(3, 4)", "(Range (1 2) (3 4))"},
                      ExprCase{"(x, y) - (x + w, y + h)", "(Range (X Y) ((Add X W) (Add Y H)))"},
                      ExprCase{"(1) - (2)", "(Subtract 1 2)"},
                      ExprCase{"MUTATION((0, 0), (10, 5))", "(Mutation (0 0) (10 5))"}));

TEST(ExpressionLiterals, StringValuesAreUnquoted) {
  // The dump doubles quotes again; check the stored text itself.
  auto p = testing::build("x = \"a\"\"b\"\ny = \"\"\"\"\"\"\nz = \"back\\slash\"");
  // Stops the test here on a wrong count, because the lambda below indexes the statements
  // unchecked. It also relies on each one being an assignment of a string literal.
  ASSERT_EQ(p.statements.size(), 3u);
  auto text = [&](size_t i) { return p.statements[i].as<stmt::Assignment>()->value->as<Expr::Str>()->text; };
  EXPECT_EQ(text(0), "a\"b");
  // Six quotes in the source: the outer two delimit, and the inner four are two doubled pairs,
  // which leaves two quotes.
  EXPECT_EQ(text(1), "\"\"");
  // The C++ escape stands for a single backslash, which the language keeps as an ordinary
  // character inside a string.
  EXPECT_EQ(text(2), "back\\slash");
}

// 400 nines are about 1e400, past the largest double (about 1.8e308). The second literal is
// 1e-401, below the smallest subnormal (about 4.9e-324), so it rounds to zero.
TEST(ExpressionLiterals, HugeNumberIsInfinityNotAWrongValue) {
  const std::string nines(400, '9');
  auto p = testing::build("x = " + nines + "\ny = 0." + std::string(400, '0') + "1");
  ASSERT_EQ(p.statements.size(), 2u);
  double big = p.statements[0].as<stmt::Assignment>()->value->as<Expr::Number>()->value;
  EXPECT_TRUE(std::isinf(big) && big > 0);
  double tiny = p.statements[1].as<stmt::Assignment>()->value->as<Expr::Number>()->value;
  EXPECT_EQ(tiny, 0.0);
}

TEST(ExpressionLiterals, NumberTextReadsCorrectlyRounded) {
  struct Case {
    const char* text;
    double value;
  };
  // 9007199254740993 is 2^53 + 1, halfway between two doubles; the tie goes to the even one, 2^53.
  // `007` shows that leading zeros do not mean octal.
  for (auto c :
       {Case{"0.1", 0.1}, Case{".5", 0.5}, Case{"007", 7.0}, Case{"9007199254740993", 9007199254740992.0},
        Case{"123456789012345678901234567890", 1.2345678901234568e29}}) {
    auto v = ast_builder::parse_number(c.text);
    ASSERT_TRUE(v.has_value()) << c.text;
    EXPECT_EQ(*v, c.value) << c.text;
  }
  EXPECT_EQ(ast_builder::parse_number("1" + std::string(308, '0')), 1e308);
  // One digit more than the largest power of ten a double holds. Overflow still returns a value,
  // infinity, so an empty result is kept for malformed text.
  EXPECT_EQ(ast_builder::parse_number("1" + std::string(309, '0')), HUGE_VAL);
  // The whole text must be digits with an optional fraction. A leading point is accepted (`.5`
  // above) but a trailing one is not, and a minus sign belongs to the Negate operator, not to the
  // literal.
  for (const char* bad : {"", ".", "1.", "1e5", "-1", "0x10", "1.2.3"})
    EXPECT_FALSE(ast_builder::parse_number(bad).has_value()) << bad;
}

}  // namespace
}  // namespace zv::syntax
