// One name, one variable: what a program stores under a name (=, a FOR counter, INPUT, a BYREF
// copy-back) is what a read of that name at the same place gives back, with the fast ways on and off;
// and a program that stores into a built-in value's name is refused before it runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interpreter/headless.h"
#include "interpreter/interpreter.h"
#include "syntax/builtin_names.h"
#include "program_support.h"

namespace zv::interpreter {
namespace {

using testing::ProgramTest;

struct NameCase {
  std::string name;
  std::string source;
  std::string out;
  std::string input = "";
  std::string error = "";
  int error_line = 0;  // where the error is reported, when it matters
};

// The shapes from the field: a top-level FOR beside the program's own variable of the same name, a
// parameter named like a global, a timer reading a top-level counter, and what must stay as it was.
std::vector<NameCase> field_cases() {
  return {
      {"AssignedAfterALoopOverIt", "c = 5 : FOR c = 0 TO 2 : NEXT c : c = 7 : PRINT c\n", "7\n"},
      {"UpdatedAfterALoopOverIt", "x = 1 : FOR x = 1 TO 2 : NEXT x : x = x + 100 : PRINT x\n", "103\n"},
      {"AssignedBeforeAnInnerLoopEachPass",
       "FOR k = 1 TO 3 : c = 100 + k : PRINT c : FOR c = 0 TO 2 : NEXT c : NEXT k\n", "101\n102\n103\n"},
      {"DimmedThenLoopedOver", "DIM c AS INTEGER\nFOR c = 0 TO 1 : NEXT c\nc = 9\nPRINT c\n", "9\n"},
      {"InputAfterALoopOverIt", "FOR n = 1 TO 2 : NEXT n\nINPUT n\nPRINT n + 1\n", "42\n", "41\n"},
      {"ParameterNamedLikeAGlobal",
       "score = 1\nSUB S(score)\n  score = score + 10\n  PRINT \"in\"; score\nEND SUB\nCALL S(5)\n"
       "PRINT \"out\"; score\n",
       "in 15\nout 1\n"},
      {"ParameterUpdatedInPlaceInALoop",
       "t = 100\nFUNCTION Sum(t)\n  FOR i = 1 TO 4\n    t = t + i\n  NEXT i\n  RETURN t\nEND FUNCTION\n"
       "PRINT Sum(0); t\n",
       "10 100\n"},
      {"ByRefParameterAssignedInTheBody",
       "SUB Add(BYREF s)\n  s = s + 1\n  s = s * 2\nEND SUB\ns = 1\nCALL Add(s)\nPRINT s\n", "4\n"},
      {"ByRefPassedOnToAParameterOfTheSameName",
       "SUB Inner(n)\n  n = n + 1\nEND SUB\nSUB Outer(n)\n  CALL Inner(n)\n  n = n * 10\nEND SUB\nv = 1\n"
       "CALL Outer(v)\nPRINT v\n",
       "20\n"},
      {"SubAssignsAGlobalItDoesNotDeclare", "hp = 3\nSUB Hurt()\n  hp = hp - 1\nEND SUB\nCALL Hurt()\nPRINT hp\n",
       "2\n"},
      {"SubSeesTheTopLevelCounter",
       "SUB Show()\n  PRINT i\nEND SUB\nFOR i = 1 TO 3\n  CALL Show()\nNEXT i\n", "1\n2\n3\n"},
      {"SubLoopKeepsItsOwnCounter",
       "i = 7\nSUB Count()\n  FOR i = 1 TO 2\n  NEXT i\n  PRINT i\nEND SUB\nCALL Count()\nPRINT i\n", "3\n7\n"},
      {"CounterLeavesOnePastTheEnd", "FOR i = 1 TO 3 : NEXT i : PRINT i\n", "4\n"},
      {"CounterCountsInFractions", "FOR f = 0.5 TO 1.5 STEP 0.5\n  PRINT f\nNEXT f\nPRINT f\n", "0.5\n1\n1.5\n2\n"},
      {"BodyMovesTheTopLevelCounter", "FOR i = 1 TO 10\n  i = i * 2\n  PRINT i\nNEXT i\n", "2\n6\n14\n"},
      {"TopLevelCounterOfAConstant", "CONST c = 1\nFOR c = 1 TO 2\nNEXT c\n", "", "",
       "Cannot assign to constant 'C'", 2},
      {"TopLevelCounterMadeAConstantInTheBody", "FOR i = 1 TO 3\n  CONST i = 2.5\n  PRINT i\nNEXT i\n", "2.5\n", "",
       "Cannot assign to constant 'I'", 1},
      // A BYREF parameter is the caller's variable itself, whatever names the callee binds.
      {"ByRefSwapOfTwoParametersNamedLikeTheCallersVariables",
       "SUB Swap2(a, b)\n  t = a\n  a = b\n  b = t\nEND SUB\na = 1\nb = 2\nCALL Swap2(b, a)\nPRINT a; b\n", "2 1\n"},
      {"ByRefStoreBesideTheSubsOwnLoopCounter",
       "SUB AddThree(total)\n  FOR i = 1 TO 3\n    total = total + i\n  NEXT i\nEND SUB\ni = 100\nCALL AddThree(i)\n"
       "PRINT i\n",
       "106\n"},
      {"ByRefBesideAByValParameterNamedLikeTheCallersVariable",
       "SUB Show(p, BYVAL y)\n  p = 5\n  PRINT y\nEND SUB\ny = 1\nCALL Show(y, 99)\nPRINT y\n", "99\n5\n"},
      {"ByRefInputBesideTheSubsOwnCounter",
       "SUB Ask(a)\n  FOR b = 1 TO 1\n    INPUT a\n  NEXT b\nEND SUB\nb = 1\nCALL Ask(b)\nPRINT b\n", "7\n", "7\n"},
      {"ByRefSwapStatement", "SUB Sw(a, b)\n  SWAP a, b\nEND SUB\nx = 1\ny = 2\nCALL Sw(y, x)\nPRINT x; y\n", "2 1\n"},
      {"ByRefCounterSeenByTheCallerAsItCounts",
       "SUB Cnt(n)\n  FOR n = 1 TO 3\n    PRINT g\n  NEXT n\nEND SUB\ng = 0\nCALL Cnt(g)\nPRINT g\n", "1\n2\n3\n4\n"},
      {"ByRefChainReachesTheFirstCallersVariableAtOnce",
       "SUB Inner(n)\n  n = n + 1\nEND SUB\nSUB Outer(m)\n  CALL Inner(m)\n  PRINT g\nEND SUB\ng = 1\nCALL Outer(g)\n"
       "PRINT g\n",
       "2\n2\n"},
      {"ByRefThroughRecursion",
       "SUB Down(n, BYVAL k)\n  IF k > 0 THEN\n    n = n + k\n    CALL Down(n, k - 1)\n  END IF\nEND SUB\ns = 0\n"
       "CALL Down(s, 3)\nPRINT s\n",
       "6\n"},
      {"ByRefToALocalOfTheCaller",
       "SUB Bump(v)\n  w = 0\n  v = v * 2\nEND SUB\nSUB Outer(w)\n  w = 21\n  CALL Bump(w)\n  PRINT w\nEND SUB\nw = 5\n"
       "CALL Outer(3)\nPRINT w\n",
       "42\n5\n"},
      {"ByRefOfAConstantIsRefused", "CONST K = 1\nSUB Set(n)\n  n = 2\nEND SUB\nCALL Set(K)\n", "", "",
       "Cannot assign to constant 'K'"},
      // A parameter and a loop counter inside a body hide a program's constant as they hide a global.
      {"ParameterAndCounterHideAConstant",
       "CONST SPEED = 4\nSUB Move(speed)\n  speed = speed + 1\n  PRINT speed\n  FOR speed = 1 TO 2\n  NEXT speed\n"
       "  PRINT speed\nEND SUB\nCALL Move(10)\nPRINT SPEED\n",
       "11\n3\n4\n"},
      // The timer and the thread see the counter of a top-level loop as it counts.
      {"TimerSeesTheTopLevelCounter",
       "i = 0\nseen = 0\nSUB Tick()\n  IF i > seen THEN seen = i\nEND SUB\n"
       "CALL TIMER Tick() EVERY 5 MILLISECONDS AS \"t\"\nFOR i = 1 TO 4\n  DELAY 30\nNEXT i\nSTOP TIMER \"t\"\n"
       "PRINT seen > 1\n",
       "1\n"},
      {"ThreadSeesTheTopLevelCounter",
       "i = 0\ngot = 0\nSUB Watch()\n  w = 0\n  DO WHILE i < 3 AND w < 4000\n    w = w + 1\n    DELAY 1\n  LOOP\n"
       "  got = i\nEND SUB\nCALL THREAD Watch() AS \"w\"\nFOR i = 1 TO 5\n  DELAY 40\nNEXT i\nDELAY 20\n"
       "PRINT got >= 3\n",
       "1\n"},
  };
}

// An outer loop of each kind around an assignment and an inner FOR over the same name, number and text
// names alike, at the top level and inside a SUB, a FUNCTION, a timer and a thread: each pass reads
// back what it stored. At the top level the name is then the program's variable; elsewhere it was the
// body's own.
std::vector<NameCase> matrix_cases() {
  struct Outer {
    const char* name;
    const char* open;
    const char* close;
  };
  const Outer outers[] = {{"For", "FOR k = 1 TO 2\n", "NEXT k\n"},
                          {"Do", "k = 0\nDO WHILE k < 2\nk = k + 1\n", "LOOP\n"},
                          {"While", "k = 0\nWHILE k < 2\nk = k + 1\n", "WEND\n"}};
  struct Place {
    const char* name;
    const char* before;  // wraps the loops
    const char* after;
    const char* left;  // the name read at the top level afterwards
  };
  const char* const wait = "w = 0\nDO WHILE done = 0 AND w < 4000\n  w = w + 1\n  DELAY 1\nLOOP\n";
  const std::string timer_after = std::string("done = 1\nEND SUB\ndone = 0\nCALL TIMER Body() AFTER 1 MILLISECONDS AS \"t\"\n") + wait;
  const std::string thread_after = std::string("done = 1\nEND SUB\ndone = 0\nCALL THREAD Body() AS \"t\"\n") + wait;
  const Place places[] = {
      {"TopLevel", "", "", "3"},
      {"Sub", "SUB Body()\n", "END SUB\nCALL Body()\n", "0"},
      {"Function", "FUNCTION Body()\n", "Body = 1\nEND FUNCTION\nx = Body()\n", "0"},
      {"Timer", "SUB Body()\n", timer_after.c_str(), "0"},
      {"Thread", "SUB Body()\n", thread_after.c_str(), "0"},
  };
  std::vector<NameCase> cases;
  for (const Outer& o : outers)
    for (const char* name : {"c", "c$"})
      for (const Place& p : places) {
        const std::string n = name;
        const std::string loops = std::string(o.open) + n + " = 100 + k\nPRINT " + n + "\nFOR " + n +
                                  " = 0 TO 2\nNEXT " + n + "\nPRINT " + n + "\n" + o.close;
        cases.push_back({std::string(o.name) + (n == "c" ? "Number" : "Text") + p.name,
                         std::string(p.before) + loops + p.after + "PRINT \"left\"; " + n + "\n",
                         std::string("101\n3\n102\n3\nleft ") + p.left + "\n"});
      }
  return cases;
}

class OneNamePrograms : public ProgramTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(OneNamePrograms, ReadBackWhatWasStoredWithTheFastWaysOffAndOn) {
  const NameCase& c = GetParam();
  const auto outcome = run_both(c.source, c.input);
  testing::expect_outcome(outcome, c.out, c.error);
  if (c.error_line && !outcome.run.error_reports.empty()) {
    EXPECT_EQ(outcome.error()["line"], c.error_line);
  }
}

INSTANTIATE_TEST_SUITE_P(Field, OneNamePrograms, ::testing::ValuesIn(field_cases()),
                         [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(Loops, OneNamePrograms, ::testing::ValuesIn(matrix_cases()),
                         [](const auto& info) { return info.param.name; });

// Each way of storing into a built-in value's name is refused before the program runs, with where it
// was written; reading one stays as it was.
TEST(BuiltinNames, StoresAreRefusedWithTheirPlace) {
  struct Case {
    const char* source;
    const char* name_and_value;  // as the message shows them
    int line, column;
  } cases[] = {
      {"e = 5\nPRINT e\n", "`E` is a built-in value (2.718…)", 1, 1},
      {"PRINT 1\nFOR pi = 1 TO 3\nNEXT pi\n", "`PI` is a built-in value (3.14159…)", 2, 1},
      {"FOR e = 1 TO 3 : NEXT e\n", "`E` is a built-in value (2.718…)", 1, 1},
      {"x = 1\n  INPUT \"name\"; time$\n", "`TIME$` is a built-in value (the time of day)", 2, 3},
      {"SUB Hit(true)\nEND SUB\n", "`TRUE` is a built-in value (1)", 1, 1},
      {"FUNCTION F(a, Rnd)\n  F = a\nEND FUNCTION\n", "`RND` is a built-in value (a new random number at each read)", 1, 1},
      {"DIM e AS INTEGER\n", "`E` is a built-in value (2.718…)", 1, 1},
      {"OPEN \"d.txt\" FOR INPUT AS #1\nREAD #1, date$\n", "`DATE$` is a built-in value (today's date)", 2, 1},
      {"IF 1 THEN\n  WHILE 1\n    Timer = 0\n  WEND\nEND IF\n", "`TIMER` is a built-in value (the seconds since midnight)", 3,
       5},
      {"IF 1 THEN false = 2\n", "`FALSE` is a built-in value (0)", 1, 1},
  };
  for (const Case& c : cases) {
    auto program = load_program(c.source, "main.bas");
    ASSERT_FALSE(program.ok()) << c.source;
    const std::string& message = program.error();
    EXPECT_NE(message.find(std::string(c.name_and_value) + " and can't be changed: choose another name"),
              std::string::npos)
        << message;
    EXPECT_NE(message.find("`main.bas` line " + std::to_string(c.line) + ", column " + std::to_string(c.column)),
              std::string::npos)
        << message;
  }
}

// The names refused are those whose reads the player answers.
TEST_F(ProgramTest, TheRefusedNamesAreTheBuiltinValues) {
  run("PRINT 1\n", "", [](Interpreter& in) {
    for (const syntax::BuiltinValueName& b : syntax::kBuiltinValueNames)
      EXPECT_TRUE(in.variables().is_pseudo(core::NameKey(b.name))) << b.name;
  });
}

TEST_F(ProgramTest, BuiltinValuesStillReadAndOtherNamesStillStore) {
  auto o = run_both("en = 5\npie = PI > 3\nPRINT en; pie; E > 2.7; TRUE; FALSE\n");
  testing::expect_outcome(o, "5 1 1 1 0\n", "");
}

}  // namespace
}  // namespace zv::interpreter
