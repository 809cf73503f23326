// Translation of SDL window events into the renderer's raw window events.
#pragma once

#include <SDL2/SDL.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gfx/renderer.h"

namespace zv::gfx {

// What the translation reads and updates: sizes for the pointer mapping and the last pointer.
struct EventState {
  std::uint32_t logical_w = 0;
  std::uint32_t logical_h = 0;
  std::uint32_t surface_w = 0;
  std::uint32_t surface_h = 0;
  std::int32_t pointer_x = 0;
  std::int32_t pointer_y = 0;
  // Physical pixels per window unit (SDL reports pointer positions in window units).
  double pixel_ratio_x = 1.0;
  double pixel_ratio_y = 1.0;
  // The key text of each key that is down, so that its release names it the same way.
  std::unordered_map<int, std::string> held_keys;
};

// Maps a physical pointer position into logical game pixels through the letterbox.
std::pair<std::int32_t, std::int32_t> map_pointer(double px, double py, std::uint32_t logical_w,
                                                  std::uint32_t logical_h, std::uint32_t surface_w,
                                                  std::uint32_t surface_h);

// Truncates towards zero to i32, saturating; not-a-number gives 0.
std::int32_t saturate_i32(double v);

// Position code of a physical key (0 when the key has none).
std::uint32_t key_code_of(SDL_Scancode sc);

// Key text of a named key ("Enter", "F5" ...); empty for keys that are not named.
// `named` tells whether the key is a named (non-character) key at all.
std::string named_key_text(SDL_Keycode key, bool& named);

// Translates events in arrival order. A text event that directly follows the key press that
// typed it becomes that press's text and names the key.
std::vector<RawWindowEvent> translate_events(const std::vector<SDL_Event>& events, EventState& state);

}  // namespace zv::gfx
