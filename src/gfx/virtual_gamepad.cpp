/*
 * Turns pointer input into held buttons and queued key changes, and paints the pad into an RGBA
 * buffer. Pointer calls go through the joystick or hit_test to press_button and release_button,
 * which keep held_ as the record of what is down and add to pending_ when the button is mapped.
 * Changes to what is drawn advance revision_ through touch(), and render_overlay repaints only
 * when that counter has moved since its last picture. The pad has to be shown first: while it is
 * hidden, pointers are ignored and there is nothing to draw.
 */
#include "gfx/virtual_gamepad.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace zv::gfx {

namespace {

// Joystick geometry, as fractions of the gamepad (centre) and of its smaller side (radii).
constexpr float kStickX = 0.18f, kStickY = 0.74f;
// The joystick shares its centre with the four direction buttons, which stand around (0.18, 0.74)
// in the button table, so both modes use the same corner of the screen.
constexpr float kStickBase = 0.12f, kStickKnob = 0.05f;

// A bitmap of seven rows by five columns where '#' is a painted cell. The text is the lookup key
// and has to equal the glyph string of the button table exactly.
struct PadGlyph {
  const char* text;
  std::array<const char*, 7> rows;
};

const PadGlyph kPadGlyphs[] = {
    {"A", {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "....."}},
    {"B", {"####.", "#...#", "####.", "#...#", "#...#", "####.", "....."}},
    {"X", {"#...#", ".#.#.", "..#..", ".#.#.", "#...#", ".....", "....."}},
    {"Y", {"#...#", ".#.#.", "..#..", "..#..", "..#..", ".....", "....."}},
    {"START", {".###.", "#....", ".##..", "...#.", "###..", ".....", "....."}},
    // The pad's arrows: solid triangles pointing their way.
    {"\u25B2", {".....", "..#..", "..#..", ".###.", ".###.", "#####", "....."}},
    {"\u25BC", {".....", "#####", ".###.", ".###.", "..#..", "..#..", "....."}},
    {"\u25C4", {".....", "...##", ".####", "#####", ".####", "...##", "....."}},
    {"\u25BA", {".....", "##...", "####.", "#####", "####.", "##...", "....."}},
};

// A channel value as a byte: clamped to 0..255 and truncated (NaN gives 0).
std::uint8_t chan(float v) {
  // The negated test is what catches NaN: it fails every comparison, so a plain v <= 0 would let
  // it through to the cast, which is undefined for it.
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<std::uint8_t>(v);
}

// Saturating conversion, because casting a float that does not fit the integer is undefined. As a
// float, 2147483647 rounds up to 2^31, so the >= test stops exactly the first value that is too
// large.
std::int32_t trunc_to_i32(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return static_cast<std::int32_t>(v);
}

// Paints into an RGBA picture with "over" blending; pixels outside are skipped.
class OverlayCanvas {
 public:
  // Keeps a reference to the pixels, so the vector must outlive the canvas and already hold w * h
  // * 4 bytes.
  OverlayCanvas(std::vector<std::uint8_t>& px, std::int32_t w, std::int32_t h) : px_(px), w_(w), h_(h) {}

  void blend(std::int32_t x, std::int32_t y, std::uint32_t rgb, std::uint8_t alpha) {
    if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
    std::uint8_t* d = &px_[(static_cast<std::size_t>(y) * static_cast<std::size_t>(w_) + static_cast<std::size_t>(x)) * 4];
    const float a = static_cast<float>(alpha) / 255.0f;
    const float da = static_cast<float>(d[3]) / 255.0f;
    // The stored colour is not premultiplied, so the mix is divided by the resulting opacity.
    // Painting 200 at alpha 51 (a = 0.2) over an opaque 100 gives o = 1 and a channel of about 100
    // * 0.8 + 200 * 0.2 = 120.
    const float o = a + da * (1.0f - a);
    // Both source and target are fully transparent here; going on would divide by zero.
    if (!(o > 0.0f)) return;
    const float src[3] = {static_cast<float>((rgb >> 16) & 0xFF), static_cast<float>((rgb >> 8) & 0xFF),
                          static_cast<float>(rgb & 0xFF)};
    for (int c = 0; c < 3; ++c) d[c] = chan((static_cast<float>(d[c]) * da * (1.0f - a) + src[c] * a) / o);
    d[3] = chan(o * 255.0f);
  }

