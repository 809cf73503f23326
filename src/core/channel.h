// A channel pair between the interpreter side and the main thread: a command queue, a request
// queue whose items carry their own one-shot reply channel, and an event queue back. The
// interpreter-side end is shared by every thread of a program run; the main-thread end belongs to
// the runner. Traits give the item types, the command queue's capacity and the pair's name.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/channel_queue.h"
#include "util/result.h"

namespace zv::core {

// What a wait for a reply answers when the program ended while it waited.
inline constexpr std::string_view kProgramEnded = "The program has ended";

template <typename Command, typename Event>
struct ChannelRequest {
  chan::ReplySender<Event> reply;
  Command command;
};

// The events an engine's event queue keeps for the interpreter side: the newest ones, the oldest
// dropped past this many. Input events go to the input state before they are queued, so a program
// that reads none of them (the queue's usual lot) keeps only these.
inline constexpr size_t kEngineEventWindow = 1024;

// The traits of a pair that carries engine commands one way and engine events back: its name in
// error texts, the command queue's bound (0: unbounded), the event queue's (kEngineEventWindow) and
// requests of a command and its reply.
template <typename CommandT, typename EventT, const std::string_view& Name, size_t Capacity>
struct CommandChannelTraits {
  using Command = CommandT;
  using Event = EventT;
  using Request = ChannelRequest<Command, Event>;
  static constexpr std::string_view name = Name;
  static constexpr size_t command_capacity = Capacity;
  static constexpr size_t event_window = kEngineEventWindow;
  static constexpr bool system_pair = false;
  static Request make_request(chan::ReplySender<Event> reply, Command c) {
    return {std::move(reply), std::move(c)};
  }
};

// A shared callable that puts events on a pair's event queue from any thread; events are
// discarded silently once the interpreter side is gone. The last copy releases its sender.
template <typename Event>
class EventSink {
 public:
  explicit EventSink(chan::Sender<Event> tx) : tx_(std::make_shared<chan::Sender<Event>>(std::move(tx))) {}
  void operator()(Event event) const { (void)tx_->send(std::move(event)); }

 private:
  std::shared_ptr<chan::Sender<Event>> tx_;
};

inline constexpr std::string_view kClosedSend = "sending on a closed channel";
inline constexpr std::string_view kClosedRecv = "receiving on a closed channel";
inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";
inline constexpr std::string_view kReplyDropped = "Failed to send blocking response: receiver dropped";

template <typename Traits>
class ChannelMainEnd;

template <typename Traits>
class ChannelEnd {
 public:
  using Command = typename Traits::Command;
  using Event = typename Traits::Event;
  using Request = typename Traits::Request;

  // A new pair: the shared interpreter-side end and the main-thread end.
  static std::pair<std::shared_ptr<ChannelEnd>, ChannelMainEnd<Traits>> create();

  // Fire-and-forget; waits for room while a bounded command queue is full.
  Status send(Command command) {
    if (commands_.send(std::move(command))) return err(failure("send failed: ", kClosedSend));
    return {};
  }

  // Sends a request and waits for its reply.
  Result<Event> send_blocking(Command command) {
    auto sent = send_request(std::move(command));
    if (!sent.ok()) return err(sent.error());
    return await_reply(sent.value());
  }

  // The two halves of send_blocking, for a caller that must not hold a lock while it waits.
  Result<chan::Receiver<Event>> send_request(Command command) {
    auto [reply_tx, reply_rx] = chan::make_reply_channel<Event>();
    if (requests_.send(Traits::make_request(std::move(reply_tx), std::move(command))))
      return err(failure("send_blocking failed: ", kClosedSend));
    return std::move(reply_rx);
  }
  static Result<Event> await_reply(chan::Receiver<Event>& reply_rx) {
    std::optional<Event> reply = reply_rx.recv();
    if (!reply) return err(failure("recv response failed: ", kClosedRecv));
    return std::move(*reply);
  }
  // await_reply that gives up (with `gave_up` as the error) once `stop`, asked every few
  // milliseconds, turns true: a reply that comes later is dropped with its receiver.
  static Result<Event> await_reply_until(chan::Receiver<Event>& reply_rx, const std::function<bool()>& stop,
                                         std::string_view gave_up) {
    for (;;) {
      std::optional<Event> reply;
      const chan::TryRecv r = reply_rx.try_recv(reply);
      if (r == chan::TryRecv::Item) return std::move(*reply);
      if (r == chan::TryRecv::Disconnected) return err(failure("recv response failed: ", kClosedRecv));
      if (stop && stop()) return err(std::string(gave_up));
      (void)reply_rx.wait_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(10));
    }
  }

