/*
 * Runs and stops the background threads of a run. A registry start makes a stop flag, hands a
 * closure to the shared thread counter, and files the flag under an upper-cased name once the
 * thread exists. Stopping only sets that flag, which wakes a sleeping timer or calls the watch
 * that ends the runner's context; the runner marks the flag finished as its last step, and that
 * mark is what callers wait for. Render callbacks and event handlers start no thread here: they
 * are records looked up by name and copied out under a shared lock.
 */
#include "interpreter/runtime.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "core/value.h"
#include "interpreter/interpreter_thread.h"
#include "util/text.h"

namespace zv::interpreter {

using core::Value;

// ---------------------------------------------------------------------------------------------------
// Stop flags and context threads

void StopSignal::set() {
  {
    // The flag changes under the lock so that a waiter which has just tested it and is about to
    // sleep cannot miss the notification.
    std::lock_guard lock(mu_);
    flag_.store(true, std::memory_order_release);
    // Running the callback under the lock means that once Watch::end() has returned, it is neither
    // running nor able to start, so it may capture references that live only as long as the watch.
    // It is called again for each further set() while the watch lives.
    if (on_set_) on_set_();
  }
  cv_.notify_all();
}

bool StopSignal::wait_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  return cv_.wait_until(lock, deadline, [this] { return flag_.load(std::memory_order_acquire); });
}

StopSignal::Watch StopSignal::watch(std::function<void()> on_set) {
  std::lock_guard lock(mu_);
  // Testing and storing under one lock leaves no gap: a set() either came before and is answered
  // here, or comes later and finds the stored callback.
  if (flag_.load(std::memory_order_acquire)) on_set();
  on_set_ = std::move(on_set);
  return Watch(this);
}

void StopSignal::Watch::end() {
  if (!signal_) return;
  std::function<void()> gone;
  {
    std::lock_guard lock(signal_->mu_);
    gone = std::move(signal_->on_set_);  // released outside the lock
    // A moved-from std::function has an unspecified value, so it is emptied explicitly; otherwise
    // a later set() might still call something.
    signal_->on_set_ = nullptr;
  }
  signal_ = nullptr;
}

StopSignal::Watch& StopSignal::Watch::operator=(Watch&& o) noexcept {
  if (this != &o) {
    // The watch already held must end first, or its callback would stay installed with nobody left
    // to remove it.
    end();
    signal_ = std::exchange(o.signal_, nullptr);
  }
  return *this;
}

void StopSignal::mark_finished() {
  {
    std::lock_guard lock(mu_);
    finished_.store(true, std::memory_order_release);
  }
  cv_.notify_all();
}

bool StopSignal::wait_finished(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  return cv_.wait_until(lock, deadline, [this] { return finished_.load(std::memory_order_acquire); });
}

// All flags share one deadline, so the total wait does not grow with their number. With 12 ms left
// and a runner that does not end, the sleeps are about 5, 5 and 2 ms, with `give_up` asked before
// each. Finished flags are passed over without looking at the clock, so an empty list gives true
// even after the deadline. `give_up` may be an empty function.
bool wait_all_finished(const std::vector<StopFlag>& flags, std::chrono::steady_clock::time_point deadline,
                       const std::function<bool()>& give_up) {
  constexpr auto kLook = std::chrono::milliseconds(5);
  for (const StopFlag& flag : flags) {
    while (!flag->finished()) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline || (give_up && give_up())) return false;
      (void)flag->wait_finished(std::min(deadline, now + kLook));
    }
  }
  return true;
}

