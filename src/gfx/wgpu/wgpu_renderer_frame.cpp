// WgpuRenderer: the draw list, frame rendering and presentation, drawing into textures, pixel
// read-back, region copies and frame capture.
#include <algorithm>
#include <cstring>
#include <utility>

#include "gfx/wgpu/wgpu_renderer.h"
#include "gfx/wgpu/wgpu_renderer_internal.h"

namespace zv::gfx {

namespace {

// Read-backs larger than this are refused rather than allocated.
constexpr std::uint64_t kMaxReadBytes = 1ull << 30;

// Tells both read-back paths whether red and blue must be swapped; other formats are passed on in
// the order in which they are stored.
bool is_bgra(WGPUTextureFormat f) {
  return f == WGPUTextureFormat_BGRA8Unorm || f == WGPUTextureFormat_BGRA8UnormSrgb;
}

// Copies between textures and buffers need a row pitch that is a multiple of 256 bytes. A width of
// 100 takes 400 bytes and is padded to 512; a width of 64 takes exactly 256 and stays.
std::uint32_t padded_row(std::uint32_t width) { return (width * 4 + 255) & ~255u; }

}  // namespace

// ---- draw list ----

void WgpuRenderer::clear(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  // Recorded in order like any other draw; entries before it stay in the list. The bytes become
  // fractions, so 51 gives 0.2.
  draw_list_.push_back(ClearEntry{{r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f}});
}

// Tags and alpha are taken at the time of the call, so changing them later in the same frame
// leaves this draw alone. The id is not checked here, and the call reports success either way.
Status WgpuRenderer::draw_texture(TextureId id, SourceRect source, DestRect dest) {
  draw_list_.push_back(TextureDrawEntry{tag8_, tag16_, source, id, dest, texture_alpha(id)});
  return {};
}

Status WgpuRenderer::draw_texture_quad(TextureId id, SourceRect source, const std::array<Vec2, 4>& corners,
                                       const std::array<Vec2, 4>& uvs) {
  draw_list_.push_back(QuadDrawEntry{tag16_, source, id, corners, uvs, texture_alpha(id)});
  return {};
}

// Appends nothing when it reports an error, so the caller can fall back without undoing anything.
// On success the entry keeps its place among the other draws, and render() records it later.
Status WgpuRenderer::draw_tilemap(TextureId tileset, TextureId map, std::uint32_t map_width,
                                  std::uint32_t map_height, std::uint32_t tile_width,
                                  std::uint32_t tile_height, std::uint32_t tileset_width,
                                  std::uint32_t tileset_height, std::int32_t scroll_x, std::int32_t scroll_y,
                                  DestRect dest, std::uint32_t anim_time_ms,
                                  const std::vector<float>& animations, bool wrap_x, bool wrap_y) {
  // The tile-map pass reads plain textures only: a tiled (large) tileset or map, or an unknown one,
  // is refused here so that the caller draws the map tile by tile instead.
  if (table_.plain.find(tileset) == table_.plain.end())
    return err("Tileset texture not found: " + std::to_string(tileset));
  if (table_.plain.find(map) == table_.plain.end())
    return err("Map texture not found: " + std::to_string(map));
  TilemapEntry e;
  e.layer_tag = tag8_;
  e.tileset = tileset;
  e.map = map;
  e.dest = dest;
  // Scroll position, animation time and the other settings are turned into parameters now, with
  // the values given to this call.
  e.params = tilemap_params(map_width, map_height, tile_width, tile_height, tileset_width, tileset_height,
                            scroll_x, scroll_y, dest, anim_time_ms, animations, wrap_x, wrap_y);
  draw_list_.push_back(e);
  return {};
}

// Unlike draw_tilemap, this looks nothing up: the id is stored as given and the call succeeds for
// any value.
Status WgpuRenderer::draw_wrap_layer(TextureId id, std::uint32_t texture_width, std::uint32_t texture_height,
                                     std::int32_t scroll_x, std::int32_t scroll_y, bool wrap_x, bool wrap_y,
                                     std::uint32_t screen_width, std::uint32_t screen_height) {
  WrapLayerEntry e;
  e.wrap_x = wrap_x;
  e.wrap_y = wrap_y;
  e.layer_tag = tag8_;
  e.texture_width = texture_width;
  e.texture_height = texture_height;
  e.scroll_x = scroll_x;
  e.scroll_y = scroll_y;
  e.screen_width = screen_width;
  e.screen_height = screen_height;
  e.texture = id;
  draw_list_.push_back(e);
  return {};
}

// ---- frames ----

void WgpuRenderer::render() {
  // The frame may sample textures that have draws waiting, so those draws must reach the GPU
  // first.
  flush_pending_draws();
  // Shader time moves by a fixed step per call, not by the clock: 60 calls make one second,
  // however long they took. The instance ticks below count calls too.
  shader_time_ += 1.0f / 60.0f;
  for (auto& [key, inst] : sprite_instances_) ++inst.tick;
  for (auto& [key, inst] : layer_instances_) ++inst.tick;
  // Without a window surface or an offscreen target, the call ends after advancing the counters
  // and sending the pending texture draws.
  if (!surface_ && !offscreen_frame_) return;
  // Pixels set on the CPU side must be in their textures before the frame draws from them.
  flush_pixel_writes();

  WGPUTexture frame = nullptr;
  if (surface_) {
    WGPUSurfaceTexture st{};
    wgpuSurfaceGetCurrentTexture(surface_, &st);
    if (st.status != WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal &&
        st.status != WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal) {
      // A texture may be handed out even with a failing status, and that reference must still be
      // given back.
      if (st.texture) wgpuTextureRelease(st.texture);
      // The frame is skipped, not postponed: its draws must not turn up again in front of those of
      // the next one.
      draw_list_.clear();
      frame_presented_ = false;
      // An outdated or lost surface is configured again so that the next frames reach the window.
      if (st.status == WGPUSurfaceGetCurrentTextureStatus_Outdated ||
          st.status == WGPUSurfaceGetCurrentTextureStatus_Lost) {
        configure_surface();
      }
      return;
    }
    // This reference is owned here and released after presenting. The offscreen texture stays with
    // the renderer and is not released.
    frame = st.texture;
  } else {
    frame = offscreen_frame_;
  }

  frame_presented_ = true;
  // Both ways out below end with this, so an acquired window image is handed back even when
  // nothing was drawn. The image is released before the tick, since the tick is what frees it.
  auto present = [&] {
    if (surface_) {
      wgpuSurfacePresent(surface_);
      wgpuTextureRelease(frame);
    }
    // The GPU library destroys what was released only when its device is ticked: the window image
    // just presented goes now, not some frames later, as do the game's textures freed meanwhile.
    wgpuInstanceProcessEvents(instance_);
    wgpuDeviceTick(device_);
    destroy_pending_textures();
  };

  std::vector<DrawEntry> entries;
  // Takes the entries out and leaves the member empty, ready for the next frame.
  entries.swap(draw_list_);
  // An empty list skips the cursor and the capture too; a capture request stays set for the next
  // frame that draws something.
  if (entries.empty()) {
    present();
    return;
  }
  for (const DrawEntry& e : entries) {
    TextureId id = 0;
    if (const auto* t = std::get_if<TextureDrawEntry>(&e))
      id = t->texture;
    else if (const auto* q = std::get_if<QuadDrawEntry>(&e))
      id = q->texture;
    else
      continue;
    // Has to come before recording, because record_frame skips a batch whose texture has no bind
    // group. The cursor texture has the same need below.
    ensure_drawn_texture_bind_groups(id);
  }
  if (cursor_) ensure_texture_bind_groups(cursor_->id);

  WGPUTextureView view = wgpuTextureCreateView(frame, nullptr);
  // Turns the entries into shared vertex and index arrays plus an ordered list of steps, all left
  // in frame_ for record_frame.
  build_frame_geometry(table_, entries, logical_w_, logical_h_,
                       ShaderKeys{&layer_shader_keys_, &sprite_shader_keys_}, frame_);
  if (!frame_.vertices.empty()) {
    const std::uint64_t vbytes = frame_.vertices.size() * sizeof(TexVertex);
    const std::uint64_t ibytes = frame_.indices.size() * sizeof(std::uint32_t);
    ensure_buffer(screen_vb_, vbytes, 4096, WGPUBufferUsage_Vertex | WGPUBufferUsage_CopyDst, "screen_vb");
    ensure_buffer(screen_ib_, ibytes, 2048, WGPUBufferUsage_Index | WGPUBufferUsage_CopyDst, "screen_ib");
    // Queue writes take effect before the submission that follows, so the passes recorded below
    // see this frame's geometry.
    wgpuQueueWriteBuffer(queue_, screen_vb_.buffer, 0, frame_.vertices.data(), vbytes);
    wgpuQueueWriteBuffer(queue_, screen_ib_.buffer, 0, frame_.indices.data(), ibytes);
  }
  WGPUCommandEncoder enc = wgpuDeviceCreateCommandEncoder(device_, nullptr);
  record_frame(enc, view);
  std::vector<WGPUBuffer> temps;
  // Recorded last into the same encoder, so the cursor lies on top of everything else.
  record_cursor(enc, view, temps);
  submit(queue_, enc);
  // Giving up the references right after the submission is enough: the GPU library keeps what
  // submitted work still uses.
  for (WGPUBuffer b : temps) wgpuBufferRelease(b);
  // Must sit between submitting and presenting: by then the picture has been sent for drawing, and
  // once presented the window image can no longer be copied.
  if (capture_request_) capture_frame(frame);
  wgpuTextureViewRelease(view);
  present();
}

// Does the clean-up part of a frame without drawing one. Returns at once if there is no instance,
// and skips the tick if there is no device.
void WgpuRenderer::release_finished_work() {
  if (!instance_) return;
  wgpuInstanceProcessEvents(instance_);
  if (device_) wgpuDeviceTick(device_);
  // Textures freed since the last frame go now, unless a composed frame still names them.
  if (draw_list_.empty()) destroy_pending_textures();
}

// Walks the steps in order, so what is drawn later covers what came before. Clear, clear, batches
// becomes one separate clear pass and one pass that clears and draws. A clear before a tile map or
// wrap layer gets its own pass.
void WgpuRenderer::record_frame(WGPUCommandEncoder enc, WGPUTextureView view) {
  auto set_viewport = [&](WGPURenderPassEncoder pass) {
    wgpuRenderPassEncoderSetViewport(pass, vp_x_, vp_y_, vp_w_, vp_h_, 0.0f, 1.0f);
  };
  // With an empty viewport the clears still run, since clearing on load covers the whole target
  // and not just the viewport; the draws are left out.
  const bool viewport_ok = vp_w_ > 0.0f && vp_h_ > 0.0f;
  const bool batches_drawn = !frame_.vertices.empty() && viewport_ok;
  // A clear followed by batches is done by the batches' own pass: on a software rasteriser a
  // separate clear pass writes the whole image once more and the next pass reads it back.
  const StepClear* pending_clear = nullptr;
  for (std::size_t i = 0; i < frame_.steps.size(); ++i) {
    const RenderStep& step = frame_.steps[i];
    if (const auto* c = std::get_if<StepClear>(&step)) {
      // Without the batches_drawn test, the clear would be handed to a step that is then skipped,
      // and it would be lost.
      if (batches_drawn && i + 1 < frame_.steps.size() &&
          std::holds_alternative<StepBatches>(frame_.steps[i + 1])) {
        pending_clear = c;
        continue;
      }
      WGPURenderPassEncoder pass = begin_pass(enc, view, "clear_screen", WGPULoadOp_Clear, c->color);
      if (viewport_ok) set_viewport(pass);
      end_pass(pass);
    } else if (const auto* b = std::get_if<StepBatches>(&step)) {
      if (!batches_drawn) continue;
      // Takes the clear and resets the pointer, so that a later batch step does not wipe the
      // picture again.
      const StepClear* clear = std::exchange(pending_clear, nullptr);
      WGPURenderPassEncoder pass =
          clear ? begin_pass(enc, view, "present_draws", WGPULoadOp_Clear, clear->color)
                : begin_pass(enc, view, "present_draws", WGPULoadOp_Load);
      pass_pipeline_ = nullptr;  // a new pass has no pipeline set
      set_viewport(pass);
      wgpuRenderPassEncoderSetVertexBuffer(pass, 0, screen_vb_.buffer, 0, screen_vb_.size);
      wgpuRenderPassEncoderSetIndexBuffer(pass, screen_ib_.buffer, WGPUIndexFormat_Uint32, 0,
                                          screen_ib_.size);
      for (const ScreenBatch& batch : b->batches) {
        auto it = table_.plain.find(batch.texture);
        if (it == table_.plain.end()) continue;
        // If the shader draw returns false, the batch falls through and is drawn as a plain
        // texture.
        if ((batch.sprite_key || batch.layer_key) && draw_shader_batch(pass, batch)) continue;
        WGPUBindGroup group = batch.blend ? it->second.bind_group_blend : it->second.bind_group_noblend;
        // The texture's own group goes with its current alpha. A batch recorded before the alpha
        // was changed in the same frame needs a group with its own value.
        if (group && batch.alpha != it->second.alpha) group = alpha_bind_group(it->second, batch.alpha);
        if (!group) continue;
        WGPURenderPipeline pipeline = batch.blend ? textured_pipeline_ : textured_noblend_pipeline_;
        // Neighbouring batches often share a pipeline, so it is set only when it differs from the
        // last one set in this pass.
        if (pipeline != pass_pipeline_) wgpuRenderPassEncoderSetPipeline(pass, pipeline);
        pass_pipeline_ = pipeline;
        wgpuRenderPassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
        // The indices count from the start of the shared vertex buffer, hence a base vertex of 0;
        // a batch is just a range of the shared index buffer.
        wgpuRenderPassEncoderDrawIndexed(pass, batch.index_count, 1, batch.first_index, 0, 0);
      }
      end_pass(pass);
    } else if (const auto* t = std::get_if<TilemapEntry>(&step)) {
      if (viewport_ok) record_tilemap(enc, view, *t);
    } else if (const auto* w = std::get_if<WrapLayerEntry>(&step)) {
      if (viewport_ok) record_wrap_layer(enc, view, *w);
    }
  }
}

// Draws the cursor as a quad in logical pixels, with its hotspot on the last mouse position, so it
// scales with the picture. The two buffers go into `temps` and must live until the encoder is
// submitted; render() releases them afterwards.
void WgpuRenderer::record_cursor(WGPUCommandEncoder enc, WGPUTextureView view,
                                 std::vector<WGPUBuffer>& temps) {
  // Besides saving work, this guards the divisions by the logical size below.
  if (!cursor_ || logical_w_ == 0 || logical_h_ == 0 || vp_w_ <= 0.0f || vp_h_ <= 0.0f) return;
  auto it = table_.plain.find(cursor_->id);
  if (it == table_.plain.end() || !it->second.bind_group_blend) return;
  const float lw = static_cast<float>(logical_w_), lh = static_cast<float>(logical_h_);
  const float x0 = static_cast<float>(events_.pointer_x) - static_cast<float>(cursor_->hotspot_x);
  const float y0 = static_cast<float>(events_.pointer_y) - static_cast<float>(cursor_->hotspot_y);
  const float x1 = x0 + static_cast<float>(it->second.width), y1 = y0 + static_cast<float>(it->second.height);
  // Maps logical pixels to clip space from -1 to 1. At a logical size of 320x240, x = 160 and y =
  // 120 give (0, 0). The y axis is turned over because clip space points upwards.
  auto cx = [&](float x) { return 2.0f * x / lw - 1.0f; };
  auto cy = [&](float y) { return 1.0f - 2.0f * y / lh; };
  const TexVertex verts[4] = {
      {cx(x0), cy(y0), 0, 0}, {cx(x1), cy(y0), 1, 0}, {cx(x1), cy(y1), 1, 1}, {cx(x0), cy(y1), 0, 1}};
  const std::uint16_t idx[6] = {0, 1, 2, 0, 2, 3};
  WGPUBufferDescriptor bd{};
  bd.label = sv("cursor_vb");
  bd.usage = WGPUBufferUsage_Vertex | WGPUBufferUsage_CopyDst;
  bd.size = sizeof verts;
  WGPUBuffer vb = wgpuDeviceCreateBuffer(device_, &bd);
  bd.label = sv("cursor_ib");
  bd.usage = WGPUBufferUsage_Index | WGPUBufferUsage_CopyDst;
  bd.size = 16;  // 12 bytes of indices, padded to a multiple of 4
  WGPUBuffer ib = wgpuDeviceCreateBuffer(device_, &bd);
  temps.push_back(vb);
  temps.push_back(ib);
  wgpuQueueWriteBuffer(queue_, vb, 0, verts, sizeof verts);
  std::uint16_t padded[8] = {};
  // The array fills the whole 16-byte buffer, while the pass binds and draws only the first 12
  // bytes, the six indices of two triangles.
  std::memcpy(padded, idx, sizeof idx);
  wgpuQueueWriteBuffer(queue_, ib, 0, padded, sizeof padded);
  WGPURenderPassEncoder pass = begin_pass(enc, view, "cursor_pass", WGPULoadOp_Load);
  wgpuRenderPassEncoderSetViewport(pass, vp_x_, vp_y_, vp_w_, vp_h_, 0.0f, 1.0f);
  wgpuRenderPassEncoderSetPipeline(pass, textured_pipeline_);
  wgpuRenderPassEncoderSetBindGroup(pass, 0, it->second.bind_group_blend, 0, nullptr);
  wgpuRenderPassEncoderSetVertexBuffer(pass, 0, vb, 0, sizeof verts);
  wgpuRenderPassEncoderSetIndexBuffer(pass, ib, WGPUIndexFormat_Uint16, 0, 12);
  wgpuRenderPassEncoderDrawIndexed(pass, 6, 1, 0, 0, 0);
  end_pass(pass);
}

// Copies the finished frame into a staging buffer, waits for it, strips the row padding and stores
// R, G, B, A bytes. The request is cleared first, so an early return or a failed read is not tried
// again until take_captured_frame asks anew.
void WgpuRenderer::capture_frame(WGPUTexture frame) {
  capture_request_ = false;
  if (surface_format_ == WGPUTextureFormat_Undefined || surface_w_ == 0 || surface_h_ == 0) return;
  // A window image can be copied from only if the surface was configured with that usage.
  if (surface_ && (config_.usage & WGPUTextureUsage_CopySrc) == 0) return;
  const std::uint32_t w = surface_ ? config_.width : surface_w_;
  const std::uint32_t h = surface_ ? config_.height : surface_h_;
  const std::uint32_t row = padded_row(w);
  // The staging buffer is kept between captures and replaced when the size changes. The row pitch
  // depends on the width alone, so comparing width and height is enough.
  if (!capture_staging_ || capture_w_ != w || capture_h_ != h) {
    if (capture_staging_) wgpuBufferRelease(capture_staging_);
    WGPUBufferDescriptor bd{};
    bd.label = sv("capture_staging");
    bd.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
    bd.size = std::uint64_t{row} * h;
    capture_staging_ = wgpuDeviceCreateBuffer(device_, &bd);
    capture_w_ = w;
    capture_h_ = h;
  }
  WGPUCommandEncoder enc = wgpuDeviceCreateCommandEncoder(device_, nullptr);
  WGPUTexelCopyTextureInfo src{frame, 0, {0, 0, 0}, WGPUTextureAspect_All};
  WGPUTexelCopyBufferInfo dst{{0, row, h}, capture_staging_};
  WGPUExtent3D size{w, h, 1};
  wgpuCommandEncoderCopyTextureToBuffer(enc, &src, &dst, &size);
  submit(queue_, enc);
  auto bytes = map_and_read(capture_staging_, std::uint64_t{row} * h);
  if (!bytes) return;  // the captured frame stays as it was
  std::vector<std::uint8_t> out(std::uint64_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    // Source rows are `row` bytes apart and output rows w * 4: at a width of 100, 400 of every 512
    // bytes are kept.
    std::memcpy(out.data() + std::uint64_t{y} * w * 4, bytes.value().data() + std::uint64_t{y} * row, w * 4);
  }
  if (is_bgra(surface_format_)) {
    for (size_t i = 0; i < out.size(); i += 4) std::swap(out[i], out[i + 2]);
  }
  captured_frame_ = std::move(out);
}

// Hands out the frame captured earlier and asks for a new one at the next drawn frame. The first
// call therefore fails, and so does a second call with no capture in between, because the stored
// frame is moved out.
Result<std::vector<std::uint8_t>> WgpuRenderer::take_captured_frame() {
  capture_request_ = true;
  if (!captured_frame_) return err("No captured frame available yet (first frame)");
  std::vector<std::uint8_t> out = std::move(*captured_frame_);
  captured_frame_.reset();
  return out;
}

// ---- read-back ----

Result<std::vector<std::uint8_t>> WgpuRenderer::map_and_read(WGPUBuffer buffer, std::uint64_t size) {
  struct MapResult {
    bool done = false;
    WGPUMapAsyncStatus status = WGPUMapAsyncStatus_Error;
  } mr;
  WGPUBufferMapCallbackInfo cb{};
  // In this mode the callback runs only while its future is being waited on, so the result needs
  // no lock.
  cb.mode = WGPUCallbackMode_WaitAnyOnly;
  cb.callback = [](WGPUMapAsyncStatus s, WGPUStringView, void* u1, void*) {
    auto* r = static_cast<MapResult*>(u1);
    r->done = true;
    r->status = s;
  };
  cb.userdata1 = &mr;
  const WGPUFuture f = wgpuBufferMapAsync(buffer, WGPUMapMode_Read, 0, static_cast<size_t>(size), cb);
  if (!wait(f, kWaitTimeoutNs) || !mr.done) return err("Buffer map failed: timed out waiting for the GPU");
  if (mr.status != WGPUMapAsyncStatus_Success) {
    const char* name = mr.status == WGPUMapAsyncStatus_CallbackCancelled ? "CallbackCancelled"
                       : mr.status == WGPUMapAsyncStatus_Aborted         ? "Aborted"
                                                                         : "Error";
    return err(std::string("Buffer map failed: ") + name);
  }
  const void* data = wgpuBufferGetConstMappedRange(buffer, 0, static_cast<size_t>(size));
  std::vector<std::uint8_t> out;
  if (data) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    // The mapped memory is valid only until the unmap below, so the bytes are copied out first.
    out.assign(p, p + size);
  }
  wgpuBufferUnmap(buffer);
  // Tested after the unmap, so the buffer is unmapped on this path too; the capture buffer is
  // mapped again later.
  if (!data) return err("Buffer map failed: no mapped range");
  return out;
}

