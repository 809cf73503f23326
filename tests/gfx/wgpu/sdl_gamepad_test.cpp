// The SDL gamepad library with SDL's virtual joystick attached as a game controller (no hardware).
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include "gfx/engine.h"
#include "gfx/recording_renderer.h"
#include "gfx/wgpu/sdl_gamepad.h"

namespace zv::gfx {
namespace {

// Follows input from an SDL controller through GfxEngine to key events. The helper turns a batch
// of events into sorted strings, "+" for a press and "-" for a release, and can count axis events
// as well. The test maps buttons to keys, enables the physical gamepad, attaches a virtual pad and
// then alternates state changes with poll_events, comparing what each poll returns.
std::vector<std::string> key_events(const std::vector<GfxEvent>& evs, int* axes = nullptr) {
  std::vector<std::string> out;
  if (axes) *axes = 0;
  for (const auto& e : evs) {
    if (auto* d = e.get<GfxEvent::KeyDown>()) out.push_back("+" + d->key);
    if (auto* u = e.get<GfxEvent::KeyUp>()) out.push_back("-" + u->key);
    if (axes && e.get<GfxEvent::GamepadAxis>()) ++*axes;
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(SdlGamepad, AVirtualControllerPressesMappedKeys) {
  GfxEngine engine(std::make_unique<RecordingRenderer>());
  engine.physical_gamepad().set_library_factory(sdl_gamepad_library);
  for (auto [b, k] : {std::pair{"A", "SPACE"}, {"UP", "UP"}, {"RIGHT", "RIGHT"}})
    (void)engine.handle_command(GfxCommand::GamepadMapButton{b, k});
  ::testing::internal::CaptureStderr();
  (void)engine.handle_command(GfxCommand::PhysicalGamepadEnabled{true});
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(engine.physical_gamepad().has_library()) << SDL_GetError();

  SDL_VirtualJoystickDesc desc{};
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = SDL_CONTROLLER_AXIS_MAX;
  desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  desc.name = "virtual test pad";
  const int index = SDL_JoystickAttachVirtualEx(&desc);
  ASSERT_GE(index, 0) << SDL_GetError();
  SDL_Joystick* stick = SDL_JoystickOpen(index);
  ASSERT_NE(stick, nullptr) << SDL_GetError();

  int axes = 0;
  // The first poll after attaching presses no key but reports four axis events.
  EXPECT_TRUE(key_events(engine.poll_events(), &axes).empty());
  EXPECT_EQ(axes, 4);

  SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_A, 1);
  EXPECT_EQ(key_events(engine.poll_events()), (std::vector<std::string>{"+SPACE"}));
  // A button that stays down gives no second press, as polls report changes and not held state.
  EXPECT_TRUE(key_events(engine.poll_events()).empty());
  SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_A, 0);
  EXPECT_EQ(key_events(engine.poll_events()), (std::vector<std::string>{"-SPACE"}));

  // Stick up and to the right (SDL's y grows downwards).
  SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_LEFTX, 32767);
  // Up is negative in SDL, while the engine's second axis reads +1, so the sign is flipped on the
  // way. The stick also presses the keys mapped to RIGHT and UP.
  SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_LEFTY, -32768);
  EXPECT_EQ(key_events(engine.poll_events(), &axes), (std::vector<std::string>{"+RIGHT", "+UP"}));
  EXPECT_EQ(axes, 4);
  EXPECT_FLOAT_EQ(engine.physical_gamepad().axes()[0], 1.0f);
  EXPECT_FLOAT_EQ(engine.physical_gamepad().axes()[1], 1.0f);  // clamped

  // Pulling the controller out releases what it held.
  SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_A, 1);
  EXPECT_EQ(key_events(engine.poll_events()), (std::vector<std::string>{"+SPACE"}));
  SDL_JoystickClose(stick);
  ASSERT_EQ(SDL_JoystickDetachVirtual(index), 0) << SDL_GetError();
  // The stick was never centred and the button never let go, so the detach alone has to release
  // all three keys.
  EXPECT_EQ(key_events(engine.poll_events(), &axes), (std::vector<std::string>{"-RIGHT", "-SPACE", "-UP"}));
  EXPECT_EQ(axes, 4);
}

}  // namespace
}  // namespace zv::gfx
