// One name, one variable: what a program stores under a name (=, a FOR counter, INPUT, a BYREF
// copy-back) is what a read of that name at the same place gives back, with the fast ways on and off;
// and a program that stores into a built-in value's name is refused before it runs.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "interpreter/builtin_catalogue.h"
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
      // Bump's `w = 0` stores into Outer's w (the binding a read of w finds), which v is.
      {"ByRefToALocalOfTheCaller",
       "SUB Bump(v)\n  w = 0\n  v = v * 2\nEND SUB\nSUB Outer(w)\n  w = 21\n  CALL Bump(w)\n  PRINT w\nEND SUB\nw = 5\n"
       "CALL Outer(3)\nPRINT w\n",
       "0\n5\n"},
      {"ByRefToALocalOfTheCallerDoubled",
       "SUB Bump(v)\n  v = v * 2\nEND SUB\nSUB Outer(w)\n  w = 21\n  CALL Bump(w)\n  PRINT w\nEND SUB\nw = 5\n"
       "CALL Outer(3)\nPRINT w\n",
       "42\n5\n"},
      // A BYREF parameter reads the caller's variable as it is now, however it changed during the call,
      // and nothing is written back when the call ends.
      {"ByRefSeesAStoreOfACalledSub",
       "SUB Bonus()\n  score = score + 100\nEND SUB\nSUB AddPoints(total, n)\n  total = total + n\n  CALL Bonus()\n"
       "  PRINT total\nEND SUB\nscore = 0\nCALL AddPoints(score, 5)\nPRINT score\n",
       "105\n105\n"},
      {"ByRefTwoParametersOfOneVariable",
       "SUB Two(a, b)\n  a = a + 1\n  b = b + 1\n  PRINT a\nEND SUB\nx = 0\nCALL Two(x, x)\nPRINT x\n", "2\n2\n"},
      {"ByRefSecondParameterStoresUnderTheFirst",
       "SUB P(a, b)\n  FOR b = 1 TO 3\n    PRINT a;\n  NEXT b\n  "
       "PRINT\n  b = 7\n  PRINT a\nEND SUB\nx = 0\nCALL P(x, x)\n"
       "PRINT x\n",
       "123\n7\n7\n"},
      {"ByRefChainThreeDeepWithCrossedNames",
       "SUB C(a, b)\n  a = a + 1\n  b = b + 10\nEND SUB\nSUB B(b, a)\n  CALL C(a, b)\n  PRINT a; b\nEND SUB\n"
       "SUB A(x, y)\n  CALL B(y, x)\n  PRINT x; y\nEND SUB\np = 0\nq = 0\nCALL A(p, q)\nPRINT p; q\n",
       "1 10\n1 10\n1 10\n"},
      {"ByRefRecursionReadsTheFirstCallersVariable",
       "SUB R(n, BYVAL k)\n  IF k > 0 THEN\n    CALL R(n, k - 1)\n    n = n * 10 + k\n  END IF\nEND SUB\ns = 0\n"
       "CALL R(s, 3)\nPRINT s\n",
       "123\n"},
      {"ByRefParameterRedimmedAndErased",
       "SUB Grow(v)\n  DIM v(3) AS INTEGER\n  v(2) = 7\nEND SUB\nSUB Wipe(v)\n  ERASE v\n  PRINT UBOUND(v)\nEND SUB\n"
       "a = 1\nCALL Grow(a)\nPRINT a(2); UBOUND(a)\nCALL Wipe(a)\nPRINT UBOUND(a)\n",
       "7 2\n-1\n-1\n"},
      {"ByRefVariableRedimmedAndErasedByACalledSub",
       "DIM g(2) AS INTEGER\nSUB Grow()\n  DIM g(5) AS INTEGER\n  g(4) = 9\nEND SUB\nSUB Wipe()\n  ERASE g\nEND SUB\n"
       "SUB Use(v)\n  CALL Grow()\n  PRINT v(4); g(4)\n  v(4) = 8\n  "
       "PRINT g(4)\n  CALL Wipe()\n  PRINT UBOUND(v)\nEND SUB\n"
       "CALL Use(g)\nPRINT UBOUND(g)\n",
       "9 9\n8\n-1\n-1\n"},
      {"ByRefArrayElementsStoredThroughTheParameter",
       "DIM arr(4) AS INTEGER\nSUB Fill(a)\n  FOR i = 1 TO 3\n    a(i) = i * i\n  NEXT i\n  arr(1) = arr(1) + 100\n"
       "  PRINT a(1)\nEND SUB\nCALL Fill(arr)\nPRINT arr(1); arr(2); arr(3)\n",
       "101\n101 4 9\n"},
      {"ByRefChangedByATimerWhileTheSubReadsIt",
       "g = 0\nseen = 0\nSUB Inc()\n  g = g + 1\nEND SUB\n"
       "SUB Watch(v)\n  w = 0\n  DO WHILE v < 3 AND w < 2000\n    w = w + 1\n"
       "    DELAY 1\n  LOOP\n  seen = v\nEND SUB\nCALL TIMER Inc() EVERY 2 MILLISECONDS AS \"t\"\nCALL Watch(g)\n"
       "STOP TIMER \"t\"\nPRINT seen >= 3; g >= seen\n",
       "1 1\n"},
      {"ByRefChangedByAThreadWhileTheSubReadsIt",
       "g = 0\nSUB Add()\n  FOR k = 1 TO 3\n    g = g + 1\n    DELAY 2\n  NEXT k\nEND SUB\nSUB Watch(v)\n  w = 0\n"
       "  DO WHILE v < 3 AND w < 2000\n    w = w + 1\n    DELAY 1\n  LOOP\n  PRINT v\nEND SUB\n"
       "CALL THREAD Add() AS \"a\"\nCALL Watch(g)\nPRINT g\n",
       "3\n3\n"},
      // The counter of a loop set, used, then set again, where the counter is a BYREF parameter.
      {"ByRefCounterSetUsedAndSetAgain",
       "SUB Run(c)\n  c = 5\n  FOR c = 1 TO 2\n    PRINT g;\n  NEXT c\n  "
       "c = c + 100\n  PRINT c\nEND SUB\ng = 0\nCALL Run(g)\n"
       "PRINT g\n",
       "12103\n103\n"},
      // A counter in a body is the call's own, also when a caller's BYREF parameter has its name: the
      // caller's variable is left as it was, from a SUB, a FUNCTION and a timer's SUB alike.
      {"CalleesCounterUnderACallersByRefName",
       "SUB Sparkle()\n  FOR n = 1 TO 3 : NEXT n\nEND SUB\nSUB ShowLives(n)\n  CALL Sparkle()\n  PRINT n\n"
       "END SUB\n"
       "lives = 3\nCALL ShowLives(lives)\nPRINT lives\n",
       "3\n3\n"},
      {"FunctionsCounterUnderACallersByRefName",
       "FUNCTION Sparkle()\n  FOR n = 1 TO 3 : NEXT n\n  Sparkle = n\nEND FUNCTION\nSUB ShowLives(n)\n"
       "  x = Sparkle()\n"
       "  PRINT n; x\nEND SUB\nlives = 3\nCALL ShowLives(lives)\nPRINT lives\n",
       "3 4\n3\n"},
      {"CalleesCounterUnderACallersByRefNameInATimer",
       "SUB Sparkle()\n  FOR n = 1 TO 3 : NEXT n\nEND SUB\nSUB ShowLives(n)\n  CALL Sparkle()\n  PRINT n\n"
       "END SUB\n"
       "SUB Tick()\n  CALL ShowLives(lives)\n  done = 1\nEND SUB\nlives = 3\ndone = 0\n"
       "CALL TIMER Tick() AFTER 1 MILLISECONDS AS \"t\"\nw = 0\nDO WHILE done = 0 AND w < 4000\n  w = w + 1\n"
       "  DELAY 1\nLOOP\nPRINT lives\n",
       "3\n3\n"},
      {"CalleesCounterUnderACallersByRefNameOfAConstant",
       "SUB Sparkle()\n  FOR n = 1 TO 3 : NEXT n\nEND SUB\nSUB ShowLives(n)\n  CALL Sparkle()\n  PRINT n\n"
       "END SUB\n"
       "CONST LIVES = 3\nCALL ShowLives(LIVES)\n",
       "3\n"},
      // The enemy loop: the helper's counter used to reset the top-level counter on every call, for ever.
      {"HelpersCounterUnderTheLoopsByRefName",
       "SUB Helper()\n  FOR i = 1 TO 2 : NEXT i\nEND SUB\nSUB UpdateEnemy(i)\n  calls = calls + 1\n"
       "  CALL Helper()\n"
       "END SUB\ncalls = 0\nFOR en = 0 TO 5\n  CALL UpdateEnemy(en)\nNEXT en\nPRINT en; calls\n",
       "6 6\n"},
      // The body's own BYREF parameter as the counter stores into the caller's constant: refused both ways.
      {"ByRefCounterOfAConstantIsRefused",
       "CONST K = 1\nSUB S(n)\n  FOR n = 1 TO 2\n  NEXT n\nEND SUB\nCALL S(K)\n", "", "",
       "Cannot assign to constant 'K'", 3},
      {"ConstInACalleeUnderACallersByRefName",
       "SUB Inner()\n  CONST p = 5\n  PRINT p\nEND SUB\nSUB Outer(p)\n  CALL Inner()\n  PRINT p\nEND SUB\n"
       "x = 1\n"
       "CALL Outer(x)\nPRINT x\n",
       "5\n1\n1\n"},
      {"ByRefOfAConstantIsRefused", "CONST K = 1\nSUB Set(n)\n  n = 2\nEND SUB\nCALL Set(K)\n", "", "",
       "Cannot assign to constant 'K'"},
      // A parameter and a loop counter inside a body hide a program's constant as they hide a global.
      {"ParameterAndCounterHideAConstant",
       "CONST SPEED = 4\nSUB Move(speed)\n  speed = speed + 1\n  PRINT speed\n  FOR speed = 1 TO 2\n  NEXT speed\n"
       "  PRINT speed\nEND SUB\nCALL Move(10)\nPRINT SPEED\n",
       "11\n3\n4\n"},
      // A CONST made inside one body is that call's own: a parameter, a counter or a global of its name
      // elsewhere stays assignable after it ran, as before; inside its own call it stays a constant.
      {"ConstOfOneBodyLeavesOtherParametersAssignable",
       "SUB Grow(w)\n  w = w + 1\n  PRINT w\nEND SUB\nSUB Setup()\n  CONST W = 100\n  PRINT W\nEND SUB\n"
       "FUNCTION Twice(w)\n  w = w * 2\n  RETURN w\nEND FUNCTION\nSUB Count()\n  FOR w = 1 TO 2\n  NEXT w\n"
       "  PRINT w\nEND SUB\nCALL Grow(1)\nCALL Setup()\nCALL Grow(5)\nPRINT Twice(4)\nCALL Count()\nCALL Setup()\n"
       "w = 7\nw = w + 1\nPRINT w\n",
       "2\n100\n6\n8\n3\n100\n8\n"},
      {"ConstOfABodyStaysConstantInItsOwnCall",
       "SUB Other(w)\n  w = 1\nEND SUB\nSUB Setup()\n  CONST W = 100\n  CALL Other(5)\n  W = 5\nEND SUB\nCALL Setup()\n",
       "", "", "Cannot assign to constant 'W'", 7},
      // An array handed to a parameter named like a builtin function is read as that array, never the
      // function (in that body the name is the array's, `LOG(1)` included); where the parameter holds
      // no array, the name still calls the function.
      {"ArrayParameterNamedLikeABuiltinFunction",
       "SUB ShowLog(log, len, BYVAL exp)\n  FOR i = 0 TO 1\n    PRINT log(i); exp(i) + 1\n  NEXT i\n"
       "  PRINT len; LEN(\"abc\"); LOG(1); EXP(0)\nEND SUB\nDIM entries(2) AS STRING\nentries(0) = \"a\"\n"
       "entries(1) = \"b\"\nDIM n(2) AS INTEGER\nn(1) = 4\nCALL ShowLog(entries, 7, n)\n",
       "a 1\nb 5\n7 3 b 0\n"},
      {"ArrayNamedLikeABuiltinFunctionByAssignment",
       "val = SPLIT$(\"x,y\", \",\")\nPRINT val(1); UBOUND(val)\nval = 3\nPRINT val; VAL(\"5\")\n"
       "FUNCTION First(round)\n  RETURN round(0)\nEND FUNCTION\nPRINT First(val); First(SPLIT$(\"p,q\", \",\"))\n",
       "y 1\n3 5\n0 p\n"},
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
      // A name that begins with a keyword is a name: what is stored under it is read back, wherever the
      // name stands.
      {"NamesThatBeginWithStatementKeywords",
       "delayTime = 500\ncolors = 16\nlocateX = 3\ncls2 = 4\ngotoX = 4\ninputs = 4\n"
       "PRINT delayTime; colors; locateX; cls2; gotoX; inputs\n",
       "500 16 3 4 4 4\n"},
      {"NamesThatBeginWithTrueAndFalse",
       "trueCount = 2\nfalse_hits = 3\nPRINT trueCount; false_hits; TRUE; FALSE\n", "2 3 1 0\n"},
      {"ElementAndLoopUpdatesOfSuchNames",
       "DIM colors(2) AS INTEGER\ncolors(1) = 16\ncolors(1) = colors(1) + 1\ndelayTime = 1\nFOR i = 1 TO 3\n"
       "  delayTime = delayTime * 2\nNEXT i\nPRINT colors(1); delayTime\n",
       "17 8\n"},
      {"CounterParametersAndLabelOfSuchNames",
       "FOR format = 1 TO 2 : NEXT format\nSUB Show(byvalue, byrefCount)\n  byvalue = byvalue + format\n"
       "  PRINT byvalue; byrefCount\nEND SUB\nCALL Show(1, 2)\nn = 0\ndelayLoop:\nn = n + 1\n"
       "IF n < 3 THEN\n  GOTO delayLoop\nEND IF\nPRINT n\n",
       "4 2\n3\n"},
      // Run together, statement words the grammar does not read as a statement are a name.
      {"KeywordsRunTogetherAsOneName",
       "stopAll = 1 : exitSign = 2 : endFrames = 3\nwordsLeft = 4\nPRINT stopAll + exitSign + endFrames\n"
       "PRINT wordsLeft\n",
       "6\n4\n"},
      {"KeywordsAloneStayStatements",
       "DELAY 1\nIF TRUE THEN PRINT \"t\"\nINPUT inputs\nGOTO done\nPRINT \"skipped\"\ndone:\nPRINT inputs\n",
       "t\n5\n", "5\n"},
      // A type word ends where its word ends: a user type whose name begins with one is that type.
      {"TypeNamesThatBeginWithTypeWords",
       "TYPE Coords\n  x AS INTEGER\nEND TYPE\nTYPE Objective\n  at AS Coords\n  done AS BOOLEAN\nEND TYPE\n"
       "TYPE Integers\n  n AS INTEGER\nEND TYPE\nTYPE Floater\n  f AS FLOAT\nEND TYPE\nTYPE Stringer\n  s AS STRING\n"
       "END TYPE\nTYPE LongBow\n  l AS LONG\nEND TYPE\nTYPE Mutations\n  m AS INTEGER\nEND TYPE\n"
       "SUB Mark(o AS Objective)\n  o.done = 1\n  o.at.x = 4\nEND SUB\nDIM home AS Coords\nhome.x = 3\n"
       "DIM goal AS Objective\nCALL Mark(goal)\nDIM i AS Integers\nDIM f AS Floater\nDIM s AS Stringer\n"
       "DIM b AS LongBow\nDIM m AS Mutations\ni.n = 1\nf.f = 1.5\ns.s = \"t\"\nb.l = 2\nm.m = 5\n"
       "PRINT home.x; goal.done; goal.at.x; i.n; f.f; s.s; b.l; m.m\n",
       "3 1 4 1 1.5 t 2 5\n"},
      {"TypeWordsKeepTheirMeaning",
       "DIM c AS COORD\nDIM d AS COORDINATE\nDIM b AS BOOLEAN\nDIM n AS INTEGER\nc = (1, 2)\nd = (3, 4)\nb = 1\n"
       "PRINT c; d; b; n\n",
       "(1, 2) (3, 4) 1 0\n"},
      {"BlankLinesBeforeTheFirstStatement", "\n  \n\t\nx = 1\nPRINT x\n", "1\n"},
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

