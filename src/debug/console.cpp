/*
 * Stops the interpreted program at a statement and talks with whoever is at the terminal until a
 * command lets it run on. enter_console prints the place, the source line and the call stack, then
 * hands over to run_console, which reads a line, parses it into a ConsoleCommand and acts on it.
 * Inspecting commands answer from the interpreter and its variable registry and prompt again;
 * resuming commands set the step mode or the quit flag and return. The end of input sets
 * console_ended_, which makes later stops return at once.
 */
#include "debug/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "core/error_text.h"
#include "core/registry.h"
#include "core/thread_id.h"
#include "debug/debugger.h"
#include "interpreter/interpreter.h"
#include "syntax/ast.h"
#include "util/text.h"
#include "util/utf8.h"

namespace zv::debug {

namespace {

using Kind = ConsoleCommand::Kind;

// One accepted spelling of a command; several entries may share a kind. The word has to be in
// lower case, since the typed word is lowered before the comparison.
struct CommandWord {
  std::string_view word;
  Kind kind;
};

// Compared as whole words from the top, so a shortening works only when it is listed: "b" and "bt"
// are found, "br" is unknown.
constexpr CommandWord kCommandWords[] = {
    {"c", Kind::Continue},   {"continue", Kind::Continue}, {"s", Kind::Step},          {"step", Kind::Step},
    {"n", Kind::Next},       {"next", Kind::Next},         {"o", Kind::Out},           {"out", Kind::Out},
    {"p", Kind::Print},      {"print", Kind::Print},       {"inspect", Kind::Print},   {"f", Kind::Find},
    {"find", Kind::Find},    {"bt", Kind::Stack},          {"stack", Kind::Stack},     {"backtrace", Kind::Stack},
    {"l", Kind::Locals},     {"locals", Kind::Locals},     {"g", Kind::Globals},       {"globals", Kind::Globals},
    {"a", Kind::All},        {"all", Kind::All},           {"vars", Kind::All},        {"t", Kind::Threads},
    {"threads", Kind::Threads}, {"dump", Kind::Dump},      {"snapshot", Kind::Dump},   {"m", Kind::Mutations},
    {"mutations", Kind::Mutations}, {"pseudo", Kind::Pseudo}, {"getters", Kind::Pseudo}, {"b", Kind::Break},
    {"break", Kind::Break},  {"breakpoint", Kind::Break},  {"d", Kind::Clear},         {"clear", Kind::Clear},
    {"delete", Kind::Clear}, {"list", Kind::List},         {"q", Kind::Quit},          {"quit", Kind::Quit},
    {"exit", Kind::Quit},    {"h", Kind::Help},            {"?", Kind::Help},          {"help", Kind::Help},
};

// The message given when a command's required argument is missing; empty for the other commands.
std::string_view missing_argument_message(Kind kind) {
  // The empty result doubles as a flag: parse_console_command takes it to mean that the command
  // has no argument. A new kind that needs one must get a case here, or its argument is dropped.
  switch (kind) {
    case Kind::Print:
      return "print requires a variable name";
    case Kind::Find:
      return "find requires a variable name";
    case Kind::Break:
      return "breakpoint requires a location";
    case Kind::Clear:
      return "clear requires a location";
    default:
      return {};
  }
}

// The first Unicode white-space character of `s`: its byte offset and length; npos when none.
std::pair<std::size_t, std::size_t> first_white_space(std::string_view s) {
  // Steps by whole characters, because white space can be several bytes long: for "p" followed by
  // U+3000 the result is offset 1, length 3. The loop relies on decode moving `next` forward.
  for (std::size_t pos = 0; pos < s.size();) {
    std::size_t next = pos;
    const char32_t c = utf8::decode(s, next);
    if (core::is_white_space(c)) return {pos, next - pos};
    pos = next;
  }
  return {std::string_view::npos, 0};
}

// Written by hand, not built from kCommandWords, so a new command has to be added in both places.
constexpr std::string_view kHelp =
    "Debug commands:\n"
    "\n"
    "Execution:\n"
    "  c, continue     Resume execution until next breakpoint\n"
    "  s, step         Step into next statement\n"
    "  n, next         Step over (same call depth)\n"
    "  o, out          Step out (return to caller)\n"
    "  q, quit         Stop execution\n"
    "\n"
    "Variables:\n"
    "  p, print <var>  Inspect a variable (current scope)\n"
    "  f, find <var>   Find variable across all scopes/threads\n"
    "  l, locals       Show local variables\n"
    "  g, globals      Show global variables\n"
    "  a, all          Show all variables (globals + locals)\n"
    "  m, mutations    Show all mutation variables\n"
    "  pseudo          Show pseudo-variables (RND, TIME$, etc.)\n"
    "\n"
    "State:\n"
    "  stack, bt       Show call stack\n"
    "  t, threads      Show active threads\n"
    "  dump            Show full state snapshot\n"
    "\n"
    "Breakpoints:\n"
    "  b, break <loc>  Add breakpoint (e.g., '15' or 'file.tivra:15')\n"
    "  clear <loc>     Remove breakpoint\n"
    "  list            List all breakpoints\n"
    "\n"
    "  h, help         Show this help\n";

// Builds one output line, such as "  X = 5 (type)", with the value formatted by the debugger and
// the type named by type_name.
std::string value_line(const core::VariableBinding& b) {
  return "  " + b.name + " = " + Debugger::format_value(b.value) + " (" + std::string(type_name(b.value)) + ")\n";
}

std::string value_line(const core::VariableBinding& b, const std::string& place) {
  return "  " + b.name + " = " + Debugger::format_value(b.value) + " (" + std::string(type_name(b.value)) +
         ") [" + place + "]\n";
}

// A binding without a thread is a global one; its scope number is then not used.
std::string local_place(const core::VariableBinding& b) {
  return b.thread ? "scope " + std::to_string(b.scope) : std::string("global");
}

// One reader is shared by successive stops, because ConsoleInput keeps the bytes it read beyond
// the current line. A fresh reader for each stop would lose commands that were typed ahead or
// piped in.
std::shared_ptr<ConsoleInput> standard_input() {
  static const std::shared_ptr<ConsoleInput> input = std::make_shared<ConsoleInput>(STDIN_FILENO);
  return input;
}

}  // namespace

// Splits the trimmed line at its first white space and lowers the command word only, so the
// argument keeps its letter case: " PRINT  Foo " becomes Print with "Foo". A command that lacks
// its required argument comes back as Unknown with the message as text.
ConsoleCommand parse_console_command(std::string_view line) {
  line = core::trim(line);
  if (line.empty()) return {Kind::Unknown, ""};
  std::string_view word = line;
  std::string_view argument;
  if (auto [at, len] = first_white_space(line); at != std::string_view::npos) {
    word = line.substr(0, at);
    // Trimmed again since only one separator was cut off: in "p   x" two spaces still stand before
    // the name.
    argument = core::trim(line.substr(at + len));
  }
  const std::string lower = util::ascii_lower(word);
  for (const CommandWord& entry : kCommandWords) {
    if (entry.word != lower) continue;
    const std::string_view missing = missing_argument_message(entry.kind);
    // Whatever follows a command without an argument is ignored: "step 3" is a plain Step.
    if (missing.empty()) return {entry.kind, ""};
    if (argument.empty()) return {Kind::Unknown, std::string(missing)};
    return {entry.kind, std::string(argument)};
  }
  return {Kind::Unknown, lower};
}

// Reads the whole file again at each call, so the text returned is what the file holds now, which
// may differ from what the program was loaded from.
std::optional<std::string> source_line_text(const std::string* file, std::uint64_t line) {
  if (!file || line == 0) return std::nullopt;
  auto text = util::read_whole_file(*file);
  if (!text.ok()) return std::nullopt;
  std::string_view rest = text.value();
  for (std::uint64_t n = 1; !rest.empty(); ++n) {
    const auto end = rest.find('\n');
    std::string_view current = rest.substr(0, end);
    if (n == line) {
      // A carriage return is dropped only where it belongs to a "\r\n" pair; on a last line
      // without a line feed it stays.
      if (end != std::string_view::npos && !current.empty() && current.back() == '\r') current.remove_suffix(1);
      return std::string(current);
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return std::nullopt;
}

std::string_view console_help_text() { return kHelp; }

// Delivers buffered lines first and reads more only when no complete line is left. The lock is
// held through the blocking read, so a second caller waits and lines are never split between
// threads.
ConsoleInput::Read ConsoleInput::read_line(std::string& line) {
  std::lock_guard lock(mu_);
  for (;;) {
    // One read can bring several lines: after "n\nn\n" two calls are answered from the buffer
    // without touching the descriptor.
    if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
      line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return Read::Line;
    }
    // Text after the last line feed still counts as a line; the call after it finds the buffer
    // empty and reports the end.
    if (end_) {
      if (buffer_.empty()) return Read::End;
      line = std::move(buffer_);
      // A moved-from string has an unspecified value, and the end test above needs it to be empty.
      buffer_.clear();
      return Read::Line;
    }
    char chunk[4096];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Neither the buffer nor end_ is changed here, so a later call tries the descriptor again.
      return Read::Error;
    }
    // The end is only noted; the next round of the loop hands out a leftover partial line before
    // Read::End is given.
    if (n == 0)
      end_ = true;
    else
      buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

// A null input makes run_console fall back on the shared standard input reader.
void Debugger::set_console_io(std::shared_ptr<ConsoleInput> input, int output_fd) {
  console_input_ = std::move(input);
  console_fd_ = output_fd;
}

// Repeats because write may take only part of the text. An interrupted call is tried again; on
// another failure the rest is dropped without notice, as there is no other place to report it.
void Debugger::console_write(std::string_view text) const {
  while (!text.empty()) {
    const ssize_t n = ::write(console_fd_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// False means that the text could not be parsed; nothing is added then.
bool Debugger::add_breakpoint_text(std::string_view text) {
  auto b = DebugBreakpoint::parse(text);
  if (!b) return false;
  add_breakpoint(std::move(*b));
  return true;
}

// False covers both unreadable text and a breakpoint that is not set, so the console gives one
// message for the two cases.
bool Debugger::remove_breakpoint_text(std::string_view text) {
  auto b = DebugBreakpoint::parse(text);
  return b && remove_breakpoint(*b);
}

void Debugger::enter_console(const syntax::Statement& statement, interpreter::Interpreter& in) {
  // Once standard input is over nobody is left to answer: the program runs on without stopping.
  if (console_ended_.load()) return;
  // Stays true for the whole session, from before the first output until run_console has returned.
  paused_.store(true);
  const std::shared_ptr<const std::string>& file = statement.source_file;
  std::string out = "\n=== BREAKPOINT at ";
  if (file)
    out += *file + ":" + std::to_string(statement.line) + "," + std::to_string(statement.column);
  else
    out += "line " + std::to_string(statement.line) + ", column " + std::to_string(statement.column);
  out += " ===\n";
  // source_line_text accepts a null file and gives nothing for an unreadable one; the stop is then
  // shown without its source line.
  if (auto text = source_line_text(file.get(), statement.line)) {
    char number[32];
    std::snprintf(number, sizeof number, "%4llu", static_cast<unsigned long long>(statement.line));
    out += std::string(number) + " | " + std::string(core::trim(*text)) + "\n";
  }
  // Printed in the vector's own order, while the stack command lists it from the back.
  if (const auto& stack = in.call_stack(); !stack.empty()) {
    out += "Stack: ";
    for (std::size_t i = 0; i < stack.size(); ++i) out += (i ? " > " : "") + stack[i];
    out += "\n";
  }
  out += "\n";
  console_write(out);
  run_console(in);
  paused_.store(false);
}

// Commands that resume the program return from inside the switch; the others leave their answer in
// `out`, which is written below before the next prompt.
void Debugger::run_console(interpreter::Interpreter& in) {
  // The local shared pointer keeps the reader alive for this session even if set_console_io
  // replaces the member meanwhile.
  std::shared_ptr<ConsoleInput> input = console_input_ ? console_input_ : standard_input();
  core::VariableRegistry& registry = in.variables();
  for (;;) {
    console_write("(debug) > ");
    // console_write bypasses stdio, so text still waiting in the stdout buffer is pushed out here
    // before the read blocks.
    std::fflush(stdout);
    std::string line;
    const ConsoleInput::Read got = input->read_line(line);
    // Leaves the step mode and console_ended_ as they were, so unlike the end of input this does
    // not turn off later stops.
    if (got == ConsoleInput::Read::Error) return;
    if (got == ConsoleInput::Read::End) {
      // Nobody is left to type: resume, and stop no more.
      console_ended_.store(true);
      set_step(StepMode::Continue, std::nullopt);
      console_write("\n");
      return;
    }
    const ConsoleCommand c = parse_console_command(line);
    std::string out;
    switch (c.kind) {
      case Kind::Continue:
        set_step(StepMode::Continue, std::nullopt);
        return;
      case Kind::Step:
        set_step(StepMode::Step, std::nullopt);
        return;
      case Kind::Next:
        // The call depth of this stop is stored with the mode, as Next and Out are relative to it;
        // Step and Continue pass none.
        set_step(StepMode::Next, in.call_depth());
        return;
      case Kind::Out:
        set_step(StepMode::Out, in.call_depth());
        return;
      case Kind::Quit:
        // Only raises the flag; the step mode is not changed.
        in.quit_flag().store(true);
        return;
      case Kind::Print: {
        // Found as the program finds it: letter case does not matter.
        const std::string name = variable_key(c.text);
        const core::Value value = in.get_variable(name);
        const bool pseudo = registry.is_pseudo_variable(name) || registry.is_context_pseudo_variable(name);
        out = name + " = " + format_value(value) + " (" + std::string(type_name(value)) + ")" +
              (pseudo ? " [pseudo]" : "") + "\n";
        break;
      }
      case Kind::Find: {
        const std::string name = variable_key(c.text);
        auto found = registry.find_everywhere(name);
        // The registry's search upper-cases every letter, the program only ASCII ones: only bindings
        // under the very name that the program reads are its.
        std::erase_if(found, [&](const core::VariableBinding& b) { return b.name != name; });
        if (found.empty()) {
          out = "Variable '" + name + "' not found in any scope\n";
          break;
        }
        out = "Found " + std::to_string(found.size()) + " occurrence(s) of '" + name + "':\n";
        for (const auto& b : found)
          out += value_line(b, b.thread ? "thread " + b.thread->text() + ", scope " + std::to_string(b.scope)
                                        : std::string("shared global"));
        break;
      }
      case Kind::Stack: {
        const auto& stack = in.call_stack();
        if (stack.empty()) {
          out = "Call stack: (empty - at top level)\n";
          break;
        }
        out = "Call stack:\n";
        // Numbers from the last entry: a stack of A, B, C prints 0: C, 1: B, 2: A. The early exit
        // above keeps size() - 1 from wrapping on an empty stack.
        for (std::size_t i = 0; i < stack.size(); ++i)
          out += "  " + std::to_string(i) + ": " + stack[stack.size() - 1 - i] + "\n";
        break;
      }
      case Kind::Locals: {
        // The console runs on the thread that reached the statement, so the current thread is the
        // stopped one.
        const auto locals = registry.thread_locals(core::ThreadId::current());
        if (locals.empty()) {
          out = "No local variables in current scope\n";
          break;
        }
        out = "Local variables:\n";
        for (const auto& b : locals) out += value_line(b);
        break;
      }
      case Kind::Globals: {
        const auto globals = registry.globals_snapshot();
        if (globals.empty()) {
          out = "No global variables\n";
          break;
        }
        out = "Global variables:\n";
        for (const auto& b : globals) out += value_line(b);
        break;
      }
      case Kind::All: {
        const auto all = registry.all_variables();
        if (all.empty()) {
          out = "No variables defined\n";
          break;
        }
        out = "All variables (" + std::to_string(all.size()) + " total):\n";
        for (const auto& b : all) out += value_line(b, local_place(b));
        break;
      }
      case Kind::Mutations: {
        const auto all = registry.mutation_variables();
        if (all.empty()) {
          out = "No mutation variables defined\n";
          break;
        }
        out = "Mutation variables (" + std::to_string(all.size()) + "):\n";
        for (const auto& b : all)
          out += "  " + b.name + " = " + format_value(b.value) + " [" + local_place(b) + "]\n";
        break;
      }
      case Kind::Pseudo: {
        const auto names = registry.pseudo_variable_names();
        if (names.empty()) {
          out = "No pseudo-variables registered\n";
          break;
        }
        out = "Pseudo-variables (" + std::to_string(names.size()) + "):\n";
        // The names are wrapped in bindings only to reuse value_line, which looks at name and
        // value; the missing thread and scope 0 are fillers.
        for (const auto& name : names)
          out += value_line(core::VariableBinding{name, registry.pseudo_variable_value(name), std::nullopt, 0});
        break;
      }
      case Kind::Threads: {
        // The keys are fetched once and passed on, because the loop pairs entries[i] with keys[i]
        // to mark the current thread: both lists must keep the same order.
        const auto keys = registry.thread_keys();
        const core::ThreadId self = core::ThreadId::current();
        const auto entries = core::debug_thread_entry(registry, keys, self);
        out = "Active threads (" + std::to_string(entries.size()) + "):\n";
        for (std::size_t i = 0; i < entries.size(); ++i) {
          const core::DebugThreadEntry& e = entries[i];
          const char* marker = keys[i] == self ? " <-- current" : "";
          // A stack holds one scope at least: depth 0 is a thread whose stack went since the list was taken.
          if (e.depth > 0)
            out += "  " + e.id + ": depth=" + std::to_string(e.depth) + ", vars=" + std::to_string(e.vars) +
                   marker + "\n";
          else
            out += "  " + e.id + marker + "\n";
        }
        break;
      }
      case Kind::Dump:
        out = registry.dump() + "\n";
        break;
      case Kind::Break:
        out = add_breakpoint_text(c.text) ? "Breakpoint added: " + c.text + "\n"
                                          : "Invalid breakpoint format: " + c.text + "\n";
        break;
      case Kind::Clear:
        out = remove_breakpoint_text(c.text) ? "Breakpoint removed: " + c.text + "\n"
                                             : "Breakpoint not found: " + c.text + "\n";
        break;
      case Kind::List: {
        const auto list = list_breakpoints();
        if (list.empty()) {
          out = "No breakpoints set\n";
          break;
        }
        out = "Breakpoints:\n";
        for (const auto& b : list) out += "  " + b.text() + "\n";
        break;
      }
      case Kind::Help:
        out = std::string(kHelp);
        break;
      case Kind::Unknown:
        // An empty line parses to Unknown with empty text; nothing is written and the prompt
        // simply appears again.
        if (!c.text.empty()) out = "Unknown command: " + c.text + ". Type 'help' for available commands.\n";
        break;
    }
    console_write(out);
  }
}

}  // namespace zv::debug
