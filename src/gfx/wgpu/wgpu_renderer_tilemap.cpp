// WgpuRenderer: tile maps and wrapped layers. Each is one quad and one fragment pass over its
// destination, whatever the map's size or the scroll; when the entry's layer has a layer shader
// the picture is drawn into a temporary texture first and the shader then draws that texture.
// The two pipelines are made on first use and kept; everything else lives for one step.
#include <cstring>
#include <string_view>
#include <vector>

#include "gfx/wgpu/wgpu_renderer.h"
#include "gfx/wgpu/wgpu_renderer_internal.h"

namespace zv::gfx {

namespace {

constexpr std::string_view kTilemapWgsl = R"(// Shader: tilemap_shader

struct Uniforms {
    time: f32,
    tick: f32,
    screen_width: f32,
    screen_height: f32,
    params: array<vec4<f32>, 16>,
};

@group(0) @binding(0) var<uniform> uniforms: Uniforms;
@group(0) @binding(1) var tileset_texture: texture_2d<f32>;
@group(0) @binding(2) var tileset_sampler: sampler;
@group(0) @binding(3) var map_texture: texture_2d<f32>;

struct VertexOutput {
    @builtin(position) position: vec4<f32>,
    @location(0) tex_coord: vec2<f32>,
};

@vertex
fn vs_main(@location(0) pos: vec2<f32>, @location(1) tex_coord: vec2<f32>) -> VertexOutput {
    var out: VertexOutput;
    out.position = vec4<f32>(pos, 0.0, 1.0);
    out.tex_coord = tex_coord;
    return out;
}

// Tile id c is stored as R = |c| mod 256, G = (|c| / 256) mod 256, B = (|c| / 65536) mod 128,
// plus 128 when c is negative.
fn decode_tile_id(texel: vec4<f32>) -> i32 {
    let r = i32(texel.r * 255.0 + 0.5);
    let g = i32(texel.g * 255.0 + 0.5);
    let b = i32(texel.b * 255.0 + 0.5);
    let id = r + 256 * g + 65536 * (b & 127);
    return select(id, -id, b > 127);
}

// The tile an animated base tile shows at time_ms; the first matching animation wins.
fn apply_animation(tile_id: i32, time_ms: f32, num_animations: i32) -> i32 {
    for (var i = 0; i < 8 && i < num_animations; i = i + 1) {
        let a = uniforms.params[4 + 2 * i];
        let more = uniforms.params[5 + 2 * i];
        let base = i32(a.x);
        let frame_time = a.y;
        let frame_count = i32(a.z);
        if (tile_id == base && frame_count > 0 && frame_time > 0.0) {
            let index = i32((time_ms % (frame_time * f32(frame_count))) / frame_time);
            switch index {
                case 0: { return i32(a.w); }
                case 1: { return i32(more.x); }
                case 2: { return i32(more.y); }
                case 3: { return i32(more.z); }
                case 4: { return i32(more.w); }
                default: { return base; }
            }
        }
    }
    return tile_id;
}

@fragment
fn fs_main(in: VertexOutput) -> @location(0) vec4<f32> {
    let scroll = uniforms.params[0].xy;
    let tile_size = uniforms.params[0].zw;
    let map_size = uniforms.params[1].xy;
    let tileset_size = uniforms.params[1].zw;
    let dest_size = uniforms.params[3].xy;
    let world = in.tex_coord * dest_size + scroll;

    var tile_x = i32(floor(world.x / tile_size.x));
    var tile_y = i32(floor(world.y / tile_size.y));
    let map_w = i32(map_size.x);
    let map_h = i32(map_size.y);
    var in_bounds = true;
    if (uniforms.params[3].z > 0.5) {
        tile_x = ((tile_x % map_w) + map_w) % map_w;
    } else if (tile_x < 0 || tile_x >= map_w) {
        in_bounds = false;
        tile_x = 0;
    }
    if (uniforms.params[3].w > 0.5) {
        tile_y = ((tile_y % map_h) + map_h) % map_h;
    } else if (tile_y < 0 || tile_y >= map_h) {
        in_bounds = false;
        tile_y = 0;
    }

    let cell = textureSample(map_texture, tileset_sampler,
                             vec2<f32>((f32(tile_x) + 0.5) / map_size.x, (f32(tile_y) + 0.5) / map_size.y));
    let tile_id = apply_animation(decode_tile_id(cell), uniforms.params[2].x, i32(uniforms.params[2].y));

    let index = u32(select(0, tile_id - 1, tile_id > 0));
    let per_row = u32(tileset_size.x / tile_size.x);
    let column = index % per_row;
    let row = index / per_row;
    let sub = ((world % tile_size) + tile_size) % tile_size;
    let texel = vec2<f32>(f32(column) * tile_size.x + sub.x, f32(row) * tile_size.y + sub.y);
    let color = textureSample(tileset_texture, tileset_sampler, texel / tileset_size);

    return select(vec4<f32>(0.0), color, in_bounds && tile_id > 0);
}
)";

constexpr std::string_view kLayerWrapWgsl = R"(// Shader: layer_wrap_shader

struct Uniforms {
    time: f32,
    tick: f32,
    screen_width: f32,
    screen_height: f32,
    params: array<vec4<f32>, 16>,
};

@group(0) @binding(0) var<uniform> uniforms: Uniforms;
@group(0) @binding(1) var layer_texture: texture_2d<f32>;
@group(0) @binding(2) var layer_sampler: sampler;

struct VertexOutput {
    @builtin(position) position: vec4<f32>,
    @location(0) tex_coord: vec2<f32>,
};

@vertex
fn vs_main(@builtin(vertex_index) vertex: u32) -> VertexOutput {
    var positions = array<vec2<f32>, 6>(vec2<f32>(-1.0, -1.0), vec2<f32>(1.0, -1.0), vec2<f32>(1.0, 1.0),
                                        vec2<f32>(-1.0, -1.0), vec2<f32>(1.0, 1.0), vec2<f32>(-1.0, 1.0));
    var coords = array<vec2<f32>, 6>(vec2<f32>(0.0, 1.0), vec2<f32>(1.0, 1.0), vec2<f32>(1.0, 0.0),
                                     vec2<f32>(0.0, 1.0), vec2<f32>(1.0, 0.0), vec2<f32>(0.0, 0.0));
    var out: VertexOutput;
    out.position = vec4<f32>(positions[vertex], 0.0, 1.0);
    out.tex_coord = coords[vertex];
    return out;
}

@fragment
fn fs_main(in: VertexOutput) -> @location(0) vec4<f32> {
    let scroll = uniforms.params[0].xy;
    let size = uniforms.params[0].zw;
    var world = in.tex_coord * uniforms.params[1].xy + scroll;
    var in_bounds = true;
    if (uniforms.params[1].z > 0.5) {
        world.x = ((world.x % size.x) + size.x) % size.x;
    } else if (world.x < 0.0 || world.x >= size.x) {
        in_bounds = false;
        world.x = 0.0;
    }
    if (uniforms.params[1].w > 0.5) {
        world.y = ((world.y % size.y) + size.y) % size.y;
    } else if (world.y < 0.0 || world.y >= size.y) {
        in_bounds = false;
        world.y = 0.0;
    }
    let color = textureSample(layer_texture, layer_sampler, world / size);
    return select(vec4<f32>(0.0), color, in_bounds);
}
)";

