// Internal records of the WebGPU renderer: the texture tables, the draw list, recorded drawing
// commands and the geometry built from them. The geometry builders are pure functions of these
// records so that they can be checked without a GPU.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "gfx/renderer.h"
#include "gfx/wgpu/wgpu_min.h"

namespace zv::gfx {

inline constexpr std::uint32_t kTileSize = 512;
// How long a wait on the GPU (a buffer mapping, the queue's work) may take before it counts as failed.
inline constexpr std::uint64_t kWaitTimeoutNs = 10ull * 1000 * 1000 * 1000;

inline WGPUStringView sv(const char* s) { return WGPUStringView{s, WGPU_STRLEN}; }
inline WGPUStringView sv(std::string_view s) { return WGPUStringView{s.data(), s.size()}; }

// One plain texture or render target. GPU handles are null in tests that build tables by hand.
// The texture drawn at an alpha other than its current one in the same frame: a uniform of its own,
// written once, and its bind group.
// One back end's answer to an adapter request: an adapter with a line naming it, or why there is
// none.
struct AdapterAnswer {
  WGPUAdapter adapter = nullptr;
  std::string summary;
  std::string failure;
};

struct AlphaBinding {
  std::uint8_t alpha = 255;
  WGPUBuffer uniform = nullptr;
  WGPUBindGroup group = nullptr;
};

struct TextureEntry {
  WGPUTexture texture = nullptr;
  WGPUTextureView view = nullptr;
  WGPUBuffer alpha_uniform = nullptr;
  WGPUBindGroup bind_group_blend = nullptr;
  WGPUBindGroup bind_group_noblend = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool is_render_target = false;
  bool blend = true;
  std::uint8_t alpha = 255;
  WGPUTextureFormat format = WGPUTextureFormat_RGBA8Unorm;
  std::vector<AlphaBinding> other_alphas;
};

struct TextureTile {
  TextureId id = 0;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const TextureTile&, const TextureTile&) = default;
};

struct TiledTexture {
  std::vector<TextureTile> tiles;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t columns = 0;
  std::uint32_t rows = 0;
  bool blend = true;
  std::uint8_t alpha = 255;
};

struct TextureTable {
  std::unordered_map<TextureId, TextureEntry> plain;
  std::unordered_map<TextureId, TiledTexture> tiled;
};

// Tile rectangles (ids left 0) of an image split into 512-pixel tiles, top row first.
std::vector<TextureTile> tile_layout(std::uint32_t width, std::uint32_t height);

// ---- draw list ----

struct ClearEntry {
  std::array<float, 4> color{};
};
struct TextureDrawEntry {
  std::optional<std::uint8_t> layer_tag;
  std::optional<std::uint16_t> sprite_tag;
  SourceRect source;
  TextureId texture = 0;
  DestRect dest;
  std::uint8_t alpha = 255;  // the texture's alpha when the draw was asked for
};
struct QuadDrawEntry {
  std::optional<std::uint16_t> sprite_tag;
  SourceRect source;
  TextureId texture = 0;
  std::array<Vec2, 4> corners{};
  std::array<Vec2, 4> uvs{};
  std::uint8_t alpha = 255;
};
struct TilemapEntry {
  std::optional<std::uint8_t> layer_tag;
  TextureId tileset = 0;
  TextureId map = 0;
  DestRect dest;
  std::array<float, 64> params{};
};
struct WrapLayerEntry {
  bool wrap_x = false;
  bool wrap_y = false;
  std::optional<std::uint8_t> layer_tag;
  std::uint32_t texture_width = 0;
  std::uint32_t texture_height = 0;
  std::int32_t scroll_x = 0;
  std::int32_t scroll_y = 0;
  std::uint32_t screen_width = 0;
  std::uint32_t screen_height = 0;
  TextureId texture = 0;
};
// The variant index is the entry kind: 0 clear, 1 texture, 2 quad, 3 tile map, 4 wrapped layer.
using DrawEntry = std::variant<ClearEntry, TextureDrawEntry, QuadDrawEntry, TilemapEntry, WrapLayerEntry>;

// The tile-map parameter block as the tile-map shader reads it.
std::array<float, 64> tilemap_params(std::uint32_t map_width, std::uint32_t map_height,
                                     std::uint32_t tile_width, std::uint32_t tile_height,
                                     std::uint32_t tileset_width, std::uint32_t tileset_height,
                                     std::int32_t scroll_x, std::int32_t scroll_y, DestRect dest,
                                     std::uint32_t anim_time_ms, const std::vector<float>& animations,
                                     bool wrap_x, bool wrap_y);

