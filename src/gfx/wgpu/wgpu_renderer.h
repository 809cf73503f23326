// The WebGPU renderer: an SDL window, a Dawn device and surface, the texture table, drawing into
// textures, the draw list and frame presentation, read-back and frame capture.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gfx/renderer.h"
#include "gfx/wgpu/wgpu_min.h"
#include "gfx/wgpu/wgpu_renderer_events.h"
#include "gfx/wgpu/wgpu_renderer_types.h"

struct SDL_Window;

namespace zv::gfx {

// The GPU objects of one tile-map or wrapped-layer step, and what the step draws
// (wgpu_renderer_tilemap.cpp).
struct StepObjects;
struct StepDraw;

class WgpuRenderer final : public Renderer {
 public:
  // Touches neither the window system nor the GPU.
  WgpuRenderer();
  // Whether the GPU library's own log lines reach standard error (the player's --debug).
  static void show_library_log(bool on);
  // Starts the GPU's start-up on a thread of its own, ahead of the first window: loading the
  // library, making the instance and asking for a Vulkan adapter. The first renderer to create a
  // window takes what it made. Later calls do nothing.
  static void prepare_gpu_in_background();
  // Waits until that thread has ended. To be called before the program ends: the process must not
  // exit while the thread is inside the GPU library or its drivers.
  static void finish_gpu_preparation();
  ~WgpuRenderer() override;
  WgpuRenderer(const WgpuRenderer&) = delete;
  WgpuRenderer& operator=(const WgpuRenderer&) = delete;

  // Creates the GPU device without a window: frames are drawn into an offscreen image of the
  // given size and format (BGRA8Unorm or RGBA8Unorm), which then plays the surface's part.
  Status init_offscreen(std::uint32_t width, std::uint32_t height, WGPUTextureFormat format);

  // ---- Renderer ----
  Result<WindowMetrics> create_window(std::uint32_t width, std::uint32_t height, float scale_x, float scale_y,
                                      const std::string& title, bool fullscreen) override;
  void set_title(const std::string& title) override;
  void set_logical_size(std::uint32_t width, std::uint32_t height) override;
  std::pair<std::uint32_t, std::uint32_t> surface_size() const override;
  bool has_window() const override;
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
  bool supports_pixel_writes() const override { return true; }
  Result<std::vector<std::uint8_t>> read_pixels(TextureId id, std::optional<PixelRegion> region) override;
  Result<TextureId> copy_texture_region(TextureId source, PixelRegion region) override;
  Status read_pixels_async(const PixelReadRequest& request) override;
  std::vector<PixelReadResult> poll_pixel_reads() override { return {}; }
  void clear(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) override;
  Status draw_texture(TextureId id, SourceRect source, DestRect dest) override;
  Status draw_texture_quad(TextureId id, SourceRect source, const std::array<Vec2, 4>& corners,
                           const std::array<Vec2, 4>& uvs) override;
  void render() override;
  bool frame_presented() const override { return frame_presented_; }
  void release_finished_work() override;
  float shader_time() const override { return shader_time_; }
  void advance_shader_time(float delta) override { shader_time_ += delta; }
  Result<std::vector<std::uint8_t>> take_captured_frame() override;
  std::vector<RawWindowEvent> poll_events() override;
  void enable_text_input() override { text_input_ = true; }
  void disable_text_input() override { text_input_ = false; }
  Status set_cursor_texture(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height,
                            std::int32_t hotspot_x, std::int32_t hotspot_y) override;
  void clear_cursor_texture() override;
  bool platform_query() override { return false; }
  bool confirm_dialog(const std::string&, const std::string&) override { return false; }
  std::any as_any() override { return this; }
  Letterbox viewport() const override;
  Status create_shader(const std::string& name, const std::string& wgsl,
                       const std::map<std::string, std::uint64_t>& param_slots,
                       const std::map<std::string, std::uint32_t>& image_bindings,
                       const std::map<std::string, float>& defaults) override;
  Status set_sprite_shader(std::uint16_t sprite, const std::optional<std::string>& shader,
                           const ShaderParams& params, const ShaderImages& images) override;
  Status update_sprite_shader_params(std::uint16_t sprite, const ShaderParams& params,
                                     std::uint32_t tick) override;
  void set_draw_tag16(std::optional<std::uint16_t> tag) override { tag16_ = tag; }
  void set_draw_tag8(std::optional<std::uint8_t> tag) override { tag8_ = tag; }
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

