/*
 * Turns a runtime failure into a report, sends it over the host's system channel and ends the run.
 * The helpers for graphics, argument count, array index and shader errors only word a message and
 * a hint, then all go through raise_runtime_error, which shuts the host down in a fixed order. An
 * ErrorReport message can then be rendered as JSON, with the keyword's documentation added.
 * Separately, call frames are converted to stack records with absolute source paths.
 */
#include "core/error.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "core/error_text.h"
#include "core/friendly_error.h"
#include "core/keyword_docs.h"
#include "core/value.h"
#include "util/json_string.h"
#include "util/utf8.h"

namespace zv::core {

RuntimeErrorReport build_error_report(std::string_view keyword, std::string_view message,
                                      const std::optional<std::string>& hint,
                                      const std::optional<SourceLocation>& location) {
  RuntimeErrorReport r;
  // Without a location, line and column are both 0, in the composed text's input as well as in the
  // record.
  const uint64_t line = location ? location->line : 0;
  const uint64_t column = location ? location->column : 0;
  r.message = std::string(message);
  // An empty keyword stays unset, which later keeps the keyword and its documentation out of the
  // JSON.
  if (!keyword.empty()) r.keyword = std::string(keyword);
  r.friendly_message = compose_error_message(
      keyword, message, hint, line, column,
      location && location->file ? std::string_view(*location->file) : std::string_view());
  if (location) r.file = location->file;
  r.hint = hint;
  r.line = line;
  r.column = column;
  return r;
}

// Returns normally after ending the run, so the caller must stop its own work afterwards.
void raise_runtime_error(RuntimeErrorHost& host, std::string_view keyword, std::string_view message,
                         std::optional<std::string> hint) {
  if (host.shutting_down()) {  // the run ends quietly: nothing to report, nobody left to show it
    host.set_ended();
    host.stop_threads();
    host.stop_timers();
    host.stop_pattern_playback();
    return;
  }
  RuntimeErrorReport report = build_error_report(keyword, message, hint, host.current_location());
  SystemChannel* system = host.system_channel();
  // The result is ignored because the shutdown below must happen even if the main thread's end is
  // gone. The system queue is unbounded, so this never waits for room.
  if (system) (void)system->send(SystemMessage::ErrorReport{std::move(report)});
  host.set_ended();
  host.stop_threads();
  host.stop_timers();
  host.stop_pattern_playback();
  host.reset_graphics();
  host.stop_audio();
  // Sent last on the same first-in, first-out queue, so the main thread takes the report before
  // the exit.
  if (system) (void)system->send(SystemMessage::Exit{1});
}

// Unlike an error, a note leaves the run going; it is dropped during shutdown or when there is no
// system channel.
void send_note(RuntimeErrorHost& host, std::string text) {
  if (host.shutting_down()) return;
  if (SystemChannel* system = host.system_channel()) (void)system->send(SystemMessage::Note{std::move(text)});
}

void raise_graphics_error(RuntimeErrorHost& host, std::string_view context, std::string_view error) {
  raise_runtime_error(host, context, format_text("Graphics error in {}: {}", {context, error}),
                      classify_graphics_error(context, error));
}

// The signature is built from parameters, not from expected, so the caller must keep the two in
// step. For "add" with a and b it reads add(a, b), and the hint says "2 arguments are needed"; an
// expected count of 1 gives "1 argument is needed".
void wrong_argument_count_error(RuntimeErrorHost& host, std::string_view name, uint64_t expected,
                                uint64_t got, const std::vector<std::string>& parameters) {
  std::string signature(name);
  signature += '(';
  for (size_t i = 0; i < parameters.size(); ++i) {
    if (i) signature += ", ";
    signature += parameters[i];
  }
  signature += ')';
  const std::string exp = std::to_string(expected);
  std::string message =
      format_text("Wrong number of arguments for '{}': expected {}, got {}\n  Expected signature: {}",
                  {name, exp, std::to_string(got), signature});
  std::string hint =
      format_text("Check the function signature above - it shows exactly what {} argument{} {} needed!",
                  {exp, expected == 1 ? "" : "s", expected == 1 ? "is" : "are"});
  raise_runtime_error(host, "", message, std::move(hint));
}

void array_index_error(RuntimeErrorHost& host, std::string_view array_name,
                       const std::vector<uint64_t>& indices,
                       const std::optional<std::vector<uint64_t>>& dimensions) {
  raise_runtime_error(host, "", array_index_error_message(array_name, indices, dimensions),
                      std::string(kArrayIndexHint));
}

void shader_create_error(RuntimeErrorHost& host, std::string_view name, std::string_view error) {
  // The engine's own refusal already names the shader: the message names it once.
  const std::string prefix = format_text("Failed to create shader '{}': ", {name});
  // Strips the prefix only from this local view, since it is put back below. An error "Failed to
  // create shader 'glow': bad" shrinks to "bad" and comes out once, not doubled.
  if (error.starts_with(prefix)) error.remove_prefix(prefix.size());
  raise_runtime_error(host, "SHADER", prefix + std::string(error),
                      "Check this SHADER block: names must be declared with USE or set before they are used, "
                      "and SET COLOR needs a colour such as RGB(1, 0, 0).");
}

void shader_compile_error(RuntimeErrorHost& host, std::string_view name, std::string_view error) {
  raise_runtime_error(
      host, "SHADER", format_text("Shader compilation failed for '{}': {}", {name, error}),
      "Check your SHADER block for syntax errors. Make sure all variables are defined and functions exist.");
}

void shader_not_found_error(RuntimeErrorHost& host, std::string_view keyword, std::string_view name,
                            const std::vector<std::string>& available) {
  std::string hint;
  if (available.empty()) {
    hint = "Define a shader first with: SHADER \"Name\" ... END SHADER";
  } else {
    // Joins the names with commas, so a and b give "a, b".
    std::string names;
    for (size_t i = 0; i < available.size(); ++i) {
      if (i) names += ", ";
      names += available[i];
    }
    hint = format_text("Available shaders: {}", {names});
  }
  raise_runtime_error(host, keyword, format_text("Shader '{}' not found", {name}), std::move(hint));
}

std::string json_string(std::string_view text) {
  std::string out;
  util::append_json_string(out, text, util::kMessageJson);
  return out;
}

// Gives nothing for a message of another kind.
std::optional<std::string> error_report_json(const SystemMessage& message) {
  const auto* er = message.get<SystemMessage::ErrorReport>();
  if (!er) return std::nullopt;
  const RuntimeErrorReport& r = er->report;
  const bool has_keyword = r.keyword && !r.keyword->empty();
  std::optional<std::string> documentation;
  if (has_keyword)
    if (const KeywordDoc* doc = keyword_doc(*r.keyword)) documentation = render_keyword_doc(*doc);

  std::string out = "{\"type\":\"runtime_error\"";
  // Expects a value already in JSON form, which is why numbers go in unquoted and text passes
  // through json_string first. The leading comma is right because "type" is always written before
  // it.
  auto member = [&](std::string_view key, const std::string& json_value) {
    out += ',';
    out += json_string(key);
    out += ':';
    out += json_value;
  };
  if (has_keyword) member("keyword", json_string(*r.keyword));
  member("message", json_string(r.message));
  if (r.friendly_message) member("friendly_message", json_string(*r.friendly_message));
  if (r.file) member("file", json_string(*r.file));
  member("line", std::to_string(r.line));
  member("column", std::to_string(r.column));
  if (r.hint) member("hint", json_string(*r.hint));
  if (documentation) member("documentation", json_string(*documentation));
  out += '}';
  return out;
}

namespace {

// Text with malformed UTF-8 bytes replaced by U+FFFD.
std::string lossy_utf8(std::string_view s) {
  // Valid text is returned unchanged. Otherwise each decode must move pos forward, even over
  // malformed bytes, or the loop would not end.
  if (utf8::valid(s)) return std::string(s);
  std::string out;
  size_t pos = 0;
  while (pos < s.size()) utf8::append(out, utf8::decode(s, pos));
  return out;
}

// The last normal component of a path, or nothing (root, "..", empty).
std::optional<std::string> last_component(std::string_view path) {
  // Keeps the latest part that is neither empty nor ".", so "a/b/./" gives "b". A final ".." gives
  // nothing, even after a named directory.
  std::optional<std::string_view> last;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(pos, slash - pos);
    if (!part.empty() && part != ".") last = part;
    pos = slash + 1;
  }
  if (!last || *last == "..") return std::nullopt;
  return std::string(*last);
}

}  // namespace

