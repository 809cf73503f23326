// CLS effects in the player's window: a custom effect written in BASIC gets its progress and
// colour from the transition and moves frame by frame; DISSOLVE switches pixels scattered over the
// whole layer. ZV_SCREENSHOT_DIR keeps the frames looked at.
#include <cstdlib>

#include "player_window.h"

namespace zv::player {
namespace {

constexpr Rgb kFxRed{170, 0, 0};   // palette 4
constexpr Rgb kFxBlue{0, 0, 170};  // palette 1

class ClsEffectPlayerWindow : public PlayerWindow {
 protected:
  static void keep(const Shot& shot, const std::string& name) {
    if (const char* dir = std::getenv("ZV_SCREENSHOT_DIR"))
      write_png(std::filesystem::path(dir) / name, 640, 480,
                [&](std::uint32_t x, std::uint32_t y) { return shot.at(static_cast<int>(x), static_cast<int>(y)); });
  }
  // The share of the pixels of a rectangle that have the colour, looking at every fourth one.
  static double share(const Shot& s, int x0, int y0, int x1, int y1, Rgb c) {
    int hits = 0, all = 0;
    for (int y = y0; y < y1; y += 4)
      for (int x = x0; x < x1; x += 4, ++all) hits += s.at(x, y) == c ? 1 : 0;
    return all ? static_cast<double>(hits) / all : 0.0;
  }
};

// The game's own shader reads the transition's parameters by the names it declared them with
// (the SHADER statement upper-cases them; the engine sets them in lower case).
TEST_F(ClsEffectPlayerWindow, ACustomEffectInBasicShowsEveryStepOfItsProgress) {
  auto player = start(
      "SCREEN 640, 480\n"
      "SHADER \"Curtain\"\n"
      "  USE NUMBER progress\n"
      "  USE NUMBER target_r\n"
      "  USE NUMBER target_g\n"
      "  USE NUMBER target_b\n"
      "  WHEN DRAWING\n"
      "    SET COLOR = MIX(IMAGE, RGB(target_r, target_g, target_b), STEP(UV.y, progress))\n"
      "  END WHEN\n"
      "END SHADER\n"
      "CLS 4\n"
      "CLS 1 EFFECT(\"Curtain\") SPEED 15\n"
      "DO\n"
      "  YIELD\n"
      "LOOP\n");
  ASSERT_TRUE(player->started());
  // The curtain comes down from the top in the target colour, one edge across the whole width.
  std::vector<int> edges;
  for (int round = 0; round < 2; ++round) {
    auto shot = wait_for(*player, [&](const Shot& s) {
      if (!(s.at(320, 2) == kFxBlue && s.at(320, 477) == kFxRed)) return false;
      int edge = 0;
      while (edge < 480 && s.at(320, edge) == kFxBlue) ++edge;
      return edges.empty() || edge > edges.back() + 20;
    });
    ASSERT_TRUE(shot) << "no frame with the curtain part way down; stderr:\n" << player->err();
    keep(*shot, "cls_custom_effect_" + std::to_string(round) + ".png");
    int edge = 0;
    while (edge < 480 && shot->at(320, edge) == kFxBlue) ++edge;
    for (int x : {0, 160, 639}) {
      EXPECT_EQ(shot->at(x, edge - 1), kFxBlue) << x;
      EXPECT_EQ(shot->at(x, edge + 1), kFxRed) << x;
    }
    edges.push_back(edge);
  }
  EXPECT_LT(edges[0], edges[1]);
  // At its end the layer holds the colour for good.
  auto done = wait_for(*player, [](const Shot& s) { return s.at(639, 479) == kFxBlue; });
  ASSERT_TRUE(done) << "the effect did not finish; stderr:\n" << player->err();
  EXPECT_EQ(done->at(0, 0), kFxBlue);
  EXPECT_EQ(done->at(0, 479), kFxBlue);
}

// Part way through, every part of the layer has switched about as many pixels as every other (the
// lower right used to switch early, as one block).
TEST_F(ClsEffectPlayerWindow, DissolveSwitchesPixelsAllOverTheLayer) {
  auto player = start(
      "SCREEN 640, 480\n"
      "CLS 4\n"
      "CLS 1 EFFECT(DISSOLVE) SPEED 15\n"
      "DO\n"
      "  YIELD\n"
      "LOOP\n");
  ASSERT_TRUE(player->started());
  auto shot = wait_for(*player, [&](const Shot& s) {
    const double top_left = share(s, 0, 0, 160, 120, kFxBlue);
    return top_left > 0.15 && top_left < 0.6;
  });
  ASSERT_TRUE(shot) << "no frame part way through the dissolve; stderr:\n" << player->err();
  keep(*shot, "cls_dissolve.png");
  const double top_left = share(*shot, 0, 0, 160, 120, kFxBlue);
  for (auto [x0, y0] : {std::pair{480, 360}, {480, 0}, {0, 360}, {240, 180}}) {
    const double part = share(*shot, x0, y0, x0 + 160, y0 + 120, kFxBlue);
    EXPECT_NEAR(part, top_left, 0.15) << "the part at " << x0 << "," << y0;
    EXPECT_NEAR(share(*shot, x0, y0, x0 + 160, y0 + 120, kFxRed), 1.0 - part, 0.02);
  }
}

}  // namespace
}  // namespace zv::player