  void fill_circle(std::int32_t cx, std::int32_t cy, std::int32_t r, std::uint32_t rgb, std::uint8_t alpha) {
    for (std::int32_t dy = -r; dy <= r; ++dy) {
      // Half the row's width, from r² - dy² written as a product. With r = 5 and dy = 3 this is
      // sqrt(2 * 8) = 4, so the row runs from cx - 4 to cx + 4.
      const auto half = static_cast<std::int32_t>(
          std::sqrt(static_cast<double>(static_cast<std::int64_t>(r - dy) * (r + dy))));
      // Rows and columns that miss the picture are skipped whole.
      if (cy + dy < 0 || cy + dy >= h_) continue;
      const std::int32_t x0 = std::max(cx - half, 0), x1 = std::min(cx + half, w_ - 1);
      for (std::int32_t x = x0; x <= x1; ++x) blend(x, cy + dy, rgb, alpha);
    }
  }

  void ring(std::int32_t cx, std::int32_t cy, std::int32_t r, std::int32_t t, std::uint32_t rgb,
            std::uint8_t alpha) {
    // Compares squared distances, so no root is needed per pixel. With r = 10 and t = 2 the band
    // is 64 to 100: offset (6, 6) at 72 is painted, (5, 5) at 50 is not. The band lies inside r,
    // so it blends over the rim of a disc of the same radius.
    const std::int64_t inner = static_cast<std::int64_t>(r - t) * (r - t), outer = static_cast<std::int64_t>(r) * r;
    for (std::int32_t dy = -r; dy <= r; ++dy) {
      for (std::int32_t dx = -r; dx <= r; ++dx) {
        const std::int64_t d2 = static_cast<std::int64_t>(dx) * dx + static_cast<std::int64_t>(dy) * dy;
        if (d2 >= inner && d2 <= outer) blend(cx + dx, cy + dy, rgb, alpha);
      }
    }
  }

  void glyph(std::string_view text, std::int32_t cx, std::int32_t cy, float m, std::uint32_t rgb,
             std::uint8_t alpha) {
    const PadGlyph* found = nullptr;
    for (const auto& g : kPadGlyphs)
      if (text == g.text) found = &g;
    // A text that matches no bitmap as a whole draws nothing.
    if (!found) return;
    // The cell size scales with the pad but stays at least one pixel. For a smaller side of 600 it
    // is about 3.43: cells are 3 pixels wide and the columns start at 0, 3, 6, 10 and 13, since
    // each start is truncated from its own product and rounding does not add up.
    const float g = std::max(m * 0.04f / 7.0f, 1.0f);
    const std::int32_t n = trunc_to_i32(g);
    const std::int32_t left = cx - trunc_to_i32(5.0f * g) / 2;
    const std::int32_t top = cy - trunc_to_i32(7.0f * g) / 2;
    for (std::int32_t i = 0; i < 7; ++i) {
      for (std::int32_t j = 0; j < 5; ++j) {
        if (found->rows[static_cast<std::size_t>(i)][j] != '#') continue;
        const std::int32_t x0 = left + trunc_to_i32(static_cast<float>(j) * g);
        const std::int32_t y0 = top + trunc_to_i32(static_cast<float>(i) * g);
        for (std::int32_t yy = 0; yy < n; ++yy)
          for (std::int32_t xx = 0; xx < n; ++xx) blend(x0 + xx, y0 + yy, rgb, alpha);
      }
    }
  }

 private:
  std::vector<std::uint8_t>& px_;
  std::int32_t w_, h_;
};

// The same names as in the button table and in update_joystick, so releasing them works for either
// mode.
const char* const kDirections[] = {"UP", "DOWN", "LEFT", "RIGHT"};

}  // namespace

const std::vector<PadButtonSpec>& VirtualGamepad::buttons() {
  // The four directions must stay first, because joystick mode skips them by starting its loops at
  // kDpadButtons. Where the reach of two buttons overlaps, the earlier row wins.
  static const std::vector<PadButtonSpec> table = {
      {"UP", "\u25B2", 0.18f, 0.57f, 0.07f, 0x333333, 0x666666, 0xFFFFFF},
      {"DOWN", "\u25BC", 0.18f, 0.91f, 0.07f, 0x333333, 0x666666, 0xFFFFFF},
      {"LEFT", "\u25C4", 0.10f, 0.74f, 0.07f, 0x333333, 0x666666, 0xFFFFFF},
      {"RIGHT", "\u25BA", 0.26f, 0.74f, 0.07f, 0x333333, 0x666666, 0xFFFFFF},
      {"Y", "Y", 0.82f, 0.57f, 0.065f, 0x4444AA, 0x6666CC, 0xFFFFFF},
      {"X", "X", 0.74f, 0.74f, 0.065f, 0x44AA44, 0x66CC66, 0xFFFFFF},
      {"A", "A", 0.90f, 0.74f, 0.065f, 0xAA4444, 0xCC6666, 0xFFFFFF},
      {"B", "B", 0.82f, 0.91f, 0.065f, 0xAAAA44, 0xCCCC66, 0xFFFFFF},
      {"START", "START", 0.50f, 0.74f, 0.045f, 0x555555, 0x888888, 0xFFFFFF},
  };
  return table;
}

