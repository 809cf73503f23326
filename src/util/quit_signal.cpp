#include "util/quit_signal.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace zv::util {

namespace {

std::atomic<bool> g_signalled{false};
std::atomic<int> g_first_signal{0};
int g_pipe[2] = {-1, -1};
int g_end_pipe[2] = {-1, -1};  // readable once end_process_soon() was called

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the signal handler may only touch lock-free atomics");

extern "C" void on_quit_signal(int signo) {
  const int saved = errno;
  int none = 0;
  g_first_signal.compare_exchange_strong(none, signo);
  g_signalled.store(true);
  const char byte = 1;
  (void)!::write(g_pipe[1], &byte, 1);  // non-blocking: a full pipe is readable already
  errno = saved;
}

// What the watcher needs beside the signal itself. Never destroyed: the watcher may still run
// while the program's static objects go away.
struct ForcedExitState {
  std::mutex mu;
  std::condition_variable cv;
  int holds = 0;                  // under `mu`
  std::set<std::string> folders;  // under `mu`
};

ForcedExitState& forced_exit_state() {
  static ForcedExitState* state = new ForcedExitState();
  return *state;
}

// The finishes of the live ForcedExitFinish registrations. Never destroyed, as ForcedExitState.
struct ForcedExitFinishes {
  std::mutex mu;
  std::vector<const std::function<void()>*> live;  // under `mu`
  bool ran = false;                                // under `mu`: the forced exit has run them
};

ForcedExitFinishes& forced_exit_finishes() {
  static ForcedExitFinishes* finishes = new ForcedExitFinishes();
  return *finishes;
}

// Runs every live finish once, before the forced exit takes the state's lock: a finish may write a
// file, whose ForcedExitHold takes it.
void run_forced_exit_finishes() {
  ForcedExitFinishes& f = forced_exit_finishes();
  std::lock_guard lock(f.mu);
  if (f.ran) return;
  f.ran = true;
  for (const std::function<void()>* finish : f.live) (*finish)();
}

// Waits without end until a quit signal came or end_process_soon() was called.
void wait_for_end_request() {
  pollfd p[2] = {{g_pipe[0], POLLIN, 0}, {g_end_pipe[0], POLLIN, 0}};
  for (;;) {
    const int n = ::poll(p, g_end_pipe[0] < 0 ? 1 : 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0 && ((p[0].revents | p[1].revents) & (POLLIN | POLLHUP)) != 0) return;
  }
}

// Called with the state's lock held, so that no hold (a file being written) begins after the
// decision to end the process.
[[noreturn]] void force_exit(ForcedExitState& s) {
  for (const std::string& folder : s.folders) {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  ::_exit(0);
}

void watch_quit_signal() {
  pthread_setname_np(pthread_self(), "quit-signal");
  wait_for_end_request();
  ForcedExitState& s = forced_exit_state();
  std::this_thread::sleep_for(kForcedExitGrace);
  run_forced_exit_finishes();
  std::unique_lock lock(s.mu);
  // A child is being waited for, or a file written: each ends by itself, and the wait soon after.
  s.cv.wait(lock, [&] { return s.holds == 0; });
  force_exit(s);
}

}  // namespace

void install_quit_signals() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    if (::pipe2(g_end_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_end_pipe[0] = g_end_pipe[1] = -1;
    struct sigaction sa {};
    sa.sa_handler = on_quit_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    try {
      std::thread(watch_quit_signal).detach();
    } catch (const std::system_error&) {
      // No watcher: the loops and waits still end on the signal, only the forced exit is missing.
    }
  });
}

bool quit_signalled() { return g_signalled.load(); }

int quit_signal_number() { return g_first_signal.load(); }

int quit_signal_fd() { return g_pipe[0]; }

void end_process_soon() {
  if (g_end_pipe[1] < 0) return;
  const char byte = 1;
  (void)!::write(g_end_pipe[1], &byte, 1);  // non-blocking: a full pipe is readable already
}

bool end_process_now() {
  if (g_end_pipe[1] < 0) return false;
  run_forced_exit_finishes();
  ForcedExitState& s = forced_exit_state();
  std::unique_lock lock(s.mu);
  s.cv.wait(lock, [&] { return s.holds == 0; });
  force_exit(s);
}

ForcedExitHold::ForcedExitHold() {
  ForcedExitState& s = forced_exit_state();
  std::lock_guard lock(s.mu);
  ++s.holds;
}

ForcedExitHold::~ForcedExitHold() {
  ForcedExitState& s = forced_exit_state();
  {
    std::lock_guard lock(s.mu);
    --s.holds;
  }
  s.cv.notify_all();
}

ForcedExitFinish::ForcedExitFinish(std::function<void()> finish) : finish_(std::move(finish)) {
  ForcedExitFinishes& f = forced_exit_finishes();
  std::lock_guard lock(f.mu);
  f.live.push_back(&finish_);
}

ForcedExitFinish::~ForcedExitFinish() {
  ForcedExitFinishes& f = forced_exit_finishes();
  std::lock_guard lock(f.mu);  // waits while the forced exit runs the finish
  std::erase(f.live, &finish_);
}

void remove_at_forced_exit(const std::filesystem::path& folder) {
  ForcedExitState& s = forced_exit_state();
  std::lock_guard lock(s.mu);
  s.folders.insert(folder.string());
}

void forget_at_forced_exit(const std::filesystem::path& folder) {
  ForcedExitState& s = forced_exit_state();
  std::lock_guard lock(s.mu);
  s.folders.erase(folder.string());
}

}  // namespace zv::util
