/*
 * Decides before a statement whether the running thread stops, and serves the client or the
 * console while it is stopped. should_break first works off queued client commands, then tests the
 * pause request, the step mode and last the breakpoints; on_break names the reason for the stop
 * and handles commands until a resume, a quit or the end of the program. Step mode, pause request
 * and breakpoint presence share the atomic watch_, while the breakpoint set and its lookup index
 * change together under breakpoints_mu_. A Pause command found by should_break reaches on_break
 * through a thread-local flag.
 */
#include "debug/debugger.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "core/error_text.h"
#include "core/registry.h"
#include "core/thread_id.h"
#include "interpreter/interpreter.h"
#include "syntax/ast.h"
#include "util/text.h"

namespace zv::debug {

namespace {

// Joins several lambdas into one visitor: the using declaration puts all their call operators into
// one overload set, so std::visit picks the one for the command's type and a generic lambda takes
// the rest.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Set by should_break when it answers true for a Pause command; taken by the on_break that follows on
// the same thread.
thread_local bool tl_pause_stop = false;

// Only "/" separates, so "src/Main.bas" gives "Main.bas" and "src/" gives an empty name. The
// result points into the argument and must not outlive it.
std::string_view last_component(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string number_list(const std::vector<std::int64_t>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(items[i]);
  }
  return out + "]";
}

std::string number_list(const std::vector<std::uint64_t>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(items[i]);
  }
  return out + "]";
}

std::uint64_t filter_bit(std::uint64_t line) { return std::uint64_t{1} << (line & 63); }
std::size_t filter_word(std::uint64_t line, std::size_t words) { return (line >> 6) % words; }

// No file leaves the pointer null, which means every file; an empty file name is kept as a name
// and makes a different breakpoint.
DebugBreakpoint breakpoint_of(const std::optional<std::string>& file, std::int64_t line) {
  DebugBreakpoint b;
  if (file) b.file = std::make_shared<const std::string>(*file);
  b.line = static_cast<std::uint64_t>(line);
  return b;
}

}  // namespace

std::string_view stop_reason_text(StopReason reason) {
  switch (reason) {
    case StopReason::Breakpoint:
      return "breakpoint";
    case StopReason::Step:
      return "step";
    case StopReason::Pause:
      return "pause";
    case StopReason::Entry:
      return "entry";
  }
  return "breakpoint";
}

// ---------------------------------------------------------------------------------------------------
// Breakpoints

std::string DebugBreakpoint::text() const {
  if (file) return *file + ":" + std::to_string(line);
  return std::to_string(line);
}

std::optional<DebugBreakpoint> DebugBreakpoint::parse(std::string_view text) {
  text = core::trim(text);
  std::optional<std::string_view> file;
  std::string_view digits = text;
  if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
    file = text.substr(0, colon);
    digits = text.substr(colon + 1);
  }
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t line = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // The limit is rearranged so that the test itself cannot overflow. After 1844674407370955161,
    // a digit 5 still fits and gives the largest 64-bit value, while a digit 6 is refused.
    if (line > (UINT64_MAX - d) / 10) return std::nullopt;
    line = line * 10 + d;
  }
  DebugBreakpoint b;
  if (file) b.file = std::make_shared<const std::string>(*file);
  b.line = line;
  return b;
}

// Directories play no part, so a breakpoint on "a/Main.bas" matches a location in "b/main.bas". A
// breakpoint that names a file never matches a location without one.
bool DebugBreakpoint::matches(const std::string* location_file, std::uint64_t location_line) const {
  if (line != location_line) return false;
  if (!file) return true;
  if (!location_file) return false;
  return util::ascii_iequals(last_component(*file), last_component(*location_file));
}

