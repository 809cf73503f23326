// The debugger behind the executor's statement hook: breakpoints, stepping, pause requests and the
// answers about threads, call stack and variables. Stops are reported to a programmatic client (the
// debug adapter) or served by the text console on standard input and standard error.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "core/registry.h"
#include "core/value.h"
#include "interpreter/debug_hook.h"
#include "util/line_map.h"

namespace zv::debug {

enum class DebugMode : std::uint8_t { Interactive = 0, Programmatic = 1 };

// How far the program may run before the next stop.
enum class StepMode : std::uint8_t {
  Continue = 0,  // only breakpoints, pauses and DEBUGGER statements stop
  Step = 1,      // every statement stops
  Next = 2,      // stops at a call depth at most the recorded one
  Out = 3,       // stops at a call depth below the recorded one
};

enum class StopReason : std::uint8_t { Breakpoint = 0, Step = 1, Pause = 2, Entry = 3 };

// "breakpoint", "step", "pause" or "entry".
std::string_view stop_reason_text(StopReason reason);

// A breakpoint: a line, limited to one file name when `file` is set. Two breakpoints are the same
// when both fields are equal (file names compared as written).
struct DebugBreakpoint {
  std::shared_ptr<const std::string> file;
  std::uint64_t line = 0;

  // "file:line", or the line alone.
  std::string text() const;
  // Reads the text form back: an optional file, ":" (the last one) and an unsigned decimal line.
  static std::optional<DebugBreakpoint> parse(std::string_view text);
  // The location has the breakpoint's line and, when the breakpoint names a file, a file of the
  // same name (the part after the last "/", ASCII letters compared without case).
  bool matches(const std::string* location_file, std::uint64_t location_line) const;

  friend bool operator==(const DebugBreakpoint& a, const DebugBreakpoint& b);
};

struct DebugBreakpointHash {
  std::size_t operator()(const DebugBreakpoint& b) const noexcept;
};

// Where a statement is, as the debugger reports it.
struct DebugLocation {
  std::optional<std::string> file;
  std::uint64_t line = 0;
  friend bool operator==(const DebugLocation&, const DebugLocation&) = default;
};

// What a programmatic client asks of the debugger.
namespace command {
struct SetBreakpoint {
  std::optional<std::string> file;
  std::int64_t line = 0;
};
struct ClearBreakpoint {
  std::optional<std::string> file;
  std::int64_t line = 0;
};
// The lines of one file replaced at once: the breakpoints on `clear` removed, then those on `set`
// added (an editor's "setBreakpoints").
struct ReplaceBreakpoints {
  std::optional<std::string> file;
  std::vector<std::int64_t> clear;
  std::vector<std::int64_t> set;
};
struct Continue {};
struct StepIn {};
struct Next {};
struct StepOut {};
struct Pause {};
struct Evaluate {
  std::string expression;  // a variable name
};
struct GetLocals {};
struct GetGlobals {};
struct GetStackTrace {};
struct GetThreads {};
struct Terminate {};
}  // namespace command

using DebugCommand =
    std::variant<command::SetBreakpoint, command::ClearBreakpoint, command::ReplaceBreakpoints,
                 command::Continue, command::StepIn,
                 command::Next, command::StepOut, command::Pause, command::Evaluate, command::GetLocals,
                 command::GetGlobals, command::GetStackTrace, command::GetThreads, command::Terminate>;

struct DebugVariable {
  std::string name;
  std::string value;  // format_value
  std::string type;   // type_name
  friend bool operator==(const DebugVariable&, const DebugVariable&) = default;
};

struct DebugFrame {
  std::string name;  // the call-stack entry
  std::optional<std::string> file;
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  friend bool operator==(const DebugFrame&, const DebugFrame&) = default;
};

struct DebugThread {
  std::string name;
  friend bool operator==(const DebugThread&, const DebugThread&) = default;
};

// What the debugger tells its client.
namespace event {
struct Stopped {
  StopReason reason = StopReason::Breakpoint;
  std::optional<std::string> file;
  std::uint64_t line = 0;
};
struct Continued {};
struct EvaluateResult {
  std::string expression;  // upper case
  std::string value;
  std::string type;
  bool found = false;
};
struct Variables {
  std::vector<DebugVariable> variables;
};
struct StackTrace {
  std::vector<DebugFrame> frames;  // innermost call first
};
struct Threads {
  std::vector<DebugThread> threads;
};
struct Terminated {};
}  // namespace event

using DebugEvent = std::variant<event::Stopped, event::Continued, event::EvaluateResult, event::Variables,
                                event::StackTrace, event::Threads, event::Terminated>;

// The programmatic client. Every call comes from an interpreter thread, with no debugger lock held.
class DebugClient {
 public:
  virtual ~DebugClient() = default;
  virtual void on_event(DebugEvent event) = 0;
  // The oldest queued command, or nothing; never waits.
  virtual std::optional<DebugCommand> next_command() = 0;
  // False only when the queue was last found empty.
  virtual bool has_pending_command() = 0;
  // The flag that has_pending_command reads, when the client keeps one: the debugger then reads it
  // directly before every statement instead of calling through the interface.
  virtual const std::atomic<bool>* pending_flag() const { return nullptr; }
};

// The type name of a value: "STRING", "INTEGER", "FLOAT", "RANGE", "ARRAY", "MUTATION",
// "COORDINATE" or "OBJECT".
std::string_view type_name(const core::Value& value);

// Where the console reads its lines and writes its text (standard input and standard error unless
// set otherwise). Lines are read one at a time under the reader's lock, so with several stopped
// threads each line goes to the console that asks first.
class ConsoleInput {
 public:
  explicit ConsoleInput(int fd) : fd_(fd) {}
  enum class Read { Line, End, Error };
  // One line without its "\n"; End when the input is over and nothing is left.
  Read read_line(std::string& line);

