// The on-screen gamepad and the drawn exit prompt in the real window, driven by real clicks and keys;
// physical gamepads on and a moving pointer, with the player's memory watched.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "player_window.h"
#include "support/sanitizers.h"

namespace zv::player {
namespace {

// The game's background is kBlue; its square is kRed while SPACE is up, kGreen while it is down.
constexpr Rgb kAFill{170, 68, 68};         // the A button, alpha 1
constexpr Rgb kAHeld{246, 144, 144};       // the A button while pressed
constexpr Rgb kDialog{40, 40, 50};         // the exit prompt's face

// On 640 x 480 the A button sits at (576, 355) with radius 31; left of its glyph is its fill.
constexpr int kAx = 576, kAy = 355, kAFillX = 556;
// The exit prompt on 640 x 480 covers (104, 144) to (536, 336).
constexpr int kDialogX = 110, kDialogY = 150;

const char* kPadGame =
    "SCREEN 640, 480\n"
    "CLS 1\n"
    "GAMEPAD MAP \"A\", \"SPACE\"\n"
    "GAMEPAD ON\n"
    "DO\n"
    "  IF KEYDOWN(\"SPACE\") = 1 THEN\n"
    "    LINE (0, 0)-(40, 40), 2, BF\n"
    "  ELSE\n"
    "    LINE (0, 0)-(40, 40), 4, BF\n"
    "  END IF\n"
    "  YIELD\n"
    "LOOP\n";

using GamepadPlayerWindow = PlayerWindow;

// The game window's id as xdotool takes it (the X server also holds a root-sized window), or "".
std::string game_window_id() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return "";
  const ::Window w = testing::find_window(d, 640, 480);
  XCloseDisplay(d);
  return w ? std::to_string(w) : "";
}

TEST_F(GamepadPlayerWindow, ClickingTheOnScreenAPressesItsKeyAndEscapeShowsTheDrawnPrompt) {
  auto player = start(kPadGame);
  ASSERT_TRUE(player->started());
  auto shown = wait_for(*player, [](const Shot& s) { return s.at(kAFillX, kAy) == kAFill && s.at(20, 20) == kRed; });
  ASSERT_TRUE(shown) << "the on-screen gamepad did not appear; stderr:\n" << player->err();
  EXPECT_EQ(shown->at(300, 100), kBlue);

  const std::string window = game_window_id();
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(xdotool({"windowfocus", "--sync", window, "mousemove", "--window", window, std::to_string(kAx),
                       std::to_string(kAy), "mousedown", "1"}));
  auto held = wait_for(*player, [](const Shot& s) { return s.at(20, 20) == kGreen; }, std::chrono::seconds(20));
  ASSERT_TRUE(held) << "KEYDOWN(\"SPACE\") did not become 1; stderr:\n" << player->err();
  EXPECT_EQ(held->at(kAFillX, kAy), kAHeld);
  ASSERT_TRUE(xdotool({"mouseup", "1"}));
  auto released = wait_for(*player, [](const Shot& s) { return s.at(20, 20) == kRed; }, std::chrono::seconds(20));
  ASSERT_TRUE(released) << player->err();

  // Escape: the engine's own prompt; Enter answers No (selected first) and the game goes on.
  ASSERT_TRUE(xdotool({"key", "Escape"}));
  auto prompt = wait_for(*player, [](const Shot& s) { return s.at(kDialogX, kDialogY) == kDialog; },
                         std::chrono::seconds(20));
  ASSERT_TRUE(prompt) << "no drawn exit prompt; stderr:\n" << player->err();
  EXPECT_EQ(prompt->at(20, 20), (Rgb{0, 0, 0}));  // the game is not drawn meanwhile
  ASSERT_TRUE(xdotool({"key", "Return"}));
  auto back = wait_for(*player, [](const Shot& s) { return s.at(20, 20) == kRed && s.at(kAFillX, kAy) == kAFill; },
                       std::chrono::seconds(20));
  ASSERT_TRUE(back) << "the game did not come back; stderr:\n" << player->err();
  EXPECT_FALSE(player->wait_for(std::chrono::milliseconds(0)));

  // Escape again, Tab to Yes, Enter: the player ends with status 0.
  ASSERT_TRUE(xdotool({"key", "Escape"}));
  ASSERT_TRUE(wait_for(*player, [](const Shot& s) { return s.at(kDialogX, kDialogY) == kDialog; },
                       std::chrono::seconds(20)))
      << player->err();
  ASSERT_TRUE(xdotool({"key", "Tab"}));
  ASSERT_TRUE(xdotool({"key", "Return"}));
  const auto code = player->wait_for(std::chrono::seconds(20));
  ASSERT_TRUE(code) << "the player did not end; stderr:\n" << player->err();
  EXPECT_EQ(*code, 0) << player->err();
}

// The resident memory of a process, in KiB (0 once it has ended).
std::uint64_t resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6));
  return 0;
}

