// The JSON records of the debug adapter: the request read from each message, the response and
// event envelopes written back, the argument records of requests and the bodies of replies.
// Bodies are JSON values whose objects keep their members sorted by key, so they are written in
// that order; the envelopes keep their declared order. Nothing is ever written as null.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "debug/json_view.h"
#include "util/result.h"

namespace zv::debug {

using Json = nlohmann::json;

// A request's "arguments": the value's text inside the request as the editor sent it (the request's
// text is shared, not copied), read by the argument readers only when its command needs them.
class DapArguments {
 public:
  DapArguments() = default;  // absent: reads as null
  DapArguments(std::shared_ptr<const std::string> text, std::size_t begin, std::size_t end)
      : text_(std::move(text)), begin_(begin), end_(end) {}
  // The value's compact text (for requests made in the program).
  DapArguments(const Json& value);  // NOLINT(google-explicit-constructor)

  JsonView view() const {
    return text_ ? JsonView(std::string_view(*text_).substr(begin_, end_ - begin_)) : JsonView();
  }
  bool is_null() const { return view().is_null(); }

 private:
  std::shared_ptr<const std::string> text_;
  std::size_t begin_ = 0, end_ = 0;
};

struct DapRequest {
  std::int64_t seq = 0;
  std::string type;
  std::string command;
  DapArguments arguments;  // null when absent
  // Why a body that came whole could not be read as a request: the session answers it with an
  // error and reads on. `seq` and `command` then hold what could be made out of it (0 and "").
  std::optional<std::string> unreadable = std::nullopt;
};

// The most of a text an error answer or a log line repeats: a longer one is cut at a character's
// start and ends in "…". What is refused is named, never sent back whole.
inline constexpr std::size_t kMaxEchoBytes = 64;
std::string echo_prefix(std::string_view text, std::size_t max = kMaxEchoBytes);
// A JSON string as written (quotes included) decoded as far as echo_prefix keeps it, without
// decoding the rest; other values as their text, cut the same way.
std::string echo_prefix(const JsonView& value);

// The longest "evaluate" expression (it names a variable); a longer one is refused unread.
inline constexpr std::size_t kMaxExpressionBytes = 4096;

struct DapResponse {
  std::int64_t seq = 0;
  std::string type = "response";
  std::int64_t request_seq = 0;
  bool success = true;
  std::string command;
  std::optional<std::string> message;
  std::optional<Json> body;
};

struct DapEvent {
  std::int64_t seq = 0;
  std::string type = "event";
  std::string event;
  std::optional<Json> body;
};

// Reads one message body. Strict: duplicate members of the request, wrong kinds, missing members
// and trailing text are errors naming the line and column where reading stopped. The whole text is
// checked, but only the envelope's members are read; the request keeps the text for its arguments.
Result<DapRequest, std::string> read_request(std::shared_ptr<const std::string> text);
Result<DapRequest, std::string> read_request(std::string text);

// Compact JSON text of an envelope (members in declared order, absent ones left out).
std::string write_message(const DapResponse& response);
// The text of a response up to its body: what write_message writes before ",\"body\":", without
// the closing brace.
std::string write_response_head(const DapResponse& response);
std::string write_message(const DapEvent& event);

// Compact JSON text of a value; object members in the value's (sorted) order. Strings as the
// player's own messages write them (util::kMessageJson: \b \t \n \f \r, other characters below
// U+0020 as \u00xx, malformed UTF-8 as U+FFFD).
std::string write_json(const Json& value);

// ---- argument records ----

struct LaunchArguments {
  std::string program;
  std::optional<std::string> game_dir;
  bool stop_on_entry = false;
  bool no_debug = false;
  friend bool operator==(const LaunchArguments&, const LaunchArguments&) = default;
};

struct Source {
  std::optional<std::string> name;
  std::optional<std::string> path;
  std::optional<std::int64_t> source_reference;
  friend bool operator==(const Source&, const Source&) = default;
};

struct SourceBreakpoint {
  std::int64_t line = 0;
  std::optional<std::int64_t> column;
  std::optional<std::string> condition;
  friend bool operator==(const SourceBreakpoint&, const SourceBreakpoint&) = default;
};

struct SetBreakpointsArguments {
  Source source;
  std::vector<SourceBreakpoint> breakpoints;
  friend bool operator==(const SetBreakpointsArguments&, const SetBreakpointsArguments&) = default;
};

struct EvaluateArguments {
  std::string expression;
  std::optional<std::int64_t> frame_id;
  std::optional<std::string> context;
  friend bool operator==(const EvaluateArguments&, const EvaluateArguments&) = default;
};

struct VariablesArguments {
  std::int64_t variables_reference = 0;
  std::optional<std::int64_t> start;
  std::optional<std::int64_t> count;
  friend bool operator==(const VariablesArguments&, const VariablesArguments&) = default;
};

// Each reads a record from a request's "arguments" value (an object, or an array of the fields in
// order; an object's repeated key counts once, its last value); the error text has no position.
Result<LaunchArguments, std::string> read_launch_arguments(const JsonView& value);
Result<SetBreakpointsArguments, std::string> read_set_breakpoints_arguments(const JsonView& value);
Result<EvaluateArguments, std::string> read_evaluate_arguments(const JsonView& value);
Result<VariablesArguments, std::string> read_variables_arguments(const JsonView& value);
Result<Source, std::string> read_source(const JsonView& value);
Result<SourceBreakpoint, std::string> read_source_breakpoint(const JsonView& value);
// The same, handing each breakpoint to `each` as it is read instead of keeping the list: the
// result is the source. When it fails, `each` may have seen the breakpoints before the fault. An
// error from `each` stops the reading and is the result.
Result<Source, std::string> read_set_breakpoints_arguments(
    const JsonView& value, const std::function<Status(const SourceBreakpoint&)>& each);

// ---- bodies ----

struct Capabilities {
  std::optional<bool> supports_configuration_done_request;
  std::optional<bool> supports_function_breakpoints;
  std::optional<bool> supports_conditional_breakpoints;
  std::optional<bool> supports_evaluate_for_hovers;
  std::optional<bool> supports_step_back;
  std::optional<bool> supports_set_variable;
  std::optional<bool> supports_terminate_request;
  std::optional<std::vector<Json>> exception_breakpoint_filters;
};

// What the adapter announces in its answer to "initialize".
Capabilities adapter_capabilities();

struct StackFrame {
  std::int64_t id = 0;
  std::string name;
  std::optional<Source> source;
  std::int64_t line = 0;
  std::int64_t column = 0;
};

struct Variable {
  std::string name;
  std::string value;
  std::optional<std::string> type;
  std::int64_t variables_reference = 0;
};

struct Scope {
  std::string name;
  std::int64_t variables_reference = 0;
  bool expensive = false;
  std::optional<std::int64_t> named_variables;
};

struct Thread {
  std::int64_t id = 0;
  std::string name;
};

struct Breakpoint {
  std::int64_t id = 0;
  bool verified = false;
  std::optional<std::int64_t> line;
  std::optional<Source> source;
  std::optional<std::string> message;
};

struct StoppedEventBody {
  std::string reason;
  std::optional<std::string> description;
  std::int64_t thread_id = 0;
  std::optional<std::string> text;
  bool all_threads_stopped = false;
};

struct ContinuedEventBody {
  std::int64_t thread_id = 0;
  bool all_threads_continued = false;
};

struct ExitedEventBody {
  std::int64_t exit_code = 0;
};

struct OutputEventBody {
  std::string category;
  std::string output;
};

struct ContinueResponseBody {
  bool all_threads_continued = false;
};

struct EvaluateResponseBody {
  std::string result;
  std::optional<std::string> type;
  std::int64_t variables_reference = 0;
};

struct VariablesResponseBody {
  std::vector<Variable> variables;
};

struct StackTraceResponseBody {
  std::vector<StackFrame> stack_frames;
  std::optional<std::int64_t> total_frames;
};

struct SetBreakpointsResponseBody {
  std::vector<Breakpoint> breakpoints;
};

struct ScopesResponseBody {
  std::vector<Scope> scopes;
};

struct ThreadsResponseBody {
  std::vector<Thread> threads;
};

Json to_json(const Capabilities& v);
Json to_json(const Source& v);
Json to_json(const StackFrame& v);
Json to_json(const Variable& v);
Json to_json(const Scope& v);
Json to_json(const Thread& v);
Json to_json(const Breakpoint& v);
Json to_json(const StoppedEventBody& v);
Json to_json(const ContinuedEventBody& v);
Json to_json(const ExitedEventBody& v);
Json to_json(const OutputEventBody& v);
Json to_json(const ContinueResponseBody& v);
Json to_json(const EvaluateResponseBody& v);
Json to_json(const VariablesResponseBody& v);
Json to_json(const StackTraceResponseBody& v);
Json to_json(const SetBreakpointsResponseBody& v);
Json to_json(const ScopesResponseBody& v);
Json to_json(const ThreadsResponseBody& v);

}  // namespace zv::debug