// Checks that `source` is refused before it runs, its message saying `says` and "choose another name"
// and giving the place, `line` and `column` of main.bas.
void expect_refused(const std::string& source, const std::string& says, int line, int column) {
  auto program = load_program(source, "main.bas");
  if (program.ok()) {
    ADD_FAILURE() << "not refused:\n" << source;
    return;
  }
  const std::string& message = program.error();
  EXPECT_NE(message.find(says), std::string::npos) << source << message;
  EXPECT_NE(message.find("choose another name"), std::string::npos) << message;
  EXPECT_NE(message.find("`main.bas` line " + std::to_string(line) + ", column " + std::to_string(column)),
            std::string::npos)
      << source << message;
}

// Each way of storing into a built-in value's name is refused before the program runs, with where it
// was written; reading one stays as it was.
TEST(BuiltinNames, StoresAreRefusedWithTheirPlace) {
  struct Case {
    const char* source;
    const char* name_and_value;  // as the message shows them
    int line, column;
  } cases[] = {
      // Assignments: to the variable, an element of it, a member of it, and a chain of both.
      {"e = 5\nPRINT e\n", "`E` is a built-in value (2.718…)", 1, 1},
      {"e(1) = 5\n", "`E` is a built-in value (2.718…)", 1, 1},
      {"x = 1\ne.hp = 10\n", "`E` is a built-in value (2.718…)", 2, 1},
      {"Pi(2).x = 1\n", "`PI` is a built-in value (3.14159…)", 1, 1},
      {"IF 1 THEN false = 2\n", "`FALSE` is a built-in value (0)", 1, 1},
      {"IF 1 THEN\n  WHILE 1\n    Timer = 0\n  WEND\nEND IF\n",
       "`TIMER` is a built-in value (the seconds since midnight)", 3, 5},
      // The statements that store into the variables they name.
      {"PUSH e, 5\n", "`E` is a built-in value (2.718…)", 1, 1},
      {"QUEUE rnd, 5\n", "`RND` is a built-in value (a new random number at each read)", 1, 1},
      {"a = 1\nERASE a, pi\n", "`PI` is a built-in value (3.14159…)", 2, 1},
      {"a = 1\nSWAP a, true\n", "`TRUE` is a built-in value (1)", 2, 1},
      {"x = 1\n  INPUT \"name\"; time$\n", "`TIME$` is a built-in value (the time of day)", 2, 3},
      {"OPEN \"d.txt\" FOR INPUT AS #1\nREAD #1, date$\n", "`DATE$` is a built-in value (today's date)", 2,
       1},
      {"OPEN \"d.txt\" FOR INPUT AS #1\nLINE INPUT #1, inkey$\n",
       "`INKEY$` is a built-in value (the last key pressed)", 2, 1},
      {"SET MUTATION e BEHAVIOR NONE\n", "`E` is a built-in value (2.718…)", 1, 1},
      {"SET MUTATIONPOINT mousex, 0, 1, 2\n", "`MOUSEX` is a built-in value (the mouse's x)", 1, 1},
      {"DIM e AS INTEGER\n", "`E` is a built-in value (2.718…)", 1, 1},
      {"DIM a(2) AS INTEGER\nREDIM a(3) AS INTEGER, mousey(3) AS INTEGER\n",
       "`MOUSEY` is a built-in value (the mouse's y)", 2, 1},
      {"CONST pi = 3\n", "`PI` is a built-in value (3.14159…)", 1, 1},
      // Parameters.
      {"SUB Hit(true)\nEND SUB\n", "`TRUE` is a built-in value (1)", 1, 1},
      {"FUNCTION F(a, Rnd)\n  F = a\nEND FUNCTION\n",
       "`RND` is a built-in value (a new random number at each read)", 1, 1},
      {"DECLARE SUB Hit(a, screenwidth)\n", "`SCREENWIDTH` is a built-in value (the screen's width)", 1, 1},
      // Counters of every kind of FOR, at the top level and in a SUB.
      {"PRINT 1\nFOR pi = 1 TO 3\nNEXT pi\n", "`PI` is a built-in value (3.14159…)", 2, 1},
      {"FOR e = 1 TO 3 : NEXT e\n", "`E` is a built-in value (2.718…)", 1, 1},
      {"SUB S()\n  FOR SPRITES typing, \"enemy\"\n  NEXT SPRITE\nEND SUB\n",
       "`TYPING` is a built-in value (whether the player is typing)", 2, 3},
      {"FOR COLLISIONS a, screenheight\nNEXT COLLISION\n",
       "`SCREENHEIGHT` is a built-in value (the screen's height)", 1, 1},
      {"FOR COLLISIONS a, b, instate$\nNEXT COLLISION\n",
       "`INSTATE$` is a built-in value (the state the game is in)", 1, 1},
      {"FOR MAPDATA (0, 0)-(1, 1) AS x, y, d, timer\nNEXT MAPDATA\n",
       "`TIMER` is a built-in value (the seconds since midnight)", 1, 1},
      // PURCHASE, the purchase object, as any other.
      {"purchase = 2\n", "`PURCHASE` is a built-in value (the game's products and purchases)", 1, 1},
      {"FOR purchase = 1 TO 3\nNEXT purchase\n",
       "`PURCHASE` is a built-in value (the game's products and purchases)", 1, 1},
      {"SUB Buy(purchase)\nEND SUB\n", "`PURCHASE` is a built-in value (the game's products and purchases)",
       1, 1},
  };
  for (const Case& c : cases)
    expect_refused(c.source, std::string(c.name_and_value) + " and can't be changed: choose another name",
                   c.line, c.column);
}

