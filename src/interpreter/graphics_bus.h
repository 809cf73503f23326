// GraphicsBus: the interpreter side of the graphics engine. Everything a program draws or loads goes
// through it as commands and requests on the graphics channel; it also keeps the little graphics state
// the interpreter answers from without asking the engine (window, frame nesting, the asset hashes the
// engine holds, scroll offsets, image names, mutation points and the palette). One bus per program run,
// shared by every context of the run; each field has its own lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assets/asset_cache.h"
#include "builtins/filesystem.h"
#include "core/channels.h"
#include "core/value.h"
#include "gfx/channel.h"
#include "interpreter/palette.h"
#include "interpreter/tile_maps.h"
#include "util/result.h"

namespace zv::interpreter {

// The screen every program run opens before its first statement.
inline constexpr std::uint32_t kDefaultScreenWidth = 640;
inline constexpr std::uint32_t kDefaultScreenHeight = 480;

class GraphicsBus {
 public:
  GraphicsBus(std::shared_ptr<core::GfxChannel> channel, builtins::FileSystemRef fs);
  GraphicsBus(const GraphicsBus&) = delete;
  GraphicsBus& operator=(const GraphicsBus&) = delete;

  // ---- channel and flags ----
  core::GfxChannel* channel() const { return channel_.get(); }
  // Fire-and-forget send on the bus's channel (a run without a channel fails like a closed one).
  // Once the bus is closed the command is dropped and the send succeeds.
  Status send(gfx::GfxCommand command) const;
  // The commands sent so far (drawing, text, frames): whether a stretch of the program drew anything.
  std::uint64_t commands_sent() const { return sent_.load(std::memory_order_relaxed); }
  // A request that waits for the engine's reply; fails once the bus is closed.
  Result<gfx::GfxEvent> request(gfx::GfxCommand command) const;
  // Closes the bus for the rest of the run: a runtime error has ended it, and its reset of the screen
  // (sent on the channel itself) must be the last thing the engine draws, so nothing any context of
  // the run sends afterwards goes out.
  void close() { closed_.store(true, std::memory_order_release); }
  bool is_closed() const { return closed_.load(std::memory_order_acquire); }
  bool has_window() const { return window_.load(std::memory_order_acquire); }
  void set_has_window(bool on) { window_.store(on, std::memory_order_release); }
  bool is_mobile() const { return mobile_.load(std::memory_order_acquire); }
  bool in_frame() const;

  // ---- frame bracket: one nesting depth for the whole run ----
  // Fails with "Screen not initialized" before any window; the outermost call sends BeginFrame.
  Status begin_auto_frame();
  // Fails with "Not in a frame" at depth 0; the call that reaches 0 sends EndFrame.
  Status end_auto_frame();
  // END FRAME: as end_auto_frame, but the EndFrame it sends is paced. Before returning, the call that
  // sent it waits while the paced frame before it still waits to be shown, so a game is never more
  // than one finished frame ahead of the display; `stop` (polled every few milliseconds) ends the
  // wait early when the run is ending.
  Status end_explicit_frame(const std::function<bool()>& stop);

  // ---- window requests (blocking) ----
  // The 640x480 screen opened before a program's first statement; any reply is accepted. Like any
  // other screen it is the size the input state reports.
  Status init_default_screen();
  Status create_window(std::uint32_t width, std::uint32_t height, float scale_x, float scale_y,
                       std::string title, bool native);
  // A text window; its size in pixels (as the engine reported it, else columns x rows cells), which
  // the input state reports from now on.
  Result<std::pair<std::uint32_t, std::uint32_t>> create_text_window(std::uint32_t columns,
                                                                     std::uint32_t rows, float scale_x,
                                                                     float scale_y, bool modern);
  // Applies one engine event to the bus state (mobile flag, cache manifest, mutation points).
  void handle_event(const gfx::GfxEvent& event);

  // ---- acknowledged requests (blocking) ----
  Status create_shader(std::string name, std::string wgsl, std::map<std::string, std::uint64_t> param_slots,
                       std::map<std::string, std::uint32_t> image_bindings,
                       std::map<std::string, float> defaults);
  Status set_layer_shader(std::uint8_t layer, std::optional<std::string> shader,
                          std::map<std::string, float> params,
                          std::map<std::string, std::string> image_params);
  Status set_sprite_shader(std::uint16_t sprite, std::optional<std::string> shader,
                           std::map<std::string, float> params,
                           std::map<std::string, std::string> image_params);
  Status set_sprite_shader(gfx::GfxCommand::SetSpriteShader command);

  // ---- asset uploads by content hash (blocking) ----
  // `data` is Base64; the engine is first asked by hash alone when it is known to hold the content.
  // Images answer the (width, height) the engine decoded (each absent when it left it out).
  using ImageSize = std::pair<std::optional<std::uint32_t>, std::optional<std::uint32_t>>;
  Result<ImageSize> load_texture(std::string name, std::string data);
  Result<ImageSize> load_sprite_sheet(std::string name, std::string data, std::uint32_t frame_width,
                                      std::uint32_t frame_height, std::optional<std::string> hash = std::nullopt);
  // A local game's picture (its file's bytes, or an Aseprite file's sheet), loaded as a texture or,
  // with a frame size, as a sprite sheet, never through Base64 or the content hashes. The wait for
  // the engine gives up with "The program has ended" when `stop` turns true: the picture's reply,
  // should it come, is dropped.
  Result<ImageSize> load_local_picture(std::string name, std::shared_ptr<gfx::LocalPicture> picture,
                                       std::optional<std::pair<std::uint32_t, std::uint32_t>> frame_size,
                                       const std::function<bool()>& stop);
  // A local game's font (its file's bytes), never through Base64 or the content hashes; the wait for
  // the engine gives up as load_local_picture's does.
  Status load_local_font(std::string name, std::shared_ptr<gfx::LocalFont> font, const std::function<bool()>& stop);
  // The image's (width, height); a size the engine leaves out is font_size.
  Result<std::pair<std::uint32_t, std::uint32_t>> text_to_image(std::string text, std::string name,
                                                                std::uint32_t font_size,
                                                                std::optional<std::string> font_name);
  // The sheet's (width, height) as the engine answered them (each absent when it left it out).
  Result<ImageSize> to_sprite_sheet(std::string output_name, std::vector<std::string> source_images);
  assets::AssetCache& asset_cache() { return assets_; }

