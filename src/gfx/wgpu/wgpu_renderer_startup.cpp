// WgpuRenderer's start-up: the GPU library's instance, the choice of adapter and the device; the
// part of it that can run on a thread of its own before the first window is asked for; and the
// first frames' one-time costs, paid before the window is shown.
#include <SDL2/SDL.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "gfx/wgpu/wgpu_loader.h"
#include "gfx/wgpu/wgpu_renderer.h"
#include "gfx/wgpu/wgpu_renderer_internal.h"

namespace zv::gfx {

namespace {

std::atomic<bool> library_log_shown{false};

// The library's own log lines (the back ends it tried and refused while looking for an adapter,
// with its build paths) are for developers: shown only when asked for.
void library_log(uint32_t, WGPUStringView message, void*, void*) {
  if (!library_log_shown.load(std::memory_order_relaxed)) return;
  std::string text = view_text(message);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::fprintf(stderr, "[render] GPU library: %s\n", text.c_str());
}

const char* backend_name(WGPUBackendType t) {
  switch (t) {
    case WGPUBackendType_Null:
      return "Null";
    case WGPUBackendType_WebGPU:
      return "WebGPU";
    case WGPUBackendType_D3D11:
      return "D3D11";
    case WGPUBackendType_D3D12:
      return "D3D12";
    case WGPUBackendType_Metal:
      return "Metal";
    case WGPUBackendType_Vulkan:
      return "Vulkan";
    case WGPUBackendType_OpenGL:
      return "OpenGL";
    case WGPUBackendType_OpenGLES:
      return "OpenGLES";
    default:
      return "Undefined";
  }
}

Result<WGPUInstance> make_instance() {
  if (Status s = wgpu::load_webgpu(); !s) return err(s.error());
  WGPUDawnInstanceOptions options{};
  options.sType = WGPUSType_DawnInstanceDescriptor;
  options.backendValidationLevel = 2;  // the library's default
  options.loggingCallbackInfo.callback = library_log;
  WGPUInstanceDescriptor idesc{};
  idesc.nextInChain = reinterpret_cast<WGPUChainedStruct*>(&options);
  idesc.capabilities.timedWaitAnyEnable = 1;
  WGPUInstance instance = wgpuCreateInstance(&idesc);
  if (!instance) return err("Failed to create the GPU instance");
  return instance;
}

bool wait_for_future(WGPUInstance instance, WGPUFuture future, std::uint64_t timeout_ns = kWaitTimeoutNs) {
  WGPUFutureWaitInfo wi{future, 0};
  const WGPUWaitStatus st = wgpuInstanceWaitAny(instance, 1, &wi, timeout_ns);
  return st == WGPUWaitStatus_Success && wi.completed;
}

// One back end's adapter, or why there is none (prefixed with the back end's name).
AdapterAnswer request_adapter(WGPUInstance instance, WGPUBackendType backend, WGPUFeatureLevel level,
                              WGPUSurface compatible) {
  struct Reply {
    WGPUAdapter adapter = nullptr;
    std::string message;
    int status = 0;
  } reply;
  WGPURequestAdapterOptions opt{};
  opt.featureLevel = level;
  opt.backendType = backend;
  opt.compatibleSurface = compatible;
  WGPURequestAdapterCallbackInfo cb{};
  cb.mode = WGPUCallbackMode_WaitAnyOnly;
  cb.callback = [](WGPURequestAdapterStatus s, WGPUAdapter a, WGPUStringView m, void* u1, void*) {
    auto* r = static_cast<Reply*>(u1);
    r->status = s;
    r->adapter = a;
    r->message = view_text(m);
  };
  cb.userdata1 = &reply;
  AdapterAnswer answer;
  const std::string name = backend_name(backend);
  if (!wait_for_future(instance, wgpuInstanceRequestAdapter(instance, &opt, cb))) {
    answer.failure = name + ": no answer";
    return answer;
  }
  if (reply.status != WGPURequestAdapterStatus_Success || !reply.adapter) {
    answer.failure = name + ": " + (reply.message.empty() ? "unavailable" : reply.message);
    return answer;
  }
  WGPUAdapterInfo info{};
  if (wgpuAdapterGetInfo(reply.adapter, &info) != WGPUStatus_Success || info.backendType == WGPUBackendType_Null) {
    // The Null back end draws nothing: never accept it.
    wgpuAdapterRelease(reply.adapter);
    answer.failure = name + ": only a null adapter";
    return answer;
  }
  answer.adapter = reply.adapter;
  answer.summary = std::string(backend_name(info.backendType)) +
                   (level == WGPUFeatureLevel_Core ? " (core)" : " (compatibility)") + ", device '" +
                   view_text(info.device) + "', " + view_text(info.description);
  wgpuAdapterInfoFreeMembers(info);
  return answer;
}

// What the start-up thread makes before the first window: the instance and the answer to the
// Vulkan request. OpenGL ES is left to the window's own thread: its context belongs to the thread
// that makes it.
struct Preparation {
  std::mutex mutex;
  std::thread thread;
  bool started = false;
  bool taken = false;
  WGPUInstance instance = nullptr;
  std::optional<std::string> instance_error;
  AdapterAnswer vulkan;
  // The runner waits for the thread before the program ends (finish_gpu_preparation): by the time
  // this runs, at exit, the drivers' own statics may be gone, and a thread still inside them could
  // never end. What the thread made goes with the process.
  ~Preparation() {
    if (thread.joinable()) thread.detach();
  }
};

Preparation& preparation() {
  static Preparation p;
  return p;
}

struct PreparedGpu {
  WGPUInstance instance = nullptr;
  AdapterAnswer vulkan;
};

// Waits for the start-up thread and takes what it made: nothing when it was never started or its
// work was taken already, or when it could not make an instance (the window's start-up then
// meets and reports the same failure).
std::optional<PreparedGpu> take_prepared_gpu() {
  Preparation& p = preparation();
  std::lock_guard lock(p.mutex);
  if (!p.started || p.taken) return std::nullopt;
  if (p.thread.joinable()) p.thread.join();
  p.taken = true;
  if (!p.instance) return std::nullopt;
  return PreparedGpu{std::exchange(p.instance, nullptr), std::exchange(p.vulkan, {})};
}

}  // namespace

void WgpuRenderer::show_library_log(bool on) { library_log_shown.store(on); }

void WgpuRenderer::prepare_gpu_in_background() {
  Preparation& p = preparation();
  std::lock_guard lock(p.mutex);
  if (p.started) return;
  p.started = true;
  p.thread = std::thread([&p] {
    auto instance = make_instance();
    if (!instance) return;
    // The Vulkan adapter is asked for without a surface; the window's start-up checks that it
    // can present to the window before taking it.
    AdapterAnswer vulkan = request_adapter(*instance, WGPUBackendType_Vulkan, WGPUFeatureLevel_Core, nullptr);
    p.instance = *instance;
    p.vulkan = std::move(vulkan);
  });
}

void WgpuRenderer::finish_gpu_preparation() {
  Preparation& p = preparation();
  std::lock_guard lock(p.mutex);
  if (p.thread.joinable()) p.thread.join();
}

Status WgpuRenderer::create_instance() {
  if (std::optional<PreparedGpu> ahead = take_prepared_gpu()) {
    instance_ = ahead->instance;
    ahead_vulkan_ = std::move(ahead->vulkan);
    return {};
  }
  auto made = make_instance();
  if (!made) return err(made.error());
  instance_ = *made;
  return {};
}

bool WgpuRenderer::wait(WGPUFuture future, std::uint64_t timeout_ns) {
  return wait_for_future(instance_, future, timeout_ns);
}

Status WgpuRenderer::request_adapter_and_device(WGPUSurface compatible) {
  // Vulkan at the Core feature level first, then OpenGL ES at the Compatibility level. A Vulkan
  // answer found ahead, without a surface, is taken only when it can present to this one.
  std::optional<AdapterAnswer> vulkan = std::exchange(ahead_vulkan_, std::nullopt);
  if (vulkan && vulkan->adapter && compatible) {
    WGPUSurfaceCapabilities caps{};
    const bool presents =
        wgpuSurfaceGetCapabilities(compatible, vulkan->adapter, &caps) == WGPUStatus_Success && caps.formatCount > 0;
    wgpuSurfaceCapabilitiesFreeMembers(caps);
    if (!presents) {
      wgpuAdapterRelease(vulkan->adapter);
      vulkan.reset();  // asked again, with the surface
    }
  }
  if (!vulkan) vulkan = request_adapter(instance_, WGPUBackendType_Vulkan, WGPUFeatureLevel_Core, compatible);
  AdapterAnswer chosen = std::move(*vulkan);
  if (!chosen.adapter) {
    AdapterAnswer gles =
        request_adapter(instance_, WGPUBackendType_OpenGLES, WGPUFeatureLevel_Compatibility, compatible);
    if (!gles.adapter) gles.failure = chosen.failure + "; " + gles.failure;
    chosen = std::move(gles);
  }
  if (!chosen.adapter) return err("Failed to find a suitable GPU adapter: " + chosen.failure);
  adapter_ = chosen.adapter;
  adapter_summary_ = std::move(chosen.summary);
  std::fprintf(stderr, "[render] GPU adapter: %s\n", adapter_summary_.c_str());

  WGPULimits adapter_limits{};
  wgpuAdapterGetLimits(adapter_, &adapter_limits);
  WGPULimits limits;
  std::memset(&limits, 0xFF, sizeof limits);  // every limit undefined: the feature level's default
  limits.nextInChain = nullptr;
  if (adapter_limits.maxTextureDimension2D != 0) {
    limits.maxTextureDimension2D = adapter_limits.maxTextureDimension2D;
    max_texture_2d_ = adapter_limits.maxTextureDimension2D;
  }

  struct DeviceResult {
    WGPUDevice device = nullptr;
    std::string message;
    int status = 0;
  } dr;
  WGPUDeviceDescriptor dd{};
  dd.label = sv("varoraru");
  dd.requiredLimits = &limits;
  dd.deviceLostCallbackInfo.mode = WGPUCallbackMode_AllowSpontaneous;
  dd.deviceLostCallbackInfo.callback = [](WGPUDevice const*, WGPUDeviceLostReason, WGPUStringView, void*,
                                          void*) {};
  dd.uncapturedErrorCallbackInfo.callback = &WgpuRenderer::on_uncaptured_error;
  dd.uncapturedErrorCallbackInfo.userdata1 = this;
  WGPURequestDeviceCallbackInfo dcb{};
  dcb.mode = WGPUCallbackMode_WaitAnyOnly;
  dcb.callback = [](WGPURequestDeviceStatus s, WGPUDevice d, WGPUStringView m, void* u1, void*) {
    auto* r = static_cast<DeviceResult*>(u1);
    r->status = s;
    r->device = d;
    r->message = view_text(m);
  };
  dcb.userdata1 = &dr;
  if (!wait(wgpuAdapterRequestDevice(adapter_, &dd, dcb), kWaitTimeoutNs)) {
    return err("Failed to create the GPU device: no answer from the GPU library");
  }
  if (dr.status != WGPURequestDeviceStatus_Success || !dr.device) {
    return err("Failed to create the GPU device: " + dr.message);
  }
  device_ = dr.device;
  queue_ = wgpuDeviceGetQueue(device_);
  return {};
}

void WgpuRenderer::warm_up() {
  if (!device_ || !surface_ || surface_format_ == WGPUTextureFormat_Undefined) return;
  // An image as games load them, a drawing target as layers are, and a quad of two triangles in
  // each vertex layout (the colored one takes the first two floats of each textured vertex).
  WGPUTexture image = make_texture("warm_up_image", 2, 2, WGPUTextureFormat_RGBA8Unorm,
                                   WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding);
  WGPUTexture target = make_texture("warm_up_target", 4, 4, surface_format_,
                                    WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding);
  if (!image || !target) {
    release_if(image, wgpuTextureRelease);
    release_if(target, wgpuTextureRelease);
    return;
  }
  const std::uint8_t pixels[16] = {255, 255, 255, 255, 255, 255, 255, 255,
                                   255, 255, 255, 255, 255, 255, 255, 255};
  WGPUTexelCopyTextureInfo dst{image, 0, {0, 0, 0}, WGPUTextureAspect_All};
  WGPUTexelCopyBufferLayout layout{0, 8, 2};
  WGPUExtent3D size{2, 2, 1};
  wgpuQueueWriteTexture(queue_, &dst, pixels, sizeof pixels, &layout, &size);
  WGPUTextureView image_view = wgpuTextureCreateView(image, nullptr);
  WGPUTextureView target_view = wgpuTextureCreateView(target, nullptr);

  const float quad[6][4] = {{-1, -1, 0, 1}, {1, -1, 1, 1}, {1, 1, 1, 0}, {-1, -1, 0, 1}, {1, 1, 1, 0}, {-1, 1, 0, 0}};
  const float points[6][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, -1}, {1, 1}, {-1, 1}};
  const float colour[4] = {1, 1, 1, 1};
  auto buffer = [&](const char* label, WGPUBufferUsage usage, const void* data, std::uint64_t bytes) {
    WGPUBufferDescriptor bd{};
    bd.label = sv(label);
    bd.usage = usage | WGPUBufferUsage_CopyDst;
    bd.size = bytes;
    WGPUBuffer b = wgpuDeviceCreateBuffer(device_, &bd);
    if (b) wgpuQueueWriteBuffer(queue_, b, 0, data, bytes);
    return b;
  };
  WGPUBuffer textured_vb = buffer("warm_up_textured_vb", WGPUBufferUsage_Vertex, quad, sizeof quad);
  WGPUBuffer colored_vb = buffer("warm_up_colored_vb", WGPUBufferUsage_Vertex, points, sizeof points);
  WGPUBuffer colour_uniform = buffer("warm_up_colour", WGPUBufferUsage_Uniform, colour, sizeof colour);
  WGPUBuffer alpha = alpha_uniform(255, "warm_up_alpha");
  WGPUBindGroup image_group = alpha ? textured_bind_group(alpha, image_view, "warm_up_image_bg") : nullptr;
  WGPUBindGroup target_group = alpha ? textured_bind_group(alpha, target_view, "warm_up_target_bg") : nullptr;
  WGPUBindGroup colour_group = nullptr;
  if (colour_uniform) {
    WGPUBindGroupEntry entry{};
    entry.binding = 0;
    entry.buffer = colour_uniform;
    entry.size = sizeof colour;
    WGPUBindGroupDescriptor gd{};
    gd.label = sv("warm_up_colour_bg");
    gd.layout = colored_bgl_;
    gd.entryCount = 1;
    gd.entries = &entry;
    colour_group = wgpuDeviceCreateBindGroup(device_, &gd);
  }

