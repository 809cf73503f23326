// READ # from a file and INPUT follow one rule: a line (an answer) written as a decimal number as a
// whole reads as that number, anything else (the words inf, infinity and nan too) as the text itself;
// so what PRINT # wrote reads back as it was, a name as the same text.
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

// KIND(v): the kind of the value v holds.
void register_kind_of(Interpreter& in) {
  in.functions().register_builtin(
      builtins::BuiltinFunction::make("KIND", {"v"}, [](builtins::BuiltinHost&, std::vector<Value> args) {
        return Value(std::string(core::kind_name(args.at(0).kind())));
      }));
}

// Each value written by PRINT # on a line of its own, read back by READ #: names stay the same text
// (a player called Nan stays Nan, and SAVEJSON writes the name), numbers come back as numbers. An
// infinite or undefined number is written as the words inf and NaN, which read back as text; VAL turns
// them into the number again, as the guide says.
TEST_F(ProgramTest, PrintFileThenReadFileGivesBackWhatWasWritten) {
  const struct {
    const char* written;  // an expression
    const char* back;     // KIND(v); v of the value read back
  } rows[] = {
      {"\"Nan\"", "String Nan"},
      {"\"Inf\"", "String Inf"},
      {"\"Infinity\"", "String Infinity"},
      {"\"-inf\"", "String -inf"},
      {"\"NaN\"", "String NaN"},
      {"\"Bob\"", "String Bob"},
      {"\"1e\"", "String 1e"},
      {"\"0x10\"", "String 0x10"},
      {"42", "Integer 42"},
      {"-7", "Integer -7"},
      {"1.5", "Float 1.5"},
      {"0.1", "Float 0.1"},
      {"1 / 3", "Float 0.3333333333333333"},
      {"VAL(\"2.5e20\")", "Float 250000000000000000000"},
      {"VAL(\"inf\")", "String inf"},
      {"-VAL(\"inf\")", "String -inf"},
      {"VAL(\"nan\")", "String NaN"},
  };
  std::string program = "OPEN \"t.txt\" FOR OUTPUT AS #1\n";
  std::string want;
  for (const auto& r : rows) {
    program += "PRINT #1, " + std::string(r.written) + "\n";
    want += std::string(r.back) + "\n";
  }
  program +=
      "CLOSE #1\nOPEN \"t.txt\" FOR INPUT AS #2\nFOR i = 1 TO " + std::to_string(std::size(rows)) +
      "\n  READ #2, v\n  PRINT KIND(v); v\nNEXT i\nCLOSE #2\n"
      "OPEN \"t.txt\" FOR INPUT AS #3\nREAD #3, who$\nSAVEJSON \"p.json\", who$\nPRINT LOADTEXT(\"p.json\")\n"
      "CLOSE #3\nx = VAL(\"inf\")\nOPEN \"i.txt\" FOR OUTPUT AS #4\nPRINT #4, x\nCLOSE #4\n"
      "OPEN \"i.txt\" FOR INPUT AS #5\nREAD #5, t$\nPRINT VAL(t$) = x; KIND(VAL(t$))\n";
  want += "\"Nan\"\n1 Float\n";
  const Outcome o = run(program, "", register_kind_of);
  EXPECT_TRUE(o.run.error_reports.empty()) << o.err;
  EXPECT_EQ(o.out, want);
}

// The same texts through INPUT and READ #: one answer each.
TEST_F(ProgramTest, ReadFileAndInputMakeTheSameNumbers) {
  const char* texts[] = {"Nan",   "inf", "-Infinity", "0042", "-7", "+7", "1.50",
                         "1e3",   ".5",  "12abc",     "0x10", "1e", "-",  "99999999999999999999",
                         "nan(1)"};
  std::string lines;
  for (const char* t : texts) lines += std::string(t) + "\n";
  std::ofstream(game_ / "same.txt", std::ios::binary) << lines;
  const std::string count = std::to_string(std::size(texts));
  const Outcome typed = run("FOR i = 1 TO " + count + "\n  INPUT \"\"; a\n  PRINT KIND(a); a\nNEXT i\n",
                            lines, register_kind_of);
  const Outcome read = run("OPEN \"same.txt\" FOR INPUT AS #1\nFOR i = 1 TO " + count +
                               "\n  READ #1, a\n  PRINT KIND(a); a\nNEXT i\n",
                           "", register_kind_of);
  EXPECT_TRUE(typed.run.error_reports.empty()) << typed.err;
  EXPECT_TRUE(read.run.error_reports.empty()) << read.err;
  EXPECT_EQ(read.out, typed.out);
  EXPECT_NE(read.out.find("String Nan\nString inf\nString -Infinity\nInteger 42\n"), std::string::npos)
      << read.out;
}

}  // namespace
}  // namespace zv::interpreter::testing
