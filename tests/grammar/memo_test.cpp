// Memoised expressions must give exactly what plain evaluation gives: the
// same nodes, and for failures the same error text.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "grammar/parser.h"
#include "support/sanitizers.h"

namespace zv::grammar {
namespace {

class Gen {
 public:
  explicit Gen(unsigned seed) : rng_(seed) {}

  std::string expr(int depth) {
    if (depth <= 0) return atom();
    switch (pick(9)) {
      case 0:
        return expr(depth - 1) + op() + expr(depth - 1);
      case 1:
        return "(" + expr(depth - 1) + ")";
      case 2:
        return "(" + expr(depth - 1) + ", " + expr(depth - 1) + ")";
      case 3:
        return "(" + expr(depth - 1) + "," + expr(depth - 1) + ")-(" + expr(depth - 1) + "," + atom() + ")";
      case 4:
        return "f(" + expr(depth - 1) + ", " + expr(depth - 1) + ")";
      case 5:
        return "NOT " + expr(depth - 1);
      case 6:
        return "-" + expr(depth - 1);
      case 7:
        return "mutation((" + expr(depth - 1) + ", 1), (2, " + atom() + "))";
      default:
        return atom() + ".m(" + expr(depth - 1) + ")";
    }
  }

  std::string statement(int depth) {
    switch (pick(10)) {
      case 7:
        return "BEHAVIOR b\n  ANIMATE s, " + expr(depth - 1) + " TO " + expr(depth - 1) + ", " + expr(depth) +
               " FRAMERATE " + expr(depth - 1) + "\nEND BEHAVIOR";
      case 8:
        return "PATTERN p\n  " + expr(depth) + " DURATION " + expr(depth - 1) + "\nEND PATTERN";
      case 9:
        return "SET SPRITE " + expr(depth) + ", " + expr(depth - 1) + ", 1, t$, " + expr(depth - 1) +
               " ALPHA(" + expr(depth - 1) + ")";
      case 0:
        return "x = " + expr(depth);
      case 1:
        return "PRINT " + expr(depth) + "; " + expr(depth - 1);
      case 2:
        return "IF " + expr(depth) + " THEN\n  y = " + expr(depth - 1) + "\nEND IF";
      case 3:
        return "IF " + expr(depth) + " THEN z = 1 ELSE z = " + expr(depth - 1);
      case 4:
        return "SELECT CASE " + expr(depth) + "\nCASE 1 TO " + expr(depth - 1) + ", IS > 2\nEND SELECT";
      case 5:
        return "DELAY " + expr(depth);
      default:
        return "a(" + expr(depth - 1) + ").b = " + expr(depth);
    }
  }

  std::string program() {
    std::string src;
    const int lines = 1 + pick(4);
    for (int i = 0; i < lines; ++i) src += statement(1 + pick(4)) + "\n";
    // Break a third of the programs somewhere.
    if (pick(3) == 0 && !src.empty()) {
      const std::size_t at = static_cast<std::size_t>(pick(static_cast<int>(src.size())));
      const char* junk[] = {")", "(", ",", "", "=", " TO", "\n"};
      src = src.substr(0, at) + junk[pick(7)] + src.substr(at + (pick(2) ? 1 : 0));
    }
    return src;
  }

