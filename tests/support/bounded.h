// Time and memory bounds for the tests of hostile inputs: a watchdog that ends the process when one
// input runs too long (a hang must end a fuzz run, not stall it), and a run of one piece of work in a
// child process under an address-space limit, whose time and peak memory the parent measures.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "support/sanitizers.h"

namespace zv::testing {

// Aborts the process, describing the input, when one input takes longer than `limit`.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit) : limit_(limit), thread_([this] { watch(); }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(m_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void start(const std::string& input) {
    std::lock_guard<std::mutex> lock(m_);
    input_ = &input;
    since_ = std::chrono::steady_clock::now();
  }
  void stop() {
    std::lock_guard<std::mutex> lock(m_);
    input_ = nullptr;
  }

 private:
  void watch() {
    std::unique_lock<std::mutex> lock(m_);
    while (!done_) {
      cv_.wait_for(lock, std::chrono::milliseconds(200));
      if (input_ && std::chrono::steady_clock::now() - since_ > limit_) {
        std::fprintf(stderr, "one input took longer than %llds (%zu bytes):\n",
                     static_cast<long long>(limit_.count()), input_->size());
        for (unsigned char c : *input_) {
          if (c >= 0x20 && c < 0x7F && c != '\\') std::fputc(c, stderr);
          else std::fprintf(stderr, "\\x%02X", c);
        }
        std::fputc('\n', stderr);
        std::abort();
      }
    }
  }

  std::chrono::seconds limit_;
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  const std::string* input_ = nullptr;
  std::chrono::steady_clock::time_point since_;
  std::thread thread_;
};

struct BoundedRun {
  bool finished = false;  // the work returned within the time limit without failing
  double seconds = 0;     // wall time until the child ended
  long peak_kib = 0;      // the child's peak resident memory
  std::string why;        // how the child ended, when it did not finish
};

// The address-space limit only holds without the sanitizers, which reserve far more address space
// than they use.
#if ZV_ASAN || ZV_TSAN
inline constexpr bool kMemoryLimited = false;
#else
inline constexpr bool kMemoryLimited = true;
#endif

// Runs `work` in a child process that may add at most `extra_mib` MiB to its address space and may
// take `seconds`; `work` returns false for a failure. Only the work's own result crosses back, as the
// exit status: assertions belong in the parent.
inline BoundedRun run_bounded(const std::function<bool()>& work, long extra_mib, int seconds) {
  std::fflush(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (kMemoryLimited) {
      long vm_kib = 0;
      std::ifstream status("/proc/self/status");
      for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0) vm_kib = std::strtol(line.c_str() + 7, nullptr, 10);
      const rlim_t limit = static_cast<rlim_t>(vm_kib + extra_mib * 1024) * 1024;
      struct rlimit r {limit, limit};
      ::setrlimit(RLIMIT_AS, &r);
    }
    ::alarm(static_cast<unsigned>(seconds));
    bool ok = false;
    try {
      ok = work();
    } catch (...) {
      ok = false;
    }
    ::_exit(ok ? 0 : 3);
  }
  BoundedRun out;
  if (pid < 0) {
    out.why = "fork failed";
    return out;
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  out.peak_kib = usage.ru_maxrss;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    out.finished = true;
  } else if (WIFSIGNALED(status)) {
    out.why = WTERMSIG(status) == SIGALRM ? "ran longer than " + std::to_string(seconds) + " s"
                                          : "ended by signal " + std::to_string(WTERMSIG(status));
  } else {
    out.why = "failed (status " + std::to_string(WEXITSTATUS(status)) + "; out of memory counts here)";
  }
  return out;
}

}  // namespace zv::testing
