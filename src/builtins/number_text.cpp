/*
 * Trims Unicode white space and reads numbers from the trimmed text. The trimming functions return
 * views into the caller's text, which must outlive them. Both parsers try an integer before a
 * float, so "42" is an Integer and "42.0" a Float; they differ in the float grammar they accept.
 */
#include "builtins/number_text.h"

#include <unicode/uchar.h>

#include "util/utf8.h"

namespace zv::builtins {

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

std::string_view trim_white_space_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Decodes on a copy, so `pos` still marks the start of the first character to keep.
    std::size_t next = pos;
    if (!is_white_space(utf8::decode(text, next))) break;
    pos = next;
  }
  return text.substr(pos);
}

std::string_view trim_white_space_end(std::string_view text) {
  // Walk forward: the end is the end of the last character that is not white space.
  std::size_t pos = 0, end = 0;
  while (pos < text.size()) {
    const char32_t c = utf8::decode(text, pos);
    // White space inside the text is kept because a later character moves `end` past it: "a b "
    // ends at 3.
    if (!is_white_space(c)) end = pos;
  }
  return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) {
  return trim_white_space_end(trim_white_space_start(text));
}

std::optional<core::Value> parse_number_text(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  if (t.empty()) return std::nullopt;
  if (auto i = core::parse_integer(t)) return core::Value(*i);
  if (auto f = core::parse_float(t)) return core::Value(*f);
  return std::nullopt;
}

std::optional<core::Value> parse_decimal_number_text(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  if (auto i = core::parse_integer(t)) return core::Value(*i);
  if (auto f = core::parse_decimal_float(t)) return core::Value(*f);
  return std::nullopt;
}

}  // namespace zv::builtins
