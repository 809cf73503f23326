/*
 * Checks how runtime errors, syntax errors, start errors and notes become text for a person and
 * JSON lines for a launcher, and that those lines parse back. The ErrorPlainText tests work on
 * values alone. The ErrorOutput tests write to string streams and read the launcher's copy from
 * the other end of a socket pair. What set_error_report_echo stores is shared by the later write
 * calls, so each test that sets it puts back the empty setting before closing the descriptor it
 * handed over; otherwise the next test would start with an echo.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "core/error.h"
#include "core/error_output.h"
#include "core/friendly_error.h"

namespace zv::core {
namespace {

RuntimeErrorReport composed(std::string_view keyword, std::string_view message, std::optional<std::string> hint,
                            std::optional<std::string> file, uint64_t line, uint64_t column) {
  std::optional<SourceLocation> where;
  if (line != 0 || column != 0)
    where = SourceLocation{file, static_cast<uint32_t>(line), static_cast<uint32_t>(column)};
  return build_error_report(keyword, message, hint, where);
}

// A hint passed in becomes the tip as it stands ("Define it first"); with none, the expected tip
// is the one build_error_report finds for the message. The last case fills the report by hand
// without a friendly text, so the greeting goes as well and only location and message remain.
TEST(ErrorPlainText, FriendlyTextWithoutMarkdownAndWithTheFile) {
  struct Case {
    const char* name;
    RuntimeErrorReport report;
    std::string text;
  } cases[] = {
      {"division with a location",
       composed("PRINT", "Division by zero", std::nullopt, "main.tivra", 7, 3),
       "Tivra-tan here!\n\nLocation: main.tivra, line 7, column 3\n\n"
       "Whoops! You tried to divide by zero \xE2\x80\x94 that's a number no-no even for me!\n\n"
       "Tivra-tan's Tip: Make sure the divisor isn't zero before dividing. You can check with IF x <> 0 THEN.\n"},
      {"an imported file names itself",
       composed("", "Undefined function or subroutine: 'FOO'", std::string("Define it first"), "lib/util.bas", 2,
                5),
       "Tivra-tan here!\n\nLocation: lib/util.bas, line 2, column 5\n\n"
       "Hmm, I can't find a function called FOO! Double-check the name?\n\n"
       "Tivra-tan's Tip: Define it first\n"},
      {"no location",
       composed("SCREEN", "Graphics not initialized", std::nullopt, std::nullopt, 0, 0),
       "Tivra-tan here!\n\nHold on \xE2\x80\x94 I need a screen to draw on first! Use SCREEN to set one up.\n\n"
       "Tivra-tan's Tip: Most graphics commands need SCREEN to be called first to set up the display.\n"},
      {"a signature on a line of its own",
       composed("", "Wrong number of arguments for 'Add': expected 2, got 3\n  Expected signature: Add(a, b)",
                std::string("Two"), "main.tivra", 4, 1),
       "Tivra-tan here!\n\nLocation: main.tivra, line 4, column 1\n\n"
       "Add expected 2, got 3 Here's what it expects:\n\nAdd(a, b)\n\nTivra-tan's Tip: Two\n"},
      {"without a friendly text the message stands",
       RuntimeErrorReport{"Stack overflow", std::nullopt, std::nullopt, std::string("main.tivra"), std::nullopt, 9, 2},
       "Location: main.tivra, line 9, column 2\n\nStack overflow\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_report_plain_text(c.report), c.text) << c.name;
}

// A syntax error's friendly text reads as a runtime error's does: no markdown, the location naming the
// file, and the parser's own lines under "Details:" as they stand.
TEST(ErrorPlainText, ASyntaxErrorAsPlainText) {
  LineMap map;
  auto file = std::make_shared<const std::string>("main.bas");
  for (uint32_t l = 1; l <= 3; ++l) map.push_back(LineMapEntry{file, l});
  const std::string markdown =
      friendly_parse_error(" --> 2:4\n  |\n2 | IF x THEN GOTO done\n  |    ^---\n  |\n  = expected expression\n", map);
  // Makes sure the markdown really has a details block, so that the "Details:" heading expected
  // below is the result of a conversion.
  ASSERT_NE(markdown.find("<details>"), std::string::npos) << markdown;
  EXPECT_EQ(friendly_plain_text(markdown),
            "Tivra-tan here!\n\nLocation: main.bas, line 2, column 4\n\n"
            "I was expecting a value or expression here.\n\n"
            "Tivra-tan's Tip: This could be a number, string, variable, or calculation.\n\n"
            "Details:\n\n"
            "   --> 2:4\n    |\n  2 | IF x THEN GOTO done\n    |    ^---\n    |\n    = expected expression\n");
  // Text with no friendly markup passes through unchanged, its final newline included.
  EXPECT_EQ(friendly_plain_text("Error: main.tivra or main.bas not found in /g\n"),
            "Error: main.tivra or main.bas not found in /g\n");
}

TEST(ErrorOutput, AStartErrorIsPlainOnATerminalUnchangedElseAndCopiedForTheLauncher) {
  const std::string markdown = "## Tivra-tan here!\n\n**Location:** `main.bas` line 1, column 2\n\nOops\n\n---\n\n"
                               "Press **F1** for help\n";
  // Besides the markup, the rule and the F1 line after it are expected to disappear.
  const std::string plain = "Tivra-tan here!\n\nLocation: main.bas, line 1, column 2\n\nOops\n";
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  // Written before any echo is set, so the markdown must arrive as it is, plus one newline.
  std::ostringstream tools;
  write_start_error(tools, markdown);
  EXPECT_EQ(tools.str(), markdown + "\n");

  set_error_report_echo({true, sv[1]});
  std::ostringstream terminal;
  write_start_error(terminal, markdown);
  EXPECT_EQ(terminal.str(), plain);
  char buf[8192];
  // The copy was sent during write_start_error, so it is already waiting here. A failed read gives
  // an empty string, which the comparison then reports.
  const ssize_t n = read(sv[0], buf, sizeof buf);
  const std::string line(buf, n > 0 ? static_cast<size_t>(n) : 0);
  EXPECT_EQ(line, start_error_json(plain) + "\n");
  // The parser takes the line without its newline.
  EXPECT_EQ(parse_start_error_json(line.substr(0, line.size() - 1)), plain);
  // Neither broken JSON, nor a line of another kind, nor the right kind without a message may pass
  // as a start error.
  for (const char* other : {"", "x", "{\"type\":\"runtime_error\",\"message\":\"x\"}", "{\"type\":\"start_error\"}"})
    EXPECT_EQ(parse_start_error_json(other), std::nullopt) << other;
  set_error_report_echo({});
  close(sv[0]);
  close(sv[1]);
}

// A note is one line on standard error, and a line of its own kind for the launcher, which reads back
// the text (bytes that are not UTF-8 replaced).
TEST(ErrorOutput, ANoteIsOneLineAndACopyForTheLauncher) {
  const std::string text = "main.bas, line 4: PUTIMAGE names \"h\xC3\xA4\", an image that no load made.";
  std::ostringstream alone;
  write_note(alone, text);
  EXPECT_EQ(alone.str(), "Note: " + text + "\n");

  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  set_error_report_echo({true, sv[1]});
  std::ostringstream terminal;
  write_note(terminal, text);
  // The byte FF never occurs in UTF-8: the terminal gets it raw, while the JSON copy must carry
  // U+FFFD (EF BF BD) in its place.
  write_note(terminal, "bad \xFF byte");
  set_error_report_echo({});
  // Closing the writing end lets the read loop below meet end of stream after both notes; left
  // open, the last read would wait forever.
  close(sv[1]);
  EXPECT_EQ(terminal.str(), "Note: " + text + "\nNote: bad \xFF byte\n");
  std::string copied;
  char buf[8192];
  for (ssize_t n; (n = read(sv[0], buf, sizeof buf)) > 0;) copied.append(buf, static_cast<size_t>(n));
  close(sv[0]);
  const size_t nl = copied.find('\n');
  ASSERT_NE(nl, std::string::npos) << copied;
  EXPECT_EQ(parse_note_json(copied.substr(0, nl)), text);
  // Skips the first newline and leaves off the last: for "ab\ncd\n", size 6 and nl 2, this is
  // substr(3, 2), "cd".
  EXPECT_EQ(parse_note_json(copied.substr(nl + 1, copied.size() - nl - 2)), "bad \xEF\xBF\xBD byte");
  for (const char* other : {"", "x", "{\"type\":\"start_error\",\"message\":\"x\"}", "{\"type\":\"note\"}"})
    EXPECT_EQ(parse_note_json(other), std::nullopt) << other;
}

TEST(ErrorPlainText, TheJsonLineReadsBackAsTheReport) {
  // The quotes in the hint and the two-byte letter in the file name must survive escaping and
  // parsing, as the whole report is compared.
  RuntimeErrorReport r = composed("print", "Division by zero", std::string("tip \"quoted\""), "m\xC3\xA4in.bas", 12, 4);
  auto json = error_report_json(SystemMessage::ErrorReport{r});
  ASSERT_TRUE(json);
  EXPECT_EQ(parse_error_report_json(*json), r);
  for (const char* other : {"", "not json", "[1]", "{\"type\":\"other\",\"message\":\"x\"}", "{\"message\":\"x\"}"})
    EXPECT_EQ(parse_error_report_json(other), std::nullopt) << other;
}

TEST(ErrorOutput, JsonLineThenPlainTextAndACopyForTheLauncher) {
  const RuntimeErrorReport r = composed("PRINT", "Division by zero", std::nullopt, "main.tivra", 3, 1);
  const SystemMessage msg = SystemMessage::ErrorReport{r};
  const std::string json = *error_report_json(msg);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);

  // As tools see it: the JSON line alone, and no copy.
  std::ostringstream plain;
  EXPECT_EQ(write_error_report(plain, msg), json);
  EXPECT_EQ(plain.str(), json + "\n");
  // A message that is not an error report has no JSON form, so the caller gets nullopt.
  EXPECT_EQ(write_error_report(plain, SystemMessage::Exit{1}), std::nullopt);

  // A person at a terminal, and a launcher listening.
  set_error_report_echo({true, sv[1]});
  std::ostringstream terminal;
  EXPECT_EQ(write_error_report(terminal, msg), json);
  // The newline ending the JSON line is followed by a blank line, the plain text and one more
  // newline; the launcher's copy below holds the JSON line alone.
  EXPECT_EQ(terminal.str(), json + "\n\n" + error_report_plain_text(r) + "\n");
  char buf[8192];
  const ssize_t n = read(sv[0], buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), json + "\n");

  // A launcher that has gone away costs the player nothing (no signal, no wait).
  close(sv[0]);
  std::ostringstream gone;
  // Writing to a stream socket whose peer has closed raises SIGPIPE by default, which would end
  // the whole test run. sv[1] stays open until after this call, so the write meets a departed peer
  // and not an invalid descriptor.
  EXPECT_EQ(write_error_report(gone, msg), json);
  set_error_report_echo({});
  close(sv[1]);
}

}  // namespace
}  // namespace zv::core