  // ---- internal operations, also used by tests ----
  void ensure_texture_bind_groups(TextureId id);
  // The same for a texture a draw names: a plain texture, or every tile of a tiled one.
  void ensure_drawn_texture_bind_groups(TextureId id);
  WGPUBindGroup alpha_bind_group(TextureEntry& e, std::uint8_t alpha);
  WGPUBuffer alpha_uniform(std::uint8_t alpha, const char* label);
  WGPUBindGroup textured_bind_group(WGPUBuffer uniform, WGPUTextureView view, const char* label);
  std::uint8_t texture_alpha(TextureId id) const;
  void destroy_pending_textures();

  const std::vector<DrawEntry>& draw_list() const { return draw_list_; }
  const TextureTable& textures() const { return table_; }
  TextureId next_texture_id() const { return next_id_; }
  std::pair<std::uint32_t, std::uint32_t> logical_size() const { return {logical_w_, logical_h_}; }
  bool text_input_enabled() const { return text_input_; }
  // One line naming the GPU back end and device in use (empty before the device exists).
  const std::string& adapter_summary() const { return adapter_summary_; }
  // Validation and other errors the GPU library reported outside any request.
  std::uint64_t gpu_error_count() const { return gpu_errors_; }
  const std::string& last_gpu_error() const { return last_gpu_error_; }
  // GPU submissions made to apply staged single-pixel writes.
  std::uint64_t pixel_write_uploads() const { return pixel_uploads_; }
  // GPU submissions made for drawing into textures.
  std::uint64_t texture_draw_submissions() const { return draw_submissions_; }
  SDL_Window* sdl_window() const { return window_; }
  // Game shaders and the instances drawn through them.
  const std::unordered_map<std::string, UserShader>& shaders() const { return shaders_; }
  const std::unordered_map<std::uint16_t, SpriteShaderInstance>& sprite_shaders() const {
    return sprite_instances_;
  }
  const std::unordered_map<std::uint8_t, LayerShaderInstance>& layer_shaders() const {
    return layer_instances_;
  }
  // Bind groups made for shader instances since the device was created.
  std::uint64_t shader_bind_groups_made() const { return shader_bind_groups_made_; }

 private:
  struct Cursor {
    TextureId id = 0;
    std::int32_t hotspot_x = 0;
    std::int32_t hotspot_y = 0;
  };
  struct PixelWrite {
    std::int32_t x, y;
    std::uint8_t rgba[4];
  };
  struct GrowBuffer {
    WGPUBuffer buffer = nullptr;
    std::uint64_t size = 0;
  };

