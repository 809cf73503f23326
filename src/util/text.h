// Small text helpers shared by every folder: ASCII-only case handling (for keywords, file endings
// and words of fixed formats, where Unicode case rules must not apply), the text of an errno
// value, and reading a whole file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace zv::util {

constexpr char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_upper(std::string_view text);
std::string ascii_lower(std::string_view text);
// True when the text has no lower-case ASCII letter and no byte past 0x7F: it is its own upper-cased
// form under the ASCII and the Unicode mapping alike.
constexpr bool is_plain_upper(std::string_view text) {
  bool plain = true;
  for (char c : text) plain &= !((c >= 'a' && c <= 'z') || static_cast<unsigned char>(c) >= 0x80);
  return plain;
}
// Equal when the texts differ at most in the case of ASCII letters.
bool ascii_iequals(std::string_view a, std::string_view b);
// The text without the ASCII white space (space, tab, line breaks, form feed, vertical tab) at
// either end.
constexpr std::string_view trim_ascii_space(std::string_view s) {
  constexpr std::string_view ws = " \t\n\r\f\v";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// The system's text for an errno value ("No such file or directory").
std::string errno_text(int error_number);

// `text` for a log or error line: control characters (C0, DEL and C1, whose escape sequences a
// terminal would act on) written as \xNN, everything else unchanged.
std::string printable(std::string_view text);

// The whole file as bytes; on failure the system's reason.
Result<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace zv::util
