// What a thread, timer, event handler or render callback opens that outlives a statement (a file
// handle, a frame bracket) is given back by every end of it: an OUTPUT file it did not CLOSE stays as
// it was and a note names it, an APPEND file keeps the whole lines printed to it, the handle number is
// free again and the game's own frames go on at their pace. The main program's end stops the runners
// before it puts its own files in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "fake_engine.h"
#include "support/slurp.h"

namespace zv::gfx_statements::bus_testing {
namespace {

// One way a runner's context ends, written as the program around the runner: `start` starts it,
// the program waits until the runner holds its thing, then `end` ends it (or, for an end of the
// runner's own, waits for it). `tail` is the runner's SUB after it holds its thing.
struct RunnerEnd {
  const char* name;
  const char* start;
  const char* tail;
  const char* end;
  bool run_goes_on;  // the main program runs on after the end
};

const RunnerEnd kEnds[] = {
    {"its last statement", "CALL THREAD W() AS \"w\"\n", "", "STOP THREAD \"w\"\n", true},
    {"END", "CALL THREAD W() AS \"w\"\n", "END\nHELD = 2\n", "STOP THREAD \"w\"\n", true},
    {"STOP THREAD", "CALL THREAD W() AS \"w\"\n", "DO\n  YIELD\nLOOP\n", "STOP THREAD \"w\"\n", true},
    {"a second CALL THREAD under its name", "CALL THREAD W() AS \"w\"\n", "DO\n  YIELD\nLOOP\n",
     "CALL THREAD IDLE() AS \"w\"\n", true},
    {"a timer's last statement", "CALL TIMER W() AFTER 1 MILLISECONDS AS \"t\"\n", "", "STOP TIMER \"t\"\n", true},
    {"STOP TIMER", "CALL TIMER W() EVERY 1 MILLISECONDS AS \"t\"\n", "DO\n  YIELD\nLOOP\n", "STOP TIMER \"t\"\n",
     true},
    {"a second CALL TIMER under its name", "CALL TIMER W() EVERY 1 MILLISECONDS AS \"t\"\n", "DO\n  YIELD\nLOOP\n",
     "CALL TIMER IDLE() AFTER 1 MINUTES AS \"t\"\n", true},
    {"an event handler's last statement", "CALL EVENT W() AS \"e\"\nEVENT \"e\"\n", "", "STOP THREAD \"e\"\n",
     true},
    {"a render callback's last statement", "SCREEN 320, 200\nCALL RENDER W() AS \"r\"\n", "",
     "STOP RENDER \"r\"\nDELAY 50\n", true},
    {"END SCENE", "BEGIN SCENE \"level\"\nCALL THREAD W() AS \"w\"\n", "DO\n  YIELD\nLOOP\n", "END SCENE\n", true},
    {"a runtime error", "CALL THREAD W() AS \"w\"\n", "x$ = LOADTEXT(\"missing.txt\")\nDO\n  YIELD\nLOOP\n",
     "DELAY 300\n", false},
    {"the run's end", "CALL THREAD W() AS \"w\"\n", "DO\n  YIELD\nLOOP\n", "END\n", false},
};

// What the runner holds when it ends: opened and printed to, or a bracket begun and drawn in.
struct Held {
  const char* name;
  const char* take;
  const char* file_after;  // save.txt after the run; empty for the frame bracket
};

const Held kHeld[] = {
    {"OUTPUT", "OPEN \"save.txt\" FOR OUTPUT AS #1\nFOR i = 1 TO 3\n  PRINT #1, i\nNEXT i\n", "old\n"},
    {"APPEND", "OPEN \"save.txt\" FOR APPEND AS #1\nFOR i = 1 TO 3\n  PRINT #1, i\nNEXT i\n", "old\n1\n2\n3\n"},
    {"a frame bracket", "BEGIN FRAME\nPSET (1, 1)\n", ""},
};

class ContextEnd : public EngineProgramTest {};

TEST_F(ContextEnd, EveryEndOfARunnerGivesBackWhatItHolds) {
  for (const RunnerEnd& e : kEnds) {
    for (const Held& h : kHeld) {
      SCOPED_TRACE(std::string(e.name) + " / " + h.name);
      std::ofstream(game_ / "save.txt") << "old\n";
      std::filesystem::remove(game_ / "other.txt");
      // A render callback runs on every tick: it takes its thing once.
      const std::string source =
          std::string("HELD = 0\nSUB W()\n  IF HELD = 0 THEN\n") + h.take + "HELD = 1\n  END IF\n" + e.tail +
          "END SUB\nSUB IDLE()\nEND SUB\n" + e.start +
          "N = 0\nDO WHILE HELD = 0 AND N < 5000\n  N = N + 1\n  DELAY 1\nLOOP\n" + e.end +
          "PRINT \"after\"\nPRINT ISOPEN(1)\n"
          "OPEN \"other.txt\" FOR OUTPUT AS #1\nPRINT #1, \"x\"\nCLOSE #1\n"
          "FOR k = 1 TO 3\n  BEGIN FRAME\n  PSET (2, 2)\n  END FRAME\nNEXT k\n";
      ProgramRun r = run(source);
      const bool file = *h.file_after != '\0';
      if (file) {
        EXPECT_EQ(zv::testing::slurp(game_ / "save.txt"), h.file_after);
      }
      const std::size_t unwritten_notes = std::count_if(r.notes.begin(), r.notes.end(), [](const std::string& n) {
        return n.starts_with("'save.txt' was not written: ") && n.ends_with(" before CLOSE #1, so it stays as it was");
      });
      EXPECT_EQ(unwritten_notes, std::string(h.name) == "OUTPUT" ? 1u : 0u);
      // The half-drawn frame's bracket is closed, without showing it.
      std::size_t abandoned = 0;
      for (const auto& end : only<GfxCommand::EndFrame>(r.traffic)) abandoned += end.abandoned ? 1 : 0;
      if (std::string(e.name) != "a runtime error") {
        EXPECT_EQ(abandoned, file ? 0u : 1u);
      }
      if (!e.run_goes_on) {
        EXPECT_EQ(r.errors.size(), std::string(e.name) == "a runtime error" ? 1u : 0u);
        continue;
      }
      ASSERT_TRUE(r.errors.empty()) << r.errors[0].message;
      // The number is free again: the game opens it for a file of its own.
      EXPECT_EQ(zv::testing::slurp(game_ / "other.txt"), "x\n");
      // The game's frames go on, each ended by its own END FRAME (paced as the outermost).
      std::vector<GfxCommand> after;
      bool seen = false;
      for (const GfxCommand& c : r.traffic) {
        if (const auto* p = c.get<GfxCommand::Print>(); p && p->text == "after") seen = true;
        if (seen) after.push_back(c);
      }
      const auto ends = only<GfxCommand::EndFrame>(after);
      EXPECT_EQ(std::count_if(ends.begin(), ends.end(), [](const auto& f) { return !f.abandoned; }), 3);
      const auto shown = only<GfxCommand::Print>(after);
      ASSERT_GE(shown.size(), 2u);
      EXPECT_EQ(shown[1].text, "0") << "ISOPEN(1) after the end";
    }
  }
}

// The main program's end stops its runners first, then puts its own files in place: a file the main
// program opened and a thread logs into is written whole, with no error at this normal end; a table a
// thread was rewriting stays as it was.
TEST_F(ContextEnd, TheRunsEndStopsTheRunnersBeforeItCommitsTheFiles) {
  std::ofstream(game_ / "log.txt") << "old log\n";
  std::ofstream(game_ / "table.txt") << "old table\n";
  ProgramRun r = run(
      "N = 0\nR = 0\n"
      "SUB LOGGER()\n  DO\n    PRINT #2, \"tick\"\n    N = N + 1\n  LOOP\nEND SUB\n"
      "SUB REWRITE()\n  OPEN \"table.txt\" FOR OUTPUT AS #3\n  R = 1\n  DO\n    PRINT #3, \"row\"\n  LOOP\nEND SUB\n"
      "OPEN \"log.txt\" FOR OUTPUT AS #2\n"
      "CALL THREAD LOGGER() AS \"log\"\nCALL THREAD REWRITE() AS \"table\"\n"
      "W = 0\nDO WHILE (N < 200 OR R = 0) AND W < 5000\n  W = W + 1\n  DELAY 1\nLOOP\n");
  EXPECT_TRUE(r.errors.empty()) << r.errors[0].message;
  EXPECT_EQ(r.exits, 0u);
  const std::string log = zv::testing::slurp(game_ / "log.txt");
  ASSERT_FALSE(log.empty());
  std::size_t lines = 0;
  for (std::size_t at = 0; at < log.size(); at += 5, ++lines) ASSERT_EQ(log.substr(at, 5), "tick\n") << at;
  EXPECT_GE(lines, 200u);
  EXPECT_EQ(zv::testing::slurp(game_ / "table.txt"), "old table\n");
  EXPECT_NE(std::find(r.notes.begin(), r.notes.end(),
                      "'table.txt' was not written: the thread \"table\" ended before CLOSE #3, so it stays as it was"),
            r.notes.end());
}

}  // namespace
}  // namespace zv::gfx_statements::bus_testing