  // Takes the instance made ahead by prepare_gpu_in_background when there is one.
  Status create_instance();
  Status request_adapter_and_device(WGPUSurface compatible);
  void create_shared_objects();
  // Draws once with each built-in pipeline and presents a frame, before the window is shown: a
  // software rasteriser compiles a shader variant the first time it draws with it, and would
  // otherwise hold the first frames up.
  void warm_up();
  void release_gpu();
  void configure_surface();
  void update_letterbox();
  void require_device(const char* what) const;
  Result<TextureId> create_plain_texture(std::uint32_t w, std::uint32_t h, const std::uint8_t* rgba,
                                         std::uint32_t bytes_per_row);
  WGPUTexture make_texture(const char* label, std::uint32_t w, std::uint32_t h, WGPUTextureFormat format,
                           WGPUTextureUsage usage);
  void clear_texture(WGPUTextureView view, const char* label, const std::array<float, 4>& color);
  void free_entry(TextureEntry& e);
  void ensure_buffer(GrowBuffer& b, std::uint64_t needed, std::uint64_t floor, WGPUBufferUsage usage,
                     const char* label);
  void flush_pixel_writes();
  // The pipeline of single-pixel writes, made on first use (many games never write a pixel).
  WGPURenderPipeline pixel_pipeline();
  void flush_pending_draws();
  void submit_draws(TextureId target, const std::vector<DrawRecord>& records);
  Result<std::vector<std::uint8_t>> read_plain(const TextureEntry& e, PixelRegion region);
  Result<std::vector<std::uint8_t>> map_and_read(WGPUBuffer buffer, std::uint64_t size);
  bool wait(WGPUFuture future, std::uint64_t timeout_ns);
  void capture_frame(WGPUTexture frame);
  void record_frame(WGPUCommandEncoder enc, WGPUTextureView view);
  void record_cursor(WGPUCommandEncoder enc, WGPUTextureView view, std::vector<WGPUBuffer>& temps);
  Status make_shader_instance(SpriteShaderInstance& inst, const std::string& label, const UserShader& shader,
                              const ShaderParams& params, const ShaderImages& images);
  // Gives a sprite or a layer (`key` in `instances`) a new instance of the shader, or with no shader
  // removes its instance; `kind` ("sprite", "layer") names its uniform buffer.
  template <typename Key, typename Instance>
  Status set_shader_instance(std::unordered_map<Key, Instance>& instances, std::unordered_map<Key, bool>& keys,
                             Key key, std::string_view kind, const std::optional<std::string>& shader,
                             const ShaderParams& params, const ShaderImages& images);
  // Stores the values into the instance's parameters and writes its uniforms again.
  Status write_shader_params(SpriteShaderInstance& inst, const ShaderParams& params);
  WGPUBindGroup make_shader_bind_group(const UserShader& shader, const SpriteShaderInstance& inst,
                                       WGPUBuffer uniforms, WGPUTextureView batch_view,
                                       WGPUTextureView target_view, const std::string& label);
  // Draws one batch through its sprite's or layer's shader; false when neither applies.
  bool draw_shader_batch(WGPURenderPassEncoder pass, const ScreenBatch& batch);
  void rebuild_layer_instance(std::uint8_t layer, LayerShaderInstance& inst, const UserShader& shader,
                              TextureId batch_texture);
  void release_shaders();
  // Tile maps and wrapped layers: their pipelines (made on first use and kept) and their steps.
  void ensure_step_pipelines(bool tilemap, bool wrap);
  void release_step_pipelines();
  std::pair<LayerShaderInstance*, const UserShader*> step_layer_shader(std::optional<std::uint8_t> tag);
  void record_step(WGPUCommandEncoder enc, WGPUTextureView view, StepObjects& step, const StepDraw& d);
  void record_tilemap(WGPUCommandEncoder enc, WGPUTextureView view, const TilemapEntry& e);
  void record_wrap_layer(WGPUCommandEncoder enc, WGPUTextureView view, const WrapLayerEntry& e);
  // Makes shader instances that bound one of these textures bind again without it.
  void forget_textures_in_shaders(const std::vector<TextureId>& gone);
  static void on_uncaptured_error(WGPUDevice const* device, WGPUErrorType type, WGPUStringView message,
                                  void* userdata1, void* userdata2);

  // Window system.
  SDL_Window* window_ = nullptr;
  // Watches the X connection for the display's end (the X server gone), which the window system may
  // not report, and which can leave a present spinning for good: then the player ends at once, quietly
  // (util::end_process_now), or, where that is not installed, the window counts as closed
  // (display_gone_).
  class DisplayWatch;
  std::unique_ptr<DisplayWatch> display_watch_;
  std::shared_ptr<std::atomic<bool>> display_gone_ = std::make_shared<std::atomic<bool>>(false);
  bool sdl_video_ = false;
  EventState events_;
  bool text_input_ = false;

