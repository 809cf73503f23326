// WgpuRenderer: construction, window, GPU device and surface, built-in pipelines, events and the
// texture table.
#include "gfx/wgpu/wgpu_renderer.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
// The X11 headers define these as macros.
#undef Status
#undef None
#undef Bool
#undef Success

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

#include "gfx/wgpu/wgpu_loader.h"
#include "gfx/wgpu/wgpu_renderer_internal.h"
#include "shaders/builtin_shaders.h"
#include "util/quit_signal.h"

namespace zv::gfx {

namespace {

// A display that goes away while the game runs ends the process at once and quietly (exit status 0,
// as a closed window), wherever the X library notices it, instead of the library's own exit with status
// 1 (which may come seconds later, or while the window and the GPU library are taken down). The
// library is the one SDL loaded; without the player's quit handling installed nothing changes.
int on_display_gone(Display*) {
  (void)util::end_process_now();
  return 0;  // not installed: the X library ends the process as before
}

// Runs its body once per process, on the first X11 window. RTLD_NOLOAD yields a handle only if
// libX11 is already in memory, so a session without X11 does not pull it in. That handle counts as
// a reference, which dlclose gives back.
void end_quietly_when_the_display_goes() {
  static std::once_flag once;
  std::call_once(once, [] {
    void* x11 = ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (!x11) return;
    using SetHandler = XIOErrorHandler (*)(XIOErrorHandler);
    if (auto set = reinterpret_cast<SetHandler>(::dlsym(x11, "XSetIOErrorHandler"))) (void)set(on_display_gone);
    ::dlclose(x11);  // SDL keeps it loaded
  });
}

// Copies the text out, because a view handed to a callback need not outlive the call. A length of
// WGPU_STRLEN marks a NUL-terminated string, so the length has to be measured rather than used as
// a byte count.
std::string str(WGPUStringView v) {
  if (!v.data) return {};
  return v.length == WGPU_STRLEN ? std::string(v.data) : std::string(v.data, v.length);
}

// Formats that encode linear values to sRGB on write. create_window avoids them when it can, so
// that shader output reaches the surface as the bytes the game chose.
bool is_srgb(WGPUTextureFormat f) {
  return f == WGPUTextureFormat_RGBA8UnormSrgb || f == WGPUTextureFormat_BGRA8UnormSrgb;
}

// Window side from a requested size and scale: truncated, saturating, not-a-number gives 0.
std::uint32_t scaled_side(std::uint32_t v, float scale) {
  // A double holds any 32-bit value exactly, which a float does not. Example: 640 at scale 1.5
  // gives 960, and 3 at 1.5 gives 4.5, cut to 4. The range tests must come before the cast, since
  // converting an out-of-range or not-a-number double to an integer is undefined.
  const double d = static_cast<double>(v) * static_cast<double>(scale);
  if (std::isnan(d) || d <= 0.0) return 0;
  if (d >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(d);
}

// SDL takes signed sides, so a saturated 4294967295 would turn negative without the clamp. A side
// of 0 becomes 1 and anything above 16384 becomes 16384.
int sdl_side(std::uint32_t v) { return static_cast<int>(std::clamp<std::uint32_t>(v, 1u, 16384u)); }

}  // namespace

WgpuRenderer::WgpuRenderer() = default;

// Teardown runs opposite to set-up. The GPU surface refers to the native window, so release_gpu
// comes before SDL_DestroyWindow, and the video subsystem is shut down last, and only if
// create_window started it.
WgpuRenderer::~WgpuRenderer() {
  display_watch_.reset();  // before the window system closes the connection it watches
  release_gpu();
  if (window_) SDL_DestroyWindow(window_);
  window_ = nullptr;
  if (sdl_video_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// Called by the GPU library with the renderer as userdata1. The count grows with each error while
// the text keeps just the latest one; nothing is thrown or returned from here.
void WgpuRenderer::on_uncaptured_error(WGPUDevice const*, WGPUErrorType type, WGPUStringView message,
                                       void* userdata1, void*) {
  auto* self = static_cast<WgpuRenderer*>(userdata1);
  if (!self) return;
  ++self->gpu_errors_;
  self->last_gpu_error_ = "GPU error " + std::to_string(static_cast<int>(type)) + ": " + str(message);
}

// Guards entry points that would otherwise hand a null device or queue to the GPU library. Calling
// them too early is a programming error, so the process aborts with a message instead of returning
// a Status.
void WgpuRenderer::require_device(const char* what) const {
  if (!device_ || !queue_) {
    std::fprintf(
        stderr,
        "[render] %s: the GPU device is not initialized; Renderer::create_window must be called first\n",
        what);
    std::abort();
  }
}

// ---- GPU set-up ----

void WgpuRenderer::create_shared_objects() {
  // Needs device_ and a final surface_format_: the pipelines below have the colour format built
  // in, so a format chosen later would not match them. Both create_window and init_offscreen set
  // it first.
  WGPUSamplerDescriptor sd{};
  sd.label = sv("varoraru_sampler");
  // Clamping keeps a sample at the border from wrapping to the opposite edge, and nearest
  // filtering keeps game pixels hard-edged when they are scaled up.
  sd.addressModeU = sd.addressModeV = sd.addressModeW = WGPUAddressMode_ClampToEdge;
  sd.magFilter = sd.minFilter = WGPUFilterMode_Nearest;
  sd.mipmapFilter = WGPUMipmapFilterMode_Nearest;
  sd.lodMinClamp = 0.0f;
  sd.lodMaxClamp = 32.0f;
  sd.maxAnisotropy = 1;
  sampler_ = wgpuDeviceCreateSampler(device_, &sd);

  WGPUBindGroupLayoutEntry ce{};
  ce.binding = 0;
  ce.visibility = WGPUShaderStage_Fragment;
  ce.buffer.type = WGPUBufferBindingType_Uniform;
  WGPUBindGroupLayoutDescriptor cd{};
  cd.label = sv("colored_bgl");
  cd.entryCount = 1;
  cd.entries = &ce;
  colored_bgl_ = wgpuDeviceCreateBindGroupLayout(device_, &cd);

  // Three entries, filled by the same kind of helper that textured_bind_group uses for its values.
  // Layout and groups must agree in binding numbers and types, or the GPU library rejects the
  // group.
  WGPUBindGroupLayoutEntry te[3]{};
  texture_layout_entries(te, WGPUShaderStage_Fragment, false);
  WGPUBindGroupLayoutDescriptor td{};
  td.label = sv("textured_bgl");
  td.entryCount = 3;
  td.entries = te;
  textured_bgl_ = wgpuDeviceCreateBindGroupLayout(device_, &td);

  // The vertex stage and the textured fragment stage are joined into one module source. The joined
  // string must stay alive until make_module has read it, because sv passes a view and not a copy.
  const std::string textured_wgsl = shaders::join_wgsl({shaders::files::quad_vertex, shaders::files::textured});
  WGPUShaderModule colored = make_module(device_, sv(shaders::files::colored), "colored_shader");
  WGPUShaderModule textured = make_module(device_, sv(textured_wgsl), "textured_shader");

  WGPUPipelineLayoutDescriptor pl{};
  pl.label = sv("colored_pipeline_layout");
  pl.bindGroupLayoutCount = 1;
  pl.bindGroupLayouts = &colored_bgl_;
  WGPUPipelineLayout colored_layout = wgpuDeviceCreatePipelineLayout(device_, &pl);
  pl.label = sv("textured_pipeline_layout");
  pl.bindGroupLayouts = &textured_bgl_;
  WGPUPipelineLayout textured_layout = wgpuDeviceCreatePipelineLayout(device_, &pl);

  // One vertex is two 32-bit floats, 2 x 4 = 8 bytes, which is the stride below. Colour is not in
  // the vertex; it comes from the uniform at binding 0.
  WGPUVertexAttribute cattr{};
  cattr.format = WGPUVertexFormat_Float32x2;
  cattr.offset = 0;
  cattr.shaderLocation = 0;
  WGPUVertexBufferLayout cvbl{};
  cvbl.stepMode = WGPUVertexStepMode_Vertex;
  cvbl.arrayStride = 8;
  cvbl.attributeCount = 1;
  cvbl.attributes = &cattr;

  colored_pipeline_ = make_pipeline(device_, "colored_pipeline_blend", colored_layout, colored, &cvbl,
                                    surface_format_, &kAlphaBlend);
  textured_pipeline_ = make_pipeline(device_, "textured_pipeline", textured_layout, textured,
                                     &kTexVertexLayout, surface_format_, &kAlphaBlend);
  // Same layout and shader as the pipeline above, with a null blend state: source texels, alpha
  // included, replace what is in the target. Bind groups made for one therefore fit the other.
  textured_noblend_pipeline_ = make_pipeline(device_, "textured_pipeline_noblend", textured_layout, textured,
                                             &kTexVertexLayout, surface_format_, nullptr);

  // The pipelines hold their own references to layouts and modules, so the local handles can go as
  // soon as the pipelines exist.
  wgpuPipelineLayoutRelease(colored_layout);
  wgpuPipelineLayoutRelease(textured_layout);
  wgpuShaderModuleRelease(colored);
  wgpuShaderModuleRelease(textured);
}

// Built on first use by flush_pixel_writes and kept until release_gpu, so a program that never
// sets single pixels on a render target does not pay for it.
WGPURenderPipeline WgpuRenderer::pixel_pipeline() {
  if (pixel_pipeline_) return pixel_pipeline_;
  WGPUShaderModule pixel = make_module(device_, sv(shaders::files::pixel_write), "pixel_write_shader");
  // No bind group layouts: position and colour both arrive in the vertex, so a draw needs nothing
  // bound beyond the vertex buffer.
  WGPUPipelineLayoutDescriptor pl{};
  pl.label = sv("pixel_write_pipeline_layout");
  WGPUPipelineLayout pixel_layout = wgpuDeviceCreatePipelineLayout(device_, &pl);
  WGPUVertexAttribute pattr[2]{};
  pattr[0].format = WGPUVertexFormat_Float32x2;
  pattr[0].offset = 0;
  pattr[0].shaderLocation = 0;
  // Four bytes read as fractions, 255 becoming 1.0. Offset 8 follows the two position floats and
  // the stride is 8 + 4 = 12; both must match PixelVertex in flush_pixel_writes, where a
  // static_assert holds the size.
  pattr[1].format = WGPUVertexFormat_Unorm8x4;
  pattr[1].offset = 8;
  pattr[1].shaderLocation = 1;
  WGPUVertexBufferLayout pvbl{};
  pvbl.stepMode = WGPUVertexStepMode_Vertex;
  pvbl.arrayStride = 12;
  pvbl.attributeCount = 2;
  pvbl.attributes = pattr;
  // Without blending a pixel write replaces the stored colour and alpha, just as the direct upload
  // does for textures that are not render targets.
  pixel_pipeline_ =
      make_pipeline(device_, "pixel_write_pipeline", pixel_layout, pixel, &pvbl, surface_format_, nullptr);
  wgpuPipelineLayoutRelease(pixel_layout);
  wgpuShaderModuleRelease(pixel);
  return pixel_pipeline_;
}

// Also the clean-up path of a failed set-up, so it must cope with a state in which only some of
// the objects exist.
void WgpuRenderer::release_gpu() {
  // Without the library there are no GPU objects to release and its release functions cannot be
  // called.
  if (!wgpu::webgpu_loaded()) return;
  release_shaders();
  release_step_pipelines();
  for (auto& [id, e] : table_.plain) free_entry(e);
  table_.plain.clear();
  // A tiled texture owns no GPU objects itself. Its tiles are ordinary entries of the plain table,
  // freed by the loop above, so dropping the ids is enough.
  table_.tiled.clear();
  for (GrowBuffer* b : {&screen_vb_, &screen_ib_, &dtt_colored_vb_, &dtt_colored_ib_, &dtt_tex_vb_,
                        &dtt_tex_ib_, &pixel_vb_}) {
    release_if(b->buffer, wgpuBufferRelease);
    b->size = 0;
  }
  release_if(capture_staging_, wgpuBufferRelease);
  release_if(colored_pipeline_, wgpuRenderPipelineRelease);
  release_if(textured_pipeline_, wgpuRenderPipelineRelease);
  release_if(textured_noblend_pipeline_, wgpuRenderPipelineRelease);
  release_if(pixel_pipeline_, wgpuRenderPipelineRelease);
  release_if(colored_bgl_, wgpuBindGroupLayoutRelease);
  release_if(textured_bgl_, wgpuBindGroupLayoutRelease);
  release_if(sampler_, wgpuSamplerRelease);
  // Destroy gives the image memory back at once, while release only drops this reference.
  if (offscreen_frame_) {
    wgpuTextureDestroy(offscreen_frame_);
    wgpuTextureRelease(offscreen_frame_);
    offscreen_frame_ = nullptr;
  }
  // Unconfiguring has to come before the surface and the device it was configured with are
  // released.
  if (surface_ && configured_) wgpuSurfaceUnconfigure(surface_);
  configured_ = false;
  release_if(surface_, wgpuSurfaceRelease);
  release_if(queue_, wgpuQueueRelease);
  release_if(device_, wgpuDeviceRelease);
  release_if(adapter_, wgpuAdapterRelease);
  if (ahead_vulkan_) release_if(ahead_vulkan_->adapter, wgpuAdapterRelease);
  ahead_vulkan_.reset();
  if (instance_) {
    // A last turn for callbacks the instance still has to deliver, while it exists.
    wgpuInstanceProcessEvents(instance_);
    wgpuInstanceRelease(instance_);
  }
  instance_ = nullptr;
}

void WgpuRenderer::configure_surface() {
  // Does nothing until create_window has made the first configuration, since config_ has no device
  // or format before that.
  if (!surface_ || !configured_) return;
  // WebGPU refuses a zero-sized surface, so an empty side is raised to 1. The other fields of
  // config_ stay as create_window chose them.
  config_.width = std::max(surface_w_, 1u);
  config_.height = std::max(surface_h_, 1u);
  wgpuSurfaceConfigure(surface_, &config_);
}

void WgpuRenderer::update_letterbox() {
  // Turns the logical size into the drawn area inside the surface. With a logical 320 x 200 and a
  // scale of 2 the viewport is 640 x 400, placed at the returned offset. Call it after any change
  // to either size, or drawing and pointer mapping drift apart.
  const Letterbox lb = compute_letterbox(logical_w_, logical_h_, surface_w_, surface_h_);
  vp_x_ = lb.offset_x;
  vp_y_ = lb.offset_y;
  vp_w_ = static_cast<float>(logical_w_) * lb.scale;
  vp_h_ = static_cast<float>(logical_h_) * lb.scale;
}

// Sets up the renderer without a window: the same device and pipelines, with offscreen_frame_ in
// place of a surface. It refuses to run twice or after create_window, because device_ exists by
// then.
Status WgpuRenderer::init_offscreen(std::uint32_t width, std::uint32_t height, WGPUTextureFormat format) {
  if (device_) return err("The GPU device already exists");
  if (width == 0 || height == 0) return err("Offscreen image size must be at least 1 x 1");
  if (format != WGPUTextureFormat_BGRA8Unorm && format != WGPUTextureFormat_RGBA8Unorm) {
    return err("Offscreen image format must be BGRA8Unorm or RGBA8Unorm");
  }
  Status s = create_instance();
  // No surface to present to, so the adapter is requested without one. On failure whatever was
  // already made is released, which leaves device_ free for another attempt.
  if (s) s = request_adapter_and_device(nullptr);
  if (!s) {
    release_gpu();
    return s;
  }
  // Has to precede create_shared_objects, whose pipelines are built for this format.
  surface_format_ = format;
  create_shared_objects();
  offscreen_frame_ = make_texture("offscreen_frame", width, height, format,
                                  WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc |
                                      WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding);
  // Surface and logical size start out equal, so one logical pixel covers one image pixel until
  // set_logical_size changes that.
  surface_w_ = width;
  surface_h_ = height;
  logical_w_ = width;
  logical_h_ = height;
  events_.logical_w = logical_w_;
  events_.logical_h = logical_h_;
  events_.surface_w = surface_w_;
  events_.surface_h = surface_h_;
  update_letterbox();
  return {};
}

// ---- window ----

Result<WindowMetrics> WgpuRenderer::create_window(std::uint32_t width, std::uint32_t height, float scale_x,
                                                  float scale_y, const std::string& title, bool fullscreen) {
  // The scale affects just the window. The logical size stays width x height as passed, and the
  // letterbox maps it onto whatever surface results.
  const std::uint32_t ww = scaled_side(width, scale_x);
  const std::uint32_t wh = scaled_side(height, scale_y);
  auto metrics = [this] {
    const Letterbox lb = compute_letterbox(logical_w_, logical_h_, surface_w_, surface_h_);
    return WindowMetrics{surface_w_, surface_h_, lb.offset_x, lb.offset_y, lb.scale};
  };
  auto read_size = [this] {
    // SDL reports the window in its own units and in pixels, which differ on high-density screens:
    // 800 units shown with 1600 pixels give a ratio of 2.0, kept for translating events. Pixel
    // sides are raised to at least 1, and a zero unit size gives ratio 1.0 instead of a division
    // by zero.
    int pw = 0, ph = 0, w = 0, h = 0;
    SDL_GetWindowSizeInPixels(window_, &pw, &ph);
    SDL_GetWindowSize(window_, &w, &h);
    surface_w_ = static_cast<std::uint32_t>(std::max(pw, 1));
    surface_h_ = static_cast<std::uint32_t>(std::max(ph, 1));
    events_.pixel_ratio_x = w > 0 ? static_cast<double>(pw) / w : 1.0;
    events_.pixel_ratio_y = h > 0 ? static_cast<double>(ph) / h : 1.0;
  };

  // Later calls reuse the window, device and pipelines and change only size, mode and title.
  // Recreating the window would lose the surface and with it the configured format.
  if (window_) {
    // A window already as asked (a game's SCREEN after the start-up window of the same size) is
    // left alone: there is nothing for the window system to apply.
    const bool is_fullscreen = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    int cur_w = 0, cur_h = 0;
    SDL_GetWindowSize(window_, &cur_w, &cur_h);
    // Compared before any change is made, and through sdl_side, so that a request of 0 matches a
    // window of side 1. In fullscreen the requested size plays no part.
    const bool unchanged =
        fullscreen ? is_fullscreen : !is_fullscreen && cur_w == sdl_side(ww) && cur_h == sdl_side(wh);
    if (fullscreen) {
      SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP);
    } else {
      SDL_SetWindowFullscreen(window_, 0);
      SDL_SetWindowSize(window_, sdl_side(ww), sdl_side(wh));
    }
    SDL_SetWindowTitle(window_, title.c_str());
    // Let the window system apply the changes; the events stay queued for poll_events.
    for (int i = 0; i < 10 && !unchanged; ++i) {
      // Ten rounds of 10 ms, about 100 ms in all when something changed. Reading the size at once
      // could still return the old one, because the window system applies changes asynchronously.
      SDL_PumpEvents();
      SDL_Delay(10);
    }
    // The new size must be known before configure_surface and update_letterbox, which both work
    // from surface_w_ and surface_h_.
    read_size();
    logical_w_ = width;
    logical_h_ = height;
    configure_surface();
    update_letterbox();
    events_.logical_w = logical_w_;
    events_.logical_h = logical_h_;
    events_.surface_w = surface_w_;
    events_.surface_h = surface_h_;
    return metrics();
  }
  // Reached after init_offscreen: its pipelines are built for the offscreen format and its adapter
  // was chosen without a surface, so a window cannot be added to it.
  if (device_) return err("The GPU device already exists without a window");

  // The library first, so that a missing one leaves no window behind.
  if (Status s = wgpu::load_webgpu(); !s) return err("Failed to create GPU instance: " + s.error());
  // Otherwise SDL adds a quit event of its own when the last window is closed, on top of the
  // window's close event.
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    return err(std::string("Failed to create event loop: ") + SDL_GetError());
  }
  // From here on a failure must go through fail, which undoes each step taken so far and resets
  // the fields, so that create_window can be called again from the start.
  sdl_video_ = true;
  // The message is taken by value because the clean-up itself may change it: SDL_GetError text is
  // copied into the string before any SDL call below runs.
  auto fail = [this](std::string message) -> Result<WindowMetrics> {
    display_watch_.reset();
    release_gpu();
    if (window_) SDL_DestroyWindow(window_);
    window_ = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    sdl_video_ = false;
    surface_format_ = WGPUTextureFormat_Undefined;
    surface_w_ = surface_h_ = 0;
    adapter_summary_.clear();
    return err(std::move(message));
  };
  // Shown once the GPU side is ready and the first frame can follow at once: no black window
  // while the device starts.
  Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN;
  if (fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, sdl_side(ww),
                             sdl_side(wh), flags);
  if (!window_) return fail(std::string("Failed to create window: ") + SDL_GetError());
  SDL_PumpEvents();
  read_size();
  logical_w_ = width;
  logical_h_ = height;

  if (Status s = create_instance(); !s) return fail(s.error());
  SDL_SysWMinfo wm;
  // SDL checks the version the caller was built with before filling the structure, so it must be
  // set before the query.
  SDL_VERSION(&wm.version);
  if (!SDL_GetWindowWMInfo(window_, &wm)) {
    return fail(std::string("Failed to create GPU surface: ") + SDL_GetError());
  }
  // Both source structs live outside the branches because sdesc keeps a pointer to one of them
  // until wgpuInstanceCreateSurface has run.
  WGPUSurfaceSourceXlibWindow xlib{};
  WGPUSurfaceSourceWaylandSurface wayland{};
  WGPUSurfaceDescriptor sdesc{};
  sdesc.label = sv("window_surface");
  if (wm.subsystem == SDL_SYSWM_X11) {
    // The watch sleeps on the socket of the connection that SDL owns and shares display_gone_ with
    // poll_events. It must end before SDL closes that socket, hence the reset calls in the
    // destructor and in fail.
    display_watch_ = std::make_unique<DisplayWatch>(ConnectionNumber(wm.info.x11.display), display_gone_);
    end_quietly_when_the_display_goes();
    xlib.chain.sType = WGPUSType_SurfaceSourceXlibWindow;
    xlib.display = wm.info.x11.display;
    xlib.window = static_cast<std::uint64_t>(wm.info.x11.window);
    sdesc.nextInChain = &xlib.chain;
  } else if (wm.subsystem == SDL_SYSWM_WAYLAND) {
    wayland.chain.sType = WGPUSType_SurfaceSourceWaylandSurface;
    wayland.display = wm.info.wl.display;
    wayland.surface = wm.info.wl.surface;
    sdesc.nextInChain = &wayland.chain;
  } else {
    return fail("Failed to create GPU surface: unsupported window system");
  }
  surface_ = wgpuInstanceCreateSurface(instance_, &sdesc);
  if (!surface_) return fail("Failed to create GPU surface: the GPU library refused the window");
  // Passing the surface asks for an adapter that can present to this window, not merely any GPU.
  if (Status s = request_adapter_and_device(surface_); !s) return fail(s.error());

  read_size();
  WGPUSurfaceCapabilities caps{};
  // The capability lists are allocated by the library, so they are freed on this failing path as
  // well as after the last use below.
  if (wgpuSurfaceGetCapabilities(surface_, adapter_, &caps) != WGPUStatus_Success || caps.formatCount == 0) {
    wgpuSurfaceCapabilitiesFreeMembers(caps);
    return fail("Failed to create GPU surface: no usable surface format");
  }
  // The first format is the fallback, and the loop replaces it with the first one that is not
  // sRGB. A list of BGRA8UnormSrgb, BGRA8Unorm selects the second; a list with sRGB formats alone
  // keeps its first.
  surface_format_ = caps.formats[0];
  for (size_t i = 0; i < caps.formatCount; ++i) {
    if (!is_srgb(caps.formats[i])) {
      surface_format_ = caps.formats[i];
      break;
    }
  }
  config_ = WGPUSurfaceConfiguration{};
  config_.device = device_;
  config_.format = surface_format_;
  // Copying out of the surface is optional in WebGPU. Masking with the supported usages requests
  // it where it exists and leaves it out elsewhere, where asking for it would make the
  // configuration invalid.
  config_.usage = WGPUTextureUsage_RenderAttachment | (caps.usages & WGPUTextureUsage_CopySrc);
  config_.width = std::max(surface_w_, 1u);
  config_.height = std::max(surface_h_, 1u);
  config_.alphaMode = caps.alphaModeCount ? caps.alphaModes[0] : WGPUCompositeAlphaMode_Auto;
  // Fifo is the mode that each WebGPU surface has to support. Frames wait for the display refresh,
  // so there is no tearing.
  config_.presentMode = WGPUPresentMode_Fifo;
  // Anything needed from caps has been copied into config_ by now; the format and alpha lists are
  // gone after this call.
  wgpuSurfaceCapabilitiesFreeMembers(caps);
  wgpuSurfaceConfigure(surface_, &config_);
  configured_ = true;

  create_shared_objects();
  warm_up();
  SDL_ShowWindow(window_);
  SDL_PumpEvents();
  // A window manager may give the shown window another size than asked.
  const std::uint32_t asked_w = surface_w_, asked_h = surface_h_;
  // If the size differs, the surface configured above no longer fits the window, so it is
  // configured again before the first frame.
  read_size();
  if (surface_w_ != asked_w || surface_h_ != asked_h) configure_surface();
  // Asks SDL for text events next to the plain key events, so that typed characters arrive as the
  // keyboard layout produces them.
  SDL_StartTextInput();
  update_letterbox();
  events_.logical_w = logical_w_;
  events_.logical_h = logical_h_;
  events_.surface_w = surface_w_;
  events_.surface_h = surface_h_;
  return metrics();
}

void WgpuRenderer::set_title(const std::string& title) {
  if (window_) SDL_SetWindowTitle(window_, title.c_str());
}

// The logical size is held twice, here and in events_, which maps pointer positions. Both copies
// change together.
void WgpuRenderer::set_logical_size(std::uint32_t width, std::uint32_t height) {
  logical_w_ = width;
  logical_h_ = height;
  events_.logical_w = width;
  events_.logical_h = height;
  // The drawn letterbox follows, so that it agrees with the pointer mapping.
  if (surface_w_ > 0 && surface_h_ > 0) update_letterbox();
}

std::pair<std::uint32_t, std::uint32_t> WgpuRenderer::surface_size() const {
  return {surface_w_, surface_h_};
}

bool WgpuRenderer::has_window() const { return window_ != nullptr; }

Letterbox WgpuRenderer::viewport() const {
  // Without a logical size there is nothing to scale, so the identity mapping is returned: no
  // offset and a scale of 1.
  if (logical_w_ == 0 || logical_h_ == 0) return {0.0f, 0.0f, 1.0f};
  const Letterbox lb = compute_letterbox(logical_w_, logical_h_, surface_w_, surface_h_);
  return {vp_x_, vp_y_, lb.scale};
}

// A thread that sleeps until the X connection's socket hangs up (or until it is told to end).
class WgpuRenderer::DisplayWatch {
 public:
  DisplayWatch(int display_fd, std::shared_ptr<std::atomic<bool>> gone) {
    // The pipe is how the destructor wakes a thread that sleeps in poll without a timeout. If it
    // cannot be made, no thread starts and both ends stay -1, which the destructor handles; the
    // display is then simply not watched.
    if (::pipe2(wake_, O_CLOEXEC) != 0) return;
    // The flag is held through its own shared pointer, while the pipe is read through this. The
    // object must therefore not go away before the thread is joined.
    thread_ = std::thread([this, display_fd, gone = std::move(gone)] {
      // Asks for a hang-up and not for POLLIN on the display socket: ordinary X traffic neither
      // wakes the thread nor is read by it, so SDL's own reading is undisturbed.
      pollfd p[2] = {{display_fd, POLLRDHUP, 0}, {wake_[0], POLLIN, 0}};
      for (;;) {
        const int n = ::poll(p, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        // The wake pipe is tested before the hang-up. When both are ready at once, an orderly
        // shutdown wins and the thread leaves without ending the process. A display descriptor
        // that is not open also ends the watch.
        if (n < 0 || p[1].revents != 0 || (p[0].revents & POLLNVAL) != 0) return;
        // POLLHUP and POLLERR are reported by poll even though they were not requested.
        if ((p[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
          gone->store(true);
          // Nothing can be shown or asked any more: the player ends at once (a file being written is
          // finished first). Without the player's quit handling, the window counts as closed.
          (void)util::end_process_now();
          return;
        }
      }
    });
  }
  ~DisplayWatch() {
    // One byte makes the pipe readable and ends the wait. The descriptors are closed after the
    // join, since a closed number could be reused by another open while the thread still polls it.
    // The negation quiets the unused-result warning.
    if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
    if (thread_.joinable()) thread_.join();
    for (int fd : wake_)
      if (fd >= 0) ::close(fd);
  }
  // The running thread points at this object and the pipe ends are owned by it, so a copy would
  // close them twice.
  DisplayWatch(const DisplayWatch&) = delete;
  DisplayWatch& operator=(const DisplayWatch&) = delete;

 private:
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

std::vector<RawWindowEvent> WgpuRenderer::poll_events() {
  if (!window_) return {};
  // Checked before SDL is asked for anything, since its connection is dead. Each further call
  // reports the closed window again.
  if (display_gone_->load()) return {RawWindowEvent::closed()};
  std::vector<SDL_Event> raw;
  SDL_Event e;
  while (SDL_PollEvent(&e)) raw.push_back(e);
  if (raw.empty()) return {};
  // events_ is both input and output of translate_events: current sizes go in, and a resize among
  // the events comes back in its surface fields. The old size is kept to tell whether the surface
  // needs configuring.
  events_.logical_w = logical_w_;
  events_.logical_h = logical_h_;
  events_.surface_w = surface_w_;
  events_.surface_h = surface_h_;
  const std::uint32_t old_w = surface_w_, old_h = surface_h_;
  std::vector<RawWindowEvent> out = translate_events(raw, events_);
  surface_w_ = events_.surface_w;
  surface_h_ = events_.surface_h;
  // A resized window gets a surface of its new size, so that frames keep reaching it, and the
  // letterbox follows. A minimised (zero-sized) window keeps its configuration.
  if ((surface_w_ != old_w || surface_h_ != old_h) && surface_w_ > 0 && surface_h_ > 0) {
    configure_surface();
    update_letterbox();
  }
  return out;
}

// ---- textures ----

WGPUTexture WgpuRenderer::make_texture(const char* label, std::uint32_t w, std::uint32_t h,
                                       WGPUTextureFormat format, WGPUTextureUsage usage) {
  // One mip level and one sample, as no caller needs more. The result may be null and its size is
  // not checked here; callers limit it beforehand.
  WGPUTextureDescriptor td{};
  td.label = sv(label);
  td.usage = usage;
  td.dimension = WGPUTextureDimension_2D;
  td.size = {w, h, 1};
  td.format = format;
  td.mipLevelCount = 1;
  td.sampleCount = 1;
  return wgpuDeviceCreateTexture(device_, &td);
}

// The clear is the load operation of a pass without draws. It is submitted at once in an encoder
// of its own, so the texture has its content before later work uses it.
void WgpuRenderer::clear_texture(WGPUTextureView view, const char* label, const std::array<float, 4>& c) {
  WGPUCommandEncoder enc = wgpuDeviceCreateCommandEncoder(device_, nullptr);
  end_pass(begin_pass(enc, view, label, WGPULoadOp_Clear, c));
  submit(queue_, enc);
}

Result<TextureId> WgpuRenderer::create_plain_texture(std::uint32_t w, std::uint32_t h,
                                                     const std::uint8_t* rgba, std::uint32_t bytes_per_row) {
  // Creates one untiled texture and uploads its pixels. w and h must be at least 1, because the
  // byte count below uses h - 1, which would wrap for 0.
  require_device("create_texture");
  TextureEntry e;
  e.texture =
      make_texture("texture_from_pixels", w, h, WGPUTextureFormat_RGBA8Unorm,
                   WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding);
  if (!e.texture) return err("Failed to create texture");
  e.view = wgpuTextureCreateView(e.texture, nullptr);
  WGPUTexelCopyTextureInfo dst{e.texture, 0, {0, 0, 0}, WGPUTextureAspect_All};
  WGPUTexelCopyBufferLayout layout{0, bytes_per_row, h};
  WGPUExtent3D size{w, h, 1};
  // The last row counts just its own texels and not a full stride. A tile 3 wide and 2 high from
  // an image 10 wide has a stride of 40 and needs 40 + 12 = 52 bytes; counting 80 could run past
  // the end of the image for tiles at its right or lower edge.
  const size_t bytes = static_cast<size_t>(bytes_per_row) * (h - 1) + static_cast<size_t>(w) * 4;
  wgpuQueueWriteTexture(queue_, &dst, rgba, bytes, &layout, &size);
  e.width = w;
  e.height = h;
  e.format = WGPUTextureFormat_RGBA8Unorm;
  const TextureId id = next_id_++;
  table_.plain.emplace(id, e);
  return id;
}

Result<TextureId> WgpuRenderer::create_texture(std::uint32_t width, std::uint32_t height,
                                               const std::vector<std::uint8_t>& rgba) {
  if (width == 0 || height == 0) return err("Texture size must be at least 1 x 1");
  // Computed in 64 bits: 65536 x 65536 x 4 would wrap to 0 in 32 bits and let any buffer pass.
  // Longer data is accepted and its tail ignored.
  const std::uint64_t need = std::uint64_t{width} * height * 4;
  if (rgba.size() < need) {
    return err("Pixel data too short: " + std::to_string(rgba.size()) + " bytes for " +
               std::to_string(width) + " x " + std::to_string(height));
  }
  if (width <= kTileSize && height <= kTileSize)
    return create_plain_texture(width, height, rgba.data(), width * 4);
  TiledTexture tt;
  tt.width = width;
  tt.height = height;
  // Rounded up, so that a partial tile at the right or lower edge gets a place: a width of
  // kTileSize + 1 gives two columns.
  tt.columns = (width + kTileSize - 1) / kTileSize;
  tt.rows = (height + kTileSize - 1) / kTileSize;
  tt.tiles = tile_layout(width, height);
  for (TextureTile& tile : tt.tiles) {
    // The tile reads its rows straight out of the source image through the row stride.
    const std::uint8_t* start = rgba.data() + (std::uint64_t{tile.y} * width + tile.x) * 4;
    auto r = create_plain_texture(tile.width, tile.height, start, width * 4);
    if (!r) return err(r.error());
    tile.id = r.value();
  }
  // The whole image gets an id of its own after its tiles have theirs. Ids come from one counter
  // shared by both tables, so an id is found in at most one of them.
  const TextureId id = next_id_++;
  table_.tiled.emplace(id, std::move(tt));
  return id;
}

Result<TextureId> WgpuRenderer::create_render_target(std::uint32_t width, std::uint32_t height) {
  require_device("create_render_target");
  if (width == 0 || height == 0) return err("Render target size must be at least 1 x 1");
  // Render targets are never tiled, so they must fit the device.
  if (width > max_texture_2d_ || height > max_texture_2d_) {
    return err("Render target too large: " + std::to_string(width) + " x " + std::to_string(height) +
               " (the GPU allows " + std::to_string(max_texture_2d_) + ")");
  }
  const TextureId id = next_id_++;
  // Targets share the surface format so that the pipelines built for the surface can draw into
  // them too. flush_pixel_writes relies on this when it decides whether a target can be drawn on.
  const WGPUTextureFormat fmt =
      surface_format_ != WGPUTextureFormat_Undefined ? surface_format_ : WGPUTextureFormat_RGBA8Unorm;
  TextureEntry e;
  e.texture = make_texture("render_target", width, height, fmt,
                           WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst |
                               WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment);
  if (!e.texture) return err("Failed to create render target");
  e.view = wgpuTextureCreateView(e.texture, nullptr);
  // A new target starts as transparent black, so it can be blended over something else before
  // anything is drawn on it.
  clear_texture(e.view, "clear_rt", {0, 0, 0, 0});
  e.width = width;
  e.height = height;
  e.is_render_target = true;
  e.format = fmt;
  table_.plain.emplace(id, e);
  return id;
}

Status WgpuRenderer::update_texture(TextureId id, const std::vector<std::uint8_t>& rgba,
                                    std::uint32_t bytes_per_row) {
  // Draws recorded before this call must see the old pixels, so they are submitted before the
  // upload replaces them.
  flush_pending_draws();
  auto check = [&](std::uint32_t w, std::uint32_t h) -> Status {
    // Compared in 64 bits because w * 4 can exceed 32 bits. The stride may be longer than a row;
    // the last row needs just its texels, as in create_plain_texture.
    if (std::uint64_t{bytes_per_row} < std::uint64_t{w} * 4) return err("Row stride shorter than a row");
    const std::uint64_t need = std::uint64_t{bytes_per_row} * (h - 1) + std::uint64_t{w} * 4;
    if (rgba.size() < need) return err("Pixel data too short for the texture");
    return {};
  };
  if (auto it = table_.tiled.find(id); it != table_.tiled.end()) {
    const TiledTexture& tt = it->second;
    if (Status s = check(tt.width, tt.height); !s) return s;
    // Pixels staged earlier by set_pixel must land before the upload, otherwise they would
    // reappear on top of the newer image. This waits until the check has passed, so rejected data
    // leaves them staged.
    flush_pixel_writes();
    for (const TextureTile& tile : tt.tiles) {
      auto pit = table_.plain.find(tile.id);
      if (pit == table_.plain.end()) continue;
      WGPUTexelCopyTextureInfo dst{pit->second.texture, 0, {0, 0, 0}, WGPUTextureAspect_All};
      WGPUTexelCopyBufferLayout layout{0, bytes_per_row, tile.height};
      WGPUExtent3D size{tile.width, tile.height, 1};
      // Start of the tile inside the full image: whole rows down, then texels across. With a
      // stride of 4000, a tile at x 100, y 2 starts at 8000 + 400 = 8400.
      const std::uint8_t* start =
          rgba.data() + std::uint64_t{bytes_per_row} * tile.y + std::uint64_t{tile.x} * 4;
      const size_t bytes = static_cast<size_t>(bytes_per_row) * (tile.height - 1) + size_t{tile.width} * 4;
      wgpuQueueWriteTexture(queue_, &dst, start, bytes, &layout, &size);
    }
    return {};
  }
  auto pit = table_.plain.find(id);
  if (pit == table_.plain.end()) return err("Texture not found");
  const TextureEntry& e = pit->second;
  if (Status s = check(e.width, e.height); !s) return s;
  flush_pixel_writes();
  WGPUTexelCopyTextureInfo dst{e.texture, 0, {0, 0, 0}, WGPUTextureAspect_All};
  WGPUTexelCopyBufferLayout layout{0, bytes_per_row, e.height};
  WGPUExtent3D size{e.width, e.height, 1};
  const size_t bytes = static_cast<size_t>(bytes_per_row) * (e.height - 1) + size_t{e.width} * 4;
  wgpuQueueWriteTexture(queue_, &dst, rgba.data(), bytes, &layout, &size);
  return {};
}

void WgpuRenderer::free_texture(TextureId id) {
  // Freeing is put off: the id stays valid and its GPU objects stay alive until
  // destroy_pending_textures runs. An unknown id lands in the plain list and is skipped there, as
  // is a second free of the same id.
  flush_pending_draws();
  if (table_.tiled.count(id)) {
    pending_tiled_.push_back(id);
  } else {
    pending_plain_.push_back(id);
  }
}

// Releases the groups before the buffers and the view they bind. The entry itself stays in the
// table; the caller has to erase it.
void WgpuRenderer::free_entry(TextureEntry& e) {
  for (AlphaBinding& b : e.other_alphas) {
    release_if(b.group, wgpuBindGroupRelease);
    release_if(b.uniform, wgpuBufferRelease);
  }
  e.other_alphas.clear();
  release_if(e.bind_group_blend, wgpuBindGroupRelease);
  release_if(e.bind_group_noblend, wgpuBindGroupRelease);
  release_if(e.alpha_uniform, wgpuBufferRelease);
  release_if(e.view, wgpuTextureViewRelease);
  if (e.texture) {
    wgpuTextureDestroy(e.texture);
    wgpuTextureRelease(e.texture);
    e.texture = nullptr;
  }
}

void WgpuRenderer::destroy_pending_textures() {
  std::vector<TextureId> tiled;
  // Tiled textures go first, because each one adds its tiles to pending_plain_. That list is taken
  // over afterwards, so an image and its tiles disappear in the same call.
  tiled.swap(pending_tiled_);
  for (TextureId id : tiled) {
    auto it = table_.tiled.find(id);
    if (it == table_.tiled.end()) continue;
    for (const TextureTile& t : it->second.tiles) pending_plain_.push_back(t.id);
    table_.tiled.erase(it);
  }
  std::vector<TextureId> plain;
  plain.swap(pending_plain_);
  std::vector<TextureId> gone = tiled;
  gone.insert(gone.end(), plain.begin(), plain.end());
  // The shader side is told before the entries are freed, with both the ids of whole images and
  // those of their tiles, so that it does not keep using a view that is about to go.
  forget_textures_in_shaders(gone);
  for (TextureId id : plain) {
    auto it = table_.plain.find(id);
    if (it == table_.plain.end()) continue;
    free_entry(it->second);
    table_.plain.erase(it);
    // Staged pixels for a freed texture are dropped. Its id may remain in pixel_write_order_, and
    // flush_pixel_writes passes over ids without a list.
    pixel_writes_.erase(id);
  }
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> WgpuRenderer::texture_size(TextureId id) const {
  if (auto it = table_.tiled.find(id); it != table_.tiled.end())
    return std::make_pair(it->second.width, it->second.height);
  if (auto it = table_.plain.find(id); it != table_.plain.end())
    return std::make_pair(it->second.width, it->second.height);
  return std::nullopt;
}

std::uint8_t WgpuRenderer::texture_alpha(TextureId id) const {
  if (auto it = table_.tiled.find(id); it != table_.tiled.end()) return it->second.alpha;
  if (auto it = table_.plain.find(id); it != table_.plain.end()) return it->second.alpha;
  // An unknown id reads as fully opaque.
  return 255;
}

void WgpuRenderer::set_texture_alpha(TextureId id, std::uint8_t alpha) {
  // Draws into textures still waiting read the alpha uniform when they are submitted: they go
  // first, but only when the alpha really changes. Frame draws keep their own alpha.
  if (auto it = table_.tiled.find(id); it != table_.tiled.end()) {
    if (it->second.alpha == alpha) return;
    flush_pending_draws();
    it->second.alpha = alpha;
    // Tiles are plain entries with alpha uniforms of their own, so the value is handed down to
    // each. The recursion ends there, since a tile is not itself tiled.
    for (const TextureTile& t : it->second.tiles) set_texture_alpha(t.id, alpha);
    return;
  }
  auto it = table_.plain.find(id);
  if (it == table_.plain.end() || it->second.alpha == alpha) return;
  flush_pending_draws();
  it->second.alpha = alpha;
  // A texture not drawn yet has no uniform. Its stored alpha is used when
  // ensure_texture_bind_groups creates one. The shader value is a fraction: 51 becomes 0.2.
  if (it->second.alpha_uniform) {
    const float u[4] = {alpha / 255.0f, 0.0f, 0.0f, 0.0f};
    wgpuQueueWriteBuffer(queue_, it->second.alpha_uniform, 0, u, sizeof u);
  }
}

void WgpuRenderer::set_texture_flag(TextureId id, bool blend) {
  // Waiting draws are submitted first, so that they keep the blend setting they were recorded
  // under.
  flush_pending_draws();
  if (auto it = table_.tiled.find(id); it != table_.tiled.end()) {
    it->second.blend = blend;
    for (const TextureTile& t : it->second.tiles) set_texture_flag(t.id, blend);
    return;
  }
  if (auto it = table_.plain.find(id); it != table_.plain.end()) it->second.blend = blend;
}

// A 16-byte uniform holding one alpha, for the textured pipeline.
WGPUBuffer WgpuRenderer::alpha_uniform(std::uint8_t alpha, const char* label) {
  WGPUBufferDescriptor bd{};
  bd.label = sv(label);
  // CopyDst is needed for the first write below and for later changes by set_texture_alpha. The
  // alpha sits in the first float; the other three fill the 16 bytes and stay 0.
  bd.usage = WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst;
  bd.size = 16;
  WGPUBuffer buffer = wgpuDeviceCreateBuffer(device_, &bd);
  if (!buffer) return nullptr;
  const float u[4] = {alpha / 255.0f, 0.0f, 0.0f, 0.0f};
  wgpuQueueWriteBuffer(queue_, buffer, 0, u, sizeof u);
  return buffer;
}

// The textured pipeline's bind group of a texture view with its alpha uniform.
WGPUBindGroup WgpuRenderer::textured_bind_group(WGPUBuffer uniform, WGPUTextureView view, const char* label) {
  WGPUBindGroupEntry entries[3]{};
  // Entry order and the 16-byte range must agree with the layout made in create_shared_objects.
  // All textures share one sampler.
  texture_group_entries(entries, uniform, 16, view, sampler_, nullptr);
  WGPUBindGroupDescriptor gd{};
  gd.layout = textured_bgl_;
  gd.entryCount = 3;
  gd.entries = entries;
  gd.label = sv(label);
  return wgpuDeviceCreateBindGroup(device_, &gd);
}

// A frame that draws one texture at several alphas (sprites sharing an image): each alpha other
// than the texture's current one gets a uniform and bind group of its own, kept with the texture.
WGPUBindGroup WgpuRenderer::alpha_bind_group(TextureEntry& e, std::uint8_t alpha) {
  for (const AlphaBinding& b : e.other_alphas)
    if (b.alpha == alpha) return b.group;
  // Rewriting the texture's main uniform instead would change the other draws of the same frame,
  // because they read it when the frame is submitted. A failure leaves nothing in the list, so a
  // later call tries again.
  AlphaBinding b;
  b.alpha = alpha;
  b.uniform = alpha_uniform(alpha, "tex_screen_uniform_alpha");
  if (!b.uniform) return nullptr;
  b.group = textured_bind_group(b.uniform, e.view, "tex_screen_bg_alpha");
  if (!b.group) {
    wgpuBufferRelease(b.uniform);
    return nullptr;
  }
  e.other_alphas.push_back(b);
  return b.group;
}

void WgpuRenderer::ensure_texture_bind_groups(TextureId id) {
  auto it = table_.plain.find(id);
  // The uniform doubles as the mark that the groups were made, so repeated calls cost one lookup.
  if (it == table_.plain.end() || it->second.alpha_uniform) return;
  TextureEntry& e = it->second;
  e.alpha_uniform = alpha_uniform(e.alpha, "tex_screen_uniform");
  // The two groups bind the same uniform and view. Whether a draw blends is decided by the
  // pipeline it is used with.
  e.bind_group_blend = textured_bind_group(e.alpha_uniform, e.view, "tex_screen_bg_blend");
  e.bind_group_noblend = textured_bind_group(e.alpha_uniform, e.view, "tex_screen_bg_noblend");
}

void WgpuRenderer::ensure_drawn_texture_bind_groups(TextureId id) {
  if (auto it = table_.tiled.find(id); it != table_.tiled.end()) {
    for (const TextureTile& tile : it->second.tiles) ensure_texture_bind_groups(tile.id);
  } else {
    ensure_texture_bind_groups(id);
  }
}

Status WgpuRenderer::set_pixel(TextureId id, std::int32_t x, std::int32_t y, std::uint8_t r, std::uint8_t g,
                               std::uint8_t b, std::uint8_t a) {
  // Earlier draws go out first so that the pixel ends up on top of them. Ids of tiled images are
  // not in the plain table and get the error below, while a position outside the texture is
  // ignored and counts as success.
  flush_pending_draws();
  auto it = table_.plain.find(id);
  if (it == table_.plain.end()) return err("Texture not found");
  if (x < 0 || y < 0 || static_cast<std::uint32_t>(x) >= it->second.width ||
      static_cast<std::uint32_t>(y) >= it->second.height) {
    return {};
  }
  if (!queue_) return err("Queue not initialized");
  // Staged: applied together before the next GPU work that could see the texture.
  auto& list = pixel_writes_[id];
  // An id enters the order list when its first pixel is staged, so textures are later processed in
  // the order they were first touched.
  if (list.empty()) pixel_write_order_.push_back(id);
  list.push_back(PixelWrite{x, y, {r, g, b, a}});
  return {};
}

void WgpuRenderer::flush_pixel_writes() {
  if (pixel_write_order_.empty()) return;
  std::vector<TextureId> order;
  // Both containers are emptied before any GPU work, so the staged pixels are applied once.
  order.swap(pixel_write_order_);
  struct PixelVertex {
    float x, y;
    std::uint8_t rgba[4];
  };
  static_assert(sizeof(PixelVertex) == 12);
  std::vector<PixelVertex> verts;
  struct Range {
    TextureId id;
    std::uint32_t first, count;
  };
  std::vector<Range> ranges;
  for (TextureId id : order) {
    auto wit = pixel_writes_.find(id);
    if (wit == pixel_writes_.end()) continue;
    std::vector<PixelWrite> writes = std::move(wit->second);
    pixel_writes_.erase(wit);
    auto eit = table_.plain.find(id);
    if (eit == table_.plain.end()) continue;
    const TextureEntry& e = eit->second;
    // The pixel pipeline can draw only on an image with render usage and the format it was built
    // for. Anything else takes the upload path, one 1 x 1 copy per pixel.
    if (!e.is_render_target || e.format != surface_format_) {
      // Not drawable: upload pixel by pixel.
      for (const PixelWrite& w : writes) {
        WGPUTexelCopyTextureInfo dst{e.texture,
                                     0,
                                     {static_cast<std::uint32_t>(w.x), static_cast<std::uint32_t>(w.y), 0},
                                     WGPUTextureAspect_All};
        WGPUTexelCopyBufferLayout layout{0, 4, 1};
        WGPUExtent3D size{1, 1, 1};
        wgpuQueueWriteTexture(queue_, &dst, w.rgba, 4, &layout, &size);
      }
      continue;
    }
    const float fw = static_cast<float>(e.width), fh = static_cast<float>(e.height);
    const auto first = static_cast<std::uint32_t>(verts.size());
    for (const PixelWrite& w : writes) {
      // From pixel edges to clip space, -1 to 1 across and with y pointing up. In a 4 x 4 target,
      // pixel (1, 0) spans x from -0.5 to 0 and y from 1 down to 0.5, covering exactly that pixel.
      const float x0 = 2.0f * static_cast<float>(w.x) / fw - 1.0f,
                  x1 = 2.0f * static_cast<float>(w.x + 1) / fw - 1.0f;
      const float y0 = 1.0f - 2.0f * static_cast<float>(w.y) / fh,
                  y1 = 1.0f - 2.0f * static_cast<float>(w.y + 1) / fh;
      const PixelVertex tl{x0, y0, {w.rgba[0], w.rgba[1], w.rgba[2], w.rgba[3]}};
      PixelVertex tr = tl, bl = tl, br = tl;
      tr.x = x1;
      bl.y = y1;
      br.x = x1;
      br.y = y1;
      // Two triangles, six vertices per pixel. Quads keep the order of the set_pixel calls, so for
      // a pixel set twice the later colour wins.
      verts.insert(verts.end(), {tl, bl, tr, tr, bl, br});
    }
    ranges.push_back({id, first, static_cast<std::uint32_t>(verts.size()) - first});
  }
  // Empty when all staged pixels were uploaded directly or their textures are gone.
  if (ranges.empty()) return;
  const std::uint64_t bytes = verts.size() * sizeof(PixelVertex);
  ensure_buffer(pixel_vb_, bytes, 4096, WGPUBufferUsage_Vertex | WGPUBufferUsage_CopyDst, "pixel_write_vb");
  wgpuQueueWriteBuffer(queue_, pixel_vb_.buffer, 0, verts.data(), bytes);
  WGPURenderPipeline pipeline = pixel_pipeline();
  WGPUCommandEncoder enc = wgpuDeviceCreateCommandEncoder(device_, nullptr);
  for (const Range& r : ranges) {
    // Load keeps the rest of the image. One pass is needed per texture, but all share the vertex
    // buffer; r.first selects the part that belongs to this one.
    WGPURenderPassEncoder pass = begin_pass(enc, table_.plain.at(r.id).view, "pixel_writes", WGPULoadOp_Load);
    wgpuRenderPassEncoderSetPipeline(pass, pipeline);
    wgpuRenderPassEncoderSetVertexBuffer(pass, 0, pixel_vb_.buffer, 0, pixel_vb_.size);
    wgpuRenderPassEncoderDraw(pass, r.count, 1, r.first, 0);
    end_pass(pass);
  }
  submit(queue_, enc);
  ++pixel_uploads_;
}

void WgpuRenderer::ensure_buffer(GrowBuffer& b, std::uint64_t needed, std::uint64_t floor,
                                 WGPUBufferUsage usage, const char* label) {
  // A large enough buffer is kept. Otherwise it is replaced and its old content is lost, so
  // callers write their data after this call. With a floor of 4096, a need of 100 gives 4096 and a
  // need of 5000 gives 8192; doubling keeps reallocations rare as the need grows.
  if (b.buffer && b.size >= needed) return;
  std::uint64_t size = 1;
  while (size < needed) size <<= 1;
  size = std::max(size, floor);
  release_if(b.buffer, wgpuBufferRelease);
  WGPUBufferDescriptor bd{};
  bd.label = sv(label);
  bd.usage = usage;
  bd.size = size;
  b.buffer = wgpuDeviceCreateBuffer(device_, &bd);
  b.size = size;
}

Status WgpuRenderer::set_cursor_texture(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                        std::uint32_t height, std::int32_t hotspot_x,
                                        std::int32_t hotspot_y) {
  // The new image is made before the old one is freed, so a failure leaves the present cursor as
  // it was. The system pointer is then hidden so that two are not shown.
  auto r = create_texture(width, height, rgba);
  if (!r) return err(r.error());
  if (cursor_) free_texture(cursor_->id);
  cursor_ = Cursor{r.value(), hotspot_x, hotspot_y};
  if (window_) SDL_ShowCursor(SDL_DISABLE);
  return {};
}

void WgpuRenderer::clear_cursor_texture() {
  if (cursor_) free_texture(cursor_->id);
  cursor_.reset();
  if (window_) SDL_ShowCursor(SDL_ENABLE);
}

Result<TextureId> WgpuRenderer::create_texture_from_colors(std::uint32_t width, std::uint32_t height,
                                                           const std::vector<std::int32_t>& values) {
  // The count must match exactly, unlike create_texture, which accepts surplus data. The 64-bit
  // product keeps large sides from wrapping to a small number that happens to match.
  if (std::uint64_t{width} * height != values.size()) {
    return err("Expected " + std::to_string(std::uint64_t{width} * height) + " values, got " +
               std::to_string(values.size()));
  }
  std::vector<std::uint8_t> texels;
  texels.reserve(values.size() * 4);
  for (std::int32_t v : values) {
    const auto px = pack_color_value(v);
    texels.insert(texels.end(), px.begin(), px.end());
  }
  return create_texture(width, height, texels);
}

Status WgpuRenderer::read_pixels_async(const PixelReadRequest&) {
  // Waiting draws are submitted even though the request itself is refused with an error each time.
  flush_pending_draws();
  return err("Async pixel reads not supported by this renderer");
}

}  // namespace zv::gfx