  if (textured_vb && colored_vb && image_group && target_group && colour_group) {
    // Into the target: a shape, then the image blended and unblended, as a layer is drawn.
    WGPUCommandEncoder enc = wgpuDeviceCreateCommandEncoder(device_, nullptr);
    WGPURenderPassEncoder pass = begin_pass(enc, target_view, "warm_up_target_pass", WGPULoadOp_Clear);
    wgpuRenderPassEncoderSetPipeline(pass, colored_pipeline_);
    wgpuRenderPassEncoderSetBindGroup(pass, 0, colour_group, 0, nullptr);
    wgpuRenderPassEncoderSetVertexBuffer(pass, 0, colored_vb, 0, sizeof points);
    wgpuRenderPassEncoderDraw(pass, 6, 1, 0, 0);
    wgpuRenderPassEncoderSetVertexBuffer(pass, 0, textured_vb, 0, sizeof quad);
    wgpuRenderPassEncoderSetBindGroup(pass, 0, image_group, 0, nullptr);
    for (WGPURenderPipeline p : {textured_pipeline_, textured_noblend_pipeline_}) {
      wgpuRenderPassEncoderSetPipeline(pass, p);
      wgpuRenderPassEncoderDraw(pass, 6, 1, 0, 0);
    }
    end_pass(pass);
    submit(queue_, enc);

    // A frame on the (still hidden) window: the target drawn both ways, as layers are composed.
    WGPUSurfaceTexture st{};
    wgpuSurfaceGetCurrentTexture(surface_, &st);
    if (st.status == WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal ||
        st.status == WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal) {
      WGPUTextureView frame_view = wgpuTextureCreateView(st.texture, nullptr);
      enc = wgpuDeviceCreateCommandEncoder(device_, nullptr);
      pass = begin_pass(enc, frame_view, "warm_up_frame_pass", WGPULoadOp_Clear, {0, 0, 0, 1});
      wgpuRenderPassEncoderSetVertexBuffer(pass, 0, textured_vb, 0, sizeof quad);
      wgpuRenderPassEncoderSetBindGroup(pass, 0, target_group, 0, nullptr);
      for (WGPURenderPipeline p : {textured_noblend_pipeline_, textured_pipeline_}) {
        wgpuRenderPassEncoderSetPipeline(pass, p);
        wgpuRenderPassEncoderDraw(pass, 6, 1, 0, 0);
      }
      end_pass(pass);
      submit(queue_, enc);
      wgpuSurfacePresent(surface_);
      wgpuTextureViewRelease(frame_view);
    }
    if (st.texture) wgpuTextureRelease(st.texture);
    wgpuInstanceProcessEvents(instance_);
  }

  release_if(image_group, wgpuBindGroupRelease);
  release_if(target_group, wgpuBindGroupRelease);
  release_if(colour_group, wgpuBindGroupRelease);
  release_if(textured_vb, wgpuBufferRelease);
  release_if(colored_vb, wgpuBufferRelease);
  release_if(colour_uniform, wgpuBufferRelease);
  release_if(alpha, wgpuBufferRelease);
  wgpuTextureViewRelease(image_view);
  wgpuTextureViewRelease(target_view);
  wgpuTextureRelease(image);
  wgpuTextureRelease(target);
}

}  // namespace zv::gfx
