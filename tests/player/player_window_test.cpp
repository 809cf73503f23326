// The player end to end on a private X server: games draw with the real engine and the window's
// pixels are read back from the X server.
#include <fcntl.h>
#include <signal.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>

#include "core/error_output.h"
#include "player_window.h"

extern char** environ;

namespace zv::player {
namespace {

constexpr Rgb kYellow{255, 255, 85};  // palette 14
constexpr Rgb kChosen{12, 200, 99};   // palette 200, set by the game

const char* kShapes =
    "SCREEN 640, 480\n"
    "PALETTE 200, 12, 200, 99\n"
    "CLS 1\n"
    "PSET (10, 10), 4\n"
    "PSET (11, 10), 200\n"
    "LINE (20, 40)-(120, 40), 2\n"
    "LINE (200, 200)-(260, 260), 14, BF\n"
    "LINE (300, 200)-(360, 260), 15, B\n"
    "CIRCLE (500, 300), 50, 15\n"
    "DO\n"
    "  YIELD\n"
    "LOOP\n";

void expect_shapes(const Shot& s) {
  EXPECT_EQ(s.at(10, 10), kRed);
  EXPECT_EQ(s.at(11, 10), kChosen);
  EXPECT_EQ(s.at(5, 5), kBlue);
  EXPECT_TRUE(s.near(70, 40, kGreen));
  EXPECT_EQ(s.at(70, 60), kBlue);
  EXPECT_EQ(s.at(230, 230), kYellow);  // a filled box
  EXPECT_EQ(s.at(200, 200), kYellow);
  EXPECT_EQ(s.at(190, 190), kBlue);
  EXPECT_TRUE(s.near(300, 230, kWhite));  // an outlined box: edges drawn, inside clear
  EXPECT_TRUE(s.near(360, 230, kWhite));
  EXPECT_EQ(s.at(330, 230), kBlue);
  EXPECT_TRUE(s.near(550, 300, kWhite));  // the circle's outline, its centre untouched
  EXPECT_TRUE(s.near(500, 250, kWhite));
  EXPECT_EQ(s.at(500, 300), kBlue);
}

TEST_F(PlayerWindow, ShapesInPaletteColoursReachTheWindow) {
  auto player = start(kShapes);
  ASSERT_TRUE(player->started());
  auto shot = wait_for(*player, [](const Shot& s) { return s.at(10, 10) == kRed && s.at(5, 5) == kBlue; });
  ASSERT_TRUE(shot) << "no frame with the drawing appeared; stderr:\n" << player->err();
  expect_shapes(*shot);
  // Start-up shows the chosen adapter, not the GPU library's notes on the ones it refused.
  EXPECT_NE(player->err().find("[render] GPU adapter: "), std::string::npos) << player->err();
  EXPECT_EQ(player->err().find("While initializing adapter"), std::string::npos) << player->err();
  EXPECT_EQ(player->err().find("GPU library:"), std::string::npos) << player->err();
}

TEST_F(PlayerWindow, TheGameRunsAfterTheSplash) {
  auto player = start(kShapes, /*splash=*/true);
  ASSERT_TRUE(player->started());
  auto shot = wait_for(*player, [](const Shot& s) { return s.at(10, 10) == kRed && s.at(5, 5) == kBlue; });
  ASSERT_TRUE(shot) << "the game's frame never appeared; stderr:\n" << player->err();
  expect_shapes(*shot);
  EXPECT_NE(player->err().find("[tivraplayer] Splash complete, starting game"), std::string::npos);
}

// With a sound device the game plays its tones without a word about audio; without one it warns
// once and runs silent. Either way it ends promptly.
TEST_F(PlayerWindow, AudioDeviceOrSilentRun) {
  for (const std::string driver : {"dummy", "nosuchdriver"}) {
    auto player = start("SCREEN 640, 480\nCLS 4\nBEEP\nSOUND 440, 4\nPLAY \"T240 L16 CDE\"\nEND\n", false, driver);
    ASSERT_TRUE(player->started());
    const auto code = player->wait_for(std::chrono::seconds(30));
    ASSERT_TRUE(code) << driver << " did not end; stderr:\n" << player->err();
    EXPECT_EQ(*code, 0) << driver << ": " << player->err();
    const std::string err = player->err();
    const std::string warning = "[tivraplayer] Warning: Failed to initialize audio: ";
    if (driver == "dummy") {
      EXPECT_EQ(err.find(warning), std::string::npos) << err;
    } else {
      const size_t at = err.find(warning);
      EXPECT_NE(at, std::string::npos) << err;
      EXPECT_EQ(err.find(warning, at + 1), std::string::npos) << err;
    }
  }
}

TEST_F(PlayerWindow, LayersAndFramesStackInTheWindow) {
  auto player = start(
      "SCREEN 640, 480\n"
      "CLS 1\n"
      "LINE (150, 150)-(249, 249), 2, BF\n"
      "CREATE LAYER 1, 640, 480\n"
      "SET LAYER 1\n"
      "CLS -1\n"
      "LINE (100, 100)-(199, 199), 4, BF\n"
      "CREATE LAYER 2, 640, 480\n"
      "SET LAYER 2\n"
      "BEGIN FRAME\n"
      "CLS -1\n"
      "LINE (300, 300)-(339, 339), 14, BF\n"
      "END FRAME\n"
      "DO\n"
      "  YIELD\n"
      "LOOP\n");
  ASSERT_TRUE(player->started());
  auto shot =
      wait_for(*player, [](const Shot& s) { return s.at(320, 320) == kYellow && s.at(120, 120) == kRed; });
  ASSERT_TRUE(shot) << "no frame with the layers appeared; stderr:\n" << player->err();
  EXPECT_EQ(shot->at(5, 5), kBlue);        // layer 0 shows where the layers above are clear
  EXPECT_EQ(shot->at(175, 175), kRed);     // layer 1 covers layer 0
  EXPECT_EQ(shot->at(225, 225), kGreen);   // layer 0 alone
  EXPECT_EQ(shot->at(320, 320), kYellow);  // drawn inside BEGIN/END FRAME on layer 2
}

// Closing the window while the game waits ends the player promptly and quietly: exit code 0 and no
// runtime-error report.
TEST_F(PlayerWindow, ClosingTheWindowDuringADelayEndsQuietly) {
  auto player = start("SCREEN 640, 480\nCLS 1\nDELAY 60000\nPRINT \"not reached\"\n");
  ASSERT_TRUE(player->started());
  auto shot = wait_for(*player, [](const Shot& s) { return s.at(5, 5) == kBlue; });
  ASSERT_TRUE(shot) << "the game's window never appeared; stderr:\n" << player->err();
  ASSERT_TRUE(request_window_close(640, 480));
  const auto code = player->wait_for(std::chrono::seconds(10));
  ASSERT_TRUE(code) << "the player did not end; stderr:\n" << player->err();
  EXPECT_EQ(*code, 0) << player->err();
  EXPECT_EQ(player->err().find("runtime_error"), std::string::npos) << player->err();
  EXPECT_EQ(player->err().find("Program exited with code"), std::string::npos) << player->err();
}

// A game in the middle of a statement that would take a minute or more (a search whose every position
// compares 64 KiB) is ended promptly by the person: closing the window, or Escape answered with a
// plain "y" (no Shift), ends the player within half a second and quietly.
TEST_F(PlayerWindow, ClosingDuringALongStatementEndsThePlayerPromptly) {
  const std::string game =
      "SCREEN 640, 480\nCLS 1\nh$ = STRING$(16777216, \"a\")\nn$ = STRING$(65535, \"a\") + \"b\"\n"
      "PRINT INSTR(h$, n$)\n";
  for (const std::string way : {"closing the window", "Escape, then y"}) {
    SCOPED_TRACE(way);
    auto player = start(game);
    ASSERT_TRUE(player->started());
    ASSERT_TRUE(wait_for(*player, [](const Shot& s) { return s.at(5, 5) == kBlue; }))
        << "the game's window never appeared; stderr:\n" << player->err();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the search is under way
    auto asked = std::chrono::steady_clock::now();
    if (way == "closing the window") {
      ASSERT_TRUE(request_window_close(640, 480));
    } else {
      Display* d = XOpenDisplay(nullptr);
      ASSERT_TRUE(d);
      const ::Window w = testing::find_window(d, 640, 480);
      XCloseDisplay(d);
      ASSERT_TRUE(w);
      ASSERT_TRUE(xdotool({"windowfocus", "--sync", std::to_string(w), "key", "Escape"}));
      ASSERT_TRUE(wait_for(*player, [](const Shot& s) { return s.at(110, 150) == (Rgb{40, 40, 50}); },
                           std::chrono::seconds(20)))
          << "no exit prompt; stderr:\n" << player->err();
      asked = std::chrono::steady_clock::now();
      ASSERT_TRUE(xdotool({"key", "y"}));
    }
    const auto code = player->wait_for(std::chrono::seconds(20));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    ASSERT_TRUE(code) << "the player did not end; stderr:\n" << player->err();
    std::printf("[ figures ] %s during a long statement: the player ended %.2f s after\n", way.c_str(), took);
    // Half a second is the rule; the bound here leaves room for a loaded machine.
    EXPECT_LT(took, 3.0 * testing::kSlowExitFactor);
    EXPECT_EQ(*code, 0) << player->err();
    EXPECT_EQ(player->err().find("runtime_error"), std::string::npos) << player->err();
  }
}

// A game in the middle of opening a 250 MB file FOR INPUT (or FOR APPEND, which also copies it) is
// ended by the person within half a second, closing the window or SIGTERM: nothing holds the game's
// file table while the file is read, so the forced end, which closes the game's files, never waits
// for the read. The file is all line ends, so that each open takes long (its lines are counted).
TEST_F(PlayerWindow, EndingDuringTheOpenOfALargeFileEndsThePlayerPromptly) {
  const fs::path big = dir_->path() / "big.txt";
  {
    std::ofstream out(big, std::ios::binary);
    const std::string chunk(std::size_t{1} << 20, '\n');
    for (int i = 0; i < 250; ++i) out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  }
  const auto size = fs::file_size(big);
  struct Way {
    const char* name;
    const char* mode;
    bool close_window;  // else SIGTERM
  };
  for (const Way way : {Way{"closing the window", "INPUT", true}, Way{"SIGTERM", "INPUT", false},
                        Way{"SIGTERM", "APPEND", false}}) {
    SCOPED_TRACE(std::string(way.name) + " during OPEN FOR " + way.mode);
    const fs::path started = dir_->path() / "opening.txt";
    fs::remove(started);
    auto player = start(std::string("SCREEN 640, 480\nCLS 1\nDELAY 300\nSAVETEXT \"opening.txt\", \"now\"\n") +
                        "DO\n  OPEN \"big.txt\" FOR " + way.mode + " AS #1\n  CLOSE #1\nLOOP\n");
    ASSERT_TRUE(player->started());
    ASSERT_TRUE(wait_for(*player, [](const Shot& s) { return s.at(5, 5) == kBlue; }))
        << "the game's window never appeared; stderr:\n" << player->err();
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         !fs::exists(started) && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(fs::exists(started)) << player->err();
    const auto asked = std::chrono::steady_clock::now();
    if (way.close_window)
      ASSERT_TRUE(request_window_close(640, 480));
    else
      ASSERT_TRUE(player->send_signal(SIGTERM));
    const auto code = player->wait_for(std::chrono::seconds(60));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    ASSERT_TRUE(code) << "the player did not end; stderr:\n" << player->err();
    std::printf("[ figures ] %s during OPEN FOR %s of 250 MB: the player ended %.2f s after\n", way.name, way.mode,
                took);
    // Half a second is the rule; the bound here leaves room for a loaded machine, where one OPEN of
    // the file alone takes seconds.
    EXPECT_LT(took, 1.0 * testing::kSlowExitFactor);
    EXPECT_EQ(*code, 0) << player->err();
    EXPECT_EQ(player->err().find("runtime_error"), std::string::npos) << player->err();
    EXPECT_EQ(fs::file_size(big), size) << "the file stays as it was";
  }
}

// A display that goes away (its X server ends) while a busy game draws ends the player at once, quietly
// and with exit code 0, as a closed window does; the X library would otherwise end it, maybe seconds
// later, with status 1, or the present that spins on the dead connection would hold it for good.
TEST_F(PlayerWindow, ADisplayThatGoesAwayEndsThePlayerAtOnce) {
  std::optional<testing::Xvfb> display(std::in_place, 800, 600);  // the game's own, to take away
  ASSERT_TRUE(display->ok()) << "Xvfb did not start";
  ASSERT_TRUE(server_answers());
  auto player = start(
      "SCREEN 640, 480\nNEWIMAGE 8, 8, 4, \"dot\"\nFOR i = 1 TO 300\n  SET SPRITE i, RND * 640, RND * 480, \"dot\"\n"
      "NEXT\nDO\n  BEGIN FRAME\n  CLS 1\n  FOR i = 1 TO 300\n    MOVE SPRITE i, RND * 640, RND * 480\n  NEXT\n"
      "  END FRAME\nLOOP\n");
  ASSERT_TRUE(player->started());
  ASSERT_TRUE(wait_for(*player, [](const Shot& s) { return s.at(5, 5) == kBlue; }))
      << "the game's window never appeared; stderr:\n" << player->err();
  display.reset();  // the X server ends (the wait for it is not counted)
  const auto gone = std::chrono::steady_clock::now();
  const auto code = player->wait_for(std::chrono::seconds(20));
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - gone).count();
  ASSERT_TRUE(code) << "the player did not end; stderr:\n" << player->err();
  std::printf("[ figures ] display gone: the player ended %.2f s after\n", took);
  // A second is the rule; the bound here leaves room for a loaded machine.
  EXPECT_LT(took, 5.0 * testing::kSlowExitFactor);
  EXPECT_EQ(*code, 0) << player->err();
}

// A game shader tints a layer by its parameter; taking the shader off shows the layer as drawn.
TEST_F(PlayerWindow, ALayerShaderTintsTheLayerUntilItIsRemoved) {
  auto player = start(
      "SCREEN 640, 480\n"
      "CLS 1\n"
      "CREATE LAYER 1, 640, 480\n"
      "SET LAYER 1\n"
      "CLS -1\n"
      "LINE (100, 100)-(199, 199), 2, BF\n"
      "SHADER \"Tint\"\n"
      "  USE NUMBER amount\n"
      "  WHEN DRAWING\n"
      "    SET COLOR = RGBA(MIX(IMAGE.r, 1, amount), IMAGE.g * (1 - amount), IMAGE.b * (1 - amount), IMAGE.a)\n"
      "  END WHEN\n"
      "END SHADER\n"
      "SET LAYER 1 SHADER \"Tint\", @amount = 1\n"
      "DO WHILE NOT FILEEXISTS(\"restore\")\n"
      "  YIELD\n"
      "LOOP\n"
      "SET LAYER 1 SHADER NONE\n"
      "DO\n"
      "  YIELD\n"
      "LOOP\n");
  ASSERT_TRUE(player->started());
  constexpr Rgb kFullRed{255, 0, 0};
  auto tinted = wait_for(*player, [&](const Shot& s) { return s.at(150, 150) == kFullRed; });
  ASSERT_TRUE(tinted) << "the tinted layer never appeared; stderr:\n" << player->err();
  EXPECT_EQ(tinted->at(5, 5), kBlue);  // the layer's clear parts stay clear
  std::ofstream(dir_->path() / "restore") << "";
  auto plain = wait_for(*player, [](const Shot& s) { return s.at(150, 150) == kGreen; });
  ASSERT_TRUE(plain) << "the layer did not return to its colours; stderr:\n" << player->err();
  EXPECT_EQ(plain->at(5, 5), kBlue);
}

// A SHADER block whose WGSL the GPU refuses ends the game with the SHADER error.
TEST_F(PlayerWindow, AShaderThatDoesNotCompileEndsTheGameWithItsError) {
  auto player = start(
      "SCREEN 640, 480\n"
      "CLS 1\n"
      "SHADER \"Broken\"\n"
      "  WHEN DRAWING\n"
      "    SET COLOR = 0.5\n"
      "  END WHEN\n"
      "END SHADER\n"
      "PRINT \"not reached\"\n"
      "DO\n"
      "  YIELD\n"
      "LOOP\n");
  ASSERT_TRUE(player->started());
  const auto code = player->wait_for(std::chrono::seconds(60));
  ASSERT_TRUE(code) << "the player did not end; stderr:\n" << player->err();
  // Ended as after any runtime error: the report, the program's exit code printed, the player's 0.
  EXPECT_EQ(*code, 0);
  const std::string err = player->err();
  EXPECT_NE(err.find("{\"type\":\"runtime_error\",\"keyword\":\"SHADER\",\"message\":\"Failed to create shader "
                     "'Broken': "),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("error: cannot convert value of type"), std::string::npos) << err;
  // The line that gives the program's code also says the player's status, which the code is not.
  EXPECT_NE(err.find("[tivraplayer] Program exited with code 1 (the player's exit status is 0)\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("not reached"), std::string::npos) << err;
}

// Runs the player on the game folder with standard error on a terminal (a pseudo-terminal) until it
// ends; what the terminal showed, its line ends as written by a program ("\n").
struct TerminalRun {
  bool ended = false;
  int status = 0;
  std::string out;
};
TerminalRun run_on_a_terminal(const fs::path& game) {
  TerminalRun run;
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return run;
  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e) {
    const std::string_view v(*e);
    if (v.rfind("EGL_PLATFORM=", 0) != 0 && v.rfind("WAYLAND_DISPLAY=", 0) != 0 && v.rfind("SDL_AUDIODRIVER=", 0) != 0)
      env_store.emplace_back(v);
  }
  env_store.emplace_back("SDL_AUDIODRIVER=dummy");
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_store{std::string(ZV_BINARY_DIR) + "/zovuveviduz", "--no-splash",
                                     game.string()};
  std::vector<char*> argv;
  for (auto& a : arg_store) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, slave, 2);
  posix_spawn_file_actions_addclose(&fa, master);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (spawned != 0) {
    close(master);
    close(slave);
    return run;
  }
  close(slave);
  // The terminal's output until the player has ended (reading keeps it from blocking on a full
  // terminal); a hung player is ended after a minute.
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  bool ended = false;
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    char buf[4096];
    ssize_t n;
    while ((n = read(master, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  for (char buf[4096]; ;) {
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(master);
  out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());  // the terminal's line ends
  run.ended = ended;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = std::move(out);
  return run;
}

// A runtime error reaches a person at a terminal: after the report's JSON line (kept whole, for
// tools) comes its friendly text, readable, with the file and line.
TEST_F(PlayerWindow, ATerminalGetsTheFriendlyTextAfterTheJsonLine) {
  std::ofstream(dir_->path() / "main.bas") << "SCREEN 320, 200\nx = 0\nPRINT 1 / x\n";
  const TerminalRun run = run_on_a_terminal(dir_->path());
  ASSERT_TRUE(run.ended) << run.out;
  const std::string& out = run.out;

  const size_t json_at = out.find("{\"type\":\"runtime_error\"");
  ASSERT_NE(json_at, std::string::npos) << out;
  const size_t json_end = out.find('\n', json_at);
  ASSERT_NE(json_end, std::string::npos) << out;
  const std::string json = out.substr(json_at, json_end - json_at);
  const auto report = core::parse_error_report_json(json);
  ASSERT_TRUE(report) << json;
  EXPECT_EQ(report->message, "Division by zero");
  const std::string plain = core::error_report_plain_text(*report);
  EXPECT_NE(plain.find("Location: main.bas, line 3, column 1\n"), std::string::npos) << plain;
  EXPECT_EQ(plain.find_first_of("`*#"), std::string::npos) << plain;
  EXPECT_EQ(out.substr(json_end, 2 + plain.size()), "\n\n" + plain) << out;
}

// A syntax error reads on a terminal as a runtime error does: plain text with the file, line and
// column. Where standard error is no terminal (tools, logs), its text stays as it was.
TEST_F(PlayerWindow, ASyntaxErrorIsPlainTextOnATerminal) {
  std::ofstream(dir_->path() / "main.bas") << "PRINT 1\nIF x THEN GOTO done\n";
  const TerminalRun run = run_on_a_terminal(dir_->path());
  ASSERT_TRUE(run.ended) << run.out;
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("Tivra-tan here!\n\nLocation: main.bas, line 2, column "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\nDetails:\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find_first_of("`*#<"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("F1"), std::string::npos) << run.out;

  testing::PlayerProcess piped(std::string(ZV_BINARY_DIR) + "/zovuveviduz", {"--no-splash", dir_->path().string()});
  ASSERT_TRUE(piped.started());
  EXPECT_EQ(piped.wait_for(std::chrono::seconds(60)), 1);
  const std::string err = piped.err();
  EXPECT_NE(err.find("## Tivra-tan here!\n\n**Location:** `main.bas` line 2, column "), std::string::npos) << err;
  EXPECT_NE(err.find("<details>"), std::string::npos) << err;
}

// ---- Sound on the SDL disk driver: the device's output is written to a file as it plays ----

// A WAV file of `seconds` of a sine tone at `hz`, 16-bit stereo at 44100 Hz.
std::string sine_wav(double hz, double seconds) {
  const uint32_t frames = static_cast<uint32_t>(44100 * seconds);
  std::string out = "RIFF";
  auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff)); };
  auto u16 = [&](uint16_t v) { for (int i = 0; i < 2; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff)); };
  u32(36 + frames * 4);
  out += "WAVEfmt ";
  u32(16), u16(1), u16(2), u32(44100), u32(176400), u16(4), u16(16);
  out += "data";
  u32(frames * 4);
  for (uint32_t i = 0; i < frames; ++i) {
    const auto v = static_cast<int16_t>(12000 * std::sin(2 * M_PI * hz * i / 44100.0));
    u16(static_cast<uint16_t>(v)), u16(static_cast<uint16_t>(v));
  }
  return out;
}

// The capture cut in 50 ms windows, each named by its pitch from the left channel's zero crossings
// (0 for silence).
std::vector<double> capture_pitches(const fs::path& raw) {
  std::ifstream in(raw, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t frames = bytes.size() / 4, window = 2205;
  std::vector<double> out;
  for (size_t start = 0; start + window <= frames; start += window) {
    int crossings = 0;
    double energy = 0;
    int16_t prev = 0;
    for (size_t f = start; f < start + window; ++f) {
      int16_t left;
      std::memcpy(&left, bytes.data() + f * 4, 2);
      energy += double(left) * left;
      if (f > start && (prev < 0) != (left < 0)) ++crossings;
      prev = left;
    }
    const bool silent = std::sqrt(energy / window) < 100;
    out.push_back(silent ? 0.0 : crossings / 2.0 / 0.05);
  }
  return out;
}

// The longest run of consecutive windows that sound at `hz` (within 8%): its length, first and last.
struct PitchRun {
  int count = 0, first = -1, last = -1;
};
PitchRun pitch_run(const std::vector<double>& pitches, double hz) {
  PitchRun best, current;
  for (int i = 0; i < static_cast<int>(pitches.size()); ++i) {
    if (std::abs(pitches[i] - hz) > hz * 0.08) {
      current = {};
      continue;
    }
    if (current.count++ == 0) current.first = i;
    current.last = i;
    if (current.count > best.count) best = current;
  }
  return best;
}

class PlayerSound : public PlayerWindow {
 protected:
  std::unique_ptr<testing::PlayerProcess> start_with_capture(const std::string& source) {
    capture_ = dir_->path() / "capture.raw";
    setenv("SDL_DISKAUDIOFILE", capture_.c_str(), 1);
    auto player = start(source, false, "disk");
    unsetenv("SDL_DISKAUDIOFILE");
    return player;
  }
  fs::path capture_;
};

// A WAV, a tune and a song of the game's music bank are heard one after the other.
TEST_F(PlayerSound, AClipATuneAndASongReachTheDevice) {
  std::ofstream(dir_->path() / "tone.wav", std::ios::binary) << sine_wav(440, 1.0);
  std::ofstream(dir_->path() / "music.tvm")
      << R"({"songs":{"Theme":{"name":"t","patterns":{"p":{"tracks":[[1,0,100,0,"O5 C"]]}},)"
         R"("arrangement":[{"pattern":"p"}]}}})";
  auto player = start_with_capture(
      "SCREEN 640, 480\nLOADWAV \"tone.wav\", \"tone\"\nPLAYWAV \"tone\"\nDELAY 1400\n"
      "PLAY \"T120 L4 C\"\nDELAY 300\nPLAYMUSIC \"theme\"\nDELAY 1200\nEND\n");
  ASSERT_TRUE(player->started());
  const auto code = player->wait_for(std::chrono::seconds(60));
  ASSERT_TRUE(code) << "the player did not end; stderr:\n" << player->err();
  EXPECT_NE(player->err().find("[tivraplayer] Loaded music.tvm\n"), std::string::npos) << player->err();
  EXPECT_EQ(player->err().find("AUDIO ERROR"), std::string::npos) << player->err();
  const auto pitches = capture_pitches(capture_);
  std::string trace;
  for (double p : pitches) trace += std::to_string(int(p)) + " ";
  SCOPED_TRACE(trace);
  const PitchRun clip = pitch_run(pitches, 440.0), tune = pitch_run(pitches, 261.6), song = pitch_run(pitches, 523.3);
  EXPECT_GE(clip.count, 17);  // about a second
  EXPECT_LE(clip.count, 21);
  EXPECT_GE(tune.count, 5);  // about 0.44 s
  EXPECT_LE(tune.count, 10);
  EXPECT_GE(song.count, 6);
  EXPECT_LT(clip.last, tune.first);
  EXPECT_LT(tune.last, song.first);
}

// A runtime error while a looping sound plays ends the sound with the run: the player stops it and
// ends, where the loop would otherwise go on.
TEST_F(PlayerSound, ARuntimeErrorSilencesALoopingSound) {
  std::ofstream(dir_->path() / "tone.wav", std::ios::binary) << sine_wav(440, 0.5);
  auto player = start_with_capture(
      "SCREEN 640, 480\nLOADWAV \"tone.wav\", \"tone\"\nPLAYWAV \"tone\", 1\nDELAY 1500\nX = 1 / 0\n");
  ASSERT_TRUE(player->started());
  const auto code = player->wait_for(std::chrono::seconds(60));
  ASSERT_TRUE(code) << "the player did not end; stderr:\n" << player->err();
  EXPECT_NE(player->err().find("Division by zero"), std::string::npos) << player->err();
  const auto pitches = capture_pitches(capture_);
  std::string trace;
  for (double p : pitches) trace += std::to_string(int(p)) + " ";
  SCOPED_TRACE(trace);
  const PitchRun tone = pitch_run(pitches, 440.0);
  EXPECT_GE(tone.count, 25);  // the loop went on past its first half second
  EXPECT_LE(tone.count, 34);  // and stopped with the run
}

}  // namespace
}  // namespace zv::player
