// The on-screen gamepad and the drawn exit prompt in the real window, driven by real clicks and keys.
#include "player_window.h"

namespace zv::player {
namespace {

constexpr Rgb kBlue{0, 0, 170};    // palette 1, the game's background
constexpr Rgb kRed{170, 0, 0};     // palette 4: SPACE is up
constexpr Rgb kGreen{0, 170, 0};   // palette 2: SPACE is down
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

}  // namespace
}  // namespace zv::player
