/*
 * Converts debug adapter messages between C++ records and JSON text. For reading, each read
 * function gives read_record a table of keys and a setter, which converts single fields through
 * helpers such as text_of and int_of; a failure travels up as an error string. For writing, the
 * to_json overloads build a Json body, and write_message appends it to the message's leading
 * members. Both directions meet in write_json, which also quotes strings in error messages and
 * gives DapArguments its text.
 */
#include "debug/dap_records.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <functional>
#include <limits>
#include <span>
#include <utility>

#include "util/json_string.h"

namespace zv::debug {

namespace {

// ---------------------------------------------------------------------------------------------------
// Writing

void append_value(std::string& out, const Json& v) {
  // Writes compact JSON by recursion, so the call depth follows the nesting of the value. Strings
  // and keys pass through append_json_string with the same kMessageJson setting, which keeps their
  // escaping uniform across a message.
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      out += "null";
      return;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
      out += std::to_string(v.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned:
      out += std::to_string(v.get<std::uint64_t>());
      return;
    case Json::value_t::number_float:
      // The library's own writer gives the number text here; it writes null for NaN and
      // infinities, which JSON cannot express.
      out += v.dump();
      return;
    case Json::value_t::string:
      util::append_json_string(out, v.get_ref<const std::string&>(), util::kMessageJson);
      return;
    case Json::value_t::binary:
      // JSON has no binary type, so an empty array stands in its place and the output stays well
      // formed.
      out += "[]";
      return;
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& item : v) {
        if (!first) out += ',';
        first = false;
        append_value(out, item);
      }
      out += ']';
      return;
    }
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        util::append_json_string(out, it.key(), util::kMessageJson);
        out += ':';
        append_value(out, it.value());
      }
      out += '}';
      return;
    }
  }
}

// Starts with a comma, so it may only follow a member already written; the message writers
// therefore put "seq" down by hand first.
void append_member(std::string& out, std::string_view key) {
  out += ',';
  util::append_json_string(out, key, util::kMessageJson);
  out += ':';
}

// ---------------------------------------------------------------------------------------------------
// Reading argument records from a value

std::string describe(const Json& v) {
  // Names a value for an error message: scalars with their content, containers by kind alone, so
  // the message does not grow with their size.
  switch (v.type()) {
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: {
      char buf[64];
      auto r = std::to_chars(buf, buf + sizeof buf, v.get<double>());
      std::string t(buf, r.ptr);
      // The shortest form of a whole number has no point, so 3.0 comes out as "3" and gets ".0" to
      // set it apart from an integer. Text with an exponent is left alone, and the "n" in the set
      // does the same for "inf" and "nan".
      if (t.find_first_of(".eEn") == std::string::npos) t += ".0";
      return "floating point `" + t + "`";
    }
    case Json::value_t::string:
      return "string " + write_json(echo_prefix(v.get_ref<const std::string&>()));
    case Json::value_t::array:
    case Json::value_t::binary:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "null";
  }
}

// How a value read in place is named in messages: a scalar as above, an array or object by kind.
std::string describe(const JsonView& v) {
  // Containers are named from their kind without being built as Json values, and a string goes
  // through the shortening echo_prefix, so a large argument is not decoded whole for the sake of a
  // message.
  switch (v.kind()) {
    case JsonView::Kind::Array:
      return "sequence";
    case JsonView::Kind::Object:
      return "map";
    case JsonView::Kind::String:
      return "string " + write_json(echo_prefix(v));
    default:
      return describe(v.scalar());
  }
}

