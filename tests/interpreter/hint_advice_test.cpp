// The advice in error messages works when followed as written: each case makes a mistake, finds the
// suggested form in the tip the error gave, and runs a program written that way through tivra-run.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/friendly_error.h"
#include "support/game_folder.h"

namespace zv {
namespace {

class HintAdvice : public testing::GameFolderTest {
 protected:
  // The tip of the error `source` stops with (from its friendly text, so a hint and a tip from the
  // table are read alike), and the whole friendly text; empty when it ran to its end.
  std::pair<std::string, std::string> tip_of(const std::string& source) {
    const auto run = run_game(source);
    const nlohmann::json report = first_report(run.err);
    if (report.is_null()) {
      ADD_FAILURE() << "no error report from:\n" << source << "\n" << run.err;
      return {};
    }
    const std::string friendly = report.value("friendly_message", "");
    const std::string marker = "**Tivra-tan's Tip:** ";
    const auto at = friendly.find(marker);
    if (at == std::string::npos) return {"", friendly};
    const auto start = at + marker.size();
    return {friendly.substr(start, friendly.find("\n\n", start) - start), friendly};
  }

  // Runs the program that follows the advice: it must end without an error and print `out`.
  void expect_works(const std::string& source, const std::string& out) {
    const auto run = run_game(source);
    EXPECT_EQ(run.exit_code, 0) << source << "\n" << run.err;
    EXPECT_EQ(run.out, out) << source;
    EXPECT_TRUE(first_report(run.err).is_null()) << source << "\n" << run.err;
  }
};

// A loop whose passes run 55,000 statements each: two passes are past the budget unless it rests.
constexpr const char* kLongPass = "  FOR i = 1 TO 55000\n    s = s + 1\n  NEXT i\n";

TEST_F(HintAdvice, EachSuggestedFormRunsAsWritten) {
  struct Case {
    std::string mistake;   // a program that stops with an error
    std::string advice;    // what the error's tip (or its sentence) must suggest
    std::string followed;  // the program written as suggested
    std::string out;       // what it prints
  };
  const std::string busy =
      std::string("DO\n") + kLongPass + "  n = n + 1\n  IF n = 2 THEN EXIT DO\nLOOP\nPRINT n\n";
  const std::vector<Case> cases = {
      {"CALL DrawHud()\nSUB DrawHud()\n  PRINT \"hud\"\nEND SUB\n",
       "Define the SUB or FUNCTION above the line that calls it",
       "SUB DrawHud()\n  PRINT \"hud\"\nEND SUB\nCALL DrawHud()\n", "hud\n"},
      // An array only a SUB makes, read at the top level (where a note before the start names the SUB).
      {"SUB MakeGrid()\n  DIM grid(3) AS INTEGER\n  grid(1) = 7\nEND SUB\nCALL MakeGrid()\nPRINT grid(1)\n",
       "For an array, DIM it above the line that reads it",
       "DIM grid(3) AS INTEGER\nSUB MakeGrid()\n  DIM grid(3) AS INTEGER\n  grid(1) = 7\nEND SUB\nCALL "
       "MakeGrid()\n"
       "PRINT grid(1)\n",
       "7\n"},
      {busy, "`DO ... YIELD ... LOOP`",
       std::string("DO\n") + kLongPass + "  YIELD\n  n = n + 1\n  IF n = 2 THEN EXIT DO\nLOOP\nPRINT n\n",
       "2\n"},
      // A loop that draws (here, prints) but never rests is told to draw between frames.
      {std::string("DO\n") + kLongPass + "  PRINT n\n  n = n + 1\n  IF n = 2 THEN EXIT DO\nLOOP\n",
       "`DO ... BEGIN FRAME ... END FRAME ... LOOP`",
       std::string("DO\n  BEGIN FRAME\n") + kLongPass +
           "  END FRAME\n  n = n + 1\n  IF n = 2 THEN EXIT DO\nLOOP\nPRINT n\n",
       "2\n"},
      {"value = 10\ndivisor = 0\nresult = value / divisor\n",
       "`IF divisor <> 0 THEN result = value / divisor`",
       "value = 10\ndivisor = 0\nIF divisor <> 0 THEN result = value / divisor\nPRINT result\n", "0\n"},
      {"PRINT hero.hp\n", "DIM myVar AS Object", "DIM hero AS Object\nhero.hp = 3\nPRINT hero.hp\n", "3\n"},
      {"PRINT CLAMP(5, 3, 1)\n", "CLAMP(value, min, max)", "PRINT CLAMP(5, 1, 3)\n", "3\n"},
      {"PALETTE 3, 1, 2\n",
       "PALETTE index, r, g, b (each 0 to 255), PALETTE index, r, g, b, alpha, or PALETTE index, rgb",
       "PALETTE 3, 255, 0, 0\nPALETTE 4, 255, 0, 0, 128\nPALETTE 5, 255 * 65536 + 128 * 256\nPRINT \"ok\"\n",
       "ok\n"},
      {"FREE LAYER 0\n", "layer IDs 1 or higher", "CREATE LAYER 1, 64, 64\nFREE LAYER 1\nPRINT \"ok\"\n",
       "ok\n"},
      {"CALL TIMER Tick() AFTER 1 MILLISECONDS AS \"t\"\n", "Make sure the SUB is defined before CALL TIMER",
       "SUB Tick()\n  PRINT \"tick\"\nEND SUB\nCALL TIMER Tick() AFTER 1 MILLISECONDS AS \"t\"\nDELAY 200\n",
       "tick\n"},
      // A file name refused for how it is written: the tip says what to write instead.
      {"SAVETEXT \"../save.txt\", \"x\"\n", "drop the `..`",
       "SAVETEXT \"save.txt\", \"x\"\nPRINT LOADTEXT(\"save.txt\")\n", "x\n"},
      {"SAVETEXT \"/home/me/game/saves/slot1.txt\", \"x\"\n", "`\"saves/slot1.txt\"`",
       "SAVETEXT \"saves/slot1.txt\", \"x\"\nPRINT LOADTEXT(\"saves/slot1.txt\")\n", "x\n"},
      {"x$ = LOADTEXT(\"~/slot1.txt\")\n", "`\"./~/slot1.txt\"`",
       "SAVETEXT \"./~/slot1.txt\", \"x\"\nPRINT LOADTEXT(\"./~/slot1.txt\")\n", "x\n"},
      {"OPEN \"slot\" + CHR$(10) FOR OUTPUT AS #1\n", "`TRIM$(name$)`",
       "name$ = TRIM$(\"slot\" + CHR$(10))\nSAVETEXT name$, \"x\"\nPRINT LOADTEXT(name$)\n", "x\n"},
      {"SAVEJSON STRING$(300, \"a\"), 1\n", "at most 255 bytes",
       "SAVEJSON STRING$(255, \"a\"), 1\nPRINT LOADJSON(STRING$(255, \"a\"))\n", "1\n"},
      {"SAVETEXT \"\", \"x\"\n", "`\"save.txt\"`",
       "SAVETEXT \"save.txt\", \"x\"\nPRINT LOADTEXT(\"save.txt\")\n", "x\n"},
      {"SUB Title()\n  PRINT \"title\"\nEND SUB\nSET STATE \"Title\"\n",
       "Define a SUB with the state name before using SET STATE, and write the name in capitals there: "
       "SET STATE \"TITLE\" runs SUB Title",
       "SUB Title()\n  PRINT \"title\"\nEND SUB\nSET STATE \"TITLE\"\n", "title\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mistake);
    const auto [tip, friendly] = tip_of(c.mistake);
    EXPECT_NE(tip.find(c.advice), std::string::npos) << "the tip was: " << tip;
    expect_works(c.followed, c.out);
  }
}

// Tips that no short program reaches through a runtime error come from the tip table directly.
TEST_F(HintAdvice, TheTipTableSuggestsWorkingForms) {
  struct Case {
    std::string keyword, message, advice, followed, out;
  };
  const std::vector<Case> cases = {
      {"", "Array index out of bounds: a(10)", "`DIM a(10) AS INTEGER` holds `a(0)` to `a(9)`",
       "DIM a(10) AS INTEGER\na(0) = 1\na(9) = 2\nPRINT a(0) + a(9); UBOUND(a)\n", "3 9\n"},
      {"DIM", "x", "`DIM arrayName(size) AS INTEGER`",
       "DIM arrayName(10) AS INTEGER\nDIM grid(4, 3) AS INTEGER\ngrid(3, 2) = 5\nPRINT UBOUND(arrayName); "
       "grid(3, 2)\n",
       "9 5\n"},
      {"SPRITE", "x", "`SET SPRITE n, x, y, \"image\"`",
       "NEWIMAGE 8, 8, -1, \"image\"\nSET SPRITE 1, 10, 20, \"image\"\nPRINT SPRITEX(1); SPRITEY(1)\n",
       "10 20\n"},
      {"SCREEN", "x", "`SCREEN 320, 200`", "SCREEN 320, 200\nPRINT \"ok\"\n", "ok\n"},
      {"", "Division by zero", "`IF x <> 0 THEN`", "x = 0\nIF x <> 0 THEN PRINT 1 / x\nPRINT \"ok\"\n",
       "ok\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyword + " / " + c.message);
    EXPECT_NE(std::string(core::default_error_tip(c.keyword, c.message)).find(c.advice), std::string::npos)
        << core::default_error_tip(c.keyword, c.message);
    expect_works(c.followed, c.out);
  }
}

// DECLARE is accepted and changes nothing: the tip must not send the author there.
TEST_F(HintAdvice, TheUndefinedFunctionTipDoesNotPromiseDeclare) {
  const auto [tip, friendly] = tip_of("DECLARE SUB DrawHud()\nCALL DrawHud()\nSUB DrawHud()\nEND SUB\n");
  EXPECT_EQ(tip.find("DECLARE"), std::string::npos) << tip;
  EXPECT_NE(friendly.find("**Location:** `main.bas` line 2, column 1"), std::string::npos) << friendly;
}

// A block left open at the end of the file is reported at its own line, as itself, in its file.
TEST_F(HintAdvice, AnOpenBlockAtTheEndNamesTheFileAndItsLine) {
  for (const std::string& source :
       {std::string("x = 1\nFOR i = 1 TO 3\n  PRINT i\n"), std::string("x = 1\nFOR i = 1 TO 3\n  PRINT i")}) {
    SCOPED_TRACE(source);
    const auto run = run_game(source);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("**Location:** `main.bas` line 2\n\nThe FOR on line 2 has no NEXT."), std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("line 4"), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace zv