// An absolute path comes back as given, and so does a relative one if the current directory can't
// be read. Joining doesn't resolve "..": "../a" under /work becomes /work/../a.
std::string absolute_path_text(std::string_view path) {
  std::filesystem::path p{std::string(path)};
  if (p.is_absolute()) return std::string(path);
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return std::string(path);
  return lossy_utf8((cwd / p).string());
}

std::vector<StackFrameRecord> collect_absolute_paths(const std::vector<CallFrame>& frames,
                                                     uint64_t first_id) {
  std::vector<StackFrameRecord> out;
  out.reserve(frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    const CallFrame& f = frames[i];
    StackFrameRecord rec;
    // Ids follow the frame order: three frames from first_id 1000 get 1000, 1001 and 1002.
    rec.id = first_id + i;
    rec.name = f.name;
    // A frame without a file keeps its source unset.
    if (f.file) {
      StackFrameSource src;
      // A path with no usable last component, such as "/", is shown whole as the name.
      src.name = last_component(*f.file).value_or(*f.file);
      src.path = absolute_path_text(*f.file);
      rec.source = std::move(src);
    }
    rec.line = f.line;
    // A column of 0 becomes 1, while the line is passed on as it is.
    rec.column = f.column == 0 ? 1 : f.column;
    out.push_back(std::move(rec));
  }
  return out;
}

}  // namespace zv::core
