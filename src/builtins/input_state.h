// InputState: the process-wide record of the keyboard, the mouse or touch screen and the gamepad,
// together with a few facts the graphics engine reports (screen size, typewriter text running, CLS
// transitions per layer, gamepad connected). The frame loop feeds it on the main thread for every
// engine event it forwards; the input builtins and pseudo-variables read it from any interpreter
// thread. Every field has a lock of its own; readers get copies, never a snapshot across fields.
// The splash program and the game see the same state; `reset` clears most of it in between.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "gfx/events.h"

namespace zv::builtins {

class InputState {
 public:
  InputState() = delete;

  // ---- Writers ----
  // Updates the event-driven fields from one engine event (the first 18 variants; others are ignored).
  static void apply_event(const gfx::GfxEvent& event);
  // Clears keys, mouse, player keys, pointer, gamepad, typing and transitions; keeps the screen
  // size and the last press position.
  static void reset();
  // Key names are upper-cased (Unicode) before they are stored or compared.
  static void key_down(std::string_view key);
  static void key_up(std::string_view key);
  static void clear_last_key();
  static void set_mouse_position(std::int32_t x, std::int32_t y);
  static void set_mouse_buttons(std::uint8_t mask);
  static void press_pointer(std::int32_t x, std::int32_t y);
  static void release_pointer();
  static void set_typing(bool typing);
  // With a name the layer's entry is inserted or replaced; without one it is removed.
  static void set_transition(std::uint8_t layer, std::optional<std::string> effect);
  static void set_gamepad_connected(bool connected);
  // Axes 0 to 3 only; any other axis is ignored.
  static void set_gamepad_axis(std::uint8_t axis, float value);
  // Bit (button mod 32).
  static void set_gamepad_button(std::uint8_t button, bool pressed);
  static void set_screen_size(std::uint32_t width, std::uint32_t height);
  // Per-player key sets (networked games); names are upper-cased.
  static void set_player_key(std::uint8_t slot, std::string_view key, bool down);

  // ---- Readers ----
  // The keyboard readers (is_key_down, held_key_count, last_key) mark that the program asked about
  // keys; `take_keyboard_read` tells whether it has since the last call and clears the mark. INPUT
  // keeps the keys typed ahead of it only for a program that did not read them meanwhile.
  static bool take_keyboard_read();
  static bool is_key_down(std::string_view key);
  static bool is_player_key_down(std::uint8_t slot, std::string_view key);
  // Number of held key names, read without a lock.
  static std::uint32_t held_key_count();
  static std::string last_key();
  static std::pair<std::int32_t, std::int32_t> mouse_position();
  static std::uint8_t mouse_buttons();
  static bool is_pointer_down();
  static std::pair<std::int32_t, std::int32_t> press_position();
  static bool is_typing();
  // Empty text when the layer has no running transition.
  static std::string transition_effect(std::uint8_t layer);
  static bool gamepad_connected();
  // 0.0 for any axis above 3.
  static float gamepad_axis(std::uint8_t axis);
  // Bit (button mod 32) of the held gamepad buttons.
  static bool gamepad_button(std::uint32_t button);
  static std::uint32_t screen_width();
  static std::uint32_t screen_height();
};

}  // namespace zv::builtins
