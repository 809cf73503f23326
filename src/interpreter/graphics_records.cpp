/*
 * Keeps the interpreter's records in step with the engine. Opening a window sends a blocking
 * request, and only after it succeeds marks the bus as having a window, notes the size and loads
 * the default palette. Engine events are spread over the window, asset cache and mutation records
 * by their variant.
 */
#include "interpreter/graphics_records.h"

#include <vector>

#include "interpreter/graphics_bus.h"
#include "interpreter/palette_files.h"

namespace zv::interpreter {

using gfx::GfxCommand;
using gfx::GfxEvent;

void GraphicsWindow::set_input_hooks(InputHooks hooks) {
  std::lock_guard lock(mu_);
  hooks_ = std::move(hooks);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> GraphicsWindow::screen_size() const {
  std::lock_guard lock(mu_);
  return screen_size_;
}

void GraphicsWindow::note_screen_size(std::uint32_t width, std::uint32_t height) {
  std::function<void(std::uint32_t, std::uint32_t)> hook;
  {
    std::lock_guard lock(mu_);
    screen_size_ = std::pair{width, height};
    // The hook is copied under the lock and called after it is released, so a hook that calls back
    // into `screen_size` doesn't deadlock on `mu_`, which isn't recursive.
    hook = hooks_.set_screen_size;
  }
  if (hook) hook(width, height);
}

void GraphicsWindow::note_transition(std::uint8_t layer, std::optional<std::string> effect) {
  std::function<void(std::uint8_t, std::optional<std::string>)> hook;
  {
    std::lock_guard lock(mu_);
    hook = hooks_.set_transition;
  }
  // Called unlocked, as in `note_screen_size`; `effect` is passed on and not stored here.
  if (hook) hook(layer, std::move(effect));
}

void apply_engine_event(GraphicsRecords& records, const GfxEvent& event) {
  if (const auto* r = event.get<GfxEvent::Ready>()) {
    // Both Ready fields are optional, and an absent one leaves the earlier record untouched.
    if (r->is_mobile) records.window.set_mobile(*r->is_mobile);
    if (r->cache_manifest) records.window.asset_cache().replace_all(*r->cache_manifest);
  } else if (const auto* m = event.get<GfxEvent::MobileDetected>()) {
    records.window.set_mobile(m->is_mobile);
  } else if (const auto* c = event.get<GfxEvent::CacheManifest>()) {
    records.window.asset_cache().replace_all(c->assets);
  } else if (const auto* u = event.get<GfxEvent::MutationUpdate>()) {
    std::vector<core::Coord2D> coords;
    coords.reserve(u->coords.size());
    for (const auto& p : u->coords) coords.push_back(core::Coord2D{p.x, p.y});
    // The points are swapped as a whole list for this variable, not merged, so an empty update
    // leaves it with no points.
    records.mutations.replace(u->var_name, std::move(coords));
  }
}

Status init_default_screen(GraphicsBus& bus, GraphicsRecords& records) {
  // A second call does nothing, so an open window keeps its size and palette.
  if (bus.has_window()) return {};
  GfxCommand::CreateWindow cw;
  cw.title = "DododIDAVU";
  cw.width = kDefaultScreenWidth;
  cw.height = kDefaultScreenHeight;
  auto reply = bus.request(std::move(cw));
  // Returning here leaves `has_window` false, so a later call asks again.
  if (!reply.ok()) return err(reply.error());
  bus.set_has_window(true);
  records.window.note_screen_size(kDefaultScreenWidth, kDefaultScreenHeight);
  load_default_palette(records.palette, bus, records.fs);
  return {};
}

Result<std::pair<std::uint32_t, std::uint32_t>> open_window(GraphicsBus& bus, GraphicsRecords& records,
                                                            GfxCommand command, std::string_view operation,
                                                            ClosedWindow closed, std::uint32_t width,
                                                            std::uint32_t height) {
  auto reply = bus.request(std::move(command));
  if (!reply.ok()) return err(reply.error());
  const auto* ready = reply->get<GfxEvent::Ready>();
  if (!ready) return refused(*reply, operation, closed);
  // The reported size counts only when both halves are present: asked for 800x600, a Ready with
  // just a width of 1024 still gives 800x600.
  if (ready->width && ready->height) {
    width = *ready->width;
    height = *ready->height;
  }
  apply_engine_event(records, *reply);
  bus.set_has_window(true);
  // A size with a zero side isn't recorded, so `screen_size` keeps its previous value, yet the
  // caller still gets the pair as it stands.
  if (width != 0 && height != 0) records.window.note_screen_size(width, height);
  load_default_palette(records.palette, bus, records.fs);
  return std::pair{width, height};
}

}  // namespace zv::interpreter
