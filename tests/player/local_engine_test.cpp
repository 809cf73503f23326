// The player's real engine wiring: without any display the engine cannot be made, and the player
// says so and ends promptly instead of waiting for a window.
#include "player/local_engine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "player/player_process.h"

namespace zv::player {
namespace {

namespace fs = std::filesystem;

// Leaves the process without any window system to reach for the duration of a test.
class NoDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
      if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
      unsetenv(name);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  }
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(NoDisplay, EngineFactoryReportsWhyItCannotMakeTheEngine) {
  auto made = local_engine_factory()();
  ASSERT_FALSE(made.ok());
  EXPECT_FALSE(made.error().empty());
}

TEST(LocalGame, WithoutADisplayTheGameStopsWithTheEngineError) {
  auto dir = TempDir::create("zv-console-");
  ASSERT_TRUE(dir.ok());
  std::ofstream(dir->path() / "main.bas") << "PRINT \"hello from the game\"\n"
                                             "PRINT 6 * 7\n";
  zv::testing::PlayerProcess player(std::string(ZV_BINARY_DIR) + "/zovuveviduz",
                                {"--no-splash", dir->path().string()}, {"DISPLAY", "WAYLAND_DISPLAY"},
                                {"SDL_AUDIODRIVER=dummy"});
  ASSERT_TRUE(player.started());
  const auto code = player.wait_for(std::chrono::seconds(30));
  ASSERT_TRUE(code.has_value()) << "the player did not end; stderr:\n" << player.err();
  // The game asks for its window first; with nothing to show it on, the player ends promptly.
  EXPECT_EQ(*code, 1) << player.err();
  EXPECT_NE(player.err().find("[tivraplayer] Splash skipped (--no-splash flag)"), std::string::npos);
  EXPECT_NE(player.err().find("[native] Failed to create GfxEngine: "), std::string::npos) << player.err();
}

TEST(LocalGame, WithoutADisplayThePlayerPrintsTheEngineErrorAndEndsPromptly) {
  auto dir = TempDir::create("zv-nodisplay-");
  ASSERT_TRUE(dir.ok());
  // The game would draw forever once it had a window.
  std::ofstream(dir->path() / "main.bas") << "SCREEN 320, 240\n"
                                             "DO\n"
                                             "  PSET (1, 1), 4\n"
                                             "  YIELD\n"
                                             "LOOP\n";
  for (const bool splash : {false, true}) {
    std::vector<std::string> args;
    if (!splash) args.push_back("--no-splash");
    args.push_back(dir->path().string());
    zv::testing::PlayerProcess player(std::string(ZV_BINARY_DIR) + "/zovuveviduz", args,
                                  {"DISPLAY", "WAYLAND_DISPLAY"}, {"SDL_AUDIODRIVER=dummy"});
    ASSERT_TRUE(player.started());
    const auto code = player.wait_for(std::chrono::seconds(30));
    ASSERT_TRUE(code.has_value()) << "the player did not end; stderr:\n" << player.err();
    EXPECT_EQ(*code, 1) << player.err();
    EXPECT_NE(player.err().find("[native] Failed to create GfxEngine: "), std::string::npos) << player.err();
  }
}

TEST(LocalGame, ParseErrorsNameTheFileAndLine) {
  auto dir = TempDir::create("zv-parse-");
  ASSERT_TRUE(dir.ok());
  std::ofstream(dir->path() / "main.bas") << "PRINT 1\nFOR = = 3\n";
  zv::testing::PlayerProcess player(std::string(ZV_BINARY_DIR) + "/zovuveviduz",
                                {"--no-splash", dir->path().string()}, {"DISPLAY", "WAYLAND_DISPLAY"});
  const auto code = player.wait_for(std::chrono::seconds(30));
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 1);
  EXPECT_NE(player.err().find("main.bas"), std::string::npos) << player.err();
  EXPECT_EQ(player.out(), "");  // nothing ran
}

}  // namespace
}  // namespace zv::player