  // One event without waiting; none when the queue is empty.
  Result<std::optional<Event>> try_recv_event() {
    std::lock_guard lock(event_lock_);
    if (poisoned_) return err(failure("lock failed: ", kPoisonedLock));
    std::optional<Event> ev;
    chan::TryRecv r;
    try {
      r = events_.try_recv(ev);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
    if (r == chan::TryRecv::Disconnected)
      return err(std::string(Traits::name) + " event channel disconnected");
    return Result<std::optional<Event>>(std::move(ev));
  }

  // The next event, waiting for it while holding the event lock.
  Result<Event> recv_event() {
    std::lock_guard lock(event_lock_);
    if (poisoned_) return err(failure("lock failed: ", kPoisonedLock));
    std::optional<Event> ev;
    try {
      ev = events_.recv();
    } catch (...) {
      poisoned_ = true;
      throw;
    }
    if (!ev) return err(failure("recv event failed: ", kClosedRecv));
    return std::move(*ev);
  }

  ChannelEnd(const ChannelEnd&) = delete;
  ChannelEnd& operator=(const ChannelEnd&) = delete;

 private:
  ChannelEnd(chan::Sender<Command> c, chan::Sender<Request> r, chan::Receiver<Event> e)
      : commands_(std::move(c)), requests_(std::move(r)), events_(std::move(e)) {}

  static std::string failure(std::string_view what, std::string_view reason) {
    std::string s(Traits::name);
    s += ' ';
    s += what;
    s += reason;
    return s;
  }

  chan::Sender<Command> commands_;
  chan::Sender<Request> requests_;
  std::mutex event_lock_;
  bool poisoned_ = false;  // set when a thread failed while holding event_lock_
  chan::Receiver<Event> events_;
};

template <typename Traits>
class ChannelMainEnd {
 public:
  using Command = typename Traits::Command;
  using Event = typename Traits::Event;
  using Request = typename Traits::Request;

  ChannelMainEnd() = default;
  ChannelMainEnd(ChannelMainEnd&&) noexcept = default;
  ChannelMainEnd& operator=(ChannelMainEnd&&) noexcept = default;

  // Every pending command, oldest first (including those that arrive while draining).
  std::vector<Command> drain_commands() { return drain(commands_); }
  // The oldest pending command, if any; the rest stay queued.
  std::optional<Command> next_command() {
    std::optional<Command> item;
    if (commands_.try_recv(item) != chan::TryRecv::Item) return std::nullopt;
    return item;
  }
  // Every pending request, oldest first.
  std::vector<Request> drain_requests() { return drain(requests_); }
  // Waits until a command is queued or `deadline` has passed; true when one is there.
  template <typename TimePoint>
  bool wait_for_command(const TimePoint& deadline) {
    return commands_.wait_until(deadline);
  }

  // Rings `bell` whenever a command or request arrives.
  void set_doorbell(const std::shared_ptr<chan::Doorbell>& bell) {
    commands_.set_doorbell(bell);
    requests_.set_doorbell(bell);
  }

  // Puts an event on the event queue (dropping its oldest past the pair's window, when it has one);
  // discarded silently once the interpreter side is gone.
  void send_event(Event event) { (void)events_.send(std::move(event)); }

  // Answers a request (the system pair answers on the request's own reply sender instead).
  static Status reply(chan::ReplySender<Event> reply, Event event) requires(!Traits::system_pair) {
    if (!reply.send(std::move(event))) return err(std::string(kReplyDropped));
    return {};
  }

  // The system pair's name for drain_commands.
  std::vector<Command> drain_messages() requires Traits::system_pair { return drain(commands_); }

  // A new sink over this pair's event queue (the system pair's, for the purchase client).
  EventSink<Event> event_sink() const requires Traits::system_pair { return EventSink<Event>(events_); }

 private:
  friend class ChannelEnd<Traits>;
  ChannelMainEnd(chan::Receiver<Command> c, chan::Receiver<Request> r, chan::Sender<Event> e)
      : commands_(std::move(c)), requests_(std::move(r)), events_(std::move(e)) {}

  template <typename T>
  static std::vector<T> drain(chan::Receiver<T>& rx) {
    std::vector<T> out;
    for (;;) {
      std::optional<T> item;
      if (rx.try_recv(item) != chan::TryRecv::Item) return out;
      out.push_back(std::move(*item));
    }
  }

  chan::Receiver<Command> commands_;
  chan::Receiver<Request> requests_;
  chan::Sender<Event> events_;
};

template <typename Traits>
std::pair<std::shared_ptr<ChannelEnd<Traits>>, ChannelMainEnd<Traits>> ChannelEnd<Traits>::create() {
  auto [cmd_tx, cmd_rx] = chan::make_queue<Command>(Traits::command_capacity);
  auto [req_tx, req_rx] = chan::make_queue<Request>();
  auto [ev_tx, ev_rx] = chan::make_queue<Event>(Traits::event_window, chan::WhenFull::DropOldest);
  std::shared_ptr<ChannelEnd> end(new ChannelEnd(std::move(cmd_tx), std::move(req_tx), std::move(ev_rx)));
  return {std::move(end), ChannelMainEnd<Traits>(std::move(cmd_rx), std::move(req_rx), std::move(ev_tx))};
}

}  // namespace zv::core
