// Whole programs through the interpreter: statements per second for a numeric loop, string building,
// recursive FUNCTION calls, SUB calls with a BYREF argument and fields of objects in an array. The program
// runs on an interpreter thread of its own, so times and rates are wall-clock time, not the CPU time of the
// benchmark's thread.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <sstream>

#include "interpreter/headless.h"

namespace {

using zv::interpreter::Interpreter;

void run_program_bench(benchmark::State& state, const char* source) {
  auto program = zv::interpreter::load_program(source, "bench.bas");
  if (!program.ok()) {
    state.SkipWithError(program.error().c_str());
    return;
  }
  std::uint64_t statements = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::istringstream in;
    std::ostringstream out, err;
    std::shared_ptr<zv::interpreter::RunShared> shared;
    auto run = zv::interpreter::run_headless(*program, std::filesystem::temp_directory_path(), in, out, err,
                                             [&](Interpreter& i) { shared = i.shared_handle(); });
    if (!run.error_reports.empty()) {
      state.SkipWithError(run.error_reports.front().c_str());
      return;
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(elapsed);
    seconds += elapsed;
    statements += shared->statement_counter.load();
  }
  // Computed here from wall-clock time: a rate counter would divide by the CPU time of this thread.
  if (seconds > 0)
    state.counters["statements_per_s"] = benchmark::Counter(static_cast<double>(statements) / seconds);
}

// 3 statements per pass, 2,000,000 passes.
const char* kNumericLoop = R"(i = 0
s = 0
DO
  i = i + 1
  s = s + i * 2
  IF i MOD 30000 = 0 THEN
    DELAY 0
  END IF
LOOP UNTIL i >= 2000000
)";

// 2 statements per pass, 200,000 passes; the string grows one character at a time.
const char* kStringBuild = R"(s$ = ""
FOR i = 1 TO 200000
  s$ = s$ + "x"
  IF i MOD 40000 = 0 THEN
    DELAY 0
  END IF
NEXT i
)";

// 1,000 calls of a 440-deep recursion: 440,000 FUNCTION calls of 2 statements each, plus the loop.
const char* kRecursion = R"(FUNCTION sumto(n)
  IF n = 0 THEN
    RETURN 0
  END IF
  RETURN n + sumto(n - 1)
END FUNCTION
t = 0
FOR k = 1 TO 1000
  t = t + sumto(439)
  DELAY 0
NEXT k
)";

// 300,000 SUB calls with a BYREF argument: 3 statements per pass.
const char* kByRefCalls = R"(SUB inc(n)
  n = n + 1
END SUB
x = 0
FOR i = 1 TO 300000
  CALL inc(x)
  IF i MOD 30000 = 0 THEN
    DELAY 0
  END IF
NEXT i
)";

// Fields of TYPE objects held in an array: 200,000 passes of 2 statements, each reading 2 fields of one
// element and writing one.
const char* kObjectFields = R"(TYPE Ball
  x AS INTEGER
  y AS INTEGER
  dx AS INTEGER
  dy AS INTEGER
END TYPE
DIM b(100) AS Ball
FOR i = 0 TO 99
  b(i).dx = 1 + i MOD 3
  b(i).dy = 2 - i MOD 5
NEXT i
FOR t = 1 TO 2000
  FOR i = 0 TO 99
    b(i).x = (b(i).x + b(i).dx) MOD 640
    b(i).y = (b(i).y + b(i).dy + 480) MOD 480
  NEXT i
  DELAY 0
NEXT t
)";

void BM_NumericLoop(benchmark::State& s) { run_program_bench(s, kNumericLoop); }
void BM_StringBuild(benchmark::State& s) { run_program_bench(s, kStringBuild); }
void BM_RecursiveFunction(benchmark::State& s) { run_program_bench(s, kRecursion); }
void BM_ByRefSubCalls(benchmark::State& s) { run_program_bench(s, kByRefCalls); }
void BM_ObjectFields(benchmark::State& s) { run_program_bench(s, kObjectFields); }

BENCHMARK(BM_NumericLoop)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_StringBuild)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_RecursiveFunction)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_ByRefSubCalls)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_ObjectFields)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
