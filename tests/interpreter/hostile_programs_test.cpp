// Short programs a careless or hostile author may write: deep chains of values, texts that double
// without end. Each ends in a clean runtime error or runs correctly, never a signal or a blow-up.
#include <new>
#include <string>

#include "builtins/function.h"
#include "interpreter/tile_maps.h"
#include "program_support.h"
#include "support/bounded.h"

namespace zv::interpreter::testing {
namespace {

const std::string kTooLong = "Text too long: the result would exceed the limit of 268435456 bytes";

// A loop of `count` passes around `body` that yields now and then to stay inside the statement budget.
std::string loop(int count, const std::string& body) {
  return "FOR i = 1 TO " + std::to_string(count) + "\n" + body +
         "  IF i MOD 10000 = 0 THEN\n    DELAY 0\n  END IF\nNEXT i\n";
}

TEST_F(ProgramTest, LongChainsOfValuesAreReleasedShownComparedAndCopied) {
  struct Case {
    const char* name;
    std::string source;
    std::string out;
  };
  const int kDepth = 100000;
  const std::vector<Case> cases = {
      // Released when the program ends.
      {"ObjectChain", loop(kDepth, "  b = 0\n  b.n = a\n  a = b\n") + "PRINT \"built\"\n", "built\n"},
      {"ArrayChain", loop(kDepth, "  b = 0\n  PUSH b, a\n  a = b\n") + "PRINT \"built\"\n", "built\n"},
      // Released while the program runs, by overwriting the only variable that holds it.
      {"Overwritten", loop(kDepth, "  b = 0\n  PUSH b, a\n  a = b\n") + "a = 0\nb = 0\nPRINT \"freed\"\n",
       "freed\n"},
      // Shown, compared and copied.
      {"ShownComparedCopied",
       loop(kDepth, "  b = 0\n  PUSH b, a\n  a = b\n  d = 0\n  PUSH d, c\n  c = d\n") +
           "s$ = \"\" + a\nPRINT LEN(s$)\nPRINT a = c\nt$ = SERIALIZE$(a)\nPRINT LEN(t$)\n",
       std::to_string(kDepth * 2 + 1) + "\n1\n" + std::to_string(kDepth * 2 + 1) + "\n"},
  };
  for (const Case& c : cases) {
    auto o = run(c.source);
    EXPECT_EQ(o.out, c.out) << c.name;
    EXPECT_TRUE(o.run.error_reports.empty()) << c.name << ": " << o.err;
  }
}

struct TooLongCase {
  const char* name;
  std::string source;
  const char* keyword;
  int line;
};

// 2^27 + 1 bytes: twice this is just past the limit.
const std::string kHalfLimitText = "s$ = \"a\" * 134217729\n";

class TextLimitTest : public ProgramTest {
 protected:
  // Each program ends at its last line with the text length error, printing nothing.
  void expect_too_long(const std::vector<TooLongCase>& cases) {
    for (const TooLongCase& c : cases) {
      auto o = run(c.source + "PRINT \"never\"\n");
      EXPECT_EQ(o.out, "") << c.name;
      ASSERT_EQ(o.run.error_reports.size(), 1u) << c.name << ": " << o.err;
      auto e = o.error();
      EXPECT_EQ(e["message"], kTooLong) << c.name;
      if (*c.keyword)
        EXPECT_EQ(e["keyword"], c.keyword) << c.name;
      else
        EXPECT_FALSE(e.contains("keyword")) << c.name;
      EXPECT_EQ(e["line"], c.line) << c.name;
    }
  }
};

TEST_F(TextLimitTest, TextGrowthStopsAtTheSizeLimit) {
  const std::string& half = kHalfLimitText;
  expect_too_long({
      {"DoubledInPlace", half + "s$ = s$ + s$\n", "", 2},
      {"DoubledIntoAnother", half + "t$ = s$ + s$\n", "", 2},
      {"Join", half + "PUSH a, s$\nPUSH a, s$\nx$ = JOIN$(a, \"\")\n", "JOIN$", 4},
      {"PrintFileLine", half + "OPEN \"o.txt\" FOR OUTPUT AS #1\nPRINT #1, s$, s$\n", "PRINT #", 3},
  });
}

// An array of two such texts: its display and its JSON text would pass the limit. The walks stop
// there instead of building them. For the JSON text, the array holds a short text and then one 3
// bytes under the limit: each fits alone, the two do not, and the writer stops before copying the
// long one (copying 128 MiB of text, character by character, takes seconds under the sanitizers).
TEST_F(TextLimitTest, ShownAndSerializedArraysStopAtTheSizeLimit) {
  const std::string two = kHalfLimitText + "PUSH a, s$\nPUSH a, s$\n";
  expect_too_long({
      {"Joined", two + "t$ = \"\" + a\n", "", 4},
      {"Appended", two + "t$ = \"x\"\nt$ = t$ + a\n", "", 5},
      {"Printed", two + "PRINT a\n", "PRINT", 4},
      {"Str", two + "t$ = STR$(a)\n", "STR$", 4},
      {"Serialized", "PUSH a, \"x\"\nPUSH a, \"a\" * 268435453\nt$ = SERIALIZE$(a)\n", "SERIALIZE$", 3},
  });
}

TEST_F(ProgramTest, OneErrorOneReportAlongLongChains) {
  std::string members = "a = 5\nPRINT a";
  for (int i = 0; i < 10000; ++i) members += ".b";
  auto o = run(members + "\n");
  EXPECT_EQ(o.run.error_reports.size(), 1u);
  EXPECT_EQ(o.run.exit_requests, 1u);
}

TEST_F(ProgramTest, LongOperatorChainsAreEvaluatedWithoutRecursion) {
  const int kTerms = 100000;
  std::string sum = "x = 0";
  for (int i = 0; i < kTerms; ++i) sum += "+1";
  auto o = run(sum + "\nPRINT x\n");
  EXPECT_EQ(o.out, std::to_string(kTerms) + "\n");
  EXPECT_TRUE(o.run.error_reports.empty()) << o.err;

  // Order and stopping at the first raise hold along a long chain as along a short one.
  std::string raising = "y = 1";
  for (int i = 0; i < 100; ++i) raising += i < 50 ? " + 1" : i == 50 ? " + 1 / 0" : " + u.v";
  auto r = run(raising + "\nPRINT \"never\"\n");
  EXPECT_EQ(r.out, "");
  ASSERT_EQ(r.run.error_reports.size(), 1u) << r.err;
  EXPECT_EQ(r.error()["message"], "Division by zero");
}

TEST_F(ProgramTest, RecursionThroughNestedBlocksEndsAtTheCallLimit) {
  const char* opens[] = {"FOR k = 1 TO 1\n", "DO WHILE 1\n", "SELECT CASE 1\nCASE 1\n", "IF 1 THEN\n"};
  const char* closes[] = {"NEXT k\n", "LOOP\n", "END SELECT\n", "END IF\n"};
  std::string body;
  for (int i = 0; i < 300; ++i) body += opens[i % 4];
  body += "DELAY 0\nx = f(n + 1)\n";  // DELAY keeps the run inside its statement budget
  for (int i = 299; i >= 0; --i) body += closes[i % 4];
  auto o = run("FUNCTION f(n)\n" + body + "RETURN n\nEND FUNCTION\nPRINT \"start\"\nPRINT f(1)\n");
  EXPECT_EQ(o.out, "start\n");
  ASSERT_EQ(o.run.error_reports.size(), 1u) << o.err;
  EXPECT_EQ(o.error()["keyword"], "FUNCTION");
  EXPECT_NE(o.error()["message"].get<std::string>().find("Too many nested SUB and FUNCTION calls"),
            std::string::npos);
}

TEST(HostileTileMaps, EmptyLayersCountTowardsTheCellLimit) {
  // 203 bytes that once asked for 40 full grids of 4096 x 4096 cells.
  std::string layers;
  for (int i = 0; i < 40; ++i) layers += std::string(i ? "," : "") + "{}";
  auto bomb = parse_tilemap(R"({"width":4096,"height":4096,"layers":[)" + layers + "]}", "bomb.json");
  ASSERT_FALSE(bomb.ok());
  EXPECT_EQ(bomb.error(), "Map size 4096x4096 with 40 tile layers is too large (at most 16777216 tiles in all layers)");
  auto five = parse_tilemap(R"({"width":2048,"height":2048,"layers":[{},{},{},{},{}]})", "five.json");
  ASSERT_FALSE(five.ok());
  // Metadata layers hold no grid and do not count.
  auto fits = parse_tilemap(R"({"width":64,"height":64,"layers":[{},{},{},{},{"type":"metadata"}]})", "fits.json");
  ASSERT_TRUE(fits.ok()) << fits.error();
  EXPECT_EQ(fits->info.tile_layers.size(), 4u);
}

// Rows and cells are counted before a grid is made, each layer and all together; a side of 0 still
// costs its rows or columns.
TEST(HostileTileMaps, RowsAndCellsAreCountedBeforeAnyGridIsMade) {
  const struct Shape {
    const char* what;
    std::string map;
    std::string error;  // empty: the map loads
  } shapes[] = {
      {"a grid of no columns and 4,294,967,295 rows", R"({"width":0,"height":4294967295,"layers":[{}]})",
       "Map size 0x4294967295 is too large (at most 16777216 tiles)"},
      {"one row of 4,294,967,295 columns and height 0", R"({"width":4294967295,"height":0,"layers":[{}]})",
       "Map size 4294967295x0 is too large (at most 16777216 tiles)"},
      {"two full grids of one column", R"({"width":1,"height":16777216,"layers":[{},{"data":[1]}]})",
       "Map size 1x16777216 with 2 tile layers is too large (at most 16777216 tiles in all layers)"},
      {"a full grid and a layer of rows", R"({"width":4096,"height":4096,"layers":[{},{"tiles":[[1]]}]})",
       "Map size 4096x4096 with 2 tile layers is too large (at most 16777216 tiles in all layers)"},
      // Layers written as rows cost their rows, not the declared size.
      {"small layers of rows on a large map",
       R"({"width":4096,"height":4096,"layers":[{"tiles":[[1,2],[]]},{"data":[[3]]},{"type":"metadata"}]})", ""},
  };
  for (const Shape& s : shapes) {
    const auto run = ::zv::testing::run_bounded([&] { return parse_tilemap(s.map, "m.json").ok() == s.error.empty(); },
                                                64, 10);
    EXPECT_TRUE(run.finished) << s.what << ": " << run.why;
    auto r = parse_tilemap(s.map, "m.json");
    if (s.error.empty()) {
      ASSERT_TRUE(r.ok()) << s.what << ": " << r.error();
      EXPECT_EQ(r->info.tile_layers.size(), 2u);
      EXPECT_EQ(r->info.tile_layers[0].size(), 2u);
    } else {
      ASSERT_FALSE(r.ok()) << s.what;
      EXPECT_EQ(r.error(), s.error) << s.what;
    }
  }
}

// Running out of memory where no check foresaw it ends the run with one clear error, in the main
// program as in a thread or an event handler. EXHAUST$ stands for an allocation that fails.
TEST_F(ProgramTest, RunningOutOfMemoryInAnyContextEndsTheRun) {
  auto exhaust = [](Interpreter& in) {
    in.functions().register_builtin(builtins::BuiltinFunction::make(
        "EXHAUST$", {}, [](builtins::BuiltinHost&, std::vector<Value>) -> Value { throw std::bad_alloc(); }));
  };
  const std::string wait = "DO\n  YIELD\nLOOP\n";
  const std::string sub = "SUB H()\n  x$ = EXHAUST$()\n  PRINT \"never\"\nEND SUB\n";
  struct Case {
    const char* name;
    std::string source;
    int line;
  };
  const std::vector<Case> cases = {
      {"Main", "x$ = EXHAUST$()\nPRINT \"never\"\n", 1},
      {"Thread", sub + "CALL THREAD H() AS \"t\"\n" + wait, 2},
      {"Event", sub + "CALL EVENT H() AS \"e\"\nEVENT \"e\"\n" + wait, 2},
      {"Timer", sub + "CALL TIMER H() AFTER 1 MILLISECONDS AS \"w\"\n" + wait, 2},
  };
  for (const Case& c : cases) {
    auto o = run(c.source, "", exhaust);
    EXPECT_EQ(o.out, "") << c.name;
    ASSERT_EQ(o.run.error_reports.size(), 1u) << c.name << ": " << o.err;
    EXPECT_EQ(o.error()["message"], "Not enough memory to go on") << c.name;
    EXPECT_EQ(o.error()["line"], c.line) << c.name;
    EXPECT_EQ(o.run.exit_code, 1) << c.name;
  }
}

}  // namespace
}  // namespace zv::interpreter::testing