std::string invalid_type(const JsonView& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

Result<std::string, std::string> text_of(const JsonView& v) {
  // Checked JSON holds no control character or malformed UTF-8 in a string: without escapes, its
  // bytes are its text.
  if (auto plain = v.plain_string()) return std::string(*plain);
  if (v.kind() == JsonView::Kind::String) return v.scalar().get<std::string>();
  return err(invalid_type(v, "a string"));
}

// Null gives an empty optional, the same result as leaving the member out; another wrong type is
// still an error.
Result<std::optional<std::string>, std::string> opt_text_of(const JsonView& v) {
  if (v.is_null()) return std::optional<std::string>{};
  auto t = text_of(v);
  if (!t) return err(std::move(t).error());
  return std::optional<std::string>(std::move(t).value());
}

Result<std::int64_t, std::string> int_of(const JsonView& view) {
  // Accepts whole numbers in the i64 range. 15 is held as unsigned and -1 as signed, hence the two
  // branches; 9223372036854775808 is one too large and gives "invalid value", while 1.5 gives
  // "invalid type".
  if (view.kind() != JsonView::Kind::Number) return err(invalid_type(view, "i64"));
  const Json v = view.scalar();
  // is_number_integer is true for unsigned values as well, so they have to be excluded here to
  // reach the range check below.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    const std::uint64_t u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
    return err("invalid value: " + describe(v) + ", expected i64");
  }
  return err("invalid type: " + describe(v) + ", expected i64");
}

Result<std::optional<std::int64_t>, std::string> opt_int_of(const JsonView& v) {
  if (v.is_null()) return std::optional<std::int64_t>{};
  auto i = int_of(v);
  if (!i) return err(std::move(i).error());
  return std::optional<std::int64_t>(i.value());
}

// There is no conversion from other types: 1, "true" and null are refused.
Result<bool, std::string> bool_of(const JsonView& v) {
  if (v.kind() == JsonView::Kind::Bool) return v.scalar().get<bool>();
  return err(invalid_type(v, "a boolean"));
}

// Reads a record from an object (its fields in the order of their names, as an object read whole
// keeps its members, a repeated key's last value counting; then the required fields checked in
// table order) or from an array of its fields in order (the first `min_array` must be there).
// `set` stores field `index`. Members and items the record has no field for are not read.
Status read_record(const JsonView& v, const char* record_name, std::span<const char* const> keys,
                   std::size_t required, std::size_t min_array,
                   const std::function<Status(std::size_t, const JsonView&)>& set) {
  // Sizes the fixed arrays below, so a longer key table is turned away before anything is indexed.
  // Raising it also means extending the initial values of `order`.
  constexpr std::size_t kMaxFields = 4;
  if (keys.size() > kMaxFields) return err(std::string("record ") + record_name + " has too many fields");
  if (v.kind() == JsonView::Kind::Object) {
    // Holds the latest view for each field; an empty entry means the key did not occur. Since
    // setting waits until the walk is over, a wrong value that is repeated correctly later causes
    // no error.
    std::optional<JsonView> last[kMaxFields];
    v.for_each_member([&](std::string_view key, const JsonView& value) {
      for (std::size_t i = 0; i < keys.size(); ++i)
        if (key == keys[i]) last[i] = value;
      return true;
    });
    // Sorting positions rather than keys keeps the table order for `set`. For line, column,
    // condition the fields are set in the order 1, 2, 0, so the first error reported does not
    // depend on how the sender arranged the members.
    std::size_t order[kMaxFields] = {0, 1, 2, 3};
    std::sort(order, order + keys.size(),
              [&](std::size_t a, std::size_t b) { return std::string_view(keys[a]) < std::string_view(keys[b]); });
    for (std::size_t k = 0; k < keys.size(); ++k)
      if (last[order[k]])
        if (Status s = set(order[k], *last[order[k]]); !s) return s;
    // Required fields have to be the first ones in the key table. This check comes after the
    // setting, so a wrong type in one field is reported before the absence of another.
    for (std::size_t i = 0; i < required; ++i)
      if (!last[i]) return err(std::string("missing field `") + keys[i] + "`");
    return {};
  }
  if (v.kind() == JsonView::Kind::Array) {
    // Only items with a field are kept, but `n` counts the surplus too, so that the length in the
    // messages is the real one.
    JsonView items[kMaxFields];
    std::size_t n = 0;
    v.for_each_item([&](const JsonView& item) {
      if (n < keys.size()) items[n] = item;
      ++n;
      return true;
    });
    // Fields beyond the end of the array keep their defaults once min_array is met. A Source given
    // as ["a"] has n = 1 and min_array 3, so after the name is set, index 1 fails with "invalid
    // length 1".
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (i >= n) {
        if (i < min_array)
          return err("invalid length " + std::to_string(n) + ", expected struct " + record_name + " with " +
                     std::to_string(keys.size()) + " elements");
        break;
      }
      if (Status s = set(i, items[i]); !s) return s;
    }
    // Tested last, so a wrong type among the known fields is reported before the surplus length.
    if (n > keys.size()) return err("invalid length " + std::to_string(n) + ", expected fewer elements in array");
    return {};
  }
  return err(invalid_type(v, std::string("struct ") + record_name));
}

