// The player end to end on a private X server: games draw with the real engine and the window's
// pixels are read back from the X server.
#include "player_window.h"

namespace zv::player {
namespace {

class PlayerWindow : public PlayerWindowTest {};

constexpr Rgb kBlue{0, 0, 170};       // palette 1
constexpr Rgb kRed{170, 0, 0};        // palette 4
constexpr Rgb kGreen{0, 170, 0};      // palette 2
constexpr Rgb kYellow{255, 255, 85};  // palette 14
constexpr Rgb kWhite{255, 255, 255};  // palette 15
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

}  // namespace
}  // namespace zv::player