Status ContextThreads::spawn(std::function<void()> body) {
  {
    std::lock_guard lock(mu_);
    // Counted before the thread exists, so wait_idle() cannot report idle while a thread is being
    // created, and a very short body cannot count down before it was counted up.
    ++live_;
  }
  struct Start {
    std::function<void()> body;
    std::shared_ptr<ContextThreads> owner;  // outlives the run that started the thread
  };
  // Ownership travels through the raw pointer: the new thread takes it over if creation succeeds,
  // and this function deletes it if not. shared_from_this() requires this object to be held by a
  // shared_ptr.
  auto* start = new Start{std::move(body), shared_from_this()};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  std::size_t bytes = stack_bytes_.load(std::memory_order_relaxed);
  if (bytes == 0) bytes = kContextStackBytes;
  int rc = pthread_attr_setstacksize(&attr, bytes);
  if (rc == 0) rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t th;
  if (rc == 0)
    rc = pthread_create(
        &th, &attr,
        [](void* p) -> void* {
          std::unique_ptr<Start> st(static_cast<Start*>(p));
          st->body();
          st->body = nullptr;  // what the body held (its context) is released before the count drops
          st->owner->finished();
          return nullptr;
        },
        start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete start;
    // Takes back the count made above, since no thread will do so.
    finished();
    return err(util::errno_text(rc));
  }
  return {};
}

void ContextThreads::finished() {
  std::lock_guard lock(mu_);
  if (live_ > 0) --live_;
  if (live_ == 0) cv_.notify_all();
}

std::size_t ContextThreads::live() const {
  std::lock_guard lock(mu_);
  return live_;
}

bool ContextThreads::wait_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [this] { return live_ == 0; });
}

// ---------------------------------------------------------------------------------------------------
// Timers

namespace {

// The timer clock: milliseconds since the first time any timer read it; monotonic.
double timer_now_ms() {
  // Initialised once even when several timer threads arrive together, so all deadlines are
  // measured from the same zero.
  static const auto reference = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - reference).count();
}

// Sleeps until the timer clock reaches `deadline` or the flag is set.
void wait_for_deadline(double deadline, StopSignal& stop) {
  while (!stop.is_set()) {
    const double t = timer_now_ms();
    if (deadline <= t) return;
    const double remaining = deadline - t;
    // Converting a double outside the integer's range is undefined, hence the test first. Such
    // values can occur: an interval of 1e19 seconds is accepted by the statement and is 1e22 ms.
    std::uint64_t m =
        remaining >= 18446744073709551615.0 ? UINT64_MAX : static_cast<std::uint64_t>(remaining);
    // A remainder below 1 ms truncates to 0 and would make the loop spin. With 2.7 ms left it
    // sleeps 2 ms, then 1 ms for the last 0.7, so it wakes slightly late rather than early.
    if (m == 0) m = 1;
    // One sleep for the whole remaining time; very long waits are cut into hours so the wake-up
    // instant stays representable.
    m = std::min<std::uint64_t>(m, 3600000);
    (void)stop.wait_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(m));
  }
}

void run_timer_thread(StopSignal& stop, const TimerWork& work, double interval_ms, bool repeat) {
  if (!repeat) {
    wait_for_deadline(timer_now_ms() + interval_ms, stop);
    // The wait also returns when the flag is set, so the reason for waking must be checked before
    // firing.
    if (!stop.is_set() && !work.run_over()) work.fire(stop);
    return;
  }
  double d = timer_now_ms() + interval_ms;
  if (stop.is_set()) return;
  for (;;) {
    wait_for_deadline(d, stop);
    if (stop.is_set() || work.run_over()) return;
    work.fire(stop);
    const double t = timer_now_ms();
    // Deadlines advance from the previous deadline, not from the end of the firing, so short
    // delays do not add up. With a 100 ms interval and a deadline of 1000, a firing that ends at
    // 1030 is followed by one at 1100; one that ends at 1250 has missed its turn, and the next is
    // due at 1350 with no catching up.
    d = d + interval_ms < t ? t + interval_ms : d + interval_ms;
    // The sleep reacts to the stop flag but not to `run_over`; without this check a finished run
    // would be noticed only after another whole interval.
    if (stop.is_set() || work.run_over()) return;
  }
}

}  // namespace

