// The pace of a game's own frames. The EndFrame of a paced frame (END FRAME) carries a ticket; the
// main thread lets go of it once the frame has had its turn at the display, and whoever holds the
// frame's FrameShown learns that then. A ticket that is dropped anywhere else (a command discarded
// at the end of a run, a runner without a display) counts as shown too, so nobody waits for a frame
// that will never be presented.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

namespace zv::gfx {

class FrameShown {
 public:
  void mark() {
    {
      std::lock_guard lock(mu_);
      shown_ = true;
    }
    cv_.notify_all();
  }
  bool is_marked() const {
    std::lock_guard lock(mu_);
    return shown_;
  }
  // Waits until the frame has been shown or `limit` has passed; true when it has been shown.
  bool wait_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return shown_; });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool shown_ = false;
};

class FrameTicket {
 public:
  explicit FrameTicket(std::shared_ptr<FrameShown> shown) : shown_(std::move(shown)) {}
  ~FrameTicket() {
    if (shown_) shown_->mark();
  }
  FrameTicket(const FrameTicket&) = delete;
  FrameTicket& operator=(const FrameTicket&) = delete;

 private:
  std::shared_ptr<FrameShown> shown_;
};

}  // namespace zv::gfx
