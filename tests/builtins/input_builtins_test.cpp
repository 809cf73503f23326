// The input module's builtin bodies over the process-wide input state and a small host.
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <map>
#include <set>

#include "builtins/host.h"
#include "builtins/input_state.h"
#include "builtins/modules.h"

namespace zv::builtins {
namespace {

using core::Value;
using E = gfx::GfxEvent;

class InputFs : public FileSystem {
 public:
  // Matched exactly, case included, so "data/level1.txt" doesn't find "data/Level1.txt".
  std::set<std::string> files;
  // Paths in the order they were asked for, noted before the lookup so that misses appear too. An
  // empty list proves that the disk was not consulted.
  std::vector<std::string> asked;
  Result<std::string> read_text(std::string_view) override { return err("no"); }
  Status write_text(std::string_view, std::string_view) override { return err("no"); }
  bool exists(std::string_view path) override {
    asked.emplace_back(path);
    return files.count(std::string(path)) > 0;
  }
  Result<std::string> read_base64(std::string_view) override { return err("no"); }
  Result<Bytes> read_bytes(std::string_view) override { return err("no"); }
};

// A host whose answers are plain public fields: a test sets a field, calls a builtin and checks
// what it made of the answer.
class InputHost : public BuiltinHost {
 public:
  // There is no registry here to return a reference to. A builtin that starts using variables or
  // functions ends the whole test process instead of failing one test.
  core::VariableRegistry& variables() const override { std::abort(); }
  FunctionRegistry& functions() const override { std::abort(); }
  FileHandleTable& file_handles() const override { return handles; }
  FileSystem& file_system() const override { return fs; }
  double random_f64() override { return 0.0; }
  void reseed_random(std::uint64_t) override {}
  core::AudioChannel* audio_channel() const override { return nullptr; }
  bool should_stop() const override { return false; }
  void raise_runtime_error(std::string_view, std::string_view, std::optional<std::string_view>) override {
    // Only counted here; the fixture's TearDown turns a count other than 0 into a failure.
    ++errors;
  }

  std::optional<std::uint8_t> player_slot() const override { return slot; }
  std::uint8_t drawing_target() const override { return target; }
  std::optional<std::string> current_state() const override { return state; }
  bool is_mobile_device() const override { return mobile; }
  std::optional<std::uint32_t> image_frame_count(std::string_view name) const override {
    auto it = frames.find(std::string(name));
    if (it == frames.end()) return std::nullopt;
    return it->second;
  }
  // Only the asked name is put in upper case, so an entry of `resources` stored in lower case
  // would never be found. The cast to unsigned char is needed because toupper is undefined for
  // negative char values.
  bool graphics_resource_exists(std::string_view name) const override {
    std::string up;
    for (char c : name) up += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return resources.count(up) > 0;
  }

  // Mutable because the const accessors above hand out non-const references to it and to the
  // handles.
  mutable InputFs fs;
  mutable FileHandleTable handles;
  int errors = 0;
  std::optional<std::uint8_t> slot;
  std::uint8_t target = 0;
  std::optional<std::string> state;
  bool mobile = false;
  std::map<std::string, std::uint32_t> frames;
  std::set<std::string> resources;  // upper case
};

// The input state is shared by the whole process, so each test starts by resetting it; otherwise
// keys and buttons held in one test would leak into the next. The screen size is set after the
// reset, so the drag fractions are measured against 640 by 480.
class InputBuiltins : public ::testing::Test {
 protected:
  void SetUp() override {
    InputState::reset();
    InputState::set_screen_size(640, 480);
  }
  void TearDown() override { EXPECT_EQ(host.errors, 0) << "no input builtin raises an error"; }

  // Looks the body up on each call and runs it against the fixture's host. A missing body is
  // recorded as a failure and gives a default Value, so a null body is never called.
  Value call(std::string_view name, std::vector<Value> args = {}) {
    BuiltinBody fn = body_of(input_builtins(), name);
    EXPECT_TRUE(fn) << name;
    if (!fn) return Value();
    return fn(host, std::move(args));
  }
  // The type is part of the check: a Float holding 1.0 fails here. After a wrong type, -999 lets
  // the test go on without reading through a null pointer, and no test expects that number.
  std::int64_t int_of(std::string_view name, std::vector<Value> args = {}) {
    Value v = call(name, std::move(args));
    EXPECT_NE(v.as_integer(), nullptr) << name << " returns an Integer";
    return v.as_integer() ? *v.as_integer() : -999;
  }
  double float_of(std::string_view name, std::vector<Value> args = {}) {
    Value v = call(name, std::move(args));
    EXPECT_NE(v.as_float(), nullptr) << name << " returns a Float";
    return v.as_float() ? *v.as_float() : -999.0;
  }

