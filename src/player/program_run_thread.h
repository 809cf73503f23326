// The interpreter thread of one program run: started with a body, tested without blocking for
// its end, and joined. An exception that escapes the body ends the thread like a finished run.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace zv::player {

class InterpreterThread {
 public:
  InterpreterThread() = default;
  InterpreterThread(InterpreterThread&&) noexcept = default;
  InterpreterThread& operator=(InterpreterThread&&) noexcept;
  ~InterpreterThread();

  // Starts the thread. When the system refuses, the player stops at once with
  // "failed to spawn thread: " and the reason.
  static InterpreterThread spawn(std::function<void()> body);

  // True once the body has returned or thrown (never blocks).
  bool finished() const { return !done_ || done_->load(); }
  // Waits for the thread's end.
  void join();

 private:
  std::thread thread_;
  std::shared_ptr<std::atomic<bool>> done_;
};

}  // namespace zv::player
