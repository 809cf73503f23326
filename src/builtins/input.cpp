// The input module: keyboard, mouse or touch, and gamepad questions answered from the process-wide
// input state, plus a few graphics-side questions and pure collision geometry. No body raises an
// error or waits for the main thread; all are cheap enough to call every frame.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "builtins/host.h"
#include "builtins/input_state.h"
#include "builtins/key_names.h"
#include "builtins/modules.h"
#include "core/value.h"
#include "util/text.h"

namespace zv::builtins {

namespace {

using core::Value;
using Args = std::vector<Value>;

// The mouse buttons the player reports: 0 left, 1 middle, 2 right, 3 and 4 the side buttons.
constexpr std::int64_t kLastMouseButton = 4;

// A name that is no key is never held: said once, with the names nearest to it.
void note_unknown_key(BuiltinHost& host, const std::string& name) {
  // With three near names A, B and C the loop gives: Did you mean "A", "B" or "C"? A single name
  // takes the first branch, so it gets no "or", and with none the question is left out.
  std::string text = "KEYDOWN(\"" + util::printable(name) + "\") names no key, so it is never true.";
  const std::vector<std::string> near = nearest_key_names(name);
  for (std::size_t i = 0; i < near.size(); ++i)
    text += (i == 0 ? " Did you mean \"" : i + 1 == near.size() ? " or \"" : ", \"") + near[i] + "\"";
  if (!near.empty()) text += "?";
  text += " Keys are named";
  const auto keys = named_keys();
  for (std::size_t i = 0; i < keys.size(); ++i) text += (i == 0 ? " " : ", ") + std::string(keys[i]);
  text += ", or by the one character they type (\"A\", \"5\", \"?\").";
  host.note_once("key", name, text);
}

// The name is upper-cased before every test, so the case the game writes does not matter. An
// unknown name is only noted; the question is still put to the input state. A context that runs
// for a player slot asks about that player's keys, any other about the local ones.
Value keydown(BuiltinHost& host, Args args) {
  const std::string name = core::to_upper(args.at(0).display());
  if (!is_key_name(name) && !host.is_mapped_key(name)) [[unlikely]]
    note_unknown_key(host, name);
  if (auto slot = host.player_slot()) return flag(InputState::is_player_key_down(*slot, name));
  return flag(InputState::is_key_down(name));
}

// Without an argument this asks about button 0. A number outside 0 to 4 is noted and the call
// still answers.
Value mousedown(BuiltinHost& host, Args args) {
  const std::int64_t button = args.empty() ? 0 : args[0].to_integer();
  if (button < 0 || button > kLastMouseButton) [[unlikely]]
    host.note_once("mouse button", std::to_string(button),
                   "MOUSEDOWN(" + std::to_string(button) +
                       ") names no mouse button. The buttons are 0 (the left one, also MOUSEDOWN()), 1 (the middle "
                       "one or wheel), 2 (the right one), 3 and 4 (the side buttons).");
  // The remainder keeps the shift between 0 and 7, since shifting by a negative or too large count
  // would be undefined. For -1 the unsigned value is 2^64 - 1, which gives bit 7.
  const auto bit = static_cast<unsigned>(static_cast<std::uint64_t>(button) % 8);
  return flag((InputState::mouse_buttons() >> bit) & 1u);
}

Value mousex(BuiltinHost&, Args) { return Value(std::int64_t{InputState::mouse_position().first}); }
Value mousey(BuiltinHost&, Args) { return Value(std::int64_t{InputState::mouse_position().second}); }
Value ismobile(BuiltinHost& host, Args) { return flag(host.is_mobile_device()); }
Value joyconnected(BuiltinHost&, Args) { return flag(InputState::gamepad_connected()); }

Value joyaxis(BuiltinHost&, Args args) {
  // Only the low 8 bits of the number are kept, so 257 asks for axis 1.
  const auto axis = static_cast<std::uint8_t>(args.at(0).to_integer());
  return Value(static_cast<double>(InputState::gamepad_axis(axis)));
}

Value joybutton(BuiltinHost&, Args args) {
  return flag(InputState::gamepad_button(static_cast<std::uint32_t>(args.at(0).to_integer())));
}

// True on every call while the left button is held and the pointer is still near where it was
// pressed; it does not wait for the release. Bit 0 of the button mask is the left button, as in
// mousedown.
Value tap(BuiltinHost&, Args) {
  if (!(InputState::mouse_buttons() & 1u)) return flag(false);
  const auto [px, py] = InputState::press_position();
  const auto [x, y] = InputState::mouse_position();
  // Differences in 64 bits: positions at the far ends of the 32-bit range must not wrap round
  // into a small distance.
  const std::int64_t dx = std::int64_t{x} - px, dy = std::int64_t{y} - py;
  // Both limits count, and each axis is judged alone: pressed at (100, 100), a pointer at (105,
  // 97) is still a tap, while one at (106, 100) is not.
  const auto within = [](std::int64_t d) { return d >= -5 && d <= 5; };
  return flag(within(dx) && within(dy));
}

// The distance dragged since the press as a share of the screen's width or height, from -1 to 1.
// Pressed at x = 100 and now at x = 300 on a screen 800 wide gives 200 / 800 = 0.25; moving left
// or up gives a negative share.
Value drag(bool horizontal) {
  if (!InputState::is_pointer_down()) return Value(0.0);
  const auto press = InputState::press_position();
  const auto pos = InputState::mouse_position();
  const std::uint32_t size = horizontal ? InputState::screen_width() : InputState::screen_height();
  // Without this a size of 0 would divide by zero, and 0 / 0 is a NaN that std::clamp lets
  // through.
  if (size == 0) return Value(0.0);
  const std::int32_t from = horizontal ? press.first : press.second;
  const std::int32_t to = horizontal ? pos.first : pos.second;
  const std::int64_t diff = std::int64_t{to} - from;  // never wraps
  const float q = std::clamp(static_cast<float>(diff) / static_cast<float>(size), -1.0f, 1.0f);
  return Value(static_cast<double>(q));
}

Value touch(bool horizontal) {
  // Any held button counts here, unlike tap, which looks at the left one alone. With none held the
  // answer is -1 rather than the last position.
  if (InputState::mouse_buttons() == 0) return Value(std::int64_t{-1});
  const auto pos = InputState::mouse_position();
  return Value(std::int64_t{horizontal ? pos.first : pos.second});
}

// Tests two shapes, named by the first argument in any case. Too few arguments or an unknown kind
// answer false instead of raising an error, and surplus arguments are ignored.
Value collision(BuiltinHost&, Args args) {
  if (args.empty()) return flag(false);
  const std::string kind = core::to_upper(args[0].display());
  std::vector<double> a(args.size());  // a[1], a[2], ... as the numbered arguments
  for (size_t i = 1; i < args.size(); ++i) a[i] = args[i].to_number();
  // Comparisons with NaN are false, so a NaN makes its test fail.
  if (kind == "BOX") {
    // Nine counts the kind itself and x, y, width, height of each box. The comparisons are strict,
    // so boxes that only share an edge do not collide: with 0, 0, 10, 10 and 10, 0, 5, 5 the test
    // 10 < 0 + 10 fails.
    if (args.size() < 9) return flag(false);
    return flag(a[1] < a[5] + a[7] && a[2] < a[6] + a[8] && a[5] < a[1] + a[3] && a[6] < a[2] + a[4]);
  }
  // The point comes first, then the rectangle's x, y, width and height. Here the edges belong to
  // the rectangle, unlike in BOX.
  if (kind == "POINT") {
    if (args.size() < 7) return flag(false);
    return flag(a[3] <= a[1] && a[1] <= a[3] + a[5] && a[4] <= a[2] && a[2] <= a[4] + a[6]);
  }
  if (kind == "CIRCLE") {
    if (args.size() < 7) return flag(false);
    // Squares are compared, which needs no square root. Circles that just touch collide: 0, 0, 3
    // and 6, 8, 7 give 10 * 10 >= 36 + 64.
    const double r = a[3] + a[6], dx = a[4] - a[1], dy = a[5] - a[2];
    return flag(r * r >= dx * dx + dy * dy);
  }
  return flag(false);
}

Value transition(BuiltinHost& host, Args args) {
  // Without an argument the layer is the one the calling context is drawing to.
  const std::uint8_t layer =
      args.empty() ? host.drawing_target() : static_cast<std::uint8_t>(args[0].to_integer());
  return Value(InputState::transition_effect(layer));
}

Value typing(BuiltinHost&, Args) { return flag(InputState::is_typing()); }

Value framecount(BuiltinHost& host, Args args) {
  const auto n = host.image_frame_count(args.at(0).display());
  // An unknown image counts as one frame.
  return Value(std::int64_t{n ? *n : 1u});
}

Value exists(BuiltinHost& host, Args args) {
  const std::string name = args.at(0).display();
  if (host.graphics_resource_exists(name)) return flag(true);
  // A file still being written is asked for first, as its text may not take the place of the file
  // until the writer finishes. The file system reports its own failures as false, so this raises
  // none.
  return flag(host.file_handles().being_written(name) || host.file_system().exists(name));
}

Value instate(BuiltinHost& host, Args args) {
  const std::string wanted = core::to_upper(args.at(0).display());
  // Having no state yet is treated as an empty name, so the comparison needs no separate case for
  // it.
  const std::string current = core::to_upper(host.current_state().value_or(std::string()));
  return flag(wanted == current);
}

// These wrappers give drag and touch the signature that a table row's body needs, with the axis
// fixed.
Value drag_x(BuiltinHost&, Args) { return drag(true); }
Value drag_y(BuiltinHost&, Args) { return drag(false); }
Value touch_x(BuiltinHost&, Args) { return touch(true); }
Value touch_y(BuiltinHost&, Args) { return touch(false); }

}  // namespace

// The rows are static, so the returned span stays valid after the call.
std::span<const BuiltinRow> input_builtins() {
  // The variadic rows are those whose bodies cope with a missing argument themselves; the bodies
  // that read args.at(0) have a declared parameter for it. TRANSITION$ and TRANSITION are two
  // names for one body.
  static constexpr BuiltinRow kRows[] = {
      {.name = "KEYDOWN", .params = {"key"}, .body = keydown, .neutral = Neutral::Zero},
      {.name = "MOUSEDOWN", .body = mousedown, .neutral = Neutral::Zero, .variadic = true},
      {.name = "MOUSEX", .body = mousex, .neutral = Neutral::Zero},
      {.name = "MOUSEY", .body = mousey, .neutral = Neutral::Zero},
      {.name = "ISMOBILE", .body = ismobile, .neutral = Neutral::Zero},
      {.name = "JOYCONNECTED", .body = joyconnected, .neutral = Neutral::Zero},
      {.name = "JOYAXIS", .params = {"axis"}, .body = joyaxis, .neutral = Neutral::FloatZero},
      {.name = "JOYBUTTON", .params = {"button"}, .body = joybutton, .neutral = Neutral::Zero},
      {.name = "TAP", .body = tap, .neutral = Neutral::Zero},
      {.name = "DRAGX", .body = drag_x, .neutral = Neutral::FloatZero},
      {.name = "DRAGY", .body = drag_y, .neutral = Neutral::FloatZero},
      {.name = "TOUCHX", .body = touch_x, .neutral = Neutral::MinusOne},
      {.name = "TOUCHY", .body = touch_y, .neutral = Neutral::MinusOne},
      {.name = "COLLISION", .body = collision, .neutral = Neutral::Zero, .variadic = true},
      {.name = "TRANSITION$", .body = transition, .neutral = Neutral::Text, .variadic = true},
      {.name = "TRANSITION", .body = transition, .neutral = Neutral::Text, .variadic = true},
      {.name = "TYPING", .body = typing, .neutral = Neutral::Zero},
      {.name = "FRAMECOUNT", .params = {"image"}, .body = framecount, .neutral = Neutral::One},
      {.name = "EXISTS", .params = {"resource"}, .body = exists, .neutral = Neutral::Zero},
      {.name = "INSTATE$", .params = {"state"}, .body = instate, .neutral = Neutral::Zero},
  };
  return kRows;
}

}  // namespace zv::builtins