// Radii are scaled by the smaller side alone, which keeps the buttons round at any aspect ratio.
float VirtualGamepad::min_side() const {
  return static_cast<float>(std::min(width_, height_));
}

void VirtualGamepad::show(std::uint32_t width, std::uint32_t height) {
  // Compared before the fields are overwritten, so repeating the same call does not force a
  // repaint.
  if (!visible_ || width != width_ || height != height_) touch();
  width_ = width;
  height_ = height;
  visible_ = true;
}

void VirtualGamepad::hide() {
  if (!visible_) return;
  visible_ = false;
  // Iterates over a copy because release_button erases from held_. The key releases stay in
  // pending_ and can still be collected after the pad is hidden.
  const std::set<std::string> held = held_;
  for (const auto& name : held) release_button(name);
  held_.clear();
  pointer_buttons_.clear();
  release_joystick();
  touch();
}

void VirtualGamepad::map_button(std::string button, std::string key) {
  button_map_[std::move(button)] = std::move(key);
}

void VirtualGamepad::reset_map() {
  // held_ is left alone: the buttons still draw as pressed, and when they are let go later no
  // mapping is found, so each key goes up only once.
  for (const auto& name : held_) {
    if (auto it = button_map_.find(name); it != button_map_.end()) pending_.push_back({it->second, false});
  }
  button_map_.clear();
}

void VirtualGamepad::set_dpad_mode(bool joystick) {
  if (joystick == joystick_mode_) return;
  // Directions held in the old mode are let go before the switch, so their mapped keys do not stay
  // down.
  for (const char* d : kDirections) release_button(d);
  joystick_mode_ = joystick;
  release_joystick();
  touch();
}

void VirtualGamepad::set_button_image(std::string button, std::string texture) {
  button_images_[std::move(button)] = std::move(texture);
  touch();
}

void VirtualGamepad::set_alpha(float alpha) {
  if (alpha < 0.0f) alpha = 0.0f;
  if (alpha > 1.0f) alpha = 1.0f;
  // NaN passes both clamps unchanged and counts as a change; chan() later turns it into alpha 0.
  if (!(alpha == alpha_)) touch();
  alpha_ = alpha;
}

std::optional<std::string_view> VirtualGamepad::hit_test(float x, float y) const {
  const float m = min_side();
  const auto& table = buttons();
  for (std::size_t i = joystick_mode_ ? kDpadButtons : 0; i < table.size(); ++i) {
    const PadButtonSpec& b = table[i];
    const float dx = x - b.cx * static_cast<float>(width_);
    const float dy = y - b.cy * static_cast<float>(height_);
    // The reach is 1.3 times the drawn radius, to forgive imprecise touches. On an 800 x 600 pad,
    // A is centred on (720, 444) with a radius of 39 and reacts up to about 50.7 pixels away. The
    // returned view points at a string literal, so it stays valid.
    if (std::sqrt(dx * dx + dy * dy) <= b.radius * m * 1.3f) return std::string_view(b.name);
  }
  return std::nullopt;
}

void VirtualGamepad::press_button(const std::string& name) {
  // A button already held queues no second key press, for example when another pointer lands on
  // it.
  if (!held_.insert(name).second) return;
  touch();
  if (auto it = button_map_.find(name); it != button_map_.end()) pending_.push_back({it->second, true});
}

void VirtualGamepad::release_button(const std::string& name) {
  // Names that are not held are ignored, which lets hide, set_dpad_mode and release_joystick
  // release directions without checking whether they are already up.
  if (held_.erase(name) == 0) return;
  touch();
  if (auto it = button_map_.find(name); it != button_map_.end()) pending_.push_back({it->second, false});
}

void VirtualGamepad::pointer_down(std::uint64_t id, float x, float y) {
  if (!visible_) return;
  // The joystick is tried before the buttons and belongs to one pointer at a time; further
  // pointers fall through to hit_test.
  if (joystick_mode_ && !joystick_pointer_) {
    const float dx = x - kStickX * static_cast<float>(width_), dy = y - kStickY * static_cast<float>(height_);
    if (std::sqrt(dx * dx + dy * dy) <= kStickBase * min_side() * 1.2f) {
      joystick_pointer_ = id;
      update_joystick(x, y);
      return;
    }
  }
  if (auto hit = hit_test(x, y)) {
    std::string name(*hit);
    pointer_buttons_[id] = name;
    press_button(name);
  }
}