 private:
  std::mutex mu_;
  int fd_;
  std::string buffer_;
  bool end_ = false;
};

class Debugger final : public interpreter::DebugHook {
 public:
  Debugger(DebugMode mode, std::shared_ptr<DebugClient> client);

  void set_line_map(std::shared_ptr<const LineMap> map);
  // A pause asked for before the next statement (the debug adapter's stop on entry).
  void request_pause(bool on) {
    if (on)
      watch_.fetch_or(kPauseBit);
    else
      watch_.fetch_and(~kPauseBit);
  }
  bool pause_requested() const { return (watch_.load(std::memory_order_acquire) & kPauseBit) != 0; }
  DebugMode mode() const { return static_cast<DebugMode>(mode_.load(std::memory_order_relaxed)); }
  StepMode step_mode() const { return static_cast<StepMode>(watch_.load(std::memory_order_acquire) & kStepBits); }
  std::uint64_t step_depth() const { return step_depth_.load(std::memory_order_acquire); }

  bool should_break(const interpreter::StatementLocation& location, interpreter::Interpreter& in) override;
  void on_break(const syntax::Statement& statement, interpreter::Interpreter& in) override;

  DebugLocation resolve_location(const interpreter::StatementLocation& location) const;
  std::vector<DebugBreakpoint> list_breakpoints() const;
  void add_breakpoint(DebugBreakpoint breakpoint);
  bool remove_breakpoint(const DebugBreakpoint& breakpoint);
  void replace_breakpoints(const command::ReplaceBreakpoints& change);

  // The rendering of a value in debugger output.
  static std::string format_value(const core::Value& value);

  // ---- console ----
  // The console's input and output: `input` shared by every debugger that reads the same stream,
  // `output_fd` the descriptor its text is written to.
  void set_console_io(std::shared_ptr<ConsoleInput> input, int output_fd);
  void enter_console(const syntax::Statement& statement, interpreter::Interpreter& in);
  void run_console(interpreter::Interpreter& in);
  bool add_breakpoint_text(std::string_view text);
  bool remove_breakpoint_text(std::string_view text);

 private:
  // The step mode, the pause request and whether breakpoints are set live together in watch_, which
  // the executor reads before every statement (DebugHook::may_break): the low bits hold the step mode.
  static constexpr std::uint32_t kStepBits = 0x3;
  static constexpr std::uint32_t kPauseBit = 0x4;
  static constexpr std::uint32_t kBreakpointsBit = 0x8;
  static constexpr std::uint32_t kAlwaysAskBit = 0x10;  // a client whose queue has no flag to read
  static_assert(static_cast<std::uint32_t>(StepMode::Out) <= kStepBits);

  void set_step(StepMode mode, std::optional<std::uint64_t> depth);
  bool take_pause_request() { return (watch_.fetch_and(~kPauseBit) & kPauseBit) != 0; }
  bool client_has_commands() {
    if (client_pending_) return client_pending_->load(std::memory_order_acquire);
    return client_ && client_->has_pending_command();
  }
  void drain_commands(interpreter::Interpreter& in, bool& pause);
  // Handles a query or Terminate (the answers do not depend on whether the thread is stopped); false
  // for the other commands.
  bool answer(const DebugCommand& command, interpreter::Interpreter& in);
  bool breakpoint_at(const interpreter::StatementLocation& location) const;
  // Under the breakpoints' write lock: the set and its index change together.
  void insert_breakpoint(DebugBreakpoint breakpoint);
  bool erase_breakpoint(const DebugBreakpoint& breakpoint);
  void index_breakpoint(const DebugBreakpoint& breakpoint, bool add);
  void console_write(std::string_view text) const;

  static constexpr std::size_t kFilterWords = 16;  // one bit per line number modulo 1024

  // A breakpoint as locations look it up: its line, and the last component of its file in lower
  // case (empty, with `any_file`, for a breakpoint on every file). Several breakpoints can share
  // one key ("a/Main.bas" and "b/main.bas"), hence the counts.
  struct MatchKey {
    std::uint64_t line = 0;
    std::string name;
    bool any_file = false;
    friend bool operator==(const MatchKey&, const MatchKey&) = default;
  };
  struct MatchKeyHash {
    std::size_t operator()(const MatchKey& k) const noexcept;
  };

  mutable std::shared_mutex breakpoints_mu_;
  std::unordered_set<DebugBreakpoint, DebugBreakpointHash> breakpoints_;
  std::unordered_map<MatchKey, std::uint32_t, MatchKeyHash> match_counts_;  // under breakpoints_mu_
  std::uint32_t filter_counts_[kFilterWords * 64] = {};                    // under breakpoints_mu_
  std::atomic<std::size_t> breakpoint_count_{0};
  // One bit per line number modulo 1024, set while a breakpoint has such a line: most statements
  // are passed over without taking the lock.
  std::atomic<std::uint64_t> line_filter_[kFilterWords] = {};
  const std::shared_ptr<DebugClient> client_;
  const std::atomic<bool>* const client_pending_;  // the client's own flag, when it offers one
  std::atomic<std::uint64_t> step_depth_{0};
  mutable std::shared_mutex line_map_mu_;
  std::shared_ptr<const LineMap> line_map_;
  std::atomic<std::uint8_t> mode_;
  std::atomic<bool> paused_{false};
  std::shared_ptr<ConsoleInput> console_input_;
  int console_fd_ = 2;
  std::atomic<bool> console_ended_{false};  // standard input is over: the console no longer stops
};

// The name of a variable as the program writes it: ASCII letters in upper case (other characters as
// they are), so the debugger finds what the program finds whatever the case typed.
std::string variable_key(std::string_view name);

}  // namespace zv::debug
