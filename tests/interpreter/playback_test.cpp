// The playback tick (world, mutations, patterns, render callbacks), the playback thread, scene frames
// and the shared registries, driven tick by tick against a recording sprite world.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "builtins/function.h"
#include "gfx/channel.h"
#include "interpreter/exec.h"
#include "interpreter/headless.h"
#include "interpreter/interpreter.h"
#include "interpreter/pattern.h"
#include "interpreter/playback.h"
#include "interpreter/runtime.h"
#include "interpreter/runtime_statements.h"
#include "interpreter/scene.h"
#include "sprites/sprite_world.h"
#include "syntax/graphics_statements.h"

namespace zv::interpreter {
namespace {

using namespace std::chrono_literals;
using sprites::BehaviorStepResult;
using sprites::SpriteStateChange;
using sprites::SpriteWorld;

// Stands in for the sprite world: calls that change a sprite are written to a text log, while step
// results, mutation coordinates and finished behaviours are scripted by the test through the
// public members. The mutex is there because playback and handler threads may reach the world
// besides the test's own thread.
class RecordingWorld final : public BehaviorWorld {
 public:
  BehaviorStepResult step() override {
    std::lock_guard lock(mu_);
    // Hands out the scripted result once and leaves an empty one behind, so a second tick sees no
    // updates unless the test fills next_step again.
    return std::exchange(next_step, {});
  }
  void tick_mutations() override {}
  std::vector<std::string> mutations() const override {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& [name, c] : mutation_points) out.push_back(name);
    return out;
  }
  std::optional<std::vector<core::Coord2D>> mutation_coords(const std::string& name) const override {
    std::lock_guard lock(mu_);
    auto it = mutation_points.find(name);
    if (it == mutation_points.end()) return std::nullopt;
    return it->second;
  }
  bool add_behavior(std::uint16_t id, const std::string& b, const std::map<std::string, double>& p) override {
    std::string params;
    // Each parameter brings its own leading space, so an empty map adds nothing to the entry.
    // Values are cut to whole numbers: SPEED 2.0 is logged as " SPEED=2". The map iterates in key
    // order, which keeps the text stable.
    for (const auto& [k, v] : p) params += " " + k + "=" + std::to_string(static_cast<int>(v));
    note("add " + std::to_string(id) + " " + b + params);
    return true;
  }
  std::optional<SpriteStateChange> remove_behavior(std::uint16_t id, const std::string& b) override {
    note("remove " + std::to_string(id) + " " + b);
    // A change is returned even for a behaviour that was not added, carrying just the id. That is
    // enough for the tick to send a state command, seen in the tests as "state 5".
    SpriteStateChange c;
    c.entry.id = id;
    return c;
  }
  bool behavior_finished(std::uint16_t, const std::string& b) const override {
    std::lock_guard lock(mu_);
    // Matched by behaviour name alone, so marking "jump" finished applies to any sprite, and it
    // stays finished for the life of this world.
    return finished.contains(b);
  }
  void set_visible(std::uint16_t id, bool v) override {
    note("visible " + std::to_string(id) + " " + (v ? "1" : "0"));
  }
  void set_solid(std::uint16_t id, bool v) override {
    note("solid " + std::to_string(id) + " " + (v ? "1" : "0"));
  }
  void set_alpha(std::uint16_t id, double a) override {
    note("alpha " + std::to_string(id) + " " + std::to_string(static_cast<int>(a)));
  }
  void set_tag(std::uint16_t id, const std::string& t) override {
    note("tag " + std::to_string(id) + " " + t);
  }
  void remove_sprite(std::uint16_t id) override { note("gone " + std::to_string(id)); }

  std::vector<std::string> take_log() {
    std::lock_guard lock(mu_);
    // Reading empties the log, so an assertion covers just the calls made since the previous
    // take_log.
    return std::exchange(log_, {});
  }
  void set_finished(const std::string& b) {
    std::lock_guard lock(mu_);
    finished.insert(b);
  }

