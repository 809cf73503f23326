/*
 * Turns error reports, start errors and notes into the forms people and tools read, and writes
 * them out. The write functions print to the given stream, flush it, and then, when a socket is
 * set, pass one JSON line to send_copy. Two process-wide settings, stored by set_error_report_echo
 * and loaded anew at each write, choose the plain text and the copy. The parse functions are the
 * receiving side: each answers nothing for a line of another type, so a reader can try them in
 * turn.
 */
#include "core/error_output.h"

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <ostream>
#include <vector>

#include "core/error.h"

namespace zv::core {

namespace {

// Until set_error_report_echo runs, no plain text is added and no copy is sent. The two are stored
// separately, not as a pair.
std::atomic<bool> echo_plain_text{false};
std::atomic<int> echo_copy_fd{-1};

// Drops each backtick and each pair of stars; a single star, as in "a*b", stays. At the last
// character compare sees just that one, so it can't match the pair.
std::string without_marks(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '`') continue;
    if (line.compare(i, 2, "**") == 0) {
      ++i;
      continue;
    }
    out += line[i];
  }
  return out;
}

// Sends the whole text without waiting and without a signal when the reader has gone; a copy that
// cannot be delivered is dropped.
void send_copy(int fd, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

}  // namespace

std::string friendly_plain_text(std::string_view text) {
  std::vector<std::string> lines;
  bool code = false;  // inside a fenced block: its lines stand as they are
  size_t start = 0;
  // With "<=" the empty piece after a final line break passes as a line too. When no break is
  // left, start becomes size + 1 and the loop ends.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view raw = text.substr(start, end - start);
    start = end + 1;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    if (raw.substr(0, 3) == "```") {
      code = !code;
      continue;
    }
    if (code) {
      lines.push_back("  " + std::string(raw));
      continue;
    }
    if (raw == "<details>" || raw == "</details>") continue;
    // 9 and 10 are the lengths of the two tags, 19 both together: "<summary>Details</summary>" has
    // 26 characters, so 7 are taken from position 9, giving "Details:".
    if (raw.substr(0, 9) == "<summary>" && raw.size() >= 19 && raw.substr(raw.size() - 10) == "</summary>") {
      lines.push_back(std::string(raw.substr(9, raw.size() - 19)) + ":");
      continue;
    }
    if (raw.substr(0, 3) == "## ") raw.remove_prefix(3);
    if (raw == "---") continue;  // the rule between the explanation and the tip
    std::string line = without_marks(raw);
    if (line.rfind("Press F1 for help", 0) == 0) continue;  // the player has no help key
    // "Location: `main.bas` line 3, ..." (a syntax error) reads as a runtime error's location does.
    if (raw.rfind("**Location:** `", 0) == 0) {
      if (const size_t at = line.rfind(" line "); at != std::string::npos) line.insert(at, ",");
    }
    // Taking out a rule or a tag leaves the blank lines on both sides of it; one of them is kept,
    // and none at the start.
    if (line.empty() && (lines.empty() || lines.back().empty())) continue;
    lines.push_back(std::move(line));
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::string out;
  for (const std::string& l : lines) out += l + '\n';
  return out;
}

std::string error_report_plain_text(const RuntimeErrorReport& report) {
  const std::string location_mark = "Location: ";
  if (!report.friendly_message) {
    std::string out;
    if (report.line != 0) {
      out = location_mark;
      if (report.file) out += *report.file + ", ";
      out += "line " + std::to_string(report.line) + ", column " + std::to_string(report.column) + "\n\n";
    }
    return out + friendly_plain_text(report.message);
  }
  std::string text = friendly_plain_text(*report.friendly_message);
  // The location names the source file.
  const std::string mark = location_mark + "line ";
  size_t at = text.compare(0, mark.size(), mark) == 0 ? 0 : text.find("\n" + mark);
  if (report.file && at != std::string::npos) {
    if (at != 0) ++at;
    text.insert(at + location_mark.size(), *report.file + ", ");
  }
  return text;
}

std::optional<RuntimeErrorReport> parse_error_report_json(std::string_view line) {
  // With exceptions off, malformed text gives a discarded value, which is not an object and so
  // ends here as well.
  const nlohmann::json j = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return std::nullopt;
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto number = [&](const char* key) -> uint64_t {
    auto it = j.find(key);
    return it != j.end() && it->is_number_unsigned() ? it->get<uint64_t>() : 0;
  };
  if (text("type") != "runtime_error") return std::nullopt;
  RuntimeErrorReport r;
  r.message = text("message").value_or("");
  r.keyword = text("keyword");
  r.friendly_message = text("friendly_message");
  r.file = text("file");
  r.hint = text("hint");
  r.line = number("line");
  r.column = number("column");
  return r;
}

namespace {
// A one-line message of the report socket: {"type": TYPE, "message": TEXT}; text that is not UTF-8 is
// replaced where it is not.
std::string typed_message_json(std::string_view type, std::string_view text) {
  // A line break inside the text is escaped by dump, so the message stays on one line.
  return nlohmann::json{{"type", type}, {"message", text}}.dump(-1, ' ', false,
                                                             nlohmann::json::error_handler_t::replace);
}

// The text of such a line of type `type`; none for any other line.
std::optional<std::string> parse_typed_message_json(std::string_view type, std::string_view line) {
  const nlohmann::json j = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object() || j.value("type", "") != type) return std::nullopt;
  auto it = j.find("message");
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}
}  // namespace

std::string start_error_json(std::string_view plain_text) { return typed_message_json("start_error", plain_text); }

std::optional<std::string> parse_start_error_json(std::string_view line) {
  return parse_typed_message_json("start_error", line);
}

std::string note_json(std::string_view text) { return typed_message_json("note", text); }

std::optional<std::string> parse_note_json(std::string_view line) { return parse_typed_message_json("note", line); }

void set_error_report_echo(const ErrorReportEcho& echo) {
  echo_plain_text.store(echo.plain_text);
  echo_copy_fd.store(echo.copy_fd);
}

std::optional<std::string> write_error_report(std::ostream& err, const SystemMessage& message) {
  // Doubles as the filter: without JSON the message is no error report and nothing is written;
  // with it, get below finds the report.
  std::optional<std::string> json = error_report_json(message);
  if (!json) return std::nullopt;
  err << *json << '\n';
  if (echo_plain_text.load())
    err << '\n' << error_report_plain_text(message.get<SystemMessage::ErrorReport>()->report) << '\n';
  err.flush();
  if (const int fd = echo_copy_fd.load(); fd >= 0) send_copy(fd, *json + '\n');
  return json;
}

}  // namespace zv::core

namespace zv::core {

void write_start_error(std::ostream& err, const std::string& message) {
  const bool plain = echo_plain_text.load();
  const int fd = echo_copy_fd.load();
  std::string text;
  if (plain || fd >= 0) text = friendly_plain_text(message);
  // friendly_plain_text already ends its lines with a break, so only the raw message gets one
  // added. The socket receives the plain text even when the stream got the raw message.
  err << (plain ? text : message + '\n');
  err.flush();
  if (fd >= 0) send_copy(fd, start_error_json(text) + '\n');
}

void write_note(std::ostream& err, std::string_view text) {
  err << "Note: " << text << '\n';
  err.flush();
  if (const int fd = echo_copy_fd.load(); fd >= 0) send_copy(fd, note_json(text) + '\n');
}

}  // namespace zv::core
