// The exit prompt and the login dialog, driven by scripted window events.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "engine_fixture.h"
#include "gfx/engine_dialogs.h"
#include "gfx/text_renderer.h"

namespace zv::gfx::testing {
namespace {

using K = RawWindowEvent::Kind;

RawWindowEvent key(const std::string& name) { return RawWindowEvent::key_down(0, name); }
RawWindowEvent text(const std::string& t) { return RawWindowEvent::text_input(t); }
RawWindowEvent click(std::int32_t x, std::int32_t y, std::uint8_t button = 0) {
  return RawWindowEvent::mouse_button(true, button, x, y);
}
RawWindowEvent moved(std::int32_t x, std::int32_t y) { return RawWindowEvent::mouse_move(x, y); }
RawWindowEvent centre_of(const DialogRect& r) { return moved(r.x + r.width / 2, r.y + r.height / 2); }
RawWindowEvent click_on(const DialogRect& r) { return click(r.x + r.width / 2, r.y + r.height / 2); }

class DialogTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Each turn of a dialog waits through here; a dialog that never ends is closed after a while
    // (and the test fails on the turn count).
    E->set_sleeper([this](std::chrono::milliseconds ms) {
      EXPECT_EQ(ms.count(), 16);
      ++turns;
      now += ms;
      if (turns == 500) R->scripted_events.push_back({RawWindowEvent::closed()});
    });
  }

  // One poll per event, so that every event gets a turn of its own.
  void script(const std::vector<RawWindowEvent>& evs) {
    for (const auto& e : evs) R->scripted_events.push_back({e});
  }

  int turns = 0;
};

TEST(DialogLayout, ExitPromptGeometryFollowsTheScreen) {
  // 1920 x 1080: the scale stops at 1.5.
  const ExitDialogLayout big = exit_dialog_layout(1920, 1080, 100);
  EXPECT_EQ(big.dialog, (DialogRect{690, 420, 540, 240}));
  EXPECT_EQ(big.picture, (DialogRect{720, 450, 180, 180}));
  EXPECT_EQ(big.yes, (DialogRect{934, 582, 120, 48}));
  EXPECT_EQ(big.no, (DialogRect{1076, 582, 120, 48}));
  // 320 x 200: the scale stops at 0.5.
  EXPECT_EQ(exit_dialog_layout(320, 200, 100).dialog, (DialogRect{70, 60, 180, 80}));
  // A narrow screen squeezes the dialog to 80 % of its width and scales the height alike.
  const ExitDialogLayout narrow = exit_dialog_layout(200, 400, 50);
  EXPECT_EQ(narrow.dialog.width, 160);
  EXPECT_EQ(narrow.dialog.height, 71);  // 80 x 160 / 180
}

TEST(DialogLayout, LoginGeometryOn640x480) {
  // Words that fit the 80 s columns leave the plain geometry.
  const LoginDialogLayout L = login_dialog_layout(640, 480, {90, 60});
  EXPECT_EQ(L.dialog, (DialogRect{116, 119, 408, 241}));
  EXPECT_EQ(L.user_field, (DialogRect{260, 190, 240, 33}));
  EXPECT_EQ(L.password_field, (DialogRect{260, 237, 240, 33}));
  EXPECT_EQ(L.login, (DialogRect{215, 298, 96, 38}));
  EXPECT_EQ(L.cancel, (DialogRect{329, 298, 96, 38}));
}

