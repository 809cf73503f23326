// The executor's debugger hook, PAUSE with a window, and the loops over the sprite world, driven by
// a fake debugger, a fake world and the input state set from the test.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "builtins/input_state.h"
#include "interpreter/debug_hook.h"
#include "interpreter/graphics_bus.h"
#include "interpreter/statement_handlers.h"
#include "program_support.h"
#include "sprites/behavior_world.h"
#include "syntax/graphics_statements.h"

namespace zv::interpreter::testing {
namespace {

using namespace std::chrono_literals;
using sprites::CollisionEntry;
using sprites::EmptyBehaviorWorld;

// Records every location it is asked about and breaks at chosen lines; at a break it notes the line
// and the value of `watch` at that moment.
class FakeDebugger final : public DebugHook {
 public:
  // With no break lines given, should_break returns false for every line, so a break recorded then
  // must come from a DEBUGGER statement; an empty watch leaves the value out of the notes.
  explicit FakeDebugger(std::set<std::uint64_t> break_lines = {}, std::string watch = "")
      : break_lines_(std::move(break_lines)), watch_(std::move(watch)) {}

  // Statements of program threads come through here as well as those of the main program, so the
  // lock covers the record. The file name is overwritten only when the location carries one, and
  // the last one seen stays.
  bool should_break(const StatementLocation& where, Interpreter&) override {
    std::lock_guard lock(mu_);
    asked_.push_back(where.line);
    if (where.file) file_ = *where.file;
    return break_lines_.contains(where.line);
  }
  // The variable is read before the lock is taken, so mu_ is not held during the call into the
  // interpreter. A note is the line alone, such as "2", or line and value, such as "3=11".
  void on_break(const syntax::Statement& s, Interpreter& in) override {
    std::string note = std::to_string(s.line);
    if (!watch_.empty()) note += "=" + in.get_variable(watch_).display();
    std::lock_guard lock(mu_);
    breaks_.push_back(note);
  }

  // Returns a copy made under the lock, so a test can compare it while a program thread may still
  // be adding to the record.
  std::vector<std::uint64_t> asked() const {
    std::lock_guard lock(mu_);
    return asked_;
  }
  std::vector<std::string> breaks() const {
    std::lock_guard lock(mu_);
    return breaks_;
  }
  std::string file() const {
    std::lock_guard lock(mu_);
    return file_;
  }

