// SIGTERM and SIGINT end the real player within a second at every moment a person may press Ctrl+C
// or a system may stop it: while a bundle is unpacked, during the splash, while a remote server
// is reached or waited for, and while the debug adapter waits for its editor. Each end is the end
// of a closed window: quiet, exit code 0, the temporary folder of a bundle removed.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "player/dap_peer.h"
#include "player/player_process.h"
#include "player/vurorizar_writer.h"
#include "support/ws_peer.h"
#include "support/xvfb_suite.h"
#include "util/temp_dir.h"
// Last: the X11 headers define macros that clash with other code.
#include "support/x11_window.h"

namespace zv::player {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kQuitSignals[] = {SIGTERM, SIGINT};
// The end must come within a second (longer in a sanitizer build, see kSlowExitFactor).
constexpr auto kQuitLimit = 1000ms * testing::kSlowExitFactor;

std::string signal_name(int sig) { return sig == SIGTERM ? "SIGTERM" : "SIGINT"; }

bool window_shown(int width, int height) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  const bool shown = testing::find_window(d, width, height) != 0;
  XCloseDisplay(d);
  return shown;
}

// Waits (bounded) until `ready` holds.
bool poll_until(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  for (const auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (ready()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return ready();
}

class QuitSignal : public testing::XvfbSuite {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_ok()) << "Xvfb did not start";
    dir_.emplace(TempDir::create("zv-quit-").value());
    fs::create_directories(tmp());
  }
  fs::path tmp() const { return dir_->path() / "tmp"; }
  bool tmp_is_empty() const { return fs::is_empty(tmp()); }

  // A bundle of a game that runs until it is stopped, with `payload` bytes of noise to unpack.
  std::string bundle(size_t payload) {
    std::vector<test_bundle::WriterFile> files{test_bundle::file("main.bas", "DO\n  YIELD\nLOOP\n")};
    if (payload > 0) {
      std::string noise(payload, '\0');
      std::mt19937 rng(7);
      for (char& c : noise) c = static_cast<char>(rng());
      files.push_back(test_bundle::file("data/noise.bin", noise));
    }
    const fs::path p = dir_->path() / "game.vurorizar";
    test_bundle::save(p, test_bundle::write_bundle(files).bytes);
    return p.string();
  }
  std::unique_ptr<testing::PlayerProcess> start(const std::vector<std::string>& args,
                                                const char* program = "zovuveviduz") {
    return std::make_unique<testing::PlayerProcess>(
        std::string(ZV_BINARY_DIR) + "/" + program, args,
        std::set<std::string>{"EGL_PLATFORM", "WAYLAND_DISPLAY", "TMPDIR", "ZOVUVEVIDUZ_BUNDLE_KEY"},
        std::vector<std::string>{"SDL_AUDIODRIVER=dummy", "TMPDIR=" + tmp().string()});
  }
  // Signals the player and expects the end of a closed window within a second.
  static void expect_quiet_end(testing::PlayerProcess& player, int sig) {
    ASSERT_TRUE(player.send_signal(sig));
    const auto code = player.wait_for(kQuitLimit);
    ASSERT_TRUE(code) << signal_name(sig) << ": still running after a second\n" << player.err();
    EXPECT_EQ(*code, 0) << signal_name(sig) << "\n" << player.err();
    EXPECT_EQ(player.err().find("Error"), std::string::npos) << player.err();
  }

  std::optional<TempDir> dir_;
};

TEST_F(QuitSignal, WhileABundleIsUnpackedBeforeTheFirstWindow) {
  const std::string game = bundle(24 << 20);
  for (int sig : kQuitSignals) {
    SCOPED_TRACE(signal_name(sig));
    auto player = start({"--no-splash", game});
    ASSERT_TRUE(poll_until([&] { return !tmp_is_empty(); }, 30s)) << player->err();
    ASSERT_FALSE(window_shown(640, 480)) << "the window came before the signal could be sent";
    expect_quiet_end(*player, sig);
    EXPECT_TRUE(tmp_is_empty());
  }
}