std::string expression_too_long() {
  return "invalid length: an expression of more than " + std::to_string(kMaxExpressionBytes) +
         " bytes, expected a variable name";
}

// Joins a converter's Result to the Status that a setter returns. On failure the target keeps its
// former value and the error passes through unchanged.
template <typename T>
Status store(Result<T, std::string> r, T& into) {
  if (!r) return err(std::move(r).error());
  into = std::move(r).value();
  return {};
}

}  // namespace

// Cuts to at most `max` bytes without splitting a UTF-8 character, stepping back while the byte at
// the cut is a continuation byte. With max 4, "abc" followed by a two-byte letter is cut at 3. The
// ellipsis is added on top of the limit.
std::string echo_prefix(std::string_view text, std::size_t max) {
  if (text.size() <= max) return std::string(text);
  std::size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;  // a character's start
  return std::string(text.substr(0, n)) + "\u2026";
}

// For a string, text() is the JSON source with quotes and escapes, so the limit cannot be applied
// to it directly. Other kinds are shown as they are written.
std::string echo_prefix(const JsonView& value) {
  const std::string_view text = value.text();
  if (value.kind() != JsonView::Kind::String || text.size() < 2) return echo_prefix(text);
  // Whole escapes only, as many as make the bytes kept, then decoded.
  std::size_t end = 1, kept = 0;
  // Starts behind the opening quote and counts a plain byte or an escape as one. Going one past
  // kMaxEchoBytes lets the final echo_prefix see that there was more and add the ellipsis.
  while (end < text.size() - 1 && kept <= kMaxEchoBytes) {
    std::size_t step = 1;
    if (text[end] == '\\') step = end + 1 < text.size() && text[end + 1] == 'u' ? 6 : 2;
    if (end + step > text.size() - 1) break;
    end += step;
    ++kept;
  }
  // The closing quote is put back so that the shortened piece can be parsed as a JSON string of
  // its own.
  std::string quoted(text.substr(0, end));
  quoted += '"';
  std::string decoded;
  try {
    decoded = Json::parse(quoted).get<std::string>();
  } catch (const Json::exception&) {
    decoded = std::string(text.substr(1, end - 1));  // a surrogate cut in half: shown as written
  }
  // A text that fits the limit although the walk stopped before the closing quote still gets its
  // ellipsis; a longer one is cut and marked by the call below.
  if (end < text.size() - 1 && decoded.size() <= kMaxEchoBytes) return decoded + "\u2026";
  return echo_prefix(decoded);
}

std::string write_json(const Json& value) {
  std::string out;
  append_value(out, value);
  return out;
}

// Returns the object still open, without its closing brace, so that a caller can append a body;
// write_message does so and then closes it. The "message" member appears only when it is set.
std::string write_response_head(const DapResponse& r) {
  std::string out = "{\"seq\":" + std::to_string(r.seq);
  append_member(out, "type");
  util::append_json_string(out, r.type, util::kMessageJson);
  append_member(out, "request_seq");
  out += std::to_string(r.request_seq);
  append_member(out, "success");
  out += r.success ? "true" : "false";
  append_member(out, "command");
  util::append_json_string(out, r.command, util::kMessageJson);
  if (r.message) {
    append_member(out, "message");
    util::append_json_string(out, *r.message, util::kMessageJson);
  }
  return out;
}

std::string write_message(const DapResponse& r) {
  std::string out = write_response_head(r);
  if (r.body) {
    append_member(out, "body");
    append_value(out, *r.body);
  }
  return out + "}";
}