// The result has the size of the region even where the texture ends. With x = 90 and width 20 on a
// texture 100 wide, ten columns are read and the other ten stay zero. Pending draws, pixel writes
// and the size limit are dealt with by read_pixels beforehand.
Result<std::vector<std::uint8_t>> WgpuRenderer::read_plain(const TextureEntry& e, PixelRegion region) {
  std::vector<std::uint8_t> out(std::uint64_t{region.width} * region.height * 4, 0);
  // Only the part of the region inside the texture is read; the rest stays transparent black.
  const std::uint64_t x0 = region.x, y0 = region.y;
  // The sum is formed in 64 bits, so a large x plus width cannot wrap around and look like a small
  // edge.
  const std::uint64_t x1 = std::min<std::uint64_t>(x0 + region.width, e.width);
  const std::uint64_t y1 = std::min<std::uint64_t>(y0 + region.height, e.height);
  // A region entirely outside the texture, or an empty one, returns without any GPU work.
  if (x0 >= x1 || y0 >= y1) return out;
  const auto cw = static_cast<std::uint32_t>(x1 - x0), ch = static_cast<std::uint32_t>(y1 - y0);
  const std::uint32_t row = padded_row(cw);
  WGPUBufferDescriptor bd{};
  bd.label = sv("read_pixels_staging");
  bd.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
  bd.size = std::uint64_t{row} * ch;
  WGPUBuffer staging = wgpuDeviceCreateBuffer(device_, &bd);
  WGPUCommandEncoder enc = wgpuDeviceCreateCommandEncoder(device_, nullptr);
  WGPUTexelCopyTextureInfo src{e.texture, 0, {region.x, region.y, 0}, WGPUTextureAspect_All};
  WGPUTexelCopyBufferInfo dst{{0, row, ch}, staging};
  WGPUExtent3D size{cw, ch, 1};
  wgpuCommandEncoderCopyTextureToBuffer(enc, &src, &dst, &size);
  submit(queue_, enc);
  auto bytes = map_and_read(staging, bd.size);
  // Released before the result is checked, so a failed read does not leak the buffer.
  wgpuBufferRelease(staging);
  if (!bytes) return err(bytes.error());
  for (std::uint32_t y = 0; y < ch; ++y) {
    // The two strides differ: the source uses the padded pitch of the clipped part, the output the
    // full width of the region.
    std::memcpy(out.data() + (std::uint64_t{y} * region.width) * 4,
                bytes.value().data() + std::uint64_t{y} * row, std::uint64_t{cw} * 4);
  }
  // Bytes come back in the texture's own order; hand out R, G, B, A.
  if (is_bgra(e.format)) {
    for (std::uint32_t y = 0; y < ch; ++y) {
      std::uint8_t* p = out.data() + std::uint64_t{y} * region.width * 4;
      for (std::uint32_t x = 0; x < cw; ++x) std::swap(p[x * 4], p[x * 4 + 2]);
    }
  }
  return out;
}

