/*
 * Holds one process-wide set of input fields, which engine events update and interpreter threads
 * query by copy. `apply_event` turns each event it handles into a call to one of the setters, and
 * a getter later locks the same field and returns what it finds. Two values bypass the locks as
 * atomics: the number of held keys and the mark that the program asked about the keyboard. Where
 * two locks are needed together, `held_keys` is taken before `last_key`; new code must keep that
 * order or two threads can deadlock.
 */
#include "builtins/input_state.h"

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <type_traits>

#include "core/value.h"

namespace zv::builtins {

namespace {

// Each field is created on first use and lives until the process ends (never destroyed, so reads
// from threads still running at exit stay valid).
template <typename T>
struct Guarded {
  std::mutex mu;
  T value{};
};

// `held_key_count` mirrors the size of `held_keys` and changes only while that set's lock is held,
// which lets readers skip the lock. Fields without an initializer here start as zero, false or
// empty through `Guarded`.
struct Fields {
  Guarded<std::set<std::string>> held_keys;
  std::atomic<std::uint32_t> held_key_count{0};
  Guarded<std::string> last_key;
  Guarded<std::map<std::uint8_t, std::set<std::string>>> player_keys;
  Guarded<std::pair<std::int32_t, std::int32_t>> mouse_position;
  Guarded<std::uint8_t> mouse_buttons;
  Guarded<bool> pointer_down;
  Guarded<std::pair<std::int32_t, std::int32_t>> press_position;
  Guarded<bool> typing;
  Guarded<std::map<std::uint8_t, std::string>> transitions;
  Guarded<bool> gamepad_connected;
  Guarded<std::array<float, 4>> gamepad_axes;
  Guarded<std::uint32_t> gamepad_buttons;
  Guarded<std::uint32_t> screen_width;
  Guarded<std::uint32_t> screen_height;
  std::atomic<bool> keyboard_read{false};
};

// Initialization of a local static is thread-safe, so threads racing on the first call all get the
// same object.
Fields& fields() {
  static Fields* f = new Fields();
  return *f;
}

template <typename T>
T read(Guarded<T>& g) {
  // The return value is copied before the lock is released, so the caller never holds a reference
  // into shared state.
  std::lock_guard lock(g.mu);
  return g.value;
}

// `U` is deduced apart from `T`, so a temporary is moved in and the lock covers just the
// assignment.
template <typename T, typename U>
void write(Guarded<T>& g, U&& v) {
  std::lock_guard lock(g.mu);
  g.value = std::forward<U>(v);
}

}  // namespace

void InputState::key_down(std::string_view key) {
  std::string name = core::to_upper(key);
  Fields& f = fields();
  std::lock_guard held(f.held_keys.mu);
  // A repeated press of a held key finds its name already in the set and leaves the count alone.
  // The name is copied here because `last_key` takes the original below.
  if (f.held_keys.value.insert(name).second) f.held_key_count.fetch_add(1);
  std::lock_guard last(f.last_key.mu);
  f.last_key.value = std::move(name);
}

void InputState::key_up(std::string_view key) {
  const std::string name = core::to_upper(key);
  Fields& f = fields();
  std::lock_guard held(f.held_keys.mu);
  // A release without a matching press erases nothing, so the count cannot drop below zero.
  if (f.held_keys.value.erase(name) > 0) f.held_key_count.fetch_sub(1);
  // The last key survives until nothing is held: after A down, B down, B up it is still B, and A
  // up then clears it.
  if (f.held_keys.value.empty()) {
    std::lock_guard last(f.last_key.mu);
    f.last_key.value.clear();
  }
}

void InputState::clear_last_key() { write(fields().last_key, std::string()); }

void InputState::set_mouse_position(std::int32_t x, std::int32_t y) {
  write(fields().mouse_position, std::make_pair(x, y));
}

void InputState::set_mouse_buttons(std::uint8_t mask) { write(fields().mouse_buttons, mask); }

void InputState::press_pointer(std::int32_t x, std::int32_t y) {
  write(fields().pointer_down, true);
  write(fields().press_position, std::make_pair(x, y));
}

// The press position stays, so it can still be read after the release.
void InputState::release_pointer() { write(fields().pointer_down, false); }

void InputState::set_typing(bool typing) { write(fields().typing, typing); }

// An effect given as empty text still creates an entry, though `transition_effect` answers the
// same as for no entry.
void InputState::set_transition(std::uint8_t layer, std::optional<std::string> effect) {
  Guarded<std::map<std::uint8_t, std::string>>& t = fields().transitions;
  std::lock_guard lock(t.mu);
  if (effect)
    t.value[layer] = std::move(*effect);
  else
    t.value.erase(layer);
}

// Changes the flag alone; axes and buttons keep their last values until written again or reset.
void InputState::set_gamepad_connected(bool connected) { write(fields().gamepad_connected, connected); }

void InputState::set_gamepad_axis(std::uint8_t axis, float value) {
  // The array index below is unchecked, so this test is what keeps it in range.
  if (axis > 3) return;
  Guarded<std::array<float, 4>>& a = fields().gamepad_axes;
  std::lock_guard lock(a.mu);
  a.value[axis] = value;
}

void InputState::set_gamepad_button(std::uint8_t button, bool pressed) {
  Guarded<std::uint32_t>& b = fields().gamepad_buttons;
  // The modulo keeps the shift below the 32-bit width, where it would be undefined; button 33
  // lands on bit 1.
  const std::uint32_t bit = std::uint32_t{1} << (button % 32);
  std::lock_guard lock(b.mu);
  if (pressed)
    b.value |= bit;
  else
    b.value &= ~bit;
}

void InputState::set_screen_size(std::uint32_t width, std::uint32_t height) {
  write(fields().screen_width, width);
  write(fields().screen_height, height);
}

void InputState::set_player_key(std::uint8_t slot, std::string_view key, bool down) {
  std::string name = core::to_upper(key);
  Guarded<std::map<std::uint8_t, std::set<std::string>>>& p = fields().player_keys;
  std::lock_guard lock(p.mu);
  if (down) {
    // The slot's set is created by its first press; a release for an unknown slot adds nothing.
    p.value[slot].insert(std::move(name));
  } else if (auto it = p.value.find(slot); it != p.value.end()) {
    it->second.erase(name);
  }
}

void InputState::apply_event(const gfx::GfxEvent& event) {
  using E = gfx::GfxEvent;
  // `if constexpr` compiles each branch only for its own event type, so a branch may use members
  // that other events lack.
  std::visit(
      [](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, E::Ready>) {
          // A size is stored only when both dimensions are present, so one never changes without
          // the other.
          if (e.width && e.height) set_screen_size(*e.width, *e.height);
        } else if constexpr (std::is_same_v<T, E::KeyDown>) {
          key_down(e.key);
        } else if constexpr (std::is_same_v<T, E::KeyUp>) {
          key_up(e.key);
        } else if constexpr (std::is_same_v<T, E::MouseMove>) {
          set_mouse_position(e.x, e.y);
        } else if constexpr (std::is_same_v<T, E::MouseDown>) {
          // Adds one bit to the current mask: with button 0 held (1), pressing button 2 gives 5,
          // and releasing button 0 then leaves 4. The read and the write lock separately, so this
          // relies on a single thread changing the mask.
          set_mouse_buttons(static_cast<std::uint8_t>(mouse_buttons() | (1u << (e.button % 8))));
          // Other buttons alter the mask but neither the pointer state nor the press position.
          if (e.button == 0) press_pointer(e.x, e.y);
        } else if constexpr (std::is_same_v<T, E::MouseUp>) {
          set_mouse_buttons(static_cast<std::uint8_t>(mouse_buttons() & ~(1u << (e.button % 8))));
          if (e.button == 0) release_pointer();
        } else if constexpr (std::is_same_v<T, E::TypingStarted>) {
          set_typing(true);
        } else if constexpr (std::is_same_v<T, E::TypingFinished>) {
          set_typing(false);
        } else if constexpr (std::is_same_v<T, E::TransitionStarted>) {
          set_transition(e.layer, e.effect);
        } else if constexpr (std::is_same_v<T, E::TransitionFinished>) {
          set_transition(e.layer, std::nullopt);
        } else if constexpr (std::is_same_v<T, E::GamepadConnected>) {
          set_gamepad_connected(true);
        } else if constexpr (std::is_same_v<T, E::GamepadDisconnected>) {
          set_gamepad_connected(false);
        } else if constexpr (std::is_same_v<T, E::GamepadAxis>) {
          set_gamepad_axis(e.axis, e.value);
        } else if constexpr (std::is_same_v<T, E::GamepadButton>) {
          set_gamepad_button(e.button, e.pressed);
        }
        // Window, wheel and reply events carry nothing the input state keeps.
      },
      event.v);
}

