// Short programs a careless or hostile author may write: deep chains of values, texts that double
// without end. Each ends in a clean runtime error or runs correctly, never a signal or a blow-up.
#include <string>

#include "interpreter/tile_maps.h"
#include "program_support.h"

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

TEST_F(ProgramTest, TextGrowthStopsAtTheSizeLimit) {
  struct Case {
    const char* name;
    std::string source;
    const char* keyword;
    int line;
  };
  // 2^27 + 1 bytes: twice this is just past the limit.
  const std::string half = "s$ = \"a\" * 134217729\n";
  const std::vector<Case> cases = {
      {"DoubledInPlace", half + "s$ = s$ + s$\n", "", 2},
      {"DoubledIntoAnother", half + "t$ = s$ + s$\n", "", 2},
      {"Join", half + "PUSH a, s$\nPUSH a, s$\nx$ = JOIN$(a, \"\")\n", "JOIN$", 4},
      {"PrintFileLine", half + "OPEN \"o.txt\" FOR OUTPUT AS #1\nPRINT #1, s$, s$\n", "PRINT #", 3},
      {"PrintFileLines", half + "OPEN \"o.txt\" FOR OUTPUT AS #1\nPRINT #1, s$\nPRINT #1, s$\n", "PRINT #", 4},
  };
  for (const Case& c : cases) {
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

}  // namespace
}  // namespace zv::interpreter::testing