// A tiled texture is read by calling this method again for each tile that the region touches and
// joining the parts; a plain one goes to read_plain. Without a region the whole texture is read.
Result<std::vector<std::uint8_t>> WgpuRenderer::read_pixels(TextureId id, std::optional<PixelRegion> region) {
  flush_pending_draws();
  if (auto it = table_.tiled.find(id); it != table_.tiled.end()) {
    const TiledTexture& tt = it->second;
    const PixelRegion r = region.value_or(PixelRegion{0, 0, tt.width, tt.height});
    // The limit itself is still allowed: 16384 by 16384 pixels take exactly 2^30 bytes.
    if (std::uint64_t{r.width} * r.height * 4 > kMaxReadBytes) return err("Region too large to read");
    std::vector<std::uint8_t> out(std::uint64_t{r.width} * r.height * 4, 0);
    for (const TextureTile& tile : tt.tiles) {
      // Intersects tile and region in the coordinates of the whole texture. For a tile at x = 2048
      // and a region from 2000 to 2100, the overlap runs from 2048 to 2100: column 0 of the tile,
      // 52 wide, landing at column 48 of the output.
      const std::uint64_t l = std::max<std::uint64_t>(tile.x, r.x), t = std::max<std::uint64_t>(tile.y, r.y);
      const std::uint64_t rr =
          std::min<std::uint64_t>(std::uint64_t{tile.x} + tile.width, std::uint64_t{r.x} + r.width);
      const std::uint64_t bb =
          std::min<std::uint64_t>(std::uint64_t{tile.y} + tile.height, std::uint64_t{r.y} + r.height);
      if (l >= rr || t >= bb) continue;
      const PixelRegion sub{static_cast<std::uint32_t>(l - tile.x), static_cast<std::uint32_t>(t - tile.y),
                            static_cast<std::uint32_t>(rr - l), static_cast<std::uint32_t>(bb - t)};
      auto part = read_pixels(tile.id, sub);
      // One failed tile fails the whole read; no partly filled image is returned.
      if (!part) return err(part.error());
      for (std::uint32_t row = 0; row < sub.height; ++row) {
        std::memcpy(out.data() + ((t - r.y + row) * r.width + (l - r.x)) * 4,
                    part.value().data() + std::uint64_t{row} * sub.width * 4, std::uint64_t{sub.width} * 4);
      }
    }
    return out;
  }
  auto it = table_.plain.find(id);
  if (it == table_.plain.end()) return err("Texture not found");
  require_device("read_pixels");
  const PixelRegion r = region.value_or(PixelRegion{0, 0, it->second.width, it->second.height});
  if (std::uint64_t{r.width} * r.height * 4 > kMaxReadBytes) return err("Region too large to read");
  // An empty region gives an empty result before any pixel writes are sent or buffers made.
  if (r.width == 0 || r.height == 0) return std::vector<std::uint8_t>{};
  flush_pixel_writes();
  return read_plain(it->second, r);
}