// Has the same layout as a response but names an event and carries no request number, since it
// answers no request.
std::string write_message(const DapEvent& e) {
  std::string out = "{\"seq\":" + std::to_string(e.seq);
  append_member(out, "type");
  util::append_json_string(out, e.type, util::kMessageJson);
  append_member(out, "event");
  util::append_json_string(out, e.event, util::kMessageJson);
  if (e.body) {
    append_member(out, "body");
    append_value(out, *e.body);
  }
  return out + "}";
}

// A null value stores no text at all, rather than the word "null".
DapArguments::DapArguments(const Json& value) {
  if (value.is_null()) return;
  auto text = std::make_shared<std::string>(write_json(value));
  // The size has to be taken before the move below, which leaves `text` null.
  end_ = text->size();
  text_ = std::move(text);
}

// ---------------------------------------------------------------------------------------------------
// Argument records

Result<LaunchArguments, std::string> read_launch_arguments(const JsonView& value) {
  // The position of a key here is the index that the setter receives, with the last one falling to
  // `default`; table and switch must change together. Only "program" is required. A null "gameDir"
  // counts as absent, whereas a null flag is an error, because bool_of takes no null.
  static constexpr const char* kKeys[] = {"program", "gameDir", "stopOnEntry", "noDebug"};
  LaunchArguments a;
  Status s = read_record(value, "LaunchArguments", kKeys, 1, 1, [&](std::size_t i, const JsonView& v) -> Status {
    switch (i) {
      case 0:
        return store(text_of(v), a.program);
      case 1:
        return store(opt_text_of(v), a.game_dir);
      case 2:
        return store(bool_of(v), a.stop_on_entry);
      default:
        return store(bool_of(v), a.no_debug);
    }
  });
  if (!s) return err(std::move(s).error());
  return a;
}

Result<Source, std::string> read_source(const JsonView& value) {
  // No key is required in the object form, so {} gives an empty Source; the array form must have
  // all three items, where null stands for an absent one.
  static constexpr const char* kKeys[] = {"name", "path", "sourceReference"};
  Source a;
  Status s = read_record(value, "Source", kKeys, 0, 3, [&](std::size_t i, const JsonView& v) -> Status {
    switch (i) {
      case 0:
        return store(opt_text_of(v), a.name);
      case 1:
        return store(opt_text_of(v), a.path);
      default:
        return store(opt_int_of(v), a.source_reference);
    }
  });
  if (!s) return err(std::move(s).error());
  return a;
}

Result<SourceBreakpoint, std::string> read_source_breakpoint(const JsonView& value) {
  // Only "line" is required. Line and column may be any i64, zero and negative numbers included;
  // their range is not checked at this stage.
  static constexpr const char* kKeys[] = {"line", "column", "condition"};
  SourceBreakpoint a;
  Status s = read_record(value, "SourceBreakpoint", kKeys, 1, 1, [&](std::size_t i, const JsonView& v) -> Status {
    switch (i) {
      case 0:
        return store(int_of(v), a.line);
      case 1:
        return store(opt_int_of(v), a.column);
      default:
        return store(opt_text_of(v), a.condition);
    }
  });
  if (!s) return err(std::move(s).error());
  return a;
}

Result<Source, std::string> read_set_breakpoints_arguments(
    const JsonView& value, const std::function<Status(const SourceBreakpoint&)>& each) {
  // Breakpoints go to `each` as they are read and are not collected. In an object "breakpoints"
  // sorts before "source", so the calls happen before the source has been read, and a bad source
  // is reported only after them. A caller must be ready to discard their effects when the result
  // is an error.
  static constexpr const char* kKeys[] = {"source", "breakpoints"};
  Source source;
  Status s = read_record(value, "SetBreakpointsArguments", kKeys, 1, 1, [&](std::size_t i, const JsonView& v) -> Status {
    if (i == 0) return store(read_source(v), source);
    // Leaving "breakpoints" out is allowed and makes no calls, but an explicit null is refused
    // here.
    if (v.kind() != JsonView::Kind::Array) return err(invalid_type(v, "a sequence"));
    // Carries the first error out of the walk: returning false ends it, so later breakpoints are
    // neither read nor passed on. An empty list leaves it in its ok state.
    Status fault;
    v.for_each_item([&](const JsonView& item) {
      auto b = read_source_breakpoint(item);
      if (!b) {
        fault = err(std::move(b).error());
        return false;
      }
      fault = each(b.value());
      return fault.ok();
    });
    return fault;
  });
  if (!s) return err(std::move(s).error());
  return source;
}