// A variable, an array or a parameter named with a word the grammar reads as a statement, a clause or
// an operator (alone or run together) is refused before the program runs, in every store form, with
// the word and where it was written.
TEST(KeywordNames, StoresAreRefusedWithTheirPlace) {
  struct Case {
    const char* source;
    const char* name;
    int line, column;
  } cases[] = {
      {"DIM color(3) AS INTEGER\ncolor(1) = 255\n", "COLOR", 1, 1},
      {"x = 1\nwords = 2\nPRINT words(2)\n", "WORDS", 2, 1},
      {"delay = 500\n", "DELAY", 1, 1},
      {"DIM hideSprite(2) AS INTEGER\n", "HIDESPRITE", 1, 1},
      {"score = 1\nPRINT = score\n", "PRINT", 2, 1},
      {"FUNCTION F(n)\n  RETURN = n * 2\nEND FUNCTION\n", "RETURN", 2, 3},
      {"stopTimer = 1\n", "STOPTIMER", 1, 1},
      {"p.x = 1\nrate.x = 2\n", "RATE", 2, 1},
      {"FOR locate = 1 TO 2\nNEXT locate\n", "LOCATE", 1, 1},
      {"SUB S(a, screen)\nEND SUB\n", "SCREEN", 1, 1},
      {"INPUT Not\n", "NOT", 1, 1},
      {"a = 1\nSWAP a, cls\n", "CLS", 2, 1},
      {"CONST pset = 1\n", "PSET", 1, 1},
      {"PUSH exitFor, 1\n", "EXITFOR", 1, 1},
      {"IF 1 THEN\n  FOR SPRITES yield, \"e\"\n  NEXT SPRITE\nEND IF\n", "YIELD", 2, 3},
  };
  for (const Case& c : cases)
    expect_refused(c.source,
                   "`" + std::string(c.name) + "` on line " + std::to_string(c.line) +
                       " is a word of the language",
                   c.line, c.column);
}

