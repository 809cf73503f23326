// Multi-producer, single-consumer queues for the channels between the interpreter thread and
// the main thread: unbounded, bounded (a sender waits for room) or bounded as a window on the
// newest items (a sender makes room by dropping the oldest), with a waiting receive and a
// non-waiting take, and a one-shot reply channel. A queue is disconnected for its receiver once every sender is gone
// and it is empty; once the receiver is gone every send fails and pending items are released.
// A receiver that serves several queues can hang one doorbell on all of them and sleep on it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace zv::core::chan {

// Rung when an item is queued on (or the last sender leaves) any queue it hangs on, and by anyone
// else the waiter should wake for. A ring before the wait is kept, so none is lost between the
// waiter's last look at its queues and its wait.
class Doorbell {
 public:
  void ring() {
    {
      std::lock_guard lock(mutex_);
      if (rung_) return;  // the waiter has not taken the last ring yet: nobody to wake
      rung_ = true;
    }
    cv_.notify_all();
  }

  // Waits until the bell has rung or `deadline` has passed, and silences it; true when it rang.
  template <typename Clock, typename Duration>
  bool wait_until(const std::chrono::time_point<Clock, Duration>& deadline) {
    std::unique_lock lock(mutex_);
    cv_.wait_until(lock, deadline, [&] { return rung_; });
    const bool rang = rung_;
    rung_ = false;
    return rang;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool rung_ = false;
};

// What a send into a full bounded queue does.
enum class WhenFull {
  Wait,        // waits for room
  DropOldest,  // drops the oldest item and queues the new one
};

template <typename T>
class QueueState {
 public:
  explicit QueueState(size_t capacity, WhenFull when_full = WhenFull::Wait)
      : capacity_(capacity), when_full_(when_full) {}

  std::mutex mutex;
  std::condition_variable not_empty;  // receiver waits here
  std::condition_variable not_full;   // senders of a bounded queue wait here
  std::deque<T> items;
  size_t senders = 0;
  bool receiver_alive = true;
  std::shared_ptr<Doorbell> doorbell;  // the receiver's, when it has one

  bool bounded() const { return capacity_ != 0; }
  size_t capacity() const { return capacity_; }
  WhenFull when_full() const { return when_full_; }

 private:
  size_t capacity_;  // 0: unbounded
  WhenFull when_full_;
};

enum class TryRecv { Item, Empty, Disconnected };

template <typename T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<QueueState<T>> s) : s_(std::move(s)) { attach(); }
  Sender(const Sender& o) : s_(o.s_) { attach(); }
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() { release(); }

  // Puts the item on the queue; while a bounded queue is full, waits for room or drops its oldest
  // item, as the queue was made to. Gives the item back when the receiver is gone.
  std::optional<T> send(T item) {
    if (!s_) return std::optional<T>(std::move(item));
    std::unique_lock lock(s_->mutex);
    std::optional<T> dropped;  // released outside the lock
    if (s_->bounded() && s_->when_full() == WhenFull::Wait)
      s_->not_full.wait(lock, [&] { return !s_->receiver_alive || s_->items.size() < s_->capacity(); });
    if (!s_->receiver_alive) return std::optional<T>(std::move(item));
    if (s_->bounded() && s_->items.size() >= s_->capacity()) {
      dropped.emplace(std::move(s_->items.front()));
      s_->items.pop_front();
    }
    s_->items.push_back(std::move(item));
    std::shared_ptr<Doorbell> bell = s_->doorbell;
    lock.unlock();
    s_->not_empty.notify_one();
    if (bell) bell->ring();
    return std::nullopt;
  }

  // Drops this sender now (as its destructor would).
  void reset() { release(); }

 private:
  void attach() {
    if (!s_) return;
    std::lock_guard lock(s_->mutex);
    ++s_->senders;
  }
  void release() {
    if (!s_) return;
    std::shared_ptr<Doorbell> bell;
    {
      std::lock_guard lock(s_->mutex);
      --s_->senders;
      bell = s_->doorbell;
    }
    s_->not_empty.notify_all();
    if (bell) bell->ring();
    s_.reset();
  }

  std::shared_ptr<QueueState<T>> s_;
};