  // ---- the loaded tile maps (CREATE MAP, the map builtins, FOR MAPDATA) ----
  TileMaps& tile_maps() { return tile_maps_; }

  // ---- interpreter-side registries (image names match without regard to case) ----
  void add_resource(std::string_view name);
  bool resource_exists(std::string_view name) const;
  void set_frame_count(std::string_view name, std::uint32_t count);
  std::uint32_t frame_count(std::string_view name) const;  // 1 for a name never stored
  void forget_image(std::string_view name);                // and drop_image of the name
  void store_scroll(std::uint8_t layer, std::int32_t x, std::int32_t y);
  std::pair<std::int32_t, std::int32_t> scroll(std::uint8_t layer) const;  // (0, 0) when never stored
  std::optional<core::Coord2D> mutation_point(std::string_view name, std::uint64_t index) const;
  std::optional<std::vector<core::Coord2D>> mutation_coords(std::string_view name) const;

  // ---- the images a drawing statement may name ----
  // The engine finds an image by its name exactly as written, so these names are kept as written
  // (apart from the registry above): each picture load the bus carries records its name once the
  // engine has made it, add_resource records its name, and add_image the name of an image made
  // without a reply (NEWIMAGE); drop_image forgets one (FREE IMAGE, the end of the SCENE that made it).
  void add_image(std::string_view name);
  void drop_image(std::string_view name);
  bool has_image(std::string_view name) const;
  std::vector<std::string> image_names() const;  // in byte order
  // A picture load is under way on one of the run's threads: from its request until its name is
  // recorded or the load has failed.
  bool loads_under_way() const;
  // Each name a drawing statement names without an image is noted once, and at most `limit` names a
  // run: the count of names noted so far, this one included, when this one is to be noted now;
  // nothing for a name noted before and for every name past the limit.
  std::optional<std::size_t> first_note_of(std::string_view name, std::size_t limit);

  // ---- palette ----
  Palette& palette() { return palette_; }
  // Loads "default.tvp" from the game folder when it exists; a failure only writes a warning.
  void load_default_palette();
  // A window the engine made (`reply`, its Ready event `ready`): the size it reports, when it reports
  // one, replaces `width` and `height`; then the bus takes the event, the window and its palette.
  void window_ready(const gfx::GfxEvent& reply, const gfx::GfxEvent::Ready& ready, std::uint32_t& width,
                    std::uint32_t& height);
  Status load_palette_file(std::string_view path);
  // Applies the "colors" of a palette file to the palette and the engine.
  Status apply_palette_json(std::string_view text);
  // Puts the palette back to `saved` and sends SetPalette for every entry that changes.
  void restore_palette(const PaletteColours& saved);

  // ---- what the input state hears ----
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
  // Records the transition effect now running on a layer (CLS).
  void note_transition(std::uint8_t layer, std::optional<std::string> effect);

 private:
  enum class Upload { Texture, SpriteSheet };
  class LoadUnderWay;
  // Whether a request may go out: not once the bus is closed ("The program has ended"), nor without a
  // channel (failing as a closed one does).
  Status may_request() const;
  // Sends a local load and waits for the engine's reply to it (a ResourceLoaded of `name`), giving up
  // when `stop` turns true.
  Result<ImageSize> await_local_load(gfx::GfxCommand command, const std::string& name, std::string_view operation,
                                     const std::function<bool()>& stop);
  Result<ImageSize> upload(Upload kind, std::string name, std::string data, std::optional<std::string> hash,
                           std::uint32_t frame_width, std::uint32_t frame_height);
  void note_screen_size(std::uint32_t width, std::uint32_t height);

  std::shared_ptr<core::GfxChannel> channel_;
  builtins::FileSystemRef fs_;
  std::atomic<bool> window_{false};
  std::atomic<bool> mobile_{false};
  std::atomic<bool> closed_{false};

  mutable std::mutex depth_mu_;
  std::uint32_t depth_ = 0;
  std::mutex paced_mu_;
  std::shared_ptr<gfx::FrameShown> last_paced_;  // the last paced frame sent

  assets::AssetCache assets_;

  mutable std::mutex scroll_mu_;
  std::map<std::uint8_t, std::pair<std::int32_t, std::int32_t>> scrolls_;
  mutable std::mutex resource_mu_;
  std::set<std::string> resources_;
  std::set<std::string, std::less<>> images_;  // the names as written
  mutable std::atomic<std::uint64_t> sent_{0};  // commands sent, for commands_sent
  std::set<std::string, std::less<>> noted_;   // the names noted as naming no image
  std::size_t loads_ = 0;                      // picture loads under way
  mutable std::mutex frame_count_mu_;
  std::map<std::string, std::uint32_t> frame_counts_;
  mutable std::mutex mutation_mu_;
  std::map<std::string, std::vector<core::Coord2D>, std::less<>> mutation_coords_;

  Palette palette_;
  TileMaps tile_maps_;

  mutable std::mutex screen_mu_;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> screen_size_;
  InputHooks hooks_;
};

}  // namespace zv::interpreter
