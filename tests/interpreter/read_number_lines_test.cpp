// READ # from a file: a line that is a number as a whole reads as that number, anything else as the
// line itself. INPUT: an answer written as a decimal number reads as that number, anything else (the
// words inf, infinity and nan too) as the text typed.
#include "builtins/function.h"
#include "program_support.h"

namespace zv::interpreter::testing {
namespace {

TEST_F(ProgramTest, ReadTakesOnlyWholeNumbersTrimmedOfUnicodeWhiteSpace) {
  // No-break space and ideographic space around -7; hexadecimal and partial numbers stay texts.
  std::ofstream(game_ / "n.txt", std::ios::binary)
      << "\xC2\xA0-7\xE3\x80\x80\n0x1F\n12abc\n99999999999999999999\n\n  \n.5\n1e\n";
  auto o =
      run("OPEN \"n.txt\" FOR INPUT AS #1\n"
          "READ #1, a, b, c, d, ee, f, g, h\n"
          "PRINT a * 2\nPRINT b * 2\nPRINT c * 2\nPRINT d\nPRINT \"[\" + ee + \"]\"\nPRINT \"[\" + f + \"]\"\n"
          "PRINT g * 2\nPRINT h * 2\n");
  EXPECT_TRUE(o.run.error_reports.empty()) << o.err;
  EXPECT_EQ(o.out, "-14\n0x1F0x1F\n12abc12abc\n100000000000000000000\n[]\n[  ]\n1\n1e1e\n");
}

TEST_F(ProgramTest, InputMakesNumbersOnlyOfDecimalAnswers) {
  const struct {
    const char* typed;
    const char* got;  // KIND(a); a
  } cases[] = {
      {"Nan", "String Nan"},        {"inf", "String inf"},          {"Infinity", "String Infinity"},
      {"-INF", "String -INF"},      {"nan(1)", "String nan(1)"},    {"0042", "Integer 42"},
      {"-7", "Integer -7"},         {"+7", "Integer 7"},            {"1.50", "Float 1.5"},
      {"1e3", "Float 1000"},        {".5", "Float 0.5"},            {"12abc", "String 12abc"},
      {"two", "String two"},        {"0x10", "String 0x10"},        {"1e", "String 1e"},
      {"-", "String -"},            {"99999999999999999999", "Float 100000000000000000000"},
  };
  // KIND(v): the kind of the value v holds.
  const auto kind = [](Interpreter& in) {
    in.functions().register_builtin(builtins::BuiltinFunction::make(
        "KIND", {"v"}, [](builtins::BuiltinHost&, std::vector<Value> args) {
          return Value(std::string(core::kind_name(args.at(0).kind())));
        }));
  };
  std::string typed, want;
  for (const auto& c : cases) {
    typed += std::string(c.typed) + "\n";
    want += std::string(c.got) + "\n";
  }
  const std::string program = "FOR i = 1 TO " + std::to_string(std::size(cases)) +
                              "\n  INPUT \"\"; a\n  PRINT KIND(a); a\nNEXT i\n";
  const Outcome o = run(program, typed, kind);
  EXPECT_TRUE(o.run.error_reports.empty()) << o.err;
  EXPECT_EQ(o.out, want);

  // Saved and loaded again, a player called Nan keeps the name (a Float NaN would be written null).
  const Outcome saved = run("INPUT name$\nSAVEJSON \"p.json\", name$\nPRINT LOADTEXT(\"p.json\")\n", "Nan\n");
  EXPECT_EQ(saved.out, "\"Nan\"\n") << saved.err;
}

}  // namespace
}  // namespace zv::interpreter::testing
