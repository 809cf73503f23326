// The boundary between the graphics engine and the GPU: the Renderer interface,
// its value types and the drawing recorder handed to draw_to_texture callbacks.
#pragma once

#include <algorithm>
#include <any>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shaders/limits.h"
#include "util/result.h"

namespace zv::gfx {

// Unsigned 64-bit id of a renderer texture; issued from one counter starting at 1, never reused.
using TextureId = std::uint64_t;

struct Vec2 {
  float x = 0.0f;
  float y = 0.0f;
  friend bool operator==(const Vec2&, const Vec2&) = default;
};

// Optional source rectangle of a queued draw: present == 0 means the whole texture and the
// other four words are ignored.
struct SourceRect {
  std::uint32_t present = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  static SourceRect whole() { return {}; }
  static SourceRect region(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) {
    return {1, x, y, w, h};
  }
  friend bool operator==(const SourceRect&, const SourceRect&) = default;
};

// Destination rectangle of a queued draw, in logical pixels.
struct DestRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const DestRect&, const DestRect&) = default;
};

// A part of a texture in its own pixels, used by the drawing recorder.
struct TexRegion {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const TexRegion&, const TexRegion&) = default;
};

// A rectangle of a texture for read-back and region copies.
struct PixelRegion {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PixelRegion&, const PixelRegion&) = default;
};

// Value of a successful create_window.
struct WindowMetrics {
  std::uint32_t surface_width = 0;
  std::uint32_t surface_height = 0;
  float offset_x = 0.0f;
  float offset_y = 0.0f;
  float scale = 1.0f;
};

// Where the game image lies on the surface (physical pixels; scale = physical per logical).
struct Letterbox {
  float offset_x = 0.0f;
  float offset_y = 0.0f;
  float scale = 1.0f;
  friend bool operator==(const Letterbox&, const Letterbox&) = default;
};

// One input or window event. `kind` tells which fields carry meaning:
//   Closed, FocusGained, RedrawRequested: none
//   KeyDown, KeyUp: code, modifiers (always 0), key
//   Text: text
//   MouseMove: x, y            MouseDown, MouseUp: button, x, y
//   Wheel: dx, dy              TouchStart, TouchMove, TouchEnd: x, y, id
//   Resized: width, height
// Positions are logical pixels relative to the top-left of the game image.
struct RawWindowEvent {
  enum class Kind : std::uint8_t {
    Closed = 0,
    KeyDown = 1,
    KeyUp = 2,
    Text = 3,
    MouseMove = 4,
    MouseDown = 5,
    MouseUp = 6,
    Wheel = 7,
    TouchStart = 8,
    TouchMove = 9,
    TouchEnd = 10,
    Resized = 11,
    FocusGained = 12,
    RedrawRequested = 13,
  };

  Kind kind = Kind::Closed;
  std::uint32_t code = 0;
  std::uint32_t modifiers = 0;
  std::string key;
  std::string text;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint8_t button = 0;  // 0 left, 1 middle, 2 right, 3 back, 4 forward
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  std::uint64_t id = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  static RawWindowEvent closed() { return {}; }
  static RawWindowEvent key_down(std::uint32_t code, std::string key) {
    RawWindowEvent e;
    e.kind = Kind::KeyDown;
    e.code = code;
    e.key = std::move(key);
    return e;
  }
  static RawWindowEvent key_up(std::uint32_t code, std::string key) {
    RawWindowEvent e = key_down(code, std::move(key));
    e.kind = Kind::KeyUp;
    return e;
  }
  static RawWindowEvent text_input(std::string text) {
    RawWindowEvent e;
    e.kind = Kind::Text;
    e.text = std::move(text);
    return e;
  }
  static RawWindowEvent mouse_move(std::int32_t x, std::int32_t y) {
    RawWindowEvent e;
    e.kind = Kind::MouseMove;
    e.x = x;
    e.y = y;
    return e;
  }
  static RawWindowEvent mouse_button(bool down, std::uint8_t button, std::int32_t x, std::int32_t y) {
    RawWindowEvent e = mouse_move(x, y);
    e.kind = down ? Kind::MouseDown : Kind::MouseUp;
    e.button = button;
    return e;
  }
  static RawWindowEvent wheel(std::int32_t dx, std::int32_t dy) {
    RawWindowEvent e;
    e.kind = Kind::Wheel;
    e.dx = dx;
    e.dy = dy;
    return e;
  }
  static RawWindowEvent touch(Kind kind, std::int32_t x, std::int32_t y, std::uint64_t id) {
    RawWindowEvent e = mouse_move(x, y);
    e.kind = kind;
    e.id = id;
    return e;
  }
  static RawWindowEvent resized(std::uint32_t width, std::uint32_t height) {
    RawWindowEvent e;
    e.kind = Kind::Resized;
    e.width = width;
    e.height = height;
    return e;
  }
  static RawWindowEvent simple(Kind kind) {
    RawWindowEvent e;
    e.kind = kind;
    return e;
  }
  friend bool operator==(const RawWindowEvent&, const RawWindowEvent&) = default;
};

