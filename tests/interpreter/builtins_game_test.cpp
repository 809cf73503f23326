// Game folders run through tivra-run that exercise the builtin library and write their results to a
// file, compared byte for byte.
#include <gtest/gtest.h>

#include "support/game_folder.h"

namespace zv {
namespace {

class BuiltinGame : public testing::GameFolderTest {};

TEST_F(BuiltinGame, MathAndArrayBuiltins) {
  // The second RANDOMIZE 42 restarts the random sequence, so the next two draws must equal x and
  // y.
  auto r = run_game(
      "PUSH a, 1\nPUSH a, 2\nPUSH a, 3\n"
      "OPEN \"out.txt\" FOR OUTPUT AS #1\n"
      "PRINT #1, INT(-2.5), FIX(-2.5), CEIL(-2.5), ROUND(-2.5), ROUND(2.5), FLOOR(7.9), INT(POW(10, 300))\n"
      "PRINT #1, ABS(-5), ABS(-5.5), ABS(\"-3\"), SGN(-4), SGN(0), SQR(16), SQR(-1), LOG(0), EXP(0)\n"
      "PRINT #1, MAX(3, 2.5), MIN(\"7\", 9), MOD(-7, 3), MOD(7.5, 2), MOD(5, 0), MOD(7 \\ 1, 0 - 3 \\ 1)\n"
      "PRINT #1, CLAMP(5, 0, 3), CLAMP(-1, 0, 3), LERP(0, 10, 0.25), POW(2, 10), ROUND(ATN2(1, 0) * 1000)\n"
      "PRINT #1, LBOUND(a), UBOUND(a), POP(a), DEQUEUE(a), UBOUND(a), a(0), POP(a), POP(a), UBOUND(\"s\")\n"
      "RANDOMIZE 42\nx = RND()\ny = RND\nRANDOMIZE 42\n"
      "PRINT #1, x = RND(), y = RND, x <> y, x >= 0 AND x < 1, RANDOMIZE(), MUSICPLAYING()\n"
      "CLOSE #1\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  // INT rounds down, FIX cuts toward zero, ROUND takes halves away from zero, and INT of 10 to the
  // 300th stops at the largest signed 64-bit integer. In the fifth row the calls change one array
  // from left to right: [1, 2, 3] loses 3 to POP and 1 to DEQUEUE, leaving 2 at index 0. POP on
  // the emptied array gives 0, and UBOUND of a string gives -1.
  EXPECT_EQ(file("out.txt"),
            "-3 -2 -2 -3 3 7 9223372036854775807\n"
            "5 5.5 3 -1 0 4 NaN -inf 1\n"
            "3 7 -1 1.5 NaN 1\n"
            "3 0 2.5 1024 1571\n"
            "0 2 3 1 0 2 2 0 -1\n"
            "1 1 1 1 0 0\n");
}

// The error text goes to the error stream, so the normal output holds just what was printed before
// the failing call.
TEST_F(BuiltinGame, WrongArgumentCountEndsTheGame) {
  auto r = run_game("PRINT \"a\"\nx = CLAMP(5)\nPRINT \"b\"\n");
  EXPECT_EQ(r.out, "a\n");
  EXPECT_NE(r.err.find("Expected signature: CLAMP(VALUE, MIN, MAX)"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace zv
