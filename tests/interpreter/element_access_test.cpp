#include <gtest/gtest.h>

#include <memory>

#include "program_support.h"

namespace zv::interpreter::testing {
namespace {

struct ElementCase {
  const char* name;
  const char* source;
  const char* expected_out;
  const char* error = "";  // the message of the one error report, "" for none
};

// Array elements read and written by the array variable's name, globals and locals, with indices that
// are numbers, plain variables or anything else, and the answers when the name holds no array.
const ElementCase kElementCases[] = {
    {"NumbersOfBothKindsAndMissingElements",
     "DIM a(3) AS INTEGER\na(1) = 5\na(2) = 2.5\nn = 0 - 1\nPRINT a(1); a(2); a(9); a(n); a(0 - 1)\n"
     "a(2) = \"t\"\nPRINT a(2); a(1)\n",
     "5 2.5 0 0 0\nt 5\n"},
    {"LocalTwoDimensionalArray",
     "SUB s()\n  DIM b(2, 2) AS INTEGER\n  i = 1\n  b(i, i) = 7\n  PRINT b(i, i); b(1, 1); b(i, 2); b(i)\nEND SUB\n"
     "CALL s()\n",
     "7 7 0 0\n"},
    // The array is read before an index that is a call, which here replaces the array.
    {"ArrayReadBeforeAnIndexThatCallsAFunction",
     "DIM a(2) AS INTEGER\nDIM c(2) AS INTEGER\na(0) = 1\nc(0) = 2\nFUNCTION f()\n  a = c\n  f = 0\nEND FUNCTION\n"
     "PRINT a(f())\nPRINT a(0)\n",
     "1\n2\n"},
    {"WriteOutsideTheArray", "DIM a(2) AS INTEGER\ni = 5\na(i) = 1\n", "",
     "Array index out of bounds: A(5) - valid bounds are (2)"},
    // An array of numbers emptied by POP and then given a Float keeps it a Float.
    {"FloatPushedOntoAnEmptiedNumberArray",
     "DIM a(1) AS INTEGER\nx = POP(a)\nx = POP(a)\nPUSH a, 2.5\nPUSH a, 3\nPRINT a(0); a(1)\n", "2.5 3\n"},
    {"ObjectInCallForm", "o = 0\ni = 1\no(i) = 4\nPRINT o(i); o(1)\n", "4 4\n"},
    {"NameHoldingNoArray", "x = 3\ni = 1\nx(i) = 2\nPRINT x(i)\n", "2\n"},
    {"NameBoundNowhere", "i = 1\nPRINT y(i)\n", "", "Undefined function or subroutine: 'Y'"},
};

class ElementAccess : public ProgramTest, public ::testing::WithParamInterface<ElementCase> {};

TEST_P(ElementAccess, ReadsAndWrites) {
  const auto& c = GetParam();
  expect_outcome(run_both(c.source), c.expected_out, c.error);
}

INSTANTIATE_TEST_SUITE_P(Interpreter, ElementAccess, ::testing::ValuesIn(kElementCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An index that is a pseudo-variable is read once per access, through its reader, wherever it stands
// among the indices.
TEST_F(ProgramTest, PseudoVariableIndexIsReadOncePerAccess) {
  auto o = run_both(
      "DIM a(4) AS INTEGER\nDIM b(2, 4) AS INTEGER\nFOR i = 0 TO 3\n  a(i) = i * 10\n  b(1, i) = i\nNEXT i\n"
      "a(TICK) = 5\nPRINT a(TICK); a(TICK); b(1, TICK); a(0)\n",
      "", register_tick);
  EXPECT_EQ(o.out, "10 20 3 5\n");
  EXPECT_TRUE(o.run.error_reports.empty()) << o.err;
}

}  // namespace
}  // namespace zv::interpreter::testing
