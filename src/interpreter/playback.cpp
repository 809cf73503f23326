/*
 * Runs the timed part of a program on a thread and an interpreter context of its own. About sixty
 * times a second a tick steps the sprite world, the mutation variables, the sprite patterns, the
 * network calls and the render routines, in this order. A pattern turn is played on a copy of the
 * sprite's state and written back afterwards, while its changes to sprites go to the world and, as
 * graphics commands, to the engine. Program code called from here runs inside the tick, so a slow
 * routine delays everything after it.
 */
#include "interpreter/playback.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "audio/channel.h"
#include "builtins/function.h"
#include "gfx/channel.h"
#include "interpreter/exec.h"
#include "interpreter/graphics_bus.h"
#include "interpreter/interpreter.h"
#include "interpreter/pattern.h"
#include "interpreter/runtime_statements.h"
#include "sprites/behavior_world.h"
#include "syntax/graphics_statements.h"

namespace zv::interpreter {

using namespace syntax;
using core::Value;

// ---------------------------------------------------------------------------------------------------
// The pattern phase

namespace {

// The text of a step argument: only a string literal counts; anything else is the empty text.
std::string literal_text(const Expr* e) {
  if (!e) return {};
  if (const auto* s = e->as<Expr::Str>()) return s->text;
  return {};
}

void send(Interpreter& cx, gfx::GfxCommand cmd) {
  // Without a channel the command is dropped, but a change to the world made while building it
  // stands.
  if (cx.graphics_bus().channel()) (void)cx.graphics_bus().send(std::move(cmd));
}

// Both forms of a WHEN step: the walk in play() passes over them, because run_when_steps handles
// them every tick.
bool is_when_step(const PatternStep& step) {
  if (const auto* c = std::get_if<PatternStep::Command>(&step.node)) return c->when_condition != nullptr;
  const auto& b = std::get<PatternStep::Behavior>(step.node);
  return b.mode && b.mode->kind == PatternStepModeKind::When;
}

// Plays one sprite's pattern for one tick on a private copy of its state; no pattern lock is held.
class SpriteTurn {
 public:
  SpriteTurn(Interpreter& cx, std::uint16_t id, SpritePatternState& s, const RegisteredPattern& p)
      : cx_(cx), world_(cx.world()), id_(id), s_(s), steps_(p.steps), looping_(p.looping) {}

  // WHEN steps come first, then the walk from the current step. Plain commands follow one another
  // within a tick; a behaviour step ends the tick.
  void play() {
    if (run_when_steps()) return;
    if (s_.waiting) {
      const std::size_t i = s_.step_index;
      // The index is checked because a redefined pattern may have fewer steps than the waiting
      // state remembers.
      const auto* b = i < steps_.size() ? std::get_if<PatternStep::Behavior>(&steps_[i].node) : nullptr;
      if (!b || b->mode) return;  // only an UNTIL DONE step waits
      const std::string name = literal_text(b->behavior);
      if (!world_.behavior_finished(id_, name)) return;
      detach_behavior(name);
      s_.waiting = false;
      finish_step(i);
      // finish_step has just forgotten the marks of later WHEN steps, so they are asked again at
      // once, and one that is still true fires again.
      if (run_when_steps()) return;
    }
    while (s_.step_index < steps_.size()) {
      const std::size_t i = s_.step_index;
      const PatternStep& step = steps_[i];
      if (const auto* c = std::get_if<PatternStep::Command>(&step.node)) {
        // The return comes before the index moves: GOTO has set it to 0, and adding one would skip
        // the new pattern's first step. After a Disable the same step stays current.
        if (!c->when_condition && apply_action(c->action)) return;
        s_.step_index = i + 1;
        continue;
      }
      const auto& b = std::get<PatternStep::Behavior>(step.node);
      const std::string name = literal_text(b.behavior);
      if (b.mode && b.mode->kind == PatternStepModeKind::When) {
        s_.step_index = i + 1;
        continue;
      }
      if (b.mode) {  // DURATION
        // Zero means that the step has not begun. Each way of finishing the step leaves it at zero
        // again for the next one.
        if (s_.countdown == 0) {
          world_.add_behavior(id_, name, s_.params);
          assign_this_sprite();
          const std::uint64_t ticks = duration_ticks(eval_expression(*b.mode->value, cx_));
          if (cx_.has_ended()) return;
          s_.countdown = ticks;
          // The behaviour is added and removed within one tick. Without this branch the decrement
          // below would wrap from 0 to the largest 64-bit number.
          if (ticks == 0) {
            detach_behavior(name);
            finish_step(i);
            return;
          }
        }
        // The tick that starts the step counts too: a duration of 3 goes 2, 1, 0 and the behaviour
        // is removed in the third tick. The next step begins one tick later.
        if (--s_.countdown == 0) {
          detach_behavior(name);
          finish_step(i);
        }
        return;
      }
      // UNTIL DONE
      if (s_.waiting) return;
      // The index stays on this step; the waiting branch at the top of play() moves it on once the
      // world reports the behaviour finished.
      world_.add_behavior(id_, name, s_.params);
      s_.waiting = true;
      return;
    }
    // Step 0 is played in the next tick, so a looping pattern made of commands alone cannot spin
    // here. Without looping the index stays past the end, and only the WHEN steps go on.
    if (looping_) {
      s_.step_index = 0;
      s_.countdown = 0;
      s_.when_states.clear();
      s_.when_behaviors.clear();
    }
  }

