/*
 * Checks how the player starts: the option and window-size parsers in process, the launcher that
 * runs a game as a child, and the built program itself. A relaunched game finds a socket
 * descriptor in the environment variable named by kErrorReportFdVariable and writes report lines
 * to it. spawn_and_wait gathers those lines with the exit status in a ChildOutcome, which
 * launcher_message turns into the text to show. The loading tests take a folder through
 * load_local_game and then build_game_program, where errors in the BASIC source come out. The
 * current folder and the report echo belong to the whole process, so a test that changes them puts
 * them back.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/error_output.h"
#include "player/cli.h"
#include "player/game_loading.h"
#include "support/run_program.h"
#include "syntax/ast.h"
#include "util/temp_dir.h"

namespace zv::player {
namespace {

using zv::testing::player_path;
using zv::testing::run_program;

// Captures what print_usage writes, so the command-line test below can demand the same text from
// the real program without holding a second copy.
std::string usage_text() {
  std::ostringstream ss;
  print_usage(ss);
  return ss.str();
}

TEST(Usage, IsTwentyFiveExactLines) {
  const std::string u = usage_text();
  std::vector<std::string> lines;
  std::istringstream in(u);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 25u);
  // getline yields the same lines with or without a final newline, so the ending needs its own
  // check.
  EXPECT_EQ(u.back(), '\n');
  EXPECT_EQ(lines[0], "ZovuvEviduz - Native desktop player for Tivra BASIC games");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "Usage: tivraplayer [options] <folder | file.vurorizar>");
  EXPECT_EQ(lines[16], "  --renderer <wgpu|sdl>   Select rendering backend (default: wgpu)");
  EXPECT_EQ(lines[23], "  tivraplayer --remote ws://localhost:9005 game.vurorizar");
  EXPECT_EQ(lines[24], "  tivraplayer --remote ws://host:port --token JWT game_folder");
}

TEST(WindowSize, AcceptsAndRejectsExactly) {
  // w and h are read for accepted rows alone; the zeros elsewhere are fillers. A number may carry
  // one plus sign and leading zeros, must not be zero, and must fit 32 bits: 4294967295 is the
  // largest uint32_t, and one more is refused instead of wrapping to 0.
  struct Case {
    const char* text;
    bool ok;
    uint32_t w, h;
  } cases[] = {
      {"1280x720", true, 1280, 720},
      {"+640x0480", true, 640, 480},
      {"0001x1", true, 1, 1},
      {"4294967295x1", true, 4294967295u, 1},
      {"4294967296x1", false, 0, 0},
      {"1280X720", false, 0, 0},
      {"1280x720x2", false, 0, 0},
      {"1280", false, 0, 0},
      {"1280x", false, 0, 0},
      {"x720", false, 0, 0},
      {"0x720", false, 0, 0},
      {"1280x0", false, 0, 0},
      {"+x720", false, 0, 0},
      {"++1x1", false, 0, 0},
      {"-1x1", false, 0, 0},
      {" 1x1", false, 0, 0},
      {"1x1 ", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const auto& c : cases) {
    auto got = parse_window_size(c.text);
    // Has to be an ASSERT: when a row that should parse does not, the lines below would read an
    // empty optional.
    ASSERT_EQ(got.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(got->width, c.w) << c.text;
      EXPECT_EQ(got->height, c.h) << c.text;
    }
  }
}

TEST(Options, SettingsFromTheLoop) {
  std::ostringstream err;
  // --token takes "--name" as its value, which leaves "game" as the path and not as a player name.
  // --remote appears twice to show that the later value replaces the earlier one.
  auto r = parse_options({"-d", "--token", "--name", "game", "--window-size", "800x600", "-f", "--no-escape-exit",
                          "--no-splash", "--renderer", "wgpu", "--remote", "ws://a", "--remote", "ws://b", "--dap"},
                         err, err);
  ASSERT_TRUE(r.settings.has_value()) << err.str();
  EXPECT_EQ(err.str(), "");
  const auto& s = *r.settings;
  EXPECT_EQ(s.token, "--name");  // a value is always the next argument
  EXPECT_EQ(s.game_path, std::filesystem::path("game"));
  EXPECT_EQ(s.window_size, (WindowSize{800, 600}));
  EXPECT_TRUE(s.fullscreen);
  EXPECT_FALSE(s.escape_exit);
  EXPECT_TRUE(s.no_splash);
  EXPECT_EQ(s.remote_url, "ws://b");
  EXPECT_TRUE(s.dap);
  EXPECT_TRUE(s.debug);

  auto d = parse_options({""}, err, err);  // the empty argument is a game path
  ASSERT_TRUE(d.settings.has_value());
  // No option was given here, so these are the defaults that the first call overrode.
  EXPECT_EQ(d.settings->window_size, (WindowSize{640, 480}));
  EXPECT_TRUE(d.settings->escape_exit);
  EXPECT_FALSE(d.settings->debug);
}

TEST(Relaunch, PassesChoiceAsArguments) {
  // The vectors compare element by element, so the order counts: path, then size, then
  // --fullscreen. A missing size or a false flag adds no argument at all.
  EXPECT_EQ(relaunch_arguments({"games/x", WindowSize{1280, 720}, true}),
            (std::vector<std::string>{"games/x", "--window-size", "1280x720", "--fullscreen"}));
  EXPECT_EQ(relaunch_arguments({"g", std::nullopt, true}), (std::vector<std::string>{"g", "--fullscreen"}));
  EXPECT_EQ(relaunch_arguments({"g", WindowSize{800, 600}, false}),
            (std::vector<std::string>{"g", "--window-size", "800x600"}));
}

TEST(Relaunch, ReturnsTheChildStatus) {
  std::ostringstream err;
  EXPECT_EQ(spawn_and_wait("/bin/sh", {"-c", "exit 3"}, err).status, 3);
  EXPECT_EQ(spawn_and_wait("/bin/sh", {"-c", "exit 0"}, err).status, 0);
  // The shell expands $$ to its own process id and so ends itself with SIGTERM. There is no exit
  // code then, and the status becomes 128 plus the signal number, here 143.
  EXPECT_EQ(spawn_and_wait("/bin/sh", {"-c", "kill -TERM $$"}, err).status, 128 + 15);
  EXPECT_EQ(spawn_and_wait("/nonexistent/zovuveviduz", {}, err).status, 1);
  // rfind with position 0 can match only at the start, which makes this a prefix test; the
  // system's reason after it may vary. As err is shared, it also shows that the three calls before
  // wrote nothing.
  EXPECT_EQ(err.str().rfind("[tivraplayer] Failed to spawn game process: ", 0), 0u) << err.str();
}

// The relaunched game copies its error reports onto the socket the launcher gives it; the wait ends
// with the game itself, even while something it started still holds that socket.
TEST(Relaunch, CollectsTheReportsAndEndsWithTheChild) {
  std::ostringstream err;
  // The variable's name is pasted in after "$", so the shell itself looks up the descriptor
  // number. The sleep closes its standard streams but keeps the socket open, and its process id
  // goes to the file named by $1 before the shell exits with 4.
  const std::string script =
      "printf '%s\\n' '{\"type\":\"runtime_error\",\"message\":\"first\",\"line\":2,\"column\":1}' >&$" +
      std::string(kErrorReportFdVariable) + "; printf 'second\\n' >&$" + kErrorReportFdVariable +
      "; sleep 60 <&- >&- 2>&- & echo $! > \"$1\"; exit 4";
  auto dir = TempDir::create("zv-relay-");
  ASSERT_TRUE(dir.ok());
  const std::string pid_file = (dir.value().path() / "grandchild").string();
  const auto start = std::chrono::steady_clock::now();
  // After -c and the script, "sh" fills $0 and pid_file becomes $1.
  ChildOutcome out = spawn_and_wait("/bin/sh", {"-c", script, "sh", pid_file}, err);
  // Waiting for the socket to reach its end would take the full 60 seconds of the sleep, so a
  // limit of 30 tells the two behaviours apart even on a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "waited for the grandchild";
  int grandchild = 0;
  std::ifstream(pid_file) >> grandchild;
  // Guards the kill below: the number stays 0 if the file is missing, and kill with 0 would signal
  // the test's own process group.
  ASSERT_GT(grandchild, 0);
  kill(grandchild, SIGKILL);
  EXPECT_EQ(out.status, 4);
  ASSERT_EQ(out.reports.size(), 2u);
  EXPECT_EQ(out.reports[1], "second");
  std::optional<LauncherMessage> shown = launcher_message(out);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->text, "Location: line 2, column 1\n\nfirst\n");
  EXPECT_EQ(err.str(), "");
}

// What the launcher shows after its game: the first report, whichever kind; else a status that is
// not 0; then the notes the game sent; nothing after a clean end without notes.
TEST(Relaunch, TheMessageShownAfterTheGame) {
  const std::string runtime = "{\"type\":\"runtime_error\",\"message\":\"Division by zero\",\"line\":3,\"column\":1}";
  const std::string start = core::start_error_json("Location: main.bas, line 2, column 4\n\nI was expecting...\n");
  const std::string note1 = core::note_json("main.bas, line 4: one"), note2 = core::note_json("main.bas, line 9: two");
  // The two rows holding both start and runtime list them in opposite order, so position decides
  // and not kind. The runtime rows have status 0: a report counts even after a normal exit.
  struct Case {
    const char* name;
    ChildOutcome child;
    std::optional<LauncherMessage> shown;
  } cases[] = {
      {"a clean end", {0, {}}, std::nullopt},
      {"a clean end, other lines", {0, {"not a report"}}, std::nullopt},
      {"stopped before it ran",
       {1, {start, runtime}},
       LauncherMessage{"The game could not start", "Location: main.bas, line 2, column 4\n\nI was expecting...\n"}},
      {"a runtime error", {0, {"noise", runtime, start}},
       LauncherMessage{"The game stopped with an error", "Location: line 3, column 1\n\nDivision by zero\n"}},
      {"a status without a report",
       {139, {}},
       LauncherMessage{"The game could not start",
                       "The game ended with exit status 139 before it could say why; its messages are on standard "
                       "error.\n"}},
      {"a clean end with notes",
       {0, {note1, "noise", note2}},
       LauncherMessage{"The game ran, with notes", "main.bas, line 4: one\nmain.bas, line 9: two\n"}},
      {"a runtime error after a note and before another",
       {0, {note1, runtime, note2}},
       LauncherMessage{"The game stopped with an error",
                       "Location: line 3, column 1\n\nDivision by zero\n\nNotes from the game:\n"
                       "main.bas, line 4: one\nmain.bas, line 9: two\n"}},
  };
  for (const Case& c : cases) EXPECT_EQ(launcher_message(c.child), c.shown) << c.name;
}

// A program that stores into a built-in value's name does not start: a terminal shows the plain text
// with the statement's place, and the launcher the same under "The game could not start".
TEST(Relaunch, AStoreIntoABuiltinValueStopsTheStart) {
  auto dir = TempDir::create("zv-builtin-");
  ASSERT_TRUE(dir.ok());
  std::ofstream(dir.value().path() / "main.bas") << "PRINT 1\ne = 5\n";
  std::optional<TempDir> unpacked;
  // The folder is restored before any ASSERT can return early; otherwise later tests would run
  // inside a temporary folder that is being removed.
  const std::filesystem::path cwd = std::filesystem::current_path();  // loading enters the game's folder
  auto game = load_local_game(dir.value().path(), unpacked, std::nullopt);
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(game.ok()) << game.error();
  auto program = build_game_program(game.value());
  // Loading succeeds and the refusal comes only from building the program.
  ASSERT_FALSE(program.ok());
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  // From here the error is also written to sv[1], as in a relaunched game; sv[0] plays the
  // launcher's end.
  core::set_error_report_echo({true, sv[1]});
  std::ostringstream terminal;
  core::write_start_error(terminal, program.error());
  // Switched off before the close, so that no later report goes to a descriptor number that may by
  // then belong to something else.
  core::set_error_report_echo({});
  close(sv[1]);
  const std::string plain =
      "Tivra-tan here!\n\nLocation: main.bas, line 2, column 1\n\nE is a built-in value (2.718…) and can't be changed: choose another "
      "name\n";
  EXPECT_EQ(terminal.str(), plain);
  // Collects one report byte by byte, up to its newline. With sv[1] closed, read returns 0 if
  // nothing is left, so the loop ends even without a newline.
  std::string line;
  char c;
  while (read(sv[0], &c, 1) == 1 && c != '\n') line += c;
  close(sv[0]);
  EXPECT_EQ(launcher_message(ChildOutcome{1, {line}}), (LauncherMessage{"The game could not start", plain}));
}

// Blank lines (and lines of blanks) before the first statement, of the game and of an imported file,
// are skipped; every statement keeps the file and line it was written on, and so does a syntax error.
TEST(Loading, BlankLinesBeforeTheFirstStatementOfAGameAndOfAnImport) {
  auto dir = TempDir::create("zv-blank-");
  ASSERT_TRUE(dir.ok());
  const std::filesystem::path folder = dir.value().path();
  std::ofstream(folder / "main.bas") << "\n  \nIMPORT \"lib\"\nPRINT Twice(2)\n";
  std::ofstream(folder / "lib.bas") << "\r\n\t\r\nFUNCTION Twice(n)\n  RETURN n * 2\nEND FUNCTION\n";
  std::ofstream(folder / "bad.bas") << "\n\nIMPORT \"badlib\"\n";
  std::ofstream(folder / "badlib.bas") << "\n\nx = \n";
  const std::filesystem::path cwd = std::filesystem::current_path();  // loading enters the game's folder
  std::optional<TempDir> unpacked;
  auto game = load_local_game(folder, unpacked, std::nullopt);
  // The third argument names the file to start from, where the call above passes nullopt and gets
  // main.bas.
  auto failing = load_local_game(folder, unpacked, std::string("bad.bas"));
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(game.ok()) << game.error();
  auto program = build_game_program(game.value());
  ASSERT_TRUE(program.ok()) << program.error();
  const auto& statements = program.value()->statements;
  // The IMPORT leaves no statement of its own: the function from lib.bas stands in its place,
  // ahead of the PRINT.
  ASSERT_EQ(statements.size(), 2u);
  EXPECT_EQ(*statements[0].source_file, "lib.bas");
  EXPECT_EQ(statements[0].line, 3u);
  EXPECT_EQ(*statements[1].source_file, "main.bas");
  EXPECT_EQ(statements[1].line, 4u);

  ASSERT_TRUE(failing.ok()) << failing.error();
  auto refused = build_game_program(failing.value());
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("badlib.bas"), std::string::npos) << refused.error();
  // "x = " fills columns 1 to 4 of the third line, so the missing expression is reported at column
  // 5.
  EXPECT_NE(refused.error().find("line 3, column 5"), std::string::npos) << refused.error();
}

TEST(Relaunch, TakesOnlyASocketFromTheEnvironment) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  int file_fds[2];
  // A pipe's end is an open, valid descriptor but no socket, so it must be refused like a number
  // that is not open.
  ASSERT_EQ(pipe(file_fds), 0);
  struct Case {
    std::string value;
    int taken;
  } cases[] = {{std::to_string(sv[1]), sv[1]}, {std::to_string(file_fds[1]), -1}, {"999999", -1},
               {"-1", -1},                    {"3x", -1},                        {"", -1}};
  for (const Case& c : cases) {
    setenv(kErrorReportFdVariable, c.value.c_str(), 1);
    EXPECT_EQ(take_error_report_socket(), c.taken) << c.value;
    EXPECT_EQ(getenv(kErrorReportFdVariable), nullptr) << "the variable is passed on: " << c.value;
  }
  // socketpair set no such flag, so taking the socket did; programs the game starts with exec will
  // not inherit it.
  EXPECT_EQ(fcntl(sv[1], F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  EXPECT_EQ(take_error_report_socket(), -1);  // unset
  for (int fd : {sv[0], sv[1], file_fds[0], file_fds[1]}) close(fd);
}

// Every start-up outcome of the command line, checked against the real program.
TEST(CommandLine, MessagesAndExitCodes) {
  const std::string usage = usage_text();
  // Arguments are read from left to right, so --help before --bogus succeeds and the reverse order
  // fails. Code 2 marks a bad argument, code 1 a well-formed line that names no game. err is
  // compared whole, so a row without the usage text also proves that none is printed.
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  } cases[] = {
      // Help asked for is the answer, on standard output (checked below).
      {{"--help"}, 0, ""},
      {{"-h"}, 0, ""},
      {{"--help", "--bogus"}, 0, ""},
      {{"--bogus", "--help"}, 2, "Unknown option: --bogus\n" + usage},
      {{"-x"}, 2, "Unknown option: -x\n" + usage},
      {{"-"}, 2, "Unknown option: -\n" + usage},
      {{"--Help"}, 2, "Unknown option: --Help\n" + usage},
      {{"a", "b"}, 2, "Too many arguments\n" + usage},
      // No arguments at all open the launcher window (launcher_window_test.cpp).
      {{"--dap"}, 1, "Error: No folder or vurorizar file specified\n" + usage},
      {{"-d", "--fullscreen"}, 1, "Error: No folder or vurorizar file specified\n" + usage},
      {{"--remote"}, 2, "--remote requires a WebSocket URL (e.g., ws://localhost:9005)\n"},
      {{"g", "--token"}, 2, "--token requires a JWT value\n"},
      {{"--token", "t", "g", "--name"}, 2, "--name requires a player name\n"},
      {{"--window-size"}, 2, "--window-size requires a value (e.g., 1280x720)\n"},
      {{"--window-size", "1280X720", "g"}, 2, "Invalid window size format: 1280X720 (expected WxH, e.g., 1280x720)\n"},
      {{"--window-size", "-5x5"}, 2, "Invalid window size format: -5x5 (expected WxH, e.g., 1280x720)\n"},
      {{"--renderer"}, 2, "--renderer requires a value (wgpu or sdl)\n"},
      {{"--renderer", "sdl", "g"}, 2, "Error: sdl backend not available (compile with --features sdl-backend)\n"},
      {{"--renderer", "WGPU"}, 2, "Error: Unknown renderer 'WGPU' (expected: wgpu, sdl)\n"},
      {{"--renderer", "wgpu"}, 1, "Error: No folder or vurorizar file specified\n" + usage},
      // The first error wins; later arguments are not looked at.
      {{"--window-size", "0x0", "--bogus"}, 2, "Invalid window size format: 0x0 (expected WxH, e.g., 1280x720)\n"},
  };
  for (const auto& c : cases) {
    std::string name;
    for (const auto& a : c.args) name += "[" + a + "]";
    auto run = run_program(player_path(), c.args);
    EXPECT_EQ(run.exit_code, c.code) << name;
    EXPECT_EQ(run.err, c.err) << name;
    // Usage goes to standard output only when asked for; after an error that stream stays empty.
    EXPECT_EQ(run.out, c.code == 0 ? usage : "") << name;
  }
  // The headless runner alike.
  auto run = run_program(std::string(ZV_BINARY_DIR) + "/tivra-run", {"--help"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find("Usage: tivra-run"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace zv::player