  // Mutable so that the const queries can lock it too.
  mutable std::mutex mu_;
  BehaviorStepResult next_step;
  std::map<std::string, std::vector<core::Coord2D>> mutation_points;
  std::set<std::string> finished;

 private:
  // Takes the lock itself. Callers must not already hold mu_, because std::mutex is not recursive
  // and a second lock from the same thread would be undefined.
  void note(std::string s) {
    std::lock_guard lock(mu_);
    log_.push_back(std::move(s));
  }
  std::vector<std::string> log_;
};

// Turns a graphics command into a short string so that a whole tick can be compared as a list.
// Kinds without a branch become "other" rather than being dropped, so an unexpected command still
// breaks the comparison. Fractions are cut off: an alpha of 0.5 would read as 0.
std::string describe(const gfx::GfxCommand& cmd) {
  using C = gfx::GfxCommand;
  if (const auto* c = std::get_if<C::ShowSprite>(&cmd.v)) return "show " + std::to_string(c->id);
  if (const auto* c = std::get_if<C::HideSprite>(&cmd.v)) return "hide " + std::to_string(c->id);
  if (const auto* c = std::get_if<C::DisableSprite>(&cmd.v)) return "disable " + std::to_string(c->id);
  if (const auto* c = std::get_if<C::SetSpriteAlpha>(&cmd.v))
    return "alpha " + std::to_string(c->id) + " " + std::to_string(static_cast<int>(c->alpha));
  if (const auto* c = std::get_if<C::SetSpriteShader>(&cmd.v)) {
    // A command without a shader name means the shader is cleared, and reads as "shader 3 none".
    std::string s = "shader " + std::to_string(c->id) + " " + c->shader.value_or("none");
    for (const auto& [k, v] : c->params) s += " " + k + "=" + std::to_string(static_cast<int>(v));
    return s;
  }
  if (const auto* c = std::get_if<C::UpdateSpriteShaderParams>(&cmd.v)) {
    std::string s = "params " + std::to_string(c->id);
    for (const auto& [k, v] : c->params) s += " " + k + "=" + std::to_string(static_cast<int>(v));
    return s;
  }
  if (const auto* c = std::get_if<C::SpriteStateUpdate>(&cmd.v)) {
    // One command can carry several sprites; their ids are listed in order, as in "state 3 4".
    std::string s = "state";
    for (const auto& u : c->updates) s += " " + std::to_string(u.id);
    return s;
  }
  return "other";
}

// An interpreter whose patterns come from PATTERN blocks of `source` (the other top-level statements
// run first), with a recording world and the graphics channel's main end kept for inspection.
class Rig {
 public:
  // The order matters: the recording world is installed before setup runs, so setup may replace
  // it, and setup runs before the program, so builtins it registers exist by the time statements
  // and conditions are evaluated.
  explicit Rig(const std::string& source, const std::function<void(Interpreter&)>& setup = {}) {
    auto [end, main] = core::GfxChannel::create();
    main_.emplace(std::move(main));
    InterpreterOptions options;
    options.gfx_channel = std::move(end);
    in = Interpreter::create(std::move(options));
    world = std::make_shared<RecordingWorld>();
    in->shared().world = world;
    if (setup) setup(*in);
    auto program = load_program(source, "main.bas");
    // EXPECT rather than ASSERT, since the ASSERT macros return from the function and cannot be
    // used in a constructor.
    EXPECT_TRUE(program.ok()) << program.error();
    program_ = *program;
    in->set_program_keep_alive(program_);
    for (const auto& st : program_->statements) {
      if (const auto* p = st.as<syntax::stmt::PatternDef>()) {
        // A name that is not a string literal yields null here and is defined under the empty
        // text.
        const auto* name = p->name->as<syntax::Expr::Str>();
        in->patterns().define(name ? name->text : "", p->steps, p->is_loop, program_);
      } else {
        // Runs in source order, so variables, SUBs and event bindings are in place before the
        // first tick.
        execute_lone_statement(st, *in);
      }
    }
  }
  // Asks threads, timers and playback to stop, raises the quit flag, and then waits up to five
  // seconds for context threads, because they work on the interpreter that is destroyed right
  // after this body.
  ~Rig() {
    in->stop_threads();
    in->stop_timers();
    in->stop_pattern_playback();
    in->quit_flag().store(true);
    (void)in->shared().context_threads->wait_idle(5s);
  }
  // One tick; the graphics commands it sent.
  std::vector<std::string> tick() {
    run_behavior_tick(*in);
    return commands();
  }
  std::vector<std::string> commands() {
    std::vector<std::string> out;
    // Draining removes the commands from the channel, so the next call returns just what was sent
    // in between.
    for (const auto& c : main_->drain_commands()) out.push_back(describe(c));
    return out;
  }
  // Waits (bounded) until the global reads `want`.
  bool wait_for(const std::string& var, std::int64_t want) {
    // 400 polls 5 ms apart give up after roughly two seconds. Polling is needed because event
    // handlers run on threads of their own and may finish after the tick has returned.
    for (int i = 0; i < 400; ++i) {
      if (in->get_variable(var).to_integer() == want) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  std::unique_ptr<Interpreter> in;
  std::shared_ptr<RecordingWorld> world;

 private:
  // Optional because both channel ends are made together inside the constructor body, after the
  // members have been initialised.
  std::optional<core::GfxChannelMain> main_;
  std::shared_ptr<const syntax::Program> program_;
};

using Log = std::vector<std::string>;

TEST(Patterns, CommandStepsAllRunInOneTickThenTheSequenceRests) {
  Rig r("PATTERN \"p\"\n SHOW\n HIDE\n SHOW\n SOLID\n GHOST\n FADE SPEED 3\n RETAG \"enemy\"\nEND PATTERN\n");
  r.in->patterns().attach(5, "p");
  // Seven steps give four graphics commands: SOLID, GHOST and RETAG change the world alone, while
  // SHOW, HIDE and FADE also reach the channel.
  EXPECT_EQ(r.tick(), (Log{"show 5", "hide 5", "show 5", "alpha 5 0"}));
  EXPECT_EQ(r.world->take_log(), (Log{"visible 5 1", "visible 5 0", "visible 5 1", "solid 5 1", "solid 5 0",
                                      "alpha 5 0", "tag 5 enemy"}));
  // Without LOOP the sequence stays past its last step. The sprite keeps its pattern but does
  // nothing more.
  EXPECT_EQ(r.tick(), Log{});
  EXPECT_TRUE(r.in->patterns().has_pattern(5));
  EXPECT_EQ(r.in->patterns().pattern_name(5), "p");
}

TEST(Patterns, DurationStepsCountTicks) {
  struct Case {
    std::string duration;
    int remove_tick;  // the tick that removes the behaviour; the next step runs one tick later
  };
  // Fractions are cut off, so 2.9 lasts two ticks. Zero, negative and text durations all count as
  // one tick.
  const Case cases[] = {{"3", 3}, {"2.9", 2}, {"1", 1}, {"0", 1}, {"-5", 1}, {"\"x\"", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.duration);
    Rig r("PATTERN \"p\"\n \"walk\" DURATION " + c.duration + "\n SHOW\nEND PATTERN\n");
    r.in->patterns().attach_with_params(5, "p", {{"SPEED", 2}});
    // Two ticks past the removal show that SHOW runs once. For "3": add at 1, nothing at 2, remove
    // at 3, visible at 4, nothing at 5. For "1" the add and the removal fall in the same tick, in
    // that order.
    for (int t = 1; t <= c.remove_tick + 2; ++t) {
      SCOPED_TRACE(t);
      r.tick();
      Log want;
      if (t == 1) want.push_back("add 5 walk SPEED=2");
      if (t == c.remove_tick) want.push_back("remove 5 walk");
      if (t == c.remove_tick + 1) want.push_back("visible 5 1");
      EXPECT_EQ(r.world->take_log(), want);
    }
  }
}

// A command with WHEN acts on the change from false to true, not while the condition stays true.
// For sprite 5 the values 5, 5, 0, 5, 7 give true, true, false, true, false, so SHOW runs at t = 0
// and again at t = 3.
TEST(Patterns, WhenCommandsActOnConditionsThatBecomeTrue) {
  Rig r("COND = 0\nPATTERN \"p\"\n SHOW WHEN COND = THISSPRITE\nEND PATTERN\n");
  r.in->patterns().attach(5, "p");
  const int conds[] = {5, 5, 0, 5, 7};
  const bool shows[] = {true, false, false, true, false};
  for (int t = 0; t < 5; ++t) {
    SCOPED_TRACE(t);
    r.in->set_variable("COND", Value(std::int64_t{conds[t]}));
    EXPECT_EQ(r.tick(), shows[t] ? Log{"show 5"} : Log{});
  }
}

// Unlike a command, a behaviour with WHEN follows the condition both ways: it is added when the
// condition turns true, left alone while it holds, and removed when it turns false. With 0, 1, 1,
// 0, 0, 1 that means add at t = 1, remove at t = 3 and add again at t = 5.
TEST(Patterns, WhenBehaviourStepsAttachWhileTheConditionHolds) {
  Rig r("COND = 0\nPATTERN \"p\"\n \"glow\" WHEN COND = 1\nEND PATTERN\n");
  r.in->patterns().attach(5, "p");
  const int conds[] = {0, 1, 1, 0, 0, 1};
  const Log logs[] = {{}, {"add 5 glow"}, {}, {"remove 5 glow"}, {}, {"add 5 glow"}};
  for (int t = 0; t < 6; ++t) {
    SCOPED_TRACE(t);
    r.in->set_variable("COND", Value(std::int64_t{conds[t]}));
    const auto cmds = r.tick();
    EXPECT_EQ(r.world->take_log(), logs[t]);
    // A removal sends the sprite's resulting state.
    EXPECT_EQ(cmds, t == 3 ? Log{"state 5"} : Log{});
  }
}

// A behaviour step with neither DURATION nor WHEN holds the sequence until the world reports the
// behaviour finished. The next step then runs in the same tick as the removal, whereas after a
// DURATION it waits for the following tick.
TEST(Patterns, UntilDoneWaitsForTheBehaviourToFinish) {
  Rig r("PATTERN \"p\"\n \"jump\"\n SHOW\nEND PATTERN\n");
  r.in->patterns().attach(5, "p");
  r.tick();
  EXPECT_EQ(r.world->take_log(), Log{"add 5 jump"});
  r.tick();
  EXPECT_EQ(r.world->take_log(), Log{});
  r.world->set_finished("jump");
  r.tick();
  EXPECT_EQ(r.world->take_log(), (Log{"remove 5 jump", "visible 5 1"}));
}

// COND never changes, so a second SHOW can come only from the restart clearing what the WHEN step
// remembered. The restart waits for the next tick, which is why one tick does not repeat the
// steps.
TEST(Patterns, LoopingRestartsAndForgetsTheWhenMemory) {
  for (bool looping : {false, true}) {
    SCOPED_TRACE(looping);
    Rig r(std::string("COND = 1\nPATTERN \"p\"") + (looping ? " LOOP" : "") +
          "\n SHOW WHEN COND = 1\n HIDE\nEND PATTERN\n");
    r.in->patterns().attach(5, "p");
    EXPECT_EQ(r.tick(), (Log{"show 5", "hide 5"}));
    EXPECT_EQ(r.tick(), looping ? (Log{"show 5", "hide 5"}) : Log{});
  }
}

TEST(Patterns, FinishingAStepForgetsOnlyTheLaterWhenSteps) {
  Rig r("C = 1\nPATTERN \"p\"\n SHOW WHEN C = 1\n \"walk\" DURATION 2\n HIDE WHEN C = 1\nEND PATTERN\n");
  r.in->patterns().attach(5, "p");
  // HIDE acts although "walk" before it is still running: WHEN steps further on are watched while
  // an earlier step holds the sequence.
  EXPECT_EQ(r.tick(), (Log{"show 5", "hide 5"}));
  EXPECT_EQ(r.tick(), Log{"state 5"});  // the duration ends and forgets the later WHEN step
  EXPECT_EQ(r.tick(), Log{"hide 5"});   // which acts again; the earlier one does not
  EXPECT_EQ(r.tick(), Log{});
}

TEST(Patterns, GotoPatternSwitchesOnTheNextTick) {
  Rig r(
      "N$ = \"b\"\nPATTERN \"a\"\n GOTOPATTERN \"b\"\n SHOW\nEND PATTERN\n"
      "PATTERN \"b\"\n HIDE\n GOTOPATTERN N$\nEND PATTERN\n");
  r.in->patterns().attach(5, "a");
  // The switch ends the turn, so the SHOW after it does not run and "b" starts one tick later.
  EXPECT_EQ(r.tick(), Log{});
  EXPECT_EQ(r.in->patterns().pattern_name(5), "b");
  EXPECT_EQ(r.tick(), Log{"hide 5"});
  // Written with a variable, the name is the empty text, which names no pattern.
  EXPECT_EQ(r.in->patterns().pattern_name(5), "");
  EXPECT_EQ(r.tick(), Log{});
  // Differs from attach, which ignores an undefined name: here the sprite keeps a pattern that has
  // no steps to play.
  EXPECT_TRUE(r.in->patterns().has_pattern(5));
}

// DISABLE does not move the sequence on, so it is repeated each tick and SHOW is never reached.
// The pattern itself stays attached.
TEST(Patterns, DisableEndsTheTurnOnEveryTick) {
  Rig r("PATTERN \"p\"\n DISABLE\n SHOW\nEND PATTERN\n");
  r.in->patterns().attach(5, "p");
  for (int t = 0; t < 3; ++t) {
    EXPECT_EQ(r.tick(), Log{"disable 5"});
    EXPECT_EQ(r.world->take_log(), Log{"gone 5"});
  }
}

TEST(Patterns, AttachDetachAndRedefinition) {
  Rig r("PATTERN \"p\"\n SHOW\nEND PATTERN\n");
  auto& pr = r.in->patterns();
  pr.attach(5, "undefined");
  EXPECT_FALSE(pr.has_pattern(5));
  EXPECT_EQ(pr.pattern_name(5), std::nullopt);
  pr.attach(5, "p");
  // Attaching an undefined name is ignored and leaves the earlier pattern in place.
  pr.attach(5, "undefined");
  EXPECT_EQ(pr.pattern_name(5), "p");
  // A redefinition is seen from the sprite's current step on.
  auto hide = load_program("PATTERN \"p\"\n HIDE\nEND PATTERN\n", "x.bas");
  ASSERT_TRUE(hide.ok());
  const auto* def = (*hide)->statements[0].as<syntax::stmt::PatternDef>();
  // The loaded program is handed over with its steps, as the rig does, so that the syntax tree
  // they belong to has an owner.
  pr.define("p", def->steps, false, *hide);
  // The sprite was attached while "p" still meant SHOW; HIDE runs because the steps are taken from
  // the current definition, not fixed at attach time.
  EXPECT_EQ(r.tick(), Log{"hide 5"});
  pr.detach(5);
  EXPECT_FALSE(pr.has_pattern(5));
  EXPECT_EQ(r.tick(), Log{});
}

TEST(Patterns, ConditionsMayQueryAndChangePatternsDuringTheTick) {
  // Builtins standing in for HASPATTERN and for a FUNCTION that attaches or detaches patterns.
  auto setup = [](Interpreter& in) {
    in.functions().register_builtin(builtins::BuiltinFunction::make(
        "HASPAT", {"id"}, [](builtins::BuiltinHost& host, std::vector<Value> a) {
          return Value(std::int64_t{host.sprite_has_pattern(static_cast<std::uint16_t>(a[0].to_integer()))});
        }));
    in.functions().register_builtin(builtins::BuiltinFunction::make(
        "ATTACHQ", {"id"}, [](builtins::BuiltinHost& host, std::vector<Value> a) {
          // Builtin bodies always run on an interpreter context.
          static_cast<Interpreter&>(host).patterns().attach(static_cast<std::uint16_t>(a[0].to_integer()),
                                                            "q");
          return Value(std::int64_t{1});
        }));
    // Returns 1 so that the condition holds, and so HIDE still runs in the very turn that detached
    // the sprite.
    in.functions().register_builtin(builtins::BuiltinFunction::make(
        "DETACH", {"id"}, [](builtins::BuiltinHost& host, std::vector<Value> a) {
          static_cast<Interpreter&>(host).patterns().detach(static_cast<std::uint16_t>(a[0].to_integer()));
          return Value(std::int64_t{1});
        }));
  };
  // Both sides of the AND must hold, so SHOW proves that the query and the attach went through in
  // mid-tick. Sprite 5's condition is still true in the second tick and therefore sends no second
  // "show 5".
  Rig r(
      "PATTERN \"p\"\n SHOW WHEN HASPAT(THISSPRITE) = 1 AND ATTACHQ(6) = 1\nEND PATTERN\n"
      "PATTERN \"q\"\n HIDE WHEN DETACH(THISSPRITE) = 1\nEND PATTERN\n",
      setup);
  r.in->patterns().attach(5, "p");
  auto done = std::make_shared<std::promise<std::vector<std::string>>>();
  auto result = done->get_future();
  // The ticks run on a detached thread and report through a promise, so a deadlock becomes a
  // failed assertion after ten seconds instead of a hung test run.
  std::thread([&r, done] {
    auto first = r.tick();
    auto second = r.tick();  // sprite 6, attached during sprite 5's turn, plays from this tick on
    first.insert(first.end(), second.begin(), second.end());
    done->set_value(first);
  }).detach();
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready) << "the tick waited on its own locks";
  EXPECT_EQ(result.get(), (Log{"show 5", "hide 6"}));
  // Sprite 6 detached itself during its turn: its played state is not written back.
  EXPECT_FALSE(r.in->patterns().has_pattern(6));
  EXPECT_TRUE(r.in->patterns().has_pattern(5));
}

TEST(Patterns, BEventFiresTheEventWithTheSpriteId) {
  Rig r(
      "GOT = 0\nSUB ONBANG(ID)\n GOT = ID\nEND SUB\nCALL EVENT ONBANG() AS \"bang\"\n"
      "PATTERN \"p\"\n BEVENT \"bang\"\nEND PATTERN\n");
  r.in->patterns().attach(9, "p");
  r.tick();
  // GOT starts at 0, so 9 can come only from the sprite id passed to the handler.
  EXPECT_TRUE(r.wait_for("GOT", 9));
}

TEST(Playback, WorldStepsBecomeGraphicsCommandsAndFrameEvents) {
  Rig r("FID = 0\nFN = 0\nSUB W(ID, N)\n FID = ID\n FN = N\nEND SUB\nCALL EVENT W() AS \"walk_FRAME\"\n");
  SpriteStateChange a;
  a.entry.id = 3;
  // Reads as shader, parameter, value: this entry becomes "shader 3 glow power=2".
  a.shader_applies.push_back({"glow", "power", 2.0f});
  a.shader_param_updates.push_back({"glow", "t", 1.0f});
  a.shader_clears.push_back("old");
  SpriteStateChange b;
  b.entry.id = 4;
  r.world->next_step.updates.push_back(a);
  r.world->next_step.updates.push_back(b);
  r.world->next_step.expired = {9};
  // The entry holds behaviour, frame and sprite. The event name is the behaviour plus "_FRAME",
  // and the handler receives the sprite first: ID = 3, N = 2.
  r.world->next_step.events.push_back({"walk", 2, 3});
  // Shader work goes out first, as applies, parameter updates, then clears; a single state command
  // for both sprites follows, and expired sprites are disabled last.
  EXPECT_EQ(r.tick(),
            (Log{"shader 3 glow power=2", "params 3 t=1", "shader 3 none", "state 3 4", "disable 9"}));
  EXPECT_TRUE(r.wait_for("FID", 3));
  EXPECT_TRUE(r.wait_for("FN", 2));
  EXPECT_EQ(r.tick(), Log{});  // no updates: no state command
}

// The tick copies the world's coordinates into a variable that already holds a mutation and marks
// it registered. N shares its name with a mutation point but holds a number, so it keeps its 5.
TEST(Playback, MutationVariablesFollowTheWorld) {
  Rig r("M = MUTATION((0, 0))\nN = 5\n");
  r.world->mutation_points["M"] = {core::Coord2D{1, 2}};
  r.world->mutation_points["N"] = {core::Coord2D{3, 4}};
  r.tick();
  // Held in a local so that the pointers returned by as_mutation stay valid for the checks below.
  const Value m = r.in->get_variable("M");
  ASSERT_NE(m.as_mutation(), nullptr);
  EXPECT_EQ(m.as_mutation()->coords, (std::vector<core::Coord2D>{{1, 2}}));
  EXPECT_TRUE(m.as_mutation()->registered);
  EXPECT_EQ(r.in->get_variable("N").to_integer(), 5);
}

TEST(Playback, OneThreadTicksAboutSixtyTimesASecondAndHoldsStillWhilePaused) {
  Rig r("");
  auto& pr = r.in->patterns();
  start_pattern_threads(*r.in, "SCREEN");
  // A second start must not add a thread; two of them would tick at double the rate.
  start_pattern_threads(*r.in, "SCREEN");
  EXPECT_EQ(r.in->shared().context_threads->live(), 1u);
  std::this_thread::sleep_for(500ms);
  const auto ticks = pr.tick_count();
  // Sixty ticks a second would give about 30 in 500 ms. The low bound leaves room for a slow
  // machine, the high one catches a loop that runs too fast.
  EXPECT_GE(ticks, 5u);
  EXPECT_LE(ticks, 40u);
  r.in->pause_flag().store(true);
  // Lets a tick already under way finish before the count is read.
  std::this_thread::sleep_for(100ms);
  const auto paused = pr.tick_count();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(pr.tick_count(), paused);
  r.in->pause_flag().store(false);
  pr.stop_playback();
  EXPECT_TRUE(r.in->shared().context_threads->wait_idle(3s));
  EXPECT_FALSE(pr.playback_started());
}

TEST(Scenes, FramesRecordIntoTheInnermostFrameOnly) {
  auto in = Interpreter::create({});
  // With no frame open the tracking call has no effect, and popping yields nothing.
  in->scene_track_images("lost");
  EXPECT_EQ(in->pop_scene(), std::nullopt);
  SceneFrame frame;
  frame.name = "outer";
  in->push_scene(frame);
  frame.name = "inner";
  in->push_scene(frame);
  in->scene_track_layers(3);
  EXPECT_EQ(in->fork_context()->pop_scene(), std::nullopt);  // a child starts with no frames
  auto inner = in->pop_scene();
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->name, "inner");
  EXPECT_EQ(inner->layers, std::vector<std::uint8_t>{3});
  // These go to "outer", which is innermost again after the pop. Recording twice shows what is
  // kept: images, behaviours and timers keep duplicates, while sprite patterns are a set and hold
  // 5 once.
  for (int i = 0; i < 2; ++i) {
    in->scene_track_images("img");
    in->scene_track_sprite_patterns(5);
    in->scene_track_sprite_behaviors(5, "walk");
    in->scene_track_timers("t");
  }
  auto outer = in->pop_scene();
  ASSERT_TRUE(outer);
  EXPECT_TRUE(outer->layers.empty());
  EXPECT_EQ(outer->images, (std::vector<std::string>{"img", "img"}));
  EXPECT_EQ(outer->sprite_patterns, std::set<std::uint16_t>{5});
  EXPECT_EQ(outer->sprite_behaviors.at(5), (std::vector<std::string>{"walk", "walk"}));
  EXPECT_EQ(outer->timers, (std::vector<std::string>{"t", "t"}));
  EXPECT_EQ(in->pop_scene(), std::nullopt);
}

TEST(Registries, RenderCallbacksAreKeyedByUpperCasedName) {
  RenderRegistry reg;
  EXPECT_TRUE(reg.snapshot().empty());
  reg.add("Hud", "draw", {Value(std::int64_t{1})});
  // Same key as "Hud", so it replaces the first entry instead of adding one. The SUB name is
  // upper-cased as well, as the snapshot shows.
  reg.add("HUD", "other", {});
  auto snap = reg.snapshot();
  ASSERT_EQ(snap.size(), 1u);
  EXPECT_EQ(snap[0].sub_name, "OTHER");
  // The result tells whether a callback of that name existed.
  EXPECT_FALSE(reg.remove("nobody"));
  EXPECT_TRUE(reg.remove("hud"));
  EXPECT_TRUE(reg.snapshot().empty());
}

TEST(Registries, FinishedHandlerThreadsAreNotKeptForever) {
  Rig r("SUB H()\nEND SUB\nCALL EVENT H() AS \"go\"\n");
  for (int i = 0; i < 50; ++i) fire_event("go", {}, *r.in);
  ASSERT_TRUE(r.in->shared().context_threads->wait_idle(10s));
  // Event names ignore case, so this counts under "event:go" as well. After 51 firings at most two
  // threads may still be tracked, so the list does not grow with the number of firings.
  fire_event("GO", {}, *r.in);
  EXPECT_LE(r.in->threads().tracked("event:go"), 2u);
}

}  // namespace
}  // namespace zv::interpreter

