/*
 * Trims, matches and fills in text for the error and message code. The trim functions return views
 * into the caller's text, so that text must outlive the result; format_text builds a new string.
 */
#include "core/error_text.h"

#include "util/utf8.h"

namespace zv::core {

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

std::string_view trim_start(std::string_view s) {
  size_t pos = 0;
  while (pos < s.size()) {
    size_t next = pos;
    char32_t cp = utf8::decode(s, next);
    // A malformed byte decodes as U+FFFD, which is not white space, so trimming stops there.
    if (!is_white_space(cp)) break;
    pos = next;
  }
  return s.substr(pos);
}

std::string_view trim_end(std::string_view s) {
  size_t end = s.size();
  while (end > 0) {
    // Find the start of the last code point: step back over continuation bytes (at most 3).
    size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    // The code point must be white space and end exactly at end, so a malformed tail is kept. For
    // "a" and a no-break space (61 C2 A0), start steps from 2 to 1, and end then drops to 1.
    size_t pos = start;
    char32_t cp = utf8::decode(s, pos);
    if (pos != end || !is_white_space(cp)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

std::string format_text(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  // Inserted arguments are not searched again, so a "{}" inside one stays as it is. Holes left
  // over stay in the text, and surplus arguments are ignored.
  auto arg = args.begin();
  size_t pos = 0;
  for (;;) {
    size_t hole = pattern.find("{}", pos);
    if (hole == std::string_view::npos || arg == args.end()) {
      out += pattern.substr(pos);
      return out;
    }
    out += pattern.substr(pos, hole - pos);
    out += *arg++;
    pos = hole + 2;
  }
}

}  // namespace zv::core
