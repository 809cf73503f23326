// The console debugger's command lines: their parsing and the source line shown when it stops.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zv::debug {

struct ConsoleCommand {
  enum class Kind {
    Continue,
    Step,
    Next,
    Out,
    Print,
    Find,
    Stack,
    Locals,
    Globals,
    All,
    Threads,
    Dump,
    Mutations,
    Pseudo,
    Break,
    Clear,
    List,
    Quit,
    Help,
    Unknown,
  };
  Kind kind = Kind::Unknown;
  // The argument of Print, Find, Break and Clear; for Unknown the unknown word (lower case), the
  // missing-argument message, or empty for an empty line.
  std::string text;
  friend bool operator==(const ConsoleCommand&, const ConsoleCommand&) = default;
};

ConsoleCommand parse_console_command(std::string_view line);

// Line `line` (from 1) of the file `file` (relative names against the current directory), without
// its line end; nothing when the file cannot be read or is shorter.
std::optional<std::string> source_line_text(const std::string* file, std::uint64_t line);

// The console's help text.
std::string_view console_help_text();

}  // namespace zv::debug
