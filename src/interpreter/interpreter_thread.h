// The threads interpreter contexts run on, each with a stack large enough for deeply nested programs.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

namespace zv::interpreter {

// Stack sizes of the threads that run interpreter contexts, sized to what the depth guard lets a program
// use: kMaxCallDepth (4,000) nested SUB and FUNCTION calls whose bodies each nest a few blocks (some 1.5
// KB a level in an optimised build; several times that unoptimised or with a sanitizer's checks), plus
// the eighth of the stack that guard keeps in reserve (stack_guard.h). The guard measures the real stack,
// so a body nested deeper than that ends with the depth error sooner, never with an overflow; and the
// stacks stay small enough for hundreds of timers and threads within a few GiB of address space.
namespace detail {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr std::size_t kStackScale = 8;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr std::size_t kStackScale = 8;
#elif !defined(__OPTIMIZE__)
inline constexpr std::size_t kStackScale = 4;
#else
inline constexpr std::size_t kStackScale = 1;
#endif
#elif !defined(__OPTIMIZE__)
inline constexpr std::size_t kStackScale = 4;
#else
inline constexpr std::size_t kStackScale = 1;
#endif
}  // namespace detail

// The program's main line (one thread a run): room for bodies nested deeper at the full call depth.
inline constexpr std::size_t kInterpreterStackBytes = (std::size_t{64} << 20) * detail::kStackScale;
// Each timer, CALL THREAD thread, event handler and playback thread.
inline constexpr std::size_t kContextStackBytes = (std::size_t{16} << 20) * detail::kStackScale;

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
