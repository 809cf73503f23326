// One source line `x = 0+1+1+…` of 100,000, 500,000 and 2,000,000 terms, compiled (parse, build, forms)
// and run. Goal: time and memory linear in the line; 2,000,000 terms in at most 5 s and 400 MB,
// 500,000 in at most 1.5 s.
//
// Long list lines: a coordinate literal, a PRINT list, a DATA line and call arguments of 10,000,
// 100,000 (the most values a statement may hold) and 2,000,000 items, compiled and run. Goal: a list
// within the limit in at most 1 s and 100 MB; one past it refused (`refused` = 1) in at most 1 s and
// 100 MB, never read to its end.
//
// Each measurement runs in a child process of its own, so that its peak resident memory (`peak_MB`,
// the whole process's) is its own and not the largest of the run; the time is the child's wall-clock
// time, reported as the iteration time, and `cpu_s` its processor time (user and system), which a
// loaded machine stretches less.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>

#include "grammar/parser.h"
#include "interpreter/headless.h"

namespace {

std::string long_line(std::int64_t terms) {
  std::string source = "x = 0";
  source.reserve(static_cast<std::size_t>(terms) * 2 + 32);
  for (std::int64_t i = 1; i < terms; ++i) source += "+1";
  source += "\nPRINT x\n";
  return source;
}

// In the child: compiles and runs the program; exit status 0 when it printed the sum.
[[noreturn]] void compile_and_run(const std::string& source, std::int64_t terms) {
  auto program = zv::interpreter::load_program(source, "long.bas");
  if (!program.ok()) _exit(2);
  std::istringstream in;
  std::ostringstream out, err;
  auto run = zv::interpreter::run_headless(*program, std::filesystem::temp_directory_path(), in, out, err);
  if (!run.error_reports.empty()) _exit(3);
  _exit(out.str().find(std::to_string(terms - 1)) == std::string::npos ? 4 : 0);
}

// Runs `child` (which ends the process, status 0 for success) in a child process per iteration and
// reports its wall-clock time, peak memory and processor time.
template <typename Child>
void measure_in_child(benchmark::State& state, const std::string& source, const Child& child) {
  double peak_mb = 0;
  double cpu_s = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) {
      state.SkipWithError("fork failed");
      return;
    }
    if (pid == 0) child();
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError(("the child failed with status " + std::to_string(status)).c_str());
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    peak_mb = std::max(peak_mb, static_cast<double>(usage.ru_maxrss) / 1024.0);  // ru_maxrss is in KiB
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    cpu_s = std::max(cpu_s, seconds(usage.ru_utime) + seconds(usage.ru_stime));
  }
  state.counters["peak_MB"] = peak_mb;
  state.counters["cpu_s"] = cpu_s;
  state.counters["source_MB"] = static_cast<double>(source.size()) / (1024.0 * 1024.0);
}

void BM_LongAdditionLine(benchmark::State& state) {
  const std::int64_t terms = state.range(0);
  const std::string source = long_line(terms);
  measure_in_child(state, source, [&] { compile_and_run(source, terms); });
}

enum ListKind : std::int64_t { Coordinates, PrintList, DataLine, CallArguments };
constexpr auto kMostValues = static_cast<std::int64_t>(zv::grammar::Parser::kDefaultMaxValues);

std::string list_line(ListKind kind, std::int64_t items) {
  std::string list = "1";
  list.reserve(static_cast<std::size_t>(items) * 2);
  for (std::int64_t i = 1; i < items; ++i) (list += kind == PrintList ? ';' : ',') += '1';
  switch (kind) {
    case Coordinates:
      return "x = (" + list + ")\nPRINT 1\n";
    case PrintList:
      return "PRINT " + list + "\n";
    case DataLine:
      return "DATA \"d\"\n" + list + "\nEND DATA\nPRINT 1\n";
    case CallArguments:
      // The call is refused when it runs (f takes one argument): the line is compiled all the same.
      return "FUNCTION f(a)\nRETURN a\nEND FUNCTION\nx = f(" + list + ")\n";
  }
  return {};
}

// In the child: a list within the limit compiles and runs, one past it is refused; exit status 0 when
// it went so.
[[noreturn]] void compile_list_and_run(const std::string& source, std::int64_t items) {
  auto program = zv::interpreter::load_program(source, "list.bas");
  if (program.ok() != (items <= kMostValues)) _exit(2);
  if (!program.ok()) _exit(0);
  std::istringstream in;
  std::ostringstream out, err;
  zv::interpreter::run_headless(*program, std::filesystem::temp_directory_path(), in, out, err);
  _exit(0);
}

void BM_LongListLine(benchmark::State& state) {
  const auto kind = static_cast<ListKind>(state.range(0));
  const std::int64_t items = state.range(1);
  const std::string source = list_line(kind, items);
  measure_in_child(state, source, [&] { compile_list_and_run(source, items); });
  state.counters["refused"] = items > kMostValues ? 1 : 0;
}

BENCHMARK(BM_LongAdditionLine)
    ->Arg(100'000)
    ->Arg(500'000)
    ->Arg(2'000'000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_LongListLine)
    ->ArgNames({"kind", "items"})
    ->ArgsProduct({{Coordinates, PrintList, DataLine, CallArguments}, {10'000, kMostValues, 2'000'000}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