// The other names a program can't store into in some way, each refused before the program runs with the
// name, its line and "choose another name": an array named like a builtin function (its element reads
// would call the function), an array or a record named with a keyword the grammar reads as the statement
// (which used to be a bare syntax error), and a CONST of a SUB's own BYREF parameter (the caller's
// variable).
TEST(RefusedNames, ArraysAndConstantsAreRefusedWithTheirPlace) {
  struct Case {
    const char* source;
    const char* says;  // after the name and "on line N"
    const char* name;
    int line, column;
  } cases[] = {
      {"DIM exp(5) AS INTEGER\nexp(2) = 250\nPRINT exp(2)\n", "is a built-in function", "EXP", 1, 1},
      {"x = 1\nDIM a(2) AS INTEGER, Floor(3) AS INTEGER\n", "is a built-in function", "FLOOR", 2, 1},
      {"DIM a(2) AS INTEGER\nREDIM a(3) AS INTEGER, len(4) AS STRING\n", "is a built-in function", "LEN", 2,
       1},
      {"x = 1\nlog(1) = \"started\"\nPRINT log(1)\n", "is a built-in function", "LOG", 2, 1},
      {"IF 1 THEN\n  max(2).hp = 3\nEND IF\n", "is a built-in function", "MAX", 2, 3},
      {"SUB S(val)\n  val(0) = 1\nEND SUB\n", "is a built-in function", "VAL", 2, 3},
      {"PUSH int, 5\n", "is a built-in function", "INT", 1, 1},
      {"QUEUE left$, \"a\"\n", "is a built-in function", "LEFT$", 1, 1},
      {"pause(3) = 1\n", "is a word of the language", "PAUSE", 1, 1},
      {"x = 1 : restore(2) = 3\n", "is a word of the language", "RESTORE", 1, 9},
      {"x = 1\n  beep (1) = 2\n", "is a word of the language", "BEEP", 2, 3},
      {"print.hp = 10\n", "is a word of the language", "PRINT", 1, 1},
      {"IF 1 THEN\n  yield(2).x = 5\nEND IF\n", "is a word of the language", "YIELD", 2, 3},
      {"words.hp = 2\n", "is a word of the language", "WORDS", 1, 1},
      {"DIM sync(2) AS INTEGER\n", "is a word of the language", "SYNC", 1, 1},
      {"SUB S(p)\n  CONST p = 3\n  p = 4\nEND SUB\n", "is a parameter of SUB `S`", "P", 2, 3},
      {"SUB S(a, BYREF p)\n  IF a THEN\n    CONST P = 3\n  END IF\nEND SUB\n", "is a parameter of SUB `S`",
       "P", 3, 5},
      // A FUNCTION named with such a word: `PRINT Rate(95)` would be PRINT's RATE clause.
      {"FUNCTION Rate(n)\n  RETURN n * 2\nEND FUNCTION\nPRINT Rate(95)\n", "is a word of the language", "RATE",
       1, 1},
      {"x = 1\nFUNCTION words(n)\n  RETURN n\nEND FUNCTION\n", "is a word of the language", "WORDS", 2, 1},
  };
  for (const Case& c : cases)
    expect_refused(c.source, "`" + std::string(c.name) + "` on line " + std::to_string(c.line) + " " + c.says,
                   c.line, c.column);
}

