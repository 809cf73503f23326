// The cost of the debugger's check before every statement: statements per second of a numeric loop
// without a debugger, with one attached and no breakpoints, and with ten breakpoints on lines the
// loop never reaches. The goal is to stay within 10% of the run without a debugger.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>

#include "debug/debugger.h"
#include "interpreter/headless.h"
#include "interpreter/interpreter.h"

namespace {

using zv::interpreter::Interpreter;

// 3 statements per pass, 1,000,000 passes; lines 20 to 29 are never run.
const char* kLoop = R"(i = 0
s = 0
DO
  i = i + 1
  s = s + i * 2
  IF i MOD 30000 = 0 THEN
    DELAY 0
  END IF
LOOP UNTIL i >= 1000000
END
)";

// A client with nothing to say: the debugger only ever reads its flag.
class SilentClient final : public zv::debug::DebugClient {
 public:
  void on_event(zv::debug::DebugEvent) override {}
  std::optional<zv::debug::DebugCommand> next_command() override { return std::nullopt; }
  bool has_pending_command() override { return false; }
};

void run_loop(benchmark::State& state, int debugger_breakpoints) {
  auto program = zv::interpreter::load_program(kLoop, "bench.bas");
  if (!program.ok()) {
    state.SkipWithError(program.error().c_str());
    return;
  }
  std::shared_ptr<zv::debug::Debugger> debugger;
  if (debugger_breakpoints >= 0) {
    debugger = std::make_shared<zv::debug::Debugger>(zv::debug::DebugMode::Programmatic,
                                                     std::make_shared<SilentClient>());
    for (int i = 0; i < debugger_breakpoints; ++i)
      debugger->add_breakpoint_text("bench.bas:" + std::to_string(20 + i));
  }
  std::uint64_t statements = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::istringstream in;
    std::ostringstream out, err;
    std::shared_ptr<zv::interpreter::RunShared> shared;
    auto run = zv::interpreter::run_headless(*program, std::filesystem::temp_directory_path(), in, out, err,
                                             [&](Interpreter& i) {
                                               shared = i.shared_handle();
                                               if (debugger) i.set_debugger(debugger);
                                             });
    if (!run.error_reports.empty()) {
      state.SkipWithError(run.error_reports.front().c_str());
      return;
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(elapsed);
    seconds += elapsed;
    statements += shared->statement_counter.load();
  }
  if (seconds > 0)
    state.counters["statements_per_s"] = benchmark::Counter(static_cast<double>(statements) / seconds);
}

void BM_NoDebugger(benchmark::State& state) { run_loop(state, -1); }
void BM_DebuggerNoBreakpoints(benchmark::State& state) { run_loop(state, 0); }
void BM_DebuggerTenBreakpointsElsewhere(benchmark::State& state) { run_loop(state, 10); }

BENCHMARK(BM_NoDebugger)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DebuggerNoBreakpoints)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DebuggerTenBreakpointsElsewhere)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
