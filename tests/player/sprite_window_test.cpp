// Sprites in the window: plain, scaled, turned, mirrored, half transparent, on a higher layer, and
// moved by behaviours, each where the game put it. (The half transparent one has an image of its own:
// the renderer keeps one alpha per texture and frame.)
#include "player_window.h"

namespace zv::player {
namespace {

constexpr Rgb kSprRed{170, 0, 0};     // palette 4
constexpr Rgb kSprGreen{0, 170, 0};   // palette 2
constexpr Rgb kSprBlue{0, 0, 170};    // palette 1
constexpr Rgb kSprBlack{0, 0, 0};

class SpritePlayerWindow : public PlayerWindow {};

TEST_F(SpritePlayerWindow, SpritesShowWithTheirLookAndWhereBehavioursMovedThem) {
  // "card": 20 x 20, red on the left half and green on the right.
  auto player = start(
      "SCREEN 640, 480\n"
      "CLS 0\n"
      "NEWIMAGE 20, 20, 2, \"card\"\n"
      "SET IMAGE \"card\"\n"
      "LINE (0, 0)-(9, 19), 4, BF\n"
      "SET IMAGE \"\"\n"
      "NEWIMAGE 20, 20, 1, \"blue\"\n"
      "NEWIMAGE 20, 20, 4, \"ghost\"\n"
      "CREATE LAYER 1, 640, 480\n"
      "BEHAVIOR \"jump\":\n  BMOVE ABSOLUTEX 500, ABSOLUTEY 300\n"
      "\"walk\":\n  PATH ABSOLUTE (0, 400), (100, 400) SPEED 5\nEND BEHAVIOR\n"
      "SET SPRITE 1, 20, 20, \"card\"\n"
      "SET SPRITE 2, 100, 20, \"card\" SCALE(2, 2)\n"
      "SET SPRITE 3, 200, 20, \"card\" FLIPX\n"
      "SET SPRITE 4, 300, 20, \"card\" ROTATE(90)\n"
      "SET SPRITE 5, 400, 20, \"ghost\" ALPHA(0.5)\n"
      "SET SPRITE 6, 20, 100, \"blue\" LAYER 1\n"
      "SET SPRITE 7, 20, 100, \"card\"\n"
      "SET SPRITE 8, 7, 7, \"card\"\n"
      "SET SPRITE 8 BEHAVIOR \"jump\"\n"
      "SET SPRITE 9, 0, 400, \"card\"\n"
      "SET SPRITE 9 BEHAVIOR \"walk\"\n"
      "FOR i = 1 TO 9\n  SHOW SPRITE i\nNEXT\n"
      "DO\n  YIELD\nLOOP\n");
  ASSERT_TRUE(player->started());
  auto shot = wait_for(*player, [](const Shot& s) { return s.at(505, 305) == kSprRed && s.at(105, 405) == kSprRed; });
  ASSERT_TRUE(shot) << "the sprites did not reach their places; stderr:\n" << player->err();
  EXPECT_EQ(shot->at(5, 5), kSprBlack);
  EXPECT_EQ(shot->at(24, 30), kSprRed);  // plain: 20..39
  EXPECT_EQ(shot->at(35, 30), kSprGreen);
  EXPECT_EQ(shot->at(42, 30), kSprBlack);
  EXPECT_EQ(shot->at(110, 30), kSprRed);  // doubled: 100..139 by 20..59
  EXPECT_EQ(shot->at(130, 50), kSprGreen);
  EXPECT_EQ(shot->at(137, 57), kSprGreen);
  EXPECT_EQ(shot->at(204, 30), kSprGreen);  // mirrored
  EXPECT_EQ(shot->at(215, 30), kSprRed);
  // A quarter turn about the top-left corner: 280..299 by 20..39, the left half on top.
  EXPECT_EQ(shot->at(290, 24), kSprRed);
  EXPECT_EQ(shot->at(290, 35), kSprGreen);
  EXPECT_EQ(shot->at(310, 30), kSprBlack);
  const Rgb half = shot->at(404, 30);  // half of the red over black
  EXPECT_GT(half.r, 60);
  EXPECT_LT(half.r, 110);
  EXPECT_EQ(half.g, 0);
  EXPECT_EQ(shot->at(25, 105), kSprBlue);   // layer 1 over layer 0
  EXPECT_EQ(shot->at(505, 305), kSprRed);   // placed by its behaviour
  EXPECT_EQ(shot->at(515, 315), kSprGreen);
  EXPECT_EQ(shot->at(10, 10), kSprBlack);   // nothing left where it started
  EXPECT_EQ(shot->at(105, 405), kSprRed);   // at the end of its path
  EXPECT_EQ(shot->at(4, 405), kSprBlack);
  EXPECT_EQ(player->err().find("runtime_error"), std::string::npos) << player->err();
}

}  // namespace
}  // namespace zv::player
