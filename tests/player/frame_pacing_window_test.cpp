// A game's own frame loop (BEGIN FRAME ... END FRAME without YIELD) in the real player on a private X
// server: it keeps the display's pace, every picture it shows is a whole frame, and closing the
// window ends it at once.
#include <cstdlib>
#include <string>

#include "player_window.h"
#include "support/sanitizers.h"

namespace zv::player {
namespace {

// Sanitizer and unoptimised builds run the game too slowly for the display's pace: there only the
// upper bound of the frame rate is checked.
#if ZV_ASAN || !defined(NDEBUG)
constexpr bool kSlowBuild = true;
#else
constexpr bool kSlowBuild = false;
#endif

constexpr int kBits = 16;

// The frame number in the top-left corner for a person, and in binary as sixteen squares in the
// top-right corner (white 1, black 0; the lowest bit on the right) for the test.
const char* kFrameCounter =
    "SCREEN 640, 480\n"
    "n = 0\n"
    "DO\n"
    "  BEGIN FRAME\n"
    "  CLS 1\n"
    "  LOCATE 1, 1\n"
    "  PRINT \"FRAME \"; n\n"
    "  v = n\n"
    "  FOR b = 0 TO 15\n"
    "    c = 0\n"
    "    IF v MOD 2 = 1 THEN c = 15\n"
    "    LINE (624 - b * 12, 4)-(631 - b * 12, 11), c, BF\n"
    "    v = v \\ 2\n"
    "  NEXT b\n"
    "  END FRAME\n"
    "  n = n + 1\n"
    "LOOP\n";

// The frame number painted into a screenshot; nothing when a square is missing (a frame shown
// before it was finished, or no frame yet).
std::optional<int> frame_number(const Shot& s) {
  int n = 0;
  for (int b = 0; b < kBits; ++b) {
    const Rgb c = s.at(628 - b * 12, 8);
    if (c == kWhite) {
      n |= 1 << b;
    } else if (c != kBlack) {
      return std::nullopt;
    }
  }
  return n;
}

struct Sample {
  int number = 0;
  std::chrono::steady_clock::time_point at;
};

std::optional<Sample> sample(const std::string& name) {
  const auto before = std::chrono::steady_clock::now();
  auto shot = window_shot(640, 480);
  const auto after = std::chrono::steady_clock::now();
  if (!shot) return std::nullopt;
  keep_shot(*shot, name);
  auto n = frame_number(*shot);
  if (!n) return std::nullopt;
  return Sample{*n, before + (after - before) / 2};
}

TEST_F(PlayerWindow, AGamesOwnFrameLoopKeepsTheDisplaysPaceAndEndsWithTheWindow) {
  auto player = start(kFrameCounter);
  ASSERT_TRUE(player->started());
  auto first = wait_for(*player, [](const Shot& s) { return frame_number(s).value_or(0) > 0; });
  ASSERT_TRUE(first) << "no frame number appeared; stderr:\n" << player->err();

  // Half a second apart, the numbers differ by about 30 at 60 frames a second: never more (the game
  // does not run ahead of the display), and not much fewer (every frame is shown). A shared machine
  // may stall the game now and then, so the lower bound gets a few tries; every try checks the upper
  // one, and every screenshot shows a whole frame.
  bool fast_enough = false;
  for (int attempt = 0; attempt < 4 && !fast_enough; ++attempt) {
    auto a = sample("frame-pacing-" + std::to_string(attempt) + "a");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto b = sample("frame-pacing-" + std::to_string(attempt) + "b");
    ASSERT_TRUE(a && b) << "a screenshot without a whole frame; stderr:\n" << player->err();
    const double half_seconds = std::chrono::duration<double>(b->at - a->at).count() / 0.5;
    const int moved = b->number - a->number;
    EXPECT_LE(moved, 35 * half_seconds + 1) << "from " << a->number << " to " << b->number;
    fast_enough = moved >= 25 * half_seconds - 1;
    if (!fast_enough)
      std::cerr << "attempt " << attempt << ": from " << a->number << " to " << b->number << " in "
                << half_seconds / 2 << " s\n";
  }
  if (!kSlowBuild) {
    EXPECT_TRUE(fast_enough) << "the frame number moved too slowly";
  }

  const auto close_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(request_window_close(640, 480));
  const auto code = player->wait_for(std::chrono::seconds(10));
  ASSERT_TRUE(code) << "the player did not end; stderr:\n" << player->err();
  EXPECT_EQ(*code, 0) << player->err();
  EXPECT_LT(std::chrono::steady_clock::now() - close_at, std::chrono::seconds(kSlowBuild ? 10 : 3));
  EXPECT_EQ(player->err().find("runtime_error"), std::string::npos) << player->err();
}

}  // namespace
}  // namespace zv::player