// Collects the streamed breakpoints into a list. If an error follows, the partly filled record is
// dropped and only the message is returned.
Result<SetBreakpointsArguments, std::string> read_set_breakpoints_arguments(const JsonView& value) {
  SetBreakpointsArguments a;
  auto source = read_set_breakpoints_arguments(value, [&](const SourceBreakpoint& b) -> Status {
    a.breakpoints.push_back(b);
    return {};
  });
  if (!source) return err(std::move(source).error());
  a.source = std::move(source).value();
  return a;
}

Result<EvaluateArguments, std::string> read_evaluate_arguments(const JsonView& value) {
  static constexpr const char* kKeys[] = {"expression", "frameId", "context"};
  EvaluateArguments a;
  Status s = read_record(value, "EvaluateArguments", kKeys, 1, 1, [&](std::size_t i, const JsonView& v) -> Status {
    switch (i) {
      case 0:
        // A name is short: a long text is refused before it is copied (an escape writes at most
        // six characters for one byte).
        if (v.kind() == JsonView::Kind::String && v.text().size() > 6 * kMaxExpressionBytes + 2)
          return err(expression_too_long());
        if (Status s = store(text_of(v), a.expression); !s) return s;
        // The test on the source is only a rough bound, as unescaped text may pass it at up to six
        // times the limit; the decoded length decides.
        if (a.expression.size() > kMaxExpressionBytes) return err(expression_too_long());
        return {};
      case 1:
        return store(opt_int_of(v), a.frame_id);
      default:
        return store(opt_text_of(v), a.context);
    }
  });
  if (!s) return err(std::move(s).error());
  return a;
}

Result<VariablesArguments, std::string> read_variables_arguments(const JsonView& value) {
  // Only the reference is required; a missing or null "start" or "count" stays an empty optional,
  // which keeps it distinct from 0.
  static constexpr const char* kKeys[] = {"variablesReference", "start", "count"};
  VariablesArguments a;
  Status s = read_record(value, "VariablesArguments", kKeys, 1, 1, [&](std::size_t i, const JsonView& v) -> Status {
    switch (i) {
      case 0:
        return store(int_of(v), a.variables_reference);
      case 1:
        return store(opt_int_of(v), a.start);
      default:
        return store(opt_int_of(v), a.count);
    }
  });
  if (!s) return err(std::move(s).error());
  return a;
}

// ---------------------------------------------------------------------------------------------------
// Bodies

Capabilities adapter_capabilities() {
  // Features that are not offered are set to false instead of being left unset, so they appear in
  // the answer as explicit false members. The empty filter vector likewise yields an empty list
  // instead of no member.
  Capabilities c;
  c.supports_configuration_done_request = true;
  c.supports_function_breakpoints = false;
  c.supports_conditional_breakpoints = false;
  c.supports_evaluate_for_hovers = true;
  c.supports_step_back = false;
  c.supports_set_variable = false;
  c.supports_terminate_request = true;
  c.exception_breakpoint_filters = std::vector<Json>{};
  return c;
}

namespace {

// An empty optional writes no member at all, not a null one. The test is on presence, so a set
// value of false or 0 is still written.
template <typename T>
void put(Json& j, const char* key, const std::optional<T>& v) {
  if (v) j[key] = *v;
}

// Starting from an explicit array makes an empty list come out as []; a default Json would be
// null.
template <typename T>
Json list_json(const std::vector<T>& items) {
  Json out = Json::array();
  for (const T& item : items) out.push_back(to_json(item));
  return out;
}

}  // namespace

