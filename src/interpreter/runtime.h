// Work beside a program's main line: timers (CALL TIMER), threads (CALL THREAD), render callbacks
// (CALL RENDER) and event handlers (CALL EVENT / EVENT), the shared registries that keep them, and the
// threads that run them. The registries are given what a timer fires and what a thread runs; the
// statements that start them (runtime_statements.h) make that from a SUB and a forked context.
//
// Every registry is one lock-protected record per run, shared by reference count between the run's
// contexts. Each lock is held for one map operation only and no other lock is taken while it is held,
// so the registries add no lock order of their own (see pattern.h for the one nested order of a run).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/value.h"
#include "util/result.h"

namespace zv::interpreter {

// The stop flag of one timer, thread, event handler or playback thread: false when made, set once
// (nobody clears it). A runner sleeping on it wakes as soon as it is set, and a runner running
// statements hears of it through a watch (the context it runs ends, so that no further statement of
// it runs, at any depth of loops and calls).
class StopSignal {
 public:
  // While it lives, setting the flag also calls what watch() was given, on the setting thread.
  class Watch {
   public:
    Watch() = default;
    Watch(Watch&& o) noexcept : signal_(std::exchange(o.signal_, nullptr)) {}
    Watch& operator=(Watch&& o) noexcept;
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    ~Watch() { end(); }

   private:
    friend class StopSignal;
    explicit Watch(StopSignal* signal) : signal_(signal) {}
    void end();
    StopSignal* signal_ = nullptr;
  };

  void set();
  bool is_set() const { return flag_.load(std::memory_order_acquire); }
  // Sleeps until `deadline` or until the flag is set; true when it is set.
  bool wait_until(std::chrono::steady_clock::time_point deadline);
  // Calls `on_set` when the flag is set (at once when it is set already) until the watch ends. One
  // watch at a time. `on_set` runs under the signal's lock: it must not wait for anything.
  [[nodiscard]] Watch watch(std::function<void()> on_set);
  // The runner that watched this flag has ended; registries drop such flags.
  void mark_finished();
  bool finished() const { return finished_.load(std::memory_order_acquire); }
  // Sleeps until the runner has ended or until `deadline`; true when it has ended.
  bool wait_finished(std::chrono::steady_clock::time_point deadline);

 private:
  std::atomic<bool> flag_{false};
  std::atomic<bool> finished_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::function<void()> on_set_;  // under mu_
};
using StopFlag = std::shared_ptr<StopSignal>;

// How long the end of a scene or of the run waits for a stopped runner's statement under way to finish.
inline constexpr std::chrono::milliseconds kRunnerStopWait{1000};

// Waits until every runner of `flags` has ended, or until `deadline`, or until `give_up` answers true
// (looked at every few milliseconds); true when every one has ended.
bool wait_all_finished(const std::vector<StopFlag>& flags, std::chrono::steady_clock::time_point deadline,
                       const std::function<bool()>& give_up);

// The threads a run has started besides its interpreter thread: every one is detached and counted
// here, so a runner can let them finish before the process ends.
class ContextThreads : public std::enable_shared_from_this<ContextThreads> {
 public:
  // Starts `body` on a new detached thread with a context thread's stack (kContextStackBytes). An error
  // text when the system refuses to create the thread (the body is then dropped unrun).
  Status spawn(std::function<void()> body);
  std::size_t live() const;
  // Waits until no counted thread is running, or the timeout passes; true when none is left.
  bool wait_idle(std::chrono::milliseconds timeout);
  // Stack size of threads started from now on (tests make it impossible to refuse thread creation).
  void set_stack_bytes(std::size_t bytes) { stack_bytes_.store(bytes, std::memory_order_relaxed); }