 private:
  static std::uint64_t duration_ticks(const Value& v) {
    if (const auto* i = v.as_integer()) return *i < 1 ? 0 : static_cast<std::uint64_t>(*i);
    if (const auto* f = v.as_float()) {
      if (std::isnan(*f) || *f <= 0) return 0;
      // As a double this literal is 2^64, the first value that does not fit, and converting it
      // would be undefined.
      if (*f >= 18446744073709551615.0) return UINT64_MAX;
      // The fraction is cut off: 2.9 gives 2 ticks, and 0.5 gives 0.
      return static_cast<std::uint64_t>(*f);
    }
    return 0;
  }

  // All sprites' turns share the playback context's variables, so this must run before each
  // evaluation or the expression would see the id of an earlier sprite.
  void assign_this_sprite() { (void)cx_.variables().assign("THISSPRITE", Value(std::int64_t{id_})); }

  bool condition(const Expr& e) {
    assign_this_sprite();
    const bool c = eval_expression(e, cx_).is_truthy();
    return c;
  }

  // Moves past step i and forgets the marks of the WHEN steps after it. With WHEN steps at 0 and
  // 4, finishing step 2 forgets 4 and keeps 0.
  void finish_step(std::size_t i) {
    s_.step_index = i + 1;
    for (auto it = s_.when_states.begin(); it != s_.when_states.end();) {
      if (it->first > i && it->first < steps_.size() && is_when_step(steps_[it->first]))
        it = s_.when_states.erase(it);
      else
        ++it;
    }
  }

  void detach_behavior(const std::string& name) {
    // The world is asked even if the behaviour may be gone; the engine hears of it only when the
    // removal returns a state.
    if (auto state = world_.remove_behavior(id_, name)) {
      gfx::GfxCommand::SpriteStateUpdate u;
      u.updates.push_back(state->take_entry());
      send(cx_, gfx::GfxCommand(std::move(u)));
    }
  }

  // True when the action ends the sprite's turn.
  bool apply_action(const PatternAction& a) {
    switch (a.kind) {
      case PatternActionKind::Show:
        send(cx_, gfx::GfxCommand(world_.show_sprite(id_)));
        return false;
      case PatternActionKind::Hide:
        send(cx_, gfx::GfxCommand(world_.hide_sprite(id_)));
        return false;
      case PatternActionKind::Disable:
        send(cx_, gfx::GfxCommand(world_.set_aside_sprite(id_)));  // as DISABLE SPRITE: ENABLE SPRITE brings it back
        return true;
      case PatternActionKind::Solid:
        world_.set_solid(id_, true);
        return false;
      case PatternActionKind::Ghost:
        world_.set_solid(id_, false);
        return false;
      case PatternActionKind::Fade:
        send(cx_, gfx::GfxCommand(world_.fade_sprite(id_, 0.0f)));
        return false;
      case PatternActionKind::Retag:
        world_.set_tag(id_, literal_text(a.value));
        return false;
      case PatternActionKind::GotoPattern:
        // Only the copy changes, and steps_ still belongs to the old pattern, so the turn must end
        // here; take_turn finds the new steps next tick. For an undefined name it finds none, and
        // the sprite stands still while has_pattern stays true. The parameters are kept.
        s_.name = literal_text(a.value);
        s_.step_index = 0;
        s_.countdown = 0;
        s_.waiting = false;
        s_.when_states.clear();
        s_.when_behaviors.clear();
        return true;
      case PatternActionKind::BEvent:
        fire_event(literal_text(a.value), {Value(std::int64_t{id_})}, cx_);
        return false;
    }
    return false;
  }

