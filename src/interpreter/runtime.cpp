#include "interpreter/runtime.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "gfx/channel.h"
#include "interpreter/exec.h"
#include "interpreter/exec_internal.h"
#include "interpreter/interpreter.h"
#include "interpreter/interpreter_thread.h"
#include "interpreter/pattern.h"
#include "interpreter/scene.h"
#include "interpreter/stack_guard.h"
#include "interpreter/statement_handlers.h"
#include "sprites/behavior_world.h"
#include "syntax/core_statements.h"
#include "syntax/graphics_statements.h"
#include "util/text.h"

namespace zv::interpreter {

using namespace syntax;
using core::Value;

// ---------------------------------------------------------------------------------------------------
// Stop flags and context threads

void StopSignal::set() {
  {
    std::lock_guard lock(mu_);
    flag_.store(true, std::memory_order_release);
  }
  cv_.notify_all();
}

bool StopSignal::wait_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  return cv_.wait_until(lock, deadline, [this] { return flag_.load(std::memory_order_acquire); });
}

Status ContextThreads::spawn(std::function<void()> body) {
  {
    std::lock_guard lock(mu_);
    ++live_;
  }
  struct Start {
    std::function<void()> body;
    std::shared_ptr<ContextThreads> owner;  // outlives the run that started the thread
  };
  auto* start = new Start{std::move(body), shared_from_this()};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  std::size_t bytes = stack_bytes_.load(std::memory_order_relaxed);
  if (bytes == 0) bytes = kInterpreterStackBytes;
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
// SUB runners

namespace {

// Waits while the run is paused; false when the runner should stop instead.
bool wait_out_pause(Interpreter& cx) {
  while (cx.pause_flag().load(std::memory_order_relaxed)) {
    if (cx.should_stop()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace

void run_sub_task(const SubTask& task, std::string_view context_prefix, const StopSignal* stop,
                  bool take_return) {
  if (stop && stop->is_set()) return;
  Interpreter& cx = *task.context;
  const auto* u = std::get_if<builtins::UserFunction>(task.function.get());
  if (!u) return;
  cx.set_context_name(std::string(context_prefix) + task.name);
  auto& vars = cx.variables();
  cx.push_call(task.sub_name);
  vars.push_scope();
  const std::size_t bound = std::min(u->params.size(), task.args.size());
  for (std::size_t i = 0; i < bound; ++i) vars.set_local(u->params[i].name, task.args[i].clone());
  if (u->body) {
    for (const Statement& st : *u->body) {
      if (stop && stop->is_set()) break;
      if (cx.should_stop() || cx.unwinding()) break;
      if (!wait_out_pause(cx)) break;
      if (!execute_outermost_statement(st, cx)) break;
      // A GOTO whose label is not among the SUB's top-level statements is dropped here.
      if (cx.pending_goto()) cx.clear_goto();
    }
  }
  if (take_return) {
    // The context runs again (the next firing of a timer): nothing of this run may stop that one.
    (void)cx.take_return_value();
    cx.clear_exit_for();
    cx.clear_exit_do();
    cx.clear_exit_while();
  }
  (void)vars.pop_scope();
  cx.pop_call();
}

// ---------------------------------------------------------------------------------------------------
// Timers

namespace {

// The timer clock: milliseconds since the first time any timer read it; monotonic.
double timer_now_ms() {
  static const auto reference = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - reference).count();
}

// Sleeps until the timer clock reaches `deadline` or the flag is set.
void wait_for_deadline(double deadline, StopSignal& stop) {
  while (!stop.is_set()) {
    const double t = timer_now_ms();
    if (deadline <= t) return;
    const double remaining = deadline - t;
    std::uint64_t m =
        remaining >= 18446744073709551615.0 ? UINT64_MAX : static_cast<std::uint64_t>(remaining);
    if (m == 0) m = 1;
    // One sleep for the whole remaining time; very long waits are cut into hours so the wake-up
    // instant stays representable.
    m = std::min<std::uint64_t>(m, 3600000);
    (void)stop.wait_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(m));
  }
}

bool run_over(const Interpreter& cx) { return cx.should_stop(); }

void run_timer_thread(StopSignal& stop, const TimerTask& task, double interval_ms, bool repeat) {
  if (!repeat) {
    wait_for_deadline(timer_now_ms() + interval_ms, stop);
    if (!stop.is_set() && !run_over(*task.context)) run_sub_task(task, "timer:", nullptr, true);
    return;
  }
  double d = timer_now_ms() + interval_ms;
  if (stop.is_set()) return;
  for (;;) {
    wait_for_deadline(d, stop);
    if (stop.is_set() || run_over(*task.context)) return;
    run_sub_task(task, "timer:", nullptr, true);
    const double t = timer_now_ms();
    d = d + interval_ms < t ? t + interval_ms : d + interval_ms;
    if (stop.is_set() || run_over(*task.context)) return;
  }
}

}  // namespace

Result<StopFlag> TimerRegistry::start(const std::string& name, bool repeat, std::chrono::nanoseconds interval,
                                      TimerTask task) {
  const double ms = static_cast<double>(interval.count()) / 1e6;
  return start_ms(name, repeat, ms, std::move(task));
}

Result<StopFlag> TimerRegistry::start_ms(const std::string& name, bool repeat, double interval_ms,
                                         TimerTask task) {
  auto flag = std::make_shared<StopSignal>();
  if (closed_.load(std::memory_order_acquire)) {
    flag->set();
    return flag;
  }
  auto st = threads_->spawn([flag, task = std::move(task), interval_ms, repeat] {
    run_timer_thread(*flag, task, interval_ms, repeat);
    flag->mark_finished();
  });
  if (!st.ok()) return err(st.error());
  std::unique_lock lock(mu_);
  auto& slot = map_[core::to_upper(name)];
  if (slot) slot->set();
  slot = flag;
  return flag;
}

void TimerRegistry::stop(const std::string& name) {
  std::shared_lock lock(mu_);
  auto it = map_.find(core::to_upper(name));
  if (it != map_.end()) it->second->set();
}

void TimerRegistry::stop_all() {
  std::shared_lock lock(mu_);
  for (auto& [name, flag] : map_) flag->set();
}

void TimerRegistry::close() {
  closed_.store(true, std::memory_order_release);
  stop_all();
}

// ---------------------------------------------------------------------------------------------------
// Threads

void ThreadRegistry::add(const std::string& key, StopFlag flag) {
  std::unique_lock lock(mu_);
  auto& list = map_[core::to_upper(key)];
  std::erase_if(list, [](const StopFlag& f) { return f->finished(); });
  list.push_back(std::move(flag));
}

Result<StopFlag> ThreadRegistry::spawn_runner(const std::string& key, SubTask task, std::string_view prefix,
                                              bool take_return) {
  auto flag = std::make_shared<StopSignal>();
  if (closed_.load(std::memory_order_acquire)) {
    flag->set();
    return flag;
  }
  auto st = threads_->spawn([flag, task = std::move(task), prefix, take_return] {
    run_sub_task(task, prefix, flag.get(), take_return);
    flag->mark_finished();
  });
  if (!st.ok()) return err(st.error());
  add(key, flag);
  return flag;
}

Result<StopFlag> ThreadRegistry::start(const std::string& name, ThreadTask task) {
  stop(name);
  return spawn_runner(name, std::move(task), "thread:", false);
}

Result<StopFlag> ThreadRegistry::start_event_runner(const std::string& key, EventTask task) {
  return spawn_runner(key, std::move(task), "event:", true);
}

void ThreadRegistry::stop(const std::string& name) {
  const std::string key = core::to_upper(name);
  std::shared_lock lock(mu_);
  for (const std::string& k : {key, core::to_upper("event:" + name)}) {
    auto it = map_.find(k);
    if (it == map_.end()) continue;
    for (auto& f : it->second) f->set();
  }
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
  map_[key] = std::move(h);
}

void EventRegistry::register_with_args(const std::string& event, const std::string& sub_name,
                                       std::vector<Value> args) {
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
  return it->second;
}

void EventRegistry::unregister(const std::string& event) {
  const std::string key = core::to_upper(event);
  std::unique_lock lock(mu_);
  map_.erase(key);
}

// ---------------------------------------------------------------------------------------------------
// Statement handlers

namespace {

struct SubCheck {
  std::string_view statement;  // "CALL TIMER"
  std::string_view builtin_hint;
  std::string_view missing_hint;
};

constexpr SubCheck kTimerCheck{"CALL TIMER", "Define the timer callback as a SUB",
                               "Make sure the SUB is defined before CALL TIMER"};
constexpr SubCheck kThreadCheck{"CALL THREAD", "Define the thread entry point as a SUB",
                                "Make sure the SUB is defined before CALL THREAD"};
constexpr SubCheck kRenderCheck{"CALL RENDER", "Define the render callback as a SUB",
                                "Make sure the SUB is defined before CALL RENDER"};

// The user SUB of that name, or null after raising the statement's error.
std::shared_ptr<const builtins::Function> find_user_sub(Interpreter& in, const std::string& name,
                                                        const SubCheck& check) {
  auto fn = in.functions().lookup(name);
  if (!fn) {
    in.raise("CALL", "Undefined SUB for " + std::string(check.statement) + ": " + name, check.missing_hint);
    return nullptr;
  }
  if (std::holds_alternative<builtins::BuiltinFunction>(*fn)) {
    in.raise("CALL", std::string(check.statement) + " requires a BASIC SUB, not native function: " + name,
             check.builtin_hint);
    return nullptr;
  }
  return fn;
}

// The interval in milliseconds; none when it is negative, not a number or too large for a duration.
std::optional<double> timer_interval_ms(double x, TimeUnit unit) {
  double seconds = x;
  if (unit == TimeUnit::Milliseconds) seconds = x / 1000.0;
  if (unit == TimeUnit::Minutes) seconds = x * 60.0;
  if (!(seconds >= 0.0) || !(seconds < 18446744073709551616.0)) return std::nullopt;
  // Whole seconds and nanoseconds, rounded to the nanosecond.
  double whole = std::floor(seconds);
  double nanos = std::round((seconds - whole) * 1e9);
  if (nanos >= 1e9) {
    whole += 1.0;
    nanos = 0.0;
  }
  return (nanos / 1e9 + whole) * 1000.0;
}

SubTask make_task(Interpreter& in, const std::string& name, const std::string& sub_name,
                  std::shared_ptr<const builtins::Function> fn, std::vector<Value> args) {
  SubTask t;
  t.name = name;
  t.sub_name = sub_name;
  t.function = std::move(fn);
  t.args = std::move(args);
  t.context = std::shared_ptr<Interpreter>(in.fork_context());
  return t;
}

}  // namespace

void exec_call_timer(const Statement& statement, Interpreter& in) {
  const auto& s = *statement.as<stmt::CallTimer>();
  in.reset_yield_budget();
  auto fn = find_user_sub(in, s.sub_name, kTimerCheck);
  if (!fn) return;
  auto args = collect_expression_values(s.args, in);
  if (in.has_ended()) return;
  const Value interval = eval_expression(*s.interval, in);
  if (in.has_ended()) return;
  const auto ms = timer_interval_ms(interval.to_number(), s.unit);
  if (!ms) {
    in.raise("CALL", "Invalid interval for CALL TIMER: " + interval.display(),
             "The interval must be a number from 0 up, not too large");
    return;
  }
  SubTask task = make_task(in, s.as_name, s.sub_name, std::move(fn), std::move(args));
  in.scene_track_timer(s.as_name);
  if (auto r = in.timers().start_ms(s.as_name, !s.after, *ms, std::move(task)); !r.ok())
    in.raise("CALL", "Cannot start timer '" + s.as_name + "': " + r.error(),
             "The system refused to start another thread; stop timers or threads that are no longer needed");
}

void exec_call_thread(const Statement& statement, Interpreter& in) {
  const auto& s = *statement.as<stmt::CallThread>();
  in.reset_yield_budget();
  auto fn = find_user_sub(in, s.sub_name, kThreadCheck);
  if (!fn) return;
  auto args = collect_expression_values(s.args, in);
  if (in.has_ended()) return;
  SubTask task = make_task(in, s.as_name, s.sub_name, std::move(fn), std::move(args));
  in.scene_track_thread(s.as_name);
  if (auto r = in.threads().start(s.as_name, std::move(task)); !r.ok())
    in.raise("CALL", "Cannot start thread '" + s.as_name + "': " + r.error(),
             "The system refused to start another thread; stop timers or threads that are no longer needed");
}

void exec_call_render(const Statement& statement, Interpreter& in) {
  const auto& s = *statement.as<stmt::CallRender>();
  in.reset_yield_budget();
  if (!find_user_sub(in, s.sub_name, kRenderCheck)) return;
  auto args = collect_expression_values(s.args, in);
  if (in.has_ended()) return;
  in.renders().add(s.as_name, s.sub_name, std::move(args));
  in.scene_track_render(s.as_name);
}

void exec_call_event(const Statement& statement, Interpreter& in) {
  const auto& s = *statement.as<stmt::CallEvent>();
  if (!s.args.empty()) {
    auto args = collect_expression_values(s.args, in);
    if (in.has_ended()) return;
    in.events().register_with_args(s.as_name, s.sub_name, std::move(args));
  } else {
    in.events().register_handler(s.as_name, s.sub_name);
  }
  in.scene_track_event(s.as_name);
}

void exec_stop_timer(const Statement& s, Interpreter& in) {
  const std::optional<std::string>& name = s.as<stmt::StopTimer>()->name;
  if (name)
    in.timers().stop(*name);
  else
    in.timers().stop_all();
}

void exec_stop_thread(const Statement& s, Interpreter& in) {
  const std::optional<std::string>& name = s.as<stmt::StopThread>()->name;
  if (name)
    in.threads().stop(*name);
  else
    in.threads().stop_all();
}

void exec_stop_render(const Statement& s, Interpreter& in) {
  const std::optional<std::string>& name = s.as<stmt::StopRender>()->name;
  if (name)
    (void)in.renders().remove(*name);
  else
    in.renders().clear();
}

void fire_event(const std::string& event, const std::vector<Value>& args, Interpreter& in) {
  auto handler = in.events().handler_for(event);
  if (!handler) return;
  std::vector<Value> values;
  if (handler->uses_event_args) {
    values.reserve(args.size());
    for (const Value& v : args) values.push_back(v.clone());
  } else {
    values = std::move(handler->args);
  }
  const std::string& sub = handler->sub_name;
  auto fn = in.functions().lookup(sub);
  if (!fn) {
    in.raise("EVENT", "No SUB named '" + sub + "' found for event '" + event + "'",
             "Define the SUB before registering it as an event handler");
    return;
  }
  const auto* u = std::get_if<builtins::UserFunction>(fn.get());
  if (!u) {
    in.raise("EVENT", "Event handler '" + sub + "' must be a SUB, not a native function",
             "Define a SUB to handle this event");
    return;
  }
  if (values.size() != u->params.size()) {
    in.raise("EVENT", "Event handler '" + sub + "' expects " + std::to_string(u->params.size()) +
                          " arguments, but " + std::to_string(values.size()) + " were provided");
    return;
  }
  SubTask task = make_task(in, sub, sub, std::move(fn), std::move(values));
  if (auto r = in.threads().start_event_runner("event:" + event, std::move(task)); !r.ok())
    in.raise("EVENT", "Cannot start the handler of event '" + event + "': " + r.error(),
             "The system refused to start another thread; fire fewer events at once");
}

void exec_set_state(const Statement& statement, Interpreter& in) {
  const auto& s = *statement.as<stmt::SetState>();
  const std::string name = eval_expression(*s.state, in).display();
  if (in.has_ended()) return;
  auto fn = in.functions().lookup(name);
  if (!fn) {
    in.raise("SET STATE", "No SUB named '" + name + "' found for SET STATE",
             "Define a SUB with the state name before using SET STATE");
    return;
  }
  const auto* u = std::get_if<builtins::UserFunction>(fn.get());
  if (!u) {
    in.raise("SET STATE", "SET STATE requires a BASIC SUB, not native function: '" + name + "'",
             "Define the state handler as a SUB");
    return;
  }
  // State handlers run inline: one that sets its own state again nests on this thread's stack.
  if (in.state_depth() + in.call_depth() >= kMaxCallDepth || stack_nearly_full()) {
    in.raise("SET STATE",
             "Too many nested SET STATE handlers (more than " + std::to_string(kMaxCallDepth) + ") in '" +
                 name + "'",
             "A state handler that sets another state runs it at once; end the handler before switching");
    return;
  }
  in.set_current_state(name);
  in.push_state(name);
  auto& vars = in.variables();
  vars.push_scope();
  if (u->body) execute_block_with_goto(*u->body, in);
  (void)in.take_return_value();
  (void)vars.leave_scope();
  (void)in.pop_state();
}

// ---------------------------------------------------------------------------------------------------
// Scenes

void release_scene_tasks(const SceneFrame& frame, Interpreter& in) {
  for (const auto& name : frame.threads) in.threads().stop(name);
  for (const auto& name : frame.timers) in.timers().stop(name);
  for (const auto& name : frame.renders) (void)in.renders().remove(name);
  for (const auto& name : frame.events) in.events().unregister(name);
}

void release_scene_behaviors_and_patterns(const SceneFrame& frame, Interpreter& in) {
  for (const auto& [sprite, names] : frame.sprite_behaviors)
    for (const auto& name : names) (void)in.world().remove_behavior(sprite, name);
  for (std::uint16_t sprite : frame.sprite_patterns) in.patterns().detach(sprite);
}

// EVENT name: the handlers registered for it run, without arguments.
void exec_event(const Statement& s, Interpreter& in) { fire_event(s.as<stmt::Event>()->name, {}, in); }

void exec_scene_block(const stmt::Scene& s, Interpreter& in) {
  SceneFrame frame;
  frame.name = eval_expression(*s.name, in).display();
  if (in.has_ended()) return;
  in.push_scene(std::move(frame));
  execute_block(s.body, in);
  auto done = in.pop_scene();
  if (!done) return;
  release_scene_tasks(*done, in);
  release_scene_behaviors_and_patterns(*done, in);
  for (std::uint16_t sprite : done->sprites) in.world().remove_sprite(sprite);
}

// SCENE without the graphics statements: the interpreter's own resources only.
void exec_scene(const Statement& s, Interpreter& in) { exec_scene_block(*s.as<stmt::Scene>(), in); }

void install_runtime_statements() {
  set_statement_handler(KindIndex::CallTimer, exec_call_timer);
  set_statement_handler(KindIndex::CallThread, exec_call_thread);
  set_statement_handler(KindIndex::CallRender, exec_call_render);
  set_statement_handler(KindIndex::CallEvent, exec_call_event);
  set_statement_handler(KindIndex::StopTimer, exec_stop_timer);
  set_statement_handler(KindIndex::StopThread, exec_stop_thread);
  set_statement_handler(KindIndex::StopRender, exec_stop_render);
  set_statement_handler(KindIndex::Event, exec_event);
  set_statement_handler(KindIndex::SetState, exec_set_state);
  set_statement_handler(KindIndex::Scene, exec_scene);
}

}  // namespace zv::interpreter
