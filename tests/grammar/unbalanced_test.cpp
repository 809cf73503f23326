// Unclosed and deeply nested parentheses: the error stays exactly what the parser
// gave before it memoised anything, and the work grows linearly with the input
// (counted in rule calls, not timed).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "grammar/parser.h"

namespace zv::grammar {
namespace {

constexpr const char* kExprFollow = "expected kw_or, kw_and, kw_mod, comparison_op, add_op, or postfix_op";
constexpr const char* kCondFollow = "expected kw_or, kw_and, kw_mod, add_op, or postfix_op";

struct Where {
  std::size_t line, column;
  const char* message;
};

// Each source is `before`, n opening parentheses, `after`. The errors at 3 and 4
// levels were recorded from the earlier parser, whose work tripled per level;
// every further level moves the error one column to the right.
struct Form {
  const char* name;
  const char* before;
  const char* after;
  Where at3, at4;
};

const Form kForms[] = {
    {"call in PRINT inside FOR",
     "FOR i = 1 TO 3\n  PRINT a(i(",
     "1) + b.c * -d\nNEXT\n",
     {2, 29, kExprFollow},
     {2, 30, kExprFollow}},
    {"index", "x = arr(1, ", "2\n", {1, 16, kExprFollow}, {1, 17, kExprFollow}},
    {"SET LAYER SHADER(", "SET LAYER 1 SHADER(", "1, 2\n", {1, 27, kExprFollow}, {1, 28, kExprFollow}},
    {"CALL f(", "CALL f(", "x\n", {1, 12, kExprFollow}, {1, 13, kExprFollow}},
    {"PRINT list", "PRINT ", "a; b\n", {1, 11, kExprFollow}, {1, 12, kExprFollow}},
    {"IF condition, one line", "IF a(", "1) > 2 THEN x = 1\n", {1, 16, kCondFollow}, {1, 17, kCondFollow}},
    {"IF condition, block",
     "IF (",
     "a = 1 THEN\n  y = 2\nEND IF\n",
     {1, 14, kCondFollow},
     {1, 15, kCondFollow}},
    {"FOR bounds", "FOR i = (", "1 TO 10\n  y = 1\nNEXT i\n", {1, 15, kExprFollow}, {1, 16, kExprFollow}},
    {"assignment target", "a(", "1) = 2\n", {1, 12, kCondFollow}, {1, 13, kCondFollow}},
    {"shader expression",
     "SHADER s\n  WHEN DRAWING\n    SET COLOR = ",
     "1\n  END WHEN\nEND SHADER\n",
     {3, 21, "expected shader_binop"},
     {3, 22, "expected shader_binop"}},
    {"CLS SPEED (inside look-aheads)", "CLS SPEED ", "1\n", {1, 15, kExprFollow}, {1, 16, kExprFollow}},
    {"behaviour argument",
     "BEHAVIOR b\n  BMOVE ",
     "1, 2\nEND BEHAVIOR\n",
     {2, 16, kExprFollow},
     {2, 17, kExprFollow}},
    {"MUTATION(", "x = MUTATION(", "1, 2\n", {1, 21, kExprFollow}, {1, 22, kExprFollow}},
    {"coordinate list", "LINE (0, 0)-(", "1, 2), 3\n", {1, 25, kExprFollow}, {1, 26, kExprFollow}},
};

std::string source(const Form& f, std::size_t levels) {
  return std::string(f.before) + std::string(levels, '(') + f.after;
}

Result<ParseTree, ParseError> parse_counted(const std::string& src, bool memo, std::uint64_t& calls) {
  ParseOptions options;
  options.memo = memo;
  options.rule_calls = &calls;
  return parse_with_options(Rule::program, src, options);
}

TEST(Unbalanced, SameErrorAsTheEarlierParserAtEveryDepth) {
  for (const Form& f : kForms) {
    for (std::size_t levels : {3, 4, 10, 20, 50, 100, 150, 200}) {
      std::uint64_t calls = 0;
      auto r = parse_counted(source(f, levels), true, calls);
      ASSERT_FALSE(r.ok()) << f.name << " " << levels;
      const ParseError& e = r.error();
      EXPECT_FALSE(e.too_deep) << f.name << " " << levels;
      EXPECT_EQ(e.line, f.at3.line) << f.name << " " << levels;
      EXPECT_EQ(e.column, f.at3.column + (levels - 3) * (f.at4.column - f.at3.column))
          << f.name << " " << levels;
      EXPECT_EQ(e.message, f.at3.message) << f.name << " " << levels;
    }
  }
}

TEST(Unbalanced, SameRenderedErrorAsWithoutMemoForSmallDepths) {
  // Without the memo the work triples per level; up to 7 levels it still finishes.
  for (const Form& f : kForms) {
    for (std::size_t levels = 0; levels <= 7; ++levels) {
      const std::string src = source(f, levels);
      std::uint64_t with = 0, without = 0;
      auto a = parse_counted(src, true, with);
      auto b = parse_counted(src, false, without);
      ASSERT_EQ(a.ok(), b.ok()) << f.name << " " << levels;
      if (!a.ok()) {
        EXPECT_EQ(a.error().render(), b.error().render()) << f.name << " " << levels;
      }
    }
  }
}

TEST(Unbalanced, RuleCallsGrowLinearly) {
  // Rule calls per byte of source at 200 levels (about 45 today; without the memo
  // the count would be astronomical).
  constexpr double kMaxCallsPerByte = 100;
  for (const Form& f : kForms) {
    const std::string src = source(f, 200);
    std::uint64_t calls = 0;
    auto r = parse_counted(src, true, calls);
    ASSERT_FALSE(r.ok()) << f.name;
    EXPECT_LT(static_cast<double>(calls) / static_cast<double>(src.size()), kMaxCallsPerByte) << f.name;

    // And the count grows by no more than a constant per added level.
    std::uint64_t calls100 = 0;
    ASSERT_FALSE(parse_counted(source(f, 100), true, calls100).ok());
    EXPECT_LT(calls - calls100, static_cast<std::uint64_t>(100 * kMaxCallsPerByte)) << f.name;
  }
}

TEST(Unbalanced, BalancedNestingParsesLinearly) {
  for (std::size_t levels : {10, 50, 200}) {
    const std::string src = "x = " + std::string(levels, '(') + "a" + std::string(levels, ')') + "\n";
    std::uint64_t calls = 0;
    auto r = parse_counted(src, true, calls);
    ASSERT_TRUE(r.ok()) << levels << ": " << r.error().render();
    EXPECT_LT(static_cast<double>(calls) / static_cast<double>(src.size()), 50.0) << levels;
  }
}

TEST(Unbalanced, NestingGuardStillGivesItsCleanError) {
  for (const Form& f : kForms) {
    if (std::string(f.name) == "shader expression") continue;  // shader operands nest more cheaply
    std::uint64_t calls = 0;
    auto r = parse_counted(source(f, 400), true, calls);
    ASSERT_FALSE(r.ok()) << f.name;
    EXPECT_TRUE(r.error().too_deep) << f.name;
    EXPECT_NE(r.error().message.find("nests too deeply"), std::string::npos) << f.name;
  }
  // Shader operands: four rules a level.
  std::uint64_t calls = 0;
  auto r = parse_counted(source(kForms[9], 1000), true, calls);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().too_deep);
}

TEST(Unbalanced, GuardFiresWhereEvaluatingAgainWouldFireIt) {
  // An expression first parsed shallow and met again deeper must not be replayed
  // past the nesting limit: with and without the memo the guard stops at the same
  // place for every limit around the depth this input needs.
  for (const char* src :
       {"IF mutation((f(TRUE < \"s\" TO, (b$, 1)), 1), (2, 1)) THEN z = 1 ELSE z = b$.m(c.d OR 2.5)\n",
        "IF (-(\"s\",2.5)-(b$,b$), 1.m(mutation((c.\nd, 1), (2, 2.5)))) THEN z = 1\n",
        "a(--(\"s\", a)).b = mutation((((2.5),f(\"s\", TRUE))-((c.d,1)-(1,b$),TRUE), 1), (2, c.d))\n"}) {
    // Once neither parse meets the guard, the input nests no deeper than the limit and every higher
    // limit gives the same parses: ten such limits in a row end the walk (these inputs need 53 to 65).
    int clear = 0;
    for (std::size_t limit = 5; limit <= 150 && clear < 10; ++limit) {
      ParseOptions on, off;
      on.max_depth = off.max_depth = limit;
      off.memo = false;
      auto a = parse_with_options(Rule::program, src, on);
      auto b = parse_with_options(Rule::program, src, off);
      ASSERT_EQ(a.ok(), b.ok()) << limit << " " << src;
      if (!a.ok()) {
        EXPECT_EQ(a.error().too_deep, b.error().too_deep) << limit << " " << src;
        EXPECT_EQ(a.error().render(), b.error().render()) << limit << " " << src;
      }
      const bool guarded = (!a.ok() && a.error().too_deep) || (!b.ok() && b.error().too_deep);
      clear = guarded ? 0 : clear + 1;
    }
  }
}

TEST(Unbalanced, NestedUnclosedBlocksStayLinear) {
  for (const char* opener :
       {"IF a THEN\n", "FOR i = 1 TO 2\n", "WHILE a\n", "DO\n", "SELECT CASE a\nCASE 1\n", "SUB s\n",
        "FUNCTION f\n", "IF a THEN\nELSE\n", "COOLDOWN 1\n"}) {
    std::string src;
    for (int i = 0; i < 100; ++i) src += opener;
    src += "x = 1\n";
    std::uint64_t calls = 0;
    auto r = parse_counted(src, true, calls);
    ASSERT_FALSE(r.ok()) << opener;
    EXPECT_LT(static_cast<double>(calls) / static_cast<double>(src.size()), 200.0) << opener;
  }
}

TEST(Unbalanced, CallLimitStopsTheParse) {
  ParseOptions options;
  options.max_rule_calls = 50;
  bool hit = false;
  options.call_limit_hit = &hit;
  auto r = parse_with_options(Rule::program, "x = 1 + 2 * 3\ny = 4\n", options);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(hit);
  EXPECT_EQ(r.error().message, "the parse was stopped after 50 rule calls");
}

}  // namespace
}  // namespace zv::grammar