const std::uint16_t kQuadIndices[8] = {0, 1, 2, 0, 2, 3, 0, 0};  // padded to a multiple of 4 bytes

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

  WGPUBuffer buffer(WGPUDevice device, WGPUQueue queue, const char* label, WGPUBufferUsage usage,
                    const void* data, std::uint64_t size) {
    WGPUBufferDescriptor bd{};
    bd.label = sv(label);
    bd.usage = usage | WGPUBufferUsage_CopyDst;
    bd.size = (size + 3) & ~std::uint64_t{3};
    WGPUBuffer b = wgpuDeviceCreateBuffer(device, &bd);
    if (!b) return nullptr;
    buffers.push_back(b);
    wgpuQueueWriteBuffer(queue, b, 0, data, static_cast<size_t>(bd.size));
    return b;
  }
};

WGPURenderPassEncoder begin_step_pass(WGPUCommandEncoder enc, WGPUTextureView view, const char* label,
                                      bool clear, float vx, float vy, float vw, float vh) {
  WGPURenderPassColorAttachment ca{};
  ca.view = view;
  ca.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
  ca.loadOp = clear ? WGPULoadOp_Clear : WGPULoadOp_Load;
  ca.storeOp = WGPUStoreOp_Store;
  ca.clearValue = {0, 0, 0, 0};
  WGPURenderPassDescriptor rp{};
  rp.label = sv(label);
  rp.colorAttachmentCount = 1;
  rp.colorAttachments = &ca;
  WGPURenderPassEncoder pass = wgpuCommandEncoderBeginRenderPass(enc, &rp);
  wgpuRenderPassEncoderSetViewport(pass, vx, vy, vw, vh, 0.0f, 1.0f);
  return pass;
}