 private:
  void finished();
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::size_t live_ = 0;
  std::atomic<std::size_t> stack_bytes_{0};  // 0: kContextStackBytes
};

// What a timer does each time it fires (given the timer's stop flag, which may be set while it runs),
// how it learns that the run it belongs to is over (it then fires no more), and what it does once, when
// the timer ends however it ends (before its flag reads as finished). All are called on the timer's own
// thread; what they hold is released when it ends.
struct TimerWork {
  std::function<void(StopSignal& stop)> fire;
  std::function<bool()> run_over;
  std::function<void()> ended;
};

// What a CALL THREAD or event-handler thread runs, once, given the thread's stop flag.
using ThreadBody = std::function<void(StopSignal& stop)>;

// Running timers by upper-cased name; starting a name that runs replaces (and stops) the old timer.
class TimerRegistry {
 public:
  explicit TimerRegistry(std::shared_ptr<ContextThreads> threads) : threads_(std::move(threads)) {}
  // Starts a timer thread firing after `interval_ms` (and again every `interval_ms` when `repeat`).
  Result<StopFlag> start_ms(const std::string& name, bool repeat, double interval_ms, TimerWork work);
  // Stops the timer of that name; its flag (none when no timer has the name), to wait for its end.
  StopFlag stop(const std::string& name);
  void stop_all();
  // The run is over: every timer stops and later starts give an already set flag and start nothing.
  void close();
  // The flags of the timers still running, to wait for their end.
  std::vector<StopFlag> running() const;

 private:
  std::shared_ptr<ContextThreads> threads_;
  std::atomic<bool> closed_{false};
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, StopFlag> map_;
};

// Stop flags of CALL THREAD threads (by upper-cased name) and event-handler threads (by
// "EVENT:" + upper-cased event name), in start order.
class ThreadRegistry {
 public:
  explicit ThreadRegistry(std::shared_ptr<ContextThreads> threads) : threads_(std::move(threads)) {}
  // Stops the threads of that name, then runs `body` on a new thread.
  Result<StopFlag> start(const std::string& name, ThreadBody body);
  // Starts one event handler run under `key` ("event:" + event name); earlier runs keep running.
  Result<StopFlag> start_event_runner(const std::string& key, ThreadBody body);
  // Sets the flags of the threads of that name and of the running handlers of the event of that name;
  // the flags of those still running, to wait for their end.
  std::vector<StopFlag> stop(const std::string& name);
  // Sets the flags of the running handlers of the event of that name only; those still running.
  std::vector<StopFlag> stop_handlers(const std::string& event);
  void stop_all();
  // The run is over: every thread stops and later starts give an already set flag and start nothing.
  void close();
  // Flags still kept under the upper-cased name (finished runners are dropped as new ones start).
  std::size_t tracked(const std::string& name) const;
  // Whether a CALL THREAD or event-handler thread of the run is still running.
  bool any_running() const;
  // The flags of the CALL THREAD and event-handler threads still running, to wait for their end.
  std::vector<StopFlag> running() const;

 private:
  void add(const std::string& key, StopFlag flag);
  Result<StopFlag> spawn_runner(const std::string& key, ThreadBody body);
  void stop_keys(std::initializer_list<std::string> keys, std::vector<StopFlag>& running);
  std::shared_ptr<ContextThreads> threads_;
  std::atomic<bool> closed_{false};
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, std::vector<StopFlag>> map_;
};

// CALL RENDER callbacks by upper-cased name: the SUB (upper-cased) and the values bound to it.
class RenderRegistry {
 public:
  struct Entry {
    std::string sub_name;
    std::vector<core::Value> args;
  };
  void add(const std::string& name, const std::string& sub_name, std::vector<core::Value> args);
  bool remove(const std::string& name);
  void clear();
  // Copies of all entries, in name order; the lock is released before any SUB runs.
  std::vector<Entry> snapshot() const;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, Entry> map_;
};

// CALL EVENT handlers by upper-cased event name.
class EventRegistry {
 public:
  struct Handler {
    std::string sub_name;  // upper-cased
    std::vector<core::Value> args;
    bool uses_event_args = true;  // no values were bound: each firing passes its own
  };
  void register_handler(const std::string& event, const std::string& sub_name);
  void register_with_args(const std::string& event, const std::string& sub_name,
                          std::vector<core::Value> args);
  std::optional<Handler> handler_for(const std::string& event) const;
  void unregister(const std::string& event);

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, Handler> map_;
};

}  // namespace zv::interpreter
