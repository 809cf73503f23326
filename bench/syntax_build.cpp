// Syntax tree building against parsing, on a generated 10,000-line program of core statements.
// The goal: building adds no more than the parse time again.
#include <benchmark/benchmark.h>

#include <string>

#include "grammar/parse_tree.h"
#include "syntax/ast_builder.h"

namespace {

// A program of `lines` lines: SUBs with loops, conditions, SELECT CASE, arithmetic and calls.
std::string make_program(int lines) {
  // Each pass adds one SUB of exactly 20 lines, so 10,000 lines take 500 passes, work0 to work499.
  // Only whole SUBs are added: asking for 30 lines gives 40.
  std::string s;
  int n = 0, i = 0;
  while (n < lines) {
    const std::string k = std::to_string(i++);
    s += "SUB work" + k + "(a, BYVAL b)\n";
    s += "  total" + k + " = a * 2 + b / 3 - (a MOD 7) * -b\n";
    s += "  FOR j = 1 TO 10 STEP 2\n";
    s += "    IF j > 5 AND NOT done THEN\n";
    s += "      PRINT \"j=\"; j, total" + k + "(j).value;\n";
    s += "    ELSEIF j = 3 THEN\n";
    s += "      CALL helper(j, (1, 2), (0, 0)-(10, 10))\n";
    s += "    ELSE\n";
    s += "      grid(j, 2).score = grid(j, 1).score + 1\n";
    s += "    END IF\n";
    s += "  NEXT j\n";
    s += "  SELECT CASE a\n";
    s += "  CASE 1, 2\n";
    s += "    x = 1.5\n";
    s += "  CASE 3 TO 5\n";
    s += "    IF x THEN y = 2 ELSE y = 3\n";
    s += "  CASE ELSE\n";
    s += "    RETURN\n";
    s += "  END SELECT\n";
    s += "END SUB\n";
    // Must equal the number of newlines appended above, or the line rates reported below are
    // wrong.
    n += 20;
  }
  return s;
}

const std::string& program() {
  // Made on the first call and kept, so all three benchmarks read the same text.
  static const std::string text = make_program(10000);
  return text;
}

// The tree is also destroyed inside the loop, so its release counts as parse time.
void BM_Parse(benchmark::State& state) {
  for (auto _ : state) {
    auto tree = zv::grammar::parse_program(program());
    if (!tree) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(tree);
  }
  // One item is one source line, which makes the reported rate lines per second.
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

void BM_Build(benchmark::State& state) {
  // Parsed once, outside the timed loop: only building is measured, over the same tree each time.
  auto tree = zv::grammar::parse_program(program());
  if (!tree) {
    state.SkipWithError("parse failed");
    return;
  }
  for (auto _ : state) {
    auto built = zv::syntax::build_program(*tree);
    if (!built) state.SkipWithError("build failed");
    benchmark::DoNotOptimize(built);
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_Build)->Unit(benchmark::kMillisecond);

// Both steps in one iteration, to set against BM_Parse: the goal holds while this takes at most
// twice as long.
void BM_ParseAndBuild(benchmark::State& state) {
  for (auto _ : state) {
    auto tree = zv::grammar::parse_program(program());
    if (!tree) {
      state.SkipWithError("parse failed");
      // SkipWithError does not leave the loop by itself, and the build below dereferences the
      // tree.
      break;
    }
    auto built = zv::syntax::build_program(*tree);
    benchmark::DoNotOptimize(built);
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_ParseAndBuild)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