  // The WHEN steps, every tick, whatever the current step; true when an action ended the turn.
  bool run_when_steps() {
    // Marks are kept by step index, and a step without a mark has not been evaluated since the
    // marks were last cleared.
    for (std::size_t i = 0; i < steps_.size(); ++i) {
      if (cx_.has_ended()) return true;
      const PatternStep& step = steps_[i];
      if (const auto* c = std::get_if<PatternStep::Command>(&step.node)) {
        if (!c->when_condition) continue;
        const bool now = condition(*c->when_condition);
        if (cx_.has_ended()) return true;
        const std::uint8_t mark = now ? 2 : 1;
        auto it = s_.when_states.find(i);
        // A command fires on the change to true: a condition that holds for ten ticks fires once,
        // and must be seen false before it can fire again.
        if (it != s_.when_states.end() && it->second == 2) {
          it->second = mark;
          continue;
        }
        // When the action ends the turn no mark is written: after a GOTO the marks belong to the
        // new pattern, where index i is another step.
        if (now && apply_action(c->action)) return true;
        s_.when_states[i] = mark;
        continue;
      }
      const auto& b = std::get<PatternStep::Behavior>(step.node);
      if (!b.mode || b.mode->kind != PatternStepModeKind::When) continue;
      const bool now = condition(*b.mode->value);
      if (cx_.has_ended()) return true;
      const std::uint8_t mark = now ? 2 : 1;
      auto it = s_.when_states.find(i);
      // A behaviour needs work only when the answer changes. A first answer of false is just
      // recorded.
      if (it != s_.when_states.end() && it->second == mark) continue;
      const bool was_true = it != s_.when_states.end() && it->second == 2;
      if (!was_true && now) {
        const std::string name = literal_text(b.behavior);
        world_.add_behavior(id_, name, s_.params);
        // Kept so that the behaviour removed later is the one added here, even if the pattern is
        // redefined in between.
        s_.when_behaviors[i] = name;
      } else if (was_true && !now) {
        auto wb = s_.when_behaviors.find(i);
        if (wb != s_.when_behaviors.end()) {
          // Taken out before the erase, which destroys the entry that holds it.
          const std::string name = std::move(wb->second);
          s_.when_behaviors.erase(wb);
          detach_behavior(name);
        }
      }
      s_.when_states[i] = mark;
    }
    return false;
  }