Json to_json(const Capabilities& v) {
  // Begins as an object so that a record with nothing set is written as {} and not as null. Source
  // below needs this in the same way.
  Json j = Json::object();
  put(j, "supportsConfigurationDoneRequest", v.supports_configuration_done_request);
  put(j, "supportsFunctionBreakpoints", v.supports_function_breakpoints);
  put(j, "supportsConditionalBreakpoints", v.supports_conditional_breakpoints);
  put(j, "supportsEvaluateForHovers", v.supports_evaluate_for_hovers);
  put(j, "supportsStepBack", v.supports_step_back);
  put(j, "supportsSetVariable", v.supports_set_variable);
  put(j, "supportsTerminateRequest", v.supports_terminate_request);
  if (v.exception_breakpoint_filters) {
    Json list = Json::array();
    for (const Json& f : *v.exception_breakpoint_filters) list.push_back(f);
    j["exceptionBreakpointFilters"] = std::move(list);
  }
  return j;
}

Json to_json(const Source& v) {
  Json j = Json::object();
  put(j, "name", v.name);
  put(j, "path", v.path);
  put(j, "sourceReference", v.source_reference);
  return j;
}

Json to_json(const StackFrame& v) {
  // Pairs that begin with a string make the library build an object from the braces. Required
  // fields go into this list, and optional ones are added afterwards only when set.
  Json j = {{"id", v.id}, {"name", v.name}, {"line", v.line}, {"column", v.column}};
  if (v.source) j["source"] = to_json(*v.source);
  return j;
}

Json to_json(const Variable& v) {
  Json j = {{"name", v.name}, {"value", v.value}, {"variablesReference", v.variables_reference}};
  put(j, "type", v.type);
  return j;
}

Json to_json(const Scope& v) {
  Json j = {{"name", v.name}, {"variablesReference", v.variables_reference}, {"expensive", v.expensive}};
  put(j, "namedVariables", v.named_variables);
  return j;
}

Json to_json(const Thread& v) { return Json{{"id", v.id}, {"name", v.name}}; }

Json to_json(const Breakpoint& v) {
  // "id" and "verified" are written whether or not the breakpoint was accepted; line, source and
  // message follow only when known.
  Json j = {{"id", v.id}, {"verified", v.verified}};
  put(j, "line", v.line);
  if (v.source) j["source"] = to_json(*v.source);
  put(j, "message", v.message);
  return j;
}

Json to_json(const StoppedEventBody& v) {
  Json j = {{"reason", v.reason}, {"threadId", v.thread_id}, {"allThreadsStopped", v.all_threads_stopped}};
  put(j, "description", v.description);
  put(j, "text", v.text);
  return j;
}

Json to_json(const ContinuedEventBody& v) {
  return Json{{"threadId", v.thread_id}, {"allThreadsContinued", v.all_threads_continued}};
}

// Both pairs of braces matter: the inner one is a single key and value, the outer one the list
// that makes it an object.
Json to_json(const ExitedEventBody& v) { return Json{{"exitCode", v.exit_code}}; }

Json to_json(const OutputEventBody& v) { return Json{{"category", v.category}, {"output", v.output}}; }

Json to_json(const ContinueResponseBody& v) { return Json{{"allThreadsContinued", v.all_threads_continued}}; }

Json to_json(const EvaluateResponseBody& v) {
  Json j = {{"result", v.result}, {"variablesReference", v.variables_reference}};
  put(j, "type", v.type);
  return j;
}

// The list sits under its own key because a body is an object; without variables the result is
// {"variables":[]}. The bodies for breakpoints, scopes and threads below follow the same pattern.
Json to_json(const VariablesResponseBody& v) { return Json{{"variables", list_json(v.variables)}}; }

Json to_json(const StackTraceResponseBody& v) {
  Json j = {{"stackFrames", list_json(v.stack_frames)}};
  // Written only when set; it is independent of the number of frames in the list, and the two are
  // not compared here.
  put(j, "totalFrames", v.total_frames);
  return j;
}

Json to_json(const SetBreakpointsResponseBody& v) { return Json{{"breakpoints", list_json(v.breakpoints)}}; }

Json to_json(const ScopesResponseBody& v) { return Json{{"scopes", list_json(v.scopes)}}; }

Json to_json(const ThreadsResponseBody& v) { return Json{{"threads", list_json(v.threads)}}; }

}  // namespace zv::debug
