/*
 * Converts between UTF-8 bytes and code points, and turns byte offsets into lines and columns.
 * decode_all, count and valid walk a text by calling decode, which moves the position on by at
 * least one byte, so their loops end. append is the one place that writes bytes, and both encode
 * forms go through it.
 */
#include "util/utf8.h"

#include <algorithm>

namespace zv::utf8 {

// The caller must pass pos < s.size(): the first byte is read before any check.
char32_t decode(std::string_view s, size_t& pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  size_t len;
  char32_t cp;
  // The smallest code point that needs len bytes. C0 80 gives cp 0, below 0x80, and is refused as
  // overlong.
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++pos;
    return kReplacement;
  }
  if (pos + len > s.size()) {
    ++pos;
    return kReplacement;
  }
  for (size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) {
      // Consumes the lead byte alone, so the byte that broke the sequence is decoded afresh: E2 41
      // gives U+FFFD and then 'A'.
      ++pos;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return kReplacement;
  }
  pos += len;
  return cp;
}

std::vector<char32_t> decode_all(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (size_t pos = 0; pos < s.size();) out.push_back(decode(s, pos));
  return out;
}

void append(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string encode(char32_t cp) {
  std::string out;
  append(out, cp);
  return out;
}

std::string encode(const std::vector<char32_t>& cps) {
  std::string out;
  out.reserve(cps.size());
  for (char32_t cp : cps) append(out, cp);
  return out;
}

size_t count(std::string_view s) {
  size_t n = 0;
  for (size_t pos = 0; pos < s.size(); ++n) decode(s, pos);
  return n;
}

size_t column_at(std::string_view text, size_t byte_offset) {
  byte_offset = std::min(byte_offset, text.size());
  // Searching from byte_offset - 1 keeps a '\n' at the offset itself on the line it ends: in
  // "ab\ncd" offset 2 is column 3 and offset 3 is column 1.
  const size_t nl = text.rfind('\n', byte_offset == 0 ? std::string_view::npos : byte_offset - 1);
  const size_t start = (nl == std::string_view::npos || byte_offset == 0) ? 0 : nl + 1;
  return count(text.substr(start, byte_offset - start)) + 1;
}

size_t line_at(std::string_view text, size_t byte_offset) {
  byte_offset = std::min(byte_offset, text.size());
  return static_cast<size_t>(std::count(text.begin(), text.begin() + byte_offset, '\n')) + 1;
}

bool valid(std::string_view s) {
  for (size_t pos = 0; pos < s.size();) {
    const size_t before = pos;
    if (decode(s, pos) == kReplacement) {
      // A literal U+FFFD is three bytes; a replacement for bad input consumed one.
      if (pos - before != 3) return false;
    }
  }
  return true;
}

}  // namespace zv::utf8
