// How an error reaches people and tools. A runtime error: its JSON line on standard error (for
// tools), the friendly text as plain text after it when a person reads a terminal, and a copy of the
// JSON line for the launcher that started the player, which shows the error in its window. An error
// that stops a game before it runs: its message on standard error (plain text on a terminal), and a
// line for the launcher. A note (something the author should hear of while the game goes on): its
// line on standard error, and a line for the launcher, which shows the notes when the game ends.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "core/error_report.h"
#include "core/system_messages.h"

namespace zv::core {

// The friendly text of a report as plain text: the markdown marks taken out, the location naming
// the source file, and without the closing line about help keys. Falls back on the technical
// message when the report has no friendly text.
std::string error_report_plain_text(const RuntimeErrorReport& report);

// A friendly text (markdown) as plain text: headings, rules, bold and code marks taken out, the
// closing line about help keys left out (the player has no help key), and a block of details shown
// as "Details:" with its lines indented.
std::string friendly_plain_text(std::string_view markdown);

// The report of one JSON line as error_report_json writes it; nothing for any other text.
std::optional<RuntimeErrorReport> parse_error_report_json(std::string_view line);

// An error that ended a game before it ran (a syntax error, a missing main file, a bad bundle), as
// the launcher that started the player receives it: one JSON line with its plain text.
std::string start_error_json(std::string_view plain_text);
// The plain text of such a line; nothing for any other text.
std::optional<std::string> parse_start_error_json(std::string_view line);

// A note as the launcher that started the player receives it: one JSON line with its text.
std::string note_json(std::string_view text);
// The text of such a line; nothing for any other text.
std::optional<std::string> parse_note_json(std::string_view line);

// Where reports go besides their JSON line. Process-wide: set once at start-up, before any
// program runs.
struct ErrorReportEcho {
  bool plain_text = false;  // the plain text after the JSON line (standard error is a terminal)
  int copy_fd = -1;         // a socket that receives a copy of each JSON line, or -1
};
void set_error_report_echo(const ErrorReportEcho& echo);

// Writes a runtime error report: its JSON line to `err`, then the plain text and the copy as the
// echo asks. Nothing for other messages; the JSON line otherwise.
std::optional<std::string> write_error_report(std::ostream& err, const SystemMessage& message);

// Writes the message of an error that stops a game before it runs: as it is to `err`, or as plain
// text when the echo asks for it (a terminal), and its start_error_json line to the launcher.
void write_start_error(std::ostream& err, const std::string& message);

// Writes a note: "Note: " and its text as one line to `err`, and its note_json line to the launcher.
void write_note(std::ostream& err, std::string_view text);

}  // namespace zv::core
