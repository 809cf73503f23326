// Images in the window: a loaded PNG drawn plain, scaled, turned, mirrored and as a frame of a sheet;
// an image drawn into with SET IMAGE and then put on the screen; a sheet joined by TOSPRITESHEET drawn
// frame by frame.
#include <cstdio>
#include <string>

#include "player_window.h"
#include "support/peak_memory.h"
#include "support/sanitizers.h"

namespace zv::player {
namespace {

constexpr Rgb kImgRed{255, 0, 0};
constexpr Rgb kImgGreen{0, 255, 0};
constexpr Rgb kImgBlue{0, 0, 255};
constexpr Rgb kImgBlack{0, 0, 0};
constexpr Rgb kPalRed{170, 0, 0};        // palette 4
constexpr Rgb kPalGreen{0, 170, 0};      // palette 2
constexpr Rgb kPalBlue{0, 0, 170};       // palette 1
constexpr Rgb kPalYellow{255, 255, 85};  // palette 14

class ImagePlayerWindow : public PlayerWindow {};

TEST_F(ImagePlayerWindow, LoadedPngDrawsPlainScaledTurnedMirroredAndAsAFrame) {
  // A 20 x 20 card, red on the left half and green on the right; a strip of four 10 x 10 frames in
  // red, green, blue and white.
  write_png(dir_->path() / "card.png", 20, 20,
            [](std::uint32_t x, std::uint32_t) { return x < 10 ? kImgRed : kImgGreen; });
  write_png(dir_->path() / "strip.png", 40, 10, [](std::uint32_t x, std::uint32_t) {
    const Rgb frames[] = {kImgRed, kImgGreen, kImgBlue, Rgb{255, 255, 255}};
    return frames[x / 10];
  });
  auto player = start(
      "SCREEN 640, 480\n"
      "LOADPNG \"card.png\", \"card\"\n"
      "LOADPNG \"strip.png\", \"strip\" AS SPRITESHEET(10, 10)\n"
      "CLS 0\n"
      "PUTIMAGE (10, 10), \"card\"\n"
      "PUTIMAGE (60, 10), \"card\" SCALE(2, 2)\n"
      "PUTIMAGE (120, 10), \"card\" ROTATE(90)\n"
      "PUTIMAGE (160, 10), \"card\" FLIPX\n"
      "PUTIMAGE (200, 10), \"strip\", 3\n"
      "DO\n"
      "  YIELD\n"
      "LOOP\n");
  ASSERT_TRUE(player->started());
  auto shot =
      wait_for(*player, [](const Shot& s) { return s.at(205, 15) == kImgBlue && s.at(14, 20) == kImgRed; });
  ASSERT_TRUE(shot) << "no frame with the images appeared; stderr:\n" << player->err();
  EXPECT_EQ(shot->at(5, 5), kImgBlack);
  EXPECT_EQ(shot->at(14, 20), kImgRed);  // plain: 10..29
  EXPECT_EQ(shot->at(25, 20), kImgGreen);
  EXPECT_EQ(shot->at(32, 20), kImgBlack);
  EXPECT_EQ(shot->at(70, 40), kImgRed);  // doubled: 60..99 by 10..49
  EXPECT_EQ(shot->at(90, 40), kImgGreen);
  EXPECT_EQ(shot->at(97, 47), kImgGreen);
  EXPECT_EQ(shot->at(130, 14), kImgRed);  // a quarter turn: the left half goes to the top
  EXPECT_EQ(shot->at(130, 25), kImgGreen);
  EXPECT_EQ(shot->at(164, 20), kImgGreen);  // mirrored
  EXPECT_EQ(shot->at(175, 20), kImgRed);
  EXPECT_EQ(shot->at(205, 15), kImgBlue);  // frame 3 of the strip
  EXPECT_EQ(shot->at(212, 15), kImgBlack);
}

TEST_F(ImagePlayerWindow, DrawnImagesAndJoinedSheetsReachTheScreen) {
  auto player = start(
      "SCREEN 640, 480\n"
      "CLS 1\n"
      "NEWIMAGE 40, 40, 15, \"canvas\"\n"
      "SET IMAGE \"canvas\"\n"
      "LINE (0, 0)-(19, 39), 4, BF\n"
      "LINE (20, 0)-(39, 39), 2, BF\n"
      "SET IMAGE \"\"\n"
      "PSET (5, 5), 14\n"
      "PUTIMAGE (100, 100), \"canvas\"\n"
      "NEWIMAGE 10, 10, 4, \"a\"\n"
      "NEWIMAGE 10, 10, 2, \"b\"\n"
      "NEWIMAGE 10, 10, 14, \"c\"\n"
      "TOSPRITESHEET \"abc\", \"a\", \"b\", \"c\"\n"
      "FOR i = 1 TO FRAMECOUNT(\"abc\")\n"
      "  PUTIMAGE (300 + 20 * i, 300), \"abc\", i\n"
      "NEXT\n"
      "DO\n"
      "  YIELD\n"
      "LOOP\n");
  ASSERT_TRUE(player->started());
  auto shot = wait_for(
      *player, [](const Shot& s) { return s.at(365, 305) == kPalYellow && s.at(110, 110) == kPalRed; });
  ASSERT_TRUE(shot) << "no frame with the images appeared; stderr:\n" << player->err();
  EXPECT_EQ(shot->at(5, 5), kPalYellow);  // drawn on the screen after SET IMAGE ""
  EXPECT_EQ(shot->at(50, 50), kPalBlue);
  EXPECT_EQ(shot->at(110, 110), kPalRed);  // the image's left half
  EXPECT_EQ(shot->at(130, 130), kPalGreen);
  EXPECT_EQ(shot->at(145, 145), kPalBlue);  // beyond the 40 x 40 image
  EXPECT_EQ(shot->at(325, 305), kPalRed);   // the sheet's frames 1, 2 and 3
  EXPECT_EQ(shot->at(345, 305), kPalGreen);
  EXPECT_EQ(shot->at(365, 305), kPalYellow);
  EXPECT_EQ(shot->at(375, 305), kPalBlue);
}

// ASIMAGE paints its DATA block into the image itself: PUTIMAGE and a sprite show the picture where
// they are put, and the screen's top-left corner, where the pixels' own coordinates lie, stays as CLS
// left it.
TEST_F(ImagePlayerWindow, AnImageFromDataIsDrawnWhereItIsPutNotOnTheScreen) {
  // 8 x 8: red on the left half, green on the right, with a clear 2 x 2 hole in the middle.
  std::string data = "DATA \"pic\"\n";
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const bool hole = (x == 3 || x == 4) && (y == 3 || y == 4);
      data += std::string(x ? ", " : "") + (hole ? "-1" : x < 4 ? "4" : "2");
    }
    data += "\n";
  }
  data += "END DATA\n";
  auto player = start(
      "SCREEN 640, 480\n"
      "CLS 1\n" +
      data +
      "ASIMAGE \"pic\", \"tile\", 8, 8\n"
      "PUTIMAGE (100, 100), \"tile\" SCALE(4, 4)\n"
      "SET SPRITE 1, 300, 100, \"tile\" SCALE(4, 4)\n"
      "SHOW SPRITE 1\n"
      "DO\n"
      "  YIELD\n"
      "LOOP\n");
  ASSERT_TRUE(player->started());
  auto shot =
      wait_for(*player, [](const Shot& s) { return s.at(105, 105) == kPalRed && s.at(305, 105) == kPalRed; });
  ASSERT_TRUE(shot) << "the image did not show; stderr:\n" << player->err();
  keep_shot(*shot, "asimage_putimage_and_sprite");
  for (const int x0 : {100, 300}) {
    SCOPED_TRACE(x0);
    EXPECT_EQ(shot->at(x0 + 2, 102), kPalRed);  // 32 x 32 on the screen
    EXPECT_EQ(shot->at(x0 + 12, 128), kPalRed);
    EXPECT_EQ(shot->at(x0 + 20, 102), kPalGreen);
    EXPECT_EQ(shot->at(x0 + 29, 129), kPalGreen);
    EXPECT_EQ(shot->at(x0 + 16, 116), kPalBlue) << "the clear hole shows the screen behind it";
    EXPECT_EQ(shot->at(x0 + 34, 116), kPalBlue);
  }
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x)
      ASSERT_EQ(shot->at(x, y), kPalBlue) << "the screen was drawn on at " << x << "," << y;
}