// Compares the names and not the pointers, since equal breakpoints usually hold separate strings.
// This is stricter than matches: "a/Main.bas" and "b/main.bas" stay two entries of the set
// although they stop at the same places.
bool operator==(const DebugBreakpoint& a, const DebugBreakpoint& b) {
  if (a.line != b.line || static_cast<bool>(a.file) != static_cast<bool>(b.file)) return false;
  return !a.file || *a.file == *b.file;
}

// Hashes the file's text and not its pointer, because breakpoints that compare equal must hash
// alike.
std::size_t DebugBreakpointHash::operator()(const DebugBreakpoint& b) const noexcept {
  std::size_t h = std::hash<std::uint64_t>{}(b.line);
  if (b.file) h ^= std::hash<std::string>{}(*b.file) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

// ---------------------------------------------------------------------------------------------------
// Values

std::string_view type_name(const core::Value& value) {
  switch (value.kind()) {
    case core::ValueKind::String:
      return "STRING";
    case core::ValueKind::Integer:
      return "INTEGER";
    case core::ValueKind::Float:
      return "FLOAT";
    case core::ValueKind::Range:
      return "RANGE";
    case core::ValueKind::Array:
      return "ARRAY";
    case core::ValueKind::Mutation:
      return "MUTATION";
    case core::ValueKind::Coordinate:
      return "COORDINATE";
    case core::ValueKind::Object:
      return "OBJECT";
  }
  return "INTEGER";
}

// Strings are quoted without escaping what is inside them, and an array shows only its size and
// shape, not its elements. The kinds that leave the switch use the value's own display text.
std::string Debugger::format_value(const core::Value& value) {
  switch (value.kind()) {
    case core::ValueKind::String:
      return "\"" + *value.as_string() + "\"";
    case core::ValueKind::Range: {
      const core::Range& r = *value.as_range();
      return "(" + number_list(r.start) + ") - (" + number_list(r.end) + ")";
    }
    case core::ValueKind::Array: {
      const core::ArrayRef& a = *value.as_array();
      return "[Array: " + std::to_string(a.size()) + " elements, shape " + number_list(a.dimensions()) + "]";
    }
    case core::ValueKind::Mutation: {
      std::string out = "Mutation[";
      const auto& points = value.as_mutation()->coords;
      for (std::size_t i = 0; i < points.size(); ++i) {
        if (i) out += ", ";
        out += "(" + std::to_string(points[i].x) + ", " + std::to_string(points[i].y) + ")";
      }
      return out + "]";
    }
    case core::ValueKind::Integer:
    case core::ValueKind::Float:
    case core::ValueKind::Coordinate:
    case core::ValueKind::Object:
      break;
  }
  return value.display();
}

std::string variable_key(std::string_view name) { return util::ascii_upper(name); }

// ---------------------------------------------------------------------------------------------------
// The debugger

Debugger::Debugger(DebugMode mode, std::shared_ptr<DebugClient> client)
    : client_(std::move(client)),
      client_pending_(client_ ? client_->pending_flag() : nullptr),
      mode_(static_cast<std::uint8_t>(mode)) {
  pending_ = client_pending_;
  // A client without a flag has to be asked through the interface, so this bit keeps watch_ from
  // reading as idle. The other updates of watch_ touch only their own bits, so it stays set for
  // the debugger's whole life.
  watch_.store(client_ && !client_pending_ ? kAlwaysAskBit : 0);
}

void Debugger::set_line_map(std::shared_ptr<const LineMap> map) {
  std::unique_lock lock(line_map_mu_);
  line_map_ = std::move(map);
}

// A location that carries its own file is final and skips the line map. Otherwise the map may
// translate the line to another file and line; with no map or no entry the line comes back
// unchanged and without a file. Names are copied, so the result does not depend on the lock or the
// map.
DebugLocation Debugger::resolve_location(const interpreter::StatementLocation& location) const {
  if (location.file) return DebugLocation{*location.file, location.line};
  {
    std::shared_lock lock(line_map_mu_);
    if (line_map_) {
      if (const LineMapEntry* entry = line_map_lookup(*line_map_, location.line))
        return DebugLocation{entry->file ? std::optional<std::string>(*entry->file) : std::nullopt, entry->line};
    }
  }
  return DebugLocation{std::nullopt, location.line};
}

std::vector<DebugBreakpoint> Debugger::list_breakpoints() const {
  std::shared_lock lock(breakpoints_mu_);
  return {breakpoints_.begin(), breakpoints_.end()};
}

void Debugger::add_breakpoint(DebugBreakpoint breakpoint) {
  std::unique_lock lock(breakpoints_mu_);
  insert_breakpoint(std::move(breakpoint));
}

bool Debugger::remove_breakpoint(const DebugBreakpoint& breakpoint) {
  std::unique_lock lock(breakpoints_mu_);
  return erase_breakpoint(breakpoint);
}

// Clearing comes first, so a line in both lists stays set: clear {3, 5} and set {5, 7} leave 5 and
// 7. One lock spans both loops, so list_breakpoints never returns a half-replaced list.
void Debugger::replace_breakpoints(const command::ReplaceBreakpoints& change) {
  std::unique_lock lock(breakpoints_mu_);
  for (std::int64_t line : change.clear) erase_breakpoint(breakpoint_of(change.file, line));
  for (std::int64_t line : change.set) insert_breakpoint(breakpoint_of(change.file, line));
}

void Debugger::insert_breakpoint(DebugBreakpoint breakpoint) {
  auto [it, added] = breakpoints_.insert(std::move(breakpoint));
  // A duplicate must not reach the index: it would be counted twice, and the single erase later
  // would leave a match behind with no breakpoint.
  if (!added) return;
  index_breakpoint(*it, true);
  // The filter bit is set before the count announces the breakpoint, so a reader never misses it.
  breakpoint_count_.store(breakpoints_.size(), std::memory_order_release);
  watch_.fetch_or(kBreakpointsBit);
}

bool Debugger::erase_breakpoint(const DebugBreakpoint& breakpoint) {
  auto it = breakpoints_.find(breakpoint);
  if (it == breakpoints_.end()) return false;
  // The index reads the breakpoint through the iterator, so this has to come before the erase that
  // destroys it.
  index_breakpoint(*it, false);
  breakpoints_.erase(it);
  breakpoint_count_.store(breakpoints_.size(), std::memory_order_release);
  // The bit goes only with the last breakpoint. Inserting sets it under the same lock, so this
  // cannot wipe out the bit of a breakpoint added meanwhile.
  if (breakpoints_.empty()) watch_.fetch_and(~kBreakpointsBit);
  return true;
}

// A file such as "src/" has an empty last component, the same name as a breakpoint on every file;
// any_file keeps the two apart here and in the comparison.
std::size_t Debugger::MatchKeyHash::operator()(const MatchKey& k) const noexcept {
  std::size_t h = std::hash<std::uint64_t>{}(k.line) ^ (k.any_file ? 0x51ed270b27a4c9f3ULL : 0);
  return h ^ (std::hash<std::string>{}(k.name) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

void Debugger::index_breakpoint(const DebugBreakpoint& b, bool add) {
  MatchKey key{b.line, b.file ? util::ascii_lower(last_component(*b.file)) : std::string(), !b.file};
  const std::size_t word = filter_word(b.line, kFilterWords);
  std::uint32_t& lines_here = filter_counts_[word * 64 + (b.line & 63)];
  if (add) {
    ++match_counts_[std::move(key)];
    if (lines_here++ == 0) line_filter_[word].fetch_or(filter_bit(b.line), std::memory_order_release);
    return;
  }
  // An entry must be erased at zero and not merely left there, because breakpoint_at tests whether
  // the key is present and does not look at its count.
  if (auto it = match_counts_.find(key); it != match_counts_.end() && --it->second == 0) match_counts_.erase(it);
  if (--lines_here == 0) line_filter_[word].fetch_and(~filter_bit(b.line), std::memory_order_release);
}

bool Debugger::breakpoint_at(const interpreter::StatementLocation& location) const {
  if (breakpoint_count_.load(std::memory_order_acquire) == 0) return false;
  // Lives outside the branch because file may point into it until the last lookup.
  DebugLocation resolved;
  const std::string* file = nullptr;
  std::uint64_t line = location.line;
  if (location.file) {
    file = location.file;
  } else {
    resolved = resolve_location(location);
    if (resolved.file) file = &*resolved.file;
    line = resolved.line;
  }
  // A clear bit proves that no breakpoint has this line, so the lock is not needed. The test uses
  // the resolved line, since breakpoints are indexed by the line the user sees.
  if ((line_filter_[filter_word(line, kFilterWords)].load(std::memory_order_acquire) & filter_bit(line)) == 0)
    return false;
  // Two lookups, however many breakpoints there are: one for the breakpoints on every file, one
  // for those on this file's name.
  thread_local MatchKey key;
  // The key is kept per thread so that its string can reuse its buffer from one statement to the
  // next; leftovers from the last call mean that each field must be set again before a lookup.
  key.line = line;
  key.any_file = true;
  key.name.clear();
  std::shared_lock lock(breakpoints_mu_);
  if (match_counts_.count(key)) return true;
  if (!file) return false;
  key.any_file = false;
  const std::string_view name = last_component(*file);
  key.name.assign(name);
  // Must fold case exactly as index_breakpoint does, or the stored key would not be found.
  for (char& c : key.name) c = util::ascii_lower(c);
  return match_counts_.count(key) > 0;
}

// Continue and Step pass no depth and leave the old one in place, which is harmless because
// should_break reads it only for Next and Out.
void Debugger::set_step(StepMode mode, std::optional<std::uint64_t> depth) {
  // The depth first: a statement that sees the new mode compares against its depth.
  if (depth) step_depth_.store(*depth, std::memory_order_release);
  // Other threads may change the pause or breakpoint bits at the same time, so only the two step
  // bits are replaced and a failed exchange retries with the fresh value. With breakpoints set,
  // going from Next to Out turns 0xA into 0xB.
  std::uint32_t watch = watch_.load(std::memory_order_relaxed);
  while (!watch_.compare_exchange_weak(watch, (watch & ~kStepBits) | static_cast<std::uint32_t>(mode))) {
  }
}

bool Debugger::answer(const DebugCommand& command, interpreter::Interpreter& in) {
  core::VariableRegistry& registry = in.variables();
  auto variables_of = [](const std::vector<core::VariableBinding>& bindings) {
    event::Variables out;
    out.variables.reserve(bindings.size());
    for (const auto& b : bindings)
      out.variables.push_back(DebugVariable{b.name, format_value(b.value), std::string(type_name(b.value))});
    return out;
  };
  return std::visit(
      Overloaded{
          [&](const command::Evaluate& c) {
            // Names are found as the program finds them: letter case does not matter.
            const std::string name = variable_key(c.expression);
            // The reply carries a value and a type even for a name without a binding; the found
            // flag is what tells the client whether the variable exists.
            core::Value value = in.get_variable(name);
            // The registry's search upper-cases every letter, the program only ASCII ones: a binding
            // counts under the very name that the program reads.
            const auto bindings = registry.find_everywhere(name);
            const bool found = std::any_of(bindings.begin(), bindings.end(),
                                           [&](const core::VariableBinding& b) { return b.name == name; });
            client_->on_event(
                event::EvaluateResult{name, format_value(value), std::string(type_name(value)), found});
            return true;
          },
          [&](const command::GetLocals&) {
            // These are the locals of the thread that runs this call, which is the one that
            // happened to take the command from the queue.
            client_->on_event(variables_of(registry.thread_locals(core::ThreadId::current())));
            return true;
          },
          [&](const command::GetGlobals&) {
            client_->on_event(variables_of(registry.globals_snapshot()));
            return true;
          },
          [&](const command::GetStackTrace&) {
            event::StackTrace out;
            const auto& stack = in.call_stack();
            // The stack is walked from its end to put the innermost call first. Frames carry only
            // a name here; file, line and column keep their empty values.
            for (auto it = stack.rbegin(); it != stack.rend(); ++it) out.frames.push_back(DebugFrame{*it, {}, 0, 0});
            client_->on_event(std::move(out));
            return true;
          },
          [&](const command::GetThreads&) {
            event::Threads out;
            for (core::DebugThreadEntry& entry :
                 core::debug_thread_entry(registry, registry.thread_keys(), core::ThreadId::current()))
              out.threads.push_back(DebugThread{std::move(entry.name)});
            client_->on_event(std::move(out));
            return true;
          },
          [&](const command::Terminate&) {
            // The quit flag is raised before paused_ drops, so a thread that leaves the wait in
            // on_break because of paused_ already finds the program quitting.
            in.quit_flag().store(true);
            paused_.store(false);
            client_->on_event(event::Terminated{});
            return true;
          },
          [](const auto&) { return false; },
      },
      command);
}

// Applies queued commands until none are left or a Pause turns up. What follows a Pause stays
// queued for the loop in on_break, so a GetLocals sent right after it is answered from the stopped
// statement.
void Debugger::drain_commands(interpreter::Interpreter& in, bool& pause) {
  while (client_has_commands()) {
    std::optional<DebugCommand> next = client_->next_command();
    // Another thread may have taken the command between the two calls, so an empty result only
    // leads back to the check.
    if (!next) continue;
    if (auto* set = std::get_if<command::SetBreakpoint>(&*next)) {
      add_breakpoint(breakpoint_of(set->file, set->line));
    } else if (auto* clear = std::get_if<command::ClearBreakpoint>(&*next)) {
      remove_breakpoint(breakpoint_of(clear->file, clear->line));
    } else if (auto* replace = std::get_if<command::ReplaceBreakpoints>(&*next)) {
      replace_breakpoints(*replace);
    } else if (std::holds_alternative<command::Pause>(*next)) {
      pause = true;
      return;
    } else if (answer(*next, in)) {
      // Queries are answered while the program runs too, so no request waits for ever.
    } else if (take_pause_request()) {
      // A resume that overtook the entry stop it answers (the editor saw the entry reported before
      // the program reached it): the entry stop is taken as already resumed.
      if (std::holds_alternative<command::Continue>(*next)) {
        // Only the four resume commands get this far, as the branches above took the others. The
        // test that led here has already cleared the pause bit, so should_break will not make the
        // entry stop afterwards; the final else is StepOut.
        set_step(StepMode::Continue, std::nullopt);
      } else if (std::holds_alternative<command::StepIn>(*next)) {
        set_step(StepMode::Step, std::nullopt);
      } else if (std::holds_alternative<command::Next>(*next)) {
        set_step(StepMode::Next, in.call_depth());
      } else {
        set_step(StepMode::Out, in.call_depth());
      }
      // The client hears the same event as after a real stop, so its view of the program stays in
      // step.
      client_->on_event(event::Continued{});
    }
    // Any other resume while the program runs is discarded.
  }
}

bool Debugger::should_break(const interpreter::StatementLocation& location, interpreter::Interpreter& in) {
  if (client_has_commands()) [[unlikely]] {
    bool pause = false;
    drain_commands(in, pause);
    if (pause) {
      // Tells on_break that a Pause command caused this stop; otherwise the step mode alone would
      // make it look like a breakpoint or a step.
      tl_pause_stop = true;
      return true;
    }
  }
  // The request is only read here. on_break takes it and reports the stop as an entry.
  if (pause_requested()) [[unlikely]]
    return true;
  switch (step_mode()) {
    case StepMode::Continue:
      break;
    case StepMode::Step:
      return true;
    case StepMode::Next:
      // With a recorded depth of 3, statements of a called routine at depth 4 run through, and the
      // stop comes at depth 3, or at 2 if the routine returns first.
      if (in.call_depth() <= step_depth()) return true;
      break;
    case StepMode::Out:
      // With a recorded depth of 3, the rest of the routine runs and the stop comes at depth 2 or
      // less.
      if (in.call_depth() < step_depth()) return true;
      break;
  }
  // Also reached when a Next or Out step is not finished, so a breakpoint inside a call that is
  // stepped over still stops.
  return breakpoint_at(location);
}

void Debugger::on_break(const syntax::Statement& statement, interpreter::Interpreter& in) {
  // Both marks are taken before the mode is looked at, so a stop served by the console does not
  // leave one behind to mislabel a later stop.
  const bool entry = take_pause_request();
  const bool pause = std::exchange(tl_pause_stop, false);
  if (mode() == DebugMode::Interactive || !client_) {
    if (mode() == DebugMode::Programmatic) {
      static constexpr std::string_view kNoClient = "[debug] Programmatic mode has no client, using interactive\n";
      console_write(kNoClient);
    }
    enter_console(statement, in);
    return;
  }
  // The order sets the priority: entry, then pause, then the step mode. A breakpoint is reported
  // only in Continue mode, so a stop during any step counts as a step even on a line that has a
  // breakpoint.
  StopReason reason = StopReason::Step;
  if (entry)
    reason = StopReason::Entry;
  else if (pause)
    reason = StopReason::Pause;
  else if (step_mode() == StepMode::Continue)
    reason = StopReason::Breakpoint;
  // The statement's own file wins over the interpreter's current one, which is only the fallback.
  interpreter::StatementLocation where{
      statement.source_file ? statement.source_file.get() : in.current_file().get(), statement.line,
      statement.column};
  DebugLocation loc = resolve_location(where);
  client_->on_event(event::Stopped{reason, std::move(loc.file), loc.line});
  paused_.store(true);
  // Quit and end are tested as well, so a program that finishes elsewhere does not leave this
  // thread waiting for a resume.
  while (paused_.load() && !in.quit_flag().load() && !in.has_ended()) {
    std::optional<DebugCommand> next = client_->next_command();
    if (!next) {
      // next_command never waits, so the loop polls; the short sleep keeps a stopped thread from
      // using a whole core.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    // Handles breakpoint changes and resumes; queries and Terminate fall to the empty generic
    // lambda and are answered below. Next and StepOut record the depth of the stopped statement. A
    // Pause changes nothing, as the thread has already stopped.
    std::visit(Overloaded{
                   [&](const command::SetBreakpoint& c) { add_breakpoint(breakpoint_of(c.file, c.line)); },
                   [&](const command::ClearBreakpoint& c) { remove_breakpoint(breakpoint_of(c.file, c.line)); },
                   [&](const command::ReplaceBreakpoints& c) { replace_breakpoints(c); },
                   [&](const command::Continue&) { set_step(StepMode::Continue, std::nullopt); },
                   [&](const command::StepIn&) { set_step(StepMode::Step, std::nullopt); },
                   [&](const command::Next&) { set_step(StepMode::Next, in.call_depth()); },
                   [&](const command::StepOut&) { set_step(StepMode::Out, in.call_depth()); },
                   [](const auto&) {},
               },
               *next);
    const bool resume = std::holds_alternative<command::Continue>(*next) ||
                        std::holds_alternative<command::StepIn>(*next) ||
                        std::holds_alternative<command::Next>(*next) ||
                        std::holds_alternative<command::StepOut>(*next);
    if (resume) {
      paused_.store(false);
      client_->on_event(event::Continued{});
      continue;
    }
    (void)answer(*next, in);
  }
}

}  // namespace zv::debug
