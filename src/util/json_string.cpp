#include "util/json_string.h"

#include <cstddef>

#include "util/utf8.h"

namespace zv::util {

void append_json_string(std::string& out, std::string_view text, JsonStringStyle style) {
  static constexpr char kHex[] = "0123456789abcdef";
  const bool replace = style.bad_utf8 == JsonStringStyle::BadUtf8::Replace;
  const bool short_bf = style.backspace_form_feed == JsonStringStyle::BackspaceFormFeed::Short;
  out += '"';
  // Bytes written as they are go out in runs: [run, pos) is the run not yet copied.
  std::size_t run = 0, pos = 0;
  while (pos < text.size()) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c >= 0x80) {
      if (!replace) {
        ++pos;
        continue;
      }
      const std::size_t start = pos;
      // A well-formed character stays in the run; a malformed byte decodes as U+FFFD in one byte,
      // where the character U+FFFD itself takes three.
      if (utf8::decode(text, pos) != utf8::kReplacement || pos - start == 3) continue;
      out.append(text, run, start - run);
      out += "\xEF\xBF\xBD";
      run = pos;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++pos;
      continue;
    }
    out.append(text, run, pos - run);
    run = ++pos;
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\b':
        if (short_bf) {
          out += "\\b";
          continue;
        }
        break;
      case '\f':
        if (short_bf) {
          out += "\\f";
          continue;
        }
        break;
      default:
        break;
    }
    out += "\\u00";
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
  out.append(text, run, pos - run);
  out += '"';
}

}  // namespace zv::util
