// A JSON value read in place from its text: nothing is built until a scalar is asked for, so
// reading the few members a record needs costs what those members are, whatever else the text
// holds. Meant for text already checked to be JSON (json::check_first); on text that is not, reads
// stop at its end and give what they found.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zv::debug {

class JsonView {
 public:
  enum class Kind { Null, Bool, Number, String, Array, Object };

  JsonView() = default;  // null
  // One value; blanks around it are skipped. Empty text reads as null.
  explicit JsonView(std::string_view text);

  Kind kind() const;
  bool is_null() const { return kind() == Kind::Null; }
  std::string_view text() const { return text_; }

  // Each item of an array, in order, until `f` returns false; nothing for another kind.
  template <class F>
  void for_each_item(F&& f) const {
    if (kind() != Kind::Array) return;
    for (std::size_t pos = 1; next_item(pos, ']');) {
      const std::size_t end = skip_value(text_, pos);
      if (end == pos || !f(JsonView(text_.substr(pos, end - pos)))) return;
      pos = end;
    }
  }
  // Each member of an object, in order (a repeated key each time), until `f(key, value)` returns
  // false; nothing for another kind. The key is decoded.
  template <class F>
  void for_each_member(F&& f) const {
    std::string scratch;
    for_each_quoted_member([&](std::string_view quoted, const JsonView& value) {
      return f(decode_key(quoted, scratch), value);
    });
  }
  // The same with each key as written, quotes included (a view into the text).
  template <class F>
  void for_each_quoted_member(F&& f) const {
    if (kind() != Kind::Object) return;
    for (std::size_t pos = 1; next_item(pos, '}');) {
      const std::size_t key_end = skip_value(text_, pos);
      if (key_end == pos) return;
      const std::string_view quoted = text_.substr(pos, key_end - pos);
      pos = skip_blank(text_, key_end);
      if (pos < text_.size() && text_[pos] == ':') pos = skip_blank(text_, pos + 1);
      const std::size_t end = skip_value(text_, pos);
      if (end == pos || !f(quoted, JsonView(text_.substr(pos, end - pos)))) return;
      pos = end;
    }
  }

  // A null, boolean, number or string as an in-memory value (strings decoded, numbers of the kind
  // the library reads them as); an array or object as an empty one.
  nlohmann::json scalar() const;
  // A string written without escapes, as the bytes between its quotes; nothing for any other.
  std::optional<std::string_view> plain_string() const;

  // The offset just after the value that starts at `pos`, and past the blanks at `pos`.
  static std::size_t skip_value(std::string_view text, std::size_t pos);
  static std::size_t skip_blank(std::string_view text, std::size_t pos);
  // A key as written (quotes included) decoded: a view of its text when it has no escape, else the
  // decoded text in `scratch`.
  static std::string_view decode_key(std::string_view quoted, std::string& scratch);

 private:
  // Moves `pos` from the end of the previous item (or the opening bracket) to the start of the next
  // one; false at `close` or the text's end.
  bool next_item(std::size_t& pos, char close) const;

  std::string_view text_;
};

}  // namespace zv::debug