 private:
  mutable std::mutex mu_;
  std::set<std::uint64_t> break_lines_;
  std::string watch_;
  // Holds one entry per question in the order asked, so a line inside a loop appears once for each
  // pass.
  std::vector<std::uint64_t> asked_;
  std::vector<std::string> breaks_;
  std::string file_;
};

class DebuggerHookTest : public ProgramTest {};

TEST_F(DebuggerHookTest, AskedBeforeEveryStatementAndBreaksBeforeItRuns) {
  auto dbg = std::make_shared<FakeDebugger>(std::set<std::uint64_t>{3}, "X");
  auto o = run("x = 1\nFOR i = 1 TO 2\n  x = x + 10\nNEXT i\nPRINT x\n", "",
               [&](Interpreter& in) { in.set_debugger(dbg); });
  EXPECT_EQ(o.out, "21\n");
  // The FOR line, its body line twice, then PRINT; the first line too.
  EXPECT_EQ(dbg->asked(), (std::vector<std::uint64_t>{1, 2, 3, 3, 5}));
  // The break comes before the statement at line 3 runs: x has not been added to yet.
  EXPECT_EQ(dbg->breaks(), (std::vector<std::string>{"3=1", "3=11"}));
  // file_ starts empty, so this also shows that a location with a file name reached should_break.
  EXPECT_EQ(dbg->file(), "main.bas");
}

TEST_F(DebuggerHookTest, DebuggerStatementBreaksOnlyWhenAttached) {
  const std::string source = "PRINT \"a\"\nDEBUGGER\nPRINT \"b\"\n";
  auto dbg = std::make_shared<FakeDebugger>();
  auto with = run(source, "", [&](Interpreter& in) { in.set_debugger(dbg); });
  EXPECT_EQ(with.out, "a\nb\n");
  EXPECT_EQ(dbg->breaks(), (std::vector<std::string>{"2"}));

  // The same source with no debugger attached: the DEBUGGER statement prints nothing, reports no
  // error and lets the next line run.
  auto without = run(source);
  EXPECT_EQ(without.out, "a\nb\n");
  EXPECT_TRUE(without.run.error_reports.empty());
}

TEST_F(DebuggerHookTest, ThreadBodiesShareTheDebugger) {
  auto dbg = std::make_shared<FakeDebugger>(std::set<std::uint64_t>{2});
  auto o = run("SUB worker()\n  PRINT \"in thread\"\nEND SUB\nCALL THREAD worker() AS \"w\"\nDELAY 200\n", "",
               [&](Interpreter& in) { in.set_debugger(dbg); });
  EXPECT_EQ(o.out, "in thread\n");
  EXPECT_EQ(dbg->breaks(), (std::vector<std::string>{"2"}));
}

TEST(DebuggerHook, ForkedContextSharesDebuggerAndDetachingStopsAsking) {
  auto in = Interpreter::create({});
  auto dbg = std::make_shared<FakeDebugger>();
  in->set_debugger(dbg);
  // Each check makes a fresh fork, so what is tested is the debugger a context has at the moment
  // it is forked, not what happens to forks made earlier.
  EXPECT_EQ(in->fork_context()->debugger(), dbg.get());
  in->set_debugger(nullptr);
  EXPECT_EQ(in->fork_context()->debugger(), nullptr);
}

// A statement reached once the context has ended or the window is closed does not run and is not
// counted, but the debugger is still asked about it.
TEST(DebuggerHook, AskedAboutStatementsThatWillNotRun) {
  for (const bool by_quit : {false, true}) {
    SCOPED_TRACE(by_quit ? "quit" : "ended");
    auto program = load_program("x = 1\nx = 2\n", "main.bas");
    ASSERT_TRUE(program.ok()) << program.error();
    auto in = Interpreter::create({});
    auto dbg = std::make_shared<FakeDebugger>(std::set<std::uint64_t>{2}, "X");
    in->set_debugger(dbg);
    // Runs normally and sets x to 1, so the later checks can tell a skipped second statement
    // (still 1) from one that ran (2).
    execute_lone_statement((*program)->statements[0], *in);
    if (by_quit)
      in->quit_flag() = true;
    else
      in->set_ended();
    // Sampled after the flag is set and before the second statement, so any counting of that
    // statement would show as a difference.
    const auto counted = in->shared().statement_counter.load();
    execute_lone_statement((*program)->statements[1], *in);
    EXPECT_EQ(in->shared().statement_counter.load(), counted);
    EXPECT_EQ(in->get_variable("X").display(), "1");
    EXPECT_EQ(dbg->asked(), (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(dbg->breaks(), (std::vector<std::string>{"2=1"}));
  }
}

// While the pause flag is set no statement runs; clearing it lets the run go on, closing the window
// ends it at once.
TEST_F(ProgramTest, PauseFlagHoldsTheRunUntilClearedOrQuit) {
  for (const bool quit : {false, true}) {
    SCOPED_TRACE(quit ? "quit" : "cleared");
    // The releaser thread takes its own copy of this handle, so the flags it writes through stay
    // alive even if the run's interpreter is gone first.
    std::shared_ptr<RunShared> shared;
    std::thread releaser;
    const auto start = std::chrono::steady_clock::now();
    auto o = run("PRINT \"ran\"\n", "", [&](Interpreter& in) {
      shared = in.shared_handle();
      // Set in the setup callback, before the program's first statement, so the PRINT is already
      // held when it is reached.
      in.pause_flag() = true;
      // One assignment serves both cases: with quit true it writes true to the quit flag, with
      // quit false it writes false to the pause flag.
      releaser = std::thread([shared, quit] {
        std::this_thread::sleep_for(200ms);
        (quit ? *shared->quit_flag : *shared->pause_flag) = quit;
      });
    });
    releaser.join();
    const auto waited = std::chrono::steady_clock::now() - start;
    // The empty output in the quit case shows that PRINT was still being held when the flag went
    // up, and that quitting did not let it through.
    EXPECT_EQ(o.out, quit ? "" : "ran\n");
    EXPECT_GE(waited, 200ms);
    EXPECT_LT(waited, 2s);
  }
}

// Another thread closing the window or pausing reaches a program that runs statements without
// waiting (its statements pass their checks in batches): the run stops, or holds until cleared.
TEST_F(ProgramTest, FlagsSetByAnotherThreadReachABusyLoop) {
  for (const bool quit : {true, false}) {
    SCOPED_TRACE(quit ? "quit" : "pause");
    std::thread setter;
    const auto start = std::chrono::steady_clock::now();
    // The count to 30000000 bounds the loop if a flag is never noticed. The program would then
    // print "done", so the empty output expected below means it was stopped or held first.
    auto o = run("n = 0\nDO\n  n = n + 1\n  DELAY 0\n  IF n = 30000000 THEN EXIT DO\nLOOP\nPRINT \"done\"\n", "",
                 [&](Interpreter& in) {
                   setter = std::thread([shared = in.shared_handle(), quit] {
                     std::this_thread::sleep_for(50ms);
                     if (quit) {
                       *shared->quit_flag = true;
                       // Leaves the pause flag alone, so this pass tests quitting a running
                       // program, while the other tests quitting a paused one.
                       return;
                     }
                     *shared->pause_flag = true;
                     std::this_thread::sleep_for(100ms);
                     *shared->quit_flag = true;  // still paused: no further statement ran
                   });
                 });
    setter.join();
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(o.run.error_reports.empty()) << o.err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  }
}

// ---------------------------------------------------------------------------------------------------
// PAUSE with a window: the input state is set from the test.

class PauseTest : public ::testing::Test {
 protected:
  // The input state is static and shared by all tests in the process, so it is reset here and
  // again in TearDown; a key left down by one test would otherwise count as held in the next.
  void SetUp() override {
    builtins::InputState::reset();
    auto program = load_program("PAUSE\n", "main.bas");
    ASSERT_TRUE(program.ok()) << program.error();
    program_ = *program;
    in_ = Interpreter::create({});
    // No real window is opened: the flag on the bus is what makes PAUSE wait on the input state
    // that the tests set.
    in_->graphics_bus().set_has_window(true);
  }
  void TearDown() override { builtins::InputState::reset(); }

  // std::launch::async puts PAUSE on its own thread at once; a deferred task would not start under
  // wait_for. The returned future's destructor blocks until the task ends, so a test must make
  // PAUSE end before it lets go of the future.
  std::future<void> start_pause() {
    return std::async(std::launch::async, [this] { execute_lone_statement(program_->statements[0], *in_); });
  }

  // Held by the fixture because the task started by start_pause uses the statement and the
  // interpreter while the test body goes on.
  std::shared_ptr<const syntax::Program> program_;
  std::unique_ptr<Interpreter> in_;
};

TEST_F(PauseTest, HeldKeyMustBeReleasedThenANewPressEndsIt) {
  using builtins::InputState;
  InputState::key_down("A");
  // A known starting count for the last check: 500 plus one for the PAUSE itself gives the 501
  // expected in yield_mark.
  in_->shared().statement_counter = 500;
  auto done = start_pause();
  EXPECT_EQ(done.wait_for(80ms), std::future_status::timeout) << "a key held from before ended PAUSE";
  InputState::key_up("A");
  EXPECT_EQ(done.wait_for(80ms), std::future_status::timeout) << "PAUSE ended without a key press";
  InputState::key_down("B");
  // The status is kept and asserted only after quit is set, because a failing ASSERT_EQ returns
  // and the destructor of done would then wait for a PAUSE that nothing ends.
  const auto status = done.wait_for(2s);
  in_->quit_flag() = true;  // a PAUSE that failed to end does not hang the test
  ASSERT_EQ(status, std::future_status::ready);
  EXPECT_EQ(InputState::last_key(), "") << "the key that ended PAUSE is read again by INKEY$";
  EXPECT_EQ(in_->shared().yield_mark.load(), 501u);
}

TEST_F(PauseTest, QuitOrEndEndsTheWaitAtOnce) {
  using builtins::InputState;
  for (const bool key_held : {false, true}) {
    for (const bool by_quit : {false, true}) {
      SCOPED_TRACE(std::string(key_held ? "key held, " : "no key, ") + (by_quit ? "quit" : "ended"));
      // Called by hand for each combination, since the quit or ended state of the last interpreter
      // would end the next PAUSE at once. The previous done has gone out of scope by then, so its
      // task has finished before in_ is replaced.
      SetUp();
      if (key_held) InputState::key_down("A");
      auto done = start_pause();
      ASSERT_EQ(done.wait_for(50ms), std::future_status::timeout);
      if (by_quit)
        in_->quit_flag() = true;
      else
        in_->set_ended();
      EXPECT_EQ(done.wait_for(1s), std::future_status::ready);
      // Set in the ended case too, so that a PAUSE which ignored the end still finishes and the
      // destructor of done does not block.
      in_->quit_flag() = true;
    }
  }
}

// ---------------------------------------------------------------------------------------------------
// FOR SPRITES and FOR COLLISIONS against a fake world.

class FakeWorld final : public EmptyBehaviorWorld {
 public:
  // SET SPRITE TAG from the body adds the sprite to the world's tag table.
  void set_tag(std::uint16_t id, const std::string& tag) override {
    std::lock_guard lock(mu);
    tags[tag].push_back(id);
  }
  // Takes the id out of every tag's list; the collision pairs and boundary hits keep it.
  void remove_sprite(std::uint16_t id) override {
    std::lock_guard lock(mu);
    for (auto& [t, ids] : tags) std::erase(ids, id);
  }
  std::vector<std::uint16_t> sprite_ids_with_tag(const std::string& tag) const override {
    std::lock_guard lock(mu);
    // Counted even for an unknown tag; mutable because the query is const. SpriteListIsTakenOnce
    // relies on it to show that a loop asks once.
    ++tag_queries;
    auto it = tags.find(tag);
    return it == tags.end() ? std::vector<std::uint16_t>{} : it->second;
  }
  std::vector<std::pair<std::uint16_t, std::uint16_t>> collisions_of() const override { return pairs; }
  void clear_boundaries() override {
    std::lock_guard lock(mu);
    boundary_hits.clear();
  }
  // Sprite pairs come first with an empty boundary name, then boundary hits with -1 in place of
  // the second sprite. The sample world gives (1, 2, ""), (3, 4, "") and (5, -1, "floor"), an
  // order the expected outputs depend on.
  std::vector<CollisionEntry> collision_pairs() const override {
    std::vector<CollisionEntry> out;
    for (const auto& [a, b] : pairs) out.push_back({a, b, ""});
    for (const auto& [id, name] : boundary_hits) out.push_back({id, -1, name});
    return out;
  }

  mutable std::mutex mu;
  std::map<std::string, std::vector<std::uint16_t>> tags;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> pairs;
  std::vector<std::pair<std::uint16_t, std::string>> boundary_hits;
  mutable int tag_queries = 0;
};

struct WorldLoopCase {
  // Becomes part of the GoogleTest test name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  const char* source;
  const char* expected_out;
};

// Each case starts from a fresh sample_world. With two variables FOR COLLISIONS leaves out the
// boundary hit of sprite 5; a third variable brings it in. After a finished loop the variable
// keeps the last id, 9 for "enemy", while a loop with no sprites leaves it as it was.
const WorldLoopCase kWorldLoops[] = {
    {"SpritesInOrder", "FOR SPRITES s, \"enemy\"\n  PRINT s\nNEXT SPRITE\n", "3\n7\n9\n"},
    {"SpritesTagIsDisplayText", "t = 42\nFOR SPRITES s, t\n  PRINT s\nNEXT SPRITE\n", "1\n"},
    {"SpritesUnknownTagRunsNoBody",
     "s = 5\nFOR SPRITES s, \"none\"\n  PRINT \"never\"\nNEXT SPRITE\nPRINT s\n", "5\n"},
    {"SpritesExitForLeavesOnlyThisLoop",
     "FOR SPRITES s, \"enemy\"\n  IF s = 7 THEN\n    EXIT FOR\n  END IF\n  PRINT s\nNEXT SPRITE\n"
     "FOR SPRITES s, \"enemy\"\n  PRINT \"again\"; s\nNEXT SPRITE\n",
     "3\nagain 3\nagain 7\nagain 9\n"},
    {"SpritesGotoOutOfBody",
     "FOR SPRITES s, \"enemy\"\n  PRINT s\n  GOTO out\nNEXT SPRITE\nPRINT \"skipped\"\nout:\nPRINT \"out\"; "
     "s\n",
     "3\nout 3\n"},
    {"SpritesReturnFromSub",
     "FUNCTION first_enemy()\n  FOR SPRITES s, \"enemy\"\n    RETURN s * 10\n  NEXT SPRITE\n  RETURN -1\nEND "
     "FUNCTION\nPRINT first_enemy()\nPRINT \"next\"\n",
     "30\nnext\n"},
    {"CollisionPairsOnly", "FOR COLLISIONS a, b\n  PRINT a; b\nNEXT COLLISION\n", "1 2\n3 4\n"},
    {"CollisionsWithBoundaries", "FOR COLLISIONS a, b, w\n  PRINT a; b; \"[\" + w + \"]\"\nNEXT COLLISION\n",
     "1 2 []\n3 4 []\n5 -1 [floor]\n"},
    {"CollisionsExitFor",
     "FOR COLLISIONS a, b, w\n  PRINT a\n  EXIT FOR\nNEXT COLLISION\nFOR i = 1 TO 2\n  PRINT \"i\"; i\nNEXT "
     "i\n",
     "1\ni 1\ni 2\n"},
    {"BoundaryClearEmptiesTheWorldsBoundaries",
     "BOUNDARY CLEAR\nFOR COLLISIONS a, b, w\n  PRINT a; b; w\nNEXT COLLISION\n", "1 2 \n3 4 \n"},
    {"CollisionsEndStops", "FOR COLLISIONS a, b\n  PRINT a\n  END\nNEXT COLLISION\nPRINT \"never\"\n", "1\n"},
    // Inside a SUB the loops' variables are the call's own, as a FOR counter there is.
    {"SpritesVariableInASubIsTheCallsOwn",
     "s = 5\nSUB Each()\n  FOR SPRITES s, \"enemy\"\n  NEXT SPRITE\n  PRINT s\nEND SUB\nCALL Each()\nPRINT s\n",
     "9\n5\n"},
    {"CollisionVariablesInASubAreTheCallsOwn",
     "a = 5\nb = 6\nw = \"x\"\nSUB Each()\n  FOR COLLISIONS a, b, w\n  NEXT COLLISION\n  PRINT a; b; w\nEND SUB\n"
     "CALL Each()\nPRINT a; b; w\n",
     "5 -1 floor\n5 6 x\n"},
};

std::shared_ptr<FakeWorld> sample_world() {
  auto world = std::make_shared<FakeWorld>();
  // The tag "42" is there for the case whose tag is the number 42, which has to be turned into
  // text to match it.
  world->tags = {{"enemy", {3, 7, 9}}, {"42", {1}}};
  world->pairs = {{1, 2}, {3, 4}};
  world->boundary_hits = {{5, "floor"}};
  return world;
}

class WorldLoopTest : public ProgramTest, public ::testing::WithParamInterface<WorldLoopCase> {};

TEST_P(WorldLoopTest, Runs) {
  auto world = sample_world();
  auto o = run(GetParam().source, "", [&](Interpreter& in) { in.shared().world = world; });
  EXPECT_EQ(o.out, GetParam().expected_out);
  // GoogleTest evaluates the streamed part only when the check fails, so front() is not called on
  // an empty list.
  EXPECT_TRUE(o.run.error_reports.empty()) << o.run.error_reports.front();
}

INSTANTIATE_TEST_SUITE_P(Cases, WorldLoopTest, ::testing::ValuesIn(kWorldLoops),
                         [](const auto& info) { return std::string(info.param.name); });

// Runs the top-level statements of `source` on `in` one by one.
void run_statements(const std::string& source, Interpreter& in) {
  auto program = load_program(source, "main.bas");
  // ASSERT_TRUE returns from this helper only, which must therefore return void; the calling test
  // goes on with its own checks.
  ASSERT_TRUE(program.ok()) << program.error();
  for (const auto& st : (*program)->statements) execute_lone_statement(st, in);
}

TEST(WorldLoops, VariablesGetIntegerIdsAndStringBoundary) {
  auto in = Interpreter::create({});
  in->shared().world = sample_world();
  run_statements("FOR SPRITES s, \"enemy\"\nNEXT SPRITE\nFOR COLLISIONS a, b, w\nNEXT COLLISION\n", *in);
  ASSERT_FALSE(in->has_ended());
  // The loops have no body, so the variables hold what the last pass gave them: s is 9, and a, b
  // and w are 5, -1 and "floor". Getting -1 back shows that the missing second sprite is not
  // squeezed into an unsigned 16-bit id, which would read 65535.
  EXPECT_TRUE(in->get_variable("S").is_integer());
  EXPECT_EQ(in->get_variable("S").to_integer(), 9);
  EXPECT_TRUE(in->get_variable("A").is_integer());
  EXPECT_EQ(in->get_variable("B").to_integer(), -1);
  EXPECT_TRUE(in->get_variable("B").is_integer());
  EXPECT_EQ(in->get_variable("W").display(), "floor");
  EXPECT_EQ(in->get_variable("W").kind(), core::ValueKind::String);
}

// The body tags a new sprite while the loop runs: the loop still visits only the sprites it started with.
TEST(WorldLoops, SpriteListIsTakenOnce) {
  // Handlers are registered outside any one interpreter, so this stays in force until it is reset
  // below. The lambda captures nothing and reaches the fake world through the interpreter it is
  // given.
  set_statement_handler(syntax::KindIndex::SetSpriteTag, [](const syntax::Statement& s, Interpreter& in) {
    const auto& t = *s.as<syntax::stmt::SetSpriteTag>();
    in.world().set_tag(static_cast<std::uint16_t>(eval_expression(*t.id, in).to_integer()),
                       eval_expression(*t.tag, in).display());
  });
  auto in = Interpreter::create({});
  auto world = sample_world();
  in->shared().world = world;
  // The three passes tag sprites 50, 51 and 52, so "enemy" grows from 3 ids to 6. A loop that read
  // the list again on each pass would keep finding new sprites and not end.
  run_statements(
      "n = 0\nFOR SPRITES s, \"enemy\"\n  SET SPRITE 50 + n TAG \"enemy\"\n  n = n + 1\nNEXT SPRITE\n", *in);
  // Put back before the checks, so the handler does not carry over into other tests in the
  // process.
  set_statement_handler(syntax::KindIndex::SetSpriteTag, nullptr);
  EXPECT_EQ(in->get_variable("N").to_integer(), 3);
  EXPECT_EQ(world->tag_queries, 1);
  EXPECT_EQ(world->tags["enemy"].size(), 6u);
}

TEST_F(ProgramTest, WorldLoopsOverAnEmptyWorldRunNoBody) {
  // No world is set in the run, unlike in the cases above: both loops must find nothing to visit,
  // raise no error and let the PRINT after them run.
  auto o =
      run("FOR SPRITES s, \"x\"\n  PRINT s\nNEXT SPRITE\nFOR COLLISIONS a, b, w\n  PRINT a\nNEXT "
          "COLLISION\nPRINT \"ok\"\n");
  EXPECT_EQ(o.out, "ok\n");
  EXPECT_TRUE(o.run.error_reports.empty());
}

}  // namespace
}  // namespace zv::interpreter::testing