// The names refused for arrays are exactly the builtin functions every run registers.
TEST(RefusedNames, FunctionNamesAreTheCatalogues) {
  std::set<std::string> catalogue;
  for (const builtins::BuiltinRow* row : interpreter::builtin_catalogue())
    catalogue.insert(std::string(row->name));
  std::set<std::string> listed;
  for (std::string_view name : syntax::kBuiltinFunctionNames) {
    EXPECT_TRUE(syntax::is_builtin_function_name(name)) << name << ": the list is not sorted";
    listed.insert(std::string(name));
  }
  EXPECT_EQ(listed.size(), syntax::kBuiltinFunctionNames.size()) << "a name is listed twice";
  EXPECT_EQ(listed, catalogue);
}

// What those refusals leave as it was: variables, records and DIMs without bounds named like builtin
// functions, the functions themselves, a keyword statement with a real syntax error after it (still that
// error), and CONST of a name that is no BYREF parameter of the SUB it is in (a FUNCTION's parameters
// and BYVAL ones are the call's own copies; a caller's parameter is hidden by the callee's constant).
TEST_F(ProgramTest, NamesLikeFunctionsAndConstantsOfCopiesStayAsTheyWere) {
  testing::expect_outcome(
      run_both("len = 5\nDIM val AS INTEGER\nval = 2\nexp.x = 3\nr.len = 4\nPRINT len + val + exp.x + r.len; "
               "LEN(\"ab\"); VAL(\"7\")\n"
               "FUNCTION F(n)\n  CONST n = 2\n  RETURN n\nEND FUNCTION\nSUB S(BYVAL m)\n  CONST m = 3\n"
               "  PRINT m\n"
               "END SUB\nk = 1\nCALL S(k)\nPRINT F(k); k\n"),
      "14 2 7\n3\n2 1\n", "");
  for (const char* mistake : {"PRINT (a) = b c\n", "IF 1 THEN\n  PRINT (a) = b c\nEND IF\n"}) {
    auto program = load_program(mistake, "main.bas");
    ASSERT_FALSE(program.ok()) << mistake;
    EXPECT_EQ(program.error().find("word of the language"), std::string::npos) << program.error();
  }
}

