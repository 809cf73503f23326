// The threads interpreter contexts run on, each with a stack large enough for deeply nested programs.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

namespace zv::interpreter {

// Stack size of the threads that run interpreter contexts; deep nesting needs room.
inline constexpr std::size_t kInterpreterStackBytes = std::size_t{512} << 20;

// Runs `body` on a new thread with a stack large enough for deep programs, and waits for it.
void run_on_interpreter_thread(const std::function<void()>& body);

// A thread with a stack large enough for deep programs; finished() turns true when its body returns.
class InterpreterThread {
 public:
  explicit InterpreterThread(std::function<void()> body);
  ~InterpreterThread();
  InterpreterThread(const InterpreterThread&) = delete;
  InterpreterThread& operator=(const InterpreterThread&) = delete;
  bool finished() const { return state_->done.load(std::memory_order_acquire); }
  void join();

 private:
  struct State {
    std::function<void()> body;
    std::atomic<bool> done{false};
  };
  std::shared_ptr<State> state_;
  unsigned long handle_ = 0;
  bool joinable_ = false;
};

}  // namespace zv::interpreter