// A game that saves a large file over and over: a quit signal in the middle of a save waits for it,
// so the file is a whole save, never a cut one, and no temporary file is left. The player and the
// headless runner both.
TEST_F(QuitSignal, DuringALargeSaveTheFileStaysWhole) {
  constexpr std::size_t kSaveBytes = std::size_t{24} << 20;
  const fs::path game = dir_->path() / "saver";
  fs::create_directories(game);
  std::ofstream(game / "main.bas") << "s$ = \"x\" * " << kSaveBytes << "\nDO\n  SAVETEXT \"save.txt\", s$\nLOOP\n";
  const fs::path save = game / "save.txt";
  for (const char* program : {"zovuveviduz", "tivra-run"}) {
    for (int sig : kQuitSignals) {
      SCOPED_TRACE(std::string(program) + " " + signal_name(sig));
      fs::remove(save);
      auto player = start({"--no-splash", game.string()}, program);
      // Once the first save is in place, the game is always in the middle of the next.
      ASSERT_TRUE(poll_until([&] { return fs::exists(save); }, 60s)) << player->err();
      ASSERT_TRUE(player->send_signal(sig));
      const auto code = player->wait_for(60s);
      ASSERT_TRUE(code) << "still running\n" << player->err();
      EXPECT_EQ(*code, 0) << player->err();
      EXPECT_EQ(fs::file_size(save), kSaveBytes);
      std::vector<std::string> names;
      for (const auto& e : fs::directory_iterator(game)) names.push_back(e.path().filename().string());
      std::sort(names.begin(), names.end());
      EXPECT_EQ(names, (std::vector<std::string>{"main.bas", "save.txt"}));
    }
  }
}

TEST_F(QuitSignal, DuringTheSplash) {
  const std::string game = bundle(0);
  for (int sig : kQuitSignals) {
    SCOPED_TRACE(signal_name(sig));
    std::unique_ptr<testing::PlayerProcess> player;
    // A player that could not reach the X server (many starting at once) is started again.
    for (int attempt = 0; attempt < 3; ++attempt) {
      player = start({game});
      if (poll_until([&] { return window_shown(640, 480) || player->wait_for(0ms); }, 60s) &&
          !player->wait_for(0ms))
        break;
    }
    ASSERT_FALSE(player->wait_for(0ms)) << "no window came up\n" << player->err();
    expect_quiet_end(*player, sig);
    EXPECT_TRUE(tmp_is_empty());
    EXPECT_EQ(player->err().find("Splash skipped"), std::string::npos);
  }
}

TEST_F(QuitSignal, RemoteWhileConnecting) {
  for (int sig : kQuitSignals) {
    SCOPED_TRACE(signal_name(sig));
    testing::WsPeer silent(testing::WsPeer::Mode::Silent);
    auto player = start({"--remote", silent.url(), dir_->path().string()});
    ASSERT_TRUE(silent.wait_accepted(30s)) << player->err();
    expect_quiet_end(*player, sig);
  }
}

TEST_F(QuitSignal, RemoteWhileWaitingForTheServer) {
  for (int sig : kQuitSignals) {
    SCOPED_TRACE(signal_name(sig));
    testing::WsPeer server;
    auto player = start({"--remote", server.url(), dir_->path().string()});
    auto ready = server.next(30s);
    ASSERT_TRUE(ready && ready->text) << player->err();
    expect_quiet_end(*player, sig);
  }
}

TEST_F(QuitSignal, DebugAdapterBeforeTheLaunch) {
  for (int sig : kQuitSignals) {
    SCOPED_TRACE(signal_name(sig));
    testing::DapPeer editor(dir_->path().string(), {"TMPDIR=" + tmp().string()});
    ASSERT_TRUE(editor.started());
    const int seq = editor.send("initialize", testing::DapPeer::Json{{"adapterID", "zovuveviduz"}});
    ASSERT_TRUE(editor.response_to(seq)) << editor.err();
    ASSERT_TRUE(editor.send_signal(sig));
    const auto code = editor.wait_exit(kQuitLimit);
    ASSERT_TRUE(code) << "still running after a second\n" << editor.err();
    EXPECT_EQ(*code, 0) << editor.err();
    EXPECT_EQ(editor.err().find("DAP initialization failed"), std::string::npos) << editor.err();
  }
}

TEST_F(QuitSignal, DebugAdapterAfterTheProgramEnded) {
  const fs::path game = dir_->path() / "game";
  fs::create_directories(game);
  std::ofstream(game / "main.bas") << "PRINT 1\n";
  for (int sig : kQuitSignals) {
    SCOPED_TRACE(signal_name(sig));
    testing::DapPeer editor(dir_->path().string(), {"TMPDIR=" + tmp().string()});
    ASSERT_TRUE(editor.started());
    editor.send("initialize", testing::DapPeer::Json{{"adapterID", "zovuveviduz"}});
    editor.send("launch", testing::DapPeer::Json{{"program", (game / "main.bas").string()}});
    editor.send("configurationDone");
    // The program has ended; the editor keeps the connection open.
    ASSERT_TRUE(editor.event("exited", 60s)) << editor.err();
    ASSERT_TRUE(editor.send_signal(sig));
    const auto code = editor.wait_exit(kQuitLimit);
    ASSERT_TRUE(code) << "still running after a second\n" << editor.err();
    EXPECT_EQ(*code, 0) << editor.err();
  }
}

}  // namespace
}  // namespace zv::player
