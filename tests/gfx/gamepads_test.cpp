// The on-screen gamepad, the physical gamepads over a fake library, and how the engine turns both
// into events and draws layer 255.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>

#include "engine_fixture.h"
#include "gfx/physical_gamepad.h"
#include "gfx/virtual_gamepad.h"

namespace zv::gfx::testing {
namespace {

using Keys = std::vector<GamepadKey>;
constexpr std::uint64_t kMouse = VirtualGamepad::kMousePointer;

GamepadKey down(const std::string& k) { return {k, true}; }
GamepadKey up(const std::string& k) { return {k, false}; }

// ---- On-screen gamepad ----

class VirtualPad : public ::testing::Test {
 protected:
  void SetUp() override {
    pad.show(800, 600);
    pad.map_button("A", "SPACE");
    pad.map_button("X", "Z");
    for (const char* d : {"UP", "DOWN", "LEFT", "RIGHT"}) pad.map_button(d, std::string("K_") + d);
  }
  VirtualGamepad pad;
};

TEST_F(VirtualPad, HitsReachRadiusTimesOnePointThree) {
  // "A" sits at (720, 444); its reach is 0.065 x 600 x 1.3 = 50.7 pixels (in f32 arithmetic).
  struct Case {
    float x, y;
    std::optional<std::string_view> hit;
  };
  const Case cases[] = {
      {720, 444, "A"},        {770.69f, 444, "A"},   {720, 444 + 50.69f, "A"}, {770.72f, 444, std::nullopt},
      {771, 444, std::nullopt},
      {720, 444 - 51, std::nullopt}, {592, 444, "X"}, {400, 444, "START"},     {144, 342, "UP"},
      {10, 10, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(pad.hit_test(c.x, c.y), c.hit) << c.x << "," << c.y;
  pad.set_dpad_mode(true);
  EXPECT_EQ(pad.hit_test(144, 342), std::nullopt);  // the d-pad is gone in joystick mode
}

TEST_F(VirtualPad, PointersPressSlideAndRelease) {
  pad.pointer_down(kMouse, 592, 444);  // X
  EXPECT_EQ(pad.take_pending_keys(), (Keys{down("Z")}));
  pad.pointer_move(kMouse, 600, 450);  // still X: nothing
  pad.pointer_move(kMouse, 720, 444);  // slid onto A
  EXPECT_EQ(pad.take_pending_keys(), (Keys{up("Z"), down("SPACE")}));
  pad.pointer_up(kMouse);
  EXPECT_EQ(pad.take_pending_keys(), (Keys{up("SPACE")}));

  // A button without a map entry lights up but gives no key.
  pad.pointer_down(7, 656, 342);  // Y
  EXPECT_TRUE(pad.held().count("Y"));
  EXPECT_TRUE(pad.take_pending_keys().empty());
  pad.pointer_up(7);

  // Two fingers on one button: the first to lift releases it.
  pad.pointer_down(1, 720, 444);
  pad.pointer_down(2, 722, 446);
  pad.pointer_up(1);
  EXPECT_EQ(pad.take_pending_keys(), (Keys{down("SPACE"), up("SPACE")}));
  pad.pointer_up(2);
  EXPECT_TRUE(pad.take_pending_keys().empty());

  // A pointer that went down outside every button presses nothing by moving onto one.
  pad.pointer_down(3, 10, 10);
  pad.pointer_move(3, 720, 444);
  EXPECT_TRUE(pad.take_pending_keys().empty());
}

TEST_F(VirtualPad, HidingAndResettingReleaseHeldKeys) {
  pad.pointer_down(kMouse, 720, 444);
  pad.pointer_down(5, 592, 444);
  (void)pad.take_pending_keys();
  // GAMEPAD RESET while held: the key goes up now, and the later release reports nothing.
  pad.reset_map();
  EXPECT_EQ(pad.take_pending_keys(), (Keys{up("SPACE"), up("Z")}));
  pad.pointer_up(kMouse);
  EXPECT_TRUE(pad.take_pending_keys().empty());

  pad.map_button("X", "Z");
  pad.hide();
  EXPECT_EQ(pad.take_pending_keys(), (Keys{up("Z")}));
  EXPECT_TRUE(pad.held().empty());
  pad.pointer_down(kMouse, 720, 444);  // hidden: nothing
  EXPECT_TRUE(pad.held().empty());
}

TEST_F(VirtualPad, JoystickGrabsWithinReachAndGivesDirections) {
  pad.set_dpad_mode(true);
  const float cx = 0.18f * 800, cy = 0.74f * 600, m = 600;
  // 0.15 m from the centre: beyond the grab limit (0.144 m) and no d-pad button either.
  pad.pointer_down(kMouse, cx, cy - 0.15f * m);
  EXPECT_FALSE(pad.joystick_grabbed());
  EXPECT_TRUE(pad.held().empty());
  pad.pointer_up(kMouse);
  // 0.14 m up and to the right grabs it with two directions.
  pad.pointer_down(kMouse, cx + 0.099f * m, cy - 0.099f * m);
  EXPECT_TRUE(pad.joystick_grabbed());
  EXPECT_EQ(pad.joystick_directions(), (std::set<std::string>{"RIGHT", "UP"}));
  Keys keys = pad.take_pending_keys();
  std::sort(keys.begin(), keys.end(), [](auto& a, auto& b) { return a.key < b.key; });
  EXPECT_EQ(keys, (Keys{down("K_RIGHT"), down("K_UP")}));
  // Straight down, far outside the base: only DOWN.
  pad.pointer_move(kMouse, cx, cy + 300);
  EXPECT_EQ(pad.joystick_directions(), (std::set<std::string>{"DOWN"}));
  // Within 0.024 m of the centre everything is released.
  pad.pointer_move(kMouse, cx + 0.02f * m, cy);
  EXPECT_TRUE(pad.joystick_directions().empty());
  EXPECT_TRUE(pad.held().empty());
  pad.pointer_move(kMouse, cx - 100, cy);
  pad.pointer_up(kMouse);
  EXPECT_FALSE(pad.joystick_grabbed());
  EXPECT_TRUE(pad.held().empty());
  // Leaving joystick mode while a direction is held releases it.
  pad.pointer_down(kMouse, cx - 60, cy);
  (void)pad.take_pending_keys();
  pad.set_dpad_mode(false);
  EXPECT_EQ(pad.take_pending_keys(), (Keys{up("K_LEFT")}));
}

std::array<std::uint8_t, 4> px(const std::vector<std::uint8_t>& img, std::uint32_t w, int x, int y) {
  const std::size_t i = (static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)) * 4;
  return {img[i], img[i + 1], img[i + 2], img[i + 3]};
}

// Each direction button carries an arrow pointing its way: its white glyph is heavier on the side the
// arrow's base is on, and thin at its tip.
TEST_F(VirtualPad, DirectionButtonsShowTheirArrows) {
  const auto* img = pad.render_overlay();
  ASSERT_NE(img, nullptr);
  struct Case {
    const char* name;
    float cx, cy;  // the button's centre, as fractions of the pad
    int dx, dy;    // the way the arrow points
  } cases[] = {{"UP", 0.18f, 0.57f, 0, -1}, {"DOWN", 0.18f, 0.91f, 0, 1},
               {"LEFT", 0.10f, 0.74f, -1, 0}, {"RIGHT", 0.26f, 0.74f, 1, 0}};
  for (const Case& c : cases) {
    const int cx = static_cast<int>(c.cx * 800), cy = static_cast<int>(c.cy * 600);
    int toward = 0, away = 0;  // white pixels on the tip's side of the centre, and on the base's
    for (int y = cy - 20; y <= cy + 20; ++y) {
      for (int x = cx - 20; x <= cx + 20; ++x) {
        if (px(*img, 800, x, y) != std::array<std::uint8_t, 4>{255, 255, 255, 255}) continue;
        const int along = (x - cx) * c.dx + (y - cy) * c.dy;
        if (along > 0) ++toward;
        if (along < 0) ++away;
      }
    }
    EXPECT_GT(away, 0) << c.name;
    EXPECT_GT(2 * away, 3 * toward) << c.name << ": " << toward << " white pixels toward the tip, " << away << " behind";
  }
}

TEST_F(VirtualPad, OverlayPixels) {
  pad.set_alpha(0.9f);
  pad.pointer_down(kMouse, 720, 444);  // A held
  const auto* img = pad.render_overlay();
  ASSERT_NE(img, nullptr);
  ASSERT_EQ(img->size(), 800u * 600 * 4);
  // Inside A's fill, clear of its glyph and ring: the held fill (0xAA4444 + 76.5) at 255.
  EXPECT_EQ(px(*img, 800, 720 - 30, 444), (std::array<std::uint8_t, 4>{246, 144, 144, 255}));
  // Y, not held: its own fill at alpha 229.
  EXPECT_EQ(px(*img, 800, 656 - 30, 342), (std::array<std::uint8_t, 4>{0x44, 0x44, 0xAA, 229}));
  // The centre of A carries its white glyph; far from every button the overlay is clear.
  EXPECT_EQ(px(*img, 800, 720, 444), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
  EXPECT_EQ(px(*img, 800, 400, 100), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
  // The ring (thickness 3) at A's edge (radius 39).
  EXPECT_EQ(px(*img, 800, 720 + 38, 444), (std::array<std::uint8_t, 4>{0xCC, 0x66, 0x66, 255}));
  // The picture is kept while nothing changes, and redrawn when something does.
  const std::uint64_t rev = pad.revision();
  pad.pointer_move(kMouse, 721, 444);
  EXPECT_EQ(pad.revision(), rev);
  pad.pointer_up(kMouse);
  EXPECT_NE(pad.revision(), rev);
  EXPECT_EQ(px(*pad.render_overlay(), 800, 720 - 30, 444), (std::array<std::uint8_t, 4>{0xAA, 0x44, 0x44, 229}));
}

TEST_F(VirtualPad, CustomImagesReplaceTheirButtonsAndFollowTheSize) {
  pad.set_button_image("A", "hero");
  pad.set_button_image("UP", "arrow");
  EXPECT_EQ(pad.button_images(),
            (std::vector<GamepadButtonImage>{{"arrow", 144, 342, 84, false}, {"hero", 720, 444, 78, false}}));
  EXPECT_EQ(px(*pad.render_overlay(), 800, 720 - 30, 444)[3], 0);  // A is left to its picture
  pad.pointer_down(kMouse, 720, 444);
  EXPECT_TRUE(pad.button_images()[1].pressed);
  pad.set_dpad_mode(true);
  ASSERT_EQ(pad.button_images().size(), 1u);  // the d-pad's picture goes with the d-pad
  // Showing again after the screen changed moves and rescales everything.
  pad.show(1600, 1200);
  EXPECT_EQ(pad.button_images()[0], (GamepadButtonImage{"hero", 1440, 888, 156, true}));
  EXPECT_EQ(pad.hit_test(1440, 888), std::optional<std::string_view>("A"));
}

// ---- Physical gamepads over a fake library ----

struct FakePads {
  std::deque<PadEvent> events;
  std::vector<std::pair<std::uint32_t, bool>> pads;
  std::map<std::uint32_t, std::array<float, 4>> axes;
  int starts = 0;
  bool fail_start = false;

  void press(std::uint32_t pad, PadButton b, bool is_down = true) {
    events.push_back({is_down ? PadEvent::Kind::ButtonDown : PadEvent::Kind::ButtonUp, pad, b});
  }
};

class FakeLibrary final : public GamepadLibrary {
 public:
  explicit FakeLibrary(FakePads& p) : p_(p) {}
  std::optional<PadEvent> next_event() override {
    if (p_.events.empty()) return std::nullopt;
    PadEvent e = p_.events.front();
    p_.events.pop_front();
    return e;
  }
  std::vector<std::pair<std::uint32_t, bool>> gamepads() override { return p_.pads; }
  float axis(std::uint32_t pad, int a) override { return p_.axes[pad][static_cast<std::size_t>(a)]; }

 private:
  FakePads& p_;
};

class PhysicalPadTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    E->physical_gamepad().set_library_factory([this]() -> std::unique_ptr<GamepadLibrary> {
      ++fake.starts;
      if (fake.fail_start) return nullptr;
      return std::make_unique<FakeLibrary>(fake);
    });
    for (auto [b, k] : {std::pair{"A", "SPACE"}, {"UP", "W"}, {"RIGHT", "D"}, {"DOWN", "S"}, {"LB", "Q"}})
      run(GfxCommand::GamepadMapButton{b, k});
  }

  void enable(bool on) {
    ::testing::internal::CaptureStderr();
    run(GfxCommand::PhysicalGamepadEnabled{on});
    stderr_text = ::testing::internal::GetCapturedStderr();
  }

  // The key events of one poll as "+KEY" / "-KEY", sorted; the axis events counted apart.
  std::vector<std::string> poll_keys() {
    std::vector<std::string> out;
    axis_events.clear();
    for (const GfxEvent& e : E->poll_events()) {
      if (auto* d = e.get<GfxEvent::KeyDown>()) out.push_back("+" + d->key);
      if (auto* u = e.get<GfxEvent::KeyUp>()) out.push_back("-" + u->key);
      if (auto* a = e.get<GfxEvent::GamepadAxis>()) axis_events.push_back(*a);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  FakePads fake;
  std::string stderr_text;
  std::vector<GfxEvent::GamepadAxis> axis_events;
};

using Strs = std::vector<std::string>;

TEST_F(PhysicalPadTest, SwitchOnStartsTheLibraryOnceAndReportsAxesEveryFrame) {
  EXPECT_TRUE(poll_keys().empty());
  EXPECT_TRUE(axis_events.empty());  // off: nothing at all
  enable(true);
  EXPECT_EQ(stderr_text, "[tivragfx] Received PhysicalGamepadEnabled command: enabled=true\n");
  EXPECT_TRUE(poll_keys().empty());
  EXPECT_EQ(axis_events, (std::vector<GfxEvent::GamepadAxis>{{0, 0, 0.0f}, {0, 1, 0.0f}, {0, 2, 0.0f}, {0, 3, 0.0f}}));
  fake.pads = {{4, false}, {9, true}};
  fake.axes[9] = {0.25f, -0.75f, 1.0f, -1.0f};
  (void)poll_keys();
  EXPECT_EQ(axis_events, (std::vector<GfxEvent::GamepadAxis>{{0, 0, 0.25f}, {0, 1, -0.75f}, {0, 2, 1.0f}, {0, 3, -1.0f}}));
  enable(false);
  EXPECT_EQ(stderr_text, "[tivragfx] Received PhysicalGamepadEnabled command: enabled=false\n");
  enable(true);
  EXPECT_EQ(fake.starts, 1);
}

TEST_F(PhysicalPadTest, AFailedStartIsSilent) {
  fake.fail_start = true;
  enable(true);
  fake.press(0, PadButton::A);
  EXPECT_TRUE(poll_keys().empty());
  EXPECT_EQ(axis_events.size(), 4u);
  EXPECT_FALSE(E->physical_gamepad().has_library());
}

TEST_F(PhysicalPadTest, ButtonsOnTwoPadsAndDisconnects) {
  enable(true);
  fake.pads = {{1, true}, {2, true}};
  fake.press(1, PadButton::A);
  EXPECT_EQ(poll_keys(), (Strs{"+SPACE"}));
  EXPECT_TRUE(poll_keys().empty());  // held: nothing more
  fake.press(2, PadButton::A);
  fake.press(2, PadButton::X);  // unmapped: no key
  EXPECT_TRUE(poll_keys().empty());
  fake.press(1, PadButton::A, false);  // the other pad still holds it
  EXPECT_TRUE(poll_keys().empty());
  fake.press(2, PadButton::LB);
  EXPECT_EQ(poll_keys(), (Strs{"+Q"}));
  fake.events.push_back({PadEvent::Kind::Disconnected, 2, PadButton::A});
  EXPECT_EQ(poll_keys(), (Strs{"-Q", "-SPACE"}));
}

TEST_F(PhysicalPadTest, StickDirectionsAndTheDpadShareKeys) {
  enable(true);
  fake.pads = {{0, true}};
  fake.axes[0] = {0.5f, 0.5f, 0, 0};  // exactly 0.5: no direction
  EXPECT_TRUE(poll_keys().empty());
  fake.axes[0] = {0.8f, 0.9f, 0, 0};  // upper right
  EXPECT_EQ(poll_keys(), (Strs{"+D", "+W"}));
  fake.axes[0] = {0, 0, 0, 0};
  EXPECT_EQ(poll_keys(), (Strs{"-D", "-W"}));

  // D-pad up held and the stick pushed up: one press. Letting go of the d-pad while the stick
  // still points up releases the key; it comes back only when the stick re-enters UP.
  fake.press(0, PadButton::Up);
  EXPECT_EQ(poll_keys(), (Strs{"+W"}));
  fake.axes[0] = {0, 1.0f, 0, 0};
  EXPECT_TRUE(poll_keys().empty());
  fake.press(0, PadButton::Up, false);
  EXPECT_EQ(poll_keys(), (Strs{"-W"}));
  EXPECT_TRUE(poll_keys().empty());
  fake.axes[0] = {0, 0, 0, 0};  // leaving UP reports its key up once more
  EXPECT_EQ(poll_keys(), (Strs{"-W"}));
  fake.axes[0] = {0, -1.0f, 0, 0};
  EXPECT_EQ(poll_keys(), (Strs{"+S"}));
}

TEST_F(PhysicalPadTest, SwitchingOffOrResettingReleasesHeldKeys) {
  enable(true);
  fake.pads = {{0, true}};
  fake.press(0, PadButton::A);
  fake.axes[0] = {1.0f, 0, 0, 0};
  EXPECT_EQ(poll_keys(), (Strs{"+D", "+SPACE"}));
  // Off while held: the keys go up at once, and no axes are reported any more.
  enable(false);
  EXPECT_EQ(poll_keys(), (Strs{"-D", "-SPACE"}));
  EXPECT_TRUE(axis_events.empty());
  // On again with the button still down: pressed again.
  enable(true);
  EXPECT_EQ(poll_keys(), (Strs{"+D", "+SPACE"}));
  // GAMEPAD RESET while held: released now; the later release finds no mapping.
  run(GfxCommand::GamepadReset{});
  EXPECT_EQ(poll_keys(), (Strs{"-D", "-SPACE"}));
  fake.press(0, PadButton::A, false);
  fake.axes[0] = {0, 0, 0, 0};
  EXPECT_TRUE(poll_keys().empty());
}

// ---- The engine's side ----

TEST_F(EngineTest, GamepadCommandsDriveTheOnScreenPadAndItsKeysBecomeEvents) {
  open(800, 600);
  run(GfxCommand::VirtualGamepadVisible{true});
  run(GfxCommand::GamepadMapButton{"A", "SPACE"});
  run(GfxCommand::GamepadSetAlpha{1.7f});
  EXPECT_EQ(E->virtual_gamepad().alpha(), 1.0f);
  run(GfxCommand::GamepadSetAlpha{-3.0f});
  EXPECT_EQ(E->virtual_gamepad().alpha(), 0.0f);
  run(GfxCommand::GamepadDpadMode{true});
  EXPECT_TRUE(E->virtual_gamepad().joystick_mode());

  R->scripted_events.push_back({RawWindowEvent::mouse_button(true, 0, 720, 444)});
  R->scripted_events.push_back({RawWindowEvent::mouse_move(592, 444)});  // off A: released
  R->scripted_events.push_back({RawWindowEvent::touch(RawWindowEvent::Kind::TouchStart, 720, 444, 42),
                                RawWindowEvent::touch(RawWindowEvent::Kind::TouchEnd, 720, 444, 42)});
  auto keys_of = [](const std::vector<GfxEvent>& evs) {
    std::vector<std::string> out;
    for (const auto& e : evs) {
      if (auto* d = e.get<GfxEvent::KeyDown>()) out.push_back("+" + d->key);
      if (auto* u = e.get<GfxEvent::KeyUp>()) out.push_back("-" + u->key);
    }
    return out;
  };
  EXPECT_EQ(keys_of(E->poll_events()), (Strs{"+SPACE"}));
  EXPECT_EQ(keys_of(E->poll_events()), (Strs{"-SPACE"}));  // slid onto X, which has no mapping
  EXPECT_EQ(keys_of(E->poll_events()), (Strs{"+SPACE", "-SPACE"}));
  // A right click never presses.
  R->scripted_events.push_back({RawWindowEvent::mouse_button(true, 2, 720, 444)});
  EXPECT_EQ(keys_of(E->poll_events()), (Strs{}));
  // The engine reset between the splash and the game keeps the gamepad as it is.
  run(GfxCommand::ResetAllLayers{});
  EXPECT_TRUE(E->virtual_gamepad().visible());
}

TEST_F(EngineTest, Layer255ShowsTheOverlayFromTheNextFrameAndGoesWhenHidden) {
  open(800, 600);
  image("hero", 4, 4);
  run(GfxCommand::VirtualGamepadVisible{true});
  run(GfxCommand::GamepadSetAlpha{0.9f});
  run(GfxCommand::GamepadSetButtonImage{"B", "hero"});
  E->update_and_render();
  const TextureId overlay_layer = layer_tex(255);
  // The overlay arrives in layer 255, a custom picture over B's place.
  EXPECT_EQ(R->pixel(overlay_layer, 656 - 30, 342), rgba(0x44, 0x44, 0xAA, 229));
  EXPECT_EQ(R->pixel(overlay_layer, 656, 546), rgba(255, 255, 255, 255));
  // Layer 255 was not in this frame's list yet; the next frame composes it last.
  auto draws_of = [&] {
    std::vector<std::string> out;
    for (const auto& c : R->calls_starting("draw_texture " + std::to_string(overlay_layer))) out.push_back(c);
    return out;
  };
  EXPECT_TRUE(draws_of().empty());
  R->clear_log();
  E->update_and_render();
  EXPECT_EQ(draws_of().size(), 1u);
  // Nothing changed: layer 255 is not drawn again.
  EXPECT_TRUE(R->calls_starting("draw_to_texture " + std::to_string(overlay_layer)).empty());
  run(GfxCommand::VirtualGamepadVisible{false});
  E->update_and_render();
  EXPECT_FALSE(E->layers().render_target(255).has_value());
}

}  // namespace
}  // namespace zv::gfx::testing
