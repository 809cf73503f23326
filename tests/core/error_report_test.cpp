#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/friendly_error.h"
#include "core/keyword_docs.h"

namespace zv::core {
namespace {

// Records the order of the halting steps; the channels are real.
class FakeHost : public RuntimeErrorHost {
 public:
  // Both ends are kept as members so that the main end lives as long as the host and messages wait
  // in it until a test drains them. The structured binding introduces new names, hence the
  // assignments into the members.
  FakeHost() {
    auto [s, sm] = SystemChannel::create();
    sys = s;
    sys_main = std::move(sm);
  }
  // Empty unless a test sets it, which is how an error raised with no known position is played
  // through.
  std::optional<SourceLocation> current_location() const override { return location; }
  SystemChannel* system_channel() override { return sys.get(); }
  // This and the other halting overrides append one word each, so comparing the whole vector
  // catches a skipped, repeated or reordered step.
  void set_ended() override { steps.push_back("ended"); }
  void stop_threads() override { steps.push_back("threads"); }
  void stop_timers() override { steps.push_back("timers"); }
  void stop_pattern_playback() override { steps.push_back("patterns"); }
  void reset_graphics() override { steps.push_back("graphics"); }
  void stop_audio() override { steps.push_back("audio"); }
  bool shutting_down() const override { return shutting; }

  // Drains the channel and insists on exactly two messages, the report first and then an exit with
  // code 1. EXPECT is used because the fatal ASSERT macros need a function returning void. The
  // size is tested again before msgs[1] so that a short queue fails the check instead of reading
  // past the end.
  RuntimeErrorReport only_report() {
    auto msgs = sys_main.drain_messages();
    EXPECT_EQ(msgs.size(), 2u);
    EXPECT_TRUE(msgs.size() == 2 && msgs[1] == SystemMessage(SystemMessage::Exit{1}));
    // The pointer is null when the first message is of another kind, and a default report is
    // returned then. The report is returned by value because er points into msgs, which ends with
    // this call.
    const auto* er = msgs.empty() ? nullptr : msgs[0].get<SystemMessage::ErrorReport>();
    return er ? er->report : RuntimeErrorReport{};
  }