// Makes a new plain texture of the region's size and returns its id. Tiled sources are not looked
// up, so they give the same error as an unknown id.
Result<TextureId> WgpuRenderer::copy_texture_region(TextureId source, PixelRegion region) {
  flush_pending_draws();
  if (region.width == 0 || region.height == 0) return err("Cannot copy zero-size region");
  auto it = table_.plain.find(source);
  if (it == table_.plain.end()) return err("Source texture not found");
  require_device("copy_texture_region");
  if (region.width > max_texture_2d_ || region.height > max_texture_2d_)
    return err("Region too large to copy");
  flush_pixel_writes();
  const TextureEntry src = it->second;
  const TextureId id = next_id_++;
  TextureEntry e;
  // The copy keeps the source's format, so that any texture can be copied.
  e.format = src.format;
  // The usages let the copy be read back or copied again, be written to, be sampled by draws, and
  // be cleared or drawn into.
  e.texture = make_texture("copy_texture_region_dst", region.width, region.height, e.format,
                           WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst |
                               WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment);
  e.view = wgpuTextureCreateView(e.texture, nullptr);
  e.width = region.width;
  e.height = region.height;
  e.is_render_target = true;
  // Parts of the region outside the source stay transparent black.
  const std::uint64_t x1 = std::min<std::uint64_t>(std::uint64_t{region.x} + region.width, src.width);
  const std::uint64_t y1 = std::min<std::uint64_t>(std::uint64_t{region.y} + region.height, src.height);
  // False when the region starts at or beyond the right or bottom edge of the source; nothing is
  // copied then and the new texture is just cleared.
  const bool inside = region.x < x1 && region.y < y1;
  const bool full = inside && x1 - region.x == region.width && y1 - region.y == region.height;
  // Skipped when the copy covers every pixel. Otherwise it must come before the copy, which it
  // would wipe out. A 64x64 region at x = 32 of a 64x64 source fills the left half and leaves the
  // right half clear.
  if (!full) clear_texture(e.view, "clear_copy", {0, 0, 0, 0});
  if (inside) {
    WGPUCommandEncoder enc = wgpuDeviceCreateCommandEncoder(device_, nullptr);
    WGPUTexelCopyTextureInfo from{src.texture, 0, {region.x, region.y, 0}, WGPUTextureAspect_All};
    WGPUTexelCopyTextureInfo to{e.texture, 0, {0, 0, 0}, WGPUTextureAspect_All};
    WGPUExtent3D size{static_cast<std::uint32_t>(x1 - region.x), static_cast<std::uint32_t>(y1 - region.y),
                      1};
    wgpuCommandEncoderCopyTextureToTexture(enc, &from, &to, &size);
    submit(queue_, enc);
  }
  table_.plain.emplace(id, e);
  return id;
}

