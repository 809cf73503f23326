// DebugHook: what the executor asks of an attached debugger. A debug adapter implements it and attaches
// it to the first context of a run with Interpreter::set_debugger; every child context made afterwards
// (timers, threads, event handlers, playback) shares the same debugger.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace zv::syntax {
struct Statement;
}

namespace zv::interpreter {

class Interpreter;

// Where a statement stands in the source; file is null when the statement carries no file name. The
// file name lives as long as the statement (it is not copied: the check runs before every statement).
struct StatementLocation {
  const std::string* file = nullptr;
  std::uint64_t line = 0;
  std::uint64_t column = 0;
};

// Both calls come from the thread of the context that reaches the statement; contexts run concurrently,
// so an implementation guards its own state.
class DebugHook {
 public:
  virtual ~DebugHook() = default;
  // Asked before every statement any context reaches, also those that will not run (after END, after an
  // error or once the window is closed): whether to stop there (breakpoints, stepping, pause requests).
  virtual bool should_break(const StatementLocation& location, Interpreter& in) = 0;
  // Stops at the statement and serves the debugger until it resumes; also called by DEBUGGER.
  virtual void on_break(const syntax::Statement& statement, Interpreter& in) = 0;

  // Read before every statement, inline: false when should_break would surely answer false, so the
  // executor passes the statement without calling it. A hook that keeps no quiet state of its own is
  // always asked.
  bool may_break() const noexcept {
    return watch_.load(std::memory_order_acquire) != 0 ||
           (pending_ != nullptr && pending_->load(std::memory_order_acquire));
  }

 protected:
  // Non-zero while every statement must be asked about. An implementation that clears it keeps it
  // non-zero for as long as it may want to stop (stepping, a pause asked for, breakpoints set), and
  // names in pending_ a flag that is raised while commands wait for it.
  std::atomic<std::uint32_t> watch_{~std::uint32_t{0}};
  const std::atomic<bool>* pending_ = nullptr;
};

}  // namespace zv::interpreter
