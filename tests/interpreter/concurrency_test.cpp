// Timers, CALL THREAD, events, render callbacks, SET STATE, scenes and COOLDOWN, run as programs.
// Timing margins are generous: a test never depends on exact scheduling.
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "builtins/function.h"
#include "interpreter/playback.h"
#include "interpreter/runtime.h"
#include "program_support.h"

namespace zv::interpreter {
namespace {

using testing::Outcome;
using testing::ProgramTest;

class Concurrency : public ProgramTest {
 protected:
  // Starts the playback thread before the program runs, as the first SCREEN does.
  static void with_playback(Interpreter& in) { start_pattern_threads(in, "SCREEN"); }
  // Runs `source` and then `after`, which must not be reached: the program stops with one runtime error
  // and prints nothing.
  Outcome run_to_error(const std::string& source, const std::function<void(Interpreter&)>& setup = {},
                       const std::string& after = "PRINT \"after\"") {
    auto o = run(source + "\n" + after + "\n", "", setup);
    EXPECT_EQ(o.run.error_reports.size(), 1u) << o.err;
    EXPECT_EQ(o.out, "");
    return o;
  }
};

// A LEN builtin of one parameter, for the call forms that must refuse builtins.
void add_len(Interpreter& in) {
  in.functions().register_builtin(builtins::BuiltinFunction::make(
      "LEN", {"s"}, [](builtins::BuiltinHost&, std::vector<Value>) { return Value(std::int64_t{1}); }));
}

TEST_F(Concurrency, TimersOfOneNameInAnyCaseReplaceEachOther) {
  auto o = run(R"(A = 0
B = 0
SUB TA()
  A = A + 1
END SUB
SUB TB()
  B = B + 1
END SUB
CALL TIMER TA() EVERY 300 MILLISECONDS AS "Tick"
CALL TIMER TB() EVERY 10 MILLISECONDS AS "TICK"
DELAY 600
STOP TIMER "tick"
PRINT A
PRINT B > 3
)");
  EXPECT_EQ(o.out, "0\n1\n");
  EXPECT_TRUE(o.run.error_reports.empty()) << o.err;
}

TEST_F(Concurrency, AfterRunsOnceAndStopTimerPreventsTheRun) {
  auto o = run(R"(ONCE = 0
NEVER = 0
SUB T1(K, UNBOUND)
  ONCE = ONCE + K
  SEEN = UNBOUND
END SUB
SUB T2()
  NEVER = 1
END SUB
SEEN = -1
UNBOUND = 42
CALL TIMER T1(5) AFTER 20 MILLISECONDS AS "once"
CALL TIMER T2() AFTER 150 MILLISECONDS AS "never"
STOP TIMER "NEVER"
STOP TIMER "nobody"
W = 0
DO WHILE ONCE = 0 AND W < 1000
  W = W + 1
  DELAY 5
LOOP
DELAY 300
PRINT ONCE; NEVER; SEEN
)");
  // The unbound second parameter reads the global of that name.
  EXPECT_EQ(o.out, "5 0 42\n");
}

TEST_F(Concurrency, StopWithoutANameStopsEveryTimerAndEveryThread) {
  auto o = run(R"(C = 0
T = 0
SUB TICK()
  C = C + 1
END SUB
SUB SPIN()
  T = 1
  DELAY 200
  T = 2
END SUB
CALL TIMER TICK() EVERY 5 MILLISECONDS AS "a"
CALL TIMER TICK() EVERY 7 MILLISECONDS AS "b"
CALL THREAD SPIN() AS "s"
W = 0
DO WHILE (T = 0 OR C = 0) AND W < 1000
  W = W + 1
  DELAY 5
LOOP
STOP TIMER
STOP THREAD
DELAY 50
C1 = C
DELAY 300
PRINT C = C1; C1 > 0; T
)");
  EXPECT_EQ(o.out, "1 1 1\n");
}

TEST_F(Concurrency, EveryZeroRunsBackToBack) {
  auto o = run(R"(C = 0
SUB TICK()
  C = C + 1
END SUB
CALL TIMER TICK() EVERY 0 SECONDS AS "busy"
W = 0
DO WHILE C <= 20 AND W < 1000
  W = W + 1
  DELAY 5
LOOP
STOP TIMER "busy"
PRINT C > 20
)");
  EXPECT_EQ(o.out, "1\n");
}

TEST_F(Concurrency, CallFormsRefuseBuiltinsMissingSubsAndBadIntervals) {
  struct Case {
    std::string source, message, hint;
  };
  const Case cases[] = {
      {"CALL TIMER NOPE() EVERY 1 SECOND AS \"t\"", "Undefined SUB for CALL TIMER: NOPE",
       "Make sure the SUB is defined before CALL TIMER"},
      {"CALL TIMER LEN(\"x\") EVERY 1 SECOND AS \"t\"",
       "CALL TIMER requires a BASIC SUB, not native function: LEN", "Define the timer callback as a SUB"},
      {"CALL THREAD NOPE() AS \"t\"", "Undefined SUB for CALL THREAD: NOPE",
       "Make sure the SUB is defined before CALL THREAD"},
      {"CALL THREAD LEN(\"x\") AS \"t\"", "CALL THREAD requires a BASIC SUB, not native function: LEN",
       "Define the thread entry point as a SUB"},
      {"CALL RENDER NOPE() AS \"r\"", "Undefined SUB for CALL RENDER: NOPE",
       "Make sure the SUB is defined before CALL RENDER"},
      {"CALL RENDER LEN(\"x\") AS \"r\"", "CALL RENDER requires a BASIC SUB, not native function: LEN",
       "Define the render callback as a SUB"},
      {"SUB T()\nEND SUB\nCALL TIMER T() EVERY -5 MILLISECONDS AS \"t\"",
       "Invalid interval for CALL TIMER: -5", "The interval must be a number from 0 up, not too large"},
      {"SUB T()\nEND SUB\nCALL TIMER T() AFTER 99999999999999999999999.0 SECONDS AS \"t\"",
       "Invalid interval for CALL TIMER: ", "The interval must be a number from 0 up, not too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    auto o = run_to_error(c.source, add_len);
    EXPECT_EQ(o.error()["keyword"], "CALL");
    EXPECT_EQ(o.error()["message"].get<std::string>().substr(0, c.message.size()), c.message);
    EXPECT_EQ(o.error()["hint"], c.hint);
  }
}

TEST_F(Concurrency, ThreadRunsBesideTheMainProgram) {
  // Each side waits for the other: only concurrent runs get through.
  auto o = run(R"(READY = 0
DONE = 0
SUB WORKER(N)
  DO WHILE READY = 0
    YIELD
  LOOP
  DONE = N
END SUB
CALL THREAD WORKER(7) AS "w"
READY = 1
DO WHILE DONE = 0
  YIELD
LOOP
PRINT DONE
)");
  EXPECT_EQ(o.out, "7\n");
}

// The first context uses its globals without their locks only while no other context exists: once it
// forks one, updates from both sides take the lock and none is lost.
TEST_F(Concurrency, UpdatesFromTwoThreadsAreNotLost) {
  {
    auto in = Interpreter::create({});
    EXPECT_TRUE(in->variables().solo());
    auto child = in->fork_context();
    EXPECT_FALSE(in->variables().solo());
    child.reset();
    EXPECT_FALSE(in->variables().solo());  // a registry once shared stays shared
  }
  auto o = run(R"(C = 0
READY = 0
DONE = 0
SUB ADD_UP()
  FOR K = 1 TO 40000
    C = C + 1
    IF K MOD 5000 = 0 THEN
      DELAY 0
    END IF
  NEXT K
END SUB
SUB WORKER()
  READY = 1
  CALL ADD_UP()
  DONE = 1
END SUB
CALL THREAD WORKER() AS "w"
DO WHILE READY = 0
  YIELD
LOOP
CALL ADD_UP()
DO WHILE DONE = 0
  YIELD
LOOP
PRINT C
)");
  EXPECT_EQ(o.out, "80000\n");
  EXPECT_TRUE(o.run.error_reports.empty()) << o.err;
}

TEST_F(Concurrency, StopThreadStopsBeforeTheNextTopLevelStatement) {
  auto o = run(R"(S = 0
SUB STEPS()
  S = 1
  DELAY 300
  S = 2
END SUB
CALL THREAD STEPS() AS "Steps"
W = 0
DO WHILE S = 0 AND W < 1000
  W = W + 1
  DELAY 5
LOOP
STOP THREAD "STEPS"
DELAY 500
PRINT S
)");
  EXPECT_EQ(o.out, "1\n");
}

TEST_F(Concurrency, ProgramEndStopsAThreadThatLoopsForever) {
  const auto start = std::chrono::steady_clock::now();
  auto o = run(R"(X = 0
SUB LOOPER()
  DO
    X = X + 1
    YIELD
  LOOP
END SUB
CALL THREAD LOOPER() AS "spin"
DO WHILE X < 3
  YIELD
LOOP
PRINT "end"
)");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(o.out, "end\n");
  EXPECT_TRUE(o.run.error_reports.empty()) << o.err;
  EXPECT_FALSE(o.run.exit_code.has_value());
  EXPECT_LT(took, std::chrono::seconds(4));
}

// A runner whose SUB loops for ever, with the work two calls deep inside a FOR inside the DO, is
// stopped whichever way it is asked to: after the stop (and the statement under way, given a moment
// where the stop does not wait for it) it runs not once more. N counts its passes.
TEST_F(Concurrency, ALoopingRunnerStopsEveryWayItIsAsked) {
  const std::string subs = R"(N = 0
SUB BUMP()
  N = N + 1
END SUB
SUB WORK()
  FOR K = 1 TO 2
    CALL BUMP()
  NEXT
END SUB
SUB LOOPER()
  DO
    CALL WORK()
    YIELD
  LOOP
END SUB
SUB IDLE()
END SUB
)";
  const std::string started = "W = 0\nDO WHILE N < 4 AND W < 3000\n  W = W + 1\n  DELAY 1\nLOOP\n";
  struct Case {
    std::string name;
    std::string start;  // starts LOOPER
    std::string stop;   // then, once it runs, this asks it to stop
  };
  const std::string thread = "CALL THREAD LOOPER() AS \"looper\"\n";
  const std::string timer = "CALL TIMER LOOPER() AFTER 1 MILLISECONDS AS \"looper\"\n";
  const std::string handler = "CALL EVENT LOOPER() AS \"looper\"\nEVENT \"looper\"\n";
  // A moment for the statement under way, where the stop does not wait for it.
  const std::string settle = "DELAY 20\n";
  for (const Case& c : std::vector<Case>{
           {"STOP THREAD", thread, "STOP THREAD \"looper\"\n" + settle},
           {"CALL THREAD of the same name", thread, "CALL THREAD IDLE() AS \"LOOPER\"\n" + settle},
           {"END SCENE of a thread", "BEGIN SCENE \"s\"\n" + thread, ""},
           {"STOP TIMER", timer, "STOP TIMER \"looper\"\n" + settle},
           {"END SCENE of a timer", "BEGIN SCENE \"s\"\n" + timer, ""},
           {"STOP THREAD of the event", handler, "STOP THREAD \"looper\"\n" + settle},
           {"END SCENE of an event handler", "BEGIN SCENE \"s\"\n" + handler, ""},
       }) {
    SCOPED_TRACE(c.name);
    const bool scene = c.start.rfind("BEGIN SCENE", 0) == 0;
    auto o = run(subs + c.start + started + (scene ? "END SCENE\n" : c.stop) +
                 "A = N\nDELAY 100\nPRINT A >= 4; N - A\n");
    EXPECT_EQ(o.out, "1 0\n");
    EXPECT_TRUE(o.run.error_reports.empty()) << o.err;
  }
  // The run's end: nothing of the runner runs once the program has ended.
  std::shared_ptr<core::VariableRegistry> vars;
  auto o = run(subs + thread + started + "PRINT \"end\"\n", "",
               [&](Interpreter& in) { vars = in.shared().variables; });
  EXPECT_EQ(o.out, "end\n");
  ASSERT_TRUE(vars);
  auto passes = [&] {
    for (const auto& b : vars->globals_snapshot())
      if (b.name == "N") return b.value.to_integer();
    return std::int64_t{-1};
  };
  const std::int64_t at_end = passes();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(passes(), at_end);
  EXPECT_GE(at_end, 4);
}

// A recursion without end stops with the depth error on the main line and in a thread alike, also
// when each call holds so many nested blocks that the stack, not the count of calls, runs short first.
// D is the depth reached.
TEST_F(Concurrency, EndlessRecursionEndsWithTheDepthErrorOnEveryThread) {
  std::string nested = "SUB DOWN(n)\n  DELAY 0\n";  // each level renews the statement budget
  for (int i = 0; i < 60; ++i) nested += "IF n > 0 THEN\n";
  nested += "D = n\nCALL DOWN(n + 1)\n";
  for (int i = 0; i < 60; ++i) nested += "END IF\n";
  nested += "END SUB\n";
  const std::string plain = "SUB DOWN(n)\n  D = n\n  CALL DOWN(n + 1)\nEND SUB\n";
  for (const std::string& sub : {plain, nested}) {
    for (const std::string start : {"CALL DOWN(1)\n", "CALL THREAD DOWN(1) AS \"deep\"\nDELAY 20000\n"}) {
      SCOPED_TRACE(start + (sub == plain ? "plain" : "nested"));
      std::shared_ptr<core::VariableRegistry> vars;
      auto o = run("D = 0\n" + sub + start + "PRINT \"after\"\n", "",
                   [&](Interpreter& in) { vars = in.shared().variables; });
      ASSERT_EQ(o.run.error_reports.size(), 1u) << o.err;
      EXPECT_NE(o.error()["message"].get<std::string>().find("Too many nested SUB and FUNCTION calls"),
                std::string::npos);
      EXPECT_EQ(o.out, "");
      std::int64_t depth = 0;
      for (const auto& b : vars->globals_snapshot())
        if (b.name == "D") depth = b.value.to_integer();
      // The count of calls ends a plain recursion; the stack, one whose calls each hold many blocks,
      // before that count in a thread (sooner still in a sanitizer build, whose frames are far larger).
      if (sub == plain)
        EXPECT_EQ(depth, 4000);
      else
        EXPECT_GT(depth, 10);
    }
  }
}

TEST_F(Concurrency, ARuntimeErrorInAThreadEndsTheWholeProgram) {
  auto o = run(R"(SUB BAD()
  X = 1 / 0
END SUB
CALL THREAD BAD() AS "bad"
DO
  YIELD
LOOP
)");
  ASSERT_EQ(o.run.error_reports.size(), 1u) << o.err;
  EXPECT_EQ(o.error()["message"], "Division by zero");
  EXPECT_EQ(o.run.exit_code, 1);
}

TEST_F(Concurrency, ARefusedThreadIsARuntimeError) {
  auto refuse = [](Interpreter& in) { in.shared().context_threads->set_stack_bytes(std::size_t{1} << 62); };
  for (const std::string stmt : {"CALL THREAD T() AS \"w\"", "CALL TIMER T() AFTER 1 SECOND AS \"w\"",
                                 "CALL EVENT T() AS \"w\"\nEVENT \"w\""}) {
    SCOPED_TRACE(stmt);
    auto o = run_to_error("SUB T()\nEND SUB\n" + stmt, refuse);
    EXPECT_NE(o.error()["message"].get<std::string>().find("Cannot start"), std::string::npos);
  }
}

TEST_F(Concurrency, EventsRunTheirHandlerWithBoundArguments) {
  auto o = run(R"(GOT = 0
CALLS = 0
X = 5
SUB HIT(V)
  GOT = V
END SUB
SUB OTHER()
  CALLS = CALLS + 1
END SUB
CALL EVENT HIT(X) AS "Boom"
X = 9
EVENT "nobody"
EVENT "BOOM"
N = 0
DO WHILE GOT = 0 AND N < 500
  N = N + 1
  DELAY 5
LOOP
PRINT GOT
CALL EVENT OTHER() AS "boom"
GOT = 0
EVENT "boom"
N = 0
DO WHILE CALLS = 0 AND N < 1000
  N = N + 1
  DELAY 5
LOOP
DELAY 50
PRINT GOT; CALLS
)");
  EXPECT_EQ(o.out, "5\n0 1\n");
  EXPECT_TRUE(o.run.error_reports.empty()) << o.err;
}

TEST_F(Concurrency, EventHandlerErrors) {
  struct Case {
    std::string source, message;
  };
  const Case cases[] = {
      {"SUB H(A)\nEND SUB\nCALL EVENT H() AS \"hit\"\nEVENT \"Hit\"",
       "Event handler 'H' expects 1 arguments, but 0 were provided"},
      {"CALL EVENT NOPE() AS \"hit\"\nEVENT \"Hit\"", "No SUB named 'NOPE' found for event 'Hit'"},
      {"CALL EVENT LEN() AS \"hit\"\nEVENT \"hit\"",
       "Event handler 'LEN' must be a SUB, not a native function"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    auto o = run_to_error(c.source, add_len);
    EXPECT_EQ(o.error()["keyword"], "EVENT");
    EXPECT_EQ(o.error()["message"], c.message);
  }
}

TEST_F(Concurrency, StopThreadWithAnEventNameStopsItsRunningHandlers) {
  auto o = run(R"(S = 0
SUB H()
  S = 1
  DELAY 300
  S = 2
END SUB
CALL EVENT H() AS "slow"
EVENT "slow"
W = 0
DO WHILE S = 0 AND W < 1000
  W = W + 1
  DELAY 5
LOOP
STOP THREAD "SLOW"
DELAY 500
PRINT S
)");
  EXPECT_EQ(o.out, "1\n");
}

// INSTATE$ comes with the builtin catalogue; this stand-in reads the same context accessor.
void add_instate(Interpreter& in) {
  in.functions().register_builtin(
      builtins::BuiltinFunction::make("INSTATENOW", {}, [](builtins::BuiltinHost& host, std::vector<Value>) {
        return Value(std::int64_t{host.in_current_state() ? 1 : 0});
      }));
  in.functions().register_builtin(
      builtins::BuiltinFunction::make("STATENAME$", {}, [](builtins::BuiltinHost& host, std::vector<Value>) {
        return Value(host.current_state().value_or("<none>"));
      }));
}

TEST_F(Concurrency, SetStateRunsTheStateSubInlineAndTracksTheCurrentState) {
  auto o = run(R"(PRINT "start"; INSTATENOW(); STATENAME$()
SUB A()
  PRINT "A"; INSTATENOW()
  SET STATE "B"
  PRINT "back in A"; INSTATENOW(); STATENAME$()
END SUB
SUB B()
  PRINT "B"; INSTATENOW()
  EXIT SUB
  PRINT "not reached"
END SUB
FOR I = 1 TO 2
  SET STATE "A"
NEXT I
PRINT "end"; INSTATENOW(); STATENAME$()
)",
               "", add_instate);
  EXPECT_EQ(o.out, "start 1 <none>\nA 1\nB 1\nback in A 0 B\nA 1\nB 1\nback in A 0 B\nend 0 B\n");
  EXPECT_TRUE(o.run.error_reports.empty()) << o.err;
}

TEST_F(Concurrency, SetStateErrors) {
  struct Case {
    std::string source, message;
  };
  const Case cases[] = {
      {"SUB IDLE()\nEND SUB\nSET STATE \"idle\"", "No SUB named 'idle' found for SET STATE"},
      {"SET STATE \"INSTATENOW\"", "SET STATE requires a BASIC SUB, not native function: 'INSTATENOW'"},
      {"SUB LOOPY()\n  SET STATE \"LOOPY\"\nEND SUB\nSET STATE \"LOOPY\"",
       "Too many nested SET STATE handlers (more than 4000) in 'LOOPY'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    auto o = run_to_error(c.source, add_instate, "PRINT \"after\"; STATENAME$()");
    EXPECT_EQ(o.error()["keyword"], "SET STATE");
    EXPECT_EQ(o.error()["message"], c.message);
  }
}

TEST_F(Concurrency, RenderCallbacksRunOnEveryTickWithArgumentsBoundOnce) {
  auto o = run(R"(N = 0
M = 0
SUB DRAW(K)
  N = N + K
END SUB
SUB TWO(A, B)
  M = 1
END SUB
K0 = 2
CALL RENDER DRAW(K0) AS "hud"
CALL RENDER TWO(1) AS "mismatch"
K0 = 100
W = 0
DO WHILE N < 10 AND W < 500
  W = W + 1
  DELAY 5
LOOP
CALL RENDER DRAW(1) AS "HUD"
STOP RENDER "HUD"
STOP RENDER "nobody"
DELAY 50
N1 = N
DELAY 150
PRINT N >= 10; N MOD 2; N = N1; M
)",
               "", with_playback);
  EXPECT_EQ(o.out, "1 0 1 0\n");
  EXPECT_TRUE(o.run.error_reports.empty()) << o.err;
}

TEST_F(Concurrency, CooldownCountsPlaybackTicks) {
  auto o = run(R"(TICKS = 0
C = 0
SUB COUNT()
  TICKS = TICKS + 1
END SUB
CALL RENDER COUNT() AS "count"
DO
  COOLDOWN 10
    C = C + 1
  END COOLDOWN
  YIELD
LOOP UNTIL TICKS >= 60
PRINT C >= 4 AND C <= 8; C
)",
               "", with_playback);
  EXPECT_EQ(o.out.substr(0, 2), "1 ") << o.out;
}

