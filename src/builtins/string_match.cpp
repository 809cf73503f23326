#include "builtins/string_match.h"

#include <vector>

#include "util/utf8.h"

namespace zv::builtins {

bool wildcard_match(std::string_view text_utf8, std::string_view pattern_utf8) {
  const std::vector<char32_t> text = utf8::decode_all(text_utf8);
  const std::vector<char32_t> pattern = utf8::decode_all(pattern_utf8);
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t t = 0, p = 0;
  // The last star seen and the text position its run currently ends at. Only the last star ever needs
  // to be retried: any way of matching an earlier star can be extended by the later one, so moving
  // back past it never finds a match that retrying the last star would miss.
  std::size_t star = kNone, star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == U'*') {
      star = p++;
      star_text = t;
    } else if (p < pattern.size() && (pattern[p] == U'?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (star != kNone) {
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == U'*') ++p;
  return p == pattern.size();
}

}  // namespace zv::builtins
