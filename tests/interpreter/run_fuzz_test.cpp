// Mutation fuzzing of the interpreter: the mutated games of the parser fuzz test that parse and build
// are run headless, each for a bounded number of statements, with an empty input and no window. Every
// run must end (by itself, by an error or at its statement budget) without a crash.
//
// ZV_FUZZ_INPUTS sets the number of mutated programs and ZV_FUZZ_SEED the seed, as for the parser.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "interpreter/debug_hook.h"
#include "interpreter/headless.h"
#include "support/fuzz_mutator.h"
#include "support/sanitizers.h"
#include "util/temp_dir.h"

namespace zv::interpreter::testing {
namespace {

using ::zv::testing::env_number;
using ::zv::testing::load_corpus;
using ::zv::testing::Mutator;

// Counts the statements every context of the run reaches and sets the run's quit flag at the budget:
// an endless loop, a thread or an event handler that never returns end there.
class StatementBudget final : public DebugHook {
 public:
  StatementBudget(std::uint64_t budget, std::shared_ptr<std::atomic<bool>> quit)
      : budget_(budget), quit_(std::move(quit)) {}
  bool should_break(const StatementLocation&, Interpreter&) override {
    if (count_.fetch_add(1, std::memory_order_relaxed) + 1 >= budget_) {
      quit_->store(true);
      spent_.store(true);
    }
    return false;
  }
  void on_break(const syntax::Statement&, Interpreter&) override {}  // DEBUGGER statements go on
  bool spent() const { return spent_.load(); }

 private:
  const std::uint64_t budget_;
  std::shared_ptr<std::atomic<bool>> quit_;
  std::atomic<std::uint64_t> count_{0};
  std::atomic<bool> spent_{false};
};

// A safety net, not a check: a run that still goes on after `soft` (a long DELAY, a wait that the
// statement budget does not see) is asked to quit; one still going after `hard` aborts the test,
// printing the program.
class RunGuard {
 public:
  RunGuard(std::chrono::milliseconds soft, std::chrono::seconds hard)
      : soft_(soft), hard_(hard), thread_([this] { watch(); }) {}
  ~RunGuard() {
    {
      std::lock_guard<std::mutex> lock(m_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void start(const std::string& source, std::shared_ptr<std::atomic<bool>> quit) {
    std::lock_guard<std::mutex> lock(m_);
    source_ = &source;
    quit_ = std::move(quit);
    since_ = std::chrono::steady_clock::now();
  }
  void stop() {
    std::lock_guard<std::mutex> lock(m_);
    source_ = nullptr;
    quit_.reset();
  }
  std::uint64_t stopped() const { return stopped_.load(); }

 private:
  void watch() {
    std::unique_lock<std::mutex> lock(m_);
    while (!done_) {
      cv_.wait_for(lock, std::chrono::milliseconds(50));
      if (!source_) continue;
      const auto took = std::chrono::steady_clock::now() - since_;
      if (quit_ && took > soft_) {
        quit_->store(true);
        quit_.reset();
        ++stopped_;
      }
      if (took > hard_) {
        std::fprintf(stderr, "run_fuzz: one program did not stop within %llds:\n%s\n",
                     static_cast<long long>(hard_.count()), source_->c_str());
        std::abort();
      }
    }
  }

  const std::chrono::milliseconds soft_;
  const std::chrono::seconds hard_;
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  const std::string* source_ = nullptr;
  std::shared_ptr<std::atomic<bool>> quit_;
  std::chrono::steady_clock::time_point since_;
  std::atomic<std::uint64_t> stopped_{0};
  std::thread thread_;
};

#if ZV_ASAN
constexpr std::uint64_t kRunFuzzInputs = 600;
#else
constexpr std::uint64_t kRunFuzzInputs = 1500;
#endif
constexpr std::uint64_t kStatementBudget = 2000;

TEST(RunFuzz, MutatedGamesRunWithinTheirStatementBudget) {
  const std::vector<std::string> corpus = load_corpus();
  ASSERT_GE(corpus.size(), 3u) << "the example games were not found under " << ZV_SOURCE_DIR;
  const std::uint64_t inputs = env_number("ZV_FUZZ_INPUTS", kRunFuzzInputs);
  const std::uint64_t seed = env_number("ZV_FUZZ_SEED", 39);
  Mutator mutator(corpus, seed);
  RunGuard guard(std::chrono::milliseconds(1000), std::chrono::seconds(60));

  std::uint64_t ran = 0, ended = 0, failed = 0, budget_spent = 0;
  for (std::uint64_t i = 0; i < inputs; ++i) {
    const std::string src = mutator.next();
    auto program = load_program(src, "main.bas");
    if (!program.ok()) continue;
    auto dir = TempDir::create("zv-fuzz-");
    ASSERT_TRUE(dir.ok());
    std::istringstream input;  // INPUT reads empty lines
    std::ostringstream output, errors;
    std::shared_ptr<StatementBudget> budget;
    HeadlessRun run = run_headless(*program, dir->path(), input, output, errors, [&](Interpreter& in) {
      budget = std::make_shared<StatementBudget>(kStatementBudget, in.shared().quit_flag);
      in.set_debugger(budget);
      guard.start(src, in.shared().quit_flag);
    });
    guard.stop();
    ++ran;
    if (budget->spent()) {
      ++budget_spent;
    } else if (run.error_reports.empty()) {
      ++ended;
    } else {
      ++failed;
    }
    // A runtime error is reported once.
    EXPECT_LE(run.error_reports.size(), 1u) << "input " << i << ":\n" << src;
  }
  std::printf(
      "run_fuzz: %llu mutated programs (seed %llu), %llu ran: %llu ended, %llu ended with a runtime "
      "error, %llu stopped at %llu statements, %llu stopped by the safety net\n",
      static_cast<unsigned long long>(inputs), static_cast<unsigned long long>(seed),
      static_cast<unsigned long long>(ran), static_cast<unsigned long long>(ended),
      static_cast<unsigned long long>(failed), static_cast<unsigned long long>(budget_spent),
      static_cast<unsigned long long>(kStatementBudget), static_cast<unsigned long long>(guard.stopped()));
  EXPECT_GT(ran, 0u);
}

}  // namespace
}  // namespace zv::interpreter::testing
