// Parsing a generated 10,000-line program that mixes the statement families.
// Goal: well under 0.2 s per parse in a Release build. Reports rule calls.
// Also parse time against nesting depth, balanced and with unclosed parentheses:
// the time and the rule calls must grow about linearly with the depth.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "grammar/parse_tree.h"
#include "grammar/parser.h"

namespace {

std::string make_program(int lines) {
  // Each block is 63 lines.
  static const char* const kBlock =
      "' block {k}\n"
      "TYPE rec{k}\n  x AS INTEGER\n  name AS STRING\nEND TYPE\n"
      "DIM grid{k}(10, 1 TO 5) AS rec{k}\n"
      "CONST limit{k} = 100\n"
      "FUNCTION calc{k}(BYVAL a AS INTEGER, b) AS FLOAT\n"
      "  total = a * 2 + b / 3 - (a MOD 7) * -b\n"
      "  WHILE total > 0 AND NOT done : total = total - 1 : WEND\n"
      "  DO UNTIL t >= limit{k}\n    t = t + ((1 + 2) * (3 - (4 / 5)))\n  LOOP\n"
      "  RETURN total\n"
      "END FUNCTION\n"
      "FOR i = 1 TO 10 STEP 2\n"
      "  IF i > 5 THEN PRINT \"big\"; i ELSE grid{k}(i, 1).x = calc{k}(i, 2)\n"
      "NEXT i\n"
      "SELECT CASE v\nCASE 1 TO 3, IS > 9\n  p = (1, 2)-(3, 4)\nCASE ELSE\n  COLOR 15, 0\nEND SELECT\n"
      "CALL TIMER tick{k}() EVERY 2 SECONDS AS \"t{k}\"\n"
      "SCREEN 640, 480\nCLS 0 EFFECT(FADE) SPEED 2\nLINE (0, 0)-(10, 10), 4\nCIRCLE 5, 5, 3, 2\n"
      "POLYGON pts, 15, SCALE(2, 2) ROTATE(30)\nLOADPNG \"a.png\", \"a\" AS SPRITESHEET(16, 16)\n"
      "PUTIMAGE \"a\", 1, 2, ALPHA(0.5) ROTATE(45)\nCREATE MAP(\"m.json\") AS LAYER 2, SPEED 8, WRAPX\n"
      "SET LAYER 1, ALPHA(0.5), WRAPX OFF\nLOCATE 5, 10\nGPRINT \"hi\"; n{k};\n"
      "SET SPRITE 1, x, y, \"hero\", 2, ALPHA(0.8) LAYER 2\nSET SPRITE 1 BEHAVIOR \"walk\", @speed = 2\n"
      "BOUNDARY ADD (0, 0), (100, 100) SOLID\nEMITPARTICLE x, y, 1, 2, 3\n"
      "BEHAVIOR walk{k}\n  BMOVE 1, @dy = 2\n  BROTATE 0 TO 90 DURATION 1 LOOP\nEND BEHAVIOR\n"
      "PATTERN p{k} LOOP\n  walk{k} DURATION 2\n  SHOW\nEND PATTERN\n"
      "SHADER s{k}\n  USE NUMBER speed DEFAULT 1.5\n  WHEN DRAWING\n"
      "    SET COLOR = SAMPLE(IMAGE, UV) * sin(TIME * speed)\n  END WHEN\nEND SHADER\n"
      "LOADWAV \"a.wav\", \"a\"\nPLAYWAV \"a\", 1, 0 AT(1, 2)\nPLAYMP3 \"m\" LOOP VOLUME(0.5)\nBEEP\n"
      "SYNC\nCALL PLAYER move(1) AS \"all\"\nGAMEPAD ON\nGAMEPAD MAP 1, 2\nPURCHASE NEW \"sku\"\n";
  std::string s;
  int n = 0;
  for (int k = 0; n < lines; ++k, n += 63) {
    std::string block = kBlock;
    const std::string ks = std::to_string(k);
    for (std::size_t at; (at = block.find("{k}")) != std::string::npos;) block.replace(at, 3, ks);
    s += block;
  }
  return s;
}

const std::string& program() {
  static const std::string text = make_program(10000);
  return text;
}

void BM_ParseMixedProgram(benchmark::State& state) {
  std::uint64_t calls = 0;
  zv::grammar::ParseOptions options;
  options.rule_calls = &calls;
  for (auto _ : state) {
    auto tree = zv::grammar::parse_with_options(zv::grammar::Rule::program, program(), options);
    if (!tree.ok()) {
      state.SkipWithError(tree.error().render().c_str());
      break;
    }
    benchmark::DoNotOptimize(tree);
  }
  state.counters["rule_calls"] = static_cast<double>(calls);
  state.counters["bytes"] = static_cast<double>(program().size());
  auto tree = zv::grammar::parse_program(program());
  if (tree.ok()) state.counters["nodes"] = static_cast<double>(tree->nodes().size());
}
BENCHMARK(BM_ParseMixedProgram)->Unit(benchmark::kMillisecond);

void BM_ParseMixedProgramNoMemo(benchmark::State& state) {
  zv::grammar::ParseOptions options;
  options.memo = false;
  for (auto _ : state)
    benchmark::DoNotOptimize(zv::grammar::parse_with_options(zv::grammar::Rule::program, program(), options));
}
BENCHMARK(BM_ParseMixedProgramNoMemo)->Unit(benchmark::kMillisecond);

// Parse time against nesting depth. Balanced: a fully parenthesised operand.
// Unbalanced: the statement forms whose unclosed parentheses used to make every
// further level cost a multiple of the one before (the parse fails either way).
std::string nested_source(int form, std::size_t depth) {
  const std::string open(depth, '(');
  switch (form) {
    case 0:
      return "x = " + open + "a" + std::string(depth, ')') + "\n";
    case 1:
      return "FOR i = 1 TO 3\n  PRINT a(i(" + open + "1) + b.c * -d\nNEXT\n";
    case 2:
      return "SET LAYER 1 SHADER(" + open + "1, 2\n";
    default:
      return "IF a(" + open + "1) > 2 THEN x = 1\n";
  }
}

void BM_Nesting(benchmark::State& state) {
  const auto form = static_cast<int>(state.range(0));
  const std::string src = nested_source(form, static_cast<std::size_t>(state.range(1)));
  std::uint64_t calls = 0;
  zv::grammar::ParseOptions options;
  options.rule_calls = &calls;
  for (auto _ : state)
    benchmark::DoNotOptimize(zv::grammar::parse_with_options(zv::grammar::Rule::program, src, options));
  state.counters["rule_calls"] = static_cast<double>(calls);
  state.counters["bytes"] = static_cast<double>(src.size());
}
// Forms: 0 balanced, 1 unclosed in PRINT after a call, 2 unclosed SHADER(, 3 unclosed in an IF condition.
BENCHMARK(BM_Nesting)
    ->ArgNames({"form", "depth"})
    ->ArgsProduct({{0, 1, 2, 3}, {10, 14, 50, 200}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
