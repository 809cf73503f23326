/*
 * Turns drawing calls into channel traffic: plain sends drop silently after close, while requests
 * fail, since their callers need a reply. Frame brackets share one depth under `depth_mu_`, so
 * only the 0-to-1 and 1-to-0 steps reach the engine, whichever context makes them. Explicit frame
 * ends add pacing through `last_paced_`, which has its own lock.
 */
#include "interpreter/graphics_bus.h"

#include <algorithm>
#include <chrono>

#include "gfx/channel.h"
#include "interpreter/replies.h"

namespace zv::interpreter {

using gfx::GfxCommand;
using gfx::GfxEvent;

namespace {

constexpr std::string_view kClosed = "sending on a closed channel";

}  // namespace

std::optional<ImageSize> loaded_size(const GfxEvent& reply, std::optional<std::string_view> name) {
  const auto* loaded = reply.get<GfxEvent::ResourceLoaded>();
  // A reply for another name counts as no size: asked for "a", a ResourceLoaded for "b" gives
  // nullopt.
  if (!loaded || (name && loaded->name != *name)) return std::nullopt;
  return ImageSize{loaded->width, loaded->height};
}

Status expect_ack(const Result<GfxEvent>& reply, std::string_view operation) {
  if (!reply.ok()) return err(reply.error());
  if (reply->is<GfxEvent::Ack>()) return {};
  return refused(*reply, operation, ClosedWindow::Unexpected);
}

GraphicsBus::GraphicsBus(std::shared_ptr<core::GfxChannel> channel) : channel_(std::move(channel)) {}

Status GraphicsBus::send(GfxCommand command) const {
  // Tested before the channel, so a closed bus reports success even without one.
  if (is_closed()) return {};
  if (!channel_) return err("GfxChannel send failed: " + std::string(kClosed));
  // Only this path counts; requests go straight to the channel and leave `commands_sent`
  // unchanged.
  sent_.fetch_add(1, std::memory_order_relaxed);
  return channel_->send(std::move(command));
}

Status GraphicsBus::may_request() const {
  if (is_closed()) return err(std::string(core::kProgramEnded));
  if (!channel_) return err("GfxChannel send_blocking failed: " + std::string(kClosed));
  return {};
}

Result<GfxEvent> GraphicsBus::request(GfxCommand command) const {
  if (auto may = may_request(); !may.ok()) return err(std::move(may).error());
  return channel_->send_blocking(std::move(command));
}

Result<GfxEvent> GraphicsBus::request_until(GfxCommand command, const std::function<bool()>& stop) const {
  if (auto may = may_request(); !may.ok()) return err(std::move(may).error());
  auto sent = channel_->send_request(std::move(command));
  if (!sent.ok()) return err(sent.error());
  return core::GfxChannel::await_reply_until(sent.value(), stop, core::kProgramEnded);
}

bool GraphicsBus::in_frame() const {
  std::lock_guard lock(depth_mu_);
  return depth_ != 0;
}

Status GraphicsBus::begin_auto_frame() {
  if (!has_window()) return err("Screen not initialized");
  // The lock is held across the send so that no other thread opens a frame in between.
  std::lock_guard lock(depth_mu_);
  const std::uint32_t old = depth_;
  depth_ = old + 1;
  // A nested call, say depth 1 to 2, only counts.
  if (old == 0) return send(GfxCommand::BeginFrame{});
  return {};
}

Status GraphicsBus::end_auto_frame() {
  {
    std::lock_guard lock(depth_mu_);
    if (depth_ == 0) return err("Not in a frame");
    if (--depth_ != 0) return {};
  }
  return send(GfxCommand::EndFrame{});
}

Status GraphicsBus::end_explicit_frame(const std::function<bool()>& stop) {
  {
    std::lock_guard lock(depth_mu_);
    if (depth_ == 0) return err("Not in a frame");
    if (--depth_ != 0) return {};
  }
  auto shown = std::make_shared<gfx::FrameShown>();
  // The ticket shares `shown` with this call. On a failed send `last_paced_` stays as it was, so
  // the next call won't wait for a frame that never went out.
  if (Status sent = send(GfxCommand::EndFrame{std::make_shared<gfx::FrameTicket>(shown)}); !sent.ok()) return sent;
  std::shared_ptr<gfx::FrameShown> before;
  {
    std::lock_guard lock(paced_mu_);
    // Swapping under the lock gives each caller a different predecessor: sending frame 3 stores it
    // and waits for frame 2. The wait runs after the lock is released, so other contexts can still
    // swap.
    before = std::exchange(last_paced_, std::move(shown));
  }
  if (!before) return {};
  // Each pass waits up to 10 ms before asking `stop`; an empty `stop` means waiting until the
  // frame is shown.
  while (!before->wait_for(std::chrono::milliseconds(10)))
    if (stop && stop()) break;
  return {};
}

void GraphicsBus::abandon_frames(std::uint32_t count) {
  if (count == 0) return;
  {
    std::lock_guard lock(depth_mu_);
    // Another context's END FRAME may have closed some of them already.
    const std::uint32_t closing = std::min(count, depth_);
    if (closing == 0) return;
    // The clamp to `depth_` keeps this unsigned subtraction from wrapping: count 3 at depth 2
    // closes 2 and sends the EndFrame, count 1 at depth 2 leaves 1 and sends nothing.
    depth_ -= closing;
    if (depth_ != 0) return;
  }
  GfxCommand::EndFrame end;
  end.abandoned = true;
  (void)send(GfxCommand(std::move(end)));
}

}  // namespace zv::interpreter