// A game that keeps a picture under a new name each frame and loads and frees another: every frame
// makes and drops a window-sized image, and the small records of the kept pictures come to lie
// between them. Without a bound each load left a window-sized hole in the heap (some 350 MB over
// these 300 frames in the 640 x 480 window); the holes' pages are given back as they pass 64 MiB,
// and past 128 MiB of holes large blocks are mapped on their own, so the address space stops
// growing too (it grew to 8 GiB with 1,000 pictures kept at 1920 x 1080).
TEST_F(ImagePlayerWindow, KeptPicturesDoNotGrowMemoryByAWindowPerLoad) {
#if ZV_ASAN
  GTEST_SKIP() << "the sanitizer's allocator keeps freed memory in quarantine";
#endif
  write_png(dir_->path() / "one.png", 1, 1, [](std::uint32_t, std::uint32_t) { return kImgRed; });
  auto player = start(
      "SCREEN 640, 480\n"
      "CLS 1\n"
      "FOR i = 1 TO 300\n"
      "  LOADPNG \"one.png\", \"kept\" + STR$(i)\n"
      "  LOADPNG \"one.png\", \"passing\"\n"
      "  FREE IMAGE \"passing\"\n"
      "  PSET (600, 400), i MOD 16\n"
      "  YIELD\n"
      "NEXT\n"
      "CLS 2\n"
      "DO\n"
      "  YIELD\n"
      "LOOP\n");
  ASSERT_TRUE(player->started());
  auto started = wait_for(
      *player, [](const Shot& s) { return s.at(5, 5) == kPalBlue; }, std::chrono::seconds(60));
  ASSERT_TRUE(started) << "the game did not start; stderr:\n" << player->err();
  const long before = testing::peak_rss_kib(player->pid());
  const long space_before = testing::process_status_kib(player->pid(), "VmPeak:");
  auto done = wait_for(
      *player, [](const Shot& s) { return s.at(5, 5) == kPalGreen; }, std::chrono::seconds(90));
  ASSERT_TRUE(done) << "the loads did not finish; stderr:\n" << player->err();
  const long after = testing::peak_rss_kib(player->pid());
  ASSERT_GT(before, 0);
  EXPECT_LT(after - before, 150 * 1024) << "peak resident memory grew from " << before << " KiB to " << after
                                        << " KiB";
  const long space_after = testing::process_status_kib(player->pid(), "VmPeak:");
  std::printf("[ figures ] peak resident %ld -> %ld KiB, peak address space %ld -> %ld KiB\n", before, after,
              space_before, space_after);
  EXPECT_LT(space_after - space_before, 256 * 1024)
      << "peak address space grew from " << space_before << " KiB to " << space_after << " KiB";
}

}  // namespace
}  // namespace zv::player
