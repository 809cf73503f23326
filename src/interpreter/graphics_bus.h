// GraphicsBus: the interpreter side of the graphics channel. Everything a program draws or loads goes
// to the engine through it, as commands sent and requests that wait for the engine's reply; it keeps
// only what carrying them needs: whether a window is open and the frame nesting (a frame needs a
// window), whether the run has closed it, and how a reply reads (acknowledged, or the size of what was
// loaded; a refusal reads as `refused` in replies.h says, for the audio bus too). What the interpreter
// remembers of the engine's side (image names, palette, tile maps, scroll offsets, mutation points, the
// window) are records of their own (`graphics_records.h`); each statement's request sits beside its
// handler in `gfx_statements/`. One bus per program run, shared by every context of the run.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "gfx/channel.h"
#include "util/result.h"

namespace zv::interpreter {

// The screen every program run opens before its first statement.
inline constexpr std::uint32_t kDefaultScreenWidth = 640;
inline constexpr std::uint32_t kDefaultScreenHeight = 480;

// The (width, height) a ResourceLoaded reply gives (each absent when the engine left it out).
using ImageSize = std::pair<std::optional<std::uint32_t>, std::optional<std::uint32_t>>;

// The size a ResourceLoaded reply gives for the resource `name` (for any name when `name` is absent);
// none for any other reply.
std::optional<ImageSize> loaded_size(const gfx::GfxEvent& reply, std::optional<std::string_view> name);
// Judges the reply of a request that succeeds on Ack.
Status expect_ack(const Result<gfx::GfxEvent>& reply, std::string_view operation);

class GraphicsBus {
 public:
  explicit GraphicsBus(std::shared_ptr<core::GfxChannel> channel);
  GraphicsBus(const GraphicsBus&) = delete;
  GraphicsBus& operator=(const GraphicsBus&) = delete;

  // ---- sending ----
  core::GfxChannel* channel() const { return channel_.get(); }
  // Fire-and-forget send on the bus's channel (a run without a channel fails like a closed one).
  // Once the bus is closed the command is dropped and the send succeeds.
  Status send(gfx::GfxCommand command) const;
  // The commands sent so far (drawing, text, frames): whether a stretch of the program drew anything.
  std::uint64_t commands_sent() const { return sent_.load(std::memory_order_relaxed); }
  // A request that waits for the engine's reply; fails once the bus is closed.
  Result<gfx::GfxEvent> request(gfx::GfxCommand command) const;
  // A request whose wait gives up with "The program has ended" when `stop` (polled) turns true: the
  // reply, should it come, is dropped. Fails as `request` does once the bus is closed.
  Result<gfx::GfxEvent> request_until(gfx::GfxCommand command, const std::function<bool()>& stop) const;
  // Closes the bus for the rest of the run: a runtime error has ended it, and its reset of the screen
  // (sent on the channel itself) must be the last thing the engine draws, so nothing any context of
  // the run sends afterwards goes out.
  void close() { closed_.store(true, std::memory_order_release); }
  bool is_closed() const { return closed_.load(std::memory_order_acquire); }

  // ---- window and frame bracket: one nesting depth for the whole run ----
  bool has_window() const { return window_.load(std::memory_order_acquire); }
  void set_has_window(bool on) { window_.store(on, std::memory_order_release); }
  bool in_frame() const;
  // Fails with "Screen not initialized" before any window; the outermost call sends BeginFrame.
  Status begin_auto_frame();
  // Fails with "Not in a frame" at depth 0; the call that reaches 0 sends EndFrame.
  Status end_auto_frame();
  // END FRAME: as end_auto_frame, but the EndFrame it sends is paced. Before returning, the call that
  // sent it waits while the paced frame before it still waits to be shown, so a game is never more
  // than one finished frame ahead of the display; `stop` (polled every few milliseconds) ends the
  // wait early when the run is ending.
  Status end_explicit_frame(const std::function<bool()>& stop);
  // A context ended inside `count` brackets it opened (stopped between BEGIN FRAME and END FRAME):
  // they are closed, and when that closes the outermost, an abandoned EndFrame is sent, unpaced, so
  // that the half-drawn frame is not shown for it and the game's own frames go on at their pace.
  void abandon_frames(std::uint32_t count);

 private:
  // Whether a request may go out: not once the bus is closed ("The program has ended"), nor without a
  // channel (failing as a closed one does).
  Status may_request() const;

  std::shared_ptr<core::GfxChannel> channel_;
  std::atomic<bool> window_{false};
  std::atomic<bool> closed_{false};
  mutable std::atomic<std::uint64_t> sent_{0};  // commands sent, for commands_sent

  mutable std::mutex depth_mu_;
  std::uint32_t depth_ = 0;
  std::mutex paced_mu_;
  std::shared_ptr<gfx::FrameShown> last_paced_;  // the last paced frame sent
};

}  // namespace zv::interpreter