void finish_step_pass(WGPURenderPassEncoder pass) {
  wgpuRenderPassEncoderEnd(pass);
  wgpuRenderPassEncoderRelease(pass);
}

// Uniforms, a texture, the sampler and (for tile maps) a second texture, as the two built-in
// passes bind them.
WGPUBindGroupLayout make_step_layout(WGPUDevice device, const char* label, bool map_texture) {
  WGPUBindGroupLayoutEntry e[4]{};
  e[0].binding = 0;
  e[0].visibility = WGPUShaderStage_Vertex | WGPUShaderStage_Fragment;
  e[0].buffer.type = WGPUBufferBindingType_Uniform;
  e[1].binding = 1;
  e[1].visibility = WGPUShaderStage_Fragment;
  e[1].texture.sampleType = WGPUTextureSampleType_Float;
  e[1].texture.viewDimension = WGPUTextureViewDimension_2D;
  e[2].binding = 2;
  e[2].visibility = WGPUShaderStage_Fragment;
  e[2].sampler.type = WGPUSamplerBindingType_Filtering;
  e[3] = e[1];
  e[3].binding = 3;
  WGPUBindGroupLayoutDescriptor d{};
  d.label = sv(label);
  d.entryCount = map_texture ? 4 : 3;
  d.entries = e;
  return wgpuDeviceCreateBindGroupLayout(device, &d);
}

std::array<TexVertex, 4> step_quad(float left, float top, float right, float bottom) {
  return {TexVertex{left, top, 0, 0}, TexVertex{right, top, 1, 0}, TexVertex{right, bottom, 1, 1},
          TexVertex{left, bottom, 0, 1}};
}

}  // namespace

