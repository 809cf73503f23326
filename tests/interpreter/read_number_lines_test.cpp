// READ # from a file: a line that is a number as a whole reads as that number, anything else as the
// line itself.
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

}  // namespace
}  // namespace zv::interpreter::testing
