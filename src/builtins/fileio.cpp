// The file builtins: queries of the numbered handles and DATA blocks, and whole-file reads through the
// run's file system.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "builtins/host.h"
#include "builtins/json.h"
#include "builtins/modules.h"

namespace zv::builtins {

using core::Value;

namespace {

using Args = std::vector<Value>;

// The handle the argument names: #0 to #255; another number is the builtin's runtime error.
std::optional<std::uint8_t> handle_of(BuiltinHost& host, std::string_view builtin, const Value& v) {
  // The range is tested on the 64-bit number before it is narrowed; cast first, 256 would become
  // handle 0 and reach someone else's file.
  const std::int64_t n = v.to_integer();
  if (n >= 0 && n <= 255) return static_cast<std::uint8_t>(n);
  host.raise_runtime_error(builtin, "Handle #" + std::to_string(n) + " is out of range: file handles are #0 to #255",
                           std::nullopt);
  return std::nullopt;
}

// An argument that is not a string is used by its display text.
std::string name_of(const Value& v) {
  if (const auto* s = v.as_string()) return *s;
  return v.display();
}

Value eof(BuiltinHost& host, Args a) {
  const auto h = handle_of(host, "EOF", a[0]);
  // An out-of-range number counts as at the end, as a number not in use does in the table, so a
  // loop reading until EOF does not go on.
  return flag(!h || host.file_handles().eof(*h));
}
Value is_open(BuiltinHost& host, Args a) {
  const auto h = handle_of(host, "ISOPEN", a[0]);
  return flag(h && host.file_handles().is_open(*h));
}
Value loc(BuiltinHost& host, Args a) {
  const auto h = handle_of(host, "LOC", a[0]);
  // An out-of-range number raises the error and then gives the same -1 as a handle that is not
  // open.
  return Value(h ? host.file_handles().position(*h) : std::int64_t{-1});
}
Value lof(BuiltinHost& host, Args a) {
  const auto h = handle_of(host, "LOF", a[0]);
  return Value(h ? host.file_handles().length(*h) : std::int64_t{-1});
}

// A file the game has open for writing exists, and reads as what it has printed so far.
Value file_exists(BuiltinHost& host, Args a) {
  const std::string name = name_of(a[0]);
  // The handle table is asked as well because a new file may not be in place on disk until its
  // CLOSE.
  return flag(host.file_handles().being_written(name) || host.file_system().exists(name));
}

// The handle table comes first, since the disk may still hold the old content. If a handle writes
// the file but its text cannot be read, that error is returned without trying the disk.
Result<std::string> read_game_text(BuiltinHost& host, const std::string& name) {
  if (auto written = host.file_handles().written_text(name)) return std::move(*written);
  return host.file_system().read_text(name);
}

// After raising the error it still has to return a value, and gives the empty string.
Value load_text(BuiltinHost& host, Args a) {
  auto text = read_game_text(host, name_of(a[0]));
  if (!text.ok()) {
    host.raise_runtime_error("LOADTEXT", text.error(), std::nullopt);
    return Value(std::string());
  }
  return Value(std::move(text).value());
}

// Each failure path returns a fresh empty object, so the caller gets a value of the kind a JSON
// object would give. Only the first two kinds of parse failure raise an error.
Value load_json(BuiltinHost& host, Args a) {
  auto text = read_game_text(host, name_of(a[0]));
  if (!text.ok()) {
    host.raise_runtime_error("LOADJSON", text.error(), std::nullopt);
    return Value(core::Object::new_shared());
  }
  // The parser is given the host's stop check, so a long parse can be given up when the run is
  // ending.
  auto value = parse_json_value(*text, [&host] { return host.should_stop(); });
  if (value.ok()) return std::move(value).value();
  switch (value.error().kind) {
    case JsonReadError::Kind::NotJson:
      host.raise_runtime_error("LOADJSON", "JSON parse error: " + value.error().message,
                               "Check that the file contains valid JSON");
      break;
    case JsonReadError::Kind::TooLarge:
      host.raise_runtime_error("LOADJSON", "'" + name_of(a[0]) + "' is too large: " + value.error().message,
                               "Keep the data in several smaller files");
      break;
    // The run is already being stopped, so no error is raised on top of that.
    case JsonReadError::Kind::Stopped:
      break;
  }
  return Value(core::Object::new_shared());
}

// The array is made from cloned values, so changing it leaves the DATA block as it was, and no
// handle's read position moves.
Value as_array(BuiltinHost& host, Args a) {
  const std::string name = name_of(a[0]);
  auto values = host.file_handles().data_block_values(name);
  if (!values) {
    host.raise_runtime_error("ASARRAY", "DATA block '" + name + "' not found", std::nullopt);
    return Value(core::ArrayRef::from_vec({}));
  }
  // The size is checked before the array is built; a block that is too large raises an error and
  // gives an empty array.
  if (!core::array_fits(values->size())) {
    host.raise_runtime_error("ASARRAY", core::array_too_large_error(), std::nullopt);
    return Value(core::ArrayRef::from_vec({}));
  }
  return Value(core::ArrayRef::from_vec(std::move(*values)));
}

}  // namespace

std::span<const BuiltinRow> file_builtins() {
  // Static storage keeps the rows alive after the return, which the span needs because it only
  // points at them.
  static constexpr BuiltinRow kRows[] = {
      {.name = "EOF", .params = {"handle"}, .body = eof, .neutral = Neutral::One},
      {.name = "LOADTEXT", .params = {"filename"}, .body = load_text, .neutral = Neutral::Text},
      {.name = "LOADJSON", .params = {"filename"}, .body = load_json, .neutral = Neutral::Zero},
      {.name = "FILEEXISTS", .params = {"filename"}, .body = file_exists, .neutral = Neutral::Zero},
      {.name = "ASARRAY", .params = {"blockname"}, .body = as_array, .neutral = Neutral::Zero},
      {.name = "ISOPEN", .params = {"handle"}, .body = is_open, .neutral = Neutral::Zero},
      {.name = "LOC", .params = {"handle"}, .body = loc, .neutral = Neutral::Zero},
      {.name = "LOF", .params = {"handle"}, .body = lof, .neutral = Neutral::Zero},
  };
  return kRows;
}

}  // namespace zv::builtins
