// `X = X + e` and `X = X - e` update the variable where it is stored; these programs pin down that the
// result is what reading X, evaluating e and assigning the sum would give, in every case the short cut
// has to step aside for.
#include <gtest/gtest.h>

#include "program_support.h"

namespace zv::interpreter::testing {
namespace {

struct UpdateCase {
  const char* name;
  const char* source;
  const char* expected_out;
};

const UpdateCase kUpdates[] = {
    {"TextAppendedToItself", "a$ = \"ab\"\na$ = a$ + a$\na$ = a$ + a$\nPRINT a$\n", "abababab\n"},
    {"OtherCopyKeepsTheOldText", "a$ = \"x\"\nb$ = a$\na$ = a$ + \"y\"\nPRINT a$; b$\n", "xy x\n"},
    {"NumbersAndTextsMixed",
     "i = 7\ni = i - 2.5\nn = 1\nn = n + \"z\"\nt$ = \"v\"\nt$ = t$ + 2\nt$ = t$ - 1\nPRINT i; n; t$\n",
     "4.5 1z -1\n"},
    {"UnboundNameReadsZero", "u = u + 1\nw$ = w$ + \"a\"\nPRINT u; w$\n", "1 0a\n"},
    {"RightSideReadsArraysAndFields", "PUSH a, 3\np.n = 4\ns = 1\ns = s + a(0) * p.n - (1 - 2)\nPRINT s\n",
     "14\n"},
    // A parameter hides the global of the same name: the read and the assignment both find the parameter.
    {"ParameterHidesTheGlobal", "v = 1\nSUB s(v)\n  v = v + 1\n  PRINT v\nEND SUB\nCALL s(10)\nPRINT v\n",
     "11\n1\n"},
    {"CallersLocalSeenBySub",
     "SUB inner()\n  k = k + 1\nEND SUB\nSUB outer()\n  k = 5\n  CALL inner()\n  PRINT k\nEND SUB\nCALL "
     "outer()\nPRINT k\n",
     "6\n0\n"},
    {"ByRefParameterWritesTheCaller",
     "SUB app(s$)\n  s$ = s$ + \"!\"\n  PRINT t$\nEND SUB\nt$ = \"hi\"\nCALL app(t$)\nCALL app(t$)\nPRINT "
     "t$\n",
     "hi!\nhi!!\nhi!!\n"},
    // A call on the right may change the variable: the left side is still read first.
    {"CallOnTheRightRunsAfterTheRead",
     "FUNCTION f$()\n  s$ = \"changed\"\n  f$ = \"!\"\nEND FUNCTION\ns$ = \"a\"\ns$ = s$ + f$()\nPRINT s$\n",
     "a!\n"},
    {"NameCaseDoesNotMatter",
     "Total = 1\nTOTAL = total + 2\nSUB bump()\n  toTal = TOTAL + 10\nEND SUB\nCALL "
     "BUMP()\nPRINT total\n",
     "13\n"},
    {"TextSharedThenAppendedInSub",
     "SUB more(p$)\n  q$ = p$\n  p$ = p$ + \"!\"\n  PRINT q$; p$\nEND SUB\nw$ = \"w\"\nv$ = w$\nCALL "
     "more(w$)\nPRINT "
     "v$; w$\n",
     "w w!\nw w!\n"},
    {"LoopBuildsLongText",
     "FOR i = 1 TO 3000\n  s$ = s$ + \"ab\"\nNEXT i\nt$ = \"\"\nFOR i = 1 TO 3000\n  t$ = \"ab\" + t$\nNEXT "
     "i\n"
     "PRINT s$ = \"0\" + t$\n",
     "1\n"},
    // Pure builtins and array elements in call form on the right, one of them reading the target itself.
    {"PureBuiltinsOnTheRight",
     "s$ = \"\"\nFOR i = 65 TO 67\n  s$ = s$ + CHR$(i) + LCASE$(CHR$(i))\nNEXT i\ns$ = s$ + MID$(s$, 2, 2) + "
     "STR$(LEN(s$))\nn = 2\nn = n + ABS(-3) * LEN(s$)\nPRINT s$; n\n",
     "AaBbCcaB6 29\n"},
    {"ArrayElementsInCallForm",
     "s$ = \"\"\nPUSH a, \"x\"\nPUSH a, \"y\"\nFOR i = 0 TO 1\n  s$ = s$ + a(i)\nNEXT i\nPRINT s$\n", "xy\n"},
    // The name on the right reads an array element until a FUNCTION of that name, which changes the
    // target, is defined: from then on the left side is read before the call.
    {"FunctionDefinedLaterOnTheRight",
     "DIM f(2) AS INTEGER\nf(1) = 5\ns = 1\nr = 0\nagain:\ns = s + f(1)\nr = r + 1\nIF r = 2 THEN\n  GOTO done\n"
     "END IF\nFUNCTION f(x)\n  s = 100\n  f = 1\nEND FUNCTION\nGOTO again\ndone:\nPRINT s\n",
     "7\n"},
    // A builtin that changes an array is no short cut's business; the result is the same either way.
    {"ChangingBuiltinOnTheRight", "PUSH a, 5\nPUSH a, 6\nt = 1\nt = t + POP(a) + UBOUND(a)\nPRINT t\n", "7\n"},
};

class Updates : public ProgramTest, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(Updates, SameResultAsReadThenAssign) {
  const auto& c = GetParam();
  auto o = run_both(c.source);
  EXPECT_EQ(o.out, c.expected_out);
  EXPECT_TRUE(o.run.error_reports.empty()) << o.err;
}

INSTANTIATE_TEST_SUITE_P(Interpreter, Updates, ::testing::ValuesIn(kUpdates),
                         [](const auto& info) { return std::string(info.param.name); });

// A pseudo-variable always reads its own value; the assignment makes a global that is never read back.
TEST_F(ProgramTest, UpdatingAPseudoVariableLeavesItAlone) {
  auto o = run_both("SEVEN = SEVEN + 1\nPRINT SEVEN\n", "", [](Interpreter& in) {
    in.variables().register_pseudo_variable("SEVEN", [] { return Value(std::int64_t{7}); });
  });
  EXPECT_EQ(o.out, "7\n");
  EXPECT_TRUE(o.run.error_reports.empty()) << o.err;
}

TEST_F(ProgramTest, UpdatingAConstantIsRefused) {
  auto o = run("CONST k = 1\nk = k + 1\nPRINT k\n");
  ASSERT_EQ(o.run.error_reports.size(), 1u) << o.err;
  EXPECT_EQ(o.error()["keyword"], "CONST");
  EXPECT_EQ(o.error()["message"], "Cannot assign to constant 'K'");
  EXPECT_EQ(o.out, "");
}

TEST_F(ProgramTest, ErrorOnTheRightStillEndsTheProgram) {
  struct Case {
    const char* source;
    const char* message;
  };
  for (const Case& c : {
           Case{"s = 1\ns = s + 1 / 0\nPRINT s\n", "Division by zero"},
           Case{"s$ = \"a\"\ns$ = s$ + NOPE$(1)\nPRINT s$\n", "Undefined function or subroutine: 'NOPE$'"},
       }) {
    auto o = run(c.source);
    ASSERT_EQ(o.run.error_reports.size(), 1u) << o.err;
    EXPECT_EQ(o.error()["message"], c.message);
    EXPECT_EQ(o.error()["line"], 2);
    EXPECT_EQ(o.out, "");
  }
}

}  // namespace
}  // namespace zv::interpreter::testing