// Fields are cleared one after another, so a concurrent reader can meet a mix of old and cleared
// ones. The `keyboard_read` mark is left as it was.
void InputState::reset() {
  Fields& f = fields();
  {
    // Both locks are held across the block, so no key event can slip between emptying the set,
    // zeroing the count and clearing the last key.
    std::lock_guard held(f.held_keys.mu);
    f.held_keys.value.clear();
    f.held_key_count.store(0);
    std::lock_guard last(f.last_key.mu);
    f.last_key.value.clear();
  }
  write(f.mouse_position, std::make_pair(0, 0));
  write(f.mouse_buttons, std::uint8_t{0});
  write(f.player_keys, std::map<std::uint8_t, std::set<std::string>>{});
  release_pointer();
  write(f.gamepad_connected, false);
  write(f.gamepad_axes, std::array<float, 4>{});
  write(f.gamepad_buttons, std::uint32_t{0});
  write(f.typing, false);
  write(f.transitions, std::map<std::uint8_t, std::string>{});
}

bool InputState::take_keyboard_read() {
  // Reading and clearing in one atomic step means a mark set by another thread at that moment is
  // not lost. Relaxed order suffices because the flag publishes no other data.
  return fields().keyboard_read.exchange(false, std::memory_order_relaxed);
}

