#include "interpreter/runtime_statements.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <thread>

#include "builtins/function.h"
#include "interpreter/exec.h"
#include "interpreter/interpreter.h"
#include "interpreter/runtime.h"
#include "interpreter/scene_statements.h"
#include "interpreter/stack_guard.h"
#include "interpreter/statement_handlers.h"
#include "syntax/core_statements.h"

namespace zv::interpreter {

using namespace syntax;
using core::Value;

// ---------------------------------------------------------------------------------------------------
// SUB runners

namespace {

// What a timer, CALL THREAD or event-handler thread runs: one user SUB with its argument values, in a
// child context of the run that started it.
struct SubTask {
  std::string name;      // timer or thread name as written; for an event handler the SUB name
  std::string sub_name;  // upper-cased
  std::shared_ptr<const builtins::Function> function;  // a user SUB (keeps its body alive)
  std::vector<Value> args;
  std::shared_ptr<Interpreter> context;
};

// Waits while the run is paused; false when the runner should stop instead.
bool wait_out_pause(Interpreter& cx) {
  while (cx.pause_flag().load(std::memory_order_relaxed)) {
    if (cx.should_stop()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Runs the task's SUB once: binds as many parameters as there are values, runs the body's top-level
// statements (stopping before the next one when `stop`, the quit flag or the context's ended, return or
// loop-exit flags are set) and unwinds. `context_prefix` ("timer:", "thread:", "event:") names the
// context; `take_return` clears a stored RETURN value for the next run of the same context.
void run_sub_task(const SubTask& task, std::string_view context_prefix, StopSignal& stop, bool take_return) {
  if (stop.is_set()) return;
  Interpreter& cx = *task.context;
  const auto* u = std::get_if<builtins::UserFunction>(task.function.get());
  if (!u) return;
  // A stop ends the context: the statement under way may finish, and no further one runs, however deep
  // in loops and calls the SUB is.
  const StopSignal::Watch watch = stop.watch([&cx] { cx.set_ended(); });
  cx.set_own_stop(&stop);
  cx.set_context_name(std::string(context_prefix) + task.name);
  auto& vars = cx.variables();
  cx.push_call(task.sub_name);
  vars.push_scope();
  const std::size_t bound = std::min(u->params.size(), task.args.size());
  for (std::size_t i = 0; i < bound; ++i) vars.set_local(u->params[i].name, task.args[i].clone());
  if (u->body) {
    for (const Statement& st : *u->body) {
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
  cx.set_own_stop(nullptr);
}

}  // namespace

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

// A timer's work: the task's SUB at each firing, until the run its context belongs to is over. The
// timer's context lives from its first firing to its end: what it opens in one firing a later one may
// use, and the timer's end gives back what is still open.
TimerWork timer_work(SubTask task) {
  auto t = std::make_shared<const SubTask>(std::move(task));
  return {[t](StopSignal& stop) { run_sub_task(*t, "timer:", stop, true); },
          [t] { return t->context->should_stop(); },
          [t] { t->context->give_back_held(builtins::RunEnd::Stopped); }};
}

// A thread's body: the task's SUB, once; then what its context still holds goes back.
ThreadBody thread_body(SubTask task, std::string_view context_prefix, bool take_return) {
  return [task = std::move(task), context_prefix, take_return](StopSignal& stop) {
    run_sub_task(task, context_prefix, stop, take_return);
    task.context->give_back_held(builtins::RunEnd::Stopped);
  };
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
  // A timer of that name ends first and gives back what it holds (its file handle numbers are free
  // for the new one).
  if (StopFlag old = in.timers().stop(s.as_name)) wait_for_scene_runners({old}, in);
  SubTask task = make_task(in, s.as_name, s.sub_name, std::move(fn), std::move(args));
  in.scene_track_timers(s.as_name);
  if (auto r = in.timers().start_ms(s.as_name, !s.after, *ms, timer_work(std::move(task))); !r.ok())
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
  // The threads of that name end first and give back what they hold.
  wait_for_scene_runners(in.threads().stop(s.as_name), in);
  SubTask task = make_task(in, s.as_name, s.sub_name, std::move(fn), std::move(args));
  in.scene_track_threads(s.as_name);
  if (auto r = in.threads().start(s.as_name, thread_body(std::move(task), "thread:", false)); !r.ok())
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
  in.scene_track_renders(s.as_name);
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
  in.scene_track_events(s.as_name);
}

// STOP TIMER and STOP THREAD return once what they stopped has ended (as END SCENE does, and as
// long): what it held is given back by then, its file handle numbers free again.
void exec_stop_timer(const Statement& s, Interpreter& in) {
  const std::optional<std::string>& name = s.as<stmt::StopTimer>()->name;
  std::vector<StopFlag> stopped;
  if (name) {
    if (StopFlag flag = in.timers().stop(*name)) stopped.push_back(std::move(flag));
  } else {
    in.timers().stop_all();
    stopped = in.timers().running();
  }
  wait_for_scene_runners(stopped, in);
}

void exec_stop_thread(const Statement& s, Interpreter& in) {
  const std::optional<std::string>& name = s.as<stmt::StopThread>()->name;
  std::vector<StopFlag> stopped;
  if (name) {
    stopped = in.threads().stop(*name);
  } else {
    in.threads().stop_all();
    stopped = in.threads().running();
  }
  wait_for_scene_runners(stopped, in);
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
  if (auto r = in.threads().start_event_runner("event:" + event, thread_body(std::move(task), "event:", true)); !r.ok())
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
             "Define a SUB with the state name before using SET STATE, and write the name in capitals there: "
             "SET STATE \"TITLE\" runs SUB Title");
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

// EVENT name: the handlers registered for it run, without arguments.
void exec_event(const Statement& s, Interpreter& in) { fire_event(s.as<stmt::Event>()->name, {}, in); }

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
}

}  // namespace zv::interpreter
