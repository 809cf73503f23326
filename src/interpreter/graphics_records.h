// What the interpreter remembers of the engine's side, so that it answers without asking the engine:
// the window (its size, the mobile flag, the asset hashes the engine holds, the input state's hooks),
// the image names (`image_book.h`), the palette, the tile maps, the scroll offsets and the mutation
// points. Each is a record of its own with its own lock; the run keeps them all beside its graphics bus
// (`RunShared::graphics`), shared by every context of the run.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "assets/asset_cache.h"
#include "builtins/filesystem.h"
#include "gfx/channel.h"
#include "interpreter/graphics_bus.h"
#include "interpreter/image_book.h"
#include "interpreter/mutation_points.h"
#include "interpreter/palette.h"
#include "interpreter/replies.h"
#include "interpreter/scroll_offsets.h"
#include "interpreter/tile_maps.h"
#include "util/result.h"

namespace zv::interpreter {

// The window as the engine made it, and what the input state hears of it.
class GraphicsWindow {
 public:
  // The input state (read by the input builtins) learns the screen size of each window SCREEN opens and
  // the transition CLS starts on a layer through these hooks; unset hooks are skipped.
  struct InputHooks {
    std::function<void(std::uint32_t, std::uint32_t)> set_screen_size;
    std::function<void(std::uint8_t, std::optional<std::string>)> set_transition;
  };
  void set_input_hooks(InputHooks hooks);
  // The size of the last screen opened (the requested size, or the one the engine reported); absent
  // before the first.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> screen_size() const;
  void note_screen_size(std::uint32_t width, std::uint32_t height);
  // Records the transition effect now running on a layer (CLS).
  void note_transition(std::uint8_t layer, std::optional<std::string> effect);

  bool is_mobile() const { return mobile_.load(std::memory_order_acquire); }
  void set_mobile(bool on) { mobile_.store(on, std::memory_order_release); }
  // The content hashes of the assets the engine holds (its cache manifest).
  assets::AssetCache& asset_cache() { return assets_; }

 private:
  std::atomic<bool> mobile_{false};
  assets::AssetCache assets_;
  mutable std::mutex mu_;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> screen_size_;
  InputHooks hooks_;
};

struct GraphicsRecords {
  explicit GraphicsRecords(builtins::FileSystemRef file_system)
      : fs(std::move(file_system)), palette(default_palette_colours()) {}
  GraphicsRecords(const GraphicsRecords&) = delete;
  GraphicsRecords& operator=(const GraphicsRecords&) = delete;

  builtins::FileSystemRef fs;  // the game's files: palette files
  GraphicsWindow window;
  ImageBook images;
  Palette palette;
  TileMaps tile_maps;
  ScrollOffsets scrolls;
  MutationPoints mutations;
};

// Applies one engine event to the records: the mobile flag and the cache manifest (Ready,
// MobileDetected, CacheManifest), a mutation variable's points (MutationUpdate).
void apply_engine_event(GraphicsRecords& records, const gfx::GfxEvent& event);

// ---- opening the window (blocking requests) ----
// The 640x480 screen opened before a program's first statement; any reply is accepted. Like any other
// screen it is the size the input state reports.
Status init_default_screen(GraphicsBus& bus, GraphicsRecords& records);
// Asks the engine for a window (`command`: a CreateWindow or a CreateTextWindow) and waits for its
// Ready: the size it reports, when it reports one, replaces `width` and `height` (those asked for); then
// the records take the event, and the bus the window, and the game's "default.tvp" palette is loaded.
// The window's size, or the failure of any other reply (`operation` and `closed` word it).
Result<std::pair<std::uint32_t, std::uint32_t>> open_window(GraphicsBus& bus, GraphicsRecords& records,
                                                            gfx::GfxCommand command, std::string_view operation,
                                                            ClosedWindow closed, std::uint32_t width,
                                                            std::uint32_t height);

}  // namespace zv::interpreter
