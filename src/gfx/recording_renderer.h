// RecordingRenderer: a headless Renderer that keeps every texture as CPU pixels, draws the
// recorded steps of draw_to_texture in software, and logs every call as a line of text.
// It serves tests (scripted window events, failure injection, a settable shader clock) and
// any run that needs a renderer without a GPU.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "gfx/renderer.h"

namespace zv::gfx {

class RecordingRenderer : public Renderer {
 public:
  struct Texture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
    bool render_target = false;
    std::uint8_t alpha = 255;
    bool flag = false;
  };

  // Logged calls, one line each ("draw_texture 3 src=- dst=0,0,640,480 tag8=0 tag16=-").
  std::vector<std::string> calls;
  // Steps recorded by draw callbacks, one line each, prefixed with the target id ("7: point 1,2").
  std::vector<std::string> draws;
  // Parameters of every update_layer_shader_params call while logging, in order.
  std::vector<std::pair<std::uint8_t, ShaderParams>> layer_param_updates;
  // Operation names that fail from now on (e.g. "create_window", "create_texture").
  std::set<std::string> fail;
  // Batches of window events handed out by successive poll_events calls.
  std::deque<std::vector<RawWindowEvent>> scripted_events;
  // Finished asynchronous reads handed out by the next poll_pixel_reads.
  std::vector<PixelReadResult> pending_reads;
  bool pixel_writes = true;
  float time = 0.0f;
  int render_count = 0;
  int release_count = 0;  // turns that rendered nothing and let the finished work go
  bool presented = true;  // what frame_presented answers

  std::map<TextureId, Texture> textures;

  const Texture* tex(TextureId id) const;
  // Pixel of a texture as packed bytes r | g << 8 | b << 16 | a << 24; 0 outside.
  std::uint32_t pixel(TextureId id, std::int32_t x, std::int32_t y) const;
  // Calls whose line starts with the prefix.
  std::vector<std::string> calls_starting(const std::string& prefix) const;
  void clear_log() {
    calls.clear();
    draws.clear();
  }

  Result<WindowMetrics> create_window(std::uint32_t width, std::uint32_t height, float scale_x, float scale_y,
                                      const std::string& title, bool fullscreen) override;
  void set_title(const std::string& title) override;
  void set_logical_size(std::uint32_t width, std::uint32_t height) override;
  std::pair<std::uint32_t, std::uint32_t> surface_size() const override { return {win_w_, win_h_}; }
  bool has_window() const override { return window_; }

  Result<TextureId> create_render_target(std::uint32_t width, std::uint32_t height) override;
  Result<TextureId> create_texture(std::uint32_t width, std::uint32_t height,
                                   const std::vector<std::uint8_t>& rgba) override;
  Status update_texture(TextureId id, const std::vector<std::uint8_t>& rgba,
                        std::uint32_t bytes_per_row) override;
  void free_texture(TextureId id) override;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> texture_size(TextureId id) const override;
  void set_texture_alpha(TextureId id, std::uint8_t alpha) override;
  void set_texture_flag(TextureId id, bool blend) override;
  Status draw_to_texture(TextureId target, const DrawCallback& draw) override;
  Status set_pixel(TextureId id, std::int32_t x, std::int32_t y, std::uint8_t r, std::uint8_t g,
                   std::uint8_t b, std::uint8_t a) override;
  bool supports_pixel_writes() const override { return pixel_writes; }
  Result<std::vector<std::uint8_t>> read_pixels(TextureId id, std::optional<PixelRegion> region) override;
  Result<TextureId> copy_texture_region(TextureId source, PixelRegion region) override;
  Status read_pixels_async(const PixelReadRequest& request) override;
  std::vector<PixelReadResult> poll_pixel_reads() override;

  void clear(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) override;
  Status draw_texture(TextureId id, SourceRect source, DestRect dest) override;
  Status draw_texture_quad(TextureId id, SourceRect source, const std::array<Vec2, 4>& corners,
                           const std::array<Vec2, 4>& uvs) override;
  void render() override;
  bool frame_presented() const override { return presented; }
  void release_finished_work() override { ++release_count; }
  float shader_time() const override { return time; }
  void advance_shader_time(float delta) override { time += delta; }
  Result<std::vector<std::uint8_t>> take_captured_frame() override;

  std::vector<RawWindowEvent> poll_events() override;
  void enable_text_input() override { text_input_ = true; }
  void disable_text_input() override { text_input_ = false; }
  bool text_input_enabled() const { return text_input_; }

  Status set_cursor_texture(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height,
                            std::int32_t hotspot_x, std::int32_t hotspot_y) override;
  void clear_cursor_texture() override;
  bool platform_query() override { return false; }
  bool confirm_dialog(const std::string& title, const std::string& message) override;
  std::any as_any() override { return this; }
  Letterbox viewport() const override { return compute_letterbox(logical_w_, logical_h_, win_w_, win_h_); }

  Status create_shader(const std::string& name, const std::string& wgsl,
                       const std::map<std::string, std::uint64_t>& param_slots,
                       const std::map<std::string, std::uint32_t>& image_bindings,
                       const std::map<std::string, float>& defaults) override;
  Status set_sprite_shader(std::uint16_t sprite, const std::optional<std::string>& shader,
                           const ShaderParams& params, const ShaderImages& images) override;
  Status update_sprite_shader_params(std::uint16_t sprite, const ShaderParams& params,
                                     std::uint32_t tick) override;
  void set_draw_tag16(std::optional<std::uint16_t> tag) override;
  void set_draw_tag8(std::optional<std::uint8_t> tag) override;
  Status set_layer_shader(std::uint8_t layer, const std::optional<std::string>& shader,
                          const ShaderParams& params, const ShaderImages& images) override;
  Status update_layer_shader_params(std::uint8_t layer, const ShaderParams& params,
                                    std::uint32_t tick) override;
  Status set_layer_shader_target_texture(std::uint8_t layer, std::optional<TextureId> texture) override;
  Status copy_to_screen_with_shader() override;
  Status draw_tilemap(TextureId tileset, TextureId map, std::uint32_t map_width, std::uint32_t map_height,
                      std::uint32_t tile_width, std::uint32_t tile_height, std::uint32_t tileset_width,
                      std::uint32_t tileset_height, std::int32_t scroll_x, std::int32_t scroll_y,
                      DestRect dest, std::uint32_t anim_time_ms, const std::vector<float>& animations,
                      bool wrap_x, bool wrap_y) override;
  Status draw_wrap_layer(TextureId id, std::uint32_t texture_width, std::uint32_t texture_height,
                         std::int32_t scroll_x, std::int32_t scroll_y, bool wrap_x, bool wrap_y,
                         std::uint32_t screen_width, std::uint32_t screen_height) override;
  Result<TextureId> create_texture_from_colors(std::uint32_t width, std::uint32_t height,
                                               const std::vector<std::int32_t>& values) override;

  // When false, nothing is logged (for benchmarks).
  bool logging = true;

 private:
  bool failing(const char* op) const { return fail.count(op) != 0; }
  void log(std::string line) {
    if (logging) calls.push_back(std::move(line));
  }
  std::string tags() const;

  bool window_ = false;
  bool text_input_ = false;
  std::uint32_t win_w_ = 0, win_h_ = 0, logical_w_ = 0, logical_h_ = 0;
  TextureId next_id_ = 1;
  std::optional<std::uint8_t> tag8_;
  std::optional<std::uint16_t> tag16_;
};

}  // namespace zv::gfx
