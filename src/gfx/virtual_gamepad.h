// VirtualGamepad: the gamepad drawn over the game for touch screens and the mouse. Pointers press
// its buttons (or push its joystick); buttons that the game mapped to key names become key changes
// for the engine to report. It also paints its own overlay picture.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv::gfx {

// One key change a gamepad asks the engine to report.
struct GamepadKey {
  std::string key;
  bool down = false;
  friend bool operator==(const GamepadKey&, const GamepadKey&) = default;
};

// A game's own picture for one button: drawn centred on (x, y) in a size x size square.
struct GamepadButtonImage {
  std::string texture;
  std::int32_t x = 0, y = 0;
  std::int32_t size = 0;
  bool pressed = false;
  friend bool operator==(const GamepadButtonImage&, const GamepadButtonImage&) = default;
};

// One button of the on-screen gamepad. Positions are fractions of the gamepad's width and height,
// the radius a fraction of the smaller side; colours are 0xRRGGBB.
struct PadButtonSpec {
  const char* name;
  const char* glyph;
  float cx, cy, radius;
  std::uint32_t fill, ring, glyph_colour;
};

class VirtualGamepad {
 public:
  static constexpr std::uint64_t kMousePointer = UINT64_MAX;
  static constexpr std::size_t kDpadButtons = 4;  // the first four entries of the table

  // The fixed button table, in hit-test and drawing order.
  static const std::vector<PadButtonSpec>& buttons();

  // Configuration.
  void show(std::uint32_t width, std::uint32_t height);
  void hide();
  void map_button(std::string button, std::string key);
  // Empties the button map; a mapped button or joystick direction held now has its key released
  // first, so no key stays down for the game.
  void reset_map();
  void set_dpad_mode(bool joystick);
  void set_button_image(std::string button, std::string texture);
  void set_alpha(float alpha);

  // Pointers (the mouse is kMousePointer, a touch its own id). Nothing happens while hidden.
  void pointer_down(std::uint64_t id, float x, float y);
  void pointer_move(std::uint64_t id, float x, float y);
  void pointer_up(std::uint64_t id);

  // The first button within reach of the point, in table order (the d-pad is skipped in
  // joystick mode); nothing when none is.
  std::optional<std::string_view> hit_test(float x, float y) const;

  // The overlay as RGBA pixels, width x height; nothing while hidden. The picture is kept until
  // something drawn changes.
  const std::vector<std::uint8_t>* render_overlay();
  std::vector<GamepadButtonImage> button_images() const;
  // Key changes since the last call, in order.
  std::vector<GamepadKey> take_pending_keys() { return std::exchange(pending_, {}); }

  bool visible() const { return visible_; }
  bool joystick_mode() const { return joystick_mode_; }
  float alpha() const { return alpha_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  const std::set<std::string>& held() const { return held_; }
  const std::set<std::string>& joystick_directions() const { return joystick_dirs_; }
  bool joystick_grabbed() const { return joystick_pointer_.has_value(); }
  // Changes whenever the overlay picture or the button images would draw differently.
  std::uint64_t revision() const { return revision_; }

 private:
  void press_button(const std::string& name);
  void release_button(const std::string& name);
  void update_joystick(float x, float y);
  void release_joystick();
  void touch() { ++revision_; }
  float min_side() const;

  bool visible_ = false;
  bool joystick_mode_ = false;
  std::uint32_t width_ = 800, height_ = 600;
  float alpha_ = 1.0f;
  std::map<std::string, std::string> button_map_;
  std::map<std::string, std::string> button_images_;
  std::set<std::string> held_;
  std::map<std::uint64_t, std::string> pointer_buttons_;
  std::optional<std::uint64_t> joystick_pointer_;
  std::pair<float, float> joystick_pos_{0.0f, 0.0f};
  std::set<std::string> joystick_dirs_;
  std::vector<GamepadKey> pending_;

  std::uint64_t revision_ = 1;
  std::uint64_t overlay_revision_ = 0;
  std::vector<std::uint8_t> overlay_;
};

}  // namespace zv::gfx
