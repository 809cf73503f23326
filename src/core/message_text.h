// The debug text of an engine message, made from its field list (util/field_list.h), as error
// messages quote a reply nobody expected: the message's name and, when it has fields,
// " { name: value, ... }". Texts are quoted as the debugger quotes them (debug_quote), optional
// values read None or Some(value), lists [a, b], maps {"key": value}, a nested record as its own
// message text; a float keeps ".0" when whole and takes the exponent form when very small or large.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "util/field_list.h"

namespace zv::core {

std::string text_of(const std::string& s);
std::string text_of(bool b);
std::string text_of(float f);
std::string text_of(double d);
template <std::integral T>
std::string text_of(T v) {
  if constexpr (sizeof(T) == 1) return std::to_string(static_cast<int>(v));
  else return std::to_string(v);
}
template <typename T>
std::string text_of(const std::optional<T>& o);
template <typename T>
std::string text_of(const std::vector<T>& list);
template <typename V>
std::string text_of(const std::map<std::string, V>& map);
template <typename A, typename B>
std::string text_of(const std::pair<A, B>& pair);
template <FieldListed M>
std::string text_of(const M& message);

template <typename T>
std::string text_of(const std::optional<T>& o) {
  return o ? "Some(" + text_of(*o) + ")" : "None";
}
template <typename T>
std::string text_of(const std::vector<T>& list) {
  std::string s = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) s += ", ";
    s += text_of(list[i]);
  }
  return s + "]";
}
template <typename V>
std::string text_of(const std::map<std::string, V>& map) {
  std::string s = "{";
  bool first = true;
  for (const auto& [k, v] : map) {
    if (!first) s += ", ";
    first = false;
    s += text_of(k) + ": " + text_of(v);
  }
  return s + "}";
}

template <typename A, typename B>
std::string text_of(const std::pair<A, B>& pair) {
  return "(" + text_of(pair.first) + ", " + text_of(pair.second) + ")";
}

// "Name { a: x, b: y }", or "Name" alone for a message without fields.
template <FieldListed M>
std::string text_of(const M& message) {
  std::string out = M::kMessageName;
  bool any = false;
  for_each_field(message, [&](const auto& field, const auto& value) {
    out += any ? ", " : " { ";
    any = true;
    out += field.name;
    out += ": ";
    out += text_of(value);
  });
  return any ? out + " }" : out;
}

// The debug text of whichever alternative a record's variant holds.
template <typename Variant>
std::string variant_text(const Variant& v) {
  return std::visit([](const auto& alternative) { return text_of(alternative); }, v);
}

}  // namespace zv::core
