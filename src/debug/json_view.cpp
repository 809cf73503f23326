/*
 * Reads JSON in place: a view is trimmed, classed by its first character and walked by finding
 * where each value ends, without building a document. Only escaped keys and scalars go through
 * nlohmann::json, where a parse error becomes an empty key or null. Views point into the caller's
 * text, which must outlive them.
 */
#include "debug/json_view.h"

#include <algorithm>

namespace zv::debug {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

JsonView::JsonView(std::string_view text) {
  std::size_t begin = skip_blank(text, 0);
  // Stopping at begin makes a blank text an empty view, which kind reports as Null.
  std::size_t end = text.size();
  while (end > begin && blank(text[end - 1])) --end;
  text_ = text.substr(begin, end - begin);
}

// Looks at the first character only and checks nothing else, so "x" counts as a Number until
// scalar fails to parse it and gives null.
JsonView::Kind JsonView::kind() const {
  if (text_.empty()) return Kind::Null;
  switch (text_.front()) {
    case 'n':
      return Kind::Null;
    case 't':
    case 'f':
      return Kind::Bool;
    case '"':
      return Kind::String;
    case '[':
      return Kind::Array;
    case '{':
      return Kind::Object;
    default:
      return Kind::Number;
  }
}

std::size_t JsonView::skip_blank(std::string_view text, std::size_t pos) {
  while (pos < text.size() && blank(text[pos])) ++pos;
  return pos;
}

// Returns the position just past the value, or the text's size when a string or container is cut
// short.
std::size_t JsonView::skip_value(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return text.size();
  const char first = text[pos];
  if (first == '"') {
    for (++pos; pos < text.size(); ++pos) {
      // Skipping the character after a backslash keeps an escaped quote from ending the string.
      if (text[pos] == '\\')
        ++pos;
      else if (text[pos] == '"')
        return pos + 1;
    }
    return text.size();
  }
  if (first == '[' || first == '{') {
    // One depth serves both bracket kinds, without checking that they pair up. In {"a":["]"]} it
    // goes 1, 2, ignores the quoted bracket, then 1 and 0.
    std::size_t depth = 0;
    bool in_string = false;
    for (; pos < text.size(); ++pos) {
      const char c = text[pos];
      if (in_string) {
        if (c == '\\')
          ++pos;
        else if (c == '"')
          in_string = false;
      } else if (c == '"') {
        in_string = true;
      } else if (c == '[' || c == '{') {
        ++depth;
      } else if ((c == ']' || c == '}') && --depth == 0) {
        return pos + 1;
      }
    }
    return text.size();
  }
  const auto digits = [&] {
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
  };
  if (first == 't' || first == 'n') return std::min(pos + 4, text.size());
  if (first == 'f') return std::min(pos + 5, text.size());
  // A number, as far as the number's grammar goes: a value at the start of a text is checked only
  // up to its end, and what follows it need not end it.
  if (text[pos] == '-') ++pos;
  if (pos < text.size() && text[pos] == '0')
    ++pos;  // no digit follows a leading zero
  else
    digits();
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    digits();
  }
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
    digits();
  }
  return pos;
}

// Leaves pos on the next item, past at most one comma, or on the closing character, where it
// returns false.
bool JsonView::next_item(std::size_t& pos, char close) const {
  pos = skip_blank(text_, pos);
  if (pos < text_.size() && text_[pos] == ',') pos = skip_blank(text_, pos + 1);
  return pos < text_.size() && text_[pos] != close;
}

// The result points into quoted or, for a key with escapes, into scratch, so it holds only until
// scratch changes.
std::string_view JsonView::decode_key(std::string_view quoted, std::string& scratch) {
  if (quoted.size() < 2) return {};
  const std::string_view inside = quoted.substr(1, quoted.size() - 2);
  if (inside.find('\\') == std::string_view::npos) return inside;
  try {
    scratch = nlohmann::json::parse(quoted).get<std::string>();
  } catch (const nlohmann::json::exception&) {
    scratch.clear();
  }
  return scratch;
}

std::optional<std::string_view> JsonView::plain_string() const {
  if (kind() != Kind::String || text_.size() < 2) return std::nullopt;
  const std::string_view inside = text_.substr(1, text_.size() - 2);
  // An escaped string would need decoding into new storage, so it is left to the caller.
  if (inside.find('\\') != std::string_view::npos) return std::nullopt;
  return inside;
}

// Containers come back empty, whatever they hold.
nlohmann::json JsonView::scalar() const {
  switch (kind()) {
    case Kind::Array:
      return nlohmann::json::array();
    case Kind::Object:
      return nlohmann::json::object();
    default:
      break;
  }
  if (text_.empty()) return nullptr;
  try {
    return nlohmann::json::parse(text_);
  } catch (const nlohmann::json::exception&) {
    return nullptr;
  }
}

}  // namespace zv::debug