// Where nothing is stored into such a name it stays as it was: a record field, a read of a name bound
// nowhere, and the statements themselves.
TEST_F(ProgramTest, KeywordNamesStayUsableWhereNothingIsStoredIntoThem) {
  testing::expect_outcome(
      run_both("TYPE T\n  color AS INTEGER\n  delay AS INTEGER\nEND TYPE\nDIM r AS T\nr.color = 3\nr.delay = 4\n"
               "PRINT r.color + r.delay\nDELAY 1\nPRINT WORDS \"a\"\n"),
      "7\na\n", "");
  // A SUB so named is called only by CALL, which reads it as a call.
  testing::expect_outcome(run_both("SUB Rate(n)\n  PRINT n\nEND SUB\nCALL Rate(3)\n"), "3\n", "");
}

// The names refused are exactly those whose reads the player answers: each pseudo-variable a run
// registers is refused as a store, and each refused name is one of them.
TEST_F(ProgramTest, TheRefusedNamesAreThePseudoVariables) {
  std::set<std::string> registered;
  run("PRINT 1\n", "", [&](Interpreter& in) {
    for (std::string& name : in.variables().all_pseudo_variable_names()) registered.insert(std::move(name));
  });
  std::set<std::string> refused;
  for (const syntax::BuiltinValueName& b : syntax::kBuiltinValueNames) refused.insert(std::string(b.name));
  EXPECT_EQ(refused.size(), syntax::kBuiltinValueNames.size()) << "a name is listed twice";
  EXPECT_EQ(registered, refused);
  for (const std::string& name : registered) {
    auto program = load_program("x = 1\n" + name + " = 2\n", "main.bas");
    ASSERT_FALSE(program.ok()) << name;
    EXPECT_NE(program.error().find("`" + name + "` is a built-in value"), std::string::npos)
        << program.error();
  }
}

