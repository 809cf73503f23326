// The cost of the debugger's check before every statement: statements per second of a numeric loop
// without a debugger, with one attached and no breakpoints, and with ten breakpoints on lines the
// loop never reaches. The goal is to stay within 10% of the run without a debugger. Times are the
// process's CPU time (the interpreter thread does nearly all the work), which other programs running
// on the machine disturb far less than wall-clock time.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>

#include "debug/dap_session.h"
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

double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void run_loop(benchmark::State& state, int debugger_breakpoints) {
  auto program = zv::interpreter::load_program(kLoop, "bench.bas");
  if (!program.ok()) {
    state.SkipWithError(program.error().c_str());
    return;
  }
  std::shared_ptr<zv::debug::Debugger> debugger;
  if (debugger_breakpoints >= 0) {
    // The adapter's own client, writing to nowhere: with nothing queued the debugger reads its flag.
    static const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    auto client = std::make_shared<zv::debug::DapClient>(std::make_shared<zv::debug::DapTransport>(null_fd));
    debugger = std::make_shared<zv::debug::Debugger>(zv::debug::DebugMode::Programmatic, client);
    for (int i = 0; i < debugger_breakpoints; ++i)
      debugger->add_breakpoint_text("bench.bas:" + std::to_string(20 + i));
  }
  std::uint64_t statements = 0;
  double seconds = 0;
  for (auto _ : state) {
    const double start = process_cpu_seconds();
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
    const double elapsed = process_cpu_seconds() - start;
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