// ---- textured quads ----

struct TexVertex {
  float x = 0, y = 0, u = 0, v = 0;
  friend bool operator==(const TexVertex&, const TexVertex&) = default;
};

struct TexturedQuad {
  std::array<TexVertex, 4> vertices{};  // TL, TR, BL, BR in clip space
  TextureId texture = 0;
  bool blend = true;
};

// Clip-space quads of one textured quadrilateral drawn onto a target_w x target_h target: one
// for a plain texture, one per overlapped tile for a tiled texture, none for an unknown id.
std::vector<TexturedQuad> build_textured_quads(const TextureTable& table, TextureId id,
                                               std::optional<TexRegion> source,
                                               const std::array<Vec2, 4>& corners,
                                               const std::array<Vec2, 4>& uvs, std::uint32_t target_w,
                                               std::uint32_t target_h);

// ---- drawing into textures ----

struct RecClear {
  std::array<float, 4> color{};
};
struct RecFillRect {
  std::array<float, 4> color{};
  std::int32_t x = 0, y = 0, width = 0, height = 0;
};
struct RecLine {
  std::array<float, 4> color{};
  std::int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};
struct RecPoint {
  std::array<float, 4> color{};
  std::int32_t x = 0, y = 0;
};
struct RecTexture {
  TextureId texture = 0;
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  std::optional<TexRegion> source;
  bool blend = true;
};
struct RecTextureQuad {
  TextureId texture = 0;
  std::array<Vec2, 4> corners{};
  std::array<Vec2, 4> uvs{};
  std::optional<TexRegion> source;
  bool blend = true;
};
struct RecPolygon {
  std::vector<Vec2> points;
  std::array<float, 4> color{};
};
struct RecTexturedPolygon {
  std::vector<Vec2> points;
  std::vector<Vec2> uvs;
  TextureId texture = 0;
  bool blend = true;
};
using DrawRecord = std::variant<RecClear, RecFillRect, RecLine, RecPoint, RecTexture, RecTextureQuad,
                                RecPolygon, RecTexturedPolygon>;

// The recorder handed to draw_to_texture callables.
class RecordingDrawRecorder final : public DrawRecorder {
 public:
  void set_color(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) override;
  void clear() override;
  void line(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) override;
  void point(std::int32_t x, std::int32_t y) override;
  void fill_rect(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) override;
  void rect(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) override;
  void draw_texture(TextureId texture, std::optional<TexRegion> source, std::int32_t x, std::int32_t y,
                    std::int32_t width, std::int32_t height) override;
  void draw_texture_quad(TextureId texture, std::optional<TexRegion> source,
                         const std::array<Vec2, 4>& corners, const std::array<Vec2, 4>& uvs) override;
  void fill_polygon(std::vector<Vec2> points) override;
  void draw_textured_polygon(TextureId texture, std::vector<Vec2> points, std::vector<Vec2> uvs) override;
  void set_blend(bool blend) override;

  std::vector<DrawRecord> records;
  std::array<float, 4> color{1.0f, 1.0f, 1.0f, 1.0f};
  bool blend = true;
};

struct DttClearBatch {
  std::array<float, 4> color{};
};
struct DttColoredBatch {
  std::uint32_t first_index = 0;
  std::uint32_t index_count = 0;
  std::uint32_t color_index = 0;
};
struct DttTexturedBatch {
  bool blend = true;
  std::uint32_t first_index = 0;
  std::uint32_t index_count = 0;
  TextureId texture = 0;
};
using DrawBatch = std::variant<DttClearBatch, DttColoredBatch, DttTexturedBatch>;

struct DttGeometry {
  std::vector<float> colored_vertices;  // x, y per vertex (clip space)
  std::vector<std::uint32_t> colored_indices;
  std::vector<TexVertex> textured_vertices;
  std::vector<std::uint32_t> textured_indices;
  std::vector<std::array<float, 4>> colors;  // distinct colours, first-use order
  std::vector<DrawBatch> batches;
};

// Converts recorded commands into vertices, indices and batches for a target_w x target_h target.
void build_dtt_geometry(const TextureTable& table, const std::vector<DrawRecord>& records,
                        std::uint32_t target_w, std::uint32_t target_h, DttGeometry& out);

