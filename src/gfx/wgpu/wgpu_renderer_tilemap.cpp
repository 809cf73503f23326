// WgpuRenderer: tile maps and wrapped layers. Each is one quad and one fragment pass over its
// destination, whatever the map's size or the scroll; when the entry's layer has a layer shader
// the picture is drawn into a temporary texture first and the shader then draws that texture.
// The two pipelines are made on first use and kept; everything else lives for one step.
#include <cstring>
#include <string>
#include <vector>

#include "gfx/wgpu/wgpu_renderer.h"
#include "gfx/wgpu/wgpu_renderer_internal.h"
#include "shaders/builtin_shaders.h"

namespace zv::gfx {

// The GPU objects of one step, released when the step ends (the recorded commands keep what they use).
struct StepObjects {
  std::vector<WGPUBuffer> buffers;
  std::vector<WGPUBindGroup> groups;
  std::vector<WGPUTexture> textures;
  std::vector<WGPUTextureView> views;
  StepObjects() = default;
  StepObjects(const StepObjects&) = delete;
  StepObjects& operator=(const StepObjects&) = delete;
  ~StepObjects() {
    for (WGPUBindGroup g : groups) wgpuBindGroupRelease(g);
    for (WGPUTextureView v : views) wgpuTextureViewRelease(v);
    for (WGPUTexture t : textures) wgpuTextureRelease(t);
    for (WGPUBuffer b : buffers) wgpuBufferRelease(b);
  }

