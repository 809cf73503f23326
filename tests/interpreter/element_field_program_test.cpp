// `a(i).field` on array variables: fields of the objects in the array, read and written in place, and
// what the program sees when the element is not an object.
#include <gtest/gtest.h>

#include "program_support.h"

namespace zv::interpreter::testing {
namespace {

constexpr const char* kBalls = "TYPE Ball\n  x AS INTEGER\n  y AS INTEGER\nEND TYPE\nDIM b(3) AS Ball\n";

struct ElementFieldCase {
  const char* name;
  std::string source;
  const char* expected_out;
  const char* error = "";  // the runtime error's message, "" when the program runs to its end
};

const ElementFieldCase kElementFields[] = {
    {"ReadAndWrite", std::string(kBalls) + "b(1).x = 5\nb(2).X = b(1).x + 2\nPRINT b(1).x; b(2).x; b(0).x\n",
     "5 7 0\n"},
    {"UpdateInALoop",
     std::string(kBalls) + "FOR t = 1 TO 3\n  FOR i = 0 TO 2\n    b(i).x = (b(i).x + i + 1) MOD 5\n  NEXT i\nNEXT "
                           "t\nPRINT b(0).x; b(1).x; b(2).x\n",
     "3 1 4\n"},
    {"ElementsAreSharedObjects", "p.x = 1\nPUSH a, p\na(0).x = 9\nq = a(0)\nPRINT p.x; q.x\n", "9 9\n"},
    {"WriteOutsideTheArrayDoesNothing", std::string(kBalls) + "b(7).x = 1\nb(-1).x = 1\nPRINT \"ok\"\n",
     "ok\n"},
    {"WriteToNonObjectElementDoesNothing", "DIM n(2) AS INTEGER\nn(1).x = 4\nPRINT n(1)\n", "0\n"},
    {"CoordinateElement", "PUSH c, (3, 4)\nPRINT c(0).y\n", "4\n"},
    {"ArrayElementReadsZero", "DIM m(2) AS INTEGER\nPUSH a, m\nPRINT a(0).x\n", "0\n"},
    // The index is evaluated once, after the array is read.
    {"IndexEvaluatedOnce",
     std::string(kBalls) +
         "b(1).x = 8\nDIM cnt(1) AS INTEGER\nFUNCTION nxt()\n  cnt(0) = cnt(0) + 1\n  nxt = cnt(0)\nEND "
         "FUNCTION\nPRINT b(nxt()).x; cnt(0)\n",
     "8 1\n"},
    // A function of that name is called; it is not taken for the array.
    {"FunctionOfTheSameShape", "FUNCTION mk(i)\n  p.x = i * 2\n  mk = p\nEND FUNCTION\nPRINT mk(3).x\n", "6\n"},
    {"OutsideTheArrayIsNoObject", std::string(kBalls) + "PRINT b(3).x\n", "",
     "Cannot access '.x' - variable is not initialized as an object or array"},
    {"IntegerElementIsNoObject", "DIM n(2) AS INTEGER\nn(1) = 2.5\nPRINT n(1).x\n", "",
     "Cannot access '.x' - expected an object but got FLOAT"},
    {"TextElementIsNoObject", "PUSH s, \"a\"\nPRINT s(0).x\n", "",
     "Cannot access '.x' - expected an object but got STRING"},
    // Inside a SUB a parameter holding an array is the one read and written, where it shadows a global.
    {"ParameterArrayShadowsTheGlobal",
     std::string(kBalls) + "b(1).x = 3\nDIM c(2) AS Ball\nSUB fill(b)\n  i = 1\n  b(i).x = 4\n  b(i).x = b(i).x * "
                           "10\n  PRINT b(i).x\nEND SUB\nCALL fill(c)\nPRINT b(1).x; c(1).x\n",
     "40\n3 40\n"},
    {"IndexErrorStopsTheRead", std::string(kBalls) + "PRINT b(1 / 0).x\n", "", "Division by zero"},
};

class ElementFields : public ProgramTest, public ::testing::WithParamInterface<ElementFieldCase> {};

TEST_P(ElementFields, ResultAsBefore) {
  const auto& c = GetParam();
  expect_outcome(run_both(c.source), c.expected_out, c.error);
}

INSTANTIATE_TEST_SUITE_P(Interpreter, ElementFields, ::testing::ValuesIn(kElementFields),
                         [](const auto& info) { return std::string(info.param.name); });

// `A(i).f = …` where the right side reads only fields of that same element, numbers and variables is
// made in one look at the element. Each statement here gives what computing the right side into a
// variable first, then storing that, gives: the same fields, the same output, the same error.
struct ElementUpdateCase {
  const char* name;
  const char* setup;      // after the TYPE and the DIM below
  const char* statement;  // `target = value`
};

const ElementUpdateCase kElementUpdates[] = {
    {"IntegerFields", "", "b(i).x = (b(i).x + b(i).y) MOD 640"},
    {"LiteralIndex", "", "b(1).x = (b(1).x + b(1).y + 480) MOD 480"},
    {"DivisionGivesAFloat", "", "b(i).x = b(i).x * 3 - b(i).y / 2"},
    {"FloatField", "", "b(i).f = b(i).f * b(i).x + 0.25"},
    {"Comparison", "", "b(i).x = b(i).x > b(i).y"},
    {"IntegerWraps", "b(i).big = 9223372036854775807\n", "b(i).x = b(i).big + b(i).x"},
    {"DivisionByZero", "", "b(i).x = b(i).x \\ (b(i).y + 3)"},
    {"ModuloByZero", "", "b(i).x = b(i).x MOD (b(i).y + 3)"},
    {"ModuloByMinusOne", "", "b(i).x = b(i).x MOD (b(i).y + 2)"},
    {"AndOr", "", "b(i).x = b(i).x AND b(i).y OR 0"},
    {"TextField", "", "b(i).s = b(i).s + b(i).x"},
    {"TextIntoANumberField", "b(i).x = \"t\"\n", "b(i).y = b(i).x + b(i).y"},
    {"TextReplaced", "", "b(i).s = b(i).x + 1"},
    {"MissingFieldReadsZero", "", "b(i).x = b(i).nosuch + 1"},
    {"NewField", "", "b(i).newf = b(i).x + 1"},
    {"VariablesOnTheRight", "k = 2.5\nn = 4\n", "b(i).x = b(i).x * k + n - b(i).y"},
    {"TextVariableOnTheRight", "k$ = \"a\"\n", "b(i).x = b(i).x + k$"},
    {"UnboundVariableOnTheRight", "", "b(i).x = b(i).x + never"},
    {"FloatIndex", "i = 1.7\n", "b(i).x = b(i).x + 1"},
    {"IndexOutsideTheArray", "i = 9\n", "b(i).x = b(i).x + 1"},
    {"NegativeIndex", "i = -1\n", "b(i).x = b(i).x + 1"},
    {"ElementHeldElsewhere", "o = b(1)\n", "b(i).x = b(i).x + 1\nPRINT o.x"},
    {"ArrayHeldElsewhere", "c = b\n", "b(i).x = b(i).x + 1\nPRINT c(1).x"},
    {"NotAnArray", "b = 5\n", "b(i).x = b(i).x + 1\nPRINT b"},
    {"ElementNotAnObject", "DIM n(2) AS INTEGER\n", "n(i).x = n(i).x + 1\nPRINT n(1)"},
    {"NamesAlikeInTheirFirstBytes", "b(i).position_x = 3\nb(i).position_y = 40\n",
     "b(i).position_x = b(i).position_y - b(i).position_x"},
};

// The statement as written, and with its right side computed into a variable first.
std::string update_program(const ElementUpdateCase& c, bool through_variable) {
  std::string statement = c.statement;
  const auto eq = statement.find(" = ");
  const auto end = statement.find('\n');
  const std::string target = statement.substr(0, eq);
  if (through_variable) {
    const std::string value = statement.substr(eq + 3, end == std::string::npos ? end : end - eq - 3);
    const std::string rest = end == std::string::npos ? "" : statement.substr(end);
    statement = "tmp = " + value + "\n" + target + " = tmp" + rest;
  }
  return std::string("TYPE Ball\n  x AS INTEGER\n  y AS INTEGER\n  f AS FLOAT\n  s AS STRING\nEND TYPE\n"
                     "DIM b(3) AS Ball\ni = 1\nb(1).x = 7\nb(1).y = -3\nb(1).f = 2.5\nb(1).s = \"t\"\n") +
         c.setup + statement + "\nPRINT " + target + "\nPRINT b(1).x; b(1).y; b(1).f; b(1).s; b(1).newf; b(2).x\n";
}

class ElementUpdates : public ProgramTest, public ::testing::WithParamInterface<ElementUpdateCase> {};

TEST_P(ElementUpdates, SameAsComputingTheValueFirst) {
  const auto& c = GetParam();
  auto direct = run_both(update_program(c, false));
  auto general = run_both(update_program(c, true));
  EXPECT_EQ(direct.out, general.out);
  ASSERT_EQ(direct.run.error_reports.size(), general.run.error_reports.size()) << direct.err << general.err;
  if (!direct.run.error_reports.empty()) {
    EXPECT_EQ(direct.error()["message"], general.error()["message"]);
  }
}

INSTANTIATE_TEST_SUITE_P(Interpreter, ElementUpdates, ::testing::ValuesIn(kElementUpdates),
                         [](const auto& info) { return std::string(info.param.name); });

// The main program and a thread update fields of elements of one global array, each its own element,
// and read the other's: no update is lost and every read is whole.
TEST_F(ProgramTest, ElementFieldsSharedWithAThread) {
  auto o = run(std::string(kBalls) + R"(done = 0
SUB worker()
  FOR j = 1 TO 3000
    b(1).x = b(1).x + 1
    IF b(0).x < 0 OR b(0).x > 3000 THEN b(2).y = 1
  NEXT j
  done = 1
END SUB
CALL THREAD worker() AS "w"
FOR k = 1 TO 3000
  b(0).x = b(0).x + 1
  IF b(1).x < 0 OR b(1).x > 3000 THEN b(2).y = 1
NEXT k
DO WHILE done = 0
  YIELD
LOOP
PRINT b(0).x; b(1).x; b(2).y
)");
  EXPECT_EQ(o.out, "3000 3000 0\n") << o.err;
}

// A thread holds its own handles to one element's object and to the array itself while the main
// program updates fields through the array's name: no update on either side is lost.
TEST_F(ProgramTest, ElementFieldsBesideOtherHandles) {
  auto o = run(std::string(kBalls) + R"(done = 0
SUB worker()
  p = b(1)
  c = b
  FOR j = 1 TO 3000
    p.y = p.y + 1
    c(2).x = c(2).x + 1
  NEXT j
  done = 1
END SUB
CALL THREAD worker() AS "w"
FOR k = 1 TO 3000
  b(1).x = b(1).x + 1
  b(2).y = b(2).y + 1
NEXT k
DO WHILE done = 0
  YIELD
LOOP
PRINT b(1).x; b(1).y; b(2).x; b(2).y
)");
  EXPECT_EQ(o.out, "3000 3000 3000 3000\n") << o.err;
}

// A thread replaces an element and the whole array while the main program updates the element's fields
// in one look each: every update meets one whole object, and the run ends cleanly.
TEST_F(ProgramTest, ElementUpdatesWhileAThreadReplacesElementsAndTheArray) {
  auto o = run(std::string(kBalls) + R"(done = 0
SUB worker()
  FOR j = 1 TO 2000
    q.x = j
    b(2) = q
    q = 0
    IF j MOD 500 = 0 THEN
      DIM fresh(3) AS Ball
      b = fresh
    END IF
  NEXT j
  done = 1
END SUB
CALL THREAD worker() AS "w"
FOR k = 1 TO 3000
  b(2).y = (b(2).y + b(2).x + 1) MOD 1000
  b(1).x = b(1).x + 1
NEXT k
DO WHILE done = 0
  YIELD
LOOP
PRINT b(1).x <= 3000; b(2).y < 1000
)");
  EXPECT_EQ(o.out, "1 1\n") << o.err;
  EXPECT_TRUE(o.run.error_reports.empty()) << o.err;
}

}  // namespace
}  // namespace zv::interpreter::testing
