// A real game program behind the frame loop with a fake engine: a line input the engine refuses ends
// the game with its INPUT error, and closing the window while the game waits ends the run quietly.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frame_loop_fakes.h"
#include "gfx_statements/install.h"
#include "interpreter/headless.h"
#include "player/local_engine.h"
#include "support/child_process.h"
#include "support/slurp.h"
#include "util/temp_dir.h"

namespace zv::player::loop_testing {
namespace {

using namespace std::chrono_literals;

// The engine's answers: a window of the asked size, `line_input` for a line input, an Ack otherwise;
// `closes_on` names the command after which the player's window is closed.
struct ShutdownCase {
  const char* name;
  const char* program;
  const char* closes_on;                   // command name, or "" for no close
  std::optional<std::string> line_refusal;  // the engine's reason for refusing a line input
  std::optional<std::string> keyword;       // the reported error's keyword; none for a quiet end
};

struct ShutdownRun {
  std::string err;
  std::vector<std::string> printed;  // texts the game sent to the engine
  std::chrono::steady_clock::duration took{};
};

ShutdownRun run_with_fake_engine(const ShutdownCase& c) {
  auto dir = zv::TempDir::create("zv-shutdown-");
  EXPECT_TRUE(dir.ok());
  auto program = interpreter::load_program(c.program, "main.bas");
  EXPECT_TRUE(program.ok()) << (program.ok() ? "" : program.error());
  LoopRig rig;
  rig.on_engine_created = [&c](FakeGfxEngine& e) {
    e.respond = [&e, &c](const GfxCommand& cmd) {
      const std::string name(gfx::command_name(cmd));
      if (name == c.closes_on) e.batches.push_back({GfxEvent::WindowClosed{}});
      if (const auto* cw = cmd.get<GfxCommand::CreateWindow>()) {
        GfxEvent::Ready ready;
        ready.width = cw->width;
        ready.height = cw->height;
        return CommandOutcome<GfxEvent>{{}, GfxEvent(ready)};
      }
      if (cmd.is<GfxCommand::StartLineInput>()) {
        if (!c.line_refusal) return CommandOutcome<GfxEvent>{};
        GfxEvent::Error refused;
        refused.message = *c.line_refusal;
        return CommandOutcome<GfxEvent>{{}, GfxEvent(refused)};
      }
      return CommandOutcome<GfxEvent>{{}, GfxEvent::Ack{}};
    };
  };
  const auto start = std::chrono::steady_clock::now();
  run_game(game_interpreter_factory(std::move(program).value(), dir->path()), rig.chans, rig.mains, rig.engine,
           nullptr, {}, false, true, std::nullopt, rig.env, dir->path());
  ShutdownRun r{rig.err_stream.str(), {}, std::chrono::steady_clock::now() - start};
  if (rig.fake)
    for (const GfxCommand& cmd : rig.fake->received)
      if (const auto* p = cmd.get<GfxCommand::Print>()) r.printed.push_back(p->text);
  return r;
}

TEST(ProgramShutdown, RefusedLineInputAndClosingWhileWaiting) {
  gfx_statements::install_graphics();
  const ShutdownCase cases[] = {
      {"refused line input", "SCREEN 320, 240\nINPUT \"Name\"; n$\nPRINT \"after\"\n", "",
       "Line input is not available", "INPUT"},
      {"closed during INPUT", "SCREEN 320, 240\nINPUT \"Name\"; n$\nPRINT \"after\"\n", "StartLineInput",
       std::nullopt, std::nullopt},
      {"closed during DELAY", "SCREEN 320, 240\nPRINT \"wait\"\nDELAY 60000\nINPUT n$\n", "Print",
       std::nullopt, std::nullopt},
      {"closed during PAUSE", "SCREEN 320, 240\nPRINT \"wait\"\nPAUSE\nINPUT n$\n", "Print", std::nullopt,
       std::nullopt},
  };
  for (const ShutdownCase& c : cases) {
    SCOPED_TRACE(c.name);
    ShutdownRun r = run_with_fake_engine(c);
    EXPECT_LT(r.took, 20s);  // far below the delay: nothing waits it out
    std::istringstream lines(r.err);
    std::vector<nlohmann::json> reports;
    for (std::string line; std::getline(lines, line);)
      if (!line.empty() && line[0] == '{') reports.push_back(nlohmann::json::parse(line, nullptr, false));
    if (!c.keyword) {
      EXPECT_TRUE(reports.empty()) << r.err;
      EXPECT_EQ(r.err.find("Program exited with code"), std::string::npos) << r.err;
      continue;
    }
    ASSERT_EQ(reports.size(), 1u) << r.err;
    EXPECT_EQ(reports[0]["keyword"], *c.keyword);
    EXPECT_NE(reports[0]["message"].get<std::string>().find(*c.line_refusal), std::string::npos)
        << reports[0].dump();
    EXPECT_EQ(r.printed, std::vector<std::string>{});  // the game ended at its INPUT
  }
}

// A game rewriting a table with OPEN ... FOR OUTPUT (or adding to it FOR APPEND), stopped every way a
// run stops: a stop part-way leaves the old table as it was and a note names it; CLOSE and the
// program's own end write the new one. Each way runs where it happens: a closed window and the
// program's own stops behind the real frame loop with a fake engine, SIGTERM in the headless runner.
TEST(ProgramShutdown, AnOutputFileIsWrittenOnlyAtItsCloseOrTheProgramsEnd) {
  gfx_statements::install_graphics();
  enum class Way { FrameLoop, Sigterm };
  struct StopCase {
    const char* name;
    Way way;
    const char* mode;  // OUTPUT or APPEND
    int lines;         // printed to the file
    const char* tail;  // the program after the printing
    const char* closes_on;
    bool written;  // the new lines reach the file
  };
  // A search whose every position compares 64 KiB: a minute or more in one statement.
  constexpr const char* kLongStatement =
      "h$ = STRING$(16777216, \"a\")\nn$ = STRING$(65535, \"a\") + \"b\"\nPRINT \"ready\"\nPRINT INSTR(h$, n$)\n";
  const StopCase cases[] = {
      {"window closed", Way::FrameLoop, "OUTPUT", 50, "PRINT \"wait\"\nDELAY 60000\n", "Print", false},
      {"runtime error", Way::FrameLoop, "OUTPUT", 50, "x$ = LOADTEXT(\"missing.txt\")\n", "", false},
      {"statement budget while printing", Way::FrameLoop, "OUTPUT", 200000, "", "", false},
      {"SIGTERM", Way::Sigterm, "OUTPUT", 50, "PRINT \"ready\"\nDO\n  YIELD\nLOOP\n", "", false},
      // The process is ended by force in the middle of a statement that would take minutes.
      {"SIGTERM during a long statement", Way::Sigterm, "OUTPUT", 50, kLongStatement, "", false},
      {"APPEND and SIGTERM during a long statement", Way::Sigterm, "APPEND", 50, kLongStatement, "", true},
      {"CLOSE, then the window closed", Way::FrameLoop, "OUTPUT", 50, "CLOSE #1\nPRINT \"wait\"\nDELAY 60000\n",
       "Print", true},
      {"the last statement", Way::FrameLoop, "OUTPUT", 50, "", "", true},
      {"END", Way::FrameLoop, "OUTPUT", 50, "END\nPRINT #1, \"never\"\n", "", true},
      {"APPEND and a runtime error", Way::FrameLoop, "APPEND", 50, "x$ = LOADTEXT(\"missing.txt\")\n", "", true},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto dir = zv::TempDir::create("zv-stop-");
    ASSERT_TRUE(dir.ok());
    const std::filesystem::path table = dir->path() / "table.txt";
    std::ofstream(table) << "old table\n";
    const std::string source = std::string(c.way == Way::FrameLoop ? "SCREEN 320, 240\n" : "") + "OPEN \"table.txt\" FOR " +
                               c.mode + " AS #1\nFOR i = 1 TO " + std::to_string(c.lines) +
                               "\n  PRINT #1, \"new\"\nNEXT i\n" + c.tail;
    std::string err;
    if (c.way == Way::FrameLoop) {
      auto program = interpreter::load_program(source, "main.bas");
      ASSERT_TRUE(program.ok()) << program.error();
      LoopRig rig;
      rig.on_engine_created = [&c](FakeGfxEngine& e) {
        e.respond = [&e, &c](const GfxCommand& cmd) {
          if (std::string(gfx::command_name(cmd)) == c.closes_on) e.batches.push_back({GfxEvent::WindowClosed{}});
          if (const auto* cw = cmd.get<GfxCommand::CreateWindow>()) {
            GfxEvent::Ready ready;
            ready.width = cw->width;
            ready.height = cw->height;
            return CommandOutcome<GfxEvent>{{}, GfxEvent(ready)};
          }
          return CommandOutcome<GfxEvent>{{}, GfxEvent::Ack{}};
        };
      };
      run_game(game_interpreter_factory(std::move(program).value(), dir->path()), rig.chans, rig.mains,
               rig.engine, nullptr, {}, false, true, std::nullopt, rig.env, dir->path());
      err = rig.err_stream.str();
    } else {
      std::ofstream(dir->path() / "main.bas") << source;
      zv::testing::ChildOptions options;
      options.args = {"--no-splash", dir->path().string()};
      options.stdout_path = dir->path() / "out";
      options.stderr_path = dir->path() / "err";
      zv::testing::ChildProcess child(std::string(ZV_BINARY_DIR) + "/tivra-run", options);
      const auto until = std::chrono::steady_clock::now() + 30s;
      while (zv::testing::slurp(dir->path() / "out").find("ready") == std::string::npos &&
             std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
      ::kill(child.pid(), SIGTERM);
      EXPECT_EQ(child.wait(), 0);
      err = zv::testing::slurp(dir->path() / "err");
    }
    std::string lines;
    for (int i = 0; i < c.lines; ++i) lines += "new\n";
    if (!c.written) {
      EXPECT_EQ(zv::testing::slurp(table), "old table\n");
      EXPECT_NE(err.find("Note: 'table.txt' was not written: the game stopped before CLOSE #1"), std::string::npos)
          << err;
    } else {
      // The budget's row is the only one of more lines, and it is never written.
      EXPECT_EQ(zv::testing::slurp(table), std::string(c.mode) == "APPEND" ? "old table\n" + lines : lines);
      EXPECT_EQ(err.find("was not written"), std::string::npos) << err;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir->path()), std::filesystem::directory_iterator()),
              c.way == Way::FrameLoop ? 1 : 4);  // no temporary file left
  }
}

}  // namespace
}  // namespace zv::player::loop_testing
