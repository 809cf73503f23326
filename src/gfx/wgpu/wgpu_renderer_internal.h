// Small GPU-object helpers shared by the renderer's source files.
#pragma once

#include <array>
#include <string>

#include "gfx/wgpu/wgpu_renderer_types.h"

namespace zv::gfx {

inline std::string view_text(WGPUStringView v) {
  if (!v.data) return {};
  return v.length == WGPU_STRLEN ? std::string(v.data) : std::string(v.data, v.length);
}

inline WGPUShaderModule make_module(WGPUDevice device, WGPUStringView code, const char* label) {
  WGPUShaderSourceWGSL src{};
  src.chain.sType = WGPUSType_ShaderSourceWGSL;
  src.code = code;
  WGPUShaderModuleDescriptor d{};
  d.nextInChain = &src.chain;
  d.label = sv(label);
  return wgpuDeviceCreateShaderModule(device, &d);
}

inline const WGPUBlendState kAlphaBlend{
    {WGPUBlendOperation_Add, WGPUBlendFactor_SrcAlpha, WGPUBlendFactor_OneMinusSrcAlpha},
    {WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_OneMinusSrcAlpha}};

// The bindings every textured pipeline starts with: its uniforms at 0 (seen by `uniform_stages`),
// the drawn texture at 1, the sampler at 2 and, where the pass reads a second texture (a tile
// map's cells, a shader's target), that one at 3. Fills e[0] to e[2], and e[3] when asked.
inline void texture_layout_entries(WGPUBindGroupLayoutEntry* e, WGPUShaderStage uniform_stages,
                                   bool second_texture) {
  e[0].binding = 0;
  e[0].visibility = uniform_stages;
  e[0].buffer.type = WGPUBufferBindingType_Uniform;
  e[1].binding = 1;
  e[1].visibility = WGPUShaderStage_Fragment;
  e[1].texture.sampleType = WGPUTextureSampleType_Float;
  e[1].texture.viewDimension = WGPUTextureViewDimension_2D;
  e[2].binding = 2;
  e[2].visibility = WGPUShaderStage_Fragment;
  e[2].sampler.type = WGPUSamplerBindingType_Filtering;
  if (second_texture) {
    e[3] = e[1];
    e[3].binding = 3;
  }
}

// The bind group entries of those bindings: e[3] only with a second texture.
inline void texture_group_entries(WGPUBindGroupEntry* e, WGPUBuffer uniforms, std::uint64_t uniform_bytes,
                                  WGPUTextureView texture, WGPUSampler sampler, WGPUTextureView second) {
  e[0].binding = 0;
  e[0].buffer = uniforms;
  e[0].size = uniform_bytes;
  e[1].binding = 1;
  e[1].textureView = texture;
  e[2].binding = 2;
  e[2].sampler = sampler;
  if (second) {
    e[3].binding = 3;
    e[3].textureView = second;
  }
}

// The vertices of the textured pipelines (`TexVertex`): a position and a texture coordinate.
inline constexpr WGPUVertexAttribute kTexVertexAttributes[2] = {{nullptr, WGPUVertexFormat_Float32x2, 0, 0},
                                                                {nullptr, WGPUVertexFormat_Float32x2, 8, 1}};
inline constexpr WGPUVertexBufferLayout kTexVertexLayout{nullptr, WGPUVertexStepMode_Vertex,
                                                         sizeof(TexVertex), 2, kTexVertexAttributes};

// A pipeline of vs_main and fs_main of one module over triangles; without a vertex buffer layout
// the vertex stage places its vertices by itself.
inline WGPURenderPipeline make_pipeline(WGPUDevice device, const char* label, WGPUPipelineLayout layout,
                                        WGPUShaderModule module, const WGPUVertexBufferLayout* vertices,
                                        WGPUTextureFormat format, const WGPUBlendState* blend) {
  WGPUColorTargetState target{};
  target.format = format;
  target.blend = blend;
  target.writeMask = WGPUColorWriteMask_All;
  WGPUFragmentState fs{};
  fs.module = module;
  fs.entryPoint = sv("fs_main");
  fs.targetCount = 1;
  fs.targets = &target;
  WGPURenderPipelineDescriptor pd{};
  pd.label = sv(label);
  pd.layout = layout;
  pd.vertex.module = module;
  pd.vertex.entryPoint = sv("vs_main");
  pd.vertex.bufferCount = vertices ? 1 : 0;
  pd.vertex.buffers = vertices;
  pd.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  pd.primitive.frontFace = WGPUFrontFace_CCW;
  pd.primitive.cullMode = WGPUCullMode_None;
  pd.multisample.count = 1;
  pd.multisample.mask = 0xFFFFFFFFu;
  pd.fragment = &fs;
  return wgpuDeviceCreateRenderPipeline(device, &pd);
}

// A render pass into one view, its colour kept at the end.
inline WGPURenderPassEncoder begin_pass(WGPUCommandEncoder enc, WGPUTextureView view, const char* label,
                                        WGPULoadOp load, const std::array<float, 4>& clear = {0, 0, 0, 0}) {
  WGPURenderPassColorAttachment ca{};
  ca.view = view;
  ca.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
  ca.loadOp = load;
  ca.storeOp = WGPUStoreOp_Store;
  ca.clearValue = {clear[0], clear[1], clear[2], clear[3]};
  WGPURenderPassDescriptor rp{};
  rp.label = sv(label);
  rp.colorAttachmentCount = 1;
  rp.colorAttachments = &ca;
  return wgpuCommandEncoderBeginRenderPass(enc, &rp);
}

inline void end_pass(WGPURenderPassEncoder pass) {
  wgpuRenderPassEncoderEnd(pass);
  wgpuRenderPassEncoderRelease(pass);
}

inline void submit(WGPUQueue queue, WGPUCommandEncoder enc) {
  WGPUCommandBuffer cmd = wgpuCommandEncoderFinish(enc, nullptr);
  wgpuQueueSubmit(queue, 1, &cmd);
  wgpuCommandBufferRelease(cmd);
  wgpuCommandEncoderRelease(enc);
}

template <typename T>
inline void release_if(T& h, void (*fn)(T)) {
  if (h) fn(h);
  h = nullptr;
}

}  // namespace zv::gfx