  InputHost host;
};

TEST_F(InputBuiltins, EveryNameHasABodyAndOthersDoNot) {
  for (auto name :
       {"KEYDOWN",     "MOUSEDOWN",  "MOUSEX", "MOUSEY",     "ISMOBILE", "JOYCONNECTED", "JOYAXIS",
        "JOYBUTTON",   "TAP",        "DRAGX",  "DRAGY",      "TOUCHX",   "TOUCHY",       "COLLISION",
        "TRANSITION$", "TRANSITION", "TYPING", "FRAMECOUNT", "EXISTS",   "INSTATE$"})
    EXPECT_NE(body_of(input_builtins(), name), nullptr) << name;
  EXPECT_EQ(body_of(input_builtins(), "LEN"), nullptr);
  EXPECT_EQ(body_of(input_builtins(), "keydown"), nullptr);  // the catalogue asks in upper case
}

TEST_F(InputBuiltins, KeydownAsksByUpperCasedDisplayTextAndPerPlayer) {
  InputState::apply_event(E::KeyDown{"q", 1, 0});
  EXPECT_EQ(int_of("KEYDOWN", {Value("q")}), 1);
  EXPECT_EQ(int_of("KEYDOWN", {Value("Q")}), 1);
  EXPECT_EQ(int_of("KEYDOWN", {Value("w")}), 0);
  InputState::apply_event(E::KeyDown{"5", 2, 0});
  EXPECT_EQ(int_of("KEYDOWN", {Value(std::int64_t{5})}), 1);  // a number asks for its text
  // Pressed as "q" and released as "Q": events are folded to one case as well as questions, or the
  // key would stay down.
  InputState::apply_event(E::KeyUp{"Q", 1, 0});
  EXPECT_EQ(int_of("KEYDOWN", {Value("q")}), 0);

  // A context running for a player asks that player's keys only.
  host.slot = 3;
  // Key "5" is still held in the shared state, so the 0 shows that a player's context doesn't fall
  // back to it.
  EXPECT_EQ(int_of("KEYDOWN", {Value("5")}), 0);
  InputState::set_player_key(3, "left", true);
  EXPECT_EQ(int_of("KEYDOWN", {Value("Left")}), 1);
  host.slot = 4;
  EXPECT_EQ(int_of("KEYDOWN", {Value("Left")}), 0);
}

TEST_F(InputBuiltins, MouseAndTouchPositionsAndButtons) {
  InputState::apply_event(E::MouseMove{12, 34});
  EXPECT_EQ(int_of("MOUSEX"), 12);
  EXPECT_EQ(int_of("MOUSEY"), 34);
  EXPECT_EQ(int_of("TOUCHX"), -1);  // no button held
  EXPECT_EQ(int_of("TOUCHY"), -1);
  EXPECT_EQ(int_of("MOUSEDOWN"), 0);

  InputState::apply_event(E::MouseDown{9, 12, 34});  // button 9 is bit 1
  EXPECT_EQ(int_of("MOUSEDOWN"), 0);
  // Buttons 1 and 9 share a bit (9 - 8 = 1), so a press of 9 answers to both numbers.
  EXPECT_EQ(int_of("MOUSEDOWN", {Value(1)}), 1);
  EXPECT_EQ(int_of("MOUSEDOWN", {Value(9)}), 1);
  EXPECT_EQ(int_of("TOUCHX"), 12);
  EXPECT_EQ(int_of("TOUCHY"), 34);
  InputState::apply_event(E::MouseDown{0, 12, 34});
  EXPECT_EQ(int_of("MOUSEDOWN", {Value(0), Value(5)}), 1);  // extra arguments are ignored
}

TEST_F(InputBuiltins, TapHoldsWithinFivePixelsOfThePress) {
  EXPECT_EQ(int_of("TAP"), 0);
  InputState::apply_event(E::MouseMove{100, 100});
  InputState::apply_event(E::MouseDown{0, 100, 100});
  EXPECT_EQ(int_of("TAP"), 1);
  // Both axes are exactly 5 pixels off, about 7.07 in a straight line, and it is still a tap: each
  // axis is compared by itself.
  InputState::apply_event(E::MouseMove{105, 95});
  EXPECT_EQ(int_of("TAP"), 1);
  InputState::apply_event(E::MouseMove{106, 100});
  EXPECT_EQ(int_of("TAP"), 0);
  // Back at the press point before the release, so the 0 that follows comes from the button being
  // up and not from the distance.
  InputState::apply_event(E::MouseMove{100, 100});
  InputState::apply_event(E::MouseUp{0, 100, 100});
  EXPECT_EQ(int_of("TAP"), 0);
  // Positions at the two ends of the range are far apart: the distance never wraps round.
  InputState::apply_event(E::MouseDown{0, std::numeric_limits<std::int32_t>::min(), 0});
  // The true distance is 4294967295. In 32-bit arithmetic it would wrap to -1 and pass for a move
  // of one pixel.
  InputState::apply_event(E::MouseMove{std::numeric_limits<std::int32_t>::max(), 0});
  EXPECT_EQ(int_of("TAP"), 0);
}

TEST_F(InputBuiltins, DragIsAClampedFractionOfTheScreen) {
  EXPECT_DOUBLE_EQ(float_of("DRAGX"), 0.0);  // before any press
  InputState::apply_event(E::MouseDown{0, 100, 100});
  // 320 of 640 pixels across gives 0.5, and 120 of 480 down gives 0.25.
  InputState::apply_event(E::MouseMove{420, 220});
  EXPECT_DOUBLE_EQ(float_of("DRAGX"), 0.5);
  EXPECT_DOUBLE_EQ(float_of("DRAGY"), 0.25);
  // Unclamped these would be -800 / 640 = -1.25 and -1000 / 480, about -2.08.
  InputState::apply_event(E::MouseMove{-700, -900});
  EXPECT_DOUBLE_EQ(float_of("DRAGX"), -1.0);
  EXPECT_DOUBLE_EQ(float_of("DRAGY"), -1.0);
  InputState::apply_event(E::MouseMove{100, 100 + 160});
  // One third in 32 bits differs from the 64-bit third by more than EXPECT_DOUBLE_EQ allows, so a
  // division done in double would fail here.
  EXPECT_DOUBLE_EQ(float_of("DRAGY"), static_cast<double>(160.0f / 480.0f));  // computed in 32 bits
  InputState::apply_event(E::MouseDown{0, std::numeric_limits<std::int32_t>::min(), 0});
  InputState::apply_event(E::MouseMove{std::numeric_limits<std::int32_t>::max(), 0});
  EXPECT_DOUBLE_EQ(float_of("DRAGX"), 1.0);
  // Press and pointer are both at y 0, so a plain division would be 0 / 0, a NaN; a screen without
  // size must give 0.
  InputState::set_screen_size(0, 0);
  EXPECT_DOUBLE_EQ(float_of("DRAGY"), 0.0);
  // The size is restored first, so that the last 0 is due to the release and not to an empty
  // screen.
  InputState::set_screen_size(640, 480);
  InputState::apply_event(E::MouseUp{0, 0, 0});
  EXPECT_DOUBLE_EQ(float_of("DRAGX"), 0.0);
}

TEST_F(InputBuiltins, GamepadQueriesFoldTheirNumbers) {
  EXPECT_EQ(int_of("JOYCONNECTED"), 0);
  InputState::apply_event(E::GamepadConnected{0});
  EXPECT_EQ(int_of("JOYCONNECTED"), 1);
  InputState::apply_event(E::GamepadAxis{0, 0, 0.25f});
  struct AxisCase {
    std::int64_t axis;
    double expected;
  };
  // 256 keeps only its low 8 bits and reads axis 0, hence 0.25. Axes 4 and -1 lead to no reported
  // axis and give 0.
  for (const AxisCase& c : {AxisCase{0, 0.25}, AxisCase{4, 0.0}, AxisCase{-1, 0.0}, AxisCase{256, 0.25}})
    EXPECT_DOUBLE_EQ(float_of("JOYAXIS", {Value(c.axis)}), c.expected) << c.axis;

  InputState::apply_event(E::GamepadButton{0, 31, true});
  EXPECT_EQ(int_of("JOYBUTTON", {Value(-1)}), 1);
  EXPECT_EQ(int_of("JOYBUTTON", {Value(31)}), 1);
  // Must be asked before button 0 is pressed below. It also shows that the later 1 for button 32
  // comes from that press, 32 folding to 0 just as -1 folds to 31.
  EXPECT_EQ(int_of("JOYBUTTON", {Value(0)}), 0);
  InputState::apply_event(E::GamepadButton{0, 0, true});
  EXPECT_EQ(int_of("JOYBUTTON", {Value(32)}), 1);
}

TEST_F(InputBuiltins, CollisionGeometry) {
  struct Case {
    std::vector<Value> args;
    std::int64_t expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Boxes are x, y, width, height and must truly overlap: one spanning 0 to 10 misses one starting
  // at 10 but meets one starting at 9. Points and circles count contact: centres 10 apart collide
  // with radii 5 + 5, but not with 5 + 4.9. A NaN, too few numbers, an unknown shape or no
  // arguments at all give 0 without an error.
  const std::vector<Case> cases = {
      {{"box", 0, 0, 10, 10, 10, 0, 10, 10}, 0},  // edges touch
      {{"box", 0, 0, 10, 10, 9, 0, 10, 10}, 1},
      {{"BOX", 0, 0, 10, 10, 0, 10, 10, 10}, 0},
      {{"box", 1, 2, 3}, 0},  // too few numbers
      {{"box", 0, 0, 10, 10, 5, 5, 10, nan}, 0},
      {{"point", 10, 10, 0, 0, 10, 10}, 1},  // the corner belongs to the box
      {{"point", 10.5, 10, 0, 0, 10, 10}, 0},
      {{"Point", 5, 5, 0, 0, 10}, 0},
      {{"circle", 0, 0, 5, 10, 0, 5}, 1},  // touching circles collide
      {{"circle", 0, 0, 5, 10, 0, 4.9}, 0},
      {{"circle", 0, 0, 5, 3, 4, 0, 99, 99}, 1},  // extra numbers are ignored
      {{"triangle", 0, 0, 1, 1, 0, 0, 1, 1, 1}, 0},
      {{}, 0},
  };
  // The cases have no names, so the arguments themselves are joined to label a failure.
  for (const Case& c : cases) {
    std::string shown;
    for (const Value& v : c.args) shown += v.display() + " ";
    EXPECT_EQ(int_of("COLLISION", c.args), c.expected) << shown;
  }
}

TEST_F(InputBuiltins, TransitionNamesTheEffectOfALayer) {
  InputState::apply_event(E::TransitionStarted{2, "dissolve"});
  host.target = 2;
  EXPECT_EQ(call("TRANSITION$").display(), "dissolve");
  Value t = call("TRANSITION");
  // Display text alone would not prove the type, so the value is also checked to be a String.
  ASSERT_NE(t.as_string(), nullptr);
  EXPECT_EQ(*t.as_string(), "dissolve");
  // 258 is 256 + 2, so it names layer 2.
  EXPECT_EQ(call("TRANSITION$", {Value(258)}).display(), "dissolve");  // low 8 bits
  // A given layer wins over the host's drawing target, which is still 2 here.
  EXPECT_EQ(call("TRANSITION$", {Value(1)}).display(), "");
  host.target = 0;
  EXPECT_EQ(call("TRANSITION").display(), "");
}

TEST_F(InputBuiltins, TypingStateAndGraphicsQuestions) {
  EXPECT_EQ(int_of("TYPING"), 0);
  InputState::apply_event(E::TypingStarted{});
  EXPECT_EQ(int_of("TYPING"), 1);

  EXPECT_EQ(int_of("ISMOBILE"), 0);
  host.mobile = true;
  EXPECT_EQ(int_of("ISMOBILE"), 1);

  host.frames["hero"] = 8;
  EXPECT_EQ(int_of("FRAMECOUNT", {Value("hero")}), 8);
  // The host knows no such image and returns nothing; the builtin turns that into 1 frame.
  EXPECT_EQ(int_of("FRAMECOUNT", {Value("nobody")}), 1);

  host.resources.insert("HERO");
  host.fs.files.insert("data/Level1.txt");
  EXPECT_EQ(int_of("EXISTS", {Value("hero")}), 1);
  EXPECT_TRUE(host.fs.asked.empty());  // a known resource never touches the disk
  EXPECT_EQ(int_of("EXISTS", {Value("data/Level1.txt")}), 1);
  EXPECT_EQ(int_of("EXISTS", {Value("data/level1.txt")}), 0);
  EXPECT_EQ(host.fs.asked.back(), "data/level1.txt");  // asked exactly as written
  // A file the game has open for writing exists before its CLOSE puts it on disk.
  ASSERT_TRUE(host.handles.open_file(1, "data/new.txt", FileMode::Output, host.fs).ok());
  // The file system double doesn't list this file, so the 1 comes from the open handle. It was
  // opened as "data/new.txt", so the two spellings are matched as one path.
  EXPECT_EQ(int_of("EXISTS", {Value("data/./new.txt")}), 1);
}

TEST_F(InputBuiltins, InstateComparesWithoutRegardToCase) {
  // With no state set, the empty name matches; once a state is set, it no longer does, as the last
  // check shows.
  EXPECT_EQ(int_of("INSTATE$", {Value("")}), 1);  // no state set
  EXPECT_EQ(int_of("INSTATE$", {Value("menu")}), 0);
  host.state = "Menu";
  EXPECT_EQ(int_of("INSTATE$", {Value("MENU")}), 1);
  // The whole name must match: "Menu" is only the beginning of "menus".
  EXPECT_EQ(int_of("INSTATE$", {Value("menus")}), 0);
  EXPECT_EQ(int_of("INSTATE$", {Value("")}), 0);
}

}  // namespace
}  // namespace zv::builtins
