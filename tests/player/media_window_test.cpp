// Pictures and sounds decode off the window's thread: the frames a game thread draws keep being
// shown while large pictures decode, and closing the window while a long sound decodes ends the
// player at once.
#include <fstream>

#include "audio/sdl/sound_files.h"
#include "player_window.h"
#include "support/sanitizers.h"

namespace zv::player {
namespace {

class MediaPlayerWindow : public PlayerWindow {};

constexpr Rgb kLoadingMarker{255, 255, 255};  // palette 15
constexpr Rgb kSoundMarker{170, 0, 0};        // palette 4
constexpr Rgb kStoodStill{0, 170, 0};         // palette 2

TEST_F(MediaPlayerWindow, FramesGoOnWhilePicturesDecodeAndClosingDuringADecodeEndsAtOnce) {
  // Busy colours, slow to decode: a few hundred milliseconds each (smaller under the sanitizers,
  // where making and decoding them costs several times as much).
#if ZV_ASAN
  constexpr std::uint32_t kSide = 1400;
#else
  constexpr std::uint32_t kSide = 3000;
#endif
  write_png(dir_->path() / "big.png", kSide, kSide, [](std::uint32_t x, std::uint32_t y) {
    const std::uint32_t h = (x * 2654435761u) ^ (y * 40503u) ^ (x * y);
    return Rgb{static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(h >> 8), static_cast<std::uint8_t>(h >> 16)};
  });
  // Ten minutes at 8 kHz: a few kilobytes that take seconds to decode.
  const auto flac = audio::sound_files::silent_flac(8000, 599);
  std::ofstream(dir_->path() / "quiet.flac", std::ios::binary)
      .write(reinterpret_cast<const char*>(flac.data()), static_cast<std::streamsize>(flac.size()));
  // A game thread clears the screen to a new colour every frame, with a corner that shows what the
  // main program is loading.
  auto player = start(
      "SCREEN 640, 480\n"
      "N = 0\n"
      "L = 0\n"
      "SUB SPIN()\n"
      "  DO\n"
      "    BEGIN FRAME\n"
      "    CLS 1 + N MOD 14\n"
      "    IF L = 1 THEN LINE (0, 0)-(40, 40), 15, BF\n"
      "    IF L = 2 THEN LINE (0, 0)-(40, 40), 4, BF\n"
      "    IF L = 9 THEN LINE (0, 0)-(40, 40), 2, BF\n"
      "    N = N + 1\n"
      "    END FRAME\n"
      "  LOOP\n"
      "END SUB\n"
      "CALL THREAD SPIN() AS \"spin\"\n"
      "DELAY 300\n"
      "L = 1\n"
      "N0 = N\n"
      "FOR I = 1 TO 4\n"
      "  LOADPNG \"big.png\", \"big\"\n"
      "NEXT\n"
      "IF N - N0 >= 12 THEN L = 2 ELSE L = 9\n"
      "LOADWAV \"quiet.flac\", \"quiet\"\n"
      "L = 3\n"
      "DO\n"
      "  YIELD\n"
      "LOOP\n");
  ASSERT_TRUE(player->started());
  auto loading = wait_for(*player, [](const Shot& s) { return s.at(10, 10) == kLoadingMarker; });
  ASSERT_TRUE(loading) << "the pictures' loading was never shown; stderr:\n" << player->err();
  // While the pictures decode, the frames keep coming: the colour changes from shot to shot, and the
  // game thread finishes many frames (were the window's thread decoding, each would wait for it).
  int changes = 0, shots = 0;
  std::optional<Rgb> last;
  std::optional<Shot> sound;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    auto shot = window_shot(640, 480);
    if (!shot) break;
    if (shot->at(10, 10) != kLoadingMarker) {
      if (shot->at(10, 10) == kSoundMarker || shot->at(10, 10) == kStoodStill) sound = shot;
      break;
    }
    ++shots;
    if (last && shot->at(320, 240) != *last) ++changes;
    if (changes == 3) keep_shot(*shot, "media_frames_while_decoding");
    last = shot->at(320, 240);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (shots >= 4) {
    EXPECT_GE(changes, 2) << "the window stood still while the pictures decoded";
  }
  if (!sound) {
    sound = wait_for(*player,
                     [](const Shot& s) { return s.at(10, 10) == kSoundMarker || s.at(10, 10) == kStoodStill; });
  }
  ASSERT_TRUE(sound) << "the sound's loading was never shown; stderr:\n" << player->err();
  EXPECT_EQ(sound->at(10, 10), kSoundMarker) << "the game thread's frames stood still while the pictures decoded";
  // The sound decodes for seconds; the window closes now, and the player ends without waiting for it.
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(request_window_close(640, 480));
  auto code = player->wait_for(std::chrono::seconds(10));
  ASSERT_TRUE(code) << "the player went on after its window closed; stderr:\n" << player->err();
  EXPECT_EQ(*code, 0) << player->err();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(2000 * testing::kSlowExitFactor));
}

}  // namespace
}  // namespace zv::player