  // GPU.
  WGPUInstance instance_ = nullptr;
  WGPUAdapter adapter_ = nullptr;
  std::optional<AdapterAnswer> ahead_vulkan_;  // the Vulkan answer found ahead, until taken
  WGPUDevice device_ = nullptr;
  WGPUQueue queue_ = nullptr;
  WGPUSurface surface_ = nullptr;
  WGPUSurfaceConfiguration config_{};
  bool configured_ = false;
  WGPUTextureFormat surface_format_ = WGPUTextureFormat_Undefined;
  WGPUTexture offscreen_frame_ = nullptr;
  WGPUSampler sampler_ = nullptr;
  WGPUBindGroupLayout colored_bgl_ = nullptr;
  WGPUBindGroupLayout textured_bgl_ = nullptr;
  WGPURenderPipeline colored_pipeline_ = nullptr;
  WGPURenderPipeline textured_pipeline_ = nullptr;
  WGPURenderPipeline textured_noblend_pipeline_ = nullptr;
  WGPURenderPipeline pixel_pipeline_ = nullptr;
  std::string adapter_summary_;
  std::uint32_t max_texture_2d_ = 2048;
  std::uint64_t gpu_errors_ = 0;
  std::string last_gpu_error_;

  // Sizes.
  std::uint32_t logical_w_ = 0, logical_h_ = 0;
  std::uint32_t surface_w_ = 0, surface_h_ = 0;
  float vp_x_ = 0, vp_y_ = 0, vp_w_ = 0, vp_h_ = 0;

  // Textures.
  TextureId next_id_ = 1;
  TextureTable table_;
  std::vector<TextureId> pending_plain_;
  std::vector<TextureId> pending_tiled_;
  std::optional<Cursor> cursor_;
  std::unordered_map<TextureId, std::vector<PixelWrite>> pixel_writes_;
  std::vector<TextureId> pixel_write_order_;
  GrowBuffer pixel_vb_;
  std::uint64_t pixel_uploads_ = 0;

  // Frames.
  std::vector<DrawEntry> draw_list_;
  std::optional<std::uint16_t> tag16_;
  std::optional<std::uint8_t> tag8_;
  FrameGeometry frame_;
  GrowBuffer screen_vb_, screen_ib_;
  float shader_time_ = 0.0f;
  // Draws into one texture not yet sent to the GPU.
  std::optional<TextureId> pending_target_;
  std::vector<DrawRecord> pending_records_;
  std::uint64_t draw_submissions_ = 0;
  bool frame_presented_ = true;
  std::unordered_map<std::uint8_t, bool> layer_shader_keys_;
  std::unordered_map<std::uint16_t, bool> sprite_shader_keys_;

  // Game shaders.
  std::unordered_map<std::string, UserShader> shaders_;
  std::unordered_map<std::uint16_t, SpriteShaderInstance> sprite_instances_;
  std::unordered_map<std::uint8_t, LayerShaderInstance> layer_instances_;
  std::uint64_t shader_bind_groups_made_ = 0;
  WGPURenderPipeline pass_pipeline_ = nullptr;  // the pipeline last set in the frame's current pass

  // Tile maps and wrapped layers.
  WGPURenderPipeline tilemap_pipeline_ = nullptr;
  WGPUBindGroupLayout tilemap_bgl_ = nullptr;
  WGPURenderPipeline wrap_pipeline_ = nullptr;
  WGPUBindGroupLayout wrap_bgl_ = nullptr;

  // Drawing into textures.
  DttGeometry dtt_;
  GrowBuffer dtt_colored_vb_, dtt_colored_ib_, dtt_tex_vb_, dtt_tex_ib_;

  // Capture.
  bool capture_request_ = false;
  std::optional<std::vector<std::uint8_t>> captured_frame_;
  WGPUBuffer capture_staging_ = nullptr;
  std::uint32_t capture_w_ = 0, capture_h_ = 0;
};

}  // namespace zv::gfx
