// End-to-end: small game folders run through the tivra-run binary.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/bounded.h"
#include "support/child_process.h"
#include "support/game_folder.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

class TivraRun : public testing::GameFolderTest {};

// 200 timers and 200 threads of a game run at once within an 8 GiB address space (the limit set in the
// child before it starts the runner): each reserves a stack sized to the depth guard, not half a GiB,
// and the threads share a bounded number of the allocator's heaps.
TEST_F(TivraRun, TwoHundredTimersAndThreadsRunWithinEightGiB) {
  if (!::zv::testing::kMemoryLimited) GTEST_SKIP() << "the sanitizers' address space defeats the limit";
  std::string source = "N = 0\nSUB T()\n  N = N + 1\nEND SUB\nSUB TH()\n  DO\n    YIELD\n  LOOP\nEND SUB\n";
  for (int i = 1; i <= 200; ++i)
    source += "CALL TIMER T() EVERY 10 MILLISECONDS AS \"t" + std::to_string(i) + "\"\nCALL THREAD TH() AS \"h" +
              std::to_string(i) + "\"\n";
  source += "PRINT \"started\"\nDELAY 300\nPRINT N > 200\n";
  write("main.bas", source);
  const fs::path out = game_ / "out.txt", err = game_ / "err.txt";
  const std::string program = testing::tivra_run_path(), folder = game_.string();
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const rlim_t limit = rlim_t{8} << 30;
    const struct rlimit as {limit, limit};
    ::setrlimit(RLIMIT_AS, &as);
    ::alarm(60);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(126);
    ::execl(program.c_str(), program.c_str(), folder.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << file("err.txt");
  EXPECT_EQ(file("out.txt"), "started\n1\n");
  EXPECT_EQ(file("err.txt").find("Cannot start"), std::string::npos) << file("err.txt");
}

TEST_F(TivraRun, PrintsAndExitsZero) {
  auto r = run_game("FOR i = 1 TO 2\n  PRINT \"n\"; i\nNEXT i\nPRINT i\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "n 1\nn 2\n3\n");
  EXPECT_EQ(r.err, "");
}

// A run loads only the libraries it uses: SDL2_image, SDL2 and the codec, window and sound libraries
// under them wait for the first picture to decode, which a program that only prints never has.
TEST_F(TivraRun, StartsWithoutTheImageLibrary) {
  auto r = run_game("PRINT 1\n", {"LD_DEBUG=files"});
  EXPECT_EQ(r.out, "1\n");
  ASSERT_NE(r.err.find("file=libc.so.6"), std::string::npos) << r.err;  // the loader's list is there
  EXPECT_EQ(r.err.find("libSDL2_image"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("libSDL2-2.0"), std::string::npos) << r.err;
}

TEST_F(TivraRun, PrefersMainTivra) {
  write("main.bas", "PRINT \"bas\"\n");
  auto r = run_game("PRINT \"tivra\"\n", {}, "main.tivra");
  EXPECT_EQ(r.out, "tivra\n");
}

// Loaded as the player loads it: imports expanded, an error in an imported file reported there.
TEST_F(TivraRun, ExpandsImportsLikeThePlayer) {
  write("lib.bas", "SUB Greet(who$)\n  PRINT who$\nEND SUB\n");
  write("bad.bas", "CALL Greet(\"ann\")\nx = 1 / 0\n");
  auto r = run_game("IMPORT \"lib\"\nIMPORT \"bad\"\nPRINT \"never\"\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "ann\n");
  auto j = first_report(r.err);
  ASSERT_FALSE(j.is_null()) << r.err;
  EXPECT_EQ(j["file"], "bad.bas");
  EXPECT_EQ(j["line"], 2);

  auto missing = run_game("IMPORT \"nowhere\"\nPRINT 1\n");
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_NE(missing.err.find("nowhere"), std::string::npos) << missing.err;
}

// A store into a built-in value's name, in an imported file, stops the game before its first statement,
// naming the file, line and column where it was written.
TEST_F(TivraRun, AStoreIntoABuiltinValueStopsTheStart) {
  write("enemy.bas", "SUB Spawn()\n  FOR e = 1 TO 3\n  NEXT e\nEND SUB\n");
  auto r = run_game("IMPORT \"enemy\"\nPRINT \"never\"\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("`enemy.bas` line 2, column 3"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("`E` is a built-in value (2.718…) and can't be changed: choose another name"), std::string::npos)
      << r.err;
}

TEST_F(TivraRun, RuntimeErrorPrintsItsReportAndExitsOne) {
  auto r = run_game("PRINT \"before\"\nx = 1 / 0\nPRINT \"after\"\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "before\n");
  const auto first_line = r.err.substr(0, r.err.find('\n'));
  auto j = nlohmann::json::parse(first_line);
  EXPECT_EQ(j["type"], "runtime_error");
  EXPECT_EQ(j["message"], "Division by zero");
  EXPECT_EQ(j["file"], "main.bas");
  EXPECT_EQ(j["line"], 2);
  EXPECT_EQ(j["column"], 1);
  EXPECT_NE(r.err.find("[tivraplayer] Program exited with code 1\n"), std::string::npos);
}

// The exit status tells a script or CI job whether the game ran to its end. Standard input is empty
// here: an INPUT after its end stops the game instead of answering nothing for ever.
TEST_F(TivraRun, ExitStatusSaysWhetherTheGameFailed) {
  struct Case {
    const char* name;
    const char* source;
    int status;
    const char* out;
    const char* err_has;  // a text standard error must hold; "" for an empty standard error
  } cases[] = {
      {"clean end", "PRINT \"done\"\n", 0, "done\n", ""},
      {"END of the program", "PRINT 1\nEND\nPRINT 2\n", 0, "1\n", ""},
      {"runtime error", "PRINT 1\nDIM a(2) AS INTEGER\na(5) = 1\n", 1, "1\n", "\"type\":\"runtime_error\""},
      {"syntax error", "PRINT 1\nIF x THEN GOTO done\n", 1, "", "main.bas"},
      {"INPUT at the end of input", "DO\n  INPUT \"> \"; a$\n  PRINT a$\nLOOP\n", 1, "> ",
       "\"message\":\"Standard input has ended: there is no line left for INPUT\""},
  };
  for (const Case& c : cases) {
    auto r = run_game(c.source);
    EXPECT_EQ(r.exit_code, c.status) << c.name << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << c.name;
    if (*c.err_has)
      EXPECT_NE(r.err.find(c.err_has), std::string::npos) << c.name << "\n" << r.err;
    else
      EXPECT_EQ(r.err, "") << c.name;
  }
}

TEST_F(TivraRun, ParseErrorAndBadCommandLine) {
  auto r = run_game("x = (\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("main.bas"), std::string::npos);
  EXPECT_EQ(testing::run_program(testing::tivra_run_path(), {"--bogus"}).exit_code, 2);
  EXPECT_EQ(testing::run_program(testing::tivra_run_path(), {}).exit_code, 1);
}

TEST_F(TivraRun, TraceLines) {
  auto r = run_game("SUB upd(x)\n  y = x + 1\nEND SUB\nCALL upd(3)\n", {"VIDEREZEV_IDARA=1"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err,
            "[main] main.bas:1,1 | SUB upd(x)\n"
            "[main] main.bas:4,1 | CALL upd(3)\n"
            "[main] main.bas:2,3 > UPD {Y=0, X=3} | y = x + 1\n");
}

TEST_F(TivraRun, GameWritesOnlyInsideItsFolder) {
  fs::create_directory_symlink(tmp_->path(), game_ / "up");
  auto r = run_game(
      "SAVETEXT \"in.txt\", \"in\"\nOPEN \"log.txt\" FOR OUTPUT AS #1\nPRINT #1, \"a\"\nCLOSE #1\n"
      "SAVETEXT \"up/out.txt\", \"x\"\n");
  EXPECT_EQ(r.exit_code, 1);  // the refused write is a runtime error
  EXPECT_TRUE(fs::exists(game_ / "in.txt"));
  EXPECT_TRUE(fs::exists(game_ / "log.txt"));
  EXPECT_FALSE(fs::exists(tmp_->path() / "out.txt"));
  auto j = nlohmann::json::parse(r.err.substr(0, r.err.find('\n')));
  EXPECT_EQ(j["keyword"], "SAVETEXT");
  EXPECT_EQ(j["message"], "Access denied: path 'up/out.txt' is outside the game directory");
}

// A run that is killed still shows what it printed: each line goes out when it is printed, also into
// a file or a pipe, not when the run ends.
TEST_F(TivraRun, EachPrintedLineIsWrittenAtOnce) {
  write("main.bas", "PRINT \"before\"\nDO\n  DELAY 10\nLOOP\n");
  const fs::path out = tmp_->path() / "out.txt";
  testing::ChildOptions options;
  options.args = {"--no-splash", game_.string()};
  options.stdout_path = out;
  testing::ChildProcess child(testing::tivra_run_path(), options);
  ASSERT_TRUE(child.started());
  // The game never ends; its first line must reach the file while it runs.
  std::string shown;
  for (int i = 0; i < 3000 && shown.find('\n') == std::string::npos; ++i) {
    shown = testing::slurp(out);
    ::usleep(10000);
  }
  child.kill_now();
  EXPECT_EQ(shown, "before\n");
}

}  // namespace
}  // namespace zv
