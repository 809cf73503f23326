// Drawing into targets: layers (ids below 100) and image slots (100 and above), the point queue
// written out at the end of a frame batch, and finished asynchronous pixel reads.
#include <cstddef>

#include "gfx/engine.h"
#include "gfx/target_ids.h"

namespace zv::gfx {

// The layer lookup comes first whatever the id, so a target of 100 or above that has a layer
// render target is drawn there and not taken as an image slot. An image slot without a name or a
// render target draws nothing.
void GfxEngine::draw_to_layer(std::uint8_t target, const DrawCallback& draw) {
  if (auto rt = layers_.render_target(target)) {
    (void)renderer_->draw_to_texture(*rt, draw);
    return;
  }
  if (target < kFirstImageSlot) {
    layers_.draw_to_layer(target, state_.screen_width, state_.screen_height, *renderer_, draw);
    return;
  }
  const std::string* name = textures_.slot_name(target);
  if (!name) return;
  // Copied because the pointer refers to the store's own string, and the store is called again
  // below.
  const std::string image = *name;
  auto rt = textures_.render_target(image, *renderer_);
  if (!rt) return;
  (void)renderer_->draw_to_texture(*rt, draw);
  textures_.drop_upload(image, *renderer_);
}

void GfxEngine::flush_points() {
  if (state_.points.empty()) return;
  // Emptying the queue before drawing means each point is drawn once.
  const std::vector<QueuedPoint> points = std::exchange(state_.points, {});
  const std::uint32_t sw = state_.screen_width, sh = state_.screen_height;
  const bool direct = renderer_->supports_pixel_writes();
  std::size_t start = 0;
  while (start < points.size()) {
    const std::uint8_t target = points[start].layer;
    // Only neighbours with the same target share a run, which keeps the queue's order: targets 0,
    // 0, 1, 0 give the runs [0,2), [2,3) and [3,4).
    std::size_t end = start + 1;
    while (end < points.size() && points[end].layer == target) ++end;
    if (direct) {
      std::optional<TextureId> tex;
      std::string image;
      if (target < kFirstImageSlot) {
        layers_.ensure_layer(target, sw, sh, *renderer_);
        tex = layers_.render_target(target);
      } else if (const std::string* name = textures_.slot_name(target)) {
        image = *name;
        tex = textures_.render_target(image, *renderer_);
      }
      if (tex) {
        for (std::size_t i = start; i < end; ++i) {
          // The index meets the palette here, not when the point was queued: -1 gives transparent
          // black, 256 gives entry 0.
          const Rgba c = colour(points[i].colour);
          (void)renderer_->set_pixel(*tex, points[i].x, points[i].y, c[0], c[1], c[2], c[3]);
        }
        if (target >= kFirstImageSlot) textures_.drop_upload(image, *renderer_);
      }
    } else {
      if (target < kFirstImageSlot) layers_.ensure_layer(target, sw, sh, *renderer_);
      struct P {
        std::int32_t x, y;
        Rgba c;
      };
      std::vector<P> run;
      run.reserve(end - start);
      for (std::size_t i = start; i < end; ++i)
        run.push_back({points[i].x, points[i].y, colour(points[i].colour)});
      // `run` is captured by reference and lives only for this pass of the loop, so the callback
      // must not be kept beyond the call.
      draw_to_layer(target, [&run](DrawRecorder& r) {
        for (const auto& p : run) {
          r.set_color(p.c[0], p.c[1], p.c[2], p.c[3]);
          r.point(p.x, p.y);
        }
      });
    }
    start = end;
  }
}

// Appends to `events_`, which poll_events and take_events hand out right after calling this.
void GfxEngine::collect_pixel_reads() {
  for (auto& read : renderer_->poll_pixel_reads()) {
    if (read.pixels) {
      events_.push_back(
          GfxEvent::PixelsReady{read.request_id, read.width, read.height, std::move(read.pixels.value())});
    } else {
      events_.push_back(gfx_error("ReadPixels", read.pixels.error(), std::nullopt));
    }
  }
}

}  // namespace zv::gfx