bool InputState::is_key_down(std::string_view key) {
  // Marked before the lookup, so asking about a key counts even when it is not held.
  fields().keyboard_read.store(true, std::memory_order_relaxed);
  const std::string name = core::to_upper(key);
  Guarded<std::set<std::string>>& h = fields().held_keys;
  std::lock_guard lock(h.mu);
  return h.value.count(name) > 0;
}

// Does not set the keyboard mark, and uses `find` so that a query never creates a slot.
bool InputState::is_player_key_down(std::uint8_t slot, std::string_view key) {
  const std::string name = core::to_upper(key);
  Guarded<std::map<std::uint8_t, std::set<std::string>>>& p = fields().player_keys;
  std::lock_guard lock(p.mu);
  auto it = p.value.find(slot);
  return it != p.value.end() && it->second.count(name) > 0;
}

std::uint32_t InputState::held_key_count() {
  Fields& f = fields();
  f.keyboard_read.store(true, std::memory_order_relaxed);
  return f.held_key_count.load();
}
std::string InputState::last_key() {
  Fields& f = fields();
  f.keyboard_read.store(true, std::memory_order_relaxed);
  return read(f.last_key);
}
std::pair<std::int32_t, std::int32_t> InputState::mouse_position() { return read(fields().mouse_position); }
std::uint8_t InputState::mouse_buttons() { return read(fields().mouse_buttons); }
bool InputState::is_pointer_down() { return read(fields().pointer_down); }
std::pair<std::int32_t, std::int32_t> InputState::press_position() { return read(fields().press_position); }
bool InputState::is_typing() { return read(fields().typing); }

std::string InputState::transition_effect(std::uint8_t layer) {
  Guarded<std::map<std::uint8_t, std::string>>& t = fields().transitions;
  std::lock_guard lock(t.mu);
  auto it = t.value.find(layer);
  return it == t.value.end() ? std::string() : it->second;
}

bool InputState::gamepad_connected() { return read(fields().gamepad_connected); }

float InputState::gamepad_axis(std::uint8_t axis) {
  if (axis > 3) return 0.0f;
  Guarded<std::array<float, 4>>& a = fields().gamepad_axes;
  std::lock_guard lock(a.mu);
  return a.value[axis];
}

bool InputState::gamepad_button(std::uint32_t button) {
  // Shifts a copy taken under the lock, with the same modulo as the setter, so both agree on the
  // bit for any number.
  return (read(fields().gamepad_buttons) >> (button % 32)) & 1u;
}

std::uint32_t InputState::screen_width() { return read(fields().screen_width); }
std::uint32_t InputState::screen_height() { return read(fields().screen_height); }

}  // namespace zv::builtins
