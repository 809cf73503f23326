// INPUT with one variable takes the whole line as typed, commas and all; with several it splits the
// line at commas, one part each, every part trimmed and read by the same decimal-number rule.
#include <string>

#include "program_support.h"

namespace zv::interpreter::testing {
namespace {

TEST_F(ProgramTest, InputTakesTheWholeLineForOneVariableAndSplitsForSeveral) {
  const struct {
    const char* program;
    const char* typed;
    const char* out;
  } cases[] = {
      // One variable: the line as typed, trimmed at both ends only.
      {"INPUT \"> \"; s$\nPRINT \"[\" + s$ + \"]\"\n", "Well, that was quick, wasn't it?\n",
       "> [Well, that was quick, wasn't it?]\n"},
      {"INPUT s$\nPRINT \"[\" + s$ + \"]\"\n", "  Smith, John  \n", "[Smith, John]\n"},
      {"INPUT s$\nPRINT \"[\" + s$ + \"]\"\n", "\"Smith, John\"\n", "[\"Smith, John\"]\n"},
      {"INPUT s$\nPRINT \"[\" + s$ + \"]\"\n", ",\n", "[,]\n"},
      {"INPUT s$\nPRINT \"[\" + s$ + \"]\"\n", "\n", "[]\n"},
      // A whole line that is a decimal number is that number; with a comma it is text.
      {"INPUT n\nPRINT n + 1\n", " 41 \n", "42\n"},
      {"INPUT n\nPRINT n + 1\n", "1,5\n", "1,51\n"},
      {"INPUT n\nPRINT n * 2\n", "2.5\n", "5\n"},
      // Several variables: one part each, trimmed; missing parts are empty, extra parts dropped.
      {"INPUT a, b$\nPRINT a + 1; \"[\" + b$ + \"]\"\n", "3, x y\n", "4 [x y]\n"},
      {"INPUT a$, b$, c$\nPRINT \"[\" + a$ + \"][\" + b$ + \"][\" + c$ + \"]\"\n", "Smith, John\n",
       "[Smith][John][]\n"},
      {"INPUT a$, b$\nPRINT \"[\" + a$ + \"][\" + b$ + \"]\"\n", "a, b, c\n", "[a][b]\n"},
      {"INPUT x, y\nPRINT x + y\n", "3, 4\n", "7\n"},
  };
  for (const auto& c : cases) {
    const Outcome o = run(c.program, c.typed);
    EXPECT_EQ(o.out, c.out) << c.program << " typed " << c.typed;
    EXPECT_TRUE(o.run.error_reports.empty()) << o.err;
  }
}

}  // namespace
}  // namespace zv::interpreter::testing