// The labels in the default font are wider than 80 s: the label column grows and the fields start a
// pad after the labels' end, on every screen; a dialog held to 85 % of a narrow screen narrows its
// fields instead of running past its edge.
TEST(DialogLayout, LoginLabelsNeverReachTheirFields) {
  TextRenderer text;
  ASSERT_TRUE(text.default_font());
  for (auto [w, h] : {std::pair<std::uint32_t, std::uint32_t>{640, 480},
                      {320, 200},
                      {1920, 1080},
                      {800, 600},
                      {300, 600},
                      {1024, 768}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const LoginDialogWords words = login_dialog_words(*text.default_font(), w, h);
    const LoginDialogLayout L = login_dialog_layout(w, h, words);
    EXPECT_GE(L.user_field.x, L.label_x + words.label + L.pad);
    EXPECT_GE(L.login.width, words.button + 2 * L.inset);
    EXPECT_LE(L.user_field.x + L.user_field.width, L.dialog.x + L.dialog.width - L.pad);
    EXPECT_LE(L.cancel.x + L.cancel.width, L.dialog.x + L.dialog.width);
    EXPECT_GE(L.dialog.x, 0);
  }
  // On 640 x 480 the default font draws "Username:" as nine characters of 16 pixels (size 16.8), far
  // wider than the 96-pixel column: the fields start 48 + 144 pixels into the dialog.
  const LoginDialogWords at640 = login_dialog_words(*text.default_font(), 640, 480);
  EXPECT_EQ(at640.label, 144);
  const LoginDialogLayout L = login_dialog_layout(640, 480, at640);
  EXPECT_EQ(L.user_field, (DialogRect{L.dialog.x + 48 + 144, 190, 240, 33}));
}

TEST(DialogInput, KeyNamesAreExactAndTextWithControlsIsRefused) {
  // A letter key is named by the text it types: the prompt's letters answer in either case.
  for (const char* yes : {"y", "Y"}) EXPECT_EQ(exit_dialog_key(yes, 1), ExitKey::Yes) << yes;
  for (const char* no : {"n", "N"}) EXPECT_EQ(exit_dialog_key(no, 0), ExitKey::No) << no;
  EXPECT_EQ(exit_dialog_key("yes", 0), ExitKey::Nothing);
  EXPECT_EQ(exit_dialog_key("Return", 0), ExitKey::Yes);
  EXPECT_EQ(exit_dialog_key("Space", 1), ExitKey::No);
  EXPECT_EQ(exit_dialog_key("Right", 1), ExitKey::Toggle);
  EXPECT_EQ(login_dialog_key("KpEnter"), LoginKey::Submit);
  EXPECT_EQ(login_dialog_key("tab"), LoginKey::Nothing);
  EXPECT_EQ(login_dialog_text("a\xc3\xa9"), std::optional<std::string>("a\xc3\xa9"));
  for (const char* bad : {"", "\r", "\n", "a\tb", "\x7f", "\xc2\x85"})
    EXPECT_EQ(login_dialog_text(bad), std::nullopt) << bad;
}

TEST_F(DialogTest, ExitPromptAnswers) {
  open(1920, 1080);
  const ExitDialogLayout L = exit_dialog_layout(1920, 1080, 1);
  struct Case {
    const char* what;
    std::vector<RawWindowEvent> events;
    bool quit;
  };
  const Case cases[] = {
      {"Escape", {key("Escape")}, false},
      {"Enter at once (No is selected)", {key("Enter")}, false},
      {"Tab then Enter", {key("Tab"), key("Enter")}, true},
      {"y, as a letter key without Shift names itself", {key("y")}, true},
      {"n", {key("n")}, false},
      {"Y", {key("Y")}, true},
      {"closing the window", {RawWindowEvent::closed()}, true},
      {"hovering Yes then moving off keeps Yes", {centre_of(L.yes), moved(5, 5), key("Space")}, true},
      {"click on No", {click_on(L.no)}, false},
      {"click on Yes", {click_on(L.yes)}, true},
      {"a right click on Yes does nothing", {click(L.yes.x + 1, L.yes.y + 1, 2), key("Escape")}, false},
      {"a click beside the buttons does nothing", {click(1, 1), key("Y")}, true},
  };
  for (const Case& c : cases) {
    R->scripted_events.clear();
    script(c.events);
    turns = 0;
    EXPECT_EQ(E->run_exit_dialog(), c.quit) << c.what;
    EXPECT_LT(turns, 500) << c.what;
  }
}

// Keys pressed after the Escape that the prompt could not read yet come first: the first that
// answers it does, and the prompt takes only the keys it read; without an answer among them, the
// window's keys go on.
TEST_F(DialogTest, ExitPromptAnswersFromTheKeysTypedAhead) {
  open(640, 480);
  struct Case {
    std::deque<std::string> ahead;
    std::vector<RawWindowEvent> events;
    bool quit;
    std::deque<std::string> left;
  };
  const Case cases[] = {
      {{"y"}, {key("n")}, true, {}},
      {{"a", "n", "y"}, {key("y")}, false, {"y"}},
      {{"Tab", "Enter", "x"}, {}, true, {"x"}},
      {{"a"}, {key("Y")}, true, {}},
  };
  for (const Case& c : cases) {
    R->scripted_events.clear();
    script(c.events);
    std::deque<std::string> ahead = c.ahead;
    EXPECT_EQ(E->run_exit_dialog(&ahead), c.quit) << c.ahead.front();
    EXPECT_EQ(ahead, c.left) << c.ahead.front();
  }
}

TEST_F(DialogTest, ExitPromptDrawsItsPictureTitleAndButtonsThenFreesThem) {
  open(1920, 1080);
  script({key("Tab"), key("Return")});
  ASSERT_TRUE(E->run_exit_dialog());
  // Every texture made for the prompt is freed again.
  EXPECT_EQ(R->calls_starting("create_texture").size() + R->calls_starting("create_render_target").size(),
            R->calls_starting("free_texture").size());
  // The last turn, after Tab: Yes highlighted; the steps in their order.
  std::vector<std::string> last;
  for (const auto& d : R->draws)
    if (d.find("set_color 0,0,0,255") != std::string::npos) last.clear(), last.push_back(d.substr(d.find(": ") + 2));
    else if (!last.empty()) last.push_back(d.substr(d.find(": ") + 2));
  ASSERT_GE(last.size(), 12u);
  EXPECT_EQ(last[1], "clear");
  EXPECT_EQ(last[2], "set_color 40,40,50,255");
  EXPECT_EQ(last[3], "fill_rect 690,420,540,240");
  EXPECT_EQ(last[4], "set_color 100,100,120,255");
  EXPECT_EQ(last[5], "rect 690,420,540,240");
  EXPECT_NE(last[6].find("dst=720,450,180,180"), std::string::npos) << last[6];
  EXPECT_EQ(last[8], "set_color 60,120,60,255");
  EXPECT_EQ(last[9], "fill_rect 934,582,120,48");
  EXPECT_EQ(last[11], "set_color 60,60,70,255");
  // Each turn shows the dialog over black and waits 16 ms.
  EXPECT_EQ(R->calls_starting("render").size(), 1u);
  EXPECT_EQ(turns, 1);
}

TEST_F(DialogTest, AKeyReleasedDuringThePromptDoesNotStayDown) {
  open(640, 480);
  R->scripted_events.push_back({RawWindowEvent::key_down(9, "Escape"), RawWindowEvent::key_down(114, "Right")});
  ASSERT_EQ(E->poll_events().size(), 2u);
  // Both keys are let go while the prompt is open.
  script({RawWindowEvent::key_up(9, "Escape"), RawWindowEvent::key_up(114, "Right"), key("N")});
  ASSERT_FALSE(E->run_exit_dialog());
  EXPECT_EQ(turns, 2);
  std::vector<std::string> ups;
  for (const auto& e : E->poll_events())
    if (auto* u = e.get<GfxEvent::KeyUp>()) ups.push_back(u->key);
  EXPECT_EQ(ups, (std::vector<std::string>{"Escape", "Right"}));
  // The next Escape is a new press, which opens the prompt again.
  R->scripted_events.push_back({RawWindowEvent::key_down(9, "Escape")});
  const auto again = E->poll_events();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_TRUE(again[0].is<GfxEvent::KeyDown>());
}

TEST_F(DialogTest, ExitPromptFallsBackWithoutAWindow) {
  // No window: the renderer's own confirmation answers (false here), without a turn.
  EXPECT_FALSE(E->run_exit_dialog());
  EXPECT_EQ(turns, 0);
  // A render target that cannot be made falls back as well.
  open(640, 480);
  R->fail.insert("create_render_target");
  script({key("Y")});
  EXPECT_FALSE(E->run_exit_dialog());
  EXPECT_EQ(turns, 0);
}

// The layout the dialog itself uses on a W x H screen.
LoginDialogLayout engine_login_layout(GfxEngine& engine, std::uint32_t w, std::uint32_t h) {
  return login_dialog_layout(w, h, login_dialog_words(*engine.text().default_font(), w, h));
}

TEST_F(DialogTest, LoginAnswers) {
  open(640, 480);
  const LoginDialogLayout L = engine_login_layout(*E, 640, 480);
  using Answer = std::optional<std::pair<std::string, std::string>>;
  struct Case {
    const char* what;
    std::vector<RawWindowEvent> events;
    Answer answer;
  };
  const Case cases[] = {
      {"name, Tab, password, Enter", {text("bob"), key("Tab"), text("s3"), text("\xc3\xa9"), key("Enter")},
       Answer({"bob", "s3\xc3\xa9"})},
      {"Enter with an empty name stays open; the carriage return that comes as text is not typed",
       {key("Enter"), text("\r"), text("a"), key("Return"), text("\r")},
       Answer({"a", ""})},
      {"Backspace in an empty field, then on a two-byte character",
       {key("Backspace"), text("x\xc3\xa9"), key("Backspace"), key("KpEnter")},
       Answer({"x", ""})},
      {"clicks move the focus; the Login button submits",
       {click_on(L.password_field), text("pw"), click_on(L.user_field), text("u"), click_on(L.login)},
       Answer({"u", "pw"})},
      {"a right click on Cancel does nothing", {click(L.cancel.x + 2, L.cancel.y + 2, 2), text("n"), key("Enter")},
       Answer({"n", ""})},
      {"Cancel button", {text("n"), click_on(L.cancel)}, std::nullopt},
      {"Escape", {text("n"), key("Escape")}, std::nullopt},
      {"closing the window", {text("n"), RawWindowEvent::closed()}, std::nullopt},
  };
  for (const Case& c : cases) {
    R->scripted_events.clear();
    script(c.events);
    turns = 0;
    EXPECT_EQ(E->run_login_dialog(), c.answer) << c.what;
    EXPECT_LT(turns, 500) << c.what;
    EXPECT_FALSE(R->text_input_enabled()) << c.what;
  }
}

TEST_F(DialogTest, LoginHoverHighlightsAndClearsAndTheCaretBlinks) {
  open(640, 480);
  const LoginDialogLayout L = engine_login_layout(*E, 640, 480);
  const std::string login_fill = "fill_rect " + std::to_string(L.login.x) + "," + std::to_string(L.login.y) +
                                 "," + std::to_string(L.login.width) + ",38";
  script({centre_of(L.login), moved(1, 1), key("Escape")});
  ASSERT_EQ(E->run_login_dialog(), std::nullopt);
  // The colour set before each Login button fill, turn by turn.
  std::vector<std::string> colours;
  for (std::size_t i = 1; i < R->draws.size(); ++i)
    if (R->draws[i].find(login_fill) != std::string::npos) colours.push_back(R->draws[i - 1].substr(R->draws[i - 1].find(": ") + 2));
  EXPECT_EQ(colours, (std::vector<std::string>{"set_color 60,120,60,255", "set_color 60,60,70,255"}));
}

TEST_F(DialogTest, APasswordAppearsInNoOutput) {
  open(640, 480);
  const std::string secret = "Hunter2Secret";
  script({text("player"), key("Tab"), text(secret), key("Enter")});
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  auto answer = E->run_login_dialog();
  const std::string out = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->second, secret);
  EXPECT_EQ(out.find(secret), std::string::npos);
  for (const auto& line : R->calls) EXPECT_EQ(line.find("Hunter"), std::string::npos) << line;
  for (const auto& line : R->draws) EXPECT_EQ(line.find("Hunter"), std::string::npos) << line;
}

TEST_F(DialogTest, LoginGivesNothingWithoutAWindowOrWhenDrawingFails) {
  EXPECT_EQ(E->run_login_dialog(), std::nullopt);
  open(320, 200);
  R->fail.insert("draw_to_texture");
  script({text("a"), text("b"), key("Enter")});
  EXPECT_EQ(E->run_login_dialog(), std::nullopt);
  EXPECT_LE(turns, 1);
}

}  // namespace
}  // namespace zv::gfx::testing
