// A builtin function that takes no argument reads as its call when written bare, as TIMER reads the
// time (`LOOP UNTIL MUSICPLAYING`), where the program makes no variable of its name; a program that
// does keeps its variable, as it always did.
#include <set>
#include <string>

#include "builtins/function.h"
#include "interpreter/builtin_catalogue.h"
#include "program_support.h"
#include "syntax/builtin_names.h"

namespace zv::interpreter::testing {
namespace {

// The names that read as calls are the catalogue's functions that take no argument, less the builtin
// values (answered bare already) and the keywords (RANDOMIZE is the statement); of the functions that
// take any number of arguments, only those whose call without one means something of its own.
TEST(BareCalls, TheNamesAreTheCataloguesFunctionsWithoutArguments) {
  const std::set<std::string> variadic_without_arguments = {"MOUSEDOWN", "TRANSITION", "TRANSITION$"};
  std::set<std::string> want;
  for (const builtins::BuiltinRow* e : builtin_catalogue()) {
    const std::string name(e->name);
    if (!e->param_list().empty() || syntax::builtin_value_name(name) || syntax::is_keyword_name(name)) continue;
    if (!e->variadic || variadic_without_arguments.count(name)) want.insert(name);
  }
  std::set<std::string> listed;
  for (std::string_view name : syntax::kBareCallNames) {
    EXPECT_TRUE(syntax::is_bare_call_name(name)) << name << ": the list is not sorted";
    listed.insert(std::string(name));
  }
  EXPECT_EQ(listed.size(), syntax::kBareCallNames.size()) << "a name is listed twice";
  EXPECT_EQ(listed, want);
}

// The music queries answer 7 and 9 here, so that a read of the variable (0) shows.
void music_answers(Interpreter& in) {
  in.functions().register_builtin(builtins::BuiltinFunction::make(
      "MUSICPLAYING", {}, [](builtins::BuiltinHost&, std::vector<Value>) { return Value(std::int64_t{7}); }));
  in.functions().register_builtin(builtins::BuiltinFunction::make(
      "MUSICPOSITION", {}, [](builtins::BuiltinHost&, std::vector<Value>) { return Value(std::int64_t{9}); }));
}

TEST_F(ProgramTest, BuiltinsWithoutArgumentsReadBareAsTheirCalls) {
  const struct {
    const char* what;
    const char* source;
    const char* out;
  } cases[] = {
      {"bare and with brackets alike", "PRINT MUSICPLAYING; MUSICPLAYING(); musicposition\n", "7 7 9\n"},
      {"a loop waits for it", "n = 0\nDO\n  n = n + 1\nLOOP UNTIL MUSICPLAYING\nPRINT n\n", "1\n"},
      {"in expressions, conditions and calls' arguments",
       "IF MUSICPLAYING AND MUSICPOSITION > 8 THEN PRINT MUSICPOSITION * 2; ABS(MUSICPOSITION)\n", "18 9\n"},
      {"inside a SUB and a FUNCTION",
       "SUB s()\n  PRINT MUSICPOSITION\nEND SUB\nFUNCTION f()\n  RETURN MUSICPLAYING + 1\nEND FUNCTION\n"
       "CALL s()\nPRINT f()\n",
       "9\n8\n"},
      // What the old rule gave, and games rely on: a variable the program makes of such a name.
      {"a variable of the name stays a variable", "tap = 5\nmusicplaying = 2\nPRINT tap; musicplaying\n",
       "5 2\n"},
      {"set by INPUT", "INPUT dragx\nPRINT dragx + 1\n", "42\n"},
      {"handed to a BYREF parameter", "SUB s(BYREF v)\n  v = 3\nEND SUB\nCALL s(touchx)\nPRINT touchx\n", "3\n"},
      {"a FOR counter", "FOR ismobile = 1 TO 2\nNEXT ismobile\nPRINT ismobile\n", "3\n"},
      {"a record of the name", "tap.x = 4\nPRINT tap.x\n", "4\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = run_both(c.source, "41\n", music_answers);
    EXPECT_EQ(o.out, c.out) << c.source;
    EXPECT_TRUE(o.run.error_reports.empty()) << o.err;
  }
}

}  // namespace
}  // namespace zv::interpreter::testing