template <typename T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<QueueState<T>> s) : s_(std::move(s)) {}
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& o) noexcept : s_(std::move(o.s_)) {}
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      release();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~Receiver() { release(); }

  // Takes one item without waiting.
  TryRecv try_recv(std::optional<T>& out) {
    if (!s_) return TryRecv::Disconnected;
    std::unique_lock lock(s_->mutex);
    if (s_->items.empty()) return s_->senders == 0 ? TryRecv::Disconnected : TryRecv::Empty;
    out.emplace(std::move(s_->items.front()));
    s_->items.pop_front();
    lock.unlock();
    s_->not_full.notify_one();
    return TryRecv::Item;
  }

  // Waits for one item; nothing once the queue is empty and every sender is gone.
  std::optional<T> recv() {
    if (!s_) return std::nullopt;
    std::unique_lock lock(s_->mutex);
    s_->not_empty.wait(lock, [&] { return !s_->items.empty() || s_->senders == 0; });
    if (s_->items.empty()) return std::nullopt;
    std::optional<T> out(std::move(s_->items.front()));
    s_->items.pop_front();
    lock.unlock();
    s_->not_full.notify_one();
    return out;
  }

  // Waits until an item is queued or `deadline` has passed; true when one is there (false at once
  // when every sender is gone).
  template <typename Clock, typename Duration>
  bool wait_until(const std::chrono::time_point<Clock, Duration>& deadline) {
    if (!s_) return false;
    std::unique_lock lock(s_->mutex);
    s_->not_empty.wait_until(lock, deadline, [&] { return !s_->items.empty() || s_->senders == 0; });
    return !s_->items.empty();
  }

  // Rings `bell` whenever an item is queued here or the last sender leaves (and at once when an
  // item is already waiting).
  void set_doorbell(std::shared_ptr<Doorbell> bell) {
    if (!s_) return;
    bool waiting;
    {
      std::lock_guard lock(s_->mutex);
      s_->doorbell = bell;
      waiting = !s_->items.empty();
    }
    if (bell && waiting) bell->ring();
  }

  void reset() { release(); }

 private:
  void release() {
    if (!s_) return;
    std::deque<T> pending;
    {
      std::lock_guard lock(s_->mutex);
      s_->receiver_alive = false;
      s_->doorbell.reset();
      pending.swap(s_->items);
    }
    s_->not_full.notify_all();
    s_.reset();
    // Pending items (and any reply senders inside them) are released outside the lock.
  }

  std::shared_ptr<QueueState<T>> s_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_queue(size_t capacity = 0, WhenFull when_full = WhenFull::Wait) {
  auto state = std::make_shared<QueueState<T>>(capacity, when_full);
  return {Sender<T>(state), Receiver<T>(state)};
}

// The answering end of a one-shot reply channel. Move-only; releasing it unanswered makes the
// requester's wait fail.
template <typename T>
class ReplySender {
 public:
  ReplySender() = default;
  explicit ReplySender(Sender<T> s) : s_(std::move(s)) {}
  ReplySender(const ReplySender&) = delete;
  ReplySender& operator=(const ReplySender&) = delete;
  ReplySender(ReplySender&&) noexcept = default;
  ReplySender& operator=(ReplySender&&) noexcept = default;

  // Sends the one reply and releases the sender; false when the requester is gone.
  bool send(T item) {
    bool ok = !s_.send(std::move(item)).has_value();
    s_.reset();
    return ok;
  }

 private:
  Sender<T> s_;
};

template <typename T>
std::pair<ReplySender<T>, Receiver<T>> make_reply_channel() {
  auto [tx, rx] = make_queue<T>(1);
  return {ReplySender<T>(std::move(tx)), std::move(rx)};
}

}  // namespace zv::core::chan