  Interpreter& cx_;
  BehaviorWorld& world_;
  std::uint16_t id_;
  SpritePatternState& s_;
  // Refers into the definition, which the caller's shared pointer keeps alive for the whole turn.
  const std::vector<PatternStep>& steps_;
  bool looping_;
};

// The pattern phase of one tick on `cx`, the playback context.
void run_pattern_phase(Interpreter& cx) {
  PatternRegistry& patterns = cx.patterns();
  // In a networked game each player advances only the sprites of its own range.
  const auto range = cx.player_sprite_range();
  for (std::uint16_t id : patterns.sprites_with_patterns()) {
    if (cx.has_ended()) return;
    // Both ends of the range belong to the player.
    if (range && (id < range->first || id > range->second)) continue;
    // Play on copies with no lock held: conditions and durations may use HASPATTERN or attach
    // patterns themselves.
    auto turn = patterns.take_turn(id);
    // An action or handler of an earlier turn may have detached this sprite since the list of ids
    // was made.
    if (!turn) continue;
    SpriteTurn(cx, id, turn->first, *turn->second).play();
    patterns.finish_turn(id, std::move(turn->first));
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// The behaviour tick

namespace {

void world_phase(Interpreter& cx) {
  // The step is complete before the first event fires, and its updates are sent after the handlers
  // have run. If a handler ends the context, they are not sent.
  sprites::BehaviorStepResult step = cx.world().step();
  for (const auto& ev : step.events) {
    if (cx.has_ended()) return;
    fire_event(ev.name.str() + "_FRAME", {Value(std::int64_t{ev.sprite}), Value(std::int64_t{ev.frame})}, cx);
  }
  if (cx.audio_bus()) {
    // Each music cue fires "<name>_CUE" with its time stamp; every other audio event is dropped.
    auto* audio = cx.audio_channel();
    for (;;) {
      auto ev = audio->try_recv_event();
      if (!ev.ok() || !ev->has_value()) break;
      if (const auto* cue = (*ev)->get<audio::AudioEvent::Mp3Cue>()) {
        // Continues instead of leaving, so the queue is still emptied although no more handlers
        // run.
        if (cx.has_ended()) continue;
        fire_event(cue->name + "_CUE", {Value(static_cast<double>(cue->timestamp))}, cx);
      }
    }
  }
  for (auto& u : step.updates) {
    const std::uint16_t id = u.entry.id;
    for (auto& s : u.shader_applies) {
      gfx::GfxCommand::SetSpriteShader c;
      c.id = id;
      c.shader = s.shader.str();
      c.params[s.param.str()] = s.value;
      send(cx, gfx::GfxCommand(std::move(c)));
    }
    for (auto& s : u.shader_param_updates) {
      gfx::GfxCommand::UpdateSpriteShaderParams c;
      c.id = id;
      c.params[s.param.str()] = s.value;
      c.tick = 0;
      send(cx, gfx::GfxCommand(std::move(c)));
    }
    // One command for each recorded clear, its shader and parameters left as a new command has
    // them.
    for (std::size_t r = 0; r < u.shader_clears.size(); ++r) {
      gfx::GfxCommand::SetSpriteShader c;
      c.id = id;
      send(cx, gfx::GfxCommand(std::move(c)));
    }
  }
  if (!step.updates.empty()) {
    // The states of all changed sprites travel in one command. The entries are taken only now,
    // because the loop above still reads their ids.
    gfx::GfxCommand::SpriteStateUpdate c;
    c.updates.reserve(step.updates.size());
    for (auto& u : step.updates) c.updates.push_back(u.take_entry());
    send(cx, gfx::GfxCommand(std::move(c)));
  }
  // Sent last, so that the state update is already on its way before an expired sprite is
  // disabled.
  for (std::uint16_t id : step.expired) send(cx, gfx::GfxCommand(gfx::GfxCommand::DisableSprite{id}));
}

void mutation_phase(Interpreter& cx) {
  auto& world = cx.world();
  world.tick_mutations();
  for (const std::string& name : world.mutations()) {
    auto coords = world.mutation_coords(name);
    if (!coords) continue;
    const Value current = cx.get_variable(name);
    // A variable that the program has since given another kind of value is left alone.
    if (!current.as_mutation()) continue;
    core::Mutation m;
    m.coords = std::move(*coords);
    m.name = name;
    m.registered = true;
    cx.set_variable(name, Value(std::move(m)));
  }
}

// Runs a user routine like a SUB call: a new scope, a call-stack entry, the return value dropped.
// A routine that does not exist or does not take exactly `args.size()` parameters is skipped.
void call_routine_quietly(Interpreter& cx, const std::string& name, std::vector<Value> args) {
  // Must stay in scope until the body has run, because u points into what it holds.
  auto fn = cx.functions().lookup(name);
  const auto* u = fn ? std::get_if<builtins::UserFunction>(fn.get()) : nullptr;
  if (!u || u->params.size() != args.size()) return;
  auto& vars = cx.variables();
  vars.push_scope();
  cx.push_call(name);
  for (std::size_t i = 0; i < args.size(); ++i) vars.set_local(u->params[i].name, std::move(args[i]));
  if (u->body) execute_block_with_goto(*u->body, cx);
  (void)cx.take_return_value();
  // An EXIT left pending by the body would otherwise act on a loop that runs later in this
  // context.
  cx.clear_exit_for();
  cx.clear_exit_do();
  cx.clear_exit_while();
  cx.pop_call();
  (void)vars.pop_scope();
  // Each run of a routine is a context of its own: what it left open goes back as it ends.
  cx.give_back_held(builtins::RunEnd::Stopped);
}

void render_phase(Interpreter& cx) {
  // Walks a snapshot, so a routine may change the registrations while the loop runs.
  for (auto& entry : cx.renders().snapshot()) {
    if (cx.should_stop()) return;
    call_routine_quietly(cx, entry.sub_name, entry.args);  // a copy: each run gets its own arguments
  }
}

// The network events the local player has not seen yet, turned into calls of the routines that
// CALL PLAYER and CALL HOST registered. Routines run on copies, with no lock of the state held.
void network_phase(Interpreter& cx) {
  NetState* net = cx.net_state();
  const auto slot = cx.local_slot();
  if (!net || !slot) return;
  for (const NetEvent& ev : net->take_events(*slot)) {
    if (cx.should_stop()) return;
    if (ev.kind == NetEvent::Kind::HostChanged) {
      // The host routines run only when the event names the local slot.
      if (ev.slot != *slot) continue;
      for (const auto& [handle, routine] : net->host_calls()) call_routine_quietly(cx, routine, {});
      continue;
    }
    const bool joined = ev.kind == NetEvent::Kind::Joined;
    const auto info = net->player_info(ev.slot);
    // The player may be unknown by the time the event is read; the object is then filled from the
    // event itself.
    core::Object arg = info ? NetState::player_info_object(*info) : core::Object::new_shared();
    if (!info) {
      arg.set_field("SLOT", Value(static_cast<std::int64_t>(ev.slot)));
      if (!joined) arg.set_field("NAME$", Value(ev.name));
    }
    arg.set_field("JOINED", Value(static_cast<std::int64_t>(joined ? 1 : 0)));
    // The "join" routines are called for departures as well, and tell the two apart by JOINED, 1
    // or 0.
    for (const auto& [handle, routine] : net->player_calls("join")) call_routine_quietly(cx, routine, {Value(arg)});
  }
}

}  // namespace

// Patterns come after the world step and the mutations, so their conditions see this tick's
// results, and render routines come last. The context is asked between phases because program code
// run in one of them may have ended it.
void run_behavior_tick(Interpreter& cx) {
  world_phase(cx);
  if (cx.has_ended()) return;
  mutation_phase(cx);
  if (cx.has_ended()) return;
  run_pattern_phase(cx);
  if (cx.has_ended()) return;
  network_phase(cx);
  if (cx.has_ended()) return;
  render_phase(cx);
}

// ---------------------------------------------------------------------------------------------------
// The playback thread

namespace {

void playback_thread(Interpreter& cx, StopSignal& stop) {
  using clock = std::chrono::steady_clock;
  // Integer division gives 16666 microseconds.
  const auto period = std::chrono::microseconds(1000000 / PatternRegistry::kTicksPerSecond);
  auto over = [&] { return stop.is_set() || cx.should_stop(); };
  auto last = clock::now();
  cx.set_context_name("playback");
  for (;;) {
    if (over()) return;
    if (cx.pause_flag().load(std::memory_order_relaxed)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      // Time spent paused does not count, so the first tick afterwards comes a full period later.
      last = clock::now();
      continue;
    }
    const auto t = clock::now();
    if (t - last >= period) {
      // Counted before the tick runs, so code in the first tick already sees 1.
      cx.patterns().add_tick();
      run_behavior_tick(cx);
      if (cx.should_stop()) return;
      // Set to the tick's start, and missed ticks are not made up: after one of 40 ms a single
      // tick follows, not two.
      last = t;
    }
    // The tick's own running time is taken off the sleep: 5 ms of work leaves about 11.7 ms.
    auto rest = period - (clock::now() - t);
    // A thread that has fallen behind still gives way for a moment instead of spinning.
    if (rest <= clock::duration::zero()) rest = std::chrono::milliseconds(1);
    std::this_thread::sleep_for(rest);
  }
}

}  // namespace

void start_pattern_threads(Interpreter& in, std::string_view keyword) {
  // Spares later calls the fork of a context. start_playback makes the binding decision, and its
  // answer of false, when another caller was first, is no error here.
  if (in.patterns().playback_started()) return;
  std::shared_ptr<Interpreter> context = in.fork_context();
  auto r = in.patterns().start_playback(*in.shared().context_threads, [context](StopSignal& stop) {
    playback_thread(*context, stop);
    // Runs before start_playback's wrapper marks the flag finished, so whoever waits on that flag
    // finds these resources already given back.
    context->give_back_held(builtins::RunEnd::Stopped);
  });
  if (!r.ok())
    in.raise(keyword, "Cannot start sprite playback: " + r.error(),
             "The system refused to start another thread; stop timers or threads that are no longer needed");
}

}  // namespace zv::interpreter
