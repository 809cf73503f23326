// The console debugger: its command lines, and whole sessions typed through a pipe with the answers
// read back from another.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>

#include "debug/console.h"
#include "debug/debugger.h"
#include "debug_support.h"

namespace zv::debug::testing {
namespace {

using Kind = ConsoleCommand::Kind;

// The first word picks the command in any letter case, and the rest, trimmed at the ends, becomes
// the text. A command that takes no argument drops it, as "CONTINUE  now" shows. A missing
// argument gives Unknown with the complaint as text; an unrecognised word gives Unknown with that
// word in lower case.
TEST(ConsoleParse, CommandWords) {
  struct Row {
    const char* line;
    Kind kind;
    const char* text;
  } rows[] = {
      {"c", Kind::Continue, ""},
      {"  CONTINUE  now", Kind::Continue, ""},
      {"N", Kind::Next, ""},
      {"s", Kind::Step, ""},
      {"o", Kind::Out, ""},
      {"p score", Kind::Print, "score"},
      {"inspect   a b  ", Kind::Print, "a b"},
      {"print", Kind::Unknown, "print requires a variable name"},
      {"f", Kind::Unknown, "find requires a variable name"},
      {"b", Kind::Unknown, "breakpoint requires a location"},
      {"delete", Kind::Unknown, "clear requires a location"},
      {"breakpoint main.tivra:15", Kind::Break, "main.tivra:15"},
      {"d 15", Kind::Clear, "15"},
      {"bt", Kind::Stack, ""},
      {"backtrace", Kind::Stack, ""},
      {"l", Kind::Locals, ""},
      {"g", Kind::Globals, ""},
      {"vars", Kind::All, ""},
      {"t", Kind::Threads, ""},
      {"snapshot", Kind::Dump, ""},
      {"m", Kind::Mutations, ""},
      {"getters", Kind::Pseudo, ""},
      {"list", Kind::List, ""},
      {"exit", Kind::Quit, ""},
      {"?", Kind::Help, ""},
      {"Frobnicate x", Kind::Unknown, "frobnicate"},
      {"", Kind::Unknown, ""},
      {" \t\r\n", Kind::Unknown, ""},
      {"p\xC2\xA0score", Kind::Print, "score"},  // any Unicode white space separates
  };
  for (const Row& r : rows) EXPECT_EQ(parse_console_command(r.line), (ConsoleCommand{r.kind, r.text})) << r.line;
}

// A console session: `input` is typed (then the input ends), the program runs with an interactive
// debugger, and everything the console wrote comes back.
struct ConsoleRun {
  std::string console;
  std::string out;
};

ConsoleRun run_console_session(const std::string& source, const std::string& input,
                               const std::vector<std::string>& breakpoints = {}) {
  int in_pipe[2], out_pipe[2];
  EXPECT_EQ(pipe2(in_pipe, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(out_pipe, O_CLOEXEC), 0);
  // The whole input goes into the pipe before anything reads it, so it must fit in the pipe's
  // buffer or this write would block.
  EXPECT_EQ(write(in_pipe[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  // Once the typed lines are used up the console meets end of input, which it could not while a
  // write end stayed open.
  close(in_pipe[1]);
  auto d = std::make_shared<Debugger>(DebugMode::Interactive, nullptr);
  d->set_console_io(std::make_shared<ConsoleInput>(in_pipe[0]), out_pipe[1]);
  for (const auto& b : breakpoints) d->add_breakpoint_text(b);
  std::string console;
  // Reads while the program runs, so that a long transcript cannot fill the pipe and stall the
  // debugger. The string belongs to this thread until the join below.
  std::thread drain([&] {
    char buf[4096];
    for (ssize_t n; (n = read(out_pipe[0], buf, sizeof buf)) > 0;) console.append(buf, static_cast<size_t>(n));
  });
  DebugRun r = run_debugged(source, d);
  // Closing the write end is what lets the drain's read return 0; joining before this would wait
  // forever.
  close(out_pipe[1]);
  drain.join();
  close(out_pipe[0]);
  close(in_pipe[0]);
  return {console, r.out};
}

TEST(ConsoleSession, InspectsAndManagesBreakpoints) {
  const std::string source =
      "SUB inner()\n"
      "  DEBUGGER\n"
      "END SUB\n"
      "score = 3\n"
      "CALL inner()\n"
      "PRINT score\n";
  // All these lines are answered during a single stop. The empty and the blank line give only a
  // fresh prompt. The second b with the same location is confirmed again but list shows it once,
  // and "clear 4" finds nothing because the breakpoint is known by its full text, main.bas:4.
  const std::string input =
      "p score\n"
      "P Score\n"
      "print\n"
      "\n"
      "   \n"
      "bogus\n"
      "stack\n"
      "b main.bas:4\n"
      "b main.bas:4\n"
      "b main.bas:\n"
      "list\n"
      "clear 4\n"
      "clear main.bas:4\n"
      "list\n"
      "find SCORE\n"
      "find nothing\n"
      "g\n"
      "c\n";
  ConsoleRun r = run_console_session(source, input);
  const std::string expected =
      "\n=== BREAKPOINT at main.bas:2,3 ===\n"
      "Stack: INNER\n"
      "\n"
      "(debug) > SCORE = 3 (FLOAT)\n"
      "(debug) > SCORE = 3 (FLOAT)\n"
      "(debug) > Unknown command: print requires a variable name. Type 'help' for available commands.\n"
      "(debug) > "
      "(debug) > "
      "(debug) > Unknown command: bogus. Type 'help' for available commands.\n"
      "(debug) > Call stack:\n  0: INNER\n"
      "(debug) > Breakpoint added: main.bas:4\n"
      "(debug) > Breakpoint added: main.bas:4\n"
      "(debug) > Invalid breakpoint format: main.bas:\n"
      "(debug) > Breakpoints:\n  main.bas:4\n"
      "(debug) > Breakpoint not found: 4\n"
      "(debug) > Breakpoint removed: main.bas:4\n"
      "(debug) > No breakpoints set\n"
      "(debug) > Found 1 occurrence(s) of 'SCORE':\n  SCORE = 3 (FLOAT) [shared global]\n"
      "(debug) > Variable 'NOTHING' not found in any scope\n"
      "(debug) > Global variables:\n  SCORE = 3 (FLOAT)\n"
      "(debug) > ";
  EXPECT_EQ(r.console, expected);
  // The c resumed the program, so the statement after the call still ran.
  EXPECT_EQ(r.out, "3\n");
}

// find lists every binding of the name as the program writes it, the global first, and nothing for a
// name that only full Unicode upper-casing would turn into it; threads lists each thread with a stack.
TEST(ConsoleSession, FindsBindingsAndListsThreads) {
  // The parameter and the global are separate bindings with the values 2 and 1, so find has two to
  // report.
  const std::string source =
      "SUB inner(mass)\n"
      "  DEBUGGER\n"
      "END SUB\n"
      "mass = 1\n"
      "CALL inner(2)\n";
  ConsoleRun r = run_console_session(source, "find Mass\nfind ma\u00DF\nthreads\nc\n");
  std::string console = r.console;  // thread numbers differ from run to run
  for (std::size_t at = 0; (at = console.find("ThreadId(", at)) != std::string::npos;) {
    // Moves past the opening bracket, so that the next search starts after this match; the number
    // up to the closing bracket then becomes N.
    at += std::string_view("ThreadId(").size();
    console.replace(at, console.find(')', at) - at, "N");
  }
  EXPECT_EQ(console,
            "\n=== BREAKPOINT at main.bas:2,3 ===\n"
            "Stack: INNER\n"
            "\n"
            "(debug) > Found 2 occurrence(s) of 'MASS':\n"
            "  MASS = 1 (FLOAT) [shared global]\n"
            "  MASS = 2 (FLOAT) [thread ThreadId(N), scope 1]\n"
            "(debug) > Variable 'MA\u00DF' not found in any scope\n"
            "(debug) > Active threads (1):\n"
            "  ThreadId(N): depth=2, vars=1 <-- current\n"
            "(debug) > ");
}

TEST(ConsoleSession, StepsAndQuits) {
  ConsoleRun next = run_console_session("DEBUGGER\na = 1\nb = 2\n", "n\nstack\nc\n");
  EXPECT_EQ(next.console,
            "\n=== BREAKPOINT at main.bas:1,1 ===\n\n(debug) > "
            "\n=== BREAKPOINT at main.bas:2,1 ===\n\n(debug) > Call stack: (empty - at top level)\n(debug) > ");

  ConsoleRun quit = run_console_session("DEBUGGER\nPRINT 1\n", "q\n");
  // The q ends the run at the stop, before PRINT executes.
  EXPECT_EQ(quit.out, "");

  // A breakpoint set before the run stops there; help lists the commands.
  ConsoleRun help = run_console_session("a = 1\nb = 2\n", "help\nc\n", {"2"});
  // The breakpoint was given as a bare 2, without a file, and the stop is still reported as
  // main.bas:2,1.
  EXPECT_EQ(help.console, "\n=== BREAKPOINT at main.bas:2,1 ===\n\n(debug) > " + std::string(console_help_text()) +
                              "(debug) > ");
}

// At the first stop the console reads end of input, writes a newline and lets the program go on.
// The second DEBUGGER adds no banner and no prompt, yet PRINT still runs.
TEST(ConsoleSession, EndOfInputResumesAndStopsPrompting) {
  ConsoleRun r = run_console_session("DEBUGGER\nDEBUGGER\nPRINT 1\n", "");
  EXPECT_EQ(r.console, "\n=== BREAKPOINT at main.bas:1,1 ===\n\n(debug) > \n");
  EXPECT_EQ(r.out, "1\n");
}

TEST(ConsoleSourceLine, ReadsTheStatementsLine) {
  auto dir = TempDir::create("zv-console-");
  ASSERT_TRUE(dir.ok());
  const std::string file = (dir.value().path() / "m.bas").string();
  {
    // Binary mode leaves the line ends exactly as written. The three lines cover a carriage return
    // that must be dropped, outer blanks that must stay and a last line without a newline.
    FILE* f = fopen(file.c_str(), "wb");
    fputs("one\r\n  two  \nthree", f);
    fclose(f);
  }
  EXPECT_EQ(source_line_text(&file, 1), "one");
  EXPECT_EQ(source_line_text(&file, 2), "  two  ");
  EXPECT_EQ(source_line_text(&file, 3), "three");
  // Lines count from 1, so 0 is as far out of range as 4; these, a null path and a file that does
  // not exist give no text.
  EXPECT_EQ(source_line_text(&file, 4), std::nullopt);
  EXPECT_EQ(source_line_text(&file, 0), std::nullopt);
  EXPECT_EQ(source_line_text(nullptr, 1), std::nullopt);
  const std::string missing = file + ".none";
  EXPECT_EQ(source_line_text(&missing, 1), std::nullopt);
}

}  // namespace
}  // namespace zv::debug::testing
