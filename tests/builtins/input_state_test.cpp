// The process-wide input state as the frame loop's engine events drive it.
#include "builtins/input_state.h"

#include <gtest/gtest.h>

#include <thread>

namespace zv::builtins {
namespace {

using E = gfx::GfxEvent;

// The input state is static data shared by the whole process, so SetUp clears it before each test.
// reset() leaves the screen size and the press position alone; a test that checks those two must
// set them itself and cannot count on zeros.
class InputStateTest : public ::testing::Test {
 protected:
  void SetUp() override { InputState::reset(); }
  static void apply(E ev) { InputState::apply_event(ev); }
};

TEST_F(InputStateTest, KeyNamesAreCaseInsensitiveAndCounted) {
  apply(E::KeyDown{"q", 24, 0});
  // The second press names the same key in another case, so it adds nothing to the count: q and Q
  // make one held key, and a single KeyUp releases it. The name comes back upper-cased.
  apply(E::KeyDown{"Q", 24, 0});
  EXPECT_TRUE(InputState::is_key_down("q"));
  EXPECT_TRUE(InputState::is_key_down("Q"));
  EXPECT_EQ(InputState::held_key_count(), 1u);
  EXPECT_EQ(InputState::last_key(), "Q");
  apply(E::KeyUp{"q", 24, 0});
  EXPECT_FALSE(InputState::is_key_down("Q"));
  EXPECT_EQ(InputState::held_key_count(), 0u);
  EXPECT_EQ(InputState::last_key(), "");

  // Unicode upper-casing: an accented letter pressed and released in either case.
  apply(E::KeyDown{"é", 0, 0});
  EXPECT_TRUE(InputState::is_key_down("É"));
  apply(E::KeyUp{"É", 0, 0});
  EXPECT_EQ(InputState::held_key_count(), 0u);
}

TEST_F(InputStateTest, LastKeyFollowsTheMostRecentPressUntilNothingIsHeld) {
  apply(E::KeyDown{"Left", 1, 0});
  apply(E::KeyDown{"Space", 2, 0});
  EXPECT_EQ(InputState::held_key_count(), 2u);
  apply(E::KeyUp{"Space", 2, 0});
  // The released key stays the last press while another key is held.
  EXPECT_EQ(InputState::last_key(), "SPACE");
  // Letting go of the last held key is what clears last_key(), even though the most recent press
  // was Space and not Left.
  apply(E::KeyUp{"Left", 1, 0});
  EXPECT_EQ(InputState::last_key(), "");

  // A release of a key that is not held changes nothing while another key is held.
  InputState::key_down("x");
  InputState::key_up("never");
  EXPECT_EQ(InputState::last_key(), "X");
  EXPECT_EQ(InputState::held_key_count(), 1u);
  InputState::key_up("X");
  // With nothing held, releasing an unknown key must leave the unsigned count at 0 instead of
  // stepping below it.
  InputState::key_up("never");
  EXPECT_EQ(InputState::last_key(), "");
  EXPECT_EQ(InputState::held_key_count(), 0u);
}

TEST_F(InputStateTest, MouseButtonsFoldIntoEightBitsAndTheLeftButtonTracksThePress) {
  apply(E::MouseMove{3, 4});
  // Button numbers wrap at eight: 9 % 8 is 1, so button 9 sets bit 1, which gives 0b10. It is not
  // the left button, so the pointer does not count as down.
  apply(E::MouseDown{9, 50, 60});
  EXPECT_EQ(InputState::mouse_buttons(), 0b10);
  EXPECT_FALSE(InputState::is_pointer_down());

  apply(E::MouseDown{0, 10, 20});
  EXPECT_EQ(InputState::mouse_buttons(), 0b11);
  EXPECT_TRUE(InputState::is_pointer_down());
  EXPECT_EQ(InputState::press_position(), std::make_pair(10, 20));
  EXPECT_EQ(InputState::mouse_position(), std::make_pair(3, 4));  // a press does not move the pointer

  apply(E::MouseUp{0, 30, 40});
  EXPECT_FALSE(InputState::is_pointer_down());
  EXPECT_EQ(InputState::press_position(), std::make_pair(10, 20));
  // This clears the bit that button 9 set, because 1 and 9 fold onto the same one, and the mask
  // ends at 0.
  apply(E::MouseUp{1, 0, 0});
  EXPECT_EQ(InputState::mouse_buttons(), 0);
}

TEST_F(InputStateTest, GamepadTypingTransitionsAndScreenSize) {
  apply(E::GamepadConnected{2});
  EXPECT_TRUE(InputState::gamepad_connected());
  // Connection is a single flag, not a set of pads: the loss of pad 7 clears what pad 2 had set.
  apply(E::GamepadDisconnected{7});
  EXPECT_FALSE(InputState::gamepad_connected());

  apply(E::GamepadAxis{0, 1, -0.5f});
  apply(E::GamepadAxis{0, 4, 0.75f});  // no such axis
  EXPECT_FLOAT_EQ(InputState::gamepad_axis(1), -0.5f);
  EXPECT_FLOAT_EQ(InputState::gamepad_axis(4), 0.0f);
  EXPECT_FLOAT_EQ(InputState::gamepad_axis(0), 0.0f);

  // Buttons 33 and 1 share a slot, so pressing 33 makes 1 read as held, and releasing 1 lets go of
  // it.
  apply(E::GamepadButton{0, 33, true});
  EXPECT_TRUE(InputState::gamepad_button(1));
  EXPECT_TRUE(InputState::gamepad_button(33));
  apply(E::GamepadButton{0, 1, false});
  EXPECT_FALSE(InputState::gamepad_button(1));

  apply(E::TypingStarted{});
  EXPECT_TRUE(InputState::is_typing());
  apply(E::TypingFinished{});
  EXPECT_FALSE(InputState::is_typing());

  apply(E::TransitionFinished{3});  // nothing running there: no change
  EXPECT_EQ(InputState::transition_effect(3), "");
  apply(E::TransitionStarted{3, "fade"});
  EXPECT_EQ(InputState::transition_effect(3), "fade");
  EXPECT_EQ(InputState::transition_effect(4), "");
  apply(E::TransitionFinished{3});
  EXPECT_EQ(InputState::transition_effect(3), "");

  InputState::set_screen_size(320, 200);
  E::Ready only_width;
  // The height is left unset, so the width stays 320: a size is taken over when both parts are
  // present.
  only_width.width = 640;
  apply(only_width);
  EXPECT_EQ(InputState::screen_width(), 320u);
  E::Ready both;
  both.width = 640;
  both.height = 480;
  apply(both);
  EXPECT_EQ(InputState::screen_width(), 640u);
  EXPECT_EQ(InputState::screen_height(), 480u);
  apply(E::WindowResized{1000, 1000});  // physical pixels: the logical size stays
  EXPECT_EQ(InputState::screen_width(), 640u);
}

TEST_F(InputStateTest, ResetKeepsOnlyScreenSizeAndPressPosition) {
  InputState::set_screen_size(800, 600);
  apply(E::KeyDown{"A", 1, 0});
  apply(E::MouseMove{5, 6});
  apply(E::MouseDown{0, 7, 8});
  apply(E::GamepadConnected{0});
  apply(E::GamepadAxis{0, 2, 1.0f});
  apply(E::GamepadButton{0, 4, true});
  apply(E::TypingStarted{});
  apply(E::TransitionStarted{1, "wipe"});
  InputState::set_player_key(2, "a", true);
  InputState::reset();

  EXPECT_FALSE(InputState::is_key_down("A"));
  EXPECT_EQ(InputState::held_key_count(), 0u);
  EXPECT_EQ(InputState::last_key(), "");
  EXPECT_EQ(InputState::mouse_position(), std::make_pair(0, 0));
  EXPECT_EQ(InputState::mouse_buttons(), 0);
  EXPECT_FALSE(InputState::is_pointer_down());
  EXPECT_FALSE(InputState::gamepad_connected());
  EXPECT_FLOAT_EQ(InputState::gamepad_axis(2), 0.0f);
  EXPECT_FALSE(InputState::gamepad_button(4));
  EXPECT_FALSE(InputState::is_typing());
  EXPECT_EQ(InputState::transition_effect(1), "");
  EXPECT_FALSE(InputState::is_player_key_down(2, "A"));
  EXPECT_EQ(InputState::screen_width(), 800u);
  EXPECT_EQ(InputState::screen_height(), 600u);
  EXPECT_EQ(InputState::press_position(), std::make_pair(7, 8));
}

TEST_F(InputStateTest, ConcurrentPressesAndReadsKeepTheCountConsistent) {
  // What these reads return depends on timing, so the results are dropped; the thread is there to
  // overlap the changes made below.
  std::thread reader([] {
    for (int i = 0; i < 20000; ++i) {
      (void)InputState::is_key_down("K0");
      (void)InputState::last_key();
      (void)InputState::held_key_count();
    }
  });
  for (int i = 0; i < 2000; ++i) {
    // i % 4 cycles through k0 to k3. Two presses and one release make a full round, since the
    // repeated press must not count twice; after 2000 rounds nothing is held.
    const std::string k = "k" + std::to_string(i % 4);
    InputState::key_down(k);
    InputState::key_down(k);
    InputState::key_up(k);
  }
  // The join must come before the final checks and before the thread object goes away: destroying
  // a std::thread that is still joinable ends the program.
  reader.join();
  EXPECT_EQ(InputState::held_key_count(), 0u);
  EXPECT_EQ(InputState::last_key(), "");
}

}  // namespace
}  // namespace zv::builtins
