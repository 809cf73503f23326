#include "builtins/json.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "builtins/number_text.h"
#include "core/array.h"
#include "core/value_cells.h"
#include "util/json_size.h"
#include "util/json_string.h"

namespace zv::builtins {

namespace {

using core::Value;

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
        util::append_json_string(out_, f.fields[f.at].first, util::kGameDataJson);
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
          util::append_json_string(out_, *v.as_string(), util::kGameDataJson);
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

// What the values read from a JSON text take, for the reckoning before they are made: a value's slot
// in its array's or object's list (twice its size, the room a growing list may hold), a container's
// shared cell and its allocation (with an array's list of dimensions), an object member's entry as
// read and as kept, its index slot and its upper-cased name with the name it reaches (three copies of a
// long name in all), a string's shared text and its allocation.
constexpr std::uint64_t kAllocation = 16;
constexpr zv::json::DocumentCosts kValueCosts{
    .value = 2 * sizeof(Value),
    .container = std::max(sizeof(core::ArrayCell), sizeof(core::ObjectCell)) + kAllocation + 32,
    .member = 3 * sizeof(std::pair<std::string, Value>) + 2 * sizeof(std::string) + 48,
    .text = sizeof(std::string) + 8 + kAllocation,
    .key_copies = 3,
};

// Builds values from the parser's events, with its own stack of open lists, so that no document tree
// is held beside the values. A key written twice reaches Object::from_document twice, which keeps
// the place of the first and the value of the last.
class ValueBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit ValueBuilder(const std::function<bool()>& stop) : stop_(stop) {}

  bool stopped() const { return stopped_; }
  const std::string& error() const { return error_; }
  Value take() { return std::move(root_); }

  bool null() override { return put(Value(std::int64_t{0})); }
  bool boolean(bool b) override { return put(Value(std::int64_t{b ? 1 : 0})); }
  bool number_integer(number_integer_t i) override { return put(Value(static_cast<std::int64_t>(i))); }
  bool number_unsigned(number_unsigned_t u) override {
    if (u <= static_cast<std::uint64_t>(INT64_MAX)) return put(Value(static_cast<std::int64_t>(u)));
    return put(Value(static_cast<double>(u)));
  }
  bool number_float(number_float_t d, const string_t&) override { return put(Value(static_cast<double>(d))); }
  bool string(string_t& s) override { return put(Value(std::move(s))); }
  bool binary(binary_t&) override { return put(Value(std::int64_t{0})); }
  bool start_object(std::size_t) override { return open(true); }
  bool key(string_t& k) override {
    open_.back().key = std::move(k);
    return true;
  }
  bool end_object() override {
    List list = std::move(open_.back());
    open_.pop_back();
    return put(Value(core::Object::from_document(std::move(list.fields))));
  }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override {
    List list = std::move(open_.back());
    open_.pop_back();
    return put(Value(core::ArrayRef::from_vec(std::move(list.items))));
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error_ = e.what();
    return false;
  }

 private:
  struct List {
    bool object = false;
    std::vector<Value> items;
    std::vector<std::pair<std::string, Value>> fields;
    std::string key;
  };

  bool open(bool object) {
    if (!go_on()) return false;
    open_.emplace_back().object = object;
    return true;
  }
  bool put(Value v) {
    if (!go_on()) return false;
    if (open_.empty()) {
      root_ = std::move(v);
    } else if (List& list = open_.back(); list.object) {
      list.fields.emplace_back(std::move(list.key), std::move(v));
    } else {
      list.items.push_back(std::move(v));
    }
    return true;
  }
  bool go_on() {
    if (--until_check_ != 0) return true;
    until_check_ = zv::json::kStopCheckEvery;
    stopped_ = stop_ && stop_();
    return !stopped_;
  }

  const std::function<bool()>& stop_;
  std::uint32_t until_check_ = zv::json::kStopCheckEvery;
  bool stopped_ = false;
  std::string error_;
  std::vector<List> open_;
  Value root_;
};

JsonReadError not_json(std::string message) { return {JsonReadError::Kind::NotJson, std::move(message)}; }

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

Result<Value, JsonReadError> parse_json_value(std::string_view text, const std::function<bool()>& stop) {
  constexpr zv::json::DocumentLimits kLimits{
      kValueCosts, {.max_bytes = kMaxJsonDocumentBytes, .max_items = core::kMaxArrayElements}, kMaxJsonDepth};
  switch (zv::json::admit_document(text, kLimits, stop)) {
    case zv::json::DocumentSize::Fits:
      break;
    case zv::json::DocumentSize::TooDeep:
      return err(not_json("JSON nests deeper than " + std::to_string(kMaxJsonDepth) + " levels"));
    case zv::json::DocumentSize::TooLarge:
      return err(JsonReadError{JsonReadError::Kind::TooLarge, "the values would take more than " +
                                                                  std::to_string(kMaxJsonDocumentBytes >> 20) +
                                                                  " MiB once read"});
    case zv::json::DocumentSize::TooManyItems:
      return err(JsonReadError{JsonReadError::Kind::TooLarge,
                               "a list has more than " + std::to_string(core::kMaxArrayElements) +
                                   " elements, more than an array may have"});
    case zv::json::DocumentSize::Stopped:
      return err(JsonReadError{JsonReadError::Kind::Stopped, {}});
  }
  ValueBuilder builder(stop);
  if (!nlohmann::json::sax_parse(text, &builder)) {
    if (builder.stopped()) return err(JsonReadError{JsonReadError::Kind::Stopped, {}});
    return err(not_json(builder.error()));
  }
  return builder.take();
}

Result<Value, JsonReadError> json_text_to_value(std::string_view text, const std::function<bool()>& stop) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return Value(std::string());
  auto parsed = parse_json_value(trimmed, stop);
  if (!parsed.ok() && parsed.error().kind == JsonReadError::Kind::NotJson) return Value(std::string(trimmed));
  return parsed;
}

}  // namespace zv::builtins
