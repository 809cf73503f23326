// WgpuRenderer: game shaders (compiled under error scopes so that a shader that does not compile
// is an error of its own, never a lost device), their sprite and layer instances, and the drawing
// of screen batches through them.
#include <cstring>

#include "gfx/wgpu/wgpu_renderer.h"
#include "gfx/wgpu/wgpu_renderer_internal.h"

namespace zv::gfx {

// ---- pure parts ----

void apply_shader_params(const UserShader& shader, const ShaderParams& params, ShaderParamArray& out) {
  // Names the shader does not declare, and slots at or past kShaderParamSlots, are skipped without
  // an error. Slots that no given name reaches keep what `out` already held, which lets
  // write_shader_params change one value and leave the rest.
  for (const auto& [name, value] : params) {
    auto it = shader.param_slots.find(name);
    if (it != shader.param_slots.end() && it->second < kShaderParamSlots) out[it->second] = value;
  }
}

// Three layers, later ones winning: zeros, the shader's defaults, then the caller's values. With a
// default of 0.5 in slot 2 and a caller's value of 1, out[2] ends as 1; with neither it stays 0.
ShaderParamArray build_shader_params(const UserShader& shader, const ShaderParams& params) {
  ShaderParamArray out{};
  for (const auto& [name, slot] : shader.param_slots) {
    auto d = shader.defaults.find(name);
    if (d != shader.defaults.end() && slot < kShaderParamSlots) out[slot] = d->second;
  }
  // Has to come after the defaults, or they would overwrite the caller's values.
  apply_shader_params(shader, params, out);
  return out;
}

// Turns image names into binding numbers, the key make_shader_bind_group looks up. Names the
// shader does not declare are dropped. The texture ids are not checked here: they are resolved
// when a bind group is built.
std::map<std::uint32_t, TextureId> build_shader_images(const UserShader& shader, const ShaderImages& images) {
  std::map<std::uint32_t, TextureId> out;
  for (const auto& [name, id] : images) {
    auto it = shader.image_bindings.find(name);
    if (it != shader.image_bindings.end()) out[it->second] = id;
  }
  return out;
}

// Scale and offset that take a 0 to 1 coordinate over the whole target to one over this tile, as
// coordinate * scale + offset. For a target 4096 wide and a tile at x 2048 that is 2048 wide, the
// scale is 2 and the offset -1, so 0.5 becomes 0 and 1 stays 1. The tile's width and height must
// not be zero.
TargetTransform chunk_transform(const ShaderChunk& c) {
  const float tw = static_cast<float>(c.tile_width), th = static_cast<float>(c.tile_height);
  return {static_cast<float>(c.target_width) / tw, static_cast<float>(c.target_height) / th,
          -static_cast<float>(c.tile_x) / tw, -static_cast<float>(c.tile_y) / th};
}

// Lays out the uniforms as floats: time, tick, width and height in u[0] to u[3], then the
// parameters from u[4] on, so slot n sits at u[4 + n]. The tick is exact as a float up to
// 16777216.
ShaderUniformData shader_uniforms(float time, std::uint32_t tick, std::uint32_t width, std::uint32_t height,
                                  const ShaderParamArray& params, std::optional<TargetTransform> transform) {
  ShaderUniformData u{};
  u[0] = time;
  u[1] = static_cast<float>(tick);
  u[2] = static_cast<float>(width);
  u[3] = static_cast<float>(height);
  std::copy(params.begin(), params.end(), u.begin() + 4);
  // Must follow the copy of the parameters, since it overwrites slots 9 to 12. Counted in vectors
  // of four, slot 9 is 2 * 4 + 1, the y of vector 2, and slot 12 is 3 * 4 + 0, the x of vector 3.
  // A parameter placed in those slots does not reach the shader while a transform is given.
  if (transform) {
    // params[2].y, params[2].z, params[2].w, params[3].x
    u[4 + 9] = transform->scale_x;
    u[4 + 10] = transform->scale_y;
    u[4 + 11] = transform->offset_x;
    u[4 + 12] = transform->offset_y;
  }
  return u;
}

// ---- shader table ----

namespace {

// Drops what render builds for an instance, so that it is made again at the next draw.
void drop_bind_groups(SpriteShaderInstance& inst) {
  release_if(inst.bind_group, wgpuBindGroupRelease);
  inst.cached_texture_id.reset();
}
// A layer's chunks own a uniform buffer as well as a bind group, so both go. The instance's own
// uniform buffer stays, as it does for a sprite.
void drop_bind_groups(LayerShaderInstance& inst) {
  // The cast picks the sprite overload; without it this function would call itself without end.
  drop_bind_groups(static_cast<SpriteShaderInstance&>(inst));
  for (ShaderChunk& c : inst.chunks) {
    release_if(c.bind_group, wgpuBindGroupRelease);
    release_if(c.uniform_buffer, wgpuBufferRelease);
  }
  inst.chunks.clear();
}

// The eight entries every game shader sees: uniforms, the drawn texture, the sampler, the target
// and four extra images, all for the fragment stage.
WGPUBindGroupLayout make_user_shader_layout(WGPUDevice device, const std::string& label) {
  WGPUBindGroupLayoutEntry e[8]{};
  texture_layout_entries(e, WGPUShaderStage_Fragment, true);
  // Bindings 4 to 7 repeat the drawn texture's entry with another number. make_shader_bind_group
  // must fill exactly these eight bindings, so a change to one needs the same change in the other.
  for (std::uint32_t b = 4; b < 8; ++b) {
    e[b] = e[1];
    e[b].binding = b;
  }
  WGPUBindGroupLayoutDescriptor d{};
  d.label = sv(label.c_str());
  d.entryCount = 8;
  d.entries = e;
  return wgpuDeviceCreateBindGroupLayout(device, &d);
}

// What one popped error scope reported. `done` tells a callback that ran from one that never did,
// because `type` already reads as no error before anything has arrived.
struct ScopeResult {
  bool done = false;
  WGPUErrorType type = WGPUErrorType_NoError;
  std::string message;
};

void on_scope_popped(WGPUPopErrorScopeStatus status, WGPUErrorType type, WGPUStringView message, void* u1,
                     void*) {
  auto* r = static_cast<ScopeResult*>(u1);
  r->done = true;
  // A pop that fails says nothing about the shader, so it is turned into an error of its own;
  // otherwise create_shader would read it as a clean build.
  if (status != WGPUPopErrorScopeStatus_Success) {
    r->type = WGPUErrorType_Unknown;
    r->message = "The GPU library did not report the shader's errors";
    return;
  }
  r->type = type;
  r->message = view_text(message);
}

struct CompileMessages {
  bool done = false;
  std::string errors;
};

void on_compilation_info(WGPUCompilationInfoRequestStatus status, const WGPUCompilationInfo* info, void* u1,
                         void*) {
  auto* r = static_cast<CompileMessages*>(u1);
  r->done = true;
  if (status != WGPUCompilationInfoRequestStatus_Success || !info) return;
  for (size_t i = 0; i < info->messageCount; ++i) {
    const WGPUCompilationMessage& m = info->messages[i];
    // Warnings and notes are left out: whatever lands in `errors` makes create_shader fail.
    if (m.type != WGPUCompilationMessageType_Error) continue;
    if (!r->errors.empty()) r->errors += "\n";
    r->errors += ":" + std::to_string(m.lineNum) + ":" + std::to_string(m.linePos) + " error: " +
                 view_text(m.message);
  }
}

}  // namespace

// Builds everything into a local UserShader and touches shaders_ only once that has succeeded, so
// a failed build under a known name leaves the earlier shader and its instances in use.
Status WgpuRenderer::create_shader(const std::string& name, const std::string& wgsl,
                                   const std::map<std::string, std::uint64_t>& param_slots,
                                   const std::map<std::string, std::uint32_t>& image_bindings,
                                   const std::map<std::string, float>& defaults) {
  if (!device_) return err("GPU not initialized");
  // Both pipelines are made for this colour format, so it has to be known first. These early
  // returns also stand before the scopes are pushed, which keeps pushes and pops paired.
  if (surface_format_ == WGPUTextureFormat_Undefined) return err("Render format not set");

  // Everything the library reports while the shader is built comes back here, not to the
  // device-wide error handler.
  wgpuDevicePushErrorScope(device_, WGPUErrorFilter_Internal);
  // Scopes form a stack: validation is pushed last and therefore popped first below.
  wgpuDevicePushErrorScope(device_, WGPUErrorFilter_Validation);

  const std::string module_label = "shader_" + name;
  WGPUShaderModule module = make_module(device_, WGPUStringView{wgsl.data(), wgsl.size()}, module_label.c_str());
  CompileMessages compile;
  if (module) {
    WGPUCompilationInfoCallbackInfo cb{};
    // In this mode the callback fires only from a wait on its future, so the result is read after
    // wait returns.
    cb.mode = WGPUCallbackMode_WaitAnyOnly;
    cb.callback = &on_compilation_info;
    cb.userdata1 = &compile;
    (void)wait(wgpuShaderModuleGetCompilationInfo(module, cb), kWaitTimeoutNs);
  }

  // Building goes on even when the WGSL has errors; the failures that follow land in the same open
  // scopes, and the outcome is judged once, after both pops.
  UserShader shader;
  shader.layout = make_user_shader_layout(device_, "shader_bgl_" + name);
  const std::string layout_label = "shader_layout_" + name;
  WGPUPipelineLayoutDescriptor pld{};
  pld.label = sv(layout_label.c_str());
  pld.bindGroupLayoutCount = 1;
  pld.bindGroupLayouts = &shader.layout;
  WGPUPipelineLayout pipeline_layout = wgpuDeviceCreatePipelineLayout(device_, &pld);

  const std::string blend_label = "shader_pipeline_blend_" + name;
  const std::string noblend_label = "shader_pipeline_noblend_" + name;
  // Two pipelines because the blend state is fixed when a pipeline is made; draw_shader_batch
  // picks one by the batch's `blend`. The one with a null blend state replaces the target's
  // colour.
  shader.blend_pipeline = make_pipeline(device_, blend_label.c_str(), pipeline_layout, module,
                                        &kTexVertexLayout, surface_format_, &kAlphaBlend);
  shader.noblend_pipeline = make_pipeline(device_, noblend_label.c_str(), pipeline_layout, module,
                                          &kTexVertexLayout, surface_format_, nullptr);

  ScopeResult validation, internal;
  WGPUPopErrorScopeCallbackInfo pop{};
  pop.mode = WGPUCallbackMode_WaitAnyOnly;
  pop.callback = &on_scope_popped;
  pop.userdata1 = &validation;
  // Both pops are made before any return, or a scope would stay on the device's stack and catch
  // errors from later, unrelated calls. The first pop answers for validation, the second for
  // internal errors, so userdata1 is switched in between.
  const bool got_validation = wait(wgpuDevicePopErrorScope(device_, pop), kWaitTimeoutNs) && validation.done;
  pop.userdata1 = &internal;
  const bool got_internal = wait(wgpuDevicePopErrorScope(device_, pop), kWaitTimeoutNs) && internal.done;

  // The pipelines hold their own references to the layout and the module, so these can go now.
  // shader.layout is kept, as bind groups are made from it later.
  if (pipeline_layout) wgpuPipelineLayoutRelease(pipeline_layout);
  if (module) wgpuShaderModuleRelease(module);

  std::string failure;
  // Tested first: a scope that never answered still reads as no error. After that the scopes'
  // messages take precedence over the compile messages, and the check for null handles comes last.
  if (!got_validation || !got_internal) {
    failure = "Timed out waiting for the GPU library to compile the shader";
  } else if (validation.type != WGPUErrorType_NoError) {
    failure = validation.message;
  } else if (internal.type != WGPUErrorType_NoError) {
    failure = internal.message;
  } else if (!compile.errors.empty()) {
    failure = compile.errors;
  } else if (!module || !shader.layout || !shader.blend_pipeline || !shader.noblend_pipeline) {
    failure = "The GPU library could not create the shader";
  }
  // Some of the handles may exist and others not; release_if passes over the null ones.
  if (!failure.empty()) {
    release_if(shader.blend_pipeline, wgpuRenderPipelineRelease);
    release_if(shader.noblend_pipeline, wgpuRenderPipelineRelease);
    release_if(shader.layout, wgpuBindGroupLayoutRelease);
    return err(failure);
  }

  shader.param_slots = {param_slots.begin(), param_slots.end()};
  shader.image_bindings = {image_bindings.begin(), image_bindings.end()};
  shader.defaults = {defaults.begin(), defaults.end()};
  // `fresh` is false when the name was already taken. The old handles are then released before the
  // move below overwrites them.
  auto [it, fresh] = shaders_.try_emplace(name);
  if (!fresh) {
    release_if(it->second.blend_pipeline, wgpuRenderPipelineRelease);
    release_if(it->second.noblend_pipeline, wgpuRenderPipelineRelease);
    release_if(it->second.layout, wgpuBindGroupLayoutRelease);
  }
  it->second = std::move(shader);
  // Instances of a replaced shader keep their uniforms but need bind groups of the new layout.
  if (!fresh) {
    for (auto& [key, inst] : sprite_instances_)
      if (inst.shader_name == name) drop_bind_groups(inst);
    for (auto& [key, inst] : layer_instances_)
      if (inst.shader_name == name) drop_bind_groups(inst);
  }
  return {};
}

// ---- instances ----

namespace {

// The call resolves on the Instance type, so a layer's chunks are released too. Unlike
// drop_bind_groups alone, this also gives up the uniform buffer, after which the instance can no
// longer be drawn.
template <typename Instance>
void release_instance(Instance& inst) {
  drop_bind_groups(inst);
  release_if(inst.uniform_buffer, wgpuBufferRelease);
}

// CopyDst is what allows wgpuQueueWriteBuffer on the buffer, here and at later updates. Returns
// null if the buffer could not be made; otherwise the caller owns it.
WGPUBuffer make_uniform_buffer(WGPUDevice device, WGPUQueue queue, const std::string& label,
                               const ShaderUniformData& data) {
  WGPUBufferDescriptor bd{};
  bd.label = sv(label.c_str());
  bd.usage = WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst;
  bd.size = kShaderUniformBytes;
  WGPUBuffer b = wgpuDeviceCreateBuffer(device, &bd);
  if (b) wgpuQueueWriteBuffer(queue, b, 0, data.data(), kShaderUniformBytes);
  return b;
}

}  // namespace

// Clears the key maps together with the instances, since set_shader_instance keeps the two in
// step. A second call finds empty maps and does nothing.
void WgpuRenderer::release_shaders() {
  for (auto& [key, inst] : sprite_instances_) release_instance(inst);
  for (auto& [key, inst] : layer_instances_) release_instance(inst);
  sprite_instances_.clear();
  layer_instances_.clear();
  sprite_shader_keys_.clear();
  layer_shader_keys_.clear();
  for (auto& [name, s] : shaders_) {
    release_if(s.blend_pipeline, wgpuRenderPipelineRelease);
    release_if(s.noblend_pipeline, wgpuRenderPipelineRelease);
    release_if(s.layout, wgpuBindGroupLayoutRelease);
  }
  shaders_.clear();
}

// Fills the part that sprite and layer instances share. The bind group is left for the first draw,
// because it needs the texture of the batch being drawn. The uniforms start at tick 0 and without
// a target transform.
Status WgpuRenderer::make_shader_instance(SpriteShaderInstance& inst, const std::string& label,
                                          const UserShader& shader, const ShaderParams& params,
                                          const ShaderImages& images) {
  inst.params = build_shader_params(shader, params);
  inst.extra_textures = build_shader_images(shader, images);
  inst.uniform_buffer = make_uniform_buffer(device_, queue_, label,
                                            shader_uniforms(shader_time_, 0, logical_w_, logical_h_, inst.params));
  if (!inst.uniform_buffer) return err("Failed to create the shader's uniform buffer");
  return {};
}

// Without a shader name it removes the key's instance, which also works when there is none. With
// one it builds the new instance completely before releasing the old, so an unknown shader or a
// failed buffer leaves the current instance as it was. `keys` holds an entry for a key exactly
// when this function has stored an instance for it.
template <typename Key, typename Instance>
Status WgpuRenderer::set_shader_instance(std::unordered_map<Key, Instance>& instances,
                                         std::unordered_map<Key, bool>& keys, Key key, std::string_view kind,
                                         const std::optional<std::string>& shader, const ShaderParams& params,
                                         const ShaderImages& images) {
  if (!shader) {
    if (auto it = instances.find(key); it != instances.end()) {
      release_instance(it->second);
      instances.erase(it);
    }
    keys.erase(key);
    return {};
  }
  auto s = shaders_.find(*shader);
  if (s == shaders_.end()) return err("Shader '" + *shader + "' not found");
  if (!device_ || !queue_) return err("GPU not initialized");
  // Starts from an empty instance, so a target texture set on a layer's previous instance is not
  // carried over and has to be set again.
  Instance inst;
  inst.shader_name = *shader;
  const std::string label = "shader_uniforms_" + std::string(kind) + "_" + std::to_string(key);
  if (Status st = make_shader_instance(inst, label, s->second, params, images); !st) return st;
  if (auto it = instances.find(key); it != instances.end()) release_instance(it->second);
  instances[key] = std::move(inst);
  keys[key] = true;
  return {};
}

Status WgpuRenderer::set_sprite_shader(std::uint16_t sprite, const std::optional<std::string>& shader,
                                       const ShaderParams& params, const ShaderImages& images) {
  return set_shader_instance(sprite_instances_, sprite_shader_keys_, sprite, "sprite", shader, params, images);
}

Status WgpuRenderer::set_layer_shader(std::uint8_t layer, const std::optional<std::string>& shader,
                                      const ShaderParams& params, const ShaderImages& images) {
  return set_shader_instance(layer_instances_, layer_shader_keys_, layer, "layer", shader, params, images);
}

// Changes the named values and keeps the others. For a sprite this write is what brings new values
// to the GPU, since draw_shader_batch writes no uniforms on its sprite path; a layer's buffers are
// written again from inst.params at each draw.
Status WgpuRenderer::write_shader_params(SpriteShaderInstance& inst, const ShaderParams& params) {
  auto s = shaders_.find(inst.shader_name);
  if (s == shaders_.end()) return err("Shader '" + inst.shader_name + "' not found");
  apply_shader_params(s->second, params, inst.params);
  if (!queue_) return err("GPU not initialized");
  const ShaderUniformData u = shader_uniforms(shader_time_, inst.tick, logical_w_, logical_h_, inst.params);
  wgpuQueueWriteBuffer(queue_, inst.uniform_buffer, 0, u.data(), kShaderUniformBytes);
  return {};
}

Status WgpuRenderer::update_sprite_shader_params(std::uint16_t sprite, const ShaderParams& params,
                                                 std::uint32_t) {
  auto it = sprite_instances_.find(sprite);
  if (it == sprite_instances_.end()) return err("Sprite " + std::to_string(sprite) + " has no shader");
  return write_shader_params(it->second, params);
}

Status WgpuRenderer::update_layer_shader_params(std::uint8_t layer, const ShaderParams& params, std::uint32_t) {
  auto it = layer_instances_.find(layer);
  if (it == layer_instances_.end()) return err("Layer " + std::to_string(layer) + " has no shader");
  return write_shader_params(it->second, params);
}

// Stores just the id; it is looked up when the layer is next drawn. Dropping the bind groups
// forces that rebuild, which may switch the layer between one bind group and one per tile. An
// empty `texture` takes the target away.
Status WgpuRenderer::set_layer_shader_target_texture(std::uint8_t layer, std::optional<TextureId> texture) {
  auto it = layer_instances_.find(layer);
  if (it == layer_instances_.end()) return err("Layer " + std::to_string(layer) + " has no shader");
  it->second.target_texture = texture;
  drop_bind_groups(it->second);
  return {};
}

Status WgpuRenderer::copy_to_screen_with_shader() {
  return err("copy_to_screen_with_shader not supported - use SET LAYER SHADER");
}

// ---- drawing batches through shaders ----

void WgpuRenderer::forget_textures_in_shaders(const std::vector<TextureId>& gone) {
  // Bind groups hold views of the textures they were built with, so those using a texture in
  // `gone` are dropped. The ids stay in the instance: the next draw looks them up again and falls
  // back to the drawn texture where one is not found.
  if (gone.empty()) return;
  auto uses = [&](const SpriteShaderInstance& inst) {
    for (TextureId id : gone) {
      if (inst.cached_texture_id == id) return true;
      for (const auto& [binding, t] : inst.extra_textures)
        if (t == id) return true;
    }
    return false;
  };
  for (auto& [key, inst] : sprite_instances_)
    if (inst.bind_group && uses(inst)) drop_bind_groups(inst);
  for (auto& [key, inst] : layer_instances_) {
    bool target_gone = false;
    for (TextureId id : gone) target_gone = target_gone || inst.target_texture == id;
    // A layer with a tiled target has no bind group of its own, just chunks, so either one counts
    // as something to drop.
    if ((inst.bind_group || !inst.chunks.empty()) && (target_gone || uses(inst))) drop_bind_groups(inst);
  }
}

// Expects a target view that is not null, as texture_group_entries fills binding 3 only then. The
// caller owns the result, which may be null.
WGPUBindGroup WgpuRenderer::make_shader_bind_group(const UserShader& shader, const SpriteShaderInstance& inst,
                                                   WGPUBuffer uniforms, WGPUTextureView batch_view,
                                                   WGPUTextureView target_view, const std::string& label) {
  WGPUBindGroupEntry e[8]{};
  texture_group_entries(e, uniforms, kShaderUniformBytes, batch_view, sampler_, target_view);
  for (std::uint32_t b = 4; b < 8; ++b) {
    e[b].binding = b;
    // The layout asks for a texture at each of the eight bindings, so an image the shader was not
    // given, or whose id is not among the plain textures, is stood in for by the drawn texture.
    e[b].textureView = batch_view;
    if (auto t = inst.extra_textures.find(b); t != inst.extra_textures.end()) {
      if (auto x = table_.plain.find(t->second); x != table_.plain.end()) e[b].textureView = x->second.view;
    }
  }
  WGPUBindGroupDescriptor d{};
  d.label = sv(label.c_str());
  d.layout = shader.layout;
  d.entryCount = 8;
  d.entries = e;
  ++shader_bind_groups_made_;
  return wgpuDeviceCreateBindGroup(device_, &d);
}

// Leaves the instance in one of two forms: chunks with no bind group of its own for a tiled
// target, or a single bind group and no chunks otherwise. `batch_texture` must be in table_.plain,
// or `at` throws.
void WgpuRenderer::rebuild_layer_instance(std::uint8_t layer, LayerShaderInstance& inst, const UserShader& shader,
                                          TextureId batch_texture) {
  drop_bind_groups(inst);
  inst.cached_texture_id = batch_texture;
  const WGPUTextureView batch_view = table_.plain.at(batch_texture).view;
  const std::string lid = std::to_string(layer);
  if (inst.target_texture) {
    if (auto tt = table_.tiled.find(*inst.target_texture); tt != table_.tiled.end()) {
      for (const TextureTile& tile : tt->second.tiles) {
        auto te = table_.plain.find(tile.id);
        if (te == table_.plain.end()) continue;
        const std::string where = lid + "_chunk_" + std::to_string(tile.x) + "_" + std::to_string(tile.y);
        ShaderChunk c;
        c.tile_x = tile.x;
        c.tile_y = tile.y;
        c.tile_width = tile.width;
        c.tile_height = tile.height;
        c.target_width = tt->second.width;
        c.target_height = tt->second.height;
        // Each chunk needs its own buffer: queue writes take effect before the submitted pass
        // runs, so with one shared buffer the draws of all tiles would see the transform written
        // last.
        c.uniform_buffer = make_uniform_buffer(
            device_, queue_, "shader_uniforms_layer_" + where,
            shader_uniforms(shader_time_, inst.tick, logical_w_, logical_h_, inst.params, chunk_transform(c)));
        c.bind_group = make_shader_bind_group(shader, inst, c.uniform_buffer, batch_view, te->second.view,
                                              "shader_bg_layer_" + where);
        // The copy in `chunks` now owns the buffer and the bind group; drop_bind_groups releases
        // them.
        inst.chunks.push_back(c);
      }
      // If none of the tiles was found, the instance has neither chunks nor a bind group, so
      // draw_shader_batch returns false and tries the rebuild again at the next draw.
      return;
    }
  }
  // Binding 3 must be filled even without a target, or with one whose id is not found; the drawn
  // texture takes its place.
  WGPUTextureView target_view = batch_view;
  if (inst.target_texture) {
    if (auto te = table_.plain.find(*inst.target_texture); te != table_.plain.end()) target_view = te->second.view;
  }
  inst.bind_group =
      make_shader_bind_group(shader, inst, inst.uniform_buffer, batch_view, target_view, "shader_bg_layer_" + lid);
}

// Tries the sprite's shader first, then the layer's. False means nothing was recorded in the pass
// for this batch. The vertex and index buffers must already be set on the pass.
bool WgpuRenderer::draw_shader_batch(WGPURenderPassEncoder pass, const ScreenBatch& batch) {
  auto draw = [&](const UserShader& shader, WGPUBindGroup group) {
    WGPURenderPipeline pipeline = batch.blend ? shader.blend_pipeline : shader.noblend_pipeline;
    // pass_pipeline_ remembers the pipeline last set, to skip setting it again. It holds for one
    // pass only, as a new pass starts with no pipeline.
    if (pipeline != pass_pipeline_) wgpuRenderPassEncoderSetPipeline(pass, pipeline);
    pass_pipeline_ = pipeline;
    wgpuRenderPassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
    wgpuRenderPassEncoderDrawIndexed(pass, batch.index_count, 1, batch.first_index, 0, 0);
  };
  if (batch.sprite_key) {
    auto it = sprite_instances_.find(*batch.sprite_key);
    if (it != sprite_instances_.end()) {
      auto s = shaders_.find(it->second.shader_name);
      if (s != shaders_.end()) {
        SpriteShaderInstance& inst = it->second;
        // The bind group names one drawn texture, so a batch with another texture needs a new one.
        // Draws recorded earlier in the pass keep their bind group alive after the release.
        if (!inst.bind_group || inst.cached_texture_id != batch.texture) {
          release_if(inst.bind_group, wgpuBindGroupRelease);
          const WGPUTextureView view = table_.plain.at(batch.texture).view;
          // A sprite has no target, so its own texture is given for binding 3 as well. If the bind
          // group cannot be made, control falls through to the layer's shader.
          inst.bind_group = make_shader_bind_group(s->second, inst, inst.uniform_buffer, view, view,
                                                   "shader_bg_sprite_" + std::to_string(*batch.sprite_key));
          inst.cached_texture_id = batch.texture;
        }
        if (inst.bind_group) {
          draw(s->second, inst.bind_group);
          return true;
        }
      }
    }
  }
  if (!batch.layer_key) return false;
  auto it = layer_instances_.find(*batch.layer_key);
  if (it == layer_instances_.end()) return false;
  auto s = shaders_.find(it->second.shader_name);
  if (s == shaders_.end()) return false;
  LayerShaderInstance& inst = it->second;
  if ((!inst.bind_group && inst.chunks.empty()) || inst.cached_texture_id != batch.texture)
    rebuild_layer_instance(*batch.layer_key, inst, s->second, batch.texture);
  if (!inst.chunks.empty()) {
    // The whole batch is drawn once per tile, with only the uniforms and the target view changing:
    // 6 indices over a target of 4 tiles make 4 draws of the same 6. Time and tick are refreshed
    // in every chunk's buffer.
    for (const ShaderChunk& c : inst.chunks) {
      const ShaderUniformData u =
          shader_uniforms(shader_time_, inst.tick, logical_w_, logical_h_, inst.params, chunk_transform(c));
      wgpuQueueWriteBuffer(queue_, c.uniform_buffer, 0, u.data(), kShaderUniformBytes);
      draw(s->second, c.bind_group);
    }
    return true;
  }
  if (!inst.bind_group) return false;
  // The target transform takes four parameter slots only when there is a target to read.
  std::optional<TargetTransform> transform;
  // Depends on a target being set, not on its id being found: slots 9 to 12 are taken even when
  // the drawn texture stands in for it. Without a target they stay ordinary parameters.
  if (inst.target_texture) transform = TargetTransform{};
  const ShaderUniformData u = shader_uniforms(shader_time_, inst.tick, logical_w_, logical_h_, inst.params, transform);
  wgpuQueueWriteBuffer(queue_, inst.uniform_buffer, 0, u.data(), kShaderUniformBytes);
  draw(s->second, inst.bind_group);
  return true;
}

}  // namespace zv::gfx