Result<StopFlag> TimerRegistry::start_ms(const std::string& name, bool repeat, double interval_ms,
                                         TimerWork work) {
  auto flag = std::make_shared<StopSignal>();
  if (closed_.load(std::memory_order_acquire)) {
    flag->set();
    return flag;
  }
  auto st = threads_->spawn([flag, work = std::move(work), interval_ms, repeat] {
    run_timer_thread(*flag, work, interval_ms, repeat);
    // Must come before the finished mark, because whoever waits for that mark counts on the
    // timer's resources being given back.
    if (work.ended) work.ended();
    flag->mark_finished();
  });
  // The map is still untouched here, so a failed start leaves an entry of the same name as it was.
  if (!st.ok()) return err(st.error());
  std::unique_lock lock(mu_);
  auto& slot = map_[core::to_upper(name)];
  // The replaced timer is told to stop but not waited for, and running() no longer lists it. A
  // caller that needs its end must call stop() and wait beforehand, as exec_call_timer does.
  if (slot) slot->set();
  slot = flag;
  return flag;
}

StopFlag TimerRegistry::stop(const std::string& name) {
  std::shared_lock lock(mu_);
  auto it = map_.find(core::to_upper(name));
  if (it == map_.end()) return nullptr;
  // The entry stays in the map, so the flag returned may belong to a timer that ended long ago;
  // waiting on it then returns at once.
  it->second->set();
  return it->second;
}

void TimerRegistry::stop_all() {
  std::shared_lock lock(mu_);
  for (auto& [name, flag] : map_) flag->set();
}

void TimerRegistry::close() {
  // Closed before the sweep, so a start that begins after the sweep is turned away.
  closed_.store(true, std::memory_order_release);
  stop_all();
}

std::vector<StopFlag> TimerRegistry::running() const {
  std::vector<StopFlag> out;
  std::shared_lock lock(mu_);
  for (const auto& [name, flag] : map_)
    if (!flag->finished()) out.push_back(flag);
  return out;
}

// ---------------------------------------------------------------------------------------------------
// Threads

void ThreadRegistry::add(const std::string& key, StopFlag flag) {
  std::unique_lock lock(mu_);
  auto& list = map_[core::to_upper(key)];
  // Only this key's list is pruned, which keeps a frequently fired event from piling up flags of
  // finished runs.
  std::erase_if(list, [](const StopFlag& f) { return f->finished(); });
  list.push_back(std::move(flag));
}

Result<StopFlag> ThreadRegistry::spawn_runner(const std::string& key, ThreadBody body) {
  auto flag = std::make_shared<StopSignal>();
  if (closed_.load(std::memory_order_acquire)) {
    flag->set();
    return flag;
  }
  auto st = threads_->spawn([flag, body = std::move(body)] {
    body(*flag);
    // The body's captures are destroyed only after this mark, so anything a waiter relies on must
    // be released inside the body itself, as thread_body does.
    flag->mark_finished();
  });
  if (!st.ok()) return err(st.error());
  add(key, flag);
  return flag;
}

Result<StopFlag> ThreadRegistry::start(const std::string& name, ThreadBody body) {
  // The flags of the old threads are dropped here, so they may overlap with the new one unless the
  // caller has waited already.
  stop(name);
  return spawn_runner(name, std::move(body));
}

Result<StopFlag> ThreadRegistry::start_event_runner(const std::string& key, ThreadBody body) {
  return spawn_runner(key, std::move(body));
}

void ThreadRegistry::stop_keys(std::initializer_list<std::string> keys, std::vector<StopFlag>& running) {
  std::shared_lock lock(mu_);
  for (const std::string& k : keys) {
    // Keys are compared as given, so callers must upper-case them first.
    auto it = map_.find(k);
    if (it == map_.end()) continue;
    for (auto& f : it->second) {
      f->set();
      if (!f->finished()) running.push_back(f);
    }
  }
}

