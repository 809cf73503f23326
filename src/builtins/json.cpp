#include "builtins/json.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "builtins/number_text.h"

namespace zv::builtins {

namespace {

using core::Value;

// Quote and backslash escaped, line feed, carriage return and tab as their short escapes, every
// other control character as \u00XX so the text stays valid JSON and reads back unchanged.
void append_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += kHex[static_cast<unsigned char>(c) >> 4];
          out += kHex[c & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void write(const Value& v) {
    switch (v.kind()) {
      case core::ValueKind::String:
        append_escaped(out_, *v.as_string());
        return;
      case core::ValueKind::Integer:
        out_ += std::to_string(*v.as_integer());
        return;
      case core::ValueKind::Float: {
        const double d = *v.as_float();
        if (std::isnan(d))
          out_ += "null";
        else if (std::isinf(d))
          out_ += d > 0 ? "1e308" : "-1e308";
        else
          out_ += core::format_float(d);
        return;
      }
      case core::ValueKind::Coordinate: {
        const auto& c = v.as_coordinate()->components;
        out_ += '[';
        for (std::size_t i = 0; i < c.size(); ++i) {
          if (i) out_ += ',';
          out_ += core::format_float(c[i]);
        }
        out_ += ']';
        return;
      }
      case core::ValueKind::Array:
        write_array(*v.as_array());
        return;
      case core::ValueKind::Object:
        write_object(*v.as_object());
        return;
      case core::ValueKind::Range:
      case core::ValueKind::Mutation:
        out_ += "null";
        return;
    }
  }

 private:
  // True (and "null" written) when the container is already being written further out.
  bool repeats(const void* identity) {
    if (std::find(open_.begin(), open_.end(), identity) == open_.end()) return false;
    out_ += "null";
    return true;
  }

  void write_array(const core::ArrayRef& a) {
    if (repeats(a.identity())) return;
    open_.push_back(a.identity());
    std::vector<Value> items;  // copied under the lock, written without it
    a.inspect([&](const core::Array& arr) { items = arr.data; });
    out_ += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i) out_ += ',';
      write(items[i]);
    }
    out_ += ']';
    open_.pop_back();
  }

  void write_object(const core::Object& o) {
    if (repeats(o.identity())) return;
    open_.push_back(o.identity());
    std::vector<std::pair<std::string, Value>> fields;
    o.inspect([&](const core::FieldMap& map) { fields.assign(map.begin(), map.end()); });
    std::sort(fields.begin(), fields.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    out_ += '{';
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i) out_ += ',';
      append_escaped(out_, fields[i].first);
      out_ += ':';
      write(fields[i].second);
    }
    out_ += '}';
    open_.pop_back();
  }

  std::string& out_;
  std::vector<const void*> open_;
};

Value from_json(const nlohmann::json& j) {
  using T = nlohmann::json::value_t;
  switch (j.type()) {
    case T::boolean:
      return Value(std::int64_t{j.get<bool>() ? 1 : 0});
    case T::number_integer:
      return Value(j.get<std::int64_t>());
    case T::number_unsigned: {
      const auto u = j.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(INT64_MAX)) return Value(static_cast<std::int64_t>(u));
      return Value(static_cast<double>(u));
    }
    case T::number_float:
      return Value(j.get<double>());
    case T::string:
      return Value(j.get_ref<const std::string&>());
    case T::array: {
      std::vector<Value> items;
      items.reserve(j.size());
      for (const auto& e : j) items.push_back(from_json(e));
      return Value(core::ArrayRef::from_vec(std::move(items)));
    }
    case T::object: {
      core::FieldMap fields;
      for (const auto& [key, e] : j.items()) fields.insert_or_assign(key, from_json(e));
      return Value(core::Object::from_map(std::move(fields)));
    }
    default:
      return Value(std::int64_t{0});
  }
}

// Deepest bracket nesting outside strings (the text need not be valid).
bool nests_deeper_than(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace

std::string value_to_json(const Value& value) {
  std::string out;
  Writer(out).write(value);
  return out;
}

Result<Value> parse_json_value(std::string_view text) {
  if (nests_deeper_than(text, kMaxJsonDepth))
    return err("JSON nests deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  nlohmann::json parsed;
  try {
    parsed = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return err(std::string(e.what()));
  }
  return from_json(parsed);
}

Value json_text_to_value(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return Value(std::string());
  auto parsed = parse_json_value(trimmed);
  if (!parsed.ok()) return Value(std::string(trimmed));
  return std::move(parsed).value();
}

}  // namespace zv::builtins