void VirtualGamepad::pointer_move(std::uint64_t id, float x, float y) {
  if (!visible_) return;
  // Once grabbed, the joystick follows its pointer however far it strays, until pointer_up or a
  // reset.
  if (joystick_pointer_ && *joystick_pointer_ == id) {
    update_joystick(x, y);
    return;
  }
  auto it = pointer_buttons_.find(id);
  // Only a pointer that is on a button is tracked. One that started elsewhere, or slid off into
  // empty space, presses nothing by moving onto a button.
  if (it == pointer_buttons_.end()) return;
  auto hit = hit_test(x, y);
  if (hit && *hit == it->second) return;
  // The name is moved out first because erasing the entry destroys it. The old button is released
  // before the new one is pressed, so the key-up is queued ahead of the key-down.
  const std::string old = std::move(it->second);
  pointer_buttons_.erase(it);
  release_button(old);
  if (hit) {
    std::string name(*hit);
    pointer_buttons_[id] = name;
    press_button(name);
  }
}

void VirtualGamepad::pointer_up(std::uint64_t id) {
  if (!visible_) return;
  if (joystick_pointer_ && *joystick_pointer_ == id) {
    release_joystick();
    return;
  }
  auto it = pointer_buttons_.find(id);
  if (it == pointer_buttons_.end()) return;
  const std::string name = std::move(it->second);
  pointer_buttons_.erase(it);
  release_button(name);
}

void VirtualGamepad::update_joystick(float x, float y) {
  joystick_pos_ = {x, y};
  touch();
  const float dx = x - kStickX * static_cast<float>(width_), dy = y - kStickY * static_cast<float>(height_);
  const float d = std::sqrt(dx * dx + dy * dy);
  std::set<std::string> dirs;
  // Dead zone: within a fifth of the base radius no direction is set, which also keeps the angle
  // meaningful.
  if (d > min_side() * kStickBase * 0.2f) {
    const float a = std::atan2(dy, dx);
    const float c = std::cos(a), s = std::sin(a);
    // 0.38 is close to the sine of 22.5 degrees, so the circle splits into eight nearly equal
    // sectors and diagonals set two directions. An offset of (30, -30) gives c = 0.71 and s =
    // -0.71, hence RIGHT and UP, as y grows downwards.
    if (c > 0.38f) dirs.insert("RIGHT");
    if (c < -0.38f) dirs.insert("LEFT");
    if (s > 0.38f) dirs.insert("DOWN");
    if (s < -0.38f) dirs.insert("UP");
  }
  // Only differences from the previous set become key changes, new presses first. Moving from
  // RIGHT to up-right queues just UP. The stored set is replaced after both loops, as both compare
  // against it.
  for (const auto& dname : dirs)
    if (!joystick_dirs_.count(dname)) press_button(dname);
  for (const auto& dname : joystick_dirs_)
    if (!dirs.count(dname)) release_button(dname);
  joystick_dirs_ = std::move(dirs);
}

void VirtualGamepad::release_joystick() {
  for (const auto& dname : joystick_dirs_) release_button(dname);
  // Tested before the state is reset. A grabbed joystick counts even with no direction set, since
  // its knob jumps back to the centre.
  if (joystick_pointer_ || !joystick_dirs_.empty()) touch();
  joystick_pointer_.reset();
  joystick_pos_ = {0.0f, 0.0f};
  joystick_dirs_.clear();
}

std::vector<GamepadButtonImage> VirtualGamepad::button_images() const {
  std::vector<GamepadButtonImage> out;
  if (!visible_) return out;
  const float m = min_side();
  const auto& table = buttons();
  for (std::size_t i = joystick_mode_ ? kDpadButtons : 0; i < table.size(); ++i) {
    const PadButtonSpec& b = table[i];
    auto it = button_images_.find(b.name);
    if (it == button_images_.end()) continue;
    // The size is the button's diameter, so the picture covers the circle that render_overlay
    // leaves out for it.
    out.push_back({it->second, trunc_to_i32(b.cx * static_cast<float>(width_)),
                   trunc_to_i32(b.cy * static_cast<float>(height_)), trunc_to_i32(2.0f * b.radius * m),
                   held_.count(b.name) != 0});
  }
  return out;
}