// ---- drawing into textures ----

// Drawing into a texture is recorded, and the records of consecutive draws into the same target
// go to the GPU together: one submission for a frame's worth of shapes instead of one per shape.
// Everything that reads or changes textures, and the frame itself, sends what is pending first.
Status WgpuRenderer::draw_to_texture(TextureId target, const DrawCallback& draw) {
  auto tit = table_.plain.find(target);
  if (tit == table_.plain.end()) return err("Target texture not found");
  // A pipeline is tied to the format it draws into, and submit_draws uses the same textured
  // pipelines as the screen, so the target must have the surface's format.
  if (!tit->second.is_render_target || tit->second.format != surface_format_) {
    return err("Target texture cannot be drawn into");
  }
  RecordingDrawRecorder rec;
  // The callback runs during this call and fills a local recorder, so pending draws are untouched
  // until it has finished. If it records nothing, they stay as they were.
  draw(rec);
  if (rec.records.empty()) return {};
  require_device("draw_to_texture");
  // Only one target can be pending. Sending the previous one's draws first keeps the order between
  // textures, which matters when one is then drawn into the other.
  if (pending_target_ != target) flush_pending_draws();
  flush_pixel_writes();  // pixels set before this draw stay under it
  pending_target_ = target;
  for (DrawRecord& r : rec.records) pending_records_.push_back(std::move(r));
  return {};
}

