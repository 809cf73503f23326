// Runtime errors: the one routine that reports an error and ends the program, the builders of the
// common errors, the JSON error report, and absolute source paths for debugger call frames.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/channels.h"
#include "core/error_report.h"
#include "core/system_messages.h"

namespace zv::core {

// Where the running program is: the current statement's line and column, and its source file.
struct SourceLocation {
  std::optional<std::string> file;
  uint32_t line = 0;
  uint32_t column = 0;
};

// What raising an error needs of the raising interpreter context. The interpreter implements it.
class RuntimeErrorHost {
 public:
  virtual ~RuntimeErrorHost() = default;
  // Nothing while no statement has recorded a location (line and column both 0).
  virtual std::optional<SourceLocation> current_location() const = 0;
  // The context's channel ends; null when the context has none.
  virtual SystemChannel* system_channel() = 0;
  // Sends the graphics reset (every layer cleared) when the context has a graphics channel.
  virtual void reset_graphics() = 0;
  // Atomic store of true into the context's ended flag.
  virtual void set_ended() = 0;
  // Stop flags of every CALL THREAD and event-handler thread, and of every timer; no waiting.
  virtual void stop_threads() = 0;
  virtual void stop_timers() = 0;
  // Sets the pattern playback threads' stop flag and clears their started mark.
  virtual void stop_pattern_playback() = 0;
  // Stops every sound when the context has an audio bus; otherwise nothing.
  virtual void stop_audio() = 0;
  // True once the player is shutting down (its window closed, the exit confirmed): a request that
  // fails then failed because of the shutdown, not because of the program.
  virtual bool shutting_down() const { return false; }
};

// Reports the error (friendly text, report to the main thread) and ends the program. Returns
// normally; no step waits for a stopped thread and failed sends are ignored.
void raise_runtime_error(RuntimeErrorHost& host, std::string_view keyword, std::string_view message,
                         std::optional<std::string> hint);

void raise_graphics_error(RuntimeErrorHost& host, std::string_view context, std::string_view error);
// Tells the author something that does not stop the game: `text` goes to the main thread as a note,
// which writes it where error reports go. Nothing once the player is shutting down.
void send_note(RuntimeErrorHost& host, std::string text);
void wrong_argument_count_error(RuntimeErrorHost& host, std::string_view name, uint64_t expected,
                                uint64_t got, const std::vector<std::string>& parameters);
// An element assignment outside the array: "Array index out of bounds: NAME(i, j)", followed by the
// valid bounds when they are known.
void array_index_error(RuntimeErrorHost& host, std::string_view array_name,
                       const std::vector<uint64_t>& indices,
                       const std::optional<std::vector<uint64_t>>& dimensions);
void shader_create_error(RuntimeErrorHost& host, std::string_view name, std::string_view error);
void shader_compile_error(RuntimeErrorHost& host, std::string_view name, std::string_view error);
void shader_not_found_error(RuntimeErrorHost& host, std::string_view keyword, std::string_view name,
                            const std::vector<std::string>& available);

// The report as built by raise_runtime_error (without sending it).
RuntimeErrorReport build_error_report(std::string_view keyword, std::string_view message,
                                      const std::optional<std::string>& hint,
                                      const std::optional<SourceLocation>& location);

// One compact JSON object for an error report; nothing for every other message.
std::optional<std::string> error_report_json(const SystemMessage& message);

// A JSON string literal (quotes included) for UTF-8 text; malformed bytes become U+FFFD.
std::string json_string(std::string_view text);

// A relative path joined to the working directory; an absolute one unchanged.
std::string absolute_path_text(std::string_view path);

// A debugger call frame.
struct CallFrame {
  std::string name;
  std::optional<std::string> file;
  uint64_t line = 0;
  uint64_t column = 0;
};

struct StackFrameSource {
  std::string name;
  std::string path;
  std::optional<int64_t> source_reference;  // never set here
  friend bool operator==(const StackFrameSource&, const StackFrameSource&) = default;
};

// One frame of a stackTrace answer.
struct StackFrameRecord {
  uint64_t id = 0;
  std::string name;
  std::optional<StackFrameSource> source;
  uint64_t line = 0;
  uint64_t column = 0;
  friend bool operator==(const StackFrameRecord&, const StackFrameRecord&) = default;
};

std::vector<StackFrameRecord> collect_absolute_paths(const std::vector<CallFrame>& frames, uint64_t first_id);

}  // namespace zv::core