// With physical gamepads on, their axes report at every frame, and the pointer moving over the window
// sends a stream of events: the game sees the pointer through the input state, and the player's memory
// stays flat. ZV_SOAK_SECONDS lengthens the run (60 for the by-hand check).
TEST_F(GamepadPlayerWindow, PhysicalGamepadsAndAMovingPointerKeepTheMemoryFlat) {
  const char* soak = std::getenv("ZV_SOAK_SECONDS");
  const auto seconds = std::chrono::seconds(soak && *soak ? std::atoi(soak) : 2);
  auto player = start(
      "SCREEN 640, 480\nGAMEPAD PHYSICAL ON\nCLS 1\nDO\n"
      "  IF MOUSEX < 320 THEN\n    LINE (0, 0)-(40, 40), 4, BF\n  ELSE\n    LINE (0, 0)-(40, 40), 2, BF\n  END IF\n"
      "  YIELD\nLOOP\n");
  ASSERT_TRUE(player->started());
  ASSERT_TRUE(wait_for(*player, [](const Shot& s) { return s.at(300, 100) == kBlue; }))
      << "the game did not draw; stderr:\n" << player->err();
  const std::string window = game_window_id();
  ASSERT_FALSE(window.empty());
  auto sweep = [&](int from, int to) {
    std::vector<std::string> args;
    for (int i = 0; i < 400; ++i) {
      const int x = from + (to - from) * i / 399;
      args.insert(args.end(), {"mousemove", "--window", window, std::to_string(x), std::to_string(200 + i % 50)});
    }
    return xdotool(args);
  };
  ASSERT_TRUE(sweep(10, 300));
  auto left = wait_for(*player, [](const Shot& s) { return s.at(20, 20) == kRed; }, std::chrono::seconds(20));
  ASSERT_TRUE(left) << "MOUSEX did not follow the pointer; stderr:\n" << player->err();
  const std::uint64_t start_kib = resident_kib(player->pid());
  std::uint64_t peak_kib = start_kib, moves = 0;
  const auto until = std::chrono::steady_clock::now() + seconds;
  while (std::chrono::steady_clock::now() < until) {
    ASSERT_TRUE(sweep(10, 630));
    ASSERT_TRUE(sweep(630, 10));
    moves += 800;
    peak_kib = std::max(peak_kib, resident_kib(player->pid()));
  }
  ASSERT_TRUE(sweep(10, 630));
  ASSERT_TRUE(wait_for(*player, [](const Shot& s) { return s.at(20, 20) == kGreen; }, std::chrono::seconds(20)))
      << player->err();
  const std::uint64_t end_kib = resident_kib(player->pid());
  std::printf("[ soak ] %lld s, %llu pointer moves: resident %llu KiB at the start, %llu at the end, %llu at most\n",
              static_cast<long long>(seconds.count()), static_cast<unsigned long long>(moves),
              static_cast<unsigned long long>(start_kib), static_cast<unsigned long long>(end_kib),
              static_cast<unsigned long long>(peak_kib));
  // The sanitizer's allocator keeps what is freed in quarantine: there the run only has to work.
  if (!ZV_ASAN) {
    EXPECT_LT(peak_kib, start_kib + 32 * 1024) << "the player's memory grew as the events came";
  }
  ASSERT_TRUE(request_window_close(640, 480));
  const auto code = player->wait_for(std::chrono::seconds(20 * testing::kSlowExitFactor));
  ASSERT_TRUE(code) << player->err();
}

}  // namespace
}  // namespace zv::player
