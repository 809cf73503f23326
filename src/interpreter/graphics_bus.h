// GraphicsBus: the interpreter side of the graphics channel.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "builtins/filesystem.h"
#include "core/channels.h"
#include "core/value.h"
#include "interpreter/tile_maps.h"

namespace zv::interpreter {

// The interpreter side of the graphics channel, as far as the text statements need it. Until a screen
// is opened (by the graphics statements) there is no window, and text goes to the main thread's
// standard streams.
class GraphicsBus {
 public:
  GraphicsBus(std::shared_ptr<core::GfxChannel> channel, builtins::FileSystemRef fs)
      : channel_(std::move(channel)), fs_(std::move(fs)) {}
  // The default screen is opened by the graphics engine side once it exists; without one it is a no-op.
  Status init_default_screen() { return {}; }
  bool has_window() const { return window_.load(std::memory_order_acquire); }
  void set_has_window(bool on) { window_.store(on, std::memory_order_release); }
  core::GfxChannel* channel() const { return channel_.get(); }
  std::optional<std::vector<core::Coord2D>> mutation_coords(std::string_view) const { return std::nullopt; }
  // The loaded tile maps (CREATE MAP, the map builtins, FOR MAPDATA).
  TileMaps& tile_maps() { return tile_maps_; }

 private:
  std::shared_ptr<core::GfxChannel> channel_;
  builtins::FileSystemRef fs_;
  std::atomic<bool> window_{false};
  TileMaps tile_maps_;
};

}  // namespace zv::interpreter