  std::optional<SourceLocation> location;
  bool shutting = false;
  std::vector<std::string> steps;
  std::shared_ptr<SystemChannel> sys;
  SystemChannelMain sys_main;
};

TEST(ErrorRaise, SendsReportStopsEverythingThenExit) {
  FakeHost host;
  host.location = SourceLocation{std::string("main.tivra"), 7, 3};
  raise_runtime_error(host, "PRINT", "Division by zero", std::nullopt);
  EXPECT_EQ(host.steps,
            (std::vector<std::string>{"ended", "threads", "timers", "patterns", "graphics", "audio"}));
  RuntimeErrorReport r = host.only_report();
  EXPECT_EQ(r.message, "Division by zero");
  EXPECT_EQ(r.keyword, "PRINT");
  // The expected text is composed from the same inputs, which proves that the host's location,
  // file name included, reaches the composer. The next check spells the location line out, so a
  // mistake shared by both sides still shows.
  EXPECT_EQ(r.friendly_message,
            compose_error_message("PRINT", "Division by zero", std::nullopt, 7, 3, "main.tivra"));
  EXPECT_NE(r.friendly_message->find("**Location:** `main.tivra` line 7, column 3\n"), std::string::npos);
  EXPECT_EQ(r.file, "main.tivra");
  // The report's hint stays empty when the caller gave none, although the friendly text then
  // carries a default tip.
  EXPECT_EQ(r.hint, std::nullopt);
  EXPECT_EQ(r.line, 7u);
  EXPECT_EQ(r.column, 3u);
}

TEST(ErrorRaise, NoLocationAndEmptyKeyword) {
  FakeHost host;
  raise_runtime_error(host, "", "boom", std::string("tip"));
  RuntimeErrorReport r = host.only_report();
  EXPECT_EQ(r.keyword, std::nullopt);
  EXPECT_EQ(r.file, std::nullopt);
  EXPECT_EQ(r.line, 0u);
  EXPECT_EQ(r.column, 0u);
  EXPECT_EQ(r.hint, "tip");
  // Line and column are written even when they are 0, while the absent keyword and file have no
  // key. The given hint shows up twice: as the tip inside the friendly message and under its own
  // key.
  EXPECT_EQ(
      error_report_json(SystemMessage::ErrorReport{r}),
      "{\"type\":\"runtime_error\",\"message\":\"boom\",\"friendly_message\":\"## Tivra-tan "
      "here!\\n\\nboom\\n\\n"
      "---\\n\\n**Tivra-tan's Tip:** tip\\n\\nPress **F1** for help\\n\",\"line\":0,\"column\":0,\"hint\":"
      "\"tip\"}");
}

TEST(ErrorRaise, LineZeroWithColumnIsStillALocation) {
  FakeHost host;
  host.location = SourceLocation{std::nullopt, 0, 4};
  raise_runtime_error(host, "X", "m", std::nullopt);
  RuntimeErrorReport r = host.only_report();
  EXPECT_EQ(r.line, 0u);
  EXPECT_EQ(r.column, 4u);
  EXPECT_EQ(r.friendly_message->find("**Location:**"), std::string::npos);
}

TEST(ErrorRaise, StillHaltsWhenTheMainSideIsGone) {
  FakeHost host;
  // Assigning an empty main end drops the one paired with sys, so there is nobody to receive the
  // report. All six halting steps must run regardless.
  host.sys_main = SystemChannelMain();
  raise_runtime_error(host, "X", "m", std::nullopt);
  EXPECT_EQ(host.steps,
            (std::vector<std::string>{"ended", "threads", "timers", "patterns", "graphics", "audio"}));
}

// A request that fails because the player is shutting down ends the run without a report or exit code.
TEST(ErrorRaise, DuringShutdownEndsQuietly) {
  FakeHost host;
  host.shutting = true;
  raise_runtime_error(host, "INPUT", "GfxChannel recv response failed", std::nullopt);
  // Only the first four steps run here; resetting graphics and stopping audio are left out when
  // the host says it is shutting down.
  EXPECT_EQ(host.steps, (std::vector<std::string>{"ended", "threads", "timers", "patterns"}));
  EXPECT_TRUE(host.sys_main.drain_messages().empty());
}

// Every row goes through only_report, so it also proves that its builder sends a report followed
// by exit code 1, not just that the wording is right.
TEST(ErrorBuilders, MessagesKeywordsAndHints) {
  const std::string kShaderHint =
      "Check this SHADER block: names must be declared with USE or set before they are used, and SET COLOR "
      "needs a colour such as RGB(1, 0, 0).";
  const struct {
    std::function<void(RuntimeErrorHost&)> raise;
    std::optional<std::string> keyword;
    std::string message;
    std::string hint;
  } cases[] = {
      {[](RuntimeErrorHost& h) { raise_graphics_error(h, "SCREEN", "E"); }, "SCREEN",
       "Graphics error in SCREEN: E", "Something went wrong in `SCREEN`! E"},
      {[](RuntimeErrorHost& h) {
         // The names become the signature line, and the expected count picks the plural in the
         // hint: 2 and 0 give "arguments", 1 gives "argument".
         wrong_argument_count_error(h, "Add", 2, 3, {"a", "b"});
       },
       std::nullopt,
       "Wrong number of arguments for 'Add': expected 2, got 3\n  Expected signature: Add(a, b)",
       "Check the function signature above - it shows exactly what 2 arguments are needed!"},
      {[](RuntimeErrorHost& h) { wrong_argument_count_error(h, "Sq", 1, 0, {"x"}); }, std::nullopt,
       "Wrong number of arguments for 'Sq': expected 1, got 0\n  Expected signature: Sq(x)",
       "Check the function signature above - it shows exactly what 1 argument is needed!"},
      {[](RuntimeErrorHost& h) { wrong_argument_count_error(h, "F", 0, 1, {}); }, std::nullopt,
       "Wrong number of arguments for 'F': expected 0, got 1\n  Expected signature: F()",
       "Check the function signature above - it shows exactly what 0 arguments are needed!"},
      {[](RuntimeErrorHost& h) {
         // The sizes are printed just as passed: index (1, 7) against {2, 3} reads "valid bounds
         // are (2, 3)".
         array_index_error(h, "GRID", {1, 7}, std::vector<uint64_t>{2, 3});
       },
       std::nullopt, "Array index out of bounds: GRID(1, 7) - valid bounds are (2, 3)",
       "You can check array size with `UBOUND()` first: `IF i <= UBOUND(arr) THEN value = arr(i)`"},
      {[](RuntimeErrorHost& h) { shader_create_error(h, "glow", "bad"); }, "SHADER",
       "Failed to create shader 'glow': bad", kShaderHint},
      // The engine's refusal names the shader already: the message names it once.
      {[](RuntimeErrorHost& h) { shader_create_error(h, "glow", "Failed to create shader 'glow': bad"); },
       "SHADER", "Failed to create shader 'glow': bad", kShaderHint},
      {[](RuntimeErrorHost& h) { shader_create_error(h, "glow", "Failed to create shader 'other': bad"); },
       "SHADER", "Failed to create shader 'glow': Failed to create shader 'other': bad", kShaderHint},
      {[](RuntimeErrorHost& h) { shader_compile_error(h, "glow", "bad"); }, "SHADER",
       "Shader compilation failed for 'glow': bad",
       "Check your SHADER block for syntax errors. Make sure all variables are defined and functions exist."},
      {[](RuntimeErrorHost& h) { shader_not_found_error(h, "SET SPRITE SHADER", "x", {}); },
       "SET SPRITE SHADER", "Shader 'x' not found",
       "Define a shader first with: SHADER \"Name\" ... END SHADER"},
      {[](RuntimeErrorHost& h) {
         // A list with names replaces the advice on defining a shader by the names themselves,
         // joined with a comma and a space.
         shader_not_found_error(h, "SET LAYER SHADER", "x", {"glow", "wave"});
       },
       "SET LAYER SHADER", "Shader 'x' not found", "Available shaders: glow, wave"},
  };
  for (const auto& c : cases) {
    // A fresh host for each row, since messages left from an earlier row would break the count of
    // two.
    FakeHost host;
    c.raise(host);
    RuntimeErrorReport r = host.only_report();
    EXPECT_EQ(r.keyword, c.keyword) << c.message;
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.hint, c.hint);
  }
}

// The keyword is looked up without regard to case but written as given: "print" finds the record
// of PRINT and still appears in lower case.
TEST(ErrorReportJson, KeyOrderOptionalKeysAndDocumentation) {
  RuntimeErrorReport r;
  r.message = "Division by zero";
  r.keyword = "print";
  r.friendly_message = "F";
  r.file = "lib/a.tivra";
  r.hint = "H";
  r.line = 7;
  r.column = 3;
  // Rendering the expected documentation from the record keeps this test independent of its
  // wording; it does need PRINT to have a record.
  const std::string doc = render_keyword_doc(*keyword_doc("PRINT"));
  EXPECT_EQ(error_report_json(SystemMessage::ErrorReport{r}),
            "{\"type\":\"runtime_error\",\"keyword\":\"print\",\"message\":\"Division by "
            "zero\",\"friendly_message\":"
            "\"F\",\"file\":\"lib/a.tivra\",\"line\":7,\"column\":3,\"hint\":\"H\",\"documentation\":" +
                json_string(doc) + "}");
  // A keyword without a record: no documentation key.
  r.keyword = "SET SPRITE SHADER";
  r.friendly_message.reset();
  r.file.reset();
  r.hint.reset();
  EXPECT_EQ(error_report_json(SystemMessage::ErrorReport{r}),
            "{\"type\":\"runtime_error\",\"keyword\":\"SET SPRITE SHADER\",\"message\":\"Division by zero\","
            "\"line\":7,\"column\":3}");
  // An empty keyword is left out too.
  r.keyword = "";
  EXPECT_EQ(error_report_json(SystemMessage::ErrorReport{r}),
            "{\"type\":\"runtime_error\",\"message\":\"Division by zero\",\"line\":7,\"column\":3}");
  // Only an error report has a JSON form here; an exit message yields nothing.
  EXPECT_EQ(error_report_json(SystemMessage::Exit{1}), std::nullopt);
}

// The slash and byte 0x7f pass through unescaped. Strings holding control bytes are given an
// explicit length where a zero byte would otherwise end them, and the literals after \xff are
// split because a hex escape would swallow the following b.
TEST(ErrorReportJson, StringEscaping) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
      {std::string("\0", 1), "\"\\u0000\""},
      {"— ü", "\"— ü\""},  // raw UTF-8
      {"a\xff"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},  // malformed byte becomes U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(json_string(c.in), c.out);
}