void WgpuRenderer::flush_pending_draws() {
  // An empty target means that nothing is pending, so calling this at any point costs little.
  if (!pending_target_) return;
  const TextureId target = *pending_target_;
  std::vector<DrawRecord> records;
  records.swap(pending_records_);
  // The pending state is emptied before submitting, so a further flush during submit_draws would
  // find nothing to send.
  pending_target_.reset();
  // The target may have been removed since its draws were recorded; they are dropped then.
  if (table_.plain.find(target) == table_.plain.end()) return;
  submit_draws(target, records);
  records.clear();
  if (pending_records_.capacity() < records.capacity()) pending_records_.swap(records);  // keep the memory
}

// Sends one target's records as a single submission: prepare bind groups, build geometry, upload
// it, then record the batches in order. The target must be in the plain table, which
// flush_pending_draws has checked.
void WgpuRenderer::submit_draws(TextureId target, const std::vector<DrawRecord>& records) {
  for (const DrawRecord& r : records) {
    TextureId id = 0;
    if (const auto* t = std::get_if<RecTexture>(&r))
      id = t->texture;
    else if (const auto* q = std::get_if<RecTextureQuad>(&r))
      id = q->texture;
    else if (const auto* p = std::get_if<RecTexturedPolygon>(&r))
      id = p->texture;
    else
      continue;
    ensure_drawn_texture_bind_groups(id);
  }
  const TextureEntry& tgt = table_.plain.at(target);
  build_dtt_geometry(table_, records, tgt.width, tgt.height, dtt_);
  if (dtt_.batches.empty()) return;
  // Coloured and textured shapes have buffers of their own because their vertices are laid out
  // differently.
  if (!dtt_.colored_vertices.empty()) {
    const std::uint64_t vb = dtt_.colored_vertices.size() * sizeof(float);
    const std::uint64_t ib = dtt_.colored_indices.size() * sizeof(std::uint32_t);
    ensure_buffer(dtt_colored_vb_, vb, 4096, WGPUBufferUsage_Vertex | WGPUBufferUsage_CopyDst,
                  "dtt_colored_vb");
    ensure_buffer(dtt_colored_ib_, ib, 2048, WGPUBufferUsage_Index | WGPUBufferUsage_CopyDst,
                  "dtt_colored_ib");
    wgpuQueueWriteBuffer(queue_, dtt_colored_vb_.buffer, 0, dtt_.colored_vertices.data(), vb);
    wgpuQueueWriteBuffer(queue_, dtt_colored_ib_.buffer, 0, dtt_.colored_indices.data(), ib);
  }
  if (!dtt_.textured_vertices.empty()) {
    const std::uint64_t vb = dtt_.textured_vertices.size() * sizeof(TexVertex);
    const std::uint64_t ib = dtt_.textured_indices.size() * sizeof(std::uint32_t);
    ensure_buffer(dtt_tex_vb_, vb, 4096, WGPUBufferUsage_Vertex | WGPUBufferUsage_CopyDst, "dtt_tex_vb");
    ensure_buffer(dtt_tex_ib_, ib, 2048, WGPUBufferUsage_Index | WGPUBufferUsage_CopyDst, "dtt_tex_ib");
    wgpuQueueWriteBuffer(queue_, dtt_tex_vb_.buffer, 0, dtt_.textured_vertices.data(), vb);
    wgpuQueueWriteBuffer(queue_, dtt_tex_ib_.buffer, 0, dtt_.textured_indices.data(), ib);
  }
  std::vector<WGPUBuffer> color_buffers;
  std::vector<WGPUBindGroup> color_groups;
  // Each colour needs its own buffer. Queue writes take effect before the submission, so one
  // buffer rewritten per colour would show the last colour in every draw. The groups keep the
  // order of dtt_.colors, so color_index picks the right one.
  for (const auto& c : dtt_.colors) {
    WGPUBufferDescriptor bd{};
    bd.usage = WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst;
    bd.size = 16;
    WGPUBuffer b = wgpuDeviceCreateBuffer(device_, &bd);
    wgpuQueueWriteBuffer(queue_, b, 0, c.data(), 16);
    WGPUBindGroupEntry entry{};
    entry.binding = 0;
    entry.buffer = b;
    entry.size = 16;
    WGPUBindGroupDescriptor gd{};
    gd.layout = colored_bgl_;
    gd.entryCount = 1;
    gd.entries = &entry;
    color_buffers.push_back(b);
    color_groups.push_back(wgpuDeviceCreateBindGroup(device_, &gd));
  }
  WGPUCommandEncoder enc = wgpuDeviceCreateCommandEncoder(device_, nullptr);
  WGPURenderPassEncoder pass = nullptr;
  for (std::size_t i = 0; i < dtt_.batches.size(); ++i) {
    const DrawBatch& batch = dtt_.batches[i];
    if (const auto* c = std::get_if<DttClearBatch>(&batch)) {
      // A clear happens as a pass begins, so an open pass has to end first. For clear, coloured,
      // textured, clear this makes two passes: the first three share one and the last clear stands
      // alone.
      if (pass) end_pass(pass);
      pass = nullptr;
      // Draws that follow the clear share its pass, as on the screen.
      if (i + 1 < dtt_.batches.size() && !std::holds_alternative<DttClearBatch>(dtt_.batches[i + 1])) {
        pass = begin_pass(enc, tgt.view, "dtt_draws", WGPULoadOp_Clear, c->color);
      } else {
        end_pass(begin_pass(enc, tgt.view, "clear_pass", WGPULoadOp_Clear, c->color));
      }
      continue;
    }
    // Draws with no clear before them load the existing contents and add to the picture already in
    // the texture.
    if (!pass) pass = begin_pass(enc, tgt.view, "dtt_draws", WGPULoadOp_Load);
    if (const auto* c = std::get_if<DttColoredBatch>(&batch)) {
      if (dtt_.colored_vertices.empty()) continue;
      wgpuRenderPassEncoderSetPipeline(pass, colored_pipeline_);
      wgpuRenderPassEncoderSetBindGroup(pass, 0, color_groups[c->color_index], 0, nullptr);
      wgpuRenderPassEncoderSetVertexBuffer(pass, 0, dtt_colored_vb_.buffer, 0, dtt_colored_vb_.size);
      wgpuRenderPassEncoderSetIndexBuffer(pass, dtt_colored_ib_.buffer, WGPUIndexFormat_Uint32, 0,
                                          dtt_colored_ib_.size);
      wgpuRenderPassEncoderDrawIndexed(pass, c->index_count, 1, c->first_index, 0, 0);
    } else if (const auto* t = std::get_if<DttTexturedBatch>(&batch)) {
      if (dtt_.textured_vertices.empty()) continue;
      auto it = table_.plain.find(t->texture);
      // A texture cannot be sampled in a pass that draws into it, so a batch that uses the target
      // as its source is left out.
      if (it == table_.plain.end() || t->texture == target) continue;
      WGPUBindGroup group = t->blend ? it->second.bind_group_blend : it->second.bind_group_noblend;
      if (!group) continue;
      wgpuRenderPassEncoderSetPipeline(pass, t->blend ? textured_pipeline_ : textured_noblend_pipeline_);
      wgpuRenderPassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
      wgpuRenderPassEncoderSetVertexBuffer(pass, 0, dtt_tex_vb_.buffer, 0, dtt_tex_vb_.size);
      wgpuRenderPassEncoderSetIndexBuffer(pass, dtt_tex_ib_.buffer, WGPUIndexFormat_Uint32, 0,
                                          dtt_tex_ib_.size);
      wgpuRenderPassEncoderDrawIndexed(pass, t->index_count, 1, t->first_index, 0, 0);
    }
  }
  // The last pass is still open if the list ended with a draw, and an encoder cannot be finished
  // with a pass open.
  if (pass) end_pass(pass);
  submit(queue_, enc);
  // Goes up once per submission, however many draws were gathered into it.
  ++draw_submissions_;
  for (WGPUBindGroup g : color_groups) wgpuBindGroupRelease(g);
  for (WGPUBuffer b : color_buffers) wgpuBufferRelease(b);
}

}  // namespace zv::gfx