TEST_F(Concurrency, SceneStopsWhatItStarted) {
  auto o = run(R"(TC = 0
GOT = 0
INNER = 0
SUB TICK()
  TC = TC + 1
END SUB
SUB H()
  GOT = 1
END SUB
SUB STARTER()
  CALL TIMER INNERTICK() EVERY 10 MILLISECONDS AS "inner"
END SUB
SUB INNERTICK()
  INNER = INNER + 1
END SUB
SUB DRAW()
END SUB
BEGIN SCENE "level"
  CALL TIMER TICK() EVERY 10 MILLISECONDS AS "t"
  CALL EVENT H() AS "e"
  CALL THREAD STARTER() AS "starter"
  W = 0
  DO WHILE (TC = 0 OR INNER = 0) AND W < 1000
    W = W + 1
    DELAY 5
  LOOP
END SCENE
DELAY 50
A = TC
I = INNER
EVENT "e"
DELAY 200
PRINT TC = A; A > 0; GOT; INNER > I
STOP TIMER
)");
  // The timer that the thread's SUB started belongs to no scene and keeps running.
  EXPECT_EQ(o.out, "1 1 0 1\n");
  EXPECT_TRUE(o.run.error_reports.empty()) << o.err;
}

TEST_F(Concurrency, StressGameEndsCleanly) {
  const auto source =
      testing::slurp(std::filesystem::path(ZV_SOURCE_DIR) / "tests/interpreter/games/stress/main.bas");
  ASSERT_FALSE(source.empty());
  auto o = run(source, "", with_playback);
  EXPECT_EQ(o.out, "last 1999\ntimers 1\nevents 1\nrenders 1\n");
  EXPECT_TRUE(o.run.error_reports.empty()) << o.err;
}

}  // namespace
}  // namespace zv::interpreter