TEST(ErrorPaths, AbsolutePathsAndStackFrames) {
  // Read at run time, so the expected paths hold whichever directory the tests are started from.
  const std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(absolute_path_text("/abs/x.tivra"), "/abs/x.tivra");
  EXPECT_EQ(absolute_path_text("games/demo/main.tivra"), cwd + "/games/demo/main.tivra");

  std::vector<CallFrame> frames = {
      {"main", std::string("games/demo/main.tivra"), 4, 0},
      {"Sub1", std::nullopt, 9, 5},
      {"Sub2", std::string("/"), 1, 2},
  };
  // Ids count up from the given start, one for each frame: 10, 11 and 12.
  auto out = collect_absolute_paths(frames, 10);
  // Fatal on purpose, because the checks below index the result.
  ASSERT_EQ(out.size(), 3u);
  // The source name is the last component of the path. Column 0 is raised to 1, while the next
  // frame's column 5 is kept.
  EXPECT_EQ(out[0], (StackFrameRecord{
                        10, "main",
                        StackFrameSource{"main.tivra", cwd + "/games/demo/main.tivra", std::nullopt}, 4, 1}));
  // A frame without a file still takes an id and keeps its position; only its source is empty.
  EXPECT_EQ(out[1], (StackFrameRecord{11, "Sub1", std::nullopt, 9, 5}));
  EXPECT_EQ(out[2].source->name, "/");  // no last component: the whole text
  EXPECT_EQ(out[2].id, 12u);
}

}  // namespace
}  // namespace zv::core
