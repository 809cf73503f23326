// Window input translation: raw window events from the renderer become engine events.
#include <gtest/gtest.h>

#include "gfx/engine_fixture.h"

namespace zv::gfx {
namespace {

using K = RawWindowEvent::Kind;

class EngineEvents : public testing::EngineTest {
 protected:
  std::vector<GfxEvent> poll(std::vector<RawWindowEvent> batch) {
    R->scripted_events.push_back(std::move(batch));
    return E->poll_events();
  }
  static RawWindowEvent down(std::string key, std::uint32_t code) {
    return RawWindowEvent::key_down(code, key);
  }
  static RawWindowEvent up(std::string key, std::uint32_t code) { return RawWindowEvent::key_up(code, key); }
  void start_line_input(std::uint8_t layer = 0, std::int32_t x = 0, std::int32_t y = 0) {
    LineInputState& li = E->line_input();
    li.active = true;
    li.text.clear();
    li.layer = layer;
    li.x = x;
    li.y = y;
    R->enable_text_input();
  }
};

TEST_F(EngineEvents, RepeatsGiveOneKeyDownAndReleaseGivesOneKeyUp) {
  const auto evs = poll({down("Left", 80), down("Left", 80), down("Left", 80), up("Left", 80)});
  EXPECT_EQ(evs, (std::vector<GfxEvent>{GfxEvent::KeyDown{"Left", 80, 0}, GfxEvent::KeyUp{"Left", 80, 0}}));
  // A release whose press was never reported gives nothing.
  EXPECT_TRUE(poll({up("x", 27), up("Space", 0)}).empty());
}

TEST_F(EngineEvents, ReleasingAModifierFirstNeverLeavesAKeyHeld) {
  // Shift, A, release Shift, release the same physical key now reported as "a".
  auto evs = poll({down("Shift", 225), down("A", 4), up("Shift", 225), up("a", 4)});
  EXPECT_EQ(evs, (std::vector<GfxEvent>{GfxEvent::KeyDown{"Shift", 225, 0}, GfxEvent::KeyDown{"A", 4, 0},
                                        GfxEvent::KeyUp{"Shift", 225, 0}, GfxEvent::KeyUp{"A", 4, 0}}));
  EXPECT_TRUE(E->state().pressed_keys.empty());
  // The next press of the key is reported again.
  evs = poll({down("a", 4), up("a", 4)});
  EXPECT_EQ(evs, (std::vector<GfxEvent>{GfxEvent::KeyDown{"a", 4, 0}, GfxEvent::KeyUp{"a", 4, 0}}));

  // Two physical keys with one name (both Shift keys): one KeyDown, and the KeyUp only once both
  // are released.
  evs = poll({down("Shift", 225), down("Shift", 229), up("Shift", 225)});
  EXPECT_EQ(evs, (std::vector<GfxEvent>{GfxEvent::KeyDown{"Shift", 225, 0}}));
  evs = poll({up("Shift", 229)});
  EXPECT_EQ(evs, (std::vector<GfxEvent>{GfxEvent::KeyUp{"Shift", 229, 0}}));

  // Keys without a physical code are matched by name.
  evs = poll({down("Up", 0), down("Up", 0), up("Up", 0)});
  EXPECT_EQ(evs, (std::vector<GfxEvent>{GfxEvent::KeyDown{"Up", 0, 0}, GfxEvent::KeyUp{"Up", 0, 0}}));
}

TEST_F(EngineEvents, PointerTouchWheelCloseAndResize) {
  const auto evs =
      poll({RawWindowEvent::mouse_move(5, 6), RawWindowEvent::mouse_button(true, 2, 5, 6),
            RawWindowEvent::wheel(0, -1), RawWindowEvent::mouse_button(false, 2, 5, 6),
            RawWindowEvent::touch(K::TouchStart, 20, 30, 7), RawWindowEvent::touch(K::TouchMove, 21, 31, 7),
            RawWindowEvent::touch(K::TouchEnd, 22, 32, 7), RawWindowEvent::resized(800, 600),
            RawWindowEvent::simple(K::FocusGained), RawWindowEvent::simple(K::RedrawRequested),
            RawWindowEvent::closed()});
  EXPECT_EQ(evs, (std::vector<GfxEvent>{GfxEvent::MouseMove{5, 6}, GfxEvent::MouseDown{2, 5, 6},
                                        GfxEvent::MouseWheel{0, -1}, GfxEvent::MouseUp{2, 5, 6},
                                        GfxEvent::MouseMove{20, 30}, GfxEvent::MouseDown{0, 20, 30},
                                        GfxEvent::MouseMove{21, 31}, GfxEvent::MouseUp{0, 22, 32},
                                        GfxEvent::WindowResized{800, 600}, GfxEvent::WindowClosed{}}));
  // The lift does not move the stored pointer.
  EXPECT_EQ(E->state().mouse_x, 21);
  EXPECT_EQ(E->state().mouse_y, 31);
  EXPECT_EQ(E->state().mouse_buttons, 0);
  poll({RawWindowEvent::mouse_button(true, 9, 0, 0)});
  EXPECT_EQ(E->state().mouse_buttons, 0b10);
}

TEST_F(EngineEvents, LineInputTakesKeysAndTextAndReportsTheLineLast) {
  open();
  start_line_input();
  auto evs = poll({down("h", 11), RawWindowEvent::text_input("h"), down("é", 12),
                   RawWindowEvent::text_input("é"), down("Backspace", 42), down("i", 13),
                   RawWindowEvent::text_input("i"), down("Enter", 40), RawWindowEvent::mouse_move(1, 2)});
  // No key events while typing; the completed line comes after every other event of the poll.
  EXPECT_EQ(evs, (std::vector<GfxEvent>{GfxEvent::MouseMove{1, 2}, GfxEvent::LineInputComplete{"hi"}}));
  EXPECT_FALSE(E->line_input().active);
  EXPECT_FALSE(R->text_input_enabled());
  // Releases of keys pressed during line input give nothing.
  EXPECT_TRUE(poll({up("h", 11), up("Enter", 40)}).empty());

  // Escape cancels and never reaches the program as a key.
  start_line_input();
  evs = poll({RawWindowEvent::text_input("abc"), down("Escape", 41)});
  EXPECT_EQ(evs, (std::vector<GfxEvent>{GfxEvent::LineInputCancelled{}}));
  EXPECT_EQ(E->line_input().text, "");

  // Text typed while no line input runs is dropped.
  EXPECT_TRUE(poll({RawWindowEvent::text_input("zz")}).empty());

  // An empty line is still reported.
  start_line_input();
  evs = poll({down("Backspace", 42), down("KpEnter", 88)});
  EXPECT_EQ(evs, (std::vector<GfxEvent>{GfxEvent::LineInputComplete{""}}));
}

// A quick typist goes on typing while the program answers the line: what is typed after the Enter,
// and before the next line input starts, is that line's. The keys still reach the program as before.
TEST_F(EngineEvents, KeysTypedAheadOfALineInputAreItsOwn) {
  open();
  const auto start = [this] { run(GfxCommand::StartLineInput{}); };
  // A key as the window reports it: Enter's text is "\r", Backspace has none.
  const auto typed = [](std::string key, std::uint32_t code) {
    std::vector<RawWindowEvent> evs{down(key, code)};
    if (key.size() == 1 || key == "Enter")
      evs.push_back(RawWindowEvent::text_input(key == "Enter" ? "\r" : key));
    evs.push_back(up(key, code));
    return evs;
  };
  start();
  EXPECT_EQ(poll({RawWindowEvent::text_input("take key"), down("Enter", 40), RawWindowEvent::text_input("\r"),
                  up("Enter", 40)}),
            (std::vector<GfxEvent>{GfxEvent::LineInputComplete{"take key"}}));
  // "ex", Backspace, "ast", Enter, then "n": two lines ahead, the second one not ended yet.
  std::vector<RawWindowEvent> ahead;
  std::vector<GfxEvent> seen;
  const std::vector<std::pair<std::string, std::uint32_t>> keys = {
      {"e", 8}, {"x", 27}, {"Backspace", 42}, {"a", 4}, {"s", 22}, {"t", 23}, {"Enter", 40}, {"n", 17}};
  for (const auto& [key, code] : keys) {
    for (RawWindowEvent& ev : typed(key, code)) ahead.push_back(std::move(ev));
    seen.push_back(GfxEvent::KeyDown{key, code, 0});
    seen.push_back(GfxEvent::KeyUp{key, code, 0});
  }
  EXPECT_EQ(poll(ahead), seen);  // the program sees every key, as when no line was asked for
  start();
  EXPECT_FALSE(E->line_input().active);  // its Enter was typed already
  EXPECT_EQ(poll({}), (std::vector<GfxEvent>{GfxEvent::LineInputComplete{"east"}}));
  start();
  EXPECT_TRUE(E->line_input().active);
  EXPECT_EQ(E->line_input().text, "n");
  EXPECT_EQ(poll({down("Enter", 40)}), (std::vector<GfxEvent>{GfxEvent::LineInputComplete{"n"}}));

  // A program that read the keys meanwhile cancels before it asks: nothing typed ahead is kept, nor
  // anything typed until a line ends with Enter again.
  poll({RawWindowEvent::text_input("y")});
  run(GfxCommand::CancelLineInput{});
  poll({RawWindowEvent::text_input("z")});
  start();
  EXPECT_EQ(E->line_input().text, "");
  EXPECT_TRUE(events.empty());  // no line was cancelled
  // The end of a program keeps nothing either.
  poll({down("Enter", 40)});
  poll({RawWindowEvent::text_input("zz")});
  run(GfxCommand::ResetAllLayers{});
  start();
  EXPECT_EQ(E->line_input().text, "");

  // What is kept ahead is bounded in letters (a wide letter counts once and is never cut), but no Enter
  // is dropped: past the bound the lines still end where they were ended, empty ones included.
  poll({down("Enter", 40)});
  constexpr std::size_t kBound = LineInputState::kMaxTypedAheadLetters;
  std::vector<RawWindowEvent> many(kBound - 2, RawWindowEvent::text_input("w"));
  many.push_back(RawWindowEvent::text_input("\xC3\xA9\xC3\xA9\xC3\xA9"));  // two of its three fit
  many.push_back(down("Enter", 40));
  for (int i = 0; i < 50; ++i) many.push_back(RawWindowEvent::text_input("x"));
  for (int i = 0; i < 3; ++i) many.push_back(down("Enter", 40));
  poll(many);
  start();
  EXPECT_EQ(poll({}), (std::vector<GfxEvent>{GfxEvent::LineInputComplete{std::string(kBound - 2, 'w') + "\xC3\xA9\xC3\xA9"}}));
  for (int line = 0; line < 3; ++line) {
    start();
    EXPECT_EQ(poll({}), (std::vector<GfxEvent>{GfxEvent::LineInputComplete{""}})) << line;
  }
  start();
  EXPECT_TRUE(E->line_input().active);  // every Enter typed ahead has ended its line
  EXPECT_EQ(poll({down("Enter", 40)}), (std::vector<GfxEvent>{GfxEvent::LineInputComplete{""}}));
  // Once the kept letters are typed into a line, there is room again.
  std::vector<RawWindowEvent> again(300, RawWindowEvent::text_input("v"));
  again.push_back(down("Enter", 40));
  poll(again);
  start();
  EXPECT_EQ(poll({}), (std::vector<GfxEvent>{GfxEvent::LineInputComplete{std::string(300, 'v')}}));
}

// With the exit prompt on Escape, Escape during line input is the key that opens it (the frame loop
// does), and the line goes on with its text.
TEST_F(EngineEvents, EscapeThatOpensTheExitPromptKeepsTheLine) {
  open();
  E->line_input().escape_passes = true;
  run(GfxCommand::StartLineInput{});
  auto evs = poll({RawWindowEvent::text_input("abc"), down("Escape", 41), up("Escape", 41)});
  EXPECT_EQ(evs,
            (std::vector<GfxEvent>{GfxEvent::KeyDown{"Escape", 41, 0}, GfxEvent::KeyUp{"Escape", 41, 0}}));
  EXPECT_TRUE(E->line_input().active);
  EXPECT_EQ(E->line_input().text, "abc");
  evs = poll({RawWindowEvent::text_input("d"), down("Enter", 40)});
  EXPECT_EQ(evs, (std::vector<GfxEvent>{GfxEvent::LineInputComplete{"abcd"}}));
}

TEST_F(EngineEvents, KeysHeldWhenLineInputStartsStillReportTheirRelease) {
  auto evs = poll({down("Right", 79)});
  EXPECT_EQ(evs, (std::vector<GfxEvent>{GfxEvent::KeyDown{"Right", 79, 0}}));
  start_line_input();
  evs = poll({up("Right", 79)});
  EXPECT_EQ(evs, (std::vector<GfxEvent>{GfxEvent::KeyUp{"Right", 79, 0}}));
}

TEST(LineInputKeys, BackspaceRemovesWholeCharacters) {
  LineInputState li;
  EXPECT_EQ(li.handle_key("a"), LineInputState::KeyOutcome::Inactive);
  li.active = true;
  li.text = "aé";
  EXPECT_EQ(li.handle_key("Backspace"), LineInputState::KeyOutcome::Consumed);
  EXPECT_EQ(li.text, "a");
  li.text = "";
  EXPECT_EQ(li.handle_key("Backspace"), LineInputState::KeyOutcome::Consumed);
  EXPECT_EQ(li.text, "");
  li.text = "x";
  EXPECT_EQ(li.handle_key("Return"), LineInputState::KeyOutcome::Completed);
  EXPECT_EQ(li.completed, std::optional<std::string>("x"));
}

}  // namespace
}  // namespace zv::gfx