void WgpuRenderer::ensure_step_pipelines(bool tilemap, bool wrap) {
  if (!device_ || surface_format_ == WGPUTextureFormat_Undefined) return;
  if (tilemap && !tilemap_pipeline_) {
    WGPUShaderModule module =
        make_module(device_, WGPUStringView{kTilemapWgsl.data(), kTilemapWgsl.size()}, "tilemap_shader");
    if (!tilemap_bgl_) tilemap_bgl_ = make_step_layout(device_, "tilemap_bind_group_layout", true);
    WGPUPipelineLayoutDescriptor pld{};
    pld.label = sv("tilemap_pipeline_layout");
    pld.bindGroupLayoutCount = 1;
    pld.bindGroupLayouts = &tilemap_bgl_;
    WGPUPipelineLayout layout = wgpuDeviceCreatePipelineLayout(device_, &pld);
    WGPUVertexAttribute attr[2]{};
    attr[0].format = WGPUVertexFormat_Float32x2;
    attr[0].offset = 0;
    attr[0].shaderLocation = 0;
    attr[1].format = WGPUVertexFormat_Float32x2;
    attr[1].offset = 8;
    attr[1].shaderLocation = 1;
    WGPUVertexBufferLayout vbl{};
    vbl.stepMode = WGPUVertexStepMode_Vertex;
    vbl.arrayStride = 16;
    vbl.attributeCount = 2;
    vbl.attributes = attr;
    tilemap_pipeline_ =
        make_pipeline(device_, "tilemap_pipeline", layout, module, vbl, surface_format_, &kAlphaBlend);
    if (layout) wgpuPipelineLayoutRelease(layout);
    if (module) wgpuShaderModuleRelease(module);
  }
  if (wrap && !wrap_pipeline_) {
    WGPUShaderModule module = make_module(
        device_, WGPUStringView{kLayerWrapWgsl.data(), kLayerWrapWgsl.size()}, "layer_wrap_shader");
    if (!wrap_bgl_) wrap_bgl_ = make_step_layout(device_, "layer_wrap_bind_group_layout", false);
    WGPUPipelineLayoutDescriptor pld{};
    pld.label = sv("layer_wrap_pipeline_layout");
    pld.bindGroupLayoutCount = 1;
    pld.bindGroupLayouts = &wrap_bgl_;
    WGPUPipelineLayout layout = wgpuDeviceCreatePipelineLayout(device_, &pld);
    WGPUColorTargetState target{};
    target.format = surface_format_;
    target.blend = &kAlphaBlend;
    target.writeMask = WGPUColorWriteMask_All;
    WGPUFragmentState fs{};
    fs.module = module;
    fs.entryPoint = sv("fs_main");
    fs.targetCount = 1;
    fs.targets = &target;
    WGPURenderPipelineDescriptor pd{};
    pd.label = sv("layer_wrap_pipeline");
    pd.layout = layout;
    pd.vertex.module = module;
    pd.vertex.entryPoint = sv("vs_main");
    pd.primitive.topology = WGPUPrimitiveTopology_TriangleList;
    pd.primitive.frontFace = WGPUFrontFace_CCW;
    pd.primitive.cullMode = WGPUCullMode_None;
    pd.multisample.count = 1;
    pd.multisample.mask = 0xFFFFFFFFu;
    pd.fragment = &fs;
    wrap_pipeline_ = wgpuDeviceCreateRenderPipeline(device_, &pd);
    if (layout) wgpuPipelineLayoutRelease(layout);
    if (module) wgpuShaderModuleRelease(module);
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
  WGPUBindGroupEntry be[4]{};
  be[0].binding = 0;
  be[0].buffer = uniforms;
  be[0].size = kShaderUniformBytes;
  be[1].binding = 1;
  be[1].textureView = tileset->second.view;
  be[2].binding = 2;
  be[2].sampler = sampler_;
  be[3].binding = 3;
  be[3].textureView = map->second.view;
  WGPUBindGroupDescriptor bgd{};
  bgd.label = sv("tilemap_bind_group");
  bgd.layout = tilemap_bgl_;
  bgd.entryCount = 4;
  bgd.entries = be;
  WGPUBindGroup group = wgpuDeviceCreateBindGroup(device_, &bgd);
  if (!uniforms || !group) {
    if (group) wgpuBindGroupRelease(group);
    return;
  }
  step.groups.push_back(group);

  // The destination in clip space (the right and bottom edges added as 32-bit integers).
  const float W = static_cast<float>(logical_w_), H = static_cast<float>(logical_h_);
  const std::int32_t x2 = static_cast<std::int32_t>(static_cast<std::uint32_t>(e.dest.x) + e.dest.width);
  const std::int32_t y2 = static_cast<std::int32_t>(static_cast<std::uint32_t>(e.dest.y) + e.dest.height);
  const float left = 2.0f * static_cast<float>(e.dest.x) / W - 1.0f;
  const float right = 2.0f * static_cast<float>(x2) / W - 1.0f;
  const float top = 1.0f - 2.0f * static_cast<float>(e.dest.y) / H;
  const float bottom = 1.0f - 2.0f * static_cast<float>(y2) / H;
  const std::array<TexVertex, 4> screen_quad = step_quad(left, top, right, bottom);

  auto [inst, shader] = step_layer_shader(e.layer_tag);
  if (!inst) {
    WGPUBuffer vb = step.buffer(device_, queue_, "tilemap_vb", WGPUBufferUsage_Vertex, screen_quad.data(),
                                sizeof screen_quad);
    WGPUBuffer ib =
        step.buffer(device_, queue_, "tilemap_ib", WGPUBufferUsage_Index, kQuadIndices, sizeof kQuadIndices);
    if (!vb || !ib) return;
    WGPURenderPassEncoder pass =
        begin_step_pass(enc, view, "tilemap_pass", false, vp_x_, vp_y_, vp_w_, vp_h_);
    wgpuRenderPassEncoderSetPipeline(pass, tilemap_pipeline_);
    wgpuRenderPassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
    wgpuRenderPassEncoderSetVertexBuffer(pass, 0, vb, 0, sizeof screen_quad);
    wgpuRenderPassEncoderSetIndexBuffer(pass, ib, WGPUIndexFormat_Uint16, 0, 12);
    wgpuRenderPassEncoderDrawIndexed(pass, 6, 1, 0, 0, 0);
    finish_step_pass(pass);
    return;
  }

  // Two passes: the map at its own size into a temporary texture, then through the layer shader.
  // A destination without pixels has nothing to draw; one larger than any texture cannot be drawn.
  if (e.dest.width == 0 || e.dest.height == 0) return;
  if (e.dest.width > max_texture_2d_ || e.dest.height > max_texture_2d_) return;
  WGPUTexture temp = make_texture("tilemap_temp_texture", e.dest.width, e.dest.height, surface_format_,
                                  WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment);
  if (!temp) return;
  step.textures.push_back(temp);
  WGPUTextureView temp_view = wgpuTextureCreateView(temp, nullptr);
  if (!temp_view) return;
  step.views.push_back(temp_view);
  const std::array<TexVertex, 4> full = step_quad(-1.0f, 1.0f, 1.0f, -1.0f);
  WGPUBuffer vb =
      step.buffer(device_, queue_, "tilemap_vb", WGPUBufferUsage_Vertex, full.data(), sizeof full);
  WGPUBuffer ib =
      step.buffer(device_, queue_, "tilemap_ib", WGPUBufferUsage_Index, kQuadIndices, sizeof kQuadIndices);
  WGPUBuffer svb = step.buffer(device_, queue_, "tilemap_screen_vb", WGPUBufferUsage_Vertex,
                               screen_quad.data(), sizeof screen_quad);
  WGPUBuffer sib = step.buffer(device_, queue_, "tilemap_screen_ib", WGPUBufferUsage_Index, kQuadIndices,
                               sizeof kQuadIndices);
  if (!vb || !ib || !svb || !sib) return;
  WGPUTextureView target_view = temp_view;
  if (inst->target_texture) {
    if (auto t = table_.plain.find(*inst->target_texture); t != table_.plain.end())
      target_view = t->second.view;
  }
  WGPUBindGroup shader_group = make_shader_bind_group(*shader, *inst, inst->uniform_buffer, temp_view,
                                                      target_view, "tilemap_layer_shader_bind_group");
  if (!shader_group) return;
  step.groups.push_back(shader_group);

  WGPURenderPassEncoder pass =
      begin_step_pass(enc, temp_view, "tilemap_to_temp_pass", true, 0.0f, 0.0f,
                      static_cast<float>(e.dest.width), static_cast<float>(e.dest.height));
  wgpuRenderPassEncoderSetPipeline(pass, tilemap_pipeline_);
  wgpuRenderPassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
  wgpuRenderPassEncoderSetVertexBuffer(pass, 0, vb, 0, sizeof full);
  wgpuRenderPassEncoderSetIndexBuffer(pass, ib, WGPUIndexFormat_Uint16, 0, 12);
  wgpuRenderPassEncoderDrawIndexed(pass, 6, 1, 0, 0, 0);
  finish_step_pass(pass);

  pass = begin_step_pass(enc, view, "tilemap_shader_to_screen_pass", false, vp_x_, vp_y_, vp_w_, vp_h_);
  wgpuRenderPassEncoderSetPipeline(pass, shader->blend_pipeline);
  wgpuRenderPassEncoderSetBindGroup(pass, 0, shader_group, 0, nullptr);
  wgpuRenderPassEncoderSetVertexBuffer(pass, 0, svb, 0, sizeof screen_quad);
  wgpuRenderPassEncoderSetIndexBuffer(pass, sib, WGPUIndexFormat_Uint16, 0, 12);
  wgpuRenderPassEncoderDrawIndexed(pass, 6, 1, 0, 0, 0);
  finish_step_pass(pass);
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
  WGPUBindGroupEntry be[3]{};
  be[0].binding = 0;
  be[0].buffer = uniforms;
  be[0].size = kShaderUniformBytes;
  be[1].binding = 1;
  be[1].textureView = tex->second.view;
  be[2].binding = 2;
  be[2].sampler = sampler_;
  WGPUBindGroupDescriptor bgd{};
  bgd.label = sv("layer_wrap_bind_group");
  bgd.layout = wrap_bgl_;
  bgd.entryCount = 3;
  bgd.entries = be;
  WGPUBindGroup group = wgpuDeviceCreateBindGroup(device_, &bgd);
  if (!uniforms || !group) {
    if (group) wgpuBindGroupRelease(group);
    return;
  }
  step.groups.push_back(group);

  auto [inst, shader] = step_layer_shader(e.layer_tag);
  if (!inst) {
    WGPURenderPassEncoder pass =
        begin_step_pass(enc, view, "layer_wrap_pass", false, vp_x_, vp_y_, vp_w_, vp_h_);
    wgpuRenderPassEncoderSetPipeline(pass, wrap_pipeline_);
    wgpuRenderPassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
    wgpuRenderPassEncoderDraw(pass, 6, 1, 0, 0);
    finish_step_pass(pass);
    return;
  }

  // Two passes through a temporary texture of the screen's size; a screen without pixels has
  // nothing to draw.
  if (e.screen_width == 0 || e.screen_height == 0) return;
  if (e.screen_width > max_texture_2d_ || e.screen_height > max_texture_2d_) return;
  WGPUTexture temp = make_texture("layer_wrap_temp_texture", e.screen_width, e.screen_height, surface_format_,
                                  WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment);
  if (!temp) return;
  step.textures.push_back(temp);
  WGPUTextureView temp_view = wgpuTextureCreateView(temp, nullptr);
  if (!temp_view) return;
  step.views.push_back(temp_view);
  const std::array<TexVertex, 4> full = step_quad(-1.0f, 1.0f, 1.0f, -1.0f);
  WGPUBuffer svb =
      step.buffer(device_, queue_, "layer_wrap_screen_vb", WGPUBufferUsage_Vertex, full.data(), sizeof full);
  WGPUBuffer sib = step.buffer(device_, queue_, "layer_wrap_screen_ib", WGPUBufferUsage_Index, kQuadIndices,
                               sizeof kQuadIndices);
  if (!svb || !sib) return;
  WGPUTextureView target_view = temp_view;
  if (inst->target_texture) {
    if (auto t = table_.plain.find(*inst->target_texture); t != table_.plain.end())
      target_view = t->second.view;
  }
  WGPUBindGroup shader_group = make_shader_bind_group(*shader, *inst, inst->uniform_buffer, temp_view,
                                                      target_view, "layer_wrap_shader_bind_group");
  if (!shader_group) return;
  step.groups.push_back(shader_group);

  WGPURenderPassEncoder pass =
      begin_step_pass(enc, temp_view, "layer_wrap_to_temp_pass", true, 0.0f, 0.0f,
                      static_cast<float>(e.screen_width), static_cast<float>(e.screen_height));
  wgpuRenderPassEncoderSetPipeline(pass, wrap_pipeline_);
  wgpuRenderPassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
  wgpuRenderPassEncoderDraw(pass, 6, 1, 0, 0);
  finish_step_pass(pass);

  pass = begin_step_pass(enc, view, "layer_wrap_shader_to_screen_pass", false, vp_x_, vp_y_, vp_w_, vp_h_);
  wgpuRenderPassEncoderSetPipeline(pass, shader->blend_pipeline);
  wgpuRenderPassEncoderSetBindGroup(pass, 0, shader_group, 0, nullptr);
  wgpuRenderPassEncoderSetVertexBuffer(pass, 0, svb, 0, sizeof full);
  wgpuRenderPassEncoderSetIndexBuffer(pass, sib, WGPUIndexFormat_Uint16, 0, 12);
  wgpuRenderPassEncoderDrawIndexed(pass, 6, 1, 0, 0, 0);
  finish_step_pass(pass);
}

}  // namespace zv::gfx
