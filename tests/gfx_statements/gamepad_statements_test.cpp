// The GAMEPAD settings statements: what each sends the engine.
#include <gtest/gtest.h>

#include <cmath>

#include "gfx/channel.h"
#include "graphics_program.h"

namespace zv::gfx_statements {
namespace {

using testing::GraphicsProgramTest;

// Values are clamped before they are sent, since the recorded commands already hold the result:
// 1.5 arrives as 1 and -2 as 0. A numeric string counts as its number, and "soft" gives 0 without
// a runtime error.
TEST_F(GraphicsProgramTest, GamepadAlphaIsANumberClampedToOne) {
  auto r = run(
      "GAMEPAD ALPHA 1.5\nGAMEPAD ALPHA -2\nGAMEPAD ALPHA \"0.25\"\nGAMEPAD ALPHA 0.1\n"
      "GAMEPAD ALPHA \"soft\"\n");
  EXPECT_TRUE(r.errors.empty());
  std::vector<float> sent;
  for (const auto& c : r.sent<gfx::GfxCommand::GamepadSetAlpha>()) sent.push_back(c.alpha);
  // Exact float equality holds for 0.1 because both sides are rounded to the same nearest float.
  EXPECT_EQ(sent, (std::vector<float>{1.0f, 0.0f, 0.25f, 0.1f, 0.0f}));
}

TEST_F(GraphicsProgramTest, GamepadSettingsStatementsSendTheirCommandsUnbracketed) {
  auto r = run(
      "GAMEPAD SETIMAGE \"a\", \"hero.png\"\nGAMEPAD SETIMAGE \"start\", 7\n"
      "GAMEPAD DPAD JOYSTICK\nGAMEPAD DPAD BUTTONS\nGAMEPAD PHYSICAL ON\nGAMEPAD PHYSICAL OFF\n"
      "GAMEPAD RESET\n");
  // The streamed text is evaluated only on failure, so front() is not called on an empty list.
  EXPECT_TRUE(r.errors.empty()) << r.errors.front().dump();
  std::vector<std::string> seen;
  // Unexpected commands are listed too, so a frame bracket around a setting would break the
  // comparison below.
  for (const auto& c : r.commands) {
    if (const auto* i = std::get_if<gfx::GfxCommand::GamepadSetButtonImage>(&c.v))
      seen.push_back("image " + i->button + "=" + i->texture);
    else if (const auto* d = std::get_if<gfx::GfxCommand::GamepadDpadMode>(&c.v))
      seen.push_back(d->joystick ? "joystick" : "buttons");
    else if (const auto* p = std::get_if<gfx::GfxCommand::PhysicalGamepadEnabled>(&c.v))
      seen.push_back(p->enabled ? "physical on" : "physical off");
    else if (std::get_if<gfx::GfxCommand::GamepadReset>(&c.v))
      seen.push_back("reset");
    else
      seen.push_back("other command " + std::to_string(c.tag()));
  }
  // The image name keeps its letter case; the button name is upper-cased.
  EXPECT_EQ(seen, (std::vector<std::string>{"image A=hero.png", "image START=7", "joystick", "buttons",
                                            "physical on", "physical off", "reset"}));
  // The seven settings were all found among the fire-and-forget commands, so this single blocking
  // request is none of them.
  ASSERT_EQ(r.requests.size(), 1u);
}

}  // namespace
}  // namespace zv::gfx_statements