// What looks like one of those names but stores nothing into it: reads (also as an index, a value to
// store, a FOR's bounds), record fields, SUB names and labels.
TEST_F(ProgramTest, NamesOfBuiltinValuesStayUsableWhereNothingIsStoredIntoThem) {
  const struct {
    const char* source;
    const char* out;
  } cases[] = {
      {"DIM a(4) AS INTEGER\na(TRUE) = E > 2\nPUSH list, PI > 3\nFOR i = FALSE TO TRUE : NEXT i\n"
       "PRINT a(1); POP(list); i\n",
       "1 1 2\n"},
      {"x = PURCHASE\nPRINT 1\n", "1\n"},
      {"TYPE T\n  e AS INTEGER\n  timer AS INTEGER\nEND TYPE\nDIM r AS T\nr.e = 1\nr.timer = 2\nx.pi = 3\n"
       "PRINT r.e + r.timer + x.pi\n",
       "6\n"},
      {"SUB Pi()\n  PRINT \"sub\"\nEND SUB\nCALL Pi()\n", "sub\n"},
      {"GOTO e\nPRINT \"skipped\"\ne:\nPRINT \"label\"\n", "label\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    testing::expect_outcome(run_both(c.source), c.out, "");
  }
}

TEST_F(ProgramTest, BuiltinValuesStillReadAndOtherNamesStillStore) {
  auto o = run_both("en = 5\npie = PI > 3\nPRINT en; pie; E > 2.7; TRUE; FALSE\n");
  testing::expect_outcome(o, "5 1 1 1 0\n", "");
}

}  // namespace
}  // namespace zv::interpreter
