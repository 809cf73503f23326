/*
 * Checks the builtins that are read like variables and take no arguments. The clock functions are
 * called directly with fixed times, while the rest go through the variable store, which answers
 * from registered readers, some of which need the calling host. A fake host supplies the random
 * numbers and input state, so most values can be compared exactly.
 */
#include "builtins/argless.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "builtins/input_state.h"
#include "fake_host.h"

namespace zv::builtins {
namespace {

TEST(ArgumentLessBuiltins, ClockTextsAndSeconds) {
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0, so 2 is March and prints as "03"; the date
  // reads month, day, year.
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 5;
  tm.tm_hour = 9;
  tm.tm_min = 5;
  tm.tm_sec = 3;
  EXPECT_EQ(time_text(tm), "09:05:03");
  EXPECT_EQ(date_text(tm), "03-05-2026");
  // The second argument is nanoseconds: 250000000 adds a quarter second.
  EXPECT_DOUBLE_EQ(seconds_since_midnight(tm, 250000000), 9 * 3600 + 5 * 60 + 3.25);
  std::tm midnight{};
  EXPECT_LT(seconds_since_midnight(midnight, 999999999), 1.0);
  std::tm last{};
  last.tm_hour = 23;
  last.tm_min = 59;
  last.tm_sec = 59;
  // The last nanosecond of the day must not round up to 86400, which would be a time past
  // midnight.
  EXPECT_LT(seconds_since_midnight(last, 999999999), 86400.0);
  EXPECT_GT(seconds_since_midnight(last, 999999999), 86399.9);
}

TEST(ArgumentLessBuiltins, ReadersAnswerBeforeVariables) {
  testing::FakeHost host;
  auto& vars = host.variables();
  register_pseudo_variables(vars);
  // Plain readers and readers of the calling context.
  for (const char* name :
       {"PI", "E", "TRUE", "FALSE", "TIME$", "DATE$", "TIMER", "SCREENWIDTH", "SCREENHEIGHT"}) {
    EXPECT_TRUE(vars.is_pseudo_variable(name)) << name;
    EXPECT_FALSE(vars.is_context_pseudo_variable(name)) << name;
  }
  for (const char* name : {"RND", "INKEY$", "MOUSEX", "MOUSEY", "TYPING", "INSTATE$"})
    EXPECT_TRUE(vars.is_context_pseudo_variable(name)) << name;

  // The assignment succeeds, yet the lookup below still gives 3.14159..., because the reader is
  // asked before any stored variable.
  ASSERT_TRUE(vars.assign("PI", core::Value(3)));
  const struct {
    const char* name;
    const char* kind;
    const char* text;
  } cases[] = {
      {"PI", "Float", "3.141592653589793"},
      {"E", "Float", "2.718281828459045"},
      {"TRUE", "Integer", "1"},
      {"FALSE", "Integer", "0"},
      {"RND", "Float", "0.25"},
      {"INSTATE$", "Integer", "0"},
      {"INKEY$", "String", ""},
      {"TYPING", "Integer", "0"},
      {"MOUSEX", "Integer", "0"},
  };
  // The fake host hands out this number for RND, which makes its text predictable.
  host.randoms = {0.25};
  host.in_state = false;
  for (const auto& c : cases) {
    auto v = vars.get(c.name, host);
    EXPECT_STREQ(core::kind_name(v.kind()), c.kind) << c.name;
    EXPECT_EQ(v.display(), c.text) << c.name;
  }
  host.in_state = true;
  EXPECT_EQ(vars.get("INSTATE$", host).display(), "1");
  // The screen size is the input state's (the host's own 640 x 480 plays no part).
  InputState::set_screen_size(320, 200);
  EXPECT_EQ(vars.get("SCREENWIDTH", host).display(), "320");
  EXPECT_EQ(vars.get("SCREENHEIGHT", host).display(), "200");
  // The size is static state shared by the whole process, so 320 x 200 must not carry over into
  // later tests.
  InputState::set_screen_size(0, 0);
  auto t = vars.get("TIME$", host);
  ASSERT_TRUE(t.is_string());
  // This reads the real clock, so only the shape can be checked: HH:MM:SS is 8 characters.
  EXPECT_EQ(t.as_string()->size(), 8u);
  EXPECT_TRUE(vars.get("TIMER", host).is_float());
}

}  // namespace
}  // namespace zv::builtins