 private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  std::string atom() {
    const char* atoms[] = {"a", "1", "2.5", "\"s\"", "TRUE", "b$", "c.d"};
    return atoms[pick(7)];
  }
  std::string op() {
    const char* ops[] = {" + ", " - ", " * ", " / ", " MOD ", " AND ", " OR ", " < ", " = ", " <> "};
    return ops[pick(10)];
  }
  std::mt19937 rng_;
};

TEST(Memo, SameNodesAndErrorsAsWithout) {
  Gen gen(12345);
  int failures = 0;
  for (int i = 0; i < 600; ++i) {
    const std::string src = gen.program();
    // Every other program with the memo looking for logged calls to free after each entry.
    ParseOptions on, off;
    if (i % 2 == 1) on.memo_first_sweep = 1;
    off.memo = false;
    auto a = parse_with_options(Rule::program, src, on);
    auto b = parse_with_options(Rule::program, src, off);
    ASSERT_EQ(a.ok(), b.ok()) << src;
    if (a.ok()) {
      const auto& ta = a->nodes();
      const auto& tb = b->nodes();
      ASSERT_EQ(ta.size(), tb.size()) << src;
      for (std::size_t k = 0; k < ta.size(); ++k) ASSERT_EQ(ta[k], tb[k]) << src;
    } else {
      ++failures;
      ASSERT_EQ(a.error().render(), b.error().render()) << src;
    }
  }
  EXPECT_GT(failures, 50);  // the corpus does exercise the error paths
}

// A long flat chain of operators, whole or broken at its end, inside a statement that first tries it
// as another kind: the memo (which records only what can still matter to the error) gives what plain
// evaluation gives.
TEST(Memo, LongFlatChainsAsWithout) {
#if ZV_ASAN
  const int terms = 600;
#else
  const int terms = 3000;
#endif
  std::string chain = "0";
  for (int i = 0; i < terms; ++i) chain += i % 3 == 0 ? " + (1)" : (i % 3 == 1 ? "*a(2)" : " - 1");
  for (const std::string& src : {"x = " + chain + "\n", "x = " + chain + " +\n", "IF " + chain + " THEN x = 1\n",
                                 "PRINT " + chain + ", (" + chain + "\n"}) {
    ParseOptions on, off;
    off.memo = false;
    auto a = parse_with_options(Rule::program, src, on);
    auto b = parse_with_options(Rule::program, src, off);
    ASSERT_EQ(a.ok(), b.ok());
    if (a.ok()) {
      ASSERT_EQ(a->nodes().size(), b->nodes().size());
      for (std::size_t k = 0; k < a->nodes().size(); ++k) ASSERT_EQ(a->nodes()[k], b->nodes()[k]);
    } else {
      EXPECT_EQ(a.error().render(), b.error().render());
    }
  }
}

// Long lists, whole or broken at their end or in their middle, inside statements that first try them as
// another kind: past a number of memo entries (here also after each) the memo frees the logged calls no replay can reach, and
// still gives what plain evaluation gives.
TEST(Memo, LongListsAsWithout) {
#if ZV_ASAN
  const int items = 700;
#else
  const int items = 3000;
#endif
  const char* kItems[] = {"1", "(a)", "f(1, b)", "(1, 2)", "-c.d", "(2, 3)-(4, 5)"};
  std::string list = "0";
  for (int i = 0; i < items; ++i) list += std::string(", ") + kItems[i % 6];
  std::string broken = list;
  broken.insert(broken.size() / 2, ", (1, ");
  for (const std::string& src :
       {"x = (" + list + ")\n", "x = (" + list + ")-(" + list + ")\n", "x = (" + list + ")-\n",
        "x = (" + list + "\n", "PRINT " + list + "\n", "PRINT " + list + ",,\n", "PRINT " + broken + "\n",
        "CALL s(" + list + ")\n", "x = f(" + broken + ")\n", "DATA \"d\"\n" + list + "\n" + list + ",\nEND DATA\n",
        "LINE (" + list + ")-(1, 2), 4\n", "IF g(" + list + ") THEN x = (" + list + "\n"}) {
    // Plain evaluation does not sweep: one parse serves both sweeps of the memo.
    ParseOptions off;
    off.memo = false;
    const auto b = parse_with_options(Rule::program, src, off);
    for (const std::size_t first_sweep : {std::size_t{1}, Parser::kDefaultFirstSweep}) {
    ParseOptions on;
    on.memo_first_sweep = first_sweep;
    auto a = parse_with_options(Rule::program, src, on);
    ASSERT_EQ(a.ok(), b.ok()) << src.substr(0, 40);
    if (a.ok()) {
      ASSERT_EQ(a->nodes().size(), b->nodes().size());
      for (std::size_t k = 0; k < a->nodes().size(); ++k) ASSERT_EQ(a->nodes()[k], b->nodes()[k]);
    } else {
      EXPECT_EQ(a.error().message, b.error().message) << src.substr(0, 40);
      EXPECT_EQ(a.error().offset, b.error().offset) << src.substr(0, 40);
    }
    }
  }
}

TEST(Memo, RepeatedAttemptsAtTheFailurePositionCount) {
  // Both alternatives of a frame item try an expression at the same place;
  // the second attempt comes from the memo and must count like the first.
  for (const char* src : {"BEHAVIOR b\n  ANIMATE s, + FRAMERATE 2\nEND BEHAVIOR\n",
                          "BEHAVIOR b\n  ANIMATE s, 1 TO FRAMERATE 2\nEND BEHAVIOR\n",
                          "SELECT CASE x\nCASE )\nEND SELECT\n", "IF (a,\n"}) {
    ParseOptions off;
    off.memo = false;
    auto a = parse_with_options(Rule::program, src, ParseOptions{});
    auto b = parse_with_options(Rule::program, src, off);
    ASSERT_FALSE(a.ok());
    ASSERT_FALSE(b.ok());
    EXPECT_EQ(a.error().render(), b.error().render()) << src;
  }
}

TEST(Memo, NestedParenthesesParseQuickly) {
  const std::string src = "x = " + std::string(40, '(') + "a" + std::string(40, ')') + "\n";
  const auto t0 = std::chrono::steady_clock::now();
  auto r = parse_program(src);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  ASSERT_TRUE(r.ok()) << r.error().render();
  EXPECT_LT(ms.count(), 1000);

  auto bad = parse_program("x = " + std::string(40, '(') + "a" + std::string(39, ')') + "\n");
  ASSERT_FALSE(bad.ok());
  EXPECT_FALSE(bad.error().too_deep);
  EXPECT_EQ(bad.error().column, 85u);
}

// Each value a statement holds stays in the memo until the statement ends: a list of more values than
// a statement may hold is refused where the first value too many starts, as soon as the parse gets
// there; up to the limit it parses. A DATA block counts each of its lines on its own.
TEST(Memo, ListsPastTheValueLimitRefuseTheLine) {
  constexpr std::size_t kLimit = 1000;
  struct ListKind {
    const char* what;
    std::string prefix;  // the text before the first item, on the item's line
    std::function<std::string(const std::string&)> program;
    char separator;
  };
  const ListKind kinds[] = {
      {"coordinate literal", "x = (", [](const std::string& items) { return "x = (" + items + ")\n"; }, ','},
      {"PRINT list", "PRINT ", [](const std::string& items) { return "PRINT " + items + "\n"; }, ';'},
      {"DATA line", "", [](const std::string& items) { return "DATA \"d\"\n" + items + "\nEND DATA\n"; }, ','},
      {"call arguments", "x = f(", [](const std::string& items) { return "x = f(" + items + ")\n"; }, ','},
  };
  ParseOptions options;
  options.max_values = kLimit;
  for (const ListKind& k : kinds) {
    for (const std::size_t items : {kLimit, kLimit + 1, 3 * kLimit}) {
      std::string list = "1";
      for (std::size_t i = 1; i < items; ++i) list += std::string(1, k.separator) + "1";
      auto r = parse_with_options(Rule::program, k.program(list), options);
      if (items <= kLimit) {
        EXPECT_TRUE(r.ok()) << k.what << ", " << items << " items: " << r.error().message;
        continue;
      }
      ASSERT_FALSE(r.ok()) << k.what << ", " << items << " items";
      EXPECT_EQ(r.error().message,
                "this line holds more than 1,000 values (list items, arguments and expressions); split it "
                "over several lines")
          << k.what;
      EXPECT_EQ(r.error().column, k.prefix.size() + 2 * kLimit + 1) << k.what << ", " << items << " items";
    }
  }

  // Many lines of a DATA block, each within the limit and together well past it.
  std::string block = "DATA \"d\"\n";
  for (int line = 0; line < 8; ++line) {
    block += "1";
    for (std::size_t i = 1; i < kLimit / 2; ++i) block += ",1";
    block += "\n";
  }
  block += "END DATA\n";
  auto r = parse_with_options(Rule::program, block, options);
  EXPECT_TRUE(r.ok()) << r.error().message;
}

// The DATA blocks of a program hold at most so many values in all, whatever their lines and blocks:
// the value past the bound is a syntax error where it starts, and the parse stops there (the rule
// calls of a program of ten times the bound stay near those of one at the bound).
TEST(DataValues, AllBlocksTogetherStopAtTheBound) {
  constexpr std::size_t kBound = 600;
  ParseOptions options;
  options.max_data_values = kBound;
  struct Shape {
    const char* what;
    std::vector<std::size_t> blocks;  // the values of each block, written 10 to a line
    std::size_t error_line;           // 0: parses
    std::size_t error_column;
  };
  const Shape shapes[] = {
      {"one block at the bound", {kBound}, 0, 0},
      {"three blocks at the bound", {200, 300, 100}, 0, 0},
      {"one block a value past it", {kBound + 1}, 62, 1},
      {"three blocks a value past it", {200, 300, 101}, 66, 1},
      {"ten times the bound", {10 * kBound}, 62, 1},
      {"the value past it mid-line", {595, 10}, 64, 31},
  };
  auto program = [](const std::vector<std::size_t>& blocks) {
    std::string src;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      src += "DATA \"b" + std::to_string(b) + "\"\n";
      for (std::size_t i = 0; i < blocks[b]; ++i)
        src += i % 10 == 9 || i + 1 == blocks[b] ? "\"a,b\"\n" : "\"a,b\",";
      src += "END DATA\n";
    }
    return src + "PRINT 1\n";
  };
  std::uint64_t calls_at_bound = 0;
  options.rule_calls = &calls_at_bound;
  {
    auto at_bound = parse_with_options(Rule::program, program({kBound}), options);
    ASSERT_TRUE(at_bound.ok()) << at_bound.error().render();
  }
  for (const Shape& s : shapes) {
    std::uint64_t calls = 0;
    options.rule_calls = &calls;
    auto r = parse_with_options(Rule::program, program(s.blocks), options);
    if (s.error_line == 0) {
      EXPECT_TRUE(r.ok()) << s.what << ": " << r.error().message;
      continue;
    }
    ASSERT_FALSE(r.ok()) << s.what;
    EXPECT_EQ(r.error().message, "the program's DATA blocks hold more than 600 values in all") << s.what;
    EXPECT_EQ(r.error().line, s.error_line) << s.what;
    EXPECT_EQ(r.error().column, s.error_column) << s.what;
    EXPECT_LT(calls, calls_at_bound + calls_at_bound / 10) << s.what;
  }
  // The default bound is the one the README states.
  EXPECT_EQ(Parser::kDefaultMaxDataValues, 1'048'576u);
}

}  // namespace
}  // namespace zv::grammar
