// Builtin calls through the interpreter: the catalogue's argument-count check and the pseudo-variables.
#include <gtest/gtest.h>

#include "program_support.h"

namespace zv::interpreter::testing {
namespace {

// The message carries the upper-case name even when the program writes randomize or HasBehavior,
// and the hint's wording follows the expected count: "1 argument is", but "0 arguments are" and "3
// arguments are".
TEST_F(ProgramTest, WrongArgumentCountNamesTheSignature) {
  const struct {
    const char* call;
    const char* message;
    const char* hint;
  } cases[] = {
      {"ABS(-3, 4)", "Wrong number of arguments for 'ABS': expected 1, got 2\n  Expected signature: ABS(N)",
       "Check the function signature above - it shows exactly what 1 argument is needed!"},
      {"CLAMP(5)",
       "Wrong number of arguments for 'CLAMP': expected 3, got 1\n  Expected signature: CLAMP(VALUE, MIN, "
       "MAX)",
       "Check the function signature above - it shows exactly what 3 arguments are needed!"},
      {"RND(1)", "Wrong number of arguments for 'RND': expected 0, got 1\n  Expected signature: RND()",
       "Check the function signature above - it shows exactly what 0 arguments are needed!"},
      {"randomize(1)",
       "Wrong number of arguments for 'RANDOMIZE': expected 0, got 1\n  Expected signature: RANDOMIZE()",
       "Check the function signature above - it shows exactly what 0 arguments are needed!"},
      {"MUSICLENGTH()",
       "Wrong number of arguments for 'MUSICLENGTH': expected 1, got 0\n  Expected signature: "
       "MUSICLENGTH(SONG)",
       "Check the function signature above - it shows exactly what 1 argument is needed!"},
      {"HasBehavior(1)",
       "Wrong number of arguments for 'HASBEHAVIOR': expected 2, got 1\n  Expected signature: "
       "HASBEHAVIOR(SPRITEID, BEHAVIORNAME)",
       "Check the function signature above - it shows exactly what 2 arguments are needed!"},
  };
  for (const auto& c : cases) {
    // The argument list is not evaluated: the FUNCTION inside it never prints.
    auto o = run(std::string("FUNCTION noisy(x)\n  PRINT \"called\"\n  noisy = x\nEND FUNCTION\nPRINT \"a\"\n"
                             "y = ") +
                 c.call + "\nPRINT \"not reached\"\n");
    // The "a" printed first shows that the count is checked when the statement runs, not before
    // the program starts.
    EXPECT_EQ(o.out, "a\n") << c.call;
    auto e = o.error();
    ASSERT_FALSE(e.is_null()) << c.call;
    EXPECT_EQ(e["message"], c.message);
    EXPECT_EQ(e["hint"], c.hint);
    EXPECT_FALSE(e.contains("keyword")) << c.call;
  }
  // ABS expects one argument and gets two, the first a call that prints. Empty output shows that
  // the count is checked before an argument is evaluated.
  auto o = run("FUNCTION noisy(x)\n  PRINT \"called\"\n  noisy = x\nEND FUNCTION\ny = ABS(noisy(1), 2)\n");
  EXPECT_EQ(o.out, "");
}

TEST_F(ProgramTest, VariadicBuiltinsTakeAnyArgumentCount) {
  // Three calls of MOUSEDOWN and two of SPRITEX, with none to five arguments, print five zeros;
  // none is refused for its count.
  auto o = run("PRINT MOUSEDOWN(); MOUSEDOWN(1); MOUSEDOWN(1, 2); SPRITEX(); SPRITEX(1, 2, 3, 4, 5)\n");
  EXPECT_TRUE(o.run.error_reports.empty()) << o.err;
  EXPECT_EQ(o.out, "0 0 0 0 0\n");
}

// TRUE counts as 1, so TRUE + TRUE prints 2. RND draws a new number with or without parentheses,
// hence r <> r2, and the brackets make the empty INKEY$ visible.
TEST_F(ProgramTest, PseudoVariablesAnswerBeforeVariables) {
  auto o =
      run("PRINT PI; pi; E; TRUE + TRUE; FALSE\n"
          "r = RND\nr2 = RND()\nPRINT r >= 0 AND r < 1; r2 >= 0 AND r2 < 1; r <> r2\n"
          "t = TIMER\nPRINT t >= 0 AND t < 86400\n"
          "PRINT \"[\" + INKEY$ + \"]\"\n");
  EXPECT_TRUE(o.run.error_reports.empty()) << o.err;
  EXPECT_EQ(o.out,
            "3.141592653589793 3.141592653589793 2.718281828459045 2 0\n1 1 1\n1\n[]\n");
}

// The parentheses decide: PI() is looked up as a function, which fails until the program defines
// one.
TEST_F(ProgramTest, PiWithParenthesesIsNoCall) {
  auto o = run("x = PI()\n");
  EXPECT_EQ(o.error()["message"], "Undefined function or subroutine: 'PI'");
  // A game's own FUNCTION of that name answers the call; the bare name stays the pseudo-variable.
  o = run("FUNCTION PI()\n  RETURN 4\nEND FUNCTION\nPRINT PI(); PI\n");
  EXPECT_TRUE(o.run.error_reports.empty()) << o.err;
  EXPECT_EQ(o.out, "4 3.141592653589793\n");
}

TEST_F(ProgramTest, InStateReadsTheInterpretersStateTest) {
  const struct {
    const char* state;
    bool handler_running;
    const char* out;
  } cases[] = {{nullptr, false, "11\n"}, {"MENU", false, "00\n"}, {"MENU", true, "11\n"}};
  // The semicolon after INSTATE$ in the SUB puts both answers on one line, first the one from
  // inside s(), then the main program's. With no state set both are 1; with MENU set both are 0
  // unless push_state has marked its handler as running. A case with handler_running set must
  // therefore also name a state.
  for (const auto& c : cases) {
    auto o = run("SUB s()\n  PRINT INSTATE$;\nEND SUB\nCALL s()\nPRINT INSTATE$\n", "", [&](Interpreter& in) {
      if (c.state) in.set_current_state(c.state);
      if (c.handler_running) in.push_state(c.state);
    });
    EXPECT_TRUE(o.run.error_reports.empty()) << o.err;
    EXPECT_EQ(o.out, c.out) << (c.state ? c.state : "no state");
  }
}

}  // namespace
}  // namespace zv::interpreter::testing
