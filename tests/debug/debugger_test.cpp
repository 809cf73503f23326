// The debugger behind the statement hook, driven by a scripted client over real programs: where it
// stops and why, how far each step goes, and what it answers.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "debug/debugger.h"
#include "debug_support.h"
#include "interpreter/interpreter.h"

namespace zv::debug::testing {
namespace {

// Line numbers are those of the text (from 1).
constexpr const char* kCalls =
    "SUB inner()\n"      // 1
    "  q = 2\n"          // 2
    "END SUB\n"          // 3
    "SUB outer()\n"      // 4
    "  CALL inner()\n"   // 5
    "  r = 3\n"          // 6
    "END SUB\n"          // 7
    "score = 1\n"        // 8
    "CALL outer()\n"     // 9
    "score = 5\n"        // 10
    "PRINT score\n";     // 11

std::shared_ptr<Debugger> debugger_with(const std::shared_ptr<ScriptedClient>& client,
                                        std::vector<std::string> breakpoints = {}) {
  auto d = std::make_shared<Debugger>(DebugMode::Programmatic, client);
  for (const auto& b : breakpoints) EXPECT_TRUE(d->add_breakpoint_text(b)) << b;
  return d;
}

TEST(DebugBreakpointMatch, FileNamesCompareByLastComponentWithoutCase) {
  struct Row {
    const char* breakpoint;
    const char* file;  // nullptr: the location has no file
    std::uint64_t line;
    bool matches;
  } rows[] = {
      {"15", "main.tivra", 15, true},
      {"15", "lib/other.bas", 15, true},
      {"15", nullptr, 15, true},
      {"15", "main.tivra", 16, false},
      {"main.tivra:15", "lib/Main.TIVRA", 15, true},
      {"dir/main.tivra:15", "main.tivra", 15, true},
      {"main.tivra:15", nullptr, 15, false},
      {"main.tivra:15", "main.tivr", 15, false},
      {"main.tivra:15", "xmain.tivra", 15, false},
      {"0", "main.tivra", 0, true},  // parsed, but no statement is ever on line 0
  };
  for (const Row& r : rows) {
    auto b = DebugBreakpoint::parse(r.breakpoint);
    ASSERT_TRUE(b) << r.breakpoint;
    std::string file = r.file ? r.file : "";
    EXPECT_EQ(b->matches(r.file ? &file : nullptr, r.line), r.matches) << r.breakpoint << " at " << file;
  }
}

TEST(DebugBreakpointParse, TextForms) {
  struct Row {
    const char* text;
    bool valid;
    const char* file;
    std::uint64_t line;
  } rows[] = {
      {"15", true, nullptr, 15},
      {" +15 ", true, nullptr, 15},
      {"main.tivra:15", true, "main.tivra", 15},
      {"c:/games/main.tivra:15", true, "c:/games/main.tivra", 15},
      {":7", true, "", 7},
      {"main.tivra:", false, nullptr, 0},
      {"x", false, nullptr, 0},
      {"-3", false, nullptr, 0},
      {"+", false, nullptr, 0},
      {"1 5", false, nullptr, 0},
      {"18446744073709551615", true, nullptr, 18446744073709551615ULL},
      {"18446744073709551616", false, nullptr, 0},
  };
  for (const Row& r : rows) {
    auto b = DebugBreakpoint::parse(r.text);
    ASSERT_EQ(b.has_value(), r.valid) << r.text;
    if (!b) continue;
    EXPECT_EQ(b->line, r.line) << r.text;
    ASSERT_EQ(b->file != nullptr, r.file != nullptr) << r.text;
    if (r.file) {
      EXPECT_EQ(*b->file, r.file);
    }
  }
  EXPECT_EQ(DebugBreakpoint::parse("a/b.bas:3")->text(), "a/b.bas:3");
  EXPECT_EQ(DebugBreakpoint::parse("3")->text(), "3");
}

TEST(DebuggerFormatValue, EveryKind) {
  auto array = core::ArrayRef::new_filled({3, 4}, core::Value(0));
  ASSERT_TRUE(array.ok());
  core::Mutation m;
  m.coords = {{1, 2}, {-3, 40}};
  struct Row {
    core::Value value;
    const char* text;
    const char* type;
  } rows[] = {
      {core::Value("say \"hi\""), "\"say \"hi\"\"", "STRING"},
      {core::Value(42), "42", "INTEGER"},
      {core::Value(2.5), "2.5", "FLOAT"},
      {core::Value(core::Range{{1}, {10}}), "([1]) - ([10])", "RANGE"},
      {core::Value(core::Range{{1, 2}, {3, 4}}), "([1, 2]) - ([3, 4])", "RANGE"},
      {core::Value(array.value()), "[Array: 12 elements, shape [3, 4]]", "ARRAY"},
      {core::Value(m), "Mutation[(1, 2), (-3, 40)]", "MUTATION"},
      {core::Value(core::Mutation{}), "Mutation[]", "MUTATION"},
      {core::Value(core::Coordinate{{1.5, 2}}), "(1.5, 2)", "COORDINATE"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Debugger::format_value(r.value), r.text);
    EXPECT_EQ(type_name(r.value), r.type);
  }
}

TEST(DebuggerResolve, LineMapForStatementsWithoutFile) {
  Debugger d(DebugMode::Programmatic, nullptr);
  auto map = std::make_shared<LineMap>();
  auto lib = std::make_shared<const std::string>("lib.bas");
  for (std::uint32_t i = 1; i <= 12; ++i) map->push_back(LineMapEntry{lib, 100 + i});
  d.set_line_map(map);
  EXPECT_EQ(d.resolve_location({nullptr, 12, 1}), (DebugLocation{"lib.bas", 112}));
  EXPECT_EQ(d.resolve_location({nullptr, 13, 1}), (DebugLocation{std::nullopt, 13}));
  const std::string main = "main.bas";
  EXPECT_EQ(d.resolve_location({&main, 5, 1}),
            (DebugLocation{"main.bas", 5}));
}

TEST(DebuggerStops, BreakpointStopsBeforeEveryMatchingStatementAndEvaluates) {
  auto client = std::make_shared<ScriptedClient>();
  // "\u017Fcore" (a long s) upper-cases in full to SCORE, but the program reads no such variable.
  client->script = {{command::Evaluate{"score"}, command::Evaluate{"nothing"}, command::Evaluate{"\u017Fcore"},
                     command::Continue{}}};
  const std::string loop = "FOR i = 1 TO 3\n  score = i\nNEXT i\n";
  auto d = debugger_with(client, {"main.bas:10"});
  run_debugged(kCalls, d);
  EXPECT_EQ(client->stops(), (std::vector<std::string>{"breakpoint:10"}));
  auto evals = client->events_of<event::EvaluateResult>();
  ASSERT_EQ(evals.size(), 3u);
  EXPECT_EQ(evals[0].expression, "SCORE");
  EXPECT_EQ(evals[0].value, "1");
  EXPECT_EQ(evals[0].type, "FLOAT");  // number literals are floats
  EXPECT_TRUE(evals[0].found);
  EXPECT_EQ(evals[1].expression, "NOTHING");
  EXPECT_EQ(evals[1].value, "0");
  EXPECT_FALSE(evals[1].found);
  EXPECT_EQ(evals[2].expression, "\u017FCORE");
  EXPECT_EQ(evals[2].value, "0");
  EXPECT_FALSE(evals[2].found);
  EXPECT_EQ(client->events_of<event::Continued>().size(), 1u);

  // In a loop: once per pass.
  auto looping = std::make_shared<ScriptedClient>();
  run_debugged(loop, debugger_with(looping, {"2"}));
  EXPECT_EQ(looping->stops(), (std::vector<std::string>{"breakpoint:2", "breakpoint:2", "breakpoint:2"}));
}

// Two names read by the debugger at each of three stops at `line` while `source` runs its fast ways:
// the values seen, two per stop, all FLOATs.
void expect_evaluations_at(const std::string& source, const std::string& line, const std::string& first,
                           const std::string& second, const std::vector<std::string>& values) {
  auto client = std::make_shared<ScriptedClient>();
  const std::vector<DebugCommand> look = {command::Evaluate{first}, command::Evaluate{second}, command::Continue{}};
  client->script = {look, look, look};
  run_debugged(source, debugger_with(client, {line}));
  EXPECT_EQ(client->stops(), std::vector<std::string>(3, "breakpoint:" + line));
  auto evals = client->events_of<event::EvaluateResult>();
  ASSERT_EQ(evals.size(), values.size());
  for (std::size_t k = 0; k < evals.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(evals[k].value, values[k]);
    EXPECT_EQ(evals[k].type, "FLOAT");
  }
}

// A loop's counter read by the debugger mid-loop, while the body runs its fast ways: the FLOAT the
// program sees, pass by pass, also after the program changed it.
TEST(DebuggerStops, EvaluatesALoopCounterMidLoop) {
  expect_evaluations_at("s = 0\nFOR i = 1 TO 6\n  s = s + i * 2 - 1\n  IF i = 2 THEN i = i + 2.5\nNEXT i\n", "3", "i",
                        "s", {"1", "0", "2", "1", "5.5", "4"});
}

// A FUNCTION's local that the program updates in place, by its own value and the loop's counter, read
// by the debugger mid-loop with the counter: the FLOATs the program sees, pass by pass.
TEST(DebuggerStops, EvaluatesALocalUpdatedInPlace) {
  expect_evaluations_at("FUNCTION f(n)\n  w = 0.5\n  FOR j = 1 TO n\n    w = w * j + 1\n    w = w + 0\n  NEXT j\n"
                        "  RETURN w\nEND FUNCTION\nPRINT f(3)\n",
                        "5", "w", "j", {"1.5", "1", "4", "2", "13", "3"});
}

// A FUNCTION's parameter and local read by the debugger mid-call, at each depth of a recursion whose
// body reads the parameter through its fast ways: the innermost call's values, then the caller's again.
TEST(DebuggerStops, EvaluatesAParameterMidCall) {
  expect_evaluations_at(
      "FUNCTION f(n)\n  s = n * 2\n  IF n > 1 THEN s = s + f(n - 1)\n  RETURN s + n\nEND FUNCTION\nPRINT f(3)\n", "4",
      "n", "s", {"1", "2", "2", "7", "3", "15"});
}

// A recursion whose body starts with `IF ... THEN RETURN ...`: the parameter read by the debugger at the
// IF, in each call down to the one that returns there, with a global the calls see by name.
TEST(DebuggerStops, EvaluatesAParameterAtALeadingGuard) {
  expect_evaluations_at("FUNCTION f(n)\n  IF n < 1 THEN\n    RETURN n + 0.5\n  END IF\n  RETURN f(n - 1) * 2 + n\n"
                        "END FUNCTION\nk = 1.5\nPRINT f(2)\n",
                        "2", "n", "k", {"2", "1.5", "1", "1.5", "0", "1.5"});
}

TEST(DebuggerStops, StepDepths) {
  struct Row {
    const char* name;
    std::vector<std::vector<DebugCommand>> script;
    std::vector<std::string> stops;
  } rows[] = {
      {"step in enters the call",
       {{command::StepIn{}}, {command::StepIn{}}, {command::Continue{}}},
       {"breakpoint:9", "step:5", "step:2"}},
      {"next inside a SUB stays at its depth",
       {{command::StepIn{}}, {command::Next{}}, {command::Next{}}, {command::Continue{}}},
       {"breakpoint:9", "step:5", "step:6", "step:10"}},
      {"out returns to the caller",
       {{command::StepIn{}}, {command::StepIn{}}, {command::StepOut{}}, {command::StepOut{}},
        {command::Continue{}}},
       {"breakpoint:9", "step:5", "step:2", "step:6", "step:10"}},
      {"next at the top level steps over the call",
       {{command::Next{}}, {command::Next{}}, {command::Continue{}}},
       {"breakpoint:9", "step:10", "step:11"}},
      {"out at the top level only stops at breakpoints", {{command::StepOut{}}}, {"breakpoint:9"}},
  };
  for (const Row& r : rows) {
    auto client = std::make_shared<ScriptedClient>();
    client->script = r.script;
    run_debugged(kCalls, debugger_with(client, {"9"}));
    EXPECT_EQ(client->stops(), r.stops) << r.name;
  }
}

// Steps through a FUNCTION whose last statement is its RETURN: the RETURN stops like any statement, its
// value's call is stepped into, and the next stop after it is the caller's.
TEST(DebuggerStops, StepsThroughAFunctionsLastReturn) {
  constexpr const char* kReturns =
      "FUNCTION twice(n)\n"       // 1
      "  m = n * 2\n"             // 2
      "  RETURN m + half(m)\n"    // 3
      "END FUNCTION\n"            // 4
      "FUNCTION half(v)\n"        // 5
      "  RETURN v / 2\n"          // 6
      "END FUNCTION\n"            // 7
      "x = twice(4)\n"            // 8
      "PRINT x\n";                // 9
  struct Row {
    const char* name;
    std::vector<std::vector<DebugCommand>> script;
    std::vector<std::string> stops;
  } rows[] = {
      {"next over the last RETURN returns to the caller",
       {{command::StepIn{}}, {command::Next{}}, {command::Next{}}, {command::Continue{}}},
       {"breakpoint:8", "step:2", "step:3", "step:9"}},
      {"step in from the last RETURN enters its value's call",
       {{command::StepIn{}}, {command::Next{}}, {command::StepIn{}}, {command::StepIn{}}, {command::Continue{}}},
       {"breakpoint:8", "step:2", "step:3", "step:6", "step:9"}},
      {"out of the call its last RETURN makes",
       {{command::StepIn{}}, {command::Next{}}, {command::StepIn{}}, {command::StepOut{}}, {command::Continue{}}},
       {"breakpoint:8", "step:2", "step:3", "step:6", "step:9"}},
  };
  for (const Row& r : rows) {
    auto client = std::make_shared<ScriptedClient>();
    client->script = r.script;
    run_debugged(kReturns, debugger_with(client, {"8"}));
    EXPECT_EQ(client->stops(), r.stops) << r.name;
  }
}

TEST(DebuggerStops, Reasons) {
  // Entry: only the first statement, whatever the mode afterwards.
  auto entry = std::make_shared<ScriptedClient>();
  auto d = debugger_with(entry);
  d->request_pause(true);
  run_debugged("a = 1\nb = 2\n", d);
  EXPECT_EQ(entry->stops(), (std::vector<std::string>{"entry:1"}));
  EXPECT_FALSE(d->pause_requested());

  // Pause while running stops the next statement; a DEBUGGER statement stops as a breakpoint.
  auto paused = std::make_shared<ScriptedClient>();
  paused->push(command::Pause{});
  run_debugged("a = 1\nDEBUGGER\nb = 2\n", debugger_with(paused));
  EXPECT_EQ(paused->stops(), (std::vector<std::string>{"pause:1", "breakpoint:2"}));

  // While stepping a DEBUGGER statement stops twice before the same statement.
  auto stepping = std::make_shared<ScriptedClient>();
  stepping->script = {{command::StepIn{}}, {command::StepIn{}}, {command::Continue{}}};
  run_debugged("a = 1\nDEBUGGER\nb = 2\n", debugger_with(stepping, {"1"}));
  EXPECT_EQ(stepping->stops(), (std::vector<std::string>{"breakpoint:1", "step:2", "step:2"}));
}

// Without breakpoints the debugger lets statements pass unasked while nothing is wanted of it; every
// change of what it wants (a pause, a step, a breakpoint set or cleared by a command) reaches the next
// statement, whether the client offers the flag of its queue or is asked through its interface.
TEST(DebuggerQuiet, EveryChangeReachesTheNextStatement) {
  using command::ClearBreakpoint;
  using command::SetBreakpoint;
  const std::string program = "a = 1\nDEBUGGER\nb = 2\nc = 3\nd = 4\n";
  struct Row {
    const char* name;
    std::vector<DebugCommand> queued;
    std::vector<std::vector<DebugCommand>> script;
    std::vector<std::string> stops;
  } rows[] = {
      {"nothing asked", {}, {}, {"breakpoint:2"}},
      {"a step after DEBUGGER", {}, {{command::StepIn{}}, {command::Continue{}}}, {"breakpoint:2", "step:3"}},
      {"next then continue", {}, {{command::Next{}}, {command::Next{}}, {command::Continue{}}},
       {"breakpoint:2", "step:3", "step:4"}},
      {"a breakpoint set while stopped", {}, {{SetBreakpoint{"main.bas", 4}, command::Continue{}}},
       {"breakpoint:2", "breakpoint:4"}},
      {"a breakpoint cleared while stopped", {SetBreakpoint{"main.bas", 1}},
       {{ClearBreakpoint{"main.bas", 1}, command::Continue{}}}, {"breakpoint:1", "breakpoint:2"}},
      {"a pause queued before the run", {command::Pause{}}, {}, {"pause:1", "breakpoint:2"}},
  };
  for (bool offers_flag : {true, false}) {
    for (const Row& r : rows) {
      auto client = std::make_shared<ScriptedClient>(offers_flag);
      for (const DebugCommand& c : r.queued) client->push(c);
      client->script = r.script;
      run_debugged(program, debugger_with(client));
      EXPECT_EQ(client->stops(), r.stops) << r.name << (offers_flag ? " (flag)" : " (asked)");
    }
  }
}

TEST(DebuggerRunning, QueriesAreAnsweredWhileTheProgramRuns) {
  auto client = std::make_shared<ScriptedClient>();
  client->push(command::GetThreads{});
  client->push(command::Evaluate{"Score"});
  client->push(command::GetStackTrace{});
  client->push(command::Continue{});  // nothing to resume: discarded
  run_debugged("score = 7\nscore = 8\n", debugger_with(client));
  EXPECT_TRUE(client->stops().empty());
  ASSERT_EQ(client->events_of<event::Threads>().size(), 1u);
  auto evals = client->events_of<event::EvaluateResult>();
  ASSERT_EQ(evals.size(), 1u);
  EXPECT_EQ(evals[0].expression, "SCORE");  // asked before the first statement ran
  EXPECT_FALSE(evals[0].found);
  EXPECT_EQ(client->events_of<event::StackTrace>().size(), 1u);
  EXPECT_TRUE(client->events_of<event::Continued>().empty());
}

TEST(DebuggerStopped, StackLocalsGlobalsAndThreads) {
  auto client = std::make_shared<ScriptedClient>();
  client->script = {{command::GetStackTrace{}, command::GetLocals{}, command::GetGlobals{}, command::GetThreads{},
                     command::Continue{}}};
  run_debugged(kCalls, debugger_with(client, {"2"}));
  ASSERT_EQ(client->stops(), (std::vector<std::string>{"breakpoint:2"}));
  auto stacks = client->events_of<event::StackTrace>();
  ASSERT_EQ(stacks.size(), 1u);
  ASSERT_EQ(stacks[0].frames.size(), 2u);
  EXPECT_EQ(stacks[0].frames[0], (DebugFrame{"INNER", std::nullopt, 0, 0}));  // innermost first
  EXPECT_EQ(stacks[0].frames[1].name, "OUTER");
  auto vars = client->events_of<event::Variables>();
  ASSERT_EQ(vars.size(), 2u);
  bool score_global = false;
  for (const auto& v : vars[1].variables)
    if (v.name == "SCORE") score_global = v.value == "1" && v.type == "FLOAT";
  EXPECT_TRUE(score_global);
  auto threads = client->events_of<event::Threads>();
  ASSERT_EQ(threads.size(), 1u);
  ASSERT_FALSE(threads[0].threads.empty());
  bool current = false;
  for (const auto& t : threads[0].threads) current = current || t.name == "current";
  EXPECT_TRUE(current);
}

// A top-level loop over the program's own variable: the views show one variable of the name, the
// global, holding the counter's value; no local beside it.
TEST(DebuggerStopped, ATopLevelCounterIsOneGlobal) {
  auto client = std::make_shared<ScriptedClient>();
  client->script = {{command::GetLocals{}, command::GetGlobals{}, command::Continue{}},
                    {command::GetLocals{}, command::GetGlobals{}, command::Continue{}}};
  run_debugged("c = 5\nFOR c = 0 TO 1\n  x = c\nNEXT c\n", debugger_with(client, {"3"}));
  auto vars = client->events_of<event::Variables>();
  ASSERT_EQ(vars.size(), 4u);
  for (std::size_t pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    for (const auto& v : vars[2 * pass].variables) EXPECT_NE(v.name, "C");
    std::vector<std::string> values;
    for (const auto& v : vars[2 * pass + 1].variables)
      if (v.name == "C") values.push_back(v.value);
    EXPECT_EQ(values, std::vector<std::string>{std::to_string(pass)});
  }
}

TEST(DebuggerTerminate, WhileStoppedAndWhileRunningEndTheRun) {
  // Stopped: the quit flag ends the program, the stopped thread returns at once.
  auto stopped = std::make_shared<ScriptedClient>();
  stopped->script = {{command::Terminate{}}};
  auto r = run_debugged("a = 1\nPRINT \"after\"\n", debugger_with(stopped, {"1"}));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(stopped->events_of<event::Terminated>().size(), 1u);

  // Running (an endless loop): the next statement takes the command.
  auto running = std::make_shared<ScriptedClient>();
  running->push(command::Terminate{});
  r = run_debugged("DO\n  DELAY 1\nLOOP\n", debugger_with(running));
  EXPECT_EQ(running->events_of<event::Terminated>().size(), 1u);
}

TEST(DebuggerBreakpoints, SetAndClearThroughCommands) {
  auto client = std::make_shared<ScriptedClient>();
  client->push(command::SetBreakpoint{"main.bas", 2});
  client->push(command::SetBreakpoint{"main.bas", 2});
  client->push(command::SetBreakpoint{std::nullopt, 3});
  client->push(command::ClearBreakpoint{std::nullopt, 3});
  client->push(command::ClearBreakpoint{"main.bas", 9});
  auto d = debugger_with(client);
  run_debugged("a = 1\nb = 2\nc = 3\n", d);
  EXPECT_EQ(client->stops(), (std::vector<std::string>{"breakpoint:2"}));
  ASSERT_EQ(d->list_breakpoints().size(), 1u);
  EXPECT_EQ(d->list_breakpoints()[0].text(), "main.bas:2");
}

// Breakpoints are looked up by line and file name, with a filter of one bit per line number modulo
// 1024 in front: every change must leave both telling the truth.
TEST(DebuggerBreakpoints, LookupsFollowEveryChange) {
  using command::ClearBreakpoint;
  using command::ReplaceBreakpoints;
  using command::SetBreakpoint;
  struct Row {
    const char* name;
    std::vector<DebugCommand> commands;
    std::vector<std::string> stops;
  } rows[] = {
      {"a file's lines replaced", {ReplaceBreakpoints{"main.bas", {}, {1, 3}}, ReplaceBreakpoints{"main.bas", {1, 3}, {2}}},
       {"breakpoint:2"}},
      {"a line 1024 further on shares the filter bit",
       {ReplaceBreakpoints{"main.bas", {}, {2, 1026}}, ReplaceBreakpoints{"main.bas", {1026}, {}}},
       {"breakpoint:2"}},
      {"two paths of one file name", {SetBreakpoint{"a/Main.bas", 2}, SetBreakpoint{"b/main.bas", 2},
                                      ClearBreakpoint{"a/Main.bas", 2}},
       {"breakpoint:2"}},
      {"both paths cleared", {SetBreakpoint{"a/Main.bas", 2}, SetBreakpoint{"b/main.bas", 2},
                              ClearBreakpoint{"a/Main.bas", 2}, ClearBreakpoint{"b/main.bas", 2}},
       {}},
      {"any file cleared, another file kept", {SetBreakpoint{std::nullopt, 3}, SetBreakpoint{"other.bas", 3},
                                               ClearBreakpoint{std::nullopt, 3}},
       {}},
      {"clearing a line never set", {ReplaceBreakpoints{"main.bas", {7}, {3}}}, {"breakpoint:3"}},
      {"set twice, cleared once", {SetBreakpoint{"main.bas", 1}, SetBreakpoint{"main.bas", 1},
                                   ClearBreakpoint{"main.bas", 1}},
       {}},
  };
  for (const Row& r : rows) {
    auto client = std::make_shared<ScriptedClient>();
    for (const DebugCommand& c : r.commands) client->push(c);
    run_debugged("a = 1\nb = 2\nc = 3\n", debugger_with(client));
    EXPECT_EQ(client->stops(), r.stops) << r.name;
  }
}

// An editor replacing 100,000 breakpoints by another 100,000 while a loop runs: the change is made
// in one step and each statement's lookup stays cheap (this took minutes when every removal rebuilt
// the filter and every statement walked the whole set).
TEST(DebuggerBreakpoints, ReplacingAHundredThousandDoesNotStallTheProgram) {
  auto client = std::make_shared<ScriptedClient>();
  command::ReplaceBreakpoints first{"main.bas", {}, {}}, second{"main.bas", {}, {}};
  for (std::int64_t i = 0; i < 100'000; ++i) {
    first.set.push_back(1000 + i);
    second.set.push_back(200'000 + i);
  }
  second.clear = first.set;
  client->push(first);
  client->push(second);
  auto d = debugger_with(client);
  const auto start = std::chrono::steady_clock::now();
  run_debugged("i = 0\nDO\n  i = i + 1\n  IF i MOD 1000 = 0 THEN\n    DELAY 0\n  END IF\nLOOP UNTIL i >= 30000\n", d);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_TRUE(client->stops().empty());
  EXPECT_EQ(d->list_breakpoints().size(), 100'000u);
  EXPECT_LT(seconds, 20.0);  // generous: a hang, not a speed goal
}

TEST(DebuggerEntry, AResumeThatOvertakesTheEntryStopIsNotLost) {
  // The editor answered the entry report before the program reached its first statement.
  auto client = std::make_shared<ScriptedClient>();
  client->push(command::Continue{});
  auto d = debugger_with(client);
  d->request_pause(true);
  auto r = run_debugged("PRINT \"ran\"\n", d);
  EXPECT_EQ(r.out, "ran\n");
  EXPECT_TRUE(client->stops().empty());
  EXPECT_EQ(client->events_of<event::Continued>().size(), 1u);
}

}  // namespace
}  // namespace zv::debug::testing