  WGPUBuffer buffer(WGPUDevice device, WGPUQueue queue, const std::string& label, WGPUBufferUsage usage,
                    const void* data, std::uint64_t size) {
    WGPUBufferDescriptor bd{};
    bd.label = sv(label.c_str());
    bd.usage = usage | WGPUBufferUsage_CopyDst;
    bd.size = (size + 3) & ~std::uint64_t{3};
    WGPUBuffer b = wgpuDeviceCreateBuffer(device, &bd);
    if (!b) return nullptr;
    buffers.push_back(b);
    wgpuQueueWriteBuffer(queue, b, 0, data, static_cast<size_t>(bd.size));
    return b;
  }
};

// What one step draws: its pipeline and bind group over the quad it covers on the screen (none: the
// pipeline's vertex stage covers the whole screen by itself), and the size of the picture it
// makes for a layer shader. `name` starts the labels of everything the step makes.
struct StepDraw {
  std::string name;
  std::optional<std::uint8_t> layer_tag;
  WGPURenderPipeline pipeline = nullptr;
  WGPUBindGroup group = nullptr;
  std::optional<std::array<TexVertex, 4>> screen_quad;
  std::uint32_t width = 0, height = 0;
};

namespace {

const std::uint16_t kQuadIndices[8] = {0, 1, 2, 0, 2, 3, 0, 0};  // padded to a multiple of 4 bytes

struct Viewport {
  float x, y, w, h;
};

std::array<TexVertex, 4> step_quad(float left, float top, float right, float bottom) {
  return {TexVertex{left, top, 0, 0}, TexVertex{right, top, 1, 0}, TexVertex{right, bottom, 1, 1},
          TexVertex{left, bottom, 0, 1}};
}

// One render pass over `view` within the viewport, the target cleared first or kept: `pipeline`
// with `group` draws `quad`, or without one the six vertices the pipeline's vertex stage places
// itself. False (and nothing recorded) when its buffers cannot be made.
bool draw_step_pass(WGPUDevice device, WGPUQueue queue, StepObjects& step, WGPUCommandEncoder enc,
                    WGPUTextureView view, const std::string& label, bool clear, Viewport vp,
                    WGPURenderPipeline pipeline, WGPUBindGroup group, const std::array<TexVertex, 4>* quad) {
  WGPUBuffer vb = nullptr, ib = nullptr;
  if (quad) {
    vb = step.buffer(device, queue, label + "_vb", WGPUBufferUsage_Vertex, quad->data(), sizeof *quad);
    ib = step.buffer(device, queue, label + "_ib", WGPUBufferUsage_Index, kQuadIndices, sizeof kQuadIndices);
    if (!vb || !ib) return false;
  }
  WGPURenderPassEncoder pass =
      begin_pass(enc, view, label.c_str(), clear ? WGPULoadOp_Clear : WGPULoadOp_Load);
  wgpuRenderPassEncoderSetViewport(pass, vp.x, vp.y, vp.w, vp.h, 0.0f, 1.0f);
  wgpuRenderPassEncoderSetPipeline(pass, pipeline);
  wgpuRenderPassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
  if (quad) {
    wgpuRenderPassEncoderSetVertexBuffer(pass, 0, vb, 0, sizeof *quad);
    wgpuRenderPassEncoderSetIndexBuffer(pass, ib, WGPUIndexFormat_Uint16, 0, 12);
    wgpuRenderPassEncoderDrawIndexed(pass, 6, 1, 0, 0, 0);
  } else {
    wgpuRenderPassEncoderDraw(pass, 6, 1, 0, 0);
  }
  end_pass(pass);
  return true;
}

// Uniforms, a texture, the sampler and (for tile maps) a second texture, as the two built-in
// passes bind them.
WGPUBindGroupLayout make_step_layout(WGPUDevice device, const char* label, bool map_texture) {
  WGPUBindGroupLayoutEntry e[4]{};
  texture_layout_entries(e, WGPUShaderStage_Vertex | WGPUShaderStage_Fragment, map_texture);
  WGPUBindGroupLayoutDescriptor d{};
  d.label = sv(label);
  d.entryCount = map_texture ? 4 : 3;
  d.entries = e;
  return wgpuDeviceCreateBindGroupLayout(device, &d);
}

// The pipeline of a built-in pass, with its bind group layout (made once, kept with the pipeline).
WGPURenderPipeline make_step_pipeline(WGPUDevice device, WGPUTextureFormat format, const std::string& name,
                                      const std::string& wgsl, WGPUBindGroupLayout& bgl, bool map_texture,
                                      const WGPUVertexBufferLayout* vertices) {
  WGPUShaderModule module = make_module(device, sv(wgsl), (name + "_shader").c_str());
  if (!bgl) bgl = make_step_layout(device, (name + "_bind_group_layout").c_str(), map_texture);
  const std::string layout_label = name + "_pipeline_layout";
  WGPUPipelineLayoutDescriptor pld{};
  pld.label = sv(layout_label.c_str());
  pld.bindGroupLayoutCount = 1;
  pld.bindGroupLayouts = &bgl;
  WGPUPipelineLayout layout = wgpuDeviceCreatePipelineLayout(device, &pld);
  WGPURenderPipeline pipeline =
      make_pipeline(device, (name + "_pipeline").c_str(), layout, module, vertices, format, &kAlphaBlend);
  if (layout) wgpuPipelineLayoutRelease(layout);
  if (module) wgpuShaderModuleRelease(module);
  return pipeline;
}

// A step's bind group: its uniforms, a texture, the sampler and, for tile maps, the map texture.
WGPUBindGroup make_step_group(WGPUDevice device, WGPUBindGroupLayout layout, const std::string& label,
                              WGPUBuffer uniforms, WGPUTextureView texture, WGPUSampler sampler,
                              WGPUTextureView map) {
  WGPUBindGroupEntry be[4]{};
  texture_group_entries(be, uniforms, kShaderUniformBytes, texture, sampler, map);
  WGPUBindGroupDescriptor bgd{};
  bgd.label = sv(label.c_str());
  bgd.layout = layout;
  bgd.entryCount = map ? 4 : 3;
  bgd.entries = be;
  return wgpuDeviceCreateBindGroup(device, &bgd);
}

}  // namespace

void WgpuRenderer::ensure_step_pipelines(bool tilemap, bool wrap) {
  if (!device_ || surface_format_ == WGPUTextureFormat_Undefined) return;
  if (tilemap && !tilemap_pipeline_) {
    tilemap_pipeline_ = make_step_pipeline(
        device_, surface_format_, "tilemap",
        shaders::join_wgsl({shaders::files::shader_uniforms, shaders::files::quad_vertex, shaders::files::tilemap}),
        tilemap_bgl_, true, &kTexVertexLayout);
  }
  if (wrap && !wrap_pipeline_) {
    wrap_pipeline_ = make_step_pipeline(device_, surface_format_, "layer_wrap",
                                        shaders::join_wgsl({shaders::files::shader_uniforms, shaders::files::layer_wrap}),
                                        wrap_bgl_, false, nullptr);
  }
}

void WgpuRenderer::release_step_pipelines() {
  release_if(tilemap_pipeline_, wgpuRenderPipelineRelease);
  release_if(tilemap_bgl_, wgpuBindGroupLayoutRelease);
  release_if(wrap_pipeline_, wgpuRenderPipelineRelease);
  release_if(wrap_bgl_, wgpuBindGroupLayoutRelease);
}

// The layer shader that draws an entry of this layer tag, when it and its shader exist.
std::pair<LayerShaderInstance*, const UserShader*> WgpuRenderer::step_layer_shader(
    std::optional<std::uint8_t> tag) {
  if (!tag) return {nullptr, nullptr};
  auto it = layer_instances_.find(*tag);
  if (it == layer_instances_.end()) return {nullptr, nullptr};
  auto s = shaders_.find(it->second.shader_name);
  if (s == shaders_.end()) return {nullptr, nullptr};
  return {&it->second, &s->second};
}

void WgpuRenderer::record_step(WGPUCommandEncoder enc, WGPUTextureView view, StepObjects& step,
                               const StepDraw& d) {
  const Viewport screen{vp_x_, vp_y_, vp_w_, vp_h_};
  const std::array<TexVertex, 4>* screen_quad = d.screen_quad ? &*d.screen_quad : nullptr;
  auto [inst, shader] = step_layer_shader(d.layer_tag);
  if (!inst) {
    (void)draw_step_pass(device_, queue_, step, enc, view, d.name + "_pass", false, screen, d.pipeline,
                         d.group, screen_quad);
    return;
  }

  // Two passes: the picture at its own size into a temporary texture, then through the layer
  // shader. A picture without pixels has nothing to draw; one larger than any texture cannot be drawn.
  if (d.width == 0 || d.height == 0) return;
  if (d.width > max_texture_2d_ || d.height > max_texture_2d_) return;
  WGPUTexture temp = make_texture((d.name + "_temp_texture").c_str(), d.width, d.height, surface_format_,
                                  WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment);
  if (!temp) return;
  step.textures.push_back(temp);
  WGPUTextureView temp_view = wgpuTextureCreateView(temp, nullptr);
  if (!temp_view) return;
  step.views.push_back(temp_view);
  WGPUTextureView target_view = temp_view;
  if (inst->target_texture) {
    if (auto t = table_.plain.find(*inst->target_texture); t != table_.plain.end())
      target_view = t->second.view;
  }
  WGPUBindGroup shader_group = make_shader_bind_group(*shader, *inst, inst->uniform_buffer, temp_view,
                                                      target_view, d.name + "_shader_bind_group");
  if (!shader_group) return;
  step.groups.push_back(shader_group);

  // The step's own quad covers the whole temporary texture; the shader draws that texture where the
  // step would have drawn.
  const std::array<TexVertex, 4> full = step_quad(-1.0f, 1.0f, 1.0f, -1.0f);
  const Viewport whole{0.0f, 0.0f, static_cast<float>(d.width), static_cast<float>(d.height)};
  if (!draw_step_pass(device_, queue_, step, enc, temp_view, d.name + "_to_temp_pass", true, whole,
                      d.pipeline, d.group, screen_quad ? &full : nullptr))
    return;
  (void)draw_step_pass(device_, queue_, step, enc, view, d.name + "_shader_to_screen_pass", false, screen,
                       shader->blend_pipeline, shader_group, screen_quad ? screen_quad : &full);
}

void WgpuRenderer::record_tilemap(WGPUCommandEncoder enc, WGPUTextureView view, const TilemapEntry& e) {
  ensure_step_pipelines(true, false);
  if (!tilemap_pipeline_ || !tilemap_bgl_) return;  // "Tilemap pipeline not initialized"
  // Only plain textures qualify; a tiled tileset or map draws nothing here.
  auto tileset = table_.plain.find(e.tileset);
  if (tileset == table_.plain.end()) return;  // "Tileset texture not found: {}"
  auto map = table_.plain.find(e.map);
  if (map == table_.plain.end()) return;  // "Map texture not found: {}"
  if (logical_w_ == 0 || logical_h_ == 0) return;

  StepObjects step;
  const ShaderUniformData u = shader_uniforms(shader_time_, 0, logical_w_, logical_h_, e.params);
  WGPUBuffer uniforms = step.buffer(device_, queue_, "tilemap_uniforms", WGPUBufferUsage_Uniform, u.data(),
                                    kShaderUniformBytes);
  if (!uniforms) return;
  WGPUBindGroup group = make_step_group(device_, tilemap_bgl_, "tilemap_bind_group", uniforms,
                                        tileset->second.view, sampler_, map->second.view);
  if (!group) return;
  step.groups.push_back(group);

  // The destination in clip space (the right and bottom edges added as 32-bit integers).
  const float W = static_cast<float>(logical_w_), H = static_cast<float>(logical_h_);
  const std::int32_t x2 = static_cast<std::int32_t>(static_cast<std::uint32_t>(e.dest.x) + e.dest.width);
  const std::int32_t y2 = static_cast<std::int32_t>(static_cast<std::uint32_t>(e.dest.y) + e.dest.height);
  const float left = 2.0f * static_cast<float>(e.dest.x) / W - 1.0f;
  const float right = 2.0f * static_cast<float>(x2) / W - 1.0f;
  const float top = 1.0f - 2.0f * static_cast<float>(e.dest.y) / H;
  const float bottom = 1.0f - 2.0f * static_cast<float>(y2) / H;
  record_step(enc, view, step,
              StepDraw{"tilemap", e.layer_tag, tilemap_pipeline_, group, step_quad(left, top, right, bottom),
                       e.dest.width, e.dest.height});
}

void WgpuRenderer::record_wrap_layer(WGPUCommandEncoder enc, WGPUTextureView view, const WrapLayerEntry& e) {
  ensure_step_pipelines(false, true);
  if (!wrap_pipeline_ || !wrap_bgl_) return;  // "Layer wrap pipeline not initialized"
  auto tex = table_.plain.find(e.texture);
  if (tex == table_.plain.end()) return;  // "Layer texture not found: {}"

  StepObjects step;
  ShaderParamArray params{};
  params[0] = static_cast<float>(e.scroll_x);
  params[1] = static_cast<float>(e.scroll_y);
  params[2] = static_cast<float>(e.texture_width);
  params[3] = static_cast<float>(e.texture_height);
  params[4] = static_cast<float>(e.screen_width);
  params[5] = static_cast<float>(e.screen_height);
  params[6] = e.wrap_x ? 1.0f : 0.0f;
  params[7] = e.wrap_y ? 1.0f : 0.0f;
  const ShaderUniformData u = shader_uniforms(shader_time_, 0, e.screen_width, e.screen_height, params);
  WGPUBuffer uniforms = step.buffer(device_, queue_, "layer_wrap_uniforms", WGPUBufferUsage_Uniform, u.data(),
                                    kShaderUniformBytes);
  if (!uniforms) return;
  WGPUBindGroup group = make_step_group(device_, wrap_bgl_, "layer_wrap_bind_group", uniforms,
                                        tex->second.view, sampler_, nullptr);
  if (!group) return;
  step.groups.push_back(group);
  // The layer covers the screen: its picture for a layer shader is the screen's size.
  record_step(enc, view, step,
              StepDraw{"layer_wrap", e.layer_tag, wrap_pipeline_, group, std::nullopt, e.screen_width,
                       e.screen_height});
}

}  // namespace zv::gfx