// ---- screen frames ----

struct ScreenBatch {
  TextureId texture = 0;
  std::uint32_t first_index = 0;
  std::uint32_t index_count = 0;
  std::optional<std::uint8_t> layer_key;
  std::optional<std::uint16_t> sprite_key;
  bool blend = true;
  std::uint8_t alpha = 255;
};
struct StepClear {
  std::array<float, 4> color{};
};
struct StepBatches {
  std::vector<ScreenBatch> batches;
};
using RenderStep = std::variant<StepClear, StepBatches, TilemapEntry, WrapLayerEntry>;

struct FrameGeometry {
  std::vector<TexVertex> vertices;
  std::vector<std::uint32_t> indices;  // 32-bit, so a frame may hold any number of quads
  std::vector<RenderStep> steps;
};

// Which draw tags have a shader attached; a tag without one counts as absent.
struct ShaderKeys {
  const std::unordered_map<std::uint8_t, bool>* layers = nullptr;
  const std::unordered_map<std::uint16_t, bool>* sprites = nullptr;
};

void build_frame_geometry(const TextureTable& table, const std::vector<DrawEntry>& entries,
                          std::uint32_t logical_w, std::uint32_t logical_h, const ShaderKeys& keys,
                          FrameGeometry& out);

// ---- user shaders ----

// The uniform block of every user shader: time, tick, screen width and height, then 64 parameter
// floats (16 four-float vectors); 272 bytes.
inline constexpr std::uint64_t kShaderUniformBytes = (4 + kShaderParamSlots) * sizeof(float);
using ShaderParamArray = std::array<float, kShaderParamSlots>;
using ShaderUniformData = std::array<float, 4 + kShaderParamSlots>;

// A compiled game shader, kept under its name.
struct UserShader {
  WGPURenderPipeline blend_pipeline = nullptr;
  WGPURenderPipeline noblend_pipeline = nullptr;
  WGPUBindGroupLayout layout = nullptr;
  ShaderNameMap<std::uint64_t> param_slots;
  ShaderNameMap<std::uint32_t> image_bindings;
  ShaderNameMap<float> defaults;
};

// One tile of a tiled target texture of a layer shader.
struct ShaderChunk {
  WGPUBindGroup bind_group = nullptr;
  WGPUBuffer uniform_buffer = nullptr;
  std::uint32_t tile_x = 0, tile_y = 0;
  std::uint32_t tile_width = 0, tile_height = 0;
  std::uint32_t target_width = 0, target_height = 0;
};

struct SpriteShaderInstance {
  std::optional<TextureId> cached_texture_id;
  std::string shader_name;
  WGPUBuffer uniform_buffer = nullptr;
  std::map<std::uint32_t, TextureId> extra_textures;
  ShaderParamArray params{};
  WGPUBindGroup bind_group = nullptr;
  std::uint32_t tick = 0;
};

struct LayerShaderInstance : SpriteShaderInstance {
  std::optional<TextureId> target_texture;
  std::vector<ShaderChunk> chunks;
};

// The parameter array of a new instance: zeros, then the shader's defaults, then the given values;
// slots from 64 on and names the shader does not declare are dropped.
ShaderParamArray build_shader_params(const UserShader& shader, const ShaderParams& params);
// Binding number to texture for the image parameters the shader declares.
std::map<std::uint32_t, TextureId> build_shader_images(const UserShader& shader, const ShaderImages& images);
// Stores the given values into an instance's parameters (slots below 64 the shader declares).
void apply_shader_params(const UserShader& shader, const ShaderParams& params, ShaderParamArray& out);

// Where a layer shader reads its target: target coordinate = 0..1 coordinate x scale + offset.
struct TargetTransform {
  float scale_x = 1, scale_y = 1, offset_x = 0, offset_y = 0;
  friend bool operator==(const TargetTransform&, const TargetTransform&) = default;
};
TargetTransform chunk_transform(const ShaderChunk& chunk);
// The 68 uniform floats; the transform, when given, goes into params[2].y to params[3].x.
ShaderUniformData shader_uniforms(float time, std::uint32_t tick, std::uint32_t width, std::uint32_t height,
                                  const ShaderParamArray& params,
                                  std::optional<TargetTransform> transform = std::nullopt);

}  // namespace zv::gfx
