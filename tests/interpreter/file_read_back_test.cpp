// A game reads what it writes: while a file is open FOR OUTPUT or APPEND, the game's own reads of it
// see the text printed so far, while the file on disk stays as it was until CLOSE; a second writer of
// it is refused with a message naming the open handle; a bare CLOSE closes what the code opened.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_support.h"

namespace zv::interpreter::testing {
namespace {

class FileReadBack : public ProgramTest {};

// Each read of a file the game is writing, FOR OUTPUT (a new file, and over an old one) and FOR
// APPEND: what it gives, and the file on disk before CLOSE and after it.
TEST_F(FileReadBack, ReadsOfAFileOpenForWritingSeeWhatIsPrintedSoFar) {
  struct Case {
    const char* name;
    const char* open;                   // opens save.txt as #1 and prints "a", "b"
    std::optional<std::string> before;  // save.txt before the run; none: no file
    const char* read;                   // PRINTs what it reads, while #1 is open
    const char* printed;
    const char* after = "a\nb\n";  // save.txt after CLOSE
  };
  const char* const kOutput = "OPEN \"save.txt\" FOR OUTPUT AS #1\nPRINT #1, \"a\"\nPRINT #1, \"b\"\n";
  const char* const kAppend = "OPEN \"save.txt\" FOR APPEND AS #1\nPRINT #1, \"a\"\nPRINT #1, \"b\"\n";
  const Case cases[] = {
      {"LOADTEXT of a new file", kOutput, std::nullopt, "PRINT LEN(LOADTEXT(\"save.txt\"))\n", "4\n"},
      {"LOADTEXT over an old file", kOutput, "old\n", "PRINT LOADTEXT(\"./save.txt\") = \"a\" + CHR$(10) + \"b\" + CHR$(10)\n",
       "1\n"},
      {"LOADTEXT of an APPEND file", kAppend, "old\n", "PRINT LEN(LOADTEXT(\"save.txt\"))\n", "8\n", "old\na\nb\n"},
      {"FILEEXISTS and EXISTS of a new file", kOutput, std::nullopt,
       "PRINT FILEEXISTS(\"save.txt\"); EXISTS(\"save.txt\"); FILEEXISTS(\"other.txt\")\n", "1 1 0\n"},
      {"OPEN FOR INPUT, LINE INPUT, LOF and EOF", kOutput, "old\n",
       "OPEN \"save.txt\" FOR INPUT AS #2\nLINE INPUT #2, x$\nPRINT x$; LOF(2); EOF(2)\nCLOSE #2\n", "a 2 0\n"},
      {"OPEN FOR INPUT of an APPEND file", kAppend, "old\n",
       "OPEN \"save.txt\" FOR INPUT AS #2\nPRINT LOF(2)\nCLOSE #2\n", "3\n", "old\na\nb\n"},
      {"LOADJSON", "OPEN \"save.txt\" FOR OUTPUT AS #1\nPRINT #1, \"{\"\nPRINT #1, CHR$(34) + \"n\" + CHR$(34) + \": 7}\"\n",
       std::nullopt, "j = LOADJSON(\"save.txt\")\nPRINT j.n\n", "7\n", "{\n\"n\": 7}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(game_ / "save.txt");
    if (c.before) write("save.txt", *c.before);
    const Outcome o = run(std::string(c.open) + c.read + "PRINT FILEEXISTS(\"save.txt\")\nCLOSE #1\n");
    ASSERT_TRUE(o.run.error_reports.empty()) << o.err;
    EXPECT_EQ(o.out, std::string(c.printed) + "1\n");
    EXPECT_EQ(file("save.txt"), c.after);
  }
}

// A second writer of a file open for writing is refused, naming the open handle: a second OPEN FOR
// OUTPUT or APPEND (under another spelling of the name too), SAVETEXT and SAVEJSON. What the old rule
// accepted and stays: reading it, and writing it again once it is closed.
TEST_F(FileReadBack, ASecondWriterOfAFileOpenForWritingIsRefused) {
  struct Case {
    const char* second;
    const char* keyword;
    const char* message;
  };
  const Case cases[] = {
      {"OPEN \"save.txt\" FOR OUTPUT AS #2", "OPEN",
       "'save.txt' is open for writing as #1: OPEN FOR OUTPUT would write it a second time, and one of the two "
       "would be lost; CLOSE #1 first"},
      {"OPEN \"./save.txt\" FOR APPEND AS #2", "OPEN",
       "'./save.txt' is open for writing as #1: OPEN FOR APPEND would write it a second time, and one of the two "
       "would be lost; CLOSE #1 first"},
      {"SAVETEXT \"save.txt\", \"x\"", "SAVETEXT",
       "'save.txt' is open for writing as #1: SAVETEXT would write it a second time, and one of the two would be "
       "lost; CLOSE #1 first"},
      {"SAVEJSON \"save.txt\", 1", "SAVEJSON",
       "'save.txt' is open for writing as #1: SAVEJSON would write it a second time, and one of the two would be "
       "lost; CLOSE #1 first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second);
    write("save.txt", "old\n");
    const Outcome o = run(std::string("OPEN \"save.txt\" FOR OUTPUT AS #1\nPRINT #1, \"a\"\n") + c.second + "\n");
    ASSERT_EQ(o.run.error_reports.size(), 1u) << o.err;
    EXPECT_EQ(o.error()["keyword"], c.keyword);
    EXPECT_EQ(o.error()["message"], c.message);
    EXPECT_EQ(file("save.txt"), "old\n") << "a stop leaves the old file";
  }
  // Once closed, the file is the game's to write again, every way.
  write("save.txt", "old\n");
  const Outcome o = run(
      "OPEN \"save.txt\" FOR OUTPUT AS #1\nPRINT #1, \"a\"\nCLOSE #1\nSAVETEXT \"save.txt\", \"b\"\n"
      "OPEN \"save.txt\" FOR APPEND AS #2\nPRINT #2, \"c\"\nCLOSE #2\nOPEN \"other.txt\" FOR OUTPUT AS #3\n"
      "OPEN \"save.txt\" FOR INPUT AS #4\nCLOSE #3, #4\n");
  EXPECT_TRUE(o.run.error_reports.empty()) << o.err;
  EXPECT_EQ(file("save.txt"), "b\nc\n");
}

// A bare CLOSE closes every handle the code running it opened, each written as CLOSE #n writes it; a
// thread's handles are its own.
TEST_F(FileReadBack, ABareCloseClosesEveryHandleTheCodeOpened) {
  const Outcome o = run(
      "DATA \"d\"\n1\nEND DATA\n"
      "OPEN \"a.txt\" FOR OUTPUT AS #1\nPRINT #1, \"a\"\nOPEN \"b.txt\" FOR APPEND AS #7\nPRINT #7, \"b\"\n"
      "OPEN DATA \"d\" AS #9\n"
      "SUB T()\n  OPEN \"t.txt\" FOR OUTPUT AS #2\n  PRINT #2, \"t\"\n  DONE = 1\n  DO\n    YIELD\n  LOOP\nEND SUB\n"
      "DONE = 0\nCALL THREAD T() AS \"t\"\nDO WHILE DONE = 0\n  DELAY 1\nLOOP\n"
      "CLOSE\nPRINT ISOPEN(1); ISOPEN(7); ISOPEN(9); ISOPEN(2)\nPRINT LOADTEXT(\"a.txt\") + LOADTEXT(\"b.txt\")\n"
      "STOP THREAD \"t\"\nCLOSE\n");
  EXPECT_TRUE(o.run.error_reports.empty()) << o.err;
  EXPECT_EQ(o.out, "0 0 0 1\na\nb\n\n");
  EXPECT_FALSE(std::filesystem::exists(game_ / "t.txt")) << "the thread did not close it";
}

}  // namespace
}  // namespace zv::interpreter::testing