// An asynchronous read-back request and its finished result.
struct PixelReadRequest {
  std::uint64_t request_id = 0;
  TextureId texture = 0;
  std::optional<PixelRegion> region;
};

struct PixelReadResult {
  std::uint64_t request_id = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Result<std::vector<std::uint8_t>> pixels = std::vector<std::uint8_t>{};
};

// The recording context handed to a draw_to_texture callable. It only records; the renderer
// draws the records into the target, in order, once the callable has returned. Coordinates
// are target pixels.
class DrawRecorder {
 public:
  virtual ~DrawRecorder() = default;
  // Colour of the following colour commands (starts opaque white).
  virtual void set_color(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) = 0;
  // Every pixel of the target becomes the current colour, alpha included.
  virtual void clear() = 0;
  virtual void line(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) = 0;
  virtual void point(std::int32_t x, std::int32_t y) = 0;
  virtual void fill_rect(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) = 0;
  // One-pixel outline of the rectangle, every outline pixel covered once.
  virtual void rect(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) = 0;
  virtual void draw_texture(TextureId texture, std::optional<TexRegion> source, std::int32_t x,
                            std::int32_t y, std::int32_t width, std::int32_t height) = 0;
  // Corners and UVs in the order top-left, top-right, bottom-left, bottom-right; UVs run
  // 0..1 over the source part.
  virtual void draw_texture_quad(TextureId texture, std::optional<TexRegion> source,
                                 const std::array<Vec2, 4>& corners, const std::array<Vec2, 4>& uvs) = 0;
  virtual void fill_polygon(std::vector<Vec2> points) = 0;
  virtual void draw_textured_polygon(TextureId texture, std::vector<Vec2> points, std::vector<Vec2> uvs) = 0;
  // Blended (true, the start value) or unblended drawing of later texture commands.
  virtual void set_blend(bool blend) = 0;
};

using DrawCallback = std::function<void(DrawRecorder&)>;

using ShaderParams = std::map<std::string, float>;
using ShaderImages = std::map<std::string, TextureId>;

// What every game shader sees besides the drawn texture (shaders/limits.h).
using shaders::kFirstShaderImageBinding;
using shaders::kShaderImageBindings;
using shaders::kShaderParamSlots;

// Order of a shader's parameter and image names, without regard to letter case: the SHADER
// statement upper-cases the names a game declares, while the engine sets its transitions'
// parameters ("progress", "target_r", ...) in lower case. Every table a renderer looks names up in
// uses it.
struct ShaderNameLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
      const char x = lower_ascii(a[i]), y = lower_ascii(b[i]);
      if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    }
    return a.size() < b.size();
  }
  static char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
};
template <typename T>
using ShaderNameMap = std::map<std::string, T, ShaderNameLess>;

// The renderer the graphics engine draws through. Main thread only. Operations that need the
// GPU require an earlier successful create_window.
class Renderer {
 public:
  virtual ~Renderer() = default;

  // Window and frame.
  virtual Result<WindowMetrics> create_window(std::uint32_t width, std::uint32_t height, float scale_x,
                                              float scale_y, const std::string& title, bool fullscreen) = 0;
  virtual void set_title(const std::string& title) = 0;
  virtual void set_logical_size(std::uint32_t width, std::uint32_t height) = 0;
  virtual std::pair<std::uint32_t, std::uint32_t> surface_size() const = 0;
  virtual bool has_window() const = 0;

  // Textures.
  virtual Result<TextureId> create_render_target(std::uint32_t width, std::uint32_t height) = 0;
  virtual Result<TextureId> create_texture(std::uint32_t width, std::uint32_t height,
                                           const std::vector<std::uint8_t>& rgba) = 0;
  virtual Status update_texture(TextureId id, const std::vector<std::uint8_t>& rgba,
                                std::uint32_t bytes_per_row) = 0;
  virtual void free_texture(TextureId id) = 0;
  virtual std::optional<std::pair<std::uint32_t, std::uint32_t>> texture_size(TextureId id) const = 0;
  virtual void set_texture_alpha(TextureId id, std::uint8_t alpha) = 0;
  virtual void set_texture_flag(TextureId id, bool blend) = 0;
  virtual Status draw_to_texture(TextureId target, const DrawCallback& draw) = 0;
  virtual Status set_pixel(TextureId id, std::int32_t x, std::int32_t y, std::uint8_t r, std::uint8_t g,
                           std::uint8_t b, std::uint8_t a) = 0;
  virtual bool supports_pixel_writes() const = 0;
  virtual Result<std::vector<std::uint8_t>> read_pixels(TextureId id, std::optional<PixelRegion> region) = 0;
  virtual Result<TextureId> copy_texture_region(TextureId source, PixelRegion region) = 0;
  virtual Status read_pixels_async(const PixelReadRequest& request) = 0;
  virtual std::vector<PixelReadResult> poll_pixel_reads() = 0;