std::vector<StopFlag> ThreadRegistry::stop(const std::string& name) {
  std::vector<StopFlag> running;
  // Stopping "tick" covers both "TICK" and "EVENT:TICK", the handler runs of the event with that
  // name.
  stop_keys({core::to_upper(name), core::to_upper("event:" + name)}, running);
  return running;
}

std::vector<StopFlag> ThreadRegistry::stop_handlers(const std::string& event) {
  std::vector<StopFlag> running;
  stop_keys({core::to_upper("event:" + event)}, running);
  return running;
}

void ThreadRegistry::stop_all() {
  std::shared_lock lock(mu_);
  for (auto& [name, list] : map_)
    for (auto& f : list) f->set();
}

void ThreadRegistry::close() {
  closed_.store(true, std::memory_order_release);
  stop_all();
}

bool ThreadRegistry::any_running() const {
  std::shared_lock lock(mu_);
  for (const auto& [name, list] : map_)
    for (const auto& f : list)
      if (!f->finished()) return true;
  return false;
}

std::vector<StopFlag> ThreadRegistry::running() const {
  std::vector<StopFlag> out;
  std::shared_lock lock(mu_);
  for (const auto& [name, list] : map_)
    for (const auto& f : list)
      if (!f->finished()) out.push_back(f);
  return out;
}

std::size_t ThreadRegistry::tracked(const std::string& name) const {
  std::shared_lock lock(mu_);
  auto it = map_.find(core::to_upper(name));
  return it == map_.end() ? 0 : it->second.size();
}

// ---------------------------------------------------------------------------------------------------
// Render callbacks and events

void RenderRegistry::add(const std::string& name, const std::string& sub_name, std::vector<Value> args) {
  Entry e{core::to_upper(sub_name), std::move(args)};
  const std::string key = core::to_upper(name);
  Entry old;
  std::unique_lock lock(mu_);
  auto& slot = map_[key];
  old = std::move(slot);  // released after the lock
  slot = std::move(e);
  lock.unlock();
}

bool RenderRegistry::remove(const std::string& name) {
  const std::string key = core::to_upper(name);
  std::unique_lock lock(mu_);
  return map_.erase(key) > 0;
}

void RenderRegistry::clear() {
  std::map<std::string, Entry> gone;
  std::unique_lock lock(mu_);
  // Swapping out the whole map lets the entries and their values be destroyed after the lock is
  // released.
  gone.swap(map_);
  lock.unlock();
}

std::vector<RenderRegistry::Entry> RenderRegistry::snapshot() const {
  std::vector<Entry> out;
  std::shared_lock lock(mu_);
  out.reserve(map_.size());
  for (const auto& [name, e] : map_) out.push_back(e);
  return out;
}

void EventRegistry::register_handler(const std::string& event, const std::string& sub_name) {
  Handler h{core::to_upper(sub_name), {}, true};
  const std::string key = core::to_upper(event);
  std::unique_lock lock(mu_);
  // An event has one handler at a time; registering again replaces the earlier one.
  map_[key] = std::move(h);
}

void EventRegistry::register_with_args(const std::string& event, const std::string& sub_name,
                                       std::vector<Value> args) {
  // The false mark holds even for an empty `args`: the handler would then get no values instead of
  // the event's own.
  Handler h{core::to_upper(sub_name), std::move(args), false};
  const std::string key = core::to_upper(event);
  std::unique_lock lock(mu_);
  map_[key] = std::move(h);
}

std::optional<EventRegistry::Handler> EventRegistry::handler_for(const std::string& event) const {
  const std::string key = core::to_upper(event);
  std::shared_lock lock(mu_);
  auto it = map_.find(key);
  if (it == map_.end()) return std::nullopt;
  // The caller gets its own copy, so fire_event can move the bound values out and the next firing
  // still finds them.
  return it->second;
}

void EventRegistry::unregister(const std::string& event) {
  const std::string key = core::to_upper(event);
  std::unique_lock lock(mu_);
  map_.erase(key);
}

}  // namespace zv::interpreter
