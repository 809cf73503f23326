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

inline WGPURenderPipeline make_pipeline(WGPUDevice device, const char* label, WGPUPipelineLayout layout,
                                 WGPUShaderModule module, const WGPUVertexBufferLayout& vbl,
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
  pd.vertex.bufferCount = 1;
  pd.vertex.buffers = &vbl;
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
