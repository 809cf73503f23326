#include "builtins/json.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <unordered_set>
#include <utility>
#include <vector>

#include "builtins/number_text.h"
#include "core/array.h"
#include "util/strict_json.h"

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

// Writes a value as JSON with its own stack of open containers, so a long chain of nested arrays
// and objects takes no native stack depth. A container met again inside itself is written as null.
class Writer {
 public:
  explicit Writer(std::string& out, std::uint64_t limit = UINT64_MAX) : out_(out), limit_(limit) {}

  // False when the text grew past the limit (it is left unfinished).
  bool write(const Value& root) {
    open(root);
    if (over_ || out_.size() > limit_) return false;
    while (!frames_.empty()) {
      Frame& f = frames_.back();
      const std::size_t count = f.is_object ? f.fields.size() : f.items.size();
      if (f.at == count) {
        out_ += f.is_object ? '}' : ']';
        open_.erase(f.identity);
        frames_.pop_back();
        continue;
      }
      if (f.at) out_ += ',';
      Value next;
      if (f.is_object) {
        append_escaped(out_, f.fields[f.at].first);
        out_ += ':';
        next = f.fields[f.at].second;
      } else {
        next = f.items[f.at];
      }
      ++f.at;
      open(next);  // may grow frames_: `f` is not used after this
      if (over_ || out_.size() > limit_) return false;
    }
    return true;
  }

 private:
  struct Frame {
    const void* identity = nullptr;
    bool is_object = false;
    std::vector<Value> items;  // copied under the lock, written without it
    std::vector<std::pair<std::string, Value>> fields;
    std::size_t at = 0;
  };

  // True (and "null" written) when the container is already being written further out.
  bool repeats(const void* identity) {
    if (!open_.count(identity)) return false;
    out_ += "null";
    return true;
  }

  void open(const Value& v) {
    switch (v.kind()) {
      case core::ValueKind::String:
        // Checked before it is copied, so a limited write never holds much more than the limit.
        if (v.as_string()->size() + 2 > limit_ - std::min<std::uint64_t>(out_.size(), limit_))
          over_ = true;
        else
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
      case core::ValueKind::Array: {
        const core::ArrayRef& a = *v.as_array();
        if (repeats(a.identity())) return;
        Frame f;
        f.identity = a.identity();
        a.inspect([&](const core::Array& arr) {
          f.items.reserve(arr.size());
          for (std::size_t i = 0; i < arr.size(); ++i) f.items.push_back(arr.at(i));
        });
        out_ += '[';
        open_.insert(f.identity);
        frames_.push_back(std::move(f));
        return;
      }
      case core::ValueKind::Object: {
        const core::Object& o = *v.as_object();
        if (repeats(o.identity())) return;
        Frame f;
        f.identity = o.identity();
        f.is_object = true;
        o.inspect([&](const core::FieldMap& map) { f.fields.assign(map.begin(), map.end()); });
        std::sort(f.fields.begin(), f.fields.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        out_ += '{';
        open_.insert(f.identity);
        frames_.push_back(std::move(f));
        return;
      }
      case core::ValueKind::Range:
      case core::ValueKind::Mutation:
        out_ += "null";
        return;
    }
  }

  std::string& out_;
  const std::uint64_t limit_;
  bool over_ = false;  // a text was left out because it would pass the limit
  std::vector<Frame> frames_;
  std::unordered_set<const void*> open_;
};

// Objects keep their members in the document's order, so that names differing only in letter case
// resolve to the first one written.
using Document = nlohmann::ordered_json;

Value from_json(const Document& j) {
  using T = Document::value_t;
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
      std::vector<std::pair<std::string, Value>> fields;
      fields.reserve(j.size());
      for (const auto& [key, e] : j.items()) fields.emplace_back(key, from_json(e));
      return Value(core::Object::from_document(std::move(fields)));
    }
    default:
      return Value(std::int64_t{0});
  }
}


}  // namespace

std::string value_to_json(const Value& value) {
  std::string out;
  Writer(out).write(value);
  return out;
}

Result<std::string> value_to_json_within_limit(const Value& value) {
  std::string out;
  if (!Writer(out, core::kMaxRepeatBytes).write(value)) return err(core::text_too_long_error());
  return out;
}

Result<Value> parse_json_value(std::string_view text) {
  if (zv::json::nests_deeper_than(text, kMaxJsonDepth))
    return err("JSON nests deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  Document parsed;
  try {
    parsed = Document::parse(text);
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