  // Draw list and frames.
  virtual void clear(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) = 0;
  virtual Status draw_texture(TextureId id, SourceRect source, DestRect dest) = 0;
  virtual Status draw_texture_quad(TextureId id, SourceRect source, const std::array<Vec2, 4>& corners,
                                   const std::array<Vec2, 4>& uvs) = 0;
  virtual void render() = 0;
  // Whether the last render() reached the window (false when the surface refused the frame).
  virtual bool frame_presented() const { return true; }
  // For a turn that renders nothing: lets go of the GPU work that has finished and frees the
  // textures released since the last frame, as render() does.
  virtual void release_finished_work() {}
  virtual float shader_time() const = 0;
  virtual void advance_shader_time(float delta) = 0;
  virtual Result<std::vector<std::uint8_t>> take_captured_frame() = 0;

  // Input.
  virtual std::vector<RawWindowEvent> poll_events() = 0;
  virtual void enable_text_input() = 0;
  virtual void disable_text_input() = 0;

  // Mouse cursor image.
  virtual Status set_cursor_texture(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                    std::uint32_t height, std::int32_t hotspot_x, std::int32_t hotspot_y) = 0;
  virtual void clear_cursor_texture() = 0;

  virtual bool platform_query() = 0;
  virtual bool confirm_dialog(const std::string& title, const std::string& message) = 0;
  // The concrete renderer as a pointer to its own type (e.g. std::any_cast<WgpuRenderer*>).
  virtual std::any as_any() = 0;
  virtual Letterbox viewport() const = 0;

  // User shaders.
  virtual Status create_shader(const std::string& name, const std::string& wgsl,
                               const std::map<std::string, std::uint64_t>& param_slots,
                               const std::map<std::string, std::uint32_t>& image_bindings,
                               const std::map<std::string, float>& defaults) = 0;
  virtual Status set_sprite_shader(std::uint16_t sprite, const std::optional<std::string>& shader,
                                   const ShaderParams& params, const ShaderImages& images) = 0;
  virtual Status update_sprite_shader_params(std::uint16_t sprite, const ShaderParams& params,
                                             std::uint32_t tick) = 0;
  virtual void set_draw_tag16(std::optional<std::uint16_t> tag) = 0;
  virtual void set_draw_tag8(std::optional<std::uint8_t> tag) = 0;
  virtual Status set_layer_shader(std::uint8_t layer, const std::optional<std::string>& shader,
                                  const ShaderParams& params, const ShaderImages& images) = 0;
  virtual Status update_layer_shader_params(std::uint8_t layer, const ShaderParams& params,
                                            std::uint32_t tick) = 0;
  virtual Status set_layer_shader_target_texture(std::uint8_t layer, std::optional<TextureId> texture) = 0;
  virtual Status copy_to_screen_with_shader() = 0;

  // Tile maps and wrapped layers. `animations` holds eight floats per animation.
  virtual Status draw_tilemap(TextureId tileset, TextureId map, std::uint32_t map_width,
                              std::uint32_t map_height, std::uint32_t tile_width, std::uint32_t tile_height,
                              std::uint32_t tileset_width, std::uint32_t tileset_height,
                              std::int32_t scroll_x, std::int32_t scroll_y, DestRect dest,
                              std::uint32_t anim_time_ms, const std::vector<float>& animations, bool wrap_x,
                              bool wrap_y) = 0;
  virtual Status draw_wrap_layer(TextureId id, std::uint32_t texture_width, std::uint32_t texture_height,
                                 std::int32_t scroll_x, std::int32_t scroll_y, bool wrap_x, bool wrap_y,
                                 std::uint32_t screen_width, std::uint32_t screen_height) = 0;
  virtual Result<TextureId> create_texture_from_colors(std::uint32_t width, std::uint32_t height,
                                                       const std::vector<std::int32_t>& values) = 0;
};

// Pure helpers shared by the renderer and its tests.

// Letterbox of a logical size on a surface: uniform scale, centred image. A zero logical
// side gives offset (0, 0) and scale 1.
Letterbox compute_letterbox(std::uint32_t logical_w, std::uint32_t logical_h, std::uint32_t surface_w,
                            std::uint32_t surface_h);

// Texel encoding of a signed value for create_texture_from_colors: magnitude in 23 bits,
// sign in bit 23, alpha 255.
std::array<std::uint8_t, 4> pack_color_value(std::int32_t v);

}  // namespace zv::gfx