const std::vector<std::uint8_t>* VirtualGamepad::render_overlay() {
  if (!visible_) return nullptr;
  // The returned pointer is to the member buffer, whose contents change at the next repaint. The
  // counters start at 1 and 0, so the first call paints.
  if (overlay_revision_ == revision_) return &overlay_;
  overlay_revision_ = revision_;
  const auto w = static_cast<std::int32_t>(std::min<std::uint32_t>(width_, INT32_MAX));
  const auto h = static_cast<std::int32_t>(std::min<std::uint32_t>(height_, INT32_MAX));
  // Cleared to transparent each time, because painting blends over what is already there.
  overlay_.assign(static_cast<std::size_t>(width_) * height_ * 4, 0);
  OverlayCanvas canvas(overlay_, w, h);
  const float m = min_side();
  const float fw = static_cast<float>(width_), fh = static_cast<float>(height_);
  const std::uint8_t normal = chan(alpha_ * 255.0f);
  const std::uint8_t pressed = chan(std::min(alpha_ + 0.2f, 1.0f) * 255.0f);
  const std::int32_t t = trunc_to_i32(std::max(0.005f * m, 1.0f));

  const auto& table = buttons();
  for (std::size_t i = joystick_mode_ ? kDpadButtons : 0; i < table.size(); ++i) {
    const PadButtonSpec& b = table[i];
    if (button_images_.count(b.name)) continue;
    const std::int32_t cx = trunc_to_i32(b.cx * fw), cy = trunc_to_i32(b.cy * fh);
    const std::int32_t r = trunc_to_i32(b.radius * m);
    const bool down = held_.count(b.name) != 0;
    std::uint32_t fill = b.fill;
    if (down) {
      fill = 0;
      // Brightens each channel by 76.5, capped at 255 and truncated: 0xAA4444 becomes 0xF69090
      // (170 to 246, 68 to 144).
      for (int shift = 16; shift >= 0; shift -= 8) {
        const float c = static_cast<float>((b.fill >> shift) & 0xFF) + 76.5f;
        fill |= std::uint32_t{chan(std::min(c, 255.0f))} << shift;
      }
    }
    const std::uint8_t a = down ? pressed : normal;
    canvas.fill_circle(cx, cy, r, fill, a);
    canvas.ring(cx, cy, r, t, b.ring, a);
    canvas.glyph(b.glyph, cx, cy, m, b.glyph_colour, a);
  }

  if (joystick_mode_) {
    const std::int32_t bx = trunc_to_i32(kStickX * fw), by = trunc_to_i32(kStickY * fh);
    const std::int32_t R = trunc_to_i32(kStickBase * m), k = trunc_to_i32(kStickKnob * m);
    const bool active = !joystick_dirs_.empty();
    // The base is fainter than the knob: at alpha 1 it is painted with 178 at rest and 229 while a
    // direction is set.
    const std::uint8_t base_alpha =
        active ? chan(std::min(alpha_ * 0.8f + 0.1f, 1.0f) * 255.0f) : chan(alpha_ * 0.7f * 255.0f);
    canvas.fill_circle(bx, by, R, 0x333333, base_alpha);
    canvas.ring(bx, by, R, t, 0x666666, base_alpha);
    std::int32_t kx = bx, ky = by;
    if (joystick_pointer_) {
      float px = joystick_pos_.first, py = joystick_pos_.second;
      const float dx = px - static_cast<float>(bx), dy = py - static_cast<float>(by);
      const float d = std::sqrt(dx * dx + dy * dy);
      // Keeps the knob inside the base. With R = 72 and k = 30 the limit is 42, so a pointer 84
      // pixels to the right draws the knob 42 to the right. Only the drawing is limited;
      // joystick_pos_ keeps the real position.
      const float limit = static_cast<float>(R - k);
      if (d > limit) {
        px = static_cast<float>(bx) + dx / d * limit;
        py = static_cast<float>(by) + dy / d * limit;
      }
      kx = trunc_to_i32(px);
      ky = trunc_to_i32(py);
    }
    const std::uint8_t knob_alpha = active ? pressed : normal;
    canvas.fill_circle(kx, ky, k, 0x555555, knob_alpha);
    canvas.ring(kx, ky, k, t, 0x888888, knob_alpha);
    if (active) {
      std::string arrows;
      if (joystick_dirs_.count("UP")) arrows += "\u25B2";
      if (joystick_dirs_.count("DOWN")) arrows += "\u25BC";
      if (joystick_dirs_.count("LEFT")) arrows += "\u25C4";
      if (joystick_dirs_.count("RIGHT")) arrows += "\u25BA";
      canvas.glyph(arrows, kx, ky, m, 0xFFFFFF, knob_alpha);
    }
  }
  return &overlay_;
}

}  // namespace zv::gfx
