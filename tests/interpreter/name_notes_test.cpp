// A newcomer's mistakes that used to fail in silence or point the wrong way: each row writes the
// mistake, checks the note or message it gets (text, file and line), and, where the message suggests
// code, runs the program written that way through tivra-run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "interpreter/builtin_catalogue.h"
#include "builtins/function.h"
#include "interpreter/headless.h"
#include "support/game_folder.h"
#include "syntax/builtin_names.h"
#include "syntax/unstored_reads.h"

namespace zv {
namespace {

// Counts the places where `part` starts in `text`. The search resumes one character after each
// hit, so overlapping hits count too: "aa" is found twice in "aaa". The table test relies on the
// number to tell a note given once from one repeated.
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Adds nothing to its base. The tests below take `write`, `run_game`, `game_` and `tmp_` from
// there, and googletest makes a new fixture for each TEST_F, so what one test sets up does not
// reach the next.
class NameNotes : public testing::GameFolderTest {};

// Each row is up to two runs of the game: first the mistake, whose exit code and standard error
// are checked, then the program written as advised, which must end with code 0, print exactly
// `out` and get no note. The second run keeps the messages honest: a hint that suggests code which
// does not work fails here.
TEST_F(NameNotes, EachMistakeIsNamedAndItsAdviceRuns) {
  struct Row {
    std::string what;
    // Written into the game folder before the mistake runs and still needed by the advised run:
    // "notes.txt" gives both the hint for "Notes.txt" and the "hello" of the corrected program.
    // One fixture serves all rows, so a new row must not write a file that another row expects to
    // be missing, such as "pickup.wav" or "level.json".
    std::vector<std::pair<std::string, std::string>> files;  // other files of the game folder
    std::string mistake;
    // A text that begins with "Note:" must appear exactly once, another at least once. Leave the
    // "Note:" off only where the number of times does not matter. A text ending in "\n" also
    // proves that nothing follows on that line, for example that no "Did you mean" was added for
    // `SCROE`.
    std::vector<std::string> said;  // each on standard error (a note exactly once)
    // 0 where the mistake only earns a note, since the program still runs to its end, and 1 where
    // it stops with an error. The row about `GRID` has both: the note explains why the array is
    // missing, and reading it then ends the run.
    int exit_code;                  // of the mistake's run
    // When this is empty the second run is skipped and `out` is not looked at.
    std::string followed;           // the program written as advised; empty when there is none
    std::string out;                // what it prints
  };
  // The common start of a mistake and its correction, cut off before END SELECT so that each can
  // add its own end. The scene is "levle", which matches neither CASE, so `scene$` never changes
  // and EXIT DO is never reached. The mistake closes the loop as it is and runs without drawing;
  // the advised program adds a CASE ELSE that prints the name and ends.
  const std::string scene_loop =
      "scene$ = \"levle\"\nDO\n  SELECT CASE scene$\n    CASE \"title\"\n      PRINT \"title\"\n"
      "      scene$ = \"level\"\n    CASE \"level\"\n      PRINT \"level\"\n      EXIT DO\n";
  // Line numbers in the expected texts count the lines of `mistake`, so a line added to a program
  // moves them. The row of names set only in bodies shows what its advice changes: once `lives`
  // and `last` are set at the top level, the assignments in the SUB and the FUNCTION reach those
  // variables, so the PRINT gives 4 for Twice(2), 3 from Reset and 2 from Twice. Its closing loop
  // waits for `done`, so that the timer has printed 5 before the program ends.
  const std::vector<Row> rows = {
      {"a misspelt key name, asked twice in two spellings",
       {},
       "IF KEYDOWN(\"SPCAE\") THEN PRINT 1\nIF KEYDOWN(\"spcae\") THEN PRINT 2\nPRINT \"ok\"\n",
       {"Note: main.bas, line 1: KEYDOWN(\"SPCAE\") names no key, so it is never true. Did you mean "
        "\"SPACE\"?"},
       0,
       "IF KEYDOWN(\"SPACE\") THEN PRINT 1\nPRINT \"ok\"\n",
       "ok\n"},
      {"other systems' key names",
       {},
       "a = KEYDOWN(\"RETURN\")\nb = KEYDOWN(\"ESC\")\nc = KEYDOWN(\"CTRL\")\n",
       {"line 1: KEYDOWN(\"RETURN\") names no key, so it is never true. Did you mean \"ENTER\"?",
        "line 2: KEYDOWN(\"ESC\") names no key, so it is never true. Did you mean \"ESCAPE\"?",
        "line 3: KEYDOWN(\"CTRL\") names no key, so it is never true. Did you mean \"CONTROL\"?",
        "Keys are named LEFT, RIGHT, UP, DOWN, SPACE, ENTER, ESCAPE"},
       0,
       "a = KEYDOWN(\"ENTER\")\nb = KEYDOWN(\"escape\")\nc = KEYDOWN(\"Control\")\nd = KEYDOWN(\"q\")\n"
       "f = KEYDOWN(5) + KEYDOWN(\"F12\") + KEYDOWN(\"?\")\nPRINT a + b + c + d + f\n",
       "0\n"},
      {"a mouse button number that is no button",
       {},
       "FOR i = 1 TO 3\n  IF MOUSEDOWN(7) THEN PRINT \"seven\"\nNEXT i\nPRINT \"ok\"\n",
       {"Note: main.bas, line 2: MOUSEDOWN(7) names no mouse button. The buttons are 0 (the left one, also "
        "MOUSEDOWN())"},
       0,
       "IF MOUSEDOWN() OR MOUSEDOWN(0) OR MOUSEDOWN(1) OR MOUSEDOWN(2) OR MOUSEDOWN(4) THEN PRINT 1\n"
       "PRINT \"ok\"\n",
       "ok\n"},
      {"variables read and never set",
       {},
       "speed = 2\npx = 10\npx = px + sped\nPRINT px\nPRINT scroe\n",
       {"Note: main.bas, line 3: `SPED` is read here, but no statement of the program ever sets it, so it is "
        "always 0. Did you mean `SPEED`?",
        "Note: main.bas, line 5: `SCROE` is read here, but no statement of the program ever sets it, so it "
        "is "
        "always 0.\n"},
       0,
       "speed = 2\npx = 10\npx = px + speed\nPRINT px\n",
       "12\n"},
      {"variables read where nothing sets them: a text, names given only as copies, names set only in bodies",
       {},
       "SUB Reset()\n  FOR lives = 1 TO 3 : NEXT lives\nEND SUB\nFUNCTION Twice(v)\n  last = v\n"
       "  RETURN v * 2\n"
       "END FUNCTION\nSUB Tick(v)\n  PRINT v\nEND SUB\nCALL Reset()\nPRINT Twice(hp); lives; last\n"
       "CALL TIMER Tick(mp) AFTER 1 MILLISECONDS AS \"t\"\nIF best$ = \"\" THEN PRINT \"none\"\n",
       {"Note: main.bas, line 12: `HP` is read here, but no statement of the program ever sets it, so it is "
        "always 0.\n",
        "Note: main.bas, line 12: `LIVES` is read here, but only the SUB `RESET` sets it, inside its body, "
        "where it is that call's own: here it is never set, so it is always 0.\n",
        "Note: main.bas, line 12: `LAST` is read here, but only the FUNCTION `TWICE` sets it, inside its "
        "body, where it is that call's own: here it is never set, so it is always 0.\n",
        "Note: main.bas, line 13: `MP` is read here, but no statement of the program ever sets it, so it is "
        "always 0.\n",
        "Note: main.bas, line 14: `BEST$` is read here, but no statement of the program ever sets it, so it "
        "is always 0.\n"},
       0,
       "hp = 2\nmp = 5\nlives = 0\nlast = 0\nbest$ = \"\"\ndone = 0\nSUB Reset()\n  lives = 3\nEND SUB\n"
       "FUNCTION Twice(v)\n  last = v\n  RETURN v * 2\nEND FUNCTION\nSUB Tick(v)\n  PRINT v\n  done = 1\n"
       "END SUB\n"
       "CALL Reset()\nPRINT Twice(hp); lives; last\nCALL TIMER Tick(mp) AFTER 1 MILLISECONDS AS \"t\"\n"
       "IF best$ = \"\" THEN PRINT \"none\"\nDO WHILE done = 0\n  DELAY 1\nLOOP\n",
       "4 3 2\nnone\n5\n"},
      {"an array made only inside a SUB, read at the top level",
       {},
       "SUB MakeGrid()\n  DIM grid(3) AS INTEGER\n  grid(1) = 7\nEND SUB\nCALL MakeGrid()\nPRINT grid(1)\n",
       {"Note: main.bas, line 6: `GRID` is read here as an array, but only the SUB `MAKEGRID` makes it, "
        "inside "
        "its body, where it is that call's own: here there is no such array. DIM it at the top level first, "
        "and "
        "the SUB's DIM remakes that one.\n"},
       1,
       "DIM grid(3) AS INTEGER\nSUB MakeGrid()\n  DIM grid(3) AS INTEGER\n  grid(1) = 7\nEND SUB\nCALL "
       "MakeGrid()\n"
       "PRINT grid(1)\n",
       "7\n"},
      {"a sound file that is not there",
       {},
       "LOADWAV \"pickup.wav\", \"pickup\"\n",
       {"**Tivra-tan's Tip:** Check that the file path is correct and the file exists"},
       1,
       "",
       ""},
      {"a font that is not there",
       {},
       "LOADFONT \"pixel.ttf\", \"pixel\"\n",
       {"Cannot read 'pixel.ttf': No such file or directory",
        "Check that the file path is correct and the file exists"},
       1,
       "",
       ""},
      {"a map that is not there",
       {},
       "CREATE MAP(\"level.json\") AS LAYER 1\n",
       {"Failed to read map file 'level.json': No such file or directory",
        "Check that the file path is correct and the file exists"},
       1,
       "",
       ""},
      {"a picture named with other capitals",
       {{"hero.png", "not a picture"}},
       "LOADPNG \"Hero.png\", \"hero\"\n",
       {"Cannot read 'Hero.png': No such file or directory (did you mean hero.png?)",
        "Check that the file path is correct and the file exists"},
       1,
       "",
       ""},
      {"a file named with other capitals",
       {{"notes.txt", "hello"}},
       "t$ = LOADTEXT(\"Notes.txt\")\nPRINT t$\n",
       {"Cannot read 'Notes.txt': No such file or directory (did you mean notes.txt?)",
        "**Tivra-tan's Tip:** Check that the file path is correct and the file exists"},
       1,
       "t$ = LOADTEXT(\"notes.txt\")\nPRINT t$\n",
       "hello\n"},
      {"an IF left open inside DO ... LOOP UNTIL",
       {},
       "x = 0\nDO\n  x = x + 1\n  IF x > 3 THEN\n    PRINT x\nLOOP UNTIL x > 5\n",
       {"**Location:** `main.bas` line 4\n\nThe IF on line 4 has no END IF.",
        "Add `END IF` where the IF's statements end, before the `LOOP` on line 6."},
       1,
       "x = 0\nDO\n  x = x + 1\n  IF x > 3 THEN\n    PRINT x\n  END IF\nLOOP UNTIL x > 5\n",
       "4\n5\n6\n"},
      {"a FOR left open inside a SUB",
       {},
       "SUB Count()\n  FOR i = 1 TO 3\n    PRINT i\nEND SUB\nCALL Count()\n",
       {"**Location:** `main.bas` line 2\n\nThe FOR on line 2 has no NEXT.",
        "before the `END SUB` on line 4."},
       1,
       "SUB Count()\n  FOR i = 1 TO 3\n    PRINT i\n  NEXT\nEND SUB\nCALL Count()\n",
       "1\n2\n3\n"},
      {"an IF left open at the end of the file",
       {},
       "FOR i = 1 TO 2\nNEXT i\nIF 1 THEN\n  PRINT 2\n",
       {"**Location:** `main.bas` line 3\n\nThe IF on line 3 has no END IF.", "before the end of the file."},
       1,
       "FOR i = 1 TO 2\nNEXT i\nIF 1 THEN\n  PRINT 2\nEND IF\n",
       "2\n"},
      {"a scene loop whose scene name matches no CASE",
       {},
       scene_loop + "  END SELECT\nLOOP\n",
       {"The loop ran without drawing: check the conditions meant to lead to a frame",
        "`CASE ELSE` with `PRINT"},
       1,
       scene_loop +
           "    CASE ELSE\n      PRINT \"Unknown scene: \" + scene$\n      END\n  END SELECT\nLOOP\n",
       "Unknown scene: levle\n"},
      {"GOTO SCENE",
       {},
       "PRINT 1\nGOTO SCENE \"level\"\n",
       {"**Location:** `main.bas` line 2\n\nScenes have no `GOTO SCENE`", "`SELECT CASE`"},
       1,
       "",
       ""},
      {"END SCENE with a name",
       {},
       "BEGIN SCENE \"title\"\n  PRINT 1\nEND SCENE \"title\"\n",
       {"**Location:** `main.bas` line 3\n\n`END SCENE` takes nothing after it", "Write `END SCENE` alone"},
       1,
       "BEGIN SCENE \"title\"\n  PRINT 1\nEND SCENE\n",
       "1\n"},
      {"INPUT into an array element",
       {},
       "DIM names(3) AS STRING\nINPUT \"Name? \"; names(0)\nPRINT names(0)\n",
       {"**Location:** `main.bas` line 2\n\n`INPUT` stores into plain variable names only",
        "`INPUT \"Name? \"; answer$` and then `names(i) = answer$`"},
       1,
       "",
       ""},
      {"READ # into a record's field and an array element",
       {},
       "DATA \"d\"\n\"Kit\", 3\nEND DATA\nOPEN DATA \"d\" AS #1\nDIM hp(2) AS INTEGER\nREAD #1, hero.name, "
       "hp(1)\n",
       {"**Location:** `main.bas` line 6\n\n`READ #` stores into plain variable names only",
        "`READ #1, v` and then `a(i) = v`"},
       1,
       "DATA \"d\"\n\"Kit\", 3\nEND DATA\nOPEN DATA \"d\" AS #1\nDIM hp(2) AS INTEGER\nREAD #1, n$, v\n"
       "hero.name = n$\nhp(1) = v\nPRINT hero.name; hp(1)\n",
       "Kit 3\n"},
      {"a sound loaded in tivra-run, which has no sound",
       {{"blip.wav", "RIFF"}},
       "LOADWAV \"blip.wav\", \"blip\"\n",
       {"\"message\":\"There is no sound in the headless runner\"",
        "**Tivra-tan's Tip:** `tivra-run` draws nothing and plays nothing"},
       1,
       "",
       ""},
      {"a name with two letters swapped",
       {},
       "msg$ = \"hi\"\nPRINT mgs$\n",
       {"line 2: `MGS$` is read here", "Did you mean `MSG$`?"},
       0,
       "msg$ = \"hi\"\nPRINT msg$\n",
       "hi\n"},
      {"a font that is neither built in nor loaded",
       {},
       "FOR i = 1 TO 3\n  FONT \"NoSuchFont\", 8\n  SETFONT \"roboto bold\", 8\nNEXT i\nPRINT \"ok\"\n",
       {"Note: main.bas, line 2: SETFONT names \"NoSuchFont\", a font that is neither built in nor loaded "
        "with "
        "LOADFONT, so the text keeps its font. The built-in fonts are listed in the guide, section 4.",
        "Note: main.bas, line 3: SETFONT names \"roboto bold\", a font that is neither built in nor loaded "
        "with "
        "LOADFONT, so the text keeps its font. Did you mean \"Roboto Bold\"?",
        "Font names match exactly, capitals included."},
       0,
       "FONT \"Roboto Bold\", 8\nPRINT \"ok\"\n",
       "ok\n"},
      {"SWAP of two elements",
       {},
       "DIM qs(3) AS INTEGER\nqs(0) = 1\nqs(1) = 2\nSWAP qs(0), qs(1)\nPRINT qs(0); qs(1)\n",
       {"**Location:** `main.bas` line 4\n\n`SWAP` swaps two plain variables only",
        "`t = qs(i)`, then `qs(i) = qs(j)` and `qs(j) = t`"},
       1,
       "DIM qs(3) AS INTEGER\nqs(0) = 1\nqs(1) = 2\nt = qs(0)\nqs(0) = qs(1)\nqs(1) = t\nPRINT qs(0); qs(1)\n",
       "2 1\n"},
      {"PUSH onto a record's field",
       {},
       "p.name = \"x\"\nPUSH p.list, \"c\"\n",
       {"**Location:** `main.bas` line 2\n\n`PUSH` adds to an array named by a plain name",
        "`list = p.list`, `PUSH list, \"c\"` and then `p.list = list`"},
       1,
       "p.name = \"x\"\nlist = p.list\nPUSH list, \"c\"\np.list = list\nPUSH list, \"d\"\nPRINT p.list(0); p.list(1)\n",
       "c d\n"},
      {"QUEUE onto an element, in a one-line IF",
       {},
       "DIM rows(2) AS Object\nIF 1 THEN QUEUE rows(0), 5\n",
       {"**Location:** `main.bas` line 2\n\n`QUEUE` adds to an array named by a plain name"},
       1,
       "",
       ""},
      {"ERASE of a record's field",
       {},
       "PUSH l, 1\np.list = l\nERASE p.list\n",
       {"**Location:** `main.bas` line 3\n\n`ERASE` empties arrays named by plain names",
        "`DIM none(0) AS STRING` and then `p.list = none`"},
       1,
       "PUSH l, 1\np.list = l\nDIM none(0) AS STRING\np.list = none\nPRINT UBOUND(p.list)\n",
       "-1\n"},
      {"GPRINT given a position",
       {},
       "t = 10\nGPRINT 580, 24, \"10 s\"\n",
       {"**Location:** `main.bas` line 2\n\n`GPRINT` writes text at the text cursor",
        "`LOCATE 3, 70 : GPRINT t; \" s\"`"},
       1,
       "t = 10\nLOCATE 3, 70 : GPRINT t; \" s\"\n",
       "10 s\n"},
      {"builtin functions written bare",
       {},
       "PLAYMUSIC \"theme\"\nDO\n  YIELD\nLOOP WHILE MUSICPLAYING\nPRINT MUSICPOSITION\nn = MUSICLENGTH\nPRINT n\n",
       {"Note: main.bas, line 6: `MUSICLENGTH` is read here, but it is a builtin function, and without brackets "
        "it is read as a variable that nothing sets, so it is always 0. Call it with its brackets: "
        "MUSICLENGTH(song)."},
       0,
       "PLAYMUSIC \"theme\"\nDO\n  YIELD\nLOOP WHILE MUSICPLAYING\nPRINT MUSICPOSITION\n"
       "n = MUSICLENGTH(\"theme\")\nPRINT n\n",
       "0\n0\n"},
      {"a font loaded in tivra-run, which draws nothing",
       {{"f.ttf", "x"}},
       "LOADFONT \"f.ttf\", \"f\"\n",
       {"\"friendly_message\":\"## Tivra-tan here!\\n\\n**Location:** `main.bas` line 1, column 1\\n\\nThere is no "
        "graphics engine in the headless runner\\n\\n---",
        "**Tivra-tan's Tip:** `tivra-run` draws nothing and plays nothing"},
       1,
       "",
       ""},
      {"DECLARE SUB",
       {},
       "DECLARE SUB Hello()\nDECLARE SUB Hello()\nSUB Hello()\n  PRINT \"hi\"\nEND SUB\nCALL Hello()\n",
       {"Note: main.bas, line 1: DECLARE SUB HELLO is not needed and does nothing"},
       0,
       "SUB Hello()\n  PRINT \"hi\"\nEND SUB\nCALL Hello()\n",
       "hi\n"},
  };
  // The checks in this loop are EXPECTs, so a row that fails does not keep the later rows from
  // running.
  for (const Row& row : rows) {
    // Adds the row's description to every failure below; without it a failed check would not say
    // which mistake it belongs to.
    SCOPED_TRACE(row.what);
    // These come before the run because the hints about capitals depend on them: "did you mean
    // hero.png?" needs that file in the folder. Those rows also need a file system on which
    // "Hero.png" and "hero.png" are different names.
    for (const auto& [name, text] : row.files) write(name, text);
    const auto run = run_game(row.mistake);
    EXPECT_EQ(run.exit_code, row.exit_code) << run.err;
    for (const std::string& part : row.said) {
      const std::size_t n = occurrences(run.err, part);
      // The first word of the expected text chooses the check. The font row goes through its loop
      // three times and the mouse button row asks three times, yet each note must come once, so
      // "at least once" would let a note repeated on every pass go by.
      if (part.starts_with("Note:"))
        EXPECT_EQ(n, 1u) << part << "\n" << run.err;
      else
        EXPECT_GE(n, 1u) << part << "\n" << run.err;
    }
    if (row.followed.empty()) continue;
    // Runs in the same game folder as the mistake, with the row's files in place.
    const auto fixed = run_game(row.followed);
    EXPECT_EQ(fixed.exit_code, 0) << row.followed << "\n" << fixed.err;
    EXPECT_EQ(fixed.out, row.out) << row.followed;
    // Looks for any note, not just the one the mistake earned, so the advice may not lead the
    // reader from one note into another.
    EXPECT_EQ(fixed.err.find("Note:"), std::string::npos) << fixed.err;
  }
}

// The first program of the guide after `heading`; empty when there is none.
std::string guide_program(const std::string& heading) {
  // ZV_SOURCE_DIR is a string set at build time. If the guide cannot be opened, the text stays
  // empty, the heading is not found and the result is empty, which the callers' ASSERT on the
  // program's text turns into a failure.
  std::ifstream in(std::string(ZV_SOURCE_DIR) + "/docs/guide.md");
  std::stringstream text;
  text << in.rdbuf();
  const std::string guide = text.str();
  // The first place that holds the heading's text counts, wherever it stands, so the caller passes
  // the number or the # marks along with the words.
  const std::size_t section = guide.find(heading);
  if (section == std::string::npos) return "";
  // The search does not stop at the next heading: for a section without a program it returns the
  // first one of a later section. That is why the callers check for a text they expect, such as
  // "CASE ELSE", before they run the result.
  const std::size_t open = guide.find("```basic\n", section);
  if (open == std::string::npos) return "";
  // 9 is the length of the opening fence: three backticks, the five letters of "basic" and the
  // line break.
  const std::size_t start = open + 9;
  // The second argument is a length, hence the subtraction. The line break before the closing
  // fence stays, so the program ends with a complete line. Unlike the function below, this one
  // keeps any indent.
  return guide.substr(start, guide.find("```", start) - start);
}

// The ```basic block of the guide that holds `marker`; empty when there is none.
std::string guide_block_with(const std::string& marker) {
  std::ifstream in(std::string(ZV_SOURCE_DIR) + "/docs/guide.md");
  std::stringstream text;
  text << in.rdbuf();
  const std::string guide = text.str();
  // Only the first place that holds the marker is tried. A marker that the guide also quotes
  // earlier in its prose would lead to the wrong place, so it has to be text that appears first in
  // the snippet itself.
  const std::size_t at = guide.find(marker);
  if (at == std::string::npos) return "";
  // Searches backwards from the marker for the nearest opening fence, which may belong to a block
  // that has already ended.
  const std::size_t open = guide.rfind("```basic\n", at);
  if (open == std::string::npos) return "";
  const std::size_t close = guide.find("```", open + 9);
  // The block closed before the marker, so the marker stands in the prose after it and belongs to
  // no block.
  if (close < at) return "";
  // A block indented under a list item: its lines lose the indent.
  std::string block, indent;
  // The indent is whatever stands before the fence on its line. For a fence on the first line of
  // the guide, rfind gives npos, and adding 1 wraps it to 0, the start of the text.
  const std::size_t line_start = guide.rfind('\n', open) + 1;
  indent = guide.substr(line_start, open - line_start);
  std::istringstream lines(guide.substr(open + 9, close - open - 9));
  // A line without the full indent, such as an empty one, is kept as it is. In an indented block
  // the last piece is the indent of the closing fence, which becomes one empty line at the end of
  // the program.
  for (std::string line; std::getline(lines, line);)
    block += (line.starts_with(indent) ? line.substr(indent.size()) : line) + "\n";
  return block;
}

// The guide's snippets of what an author writes run as the guide says they do.
TEST_F(NameNotes, TheGuidesSnippetsRunAsWritten) {
  // A marker is compared with the guide as it is written, before any indent is removed, so one
  // that spans two lines matches only a block that is not indented. The letter é is given as its
  // two UTF-8 bytes; a hex escape takes in every hex digit after it, so a letter from a to f may
  // not follow directly.
  const struct {
    const char* marker;
    // One line for each INPUT. In the second case the first line goes whole into `line$`, comma
    // included, and "3, 4" is split between two variables whose sum, 7, is printed.
    const char* typed;  // on standard input
    // Standard output holds the prompts but not the typed answers, nor the line break after them,
    // so the result follows its prompt on the same line: "x, y? 7".
    const char* out;
  } cases[] = {
      {"name$ = \"Jos\xC3\xA9 Silva\"", "", "10 5\n[Jos\xC3\xA9] [Silva]\n"},
      {"INPUT \"Say something: \"; line$", "Well, that was quick!\n3, 4\n",
       "Say something: [Well, that was quick!]\nx, y? 7\n"},
      {"PLAYMUSIC \"theme\"\nPRINT MUSICLENGTH", "", "0 seconds\n"},
      {"IF remaining = 0 THEN over = 1", "", "Time's up\n"},
      {"GPRINT \"Time: \"; t; \" s\"", "", "Time: 10 s\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.marker);
    const std::string program = guide_block_with(c.marker);
    // An ASSERT, because an empty program would tell nothing about the guide. It leaves the whole
    // test, so the cases after it do not run.
    ASSERT_FALSE(program.empty()) << "the guide shows no such snippet";
    // Run as tivra-run runs it, with the answers typed on its standard input.
    write("main.bas", program);
    const auto streams = tmp_->path();
    // The stream is a temporary that is closed at the end of this statement, so the answers are on
    // disk before the child opens them. The file is made even when nothing is typed, because the
    // child's standard input is always taken from it, and opening it anew drops the previous
    // case's answers.
    std::ofstream(streams / "typed", std::ios::binary) << c.typed;
    testing::ChildOptions options;
    // The child is given the folder, not a file, so the snippet must be stored as main.bas; each
    // case replaces the one before.
    options.args = {"--no-splash", game_.string()};
    options.stdin_path = (streams / "typed").string();
    options.stdout_path = streams / "out";
    options.stderr_path = streams / "err";
    testing::ChildProcess child(testing::tivra_run_path(), options);
    // The wait has to come before the output files are read, as the child may still be writing to
    // them until it ends.
    EXPECT_EQ(child.wait(), 0);
    const std::string out = testing::slurp(streams / "out"), err = testing::slurp(streams / "err");
    EXPECT_EQ(out, c.out) << program << err;
    EXPECT_EQ(err.find("Note:"), std::string::npos) << err;
  }
}

// The scene switch the guide shows runs as the guide says, and its CASE ELSE names a misspelt scene.
TEST_F(NameNotes, TheGuidesSceneSwitchRunsAsWritten) {
  const std::string program = guide_program("## 9. Scenes");
  // Shows that the right program was found, and stops here if the guide or the section is missing.
  // The replacement further down needs a program that holds the text it looks for.
  ASSERT_NE(program.find("CASE ELSE"), std::string::npos);
  const auto run = run_game(program);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // All three scenes in order, so the switch went from one CASE to the next and then left its
  // loop.
  EXPECT_EQ(run.out, "Press SPACE to start\nLevel one\nThe end\n");
  EXPECT_EQ(run.err.find("Note:"), std::string::npos) << run.err;
  std::string misspelt = program;
  // 16 is the length of the text replaced: six characters for `scene$`, three for the equals sign
  // with its spaces and seven for "title" in quotes. Only the first assignment changes, the one
  // that sets the opening scene. If the guide writes it otherwise, find gives npos and replace
  // throws std::out_of_range.
  misspelt.replace(misspelt.find("scene$ = \"title\""), 16, "scene$ = \"levle\"");
  const auto wrong = run_game(misspelt);
  EXPECT_EQ(wrong.exit_code, 0) << wrong.err;
  // One line and exit code 0: the CASE ELSE names the scene and the program ends, where the same
  // misspelling without a CASE ELSE loops until the run is stopped with an error.
  EXPECT_EQ(wrong.out, "Unknown scene: levle\n");
}

// What the guide says reads 0 (a record's field not set yet, a JSON field the file lacks) reads 0, and
// its tests of such fields work as written.
TEST_F(NameNotes, TheGuidesTestsOfMissingFieldsRunAsWritten) {
  const std::string program = guide_program("### What reads 0");
  ASSERT_NE(program.find("LOADJSON(\"room.json\")"), std::string::npos);
  // The file the program loads. It has a north exit and no south one, so one run covers both a
  // field that is there and one that is missing.
  write("room.json", R"({"name": "Hall", "exits": {"north": "Kitchen"}})");
  // Ties the file above to the guide, which must show the same JSON character for character.
  // Whoever changes the room in one place has to change it in the other, and the expected output
  // with it.
  ASSERT_NE(program.find(R"({"name": "Hall", "exits": {"north": "Kitchen"}})"), std::string::npos)
      << "the guide shows another room.json";
  const auto run = run_game(program);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "nobody 0\nNorth: Kitchen\nNo way south\n");
  EXPECT_EQ(run.err.find("Note:"), std::string::npos) << run.err;
}

// No program that sets a name somewhere gets a note for it: every example and every game these tests
// run is looked through, with every kind of store, parameter and name the player sets itself.
TEST(UnstoredReads, NoNoteForANameSetSomewhere) {
  builtins::FunctionRegistry functions;
  interpreter::register_all_builtins(functions);
  // As the player judges: a builtin function's name read bare is noted too, unless it is one that
  // reads bare as its call.
  const auto set_by_player = [&](std::string_view name) {
    // True means that the name has a value although no statement stores it. The program below
    // reads TIMER, RND, PI, MOUSEX and INKEY$ in this way and must get no note for them.
    return syntax::builtin_value_name(name) != nullptr || name == "THISSPRITE";
  };
  // Each name read at the end gets its value in a different way: `sum` through a BYREF parameter,
  // `i` from FOR, `a` and `b$` from READ #, `c` only from SWAP, `hero.hp` from a field assignment,
  // LIMIT from CONST. The program is loaded and looked through but never run, so only the form of
  // its statements matters. A new kind of statement that stores into a name belongs here, together
  // with a read of that name.
  const std::string stores =
      "CONST LIMIT = 3\nDIM grid(4) AS INTEGER\nTYPE P\n  x AS INTEGER\nEND TYPE\nDIM hero AS Object\n"
      "hero.hp = 1\nSUB Fill(BYREF total, n)\n  total = n * LIMIT\nEND SUB\nFUNCTION Twice(v)\n"
      "  Twice = v * 2\nEND FUNCTION\nCALL Fill(sum, 2)\nFOR i = 1 TO 2\n  grid(i) = i\nNEXT i\n"
      "DATA \"d\"\n1, \"x\"\nEND DATA\nOPEN DATA \"d\" AS #3\nREAD #3, a, b$\nSWAP a, c\nt = TIMER + RND + PI\nPRINT sum, Twice(i), grid(1), a, b$, c, t, "
      "hero.hp, LIMIT, MOUSEX, INKEY$\n";
  auto program = interpreter::load_program(stores, "main.bas", syntax::Ways::Fast);
  // Must stop the test on failure, because the next line uses the loaded program.
  ASSERT_TRUE(program.ok()) << program.error();
  EXPECT_TRUE(syntax::find_unstored_reads(program.value()->statements, set_by_player, 5).empty());

  std::vector<std::filesystem::path> sources;
  for (const char* root : {"/examples", "/tests/interpreter/games"}) {
    // With an error code the iterator does not throw for a folder it cannot open; it equals the
    // end iterator at once, and the loop has no passes.
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(std::string(ZV_SOURCE_DIR) + root, ec)) {
      // The comparison is exact, so only extensions in small letters are taken.
      const auto ext = entry.path().extension();
      if (ext == ".bas" || ext == ".tivra") sources.push_back(entry.path());
    }
  }
  // Without this, a wrong source folder would leave the loop below with nothing to look at, and
  // the test would pass.
  ASSERT_FALSE(sources.empty());
  for (const auto& path : sources) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    auto p = interpreter::load_program(s.str(), path.filename().string(), syntax::Ways::Fast);
    if (!p.ok()) continue;  // a file with IMPORT lines is compiled with its imports by the player
    // One failure for each unwanted note, with the path and the note's own text. ADD_FAILURE does
    // not stop the test, so a single run lists the notes of all the files.
    for (const auto& read : syntax::find_unstored_reads(p.value()->statements, set_by_player, 5))
      ADD_FAILURE() << path << ": " << syntax::unstored_read_note(read);
  }
}

}  // namespace
}  // namespace zv
