/*
 * Runs small BASIC programs inside the test process and compares what they print, the error report
 * they end with and the files they leave behind. Two tables hold the plain cases, one of programs
 * that finish and one of programs that end in an error; each row becomes a test of its own and
 * runs with the fast forms off and on. The tests after the tables need more than a row can hold: a
 * setup callback that gets the interpreter before the program prints anything, files made
 * beforehand, or a look at the raw report. Such a callback sets a flag or a limit, or keeps a
 * shared pointer so that state can be read once the run is over. One test calls the JSON writer
 * directly, without a program.
 */
#include <gtest/gtest.h>

#include "core/array.h"
#include "program_support.h"
#include "util/memory_limit.h"

namespace zv::interpreter::testing {
namespace {

// A row needs a program that finishes with no error report, since the test that reads the table
// rejects reports as well as wrong output. To add a row, trace the program by hand: in
// ForBodyMovesItsVariable the body sets i to 20, NEXT makes it 21, which is past 10, so the loop
// ends after printing 1 and the last PRINT gives 21.
struct ProgramCase {
  const char* name;
  const char* source;
  // The whole output, compared byte for byte. PRINT puts one space between items parted by
  // semicolons and ends the line, so an empty last item leaves a trailing space: "ab" * 3 followed
  // by "x" * 0 prints "ababab " and then the newline.
  const char* expected_out;
  // What INPUT reads, given as the program's input stream. Both runs of a row get the same text
  // from its start, because run_source builds a new stream each time.
  const char* input = "";
};

// Programs that run to their end without an error.
const ProgramCase kPrograms[] = {
    {"ArithmeticKinds",
     "PRINT 1 + 2; 7 \\ 2; -7 \\ 2; -7 MOD 2; 7 / 2\nPRINT \"a\" + 1; 1 + \"a\"; \"ab\" * 3; \"x\" * 0\n",
     "3 3 -3 -1 3.5\na1 1a ababab \n"},
    {"MixedNumberKindsAtTheEdges",
     "PRINT 7.5 \\ 2; -7.5 MOD 2; 5.5 MOD -1; 5 \\ -1.0; 2 / 4.0; 3 - 0.5; 0.5 * 4; 3 = 3.0; 2 < 2.5\n"
     "c = 1\nc = c + 0.5\nc = c - 2\nn = 9223372036854775807 \\ 1\none = 1 \\ 1\nn = n + one\nPRINT c; n\n"
     "FOR i = 1 TO 3\n  PRINT i\n  i = \"5\"\nNEXT i\nPRINT i\n",
     "3 -1 0 -5 0.5 2.5 2 1 1\n-0.5 -9223372036854775808\n1\n6\n"},
    {"ComparisonsAndLogic", "PRINT 1 < 2; 2 <= 1; \"a\" = \"a\"; NOT 5; NOT \"\"; 0 OR 2; 3 AND 0\n",
     "1 0 1 0 1 1 0\n"},
    // Each condition's truth is that of the value the expression has elsewhere: numbers of either
    // kind, texts, integers that doubles cannot tell apart, and the conditions of loops.
    {"ConditionsOfEveryKind",
     "x = 7\nf = 2.5\nt$ = \"abc\"\none = 1 \\ 1\nbig = 9223372036854775807 \\ 1\nbelow = big - one\n"
     "IF x MOD 4 = 3 THEN PRINT \"a\"\nIF x = 7.0 THEN PRINT \"b\"\nIF f * 2 = 5 THEN PRINT \"c\"\n"
     "IF t$ = \"abc\" THEN PRINT \"d\"\nIF t$ < \"abd\" THEN PRINT \"e\"\n"
     "IF t$ + \"d\" = \"abcd\" THEN PRINT \"f\"\nIF x <> 7 THEN PRINT \"no\"\n"
     "IF 1 + \"a\" = \"1a\" THEN PRINT \"g\"\nIF x - 7 THEN PRINT \"no\"\n"
     "IF 0.1 + 0.2 = 0.3 THEN PRINT \"no\"\nIF unbound < 1 THEN PRINT \"h\"\n"
     "IF big > below THEN PRINT \"i\"\nIF big - one = below THEN PRINT \"j\"\n"
     "IF below + one > below THEN PRINT \"k\"\nIF x / 2 >= 3.5 THEN PRINT \"l\"\n"
     "IF (x MOD 4) * 2 <= 6 THEN PRINT \"m\"\nIF t$ = 5 THEN PRINT \"no\"\nIF t$ < 5 THEN PRINT \"r\"\n"
     "IF f > 2.25 THEN PRINT \"s\"\nIF f < 2.5 THEN PRINT \"no\"\nIF below >= 9223372036854775807 THEN PRINT \"t\"\n"
     "IF x > 9 THEN\n  PRINT \"no\"\nELSEIF x MOD 2 = 1 THEN\n  PRINT \"n\"\nELSE\n  PRINT \"no\"\nEND IF\n"
     "k = 0\nWHILE k < 3\n  k = k + 1\nWEND\nDO\n  k = k + 1\nLOOP UNTIL k >= 5\n"
     "DO WHILE k <> 8\n  k = k + 1\nLOOP\nPRINT k\n",
     "a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl\nm\nr\ns\nt\nn\n8\n"},
    // A variable beside a literal, inside a comparison: integers beyond a double's precision, a name
    // bound nowhere, a text, a SUB's local Float.
    {"VariableBesideALiteralInConditions",
     "big = 9223372036854775807 \\ 1\nIF big MOD 10 = 7 THEN PRINT \"a\"\n"
     "IF big \\ 1000000000000 = 9223372 THEN PRINT \"b\"\nIF nowhere + 2 = 2 THEN PRINT \"c\"\n"
     "t$ = \"ab\"\nIF t$ + 1 = \"ab1\" THEN PRINT \"d\"\n"
     "SUB s()\n  x = 2.5\n  IF x * 2 = 5 THEN PRINT \"e\"\n  IF x MOD 2 = 0 THEN PRINT \"f\"\nEND SUB\nCALL s()\n",
     "a\nb\nc\nd\ne\nf\n"},
    // A SUB's loop binds its own counter of the same name; the caller's loop goes on from its own, and a
    // body's assignment to the counter moves the loop on.
    {"ForCountersOfNestedCallsAndBodies",
     "SUB inner()\n  FOR i = 10 TO 11\n    PRINT i\n  NEXT i\nEND SUB\nFOR i = 1 TO 2\n  CALL inner()\n  PRINT i\n"
     "NEXT i\nPRINT i\nFOR k = 1 TO 5\n  PRINT k\n  k = k + 1\nNEXT k\nPRINT k\n",
     "10\n11\n1\n10\n11\n2\n3\n1\n3\n5\n7\n"},
    {"ForVariableAfterLoop",
     "FOR i = 1 TO 3\n  PRINT i\nNEXT i\nPRINT i\nFOR j = 3 TO 1\n  PRINT \"never\"\nNEXT j\nPRINT j\n"
     "FOR k = 3 TO 1 STEP -1\nNEXT k\nPRINT k\n",
     "1\n2\n3\n4\n3\n0\n"},
    {"ForBodyMovesItsVariable", "FOR i = 1 TO 10\n  PRINT i\n  i = 20\nNEXT i\nPRINT i\n", "1\n21\n"},
    {"ExitThroughNestedLoops",
     "FOR i = 1 TO 3\n  WHILE 1\n    IF i = 2 THEN\n      EXIT FOR\n    END IF\n    PRINT i\n    EXIT "
     "WHILE\n  WEND\nNEXT i\n"
     "PRINT \"after\"; i\n",
     "1\nafter 2\n"},
    {"DoLoopConditions",
     "n = 0\nDO\n  n = n + 1\nLOOP UNTIL 1\nPRINT n\nDO WHILE 0\n  PRINT \"never\"\nLOOP\nDO\n  n = n + 1\n  "
     "IF n = 5 THEN\n"
     "    EXIT DO\n  END IF\nLOOP\nPRINT n\n",
     "1\n5\n"},
    {"SelectCaseOwnEquality",
     "SELECT CASE 2\n  CASE 1\n    PRINT \"one\"\n  CASE 2.0\n    PRINT \"two\"\nEND SELECT\n"
     "SELECT CASE \"2\"\n  CASE 2\n    PRINT \"num\"\n  CASE ELSE\n    PRINT \"text\"\nEND SELECT\n"
     "SELECT CASE 5\n  CASE IS <> \"a\"\n    PRINT \"isne\"\nEND SELECT\n"
     "SELECT CASE 0.1 + 0.2\n  CASE 0.3\n    PRINT \"eps\"\nEND SELECT\n"
     "SELECT CASE 3\n  CASE 5 TO 1\n    PRINT \"never\"\n  CASE 1 TO 5\n    PRINT \"range\"\nEND SELECT\n",
     "two\ntext\nisne\neps\nrange\n"},
    {"GotoBackwardAndForward",
     "n = 0\nagain:\nn = n + 1\nIF n < 3 THEN\n  GOTO again\nEND IF\nGOTO done\nPRINT "
     "\"skipped\"\ndone:\nPRINT n\n",
     "3\n"},
    {"GotoLaterOfTwoLabels", "GOTO l\nl:\nPRINT \"first\"\nEND\nl:\nPRINT \"second\"\n", "second\n"},
    {"GotoOutOfIfInsideSub",
     "SUB s()\n  IF 1 THEN\n    GOTO out\n    PRINT \"no\"\n  END IF\n  PRINT \"no\"\nout:\n  PRINT \"in "
     "sub\"\nEND SUB\nCALL s()\n",
     "in sub\n"},
    {"ByRefAndByVal",
     "SUB inc(n)\n  n = n + 1\nEND SUB\nSUB inc2(BYVAL n)\n  n = n + 1\nEND SUB\nx = 5\nCALL inc(x)\nPRINT "
     "x\nCALL inc2(x)\n"
     "PRINT x\nCALL inc(x + 0)\nPRINT x\n",
     "6\n6\n6\n"},
    {"ByRefWritesCallerAtOnce", "SUB s(p)\n  p = 9\n  PRINT x\nEND SUB\nx = 1\nCALL s(x)\n", "9\n"},
    {"ArgumentsReadBeforeBinding",
     "SUB s(a, b)\n  PRINT a; b\nEND SUB\nSUB t()\n  a = 1\n  b = 2\n  CALL s(b, a)\nEND SUB\nCALL t()\n",
     "2 1\n"},
    // Each count of parameters: none, a few, and more than a call holds in place.
    {"ArgumentsOfEveryCount",
     "FUNCTION none()\n  RETURN 7\nEND FUNCTION\nFUNCTION two(a, b$)\n  RETURN b$ + STR$(a)\nEND FUNCTION\n"
     "FUNCTION three(a, b, c)\n  RETURN a * 100 + b * 10 + c\nEND FUNCTION\n"
     "FUNCTION six(a, b, c, d, e$, f)\n  RETURN e$ + STR$(a + b + c + d + f(1))\nEND FUNCTION\n"
     "PUSH q, 1\nPUSH q, 40\nPRINT none(); two(1, \"x\"); three(1, 2, 3); six(1, 2, 3, 4, \"s\", q); six(0, 0, 0, 0, \"t\", q)\n",
     "7 x1 123 s50 t40\n"},
    {"FunctionResults",
     "FUNCTION dbl(n)\n  n = n * 2\n  RETURN n\nEND FUNCTION\nFUNCTION f(a)\n  f = a * 3\nEND "
     "FUNCTION\nFUNCTION g()\nEND FUNCTION\n"
     "x = 4\nPRINT dbl(x); x; f(2); g()\n",
     "8 4 6 0\n"},
    {"RecursionComputes",
     "FUNCTION fib(n)\n  IF n < 2 THEN\n    RETURN n\n  END IF\n  RETURN fib(n - 1) + fib(n - 2)\nEND "
     "FUNCTION\nPRINT fib(15)\n",
     "610\n"},
    // A call site remembers the function its name reached: a definition run later, one that comes
    // back, and one a call makes of its own name while it runs are all seen by the next call.
    {"FunctionRedefinedBetweenCallsOfOneSite",
     "FUNCTION f(x)\n  RETURN x + 1\nEND FUNCTION\nFOR i = 1 TO 4\n  PRINT f(i)\n  IF i = 2 THEN\n"
     "    FUNCTION f(x)\n      RETURN x * 10\n    END FUNCTION\n  END IF\nNEXT i\n",
     "2\n3\n30\n40\n"},
    {"DefinitionsOfOneNameTakeTurns",
     "FOR i = 1 TO 4\n  IF i MOD 2 = 1 THEN\n    FUNCTION f(x)\n      RETURN x + 1\n    END FUNCTION\n  ELSE\n"
     "    FUNCTION f(x)\n      RETURN x * 10\n    END FUNCTION\n  END IF\n  PRINT f(i)\nNEXT i\n",
     "2\n20\n4\n40\n"},
    {"RoutinesRedefinedWhileTheyRun",
     "FUNCTION g(x)\n  g = x + 1\n  FUNCTION g(x)\n    g = x * 2\n  END FUNCTION\nEND FUNCTION\nPRINT g(5); g(5)\n"
     "SUB s(BYREF a)\n  a = a + 1\n  SUB s(BYREF a)\n    a = a + 100\n  END SUB\n  a = a + 1\nEND SUB\n"
     "x = 1\nCALL s(x)\nPRINT x\nCALL s(x)\nPRINT x\n",
     "6 10\n3\n103\n"},
    // A BYREF parameter passed on to a SUB whose parameter has the same name (itself, recursively)
    // writes back into the caller's binding, not into the callee's own.
    {"ByRefPassedOnUnderTheSameName",
     "SUB count(BYREF c, n)\n  IF n > 0 THEN\n    c = c + 1\n    CALL count(c, n - 1)\n  END IF\nEND SUB\n"
     "SUB add(BYREF c)\n  c = c + 10\nEND SUB\nSUB pass(BYREF c)\n  CALL add(c)\n  c = c * 2\nEND SUB\n"
     "t = 0\nCALL count(t, 5)\nu = 1\nCALL pass(u)\nPRINT t; u\n",
     "5 22\n"},
    {"DynamicScope",
     "SUB inner()\n  PRINT v\n  v = 2\nEND SUB\nSUB outer()\n  v = 1\n  CALL inner()\n  PRINT v\nEND "
     "SUB\nCALL outer()\nPRINT v\n",
     "1\n2\n0\n"},
    {"AndOrEvaluateBothSides",
     "FUNCTION side(x)\n  PRINT \"side\"; x\n  RETURN x\nEND FUNCTION\nPRINT 0 AND side(1)\nPRINT 1 OR "
     "side(2)\n",
     "side 1\n0\nside 2\n1\n"},
    {"ArraysObjectsAndSharing",
     "PUSH a, 0\nPUSH a, 0\nb = a\nb(1) = 5\nPRINT a(1); a(7)\np.name = \"x\"\np.inner.v = 1\nPRINT p.name; "
     "p.inner.v\nPUSH q, 3\nQUEUE q, 4\nPRINT q(0); q(1)\nDIM team(2) AS Player\nteam(0).name = \"a\"\nPRINT "
     "team(0).name; team(1).name\n",
     "5 0\nx 1\n3 4\na 0\n"},
    {"ConstAndSwap", "CONST k = 3\na = 1\nb = 2\nSWAP a, b\nPRINT k; a; b\n", "3 2 1\n"},
    {"ReturnAtTopLevelEndsLikeEnd", "PRINT \"a\"\nRETURN\nPRINT \"b\"\n", "a\n"},
    {"RandomizeRepeats", "RANDOMIZE 42\nx = RND\nRANDOMIZE 42\nPRINT x = RND\n", "1\n"},
    {"InputConvertsParts", "INPUT a, b, c\nPRINT a + 1; b; \"[\" + c + \"]\"\n", "4 x y []\n", "3, x y\n"},
    {"OperatorsByKindPairAndElementAccess",
     "PRINT 7 MOD 3; -7 MOD 3; 7.9 MOD 3; 7 \\ 2; -7 \\ 2; 3 * 4; 2.5 * 2; 2.5 - 0.5; 2.5 + 0.5; 1 - 3\n"
     "PRINT 1.5 < 2.5; 2.5 <= 2.5; 3 > 2; 3 >= 4; 2 = 2.0; 2.5 <> 2.5; 1 <> 2; 2.0 = 2; \"2\" = 2; \"b\" > \"a\"\n"
     "x = SQR(-1)\nPRINT x; x = x; x <> x; x < 1; x >= x; x + 1; x * 2\n"
     "PRINT 1 + 2.5; 2.5 + 1; 3 * 0.5; 10 / 4; 10 / 5; 2.5 MOD 2\n"
     "DIM g(3, 4) AS INTEGER\ng(2, 3) = 7\ng(1, 1) = 2.5\nPRINT g(2, 3); g(1, 1); g(0, 0); g(9, 9); g(3, 4)\n"
     "DIM s(3) AS STRING\ns(1) = \"hi\"\nPRINT s(1); s(0); LEN(s(2))\n"
     "p.Name = \"x\"\np.name = p.name + \"y\"\nPRINT p.NAME; p.nAmE; p.missing\n"
     "q(3) = 5\nPRINT q(3); q(\"3\")\n",
     "1 -1 1 3 -3 12 5 2 3 -2\n1 1 1 0 1 0 1 1 1 1\nNaN 0 1 0 0 NaN NaN\n3.5 3.5 1.5 2.5 2 0\n7 2.5 0 0 0\n"
     "hi  0\nxy xy 0\n5 5\n"},
    // RETURN, EXIT and GOTO leave their statement lists at once, and the run goes on quickly after.
    {"ExitForInAFunctionEndsTheCallersLoop",
     "FUNCTION leak(n)\n  EXIT FOR\n  leak = n\nEND FUNCTION\nFOR i = 1 TO 3\n  PRINT \"a\"; i\n  x = leak(i)\n"
     "  PRINT \"b\"; i\nNEXT i\nFOR j = 1 TO 5\n  IF j = 2 THEN EXIT FOR\nNEXT j\nPRINT j\n",
     "a 1\n2\n"},
    {"GotoFromTheLastStatementOfABlock",
     "n = 0\nIF 1 = 1 THEN\n  top:\n  n = n + 1\n  IF n < 3 THEN\n    GOTO top\n  END IF\nEND IF\nk = 0\nagain:\n"
     "k = k + 1\nIF k < 4 THEN\n  GOTO again\nEND IF\nPRINT n; k\n",
     "3 4\n"},
    {"ExitSubFromANestedBlockThenTheLoopGoesOn",
     "SUB s(v)\n  IF v > 1 THEN\n    EXIT SUB\n  END IF\n  PRINT \"s\"; v\nEND SUB\nFOR q = 1 TO 3\n  CALL s(q)\n"
     "  PRINT q\nNEXT q\n",
     "s 1\n1\n2\n3\n"},
    {"IntegerDivisionOfMostNegativeDoesNotTrap",
     "m = (0 - 9223372036854775807 \\ 1) - 1\nPRINT m \\ (0 - 1 \\ 1); m MOD (0 - 1 \\ 1)\n",
     "-9223372036854775808 0\n"},
};

// Joins the game folder fixture with a row of the table. googletest builds a new fixture object
// for each row, but the two runs within a row share one folder, so a row that wrote files would
// show them to its second run.
class Programs : public ProgramTest, public ::testing::WithParamInterface<ProgramCase> {};

// The expected output is compared with the run that uses the fast forms. The run without them is
// held to the same text indirectly, because run_both has already compared the two, so a failure
// here with no failure there means both ways give the same unexpected output.
TEST_P(Programs, RunAndPrint) {
  const auto& c = GetParam();
  auto o = run_both(c.source, c.input);
  EXPECT_EQ(o.out, c.expected_out);
  // Output alone would not reveal an error raised after the last PRINT, so the reports are checked
  // too; the program's error stream is shown when this fails.
  EXPECT_TRUE(o.run.error_reports.empty()) << o.err;
}

// The row's name becomes the last part of the test's name, so it has to be unique in its table and
// made of letters, digits and underscores, as googletest demands.
INSTANTIATE_TEST_SUITE_P(Interpreter, Programs, ::testing::ValuesIn(kPrograms),
                         [](const auto& info) { return std::string(info.param.name); });

// Describes a program that ends with exactly one runtime error. The message must match in full,
// line breaks included, as the two-line text of WrongArgumentCount shows.
struct ErrorCase {
  const char* name;
  const char* source;
  const char* keyword;  // "" when the report has none
  const char* message;
  int line;
  // What was printed before the error. The default of no output also proves that nothing after the
  // error ran, which is why many rows carry a PRINT that must not show.
  const char* expected_out = "";
};

const ErrorCase kErrors[] = {
    {"DivisionByZero", "PRINT 1\nx = 1 / 0\nPRINT 2\n", "", "Division by zero", 2, "1\n"},
    {"IntegerDivisionByZero", "x = 1 \\ 0\n", "", "Division by zero", 1},
    {"ModByZero", "x = 1 MOD 0\n", "", "Division by zero", 1},
    {"ModByFloatBelowOne", "x = 1.5 MOD 0.5\n", "", "Division by zero", 1},
    {"DivisionByFloatZero", "x = 2.5 / 0.0\n", "", "Division by zero", 1},
    {"UndefinedSub", "CALL nothing(1)\n", "FUNCTION", "Undefined function or subroutine: 'NOTHING'", 1},
    {"SubBeforeDefinition", "CALL s()\nSUB s()\nEND SUB\n", "FUNCTION",
     "Undefined function or subroutine: 'S'", 1},
    {"ByRefInFunction", "FUNCTION f(BYREF x)\nEND FUNCTION\n", "FUNCTION",
     "BYREF is not allowed in FUNCTION parameters (parameter 'X'). Use SUB if you need pass-by-reference.",
     1},
    {"WrongArgumentCount", "SUB s(a, b)\nEND SUB\nCALL s(1)\n", "",
     "Wrong number of arguments for 'S': expected 2, got 1\n  Expected signature: S(A, B)", 3},
    {"AssignToConstant", "CONST k = 1\nk = 2\n", "CONST", "Cannot assign to constant 'K'", 2},
    {"ArrayOutOfBounds", "PUSH a, 0\na(1) = 1\n", "",
     "Array index out of bounds: A(1) - valid bounds are (1)", 2},
    {"MemberOfUndefined", "x = u.name\n", "DIM",
     "Cannot access '.name' - variable is not initialized as an object or array", 1},
    {"GotoOutOfSub", "SUB s()\n  GOTO top\nEND SUB\ntop:\nCALL s()\n", "GOTO",
     "GOTO target 'TOP' not found in current scope", 2},
    {"ReadPastData", "DATA \"d\"\n1\nEND DATA\nOPEN DATA \"d\" AS #1\nREAD #1, a, b\n", "READ",
     "Read past end of DATA", 5},
    {"ReadNotOpen", "READ #4, a\n", "READ", "Handle #4 not open", 1},
    {"CallHostNeedsMultiplayer", "CALL HOST h() AS \"x\"\n", "CALL HOST",
     "CALL HOST requires multiplayer mode", 1},
    // Evaluation stops at the first raise: nothing after it in the statement reports a second error.
    {"MemberChainStopsAtTheFirstError", "a = 5\nPRINT a.b.c\n", "DIM",
     "Cannot access '.b' - expected an object but got FLOAT", 2},
    {"IndexChainStopsAtTheFirstError", "b = 5\nx = b(1)(2)(3)\n", "FUNCTION",
     "Undefined function or subroutine: 'B'", 2},
    {"RightOperandAfterARaise", "x = 5 / (1 / 0)\n", "", "Division by zero", 1},
    {"OperandsAfterARaise", "x = 1 / 0 + u.v * w(1)\n", "", "Division by zero", 1},
    {"SubArgumentsAfterARaise", "SUB s(a, b)\nEND SUB\nCALL s(1 / 0, u.v)\n", "", "Division by zero", 3},
    {"BuiltinArgumentsAfterARaise", "x$ = MID$(\"abc\", 1 / 0, u.v)\n", "", "Division by zero", 1},
    {"FunctionArgumentsAfterARaise", "FUNCTION f(a, b)\n  PRINT \"body\"\nEND FUNCTION\nx = f(u.v, 1 / 0)\n",
     "DIM", "Cannot access '.v' - variable is not initialized as an object or array", 4},
    {"ManyArgumentsAfterARaise",
     "FUNCTION f(a, b, c, d, e$, g)\n  PRINT \"body\"\nEND FUNCTION\nx = f(1, 2, 3, \"t\", \"u\", 1 / 0)\n", "",
     "Division by zero", 4},
    {"NoAssignmentAfterARaise", "CONST k = 1\nk = 1 / 0\n", "", "Division by zero", 2},
    {"NoUpdateAfterARaise", "CONST k = 1\nk = k + 1 / 0\n", "", "Division by zero", 2},
    {"NoElementAssignmentAfterARaise", "PUSH a, 0\na(7) = 1 / 0\n", "", "Division by zero", 2},
    {"ConditionRaisesAndNoBranchRuns", "IF x MOD 0 = 0 THEN\n  PRINT 1\nELSE\n  PRINT 2\nEND IF\nPRINT 3\n", "",
     "Division by zero", 1},
    {"ConditionOverAStoredNumberRaises", "x = 5\nIF x MOD 0 = 0 THEN\n  PRINT 1\nEND IF\nPRINT 3\n", "",
     "Division by zero", 2},
    {"IndexListAfterARaise", "DIM a(3) AS INTEGER\nx = a(1 / 0, u.v)\n", "", "Division by zero", 2},
    {"CoordinatesAfterARaise", "c = (1 / 0, u.v)\n", "", "Division by zero", 1},
    {"RaiseInALoopBodyEndsTheLoop", "FOR i = 1 TO 3\n  PRINT i\n  IF i = 2 THEN\n    x = 1 / 0\n  END IF\nNEXT i\nPRINT 9\n",
     "", "Division by zero", 4, "1\n2\n"},
    // PUSH and QUEUE refuse the element past the bound, as DIM refuses an array that large.
    {"PushPastTheElementBound", "DIM a(16777216) AS INTEGER\nx = POP(a)\nPUSH a, 1\nPRINT UBOUND(a)\nPUSH a, 2\nPRINT 9\n",
     "PUSH", "Array is too large: more than 16777216 elements", 5, "16777215\n"},
    {"QueuePastTheElementBound", "DIM q(4096, 4096) AS INTEGER\nQUEUE q, 1\n", "QUEUE",
     "Array is too large: more than 16777216 elements", 2},
    {"DimPastTheElementBound", "DIM q(4097, 4096) AS INTEGER\n", "DIM", "Array is too large: more than 16777216 elements", 1},
};

// A separate fixture class from Programs, because each class is instantiated with its own table
// and its own kind of row.
class Errors : public ProgramTest, public ::testing::WithParamInterface<ErrorCase> {};

// Checks the whole shape of a failed run: the output up to the error, the fields of the report and
// the way the process is asked to end.
TEST_P(Errors, ReportAndEnd) {
  const auto& c = GetParam();
  auto o = run_both(c.source);
  EXPECT_EQ(o.out, c.expected_out);
  // Stops here when there is not exactly one report. With none, error() gives a null JSON value
  // and the checks below would compare against nothing; with two, the run went on after its first
  // error.
  ASSERT_EQ(o.run.error_reports.size(), 1u) << o.err;
  auto e = o.error();
  EXPECT_EQ(e["type"], "runtime_error");
  // An empty keyword in the row means the report must leave the key out altogether, not carry it
  // with an empty text.
  if (*c.keyword)
    EXPECT_EQ(e["keyword"], c.keyword);
  else
    EXPECT_FALSE(e.contains("keyword"));
  EXPECT_EQ(e["message"], c.message);
  EXPECT_EQ(e["line"], c.line);
  EXPECT_EQ(e["file"], "main.bas");
  // An error ends the run with exit code 1 and asks for the exit once; a second request would mean
  // that the ending was handled twice.
  EXPECT_EQ(o.run.exit_code, 1);
  EXPECT_EQ(o.run.exit_requests, 1u);
}

INSTANTIATE_TEST_SUITE_P(Interpreter, Errors, ::testing::ValuesIn(kErrors),
                         [](const auto& info) { return std::string(info.param.name); });

// Works on the raw text of the report, because nlohmann::json sorts the keys of an object when it
// parses and the order they were written in would be lost.
TEST_F(ProgramTest, ErrorReportKeysInOrder) {
  auto o = run("x = 1\nx = 1 / 0\n");
  ASSERT_EQ(o.run.error_reports.size(), 1u);
  const std::string& json = o.run.error_reports[0];
  // The quotes are part of each search text, so that a key is not found inside a longer word or in
  // the plain words of a message.
  std::vector<std::string> keys = {
      "\"type\"", "\"message\"", "\"friendly_message\"", "\"file\"", "\"line\"", "\"column\"", "\"hint\""};
  // Each search starts where the previous key was found. A key that stands too early is therefore
  // not seen again and gives npos, while further keys between the listed ones do no harm.
  std::size_t at = 0;
  for (const auto& k : keys) {
    auto pos = json.find(k, at);
    ASSERT_NE(pos, std::string::npos) << k << " in " << json;
    at = pos;
  }
  EXPECT_EQ(o.error()["hint"], "Try checking first: `IF divisor <> 0 THEN result = value / divisor`");
  // The column is that of the statement's start, not of the division: in "x = 1 / 0" the slash
  // stands at column 7, yet 1 is reported.
  EXPECT_EQ(o.error()["column"], 1);
}

// Reads a global out of the registry after a run. The name must be in upper case, as the registry
// holds it: the program's i is looked up as "I".
std::int64_t global_int(core::VariableRegistry& vars, const std::string& name) {
  for (const auto& b : vars.globals_snapshot())
    if (b.name == name) return b.value.to_integer();
  // Stands for a name that is not bound, so it cannot be told from a global that really holds -1;
  // use it for values that are never negative.
  return -1;
}

// Fixes the exact edge of the statement budget, so that a change that counts one statement more or
// less shows up.
TEST_F(ProgramTest, BudgetFailsAtExactlyTheHundredThousandthStatement) {
  // Shares ownership of the registry, so the variables can still be read after run_headless has
  // returned, whatever becomes of the interpreter.
  std::shared_ptr<core::VariableRegistry> vars;
  auto grab = [&](Interpreter& in) { vars = in.shared().variables; };
  // Statements 1 and 2 are the assignment and the DO; each pass then counts one assignment.
  auto o = run("i = 0\nDO\n  i = i + 1\nLOOP\n", "", grab);
  ASSERT_EQ(o.run.error_reports.size(), 1u);
  EXPECT_EQ(o.error()["keyword"], "YIELD");
  // The loop drew nothing, and the message says so.
  EXPECT_EQ(o.error()["message"], "Program executed too many statements without yielding or drawing anything");
  // Statements 3 to 99999 are assignments that complete, which makes 99999 - 2 = 99997 passes. The
  // 100000th statement raises the error before it adds its one.
  EXPECT_EQ(global_int(*vars, "I"), 99997);
}

// A walk through values that one statement makes (the equality of two containers) counts against the
// budget of statements between yields, kWalkStepsPerStatement steps a statement, and its error ends it;
// once the run is quitting it stops at once, with no error.
TEST_F(ProgramTest, AWalkCountsAgainstTheBudgetAndStopsWhenTheRunQuits) {
  std::uint64_t checks = 0;
  // The walk is made in the setup callback, without a container comparison in BASIC. The error it
  // raises there must still end the run, so PRINT 1 prints nothing.
  auto o = run("PRINT 1\n", "", [&](Interpreter& in) {
    StatementMeter meter(in);
    while (meter.go_on(core::kWalkStepsPerCheck)) ++checks;
  });
  // The check that reaches the budget returns false and is not counted, hence the minus one. It is
  // the same edge as for statements, where the hundred thousandth fails instead of being the last
  // to pass.
  EXPECT_EQ(checks, kMaxStatementsWithoutYield * kWalkStepsPerStatement / core::kWalkStepsPerCheck - 1);
  expect_outcome(o, "", "Program executed too many statements without yielding or drawing anything");

  // Starts as true, so that the test fails if the callback never runs or go_on does not notice the
  // quit.
  bool went_on = true;
  o = run("PRINT 1\n", "", [&](Interpreter& in) {
    // The flag must be set before the walk asks. A first check is far from the budget, so a false
    // result can come from the flag alone.
    in.quit_flag().store(true);
    went_on = StatementMeter(in).go_on(core::kWalkStepsPerCheck);
  });
  EXPECT_FALSE(went_on);
  EXPECT_TRUE(o.run.error_reports.empty()) << o.err;
}

// Records (and arrays) built as chains 40 deep, each level holding the next twice, compare at once.
TEST_F(ProgramTest, SharedChainsFortyDeepCompare) {
  // Each level refers to the one below it twice, so 40 levels hold 2^40 paths, about 1.1 million
  // million, to the bottom value. A comparison that followed each path would not end in useful
  // time, and one that counted those steps would use up the budget. The DIM inside the loop makes
  // a new record or array for each level; the fields and elements are declared INTEGER but take
  // the level below as their value.
  const std::string chain =
      "TYPE Node\n  a AS INTEGER\n  b AS INTEGER\nEND TYPE\n"
      "SUB build(BYREF x, bottom)\n  x = bottom\n  FOR i = 1 TO 40\n    DIM n AS Node\n    n.a = x\n    n.b = x\n"
      "    x = n\n  NEXT i\nEND SUB\n"
      "SUB build_list(BYREF x, bottom)\n  x = bottom\n  FOR i = 1 TO 40\n    DIM p(2) AS INTEGER\n    p(0) = x\n    p(1) = x\n"
      "    x = p\n  NEXT i\nEND SUB\n";
  // The left and right chains are built by separate calls, so they are equal in content without
  // being the same objects, and a shortcut for identical references cannot settle the answer. The
  // third chain of each kind differs just in its bottom value, at the far end of the walk.
  auto o = run_both(chain +
                    "CALL build(l, 1)\nCALL build(r, 1)\nCALL build(d, 2)\n"
                    "CALL build_list(la, \"x\")\nCALL build_list(ra, \"x\")\nCALL build_list(da, \"y\")\n"
                    "PRINT l = r\nPRINT l <> r\nPRINT l = d\nPRINT l <> d\nPRINT la = ra\nPRINT la = da\nPRINT l = la\n");
  // The lines follow the PRINTs in order: equal records give 1 and 0, records with another bottom
  // 0 and 1, then equal arrays 1, differing arrays 0, and a record against an array 0. The empty
  // error also requires that the walks stay inside the statement budget.
  expect_outcome(o, "1\n0\n0\n1\n1\n0\n0\n", "");
}

// A DIM whose array would not fit in the memory the player may use, beside what it holds, is refused
// before it is made; a record costs core::kRecordBytes.
TEST_F(ProgramTest, ADimPastTheMemoryThePlayerMayUseIsRefused) {
  // The ceiling is set 256 MB above what the process holds at that moment, so the test does not
  // depend on how much earlier tests left in use. The array of 1000 fits, and UBOUND prints its
  // last index, 999. The 16000000 elements are below the bound of 16777216, so it is the memory
  // check that refuses them and not the limit on the count.
  auto o = run("TYPE Enemy\n  x AS INTEGER\n  y AS INTEGER\nEND TYPE\nDIM few(1000) AS Enemy\nPRINT UBOUND(few)\n"
               "DIM foes(16000000) AS Enemy\nPRINT 2\n",
               "", [](Interpreter& in) { in.shared().memory_ceiling = util::resident_bytes() + (std::uint64_t{256} << 20); });
  ASSERT_EQ(o.run.error_reports.size(), 1u) << o.err;
  EXPECT_EQ(o.out, "999\n");
  EXPECT_EQ(o.error()["keyword"], "DIM");
  // The comparison stops before the amount the player may use, because that figure follows from
  // the memory in use and changes from run to run.
  EXPECT_TRUE(o.error()["message"].get<std::string>().starts_with(
      "Not enough memory for an array of 16000000 elements: it would take 2198 MB, and the player may use "))
      << o.error()["message"];
}

TEST_F(ProgramTest, DelayZeroAndYieldResetTheBudget) {
  std::shared_ptr<core::VariableRegistry> vars;
  auto grab = [&](Interpreter& in) { vars = in.shared().variables; };
  // DELAY 0 after every 20000 passes (three statements each) keeps the loop inside the budget.
  auto o =
      run("i = 0\nDO\n  i = i + 1\n  IF i MOD 20000 = 0 THEN\n    DELAY 0\n  END IF\n  IF i = 300000 THEN\n  "
          "  EXIT DO\n  END IF\n"
          "LOOP\nPRINT i\n",
          "", grab);
  // Reaching 300000 takes about 900000 statements, nine times the budget, so the loop can finish
  // only if the DELAYs reset the count. Between two of them about 60000 statements run.
  EXPECT_EQ(o.out, "300000\n");
  EXPECT_TRUE(o.run.error_reports.empty()) << o.err;
}

// The function has no end condition, so the limit on nested calls has to stop it with an ordinary
// error report before the native stack runs out.
TEST_F(ProgramTest, DeepRecursionEndsCleanly) {
  auto o =
      run("FUNCTION down(n)\n  RETURN down(n + 1)\nEND FUNCTION\nPRINT \"start\"\nx = down(1)\nPRINT "
          "\"never\"\n");
  EXPECT_EQ(o.out, "start\n");
  ASSERT_EQ(o.run.error_reports.size(), 1u);
  // The keyword tells the two limits apart: FUNCTION comes from the depth of calls, whereas the
  // statement budget would report YIELD.
  EXPECT_EQ(o.error()["keyword"], "FUNCTION");
  EXPECT_NE(o.error()["message"].get<std::string>().find("Too many nested SUB and FUNCTION calls"),
            std::string::npos);
}

// The counterpart of the test above: 3001 calls, from depth(3000) down to depth(0), must be
// allowed. Each of the upper 3000 adds 1 to the 0 returned at the bottom. Lowering the limit on
// depth below this would break programs that recurse this far.
TEST_F(ProgramTest, RecursionBelowTheLimitWorks) {
  auto o =
      run("FUNCTION depth(n)\n  IF n = 0 THEN\n    RETURN 0\n  END IF\n  RETURN 1 + depth(n - 1)\nEND "
          "FUNCTION\nPRINT depth(3000)\n");
  EXPECT_EQ(o.out, "3000\n");
  EXPECT_TRUE(o.run.error_reports.empty()) << o.err;
}

TEST_F(ProgramTest, DelayWakesOnQuit) {
  std::shared_ptr<std::atomic<bool>> quit;
  auto grab = [&](Interpreter& in) {
    // The flag is shared, not owned by the test, so the thread below can set it while the
    // interpreter sleeps in DELAY on the test's own thread.
    quit = in.shared().quit_flag;
    // The thread is detached and captures its own copy of the pointer, so the flag stays alive for
    // it even if the run and the test end first.
    std::thread([q = quit] {
      // Counted from the setup, before the program starts. It must be long enough for PRINT "a" to
      // have run, and short beside the limit of five seconds checked below.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      q->store(true);
    }).detach();
  };
  const auto start = std::chrono::steady_clock::now();
  auto o = run("PRINT \"a\"\nDELAY 60000\nPRINT \"b\"\n", "", grab);
  // Five seconds lies far from both outcomes: a DELAY that wakes ends after about 50 ms, one that
  // does not takes 60 seconds. The steady clock keeps a change of the system time from spoiling
  // the measurement.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // After waking, the program must stop and not go on with the next statement, so "b" is missing.
  EXPECT_EQ(o.out, "a\n");
}

// Follows values through DATA, a written file and back. The DATA block is named "Levels" and
// opened as "levels", so the case of its name must not matter, and RESTORE moves the reading place
// back to the start, which makes d the first value, 1, again.
TEST_F(ProgramTest, FilesDataAndOpenOutputWrittenAtEnd) {
  auto o =
      run("DATA \"Levels\"\n1, \"two\", 3.5\nEND DATA\nOPEN DATA \"levels\" AS #1\nREAD #1, a, b, c\nRESTORE "
          "#1\nREAD #1, d\n"
          "PRINT a; b; c; d\nOPEN \"out.txt\" FOR OUTPUT AS #2\nPRINT #2, 1, \"x\", 2.5\nPRINT #2, "
          "\"b\"\nCLOSE #2\n"
          "OPEN \"out.txt\" FOR INPUT AS #3\nLINE INPUT #3, l$\nLINE INPUT #3, m$\nLINE INPUT #3, n$\nPRINT "
          "l$; \"/\"; m$; \"/[\"; n$; \"]\"\n"
          "SAVETEXT \"saves/s.txt\", \"saved\"\nOPEN \"open.txt\" FOR OUTPUT AS #4\nPRINT #4, \"kept\"\n");
  // The file has two lines, so the third LINE INPUT finds none. It leaves n$ empty without an
  // error, which shows as two spaces between the brackets.
  EXPECT_EQ(o.out, "1 two 3.5 1\n1 x 2.5 / b /[  ]\n");
  EXPECT_TRUE(o.run.error_reports.empty()) << o.err;
  EXPECT_EQ(slurp(game_ / "out.txt"), "1 x 2.5\nb\n");
  // SAVETEXT writes the text as it is and adds no newline, unlike PRINT # in the files checked
  // before and after.
  EXPECT_EQ(slurp(game_ / "saves/s.txt"), "saved");
  // Handle #4 is never closed by the program, so this content is there only because the end of the
  // run writes out files that are still open.
  EXPECT_EQ(slurp(game_ / "open.txt"), "kept\n");
}

TEST_F(ProgramTest, ReadConvertsFileLines) {
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the program opens it.
  std::ofstream(game_ / "n.txt") << "  42 \n3.5e2\n  abc\n+\n";
  auto o =
      run("OPEN \"n.txt\" FOR INPUT AS #1\nREAD #1, a, b, c, d\nPRINT a + 1; b; \"[\" + c + \"]\"; d\nREAD "
          "#1, f\n");
  // A line that reads as a number becomes one, with spaces around it ignored: "  42 " gives 42 and
  // 3.5e2 gives 350. Other lines stay texts with their spaces kept, as "  abc" does, and a lone
  // sign is no number.
  EXPECT_EQ(o.out, "43 350 [  abc] +\n");
  ASSERT_EQ(o.run.error_reports.size(), 1u);
  // The fifth READ has no line left and is an error, whereas LINE INPUT at the end of a file gives
  // an empty text.
  EXPECT_EQ(o.error()["message"], "End of file");
}

TEST_F(ProgramTest, SaveJsonWritesTheValue) {
  auto o = run("DIM p AS Thing\np.title = \"say \" + \"\"\"hi\"\"\"\np.n = 2\nSAVEJSON \"p.json\", p\n");
  EXPECT_TRUE(o.run.error_reports.empty()) << o.err;
  // Parsing the file checks its values without tying the test to spacing or key order, and fails
  // if the quotes inside the title were not escaped.
  auto j = nlohmann::json::parse(slurp(game_ / "p.json"));
  // Field names are written in upper case, however the program spells them. In BASIC a doubled
  // quote inside a text stands for one quote, so the title holds "hi" with its quotes.
  EXPECT_EQ(j["TITLE"], "say \"hi\"");
  EXPECT_EQ(j["N"], 2);
}

TEST(ValueToJson, EscapesFieldNamesAndStopsAtCycles) {
  core::FieldMap fields;
  // The quote inside the field name would end the JSON key early if it were written as it is, and
  // the parse below would then throw.
  fields.emplace("a\"b", core::Value(std::int64_t{1}));
  auto obj = core::Object::from_map(std::move(fields));
  auto parsed = nlohmann::json::parse(value_to_json(core::Value(obj)));
  EXPECT_EQ(parsed["a\"b"], 1);
  auto arr = core::ArrayRef::from_vec({core::Value(std::int64_t{1})});
  // The array now holds a reference to itself as its second element. The writer has to notice that
  // it is already inside this array and puts null there, where following the reference would never
  // end.
  arr.push(core::Value(arr));
  EXPECT_EQ(value_to_json(core::Value(arr)), "[1,null]");
  arr.modify([](core::Array& a) { a.data.clear(); });  // break the cycle so the array is freed
  EXPECT_EQ(value_to_json(core::Value(0.5)), "0.5");
}

// A file that cannot take its place (here a folder was made under its name meanwhile) is the
// runtime error of the statement that wrote it, CLOSE or the end of the run.
TEST_F(ProgramTest, AFailedWriteIsTheGamesError) {
  struct Case {
    const char* source;
    const char* keyword;
    const char* message;
  };
  // OPEN FOR OUTPUT does not yet put a file under its name, so SAVETEXT "d/x.txt" can make a
  // folder called d in the meantime, and the write at CLOSE then fails. The second row does the
  // same without a CLOSE, which moves the failure to the end of the run. The rows use different
  // names, d and e, because they share one game folder and a folder left by the first would
  // disturb the second. "Is a directory" is the system's own error text.
  const Case cases[] = {
      {"OPEN \"d\" FOR OUTPUT AS #1\nPRINT #1, \"line\"\nSAVETEXT \"d/x.txt\", \"x\"\nCLOSE #1\n", "CLOSE",
       "Cannot write 'd': Is a directory"},
      {"OPEN \"e\" FOR OUTPUT AS #1\nPRINT #1, \"line\"\nSAVETEXT \"e/x.txt\", \"x\"\n", "END",
       "Cannot write 'e': Is a directory"},
      {"OPEN \"a.txt\" FOR OUTPUT AS #300\n", "OPEN", "Handle #300 is out of range: file handles are #0 to #255"},
      {"OPEN \"a.txt\" FOR OUTPUT AS #1\nPRINT #999, \"x\"\n", "PRINT #",
       "Handle #999 is out of range: file handles are #0 to #255"},
  };
  for (const auto& c : cases) {
    // The added PRINT shows whether the program went on after the failing statement. The
    // std::string is needed because two character pointers cannot be added.
    auto o = run(c.source + std::string("PRINT \"not reached\"\n"));
    ASSERT_EQ(o.run.error_reports.size(), 1u) << c.source << o.err;
    EXPECT_EQ(o.error()["keyword"], c.keyword) << c.source;
    EXPECT_EQ(o.error()["message"], c.message) << c.source;
    // With END the failure comes after the last statement, so the added PRINT has run and its text
    // is in the output. For the other keywords the error must have stopped the program before it.
    if (std::string(c.keyword) != "END") {
      EXPECT_EQ(o.out.find("not reached"), std::string::npos);
    }
  }
}

TEST_F(ProgramTest, FileAccessStaysInTheGameFolder) {
  // The file really exists one level above the game folder, so an OPEN that did reach it would
  // succeed and leave no error report for the loop to find.
  std::ofstream(tmp_->path() / "secret.txt") << "secret";
  // A link inside the game folder that leads out of it. A check of the name alone would let
  // "up/x.txt" pass, as it has neither ".." nor a leading slash.
  std::filesystem::create_symlink(tmp_->path(), game_ / "up");
  struct Case {
    const char* source;
    const char* keyword;
  };
  const Case cases[] = {
      {"SAVETEXT \"../x.txt\", \"x\"\n", "SAVETEXT"},
      {"SAVETEXT \"up/x.txt\", \"x\"\n", "SAVETEXT"},
      {"OPEN \"../secret.txt\" FOR INPUT AS #1\n", "OPEN"},
      {"OPEN \"up/secret.txt\" FOR INPUT AS #1\n", "OPEN"},
      {"SAVETEXT \"/tmp/inside.txt\", \"in\"\n", "SAVETEXT"},  // an absolute name is refused
      {"OPEN \"../x.txt\" FOR OUTPUT AS #1\n", "OPEN"},
      {"OPEN \"../x.txt\" FOR APPEND AS #1\n", "OPEN"},
      {"OPEN \"x.txt\" FOR OUTPUT AS #300\n", "OPEN"},
  };
  // Each program is a single statement, so its one report belongs to the access being tried.
  for (const auto& c : cases) {
    auto o = run(c.source);
    ASSERT_EQ(o.run.error_reports.size(), 1u) << c.source;
    EXPECT_EQ(o.error()["keyword"], c.keyword);
  }
  // Both "../x.txt" and "up/x.txt" would land at this path, so one look covers the writes through
  // either way. An error report alone would not prove that nothing had been written first.
  EXPECT_FALSE(std::filesystem::exists(tmp_->path() / "x.txt"));
  // The absolute name must be refused and not quietly taken as relative to the game folder, which
  // would have made a tmp folder there.
  EXPECT_FALSE(std::filesystem::exists(game_ / "tmp"));
}

// The graphics statements' handlers are not installed in this test program.
TEST_F(ProgramTest, UnavailableStatementsSayWhat) {
  // PSET passes the parser, and the error comes when the statement is reached: the first PRINT has
  // run by then, and the second must not.
  auto o = run("PRINT 1\nPSET (1, 1)\nPRINT 2\n");
  EXPECT_EQ(o.out, "1\n");
  ASSERT_EQ(o.run.error_reports.size(), 1u);
  EXPECT_EQ(o.error()["keyword"], "PSET");
  EXPECT_EQ(o.error()["message"], "PSET is not available yet in this player");
}

}  // namespace
}  // namespace zv::interpreter::testing
