// Small text helpers shared by every folder: ASCII-only case handling (for keywords, file endings
// and words of fixed formats, where Unicode case rules must not apply), the text of an errno
// value, and reading a whole file.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

// name_tag's inlining hint, with FunctionRegistry::may_have's: removing them costs +1.4 % on update.
#include "util/inline.h"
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
// A name's first seven bytes and its length in one word, never 0 for a name that is not empty: two
// names of up to seven bytes are equal exactly when their tags are; longer names with equal tags still
// need comparing in full.
ZV_ALWAYS_INLINE inline std::uint64_t name_tag(std::string_view name) {
  const char* p = name.data();
  const std::size_t n = name.size();
  std::uint64_t bytes = 0;
  if (n >= 8) {
    std::memcpy(&bytes, p, 8);
    bytes &= 0x00ff'ffff'ffff'ffffULL;
    return bytes | (std::uint64_t{n < 255 ? n : 255} << 56);
  }
  if (n >= 4) {  // two overlapping loads cover the bytes
    std::uint32_t lo = 0, hi = 0;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + n - 4, 4);
    bytes = lo | (std::uint64_t{hi} << ((n - 4) * 8));
  } else if (n >= 2) {
    std::uint16_t lo = 0, hi = 0;
    std::memcpy(&lo, p, 2);
    std::memcpy(&hi, p + n - 2, 2);
    bytes = lo | (std::uint64_t{hi} << ((n - 2) * 8));
  } else if (n == 1) {
    bytes = static_cast<unsigned char>(p[0]);
  }
  return bytes | (std::uint64_t{n} << 56);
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

// `text` for a log or error line, on one line and shown as it is: control characters (C0, DEL and
// C1, whose escape sequences a terminal would act on) written as \xNN; the line and paragraph
// separators and the direction marks, embeddings, overrides and isolates (which would make text
// look like other text) as \uNNNN; everything else unchanged.
std::string printable(std::string_view text);

// The number of single-byte insertions, deletions and replacements, and swaps of two neighbouring
// bytes, that turn `a` into `b` (each byte edited once at most).
std::size_t edit_distance(std::string_view a, std::string_view b);

// The whole file as bytes; on failure the system's reason.
Result<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace zv::util