namespace zv::interpreter {
namespace {

// The world every run gets: a pattern's behaviour step moves a real sprite tick by tick, the tick
// sends its state, and the pattern goes on once the behaviour has finished.
TEST(Playback, TheRunsOwnWorldMovesSpritesAndFinishesBehaviours) {
  // Setup runs after the rig has installed its recorder, so the real SpriteWorld takes its place,
  // and the checks go through in->world().
  Rig r("PATTERN \"p\"\n \"fade\"\n HIDE\nEND PATTERN\n",
        [](Interpreter& in) { in.shared().world = std::make_shared<SpriteWorld>(); });
  auto& world = r.in->world();
  world.create_sprite(5, 10, 20, "ship", std::nullopt);
  // Alpha runs from 1 to 0 over two ticks while the velocity adds 3 to x per tick. The velocity
  // has no end of its own, yet the behaviour counts as finished once the alpha is done.
  world.define_behavior("fade", {sprites::BehaviorAction::Alpha{1.0, 0.0, 2.0},
                                 sprites::BehaviorAction::Velocity{3.0, 0.0}},
                        {});
  r.in->patterns().attach(5, "p");
  EXPECT_EQ(r.tick(), Log{"state 5"});  // every sprite is reported; then the pattern attaches "fade"
  EXPECT_EQ(r.tick(), Log{"state 5"});  // t = 0
  EXPECT_EQ(r.tick(), Log{"state 5"});  // t = 1
  EXPECT_EQ(r.tick(), (Log{"state 5", "hide 5"}));  // t = 2 finishes it: detached, then HIDE
  const auto s = world.sprite_state(5);
  ASSERT_TRUE(s);
  // Three moving ticks, t = 0, 1 and 2, take x from 10 to 19. The first tick does not move the
  // sprite, because the world steps before the pattern attaches "fade".
  EXPECT_EQ(s->x, 19);
  EXPECT_EQ(s->alpha, 0.0);
  EXPECT_TRUE(world.behavior_names(5).empty());
  // HIDE updates the sprite in the world as well as sending the graphics command.
  EXPECT_FALSE(s->visible);
}

}  // namespace
}  // namespace zv::interpreter
