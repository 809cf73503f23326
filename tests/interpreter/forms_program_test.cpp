// Each fast form (syntax/forms.h) against the general meaning: every program runs with the forms off
// and on (ProgramTest::run_both) and must print the same and fail the same way. The rows go through
// each form's guards: where the fast way holds, and each case where it must hand over.
#include <gtest/gtest.h>

#include "program_support.h"

namespace zv::interpreter::testing {
namespace {

// The table below feeds one parameterized test: each row carries a BASIC program, the text it must
// print and the error it must stop with. The fixture hands the row's program to run_both and
// checks the outcome against the row, so a case is added by adding a row and no code. The tests
// after the table cover what a row cannot express: one reads the interpreter's own switches after
// a run, and two register a pseudo-variable that counts its reads, which makes an extra, missing
// or reordered read show up in the printed numbers.
struct FormCase {
  // Becomes the last part of the test's name, so it has to be unique in the table, not empty, and
  // made of letters and digits only; GoogleTest rejects duplicates and names with spaces or
  // punctuation when it registers the tests.
  const char* name;
  const char* source;
  // The complete text printed, including what came out before an error:
  // ArithmeticDivisionByZeroRaises expects "1" because the PRINT after the failing line is not
  // reached. Items separated by a semicolon inside one PRINT come out with a space between them,
  // while a semicolon at the end leaves the line open with no space, so five passes of PRINT i MOD
  // 10; give "45678". Comparisons print 1 or 0, and a variable that was not set prints 0.
  const char* expected_out;
  // The default lets a row for a program that runs to its end stop after three values. Variable
  // and routine names appear in these messages in capitals whatever the program wrote ('K' for k),
  // but a field name keeps its spelling ('.x').
  const char* error = "";  // the message of the one error report, "" for none
};

// Expected texts are worked out from the language's rules, not copied from one of the two ways. In
// UpdateFieldsWithLiterals, x becomes (630 + 15) MOD 640 = 5, dx becomes 0 - 15 * 2 + 0.5 = -29.5,
// and then (5 - 29.5 + 480) MOD 480 takes 455.5 as 455, since MOD drops the fraction. In
// LoopBodiesLeftEveryWay, the body adds 3 to m and NEXT steps on from that value: 1, 4, 5, 8, 9,
// 12, 13, so the loop leaves m at 13.
const FormCase kFormCases[] = {
    // ---- Variable ----
    {"VariablesOfEveryKind",
     "s$ = \"t\"\nn = 2.5\nDIM a(2) AS INTEGER\na(1) = 7\nb = a\nFUNCTION f(v)\n  RETURN v\nEND FUNCTION\n"
     "FUNCTION g()\n  RETURN q\nEND FUNCTION\nq = 3\nPRINT s$; n; nowhere; b(1); f(s$); f(n); g(); f(b)(1)\n",
     "t 2.5 0 7 t 2.5 3 7\n"},
    // ---- Element ----
    {"ElementsOfNumbersTextsAndNothing",
     "DIM a(3) AS INTEGER\nDIM g(2, 3) AS INTEGER\na(1) = 4\na(2) = 2.5\ng(1, 2) = 7\nPUSH t, \"x\"\ni = 1\nj = 2\n"
     "PRINT a(i) * 2; a(2) + a(i); a(9) + 1; a(-1); g(i, j) - 1; g(i, 9); t(0) + \"y\"; t(i - 1)\n",
     "8 6.5 1 0 6 0 xy x\n"},
    {"ElementIndexOfEveryKind",
     "DIM a(3) AS INTEGER\na(1) = 5\nf = 1.9\ns$ = \"1\"\nPRINT a(f) + 0; a(s$) + 0; a(1.2) + 0; a(nowhere) + 0\n",
     "5 5 5 0\n"},
    {"ElementOfALocalAndOfASharedArray",
     "DIM a(2) AS INTEGER\na(1) = 3\nb = a\nSUB s(c)\n  PRINT c(1) * 2\n  DIM d(2) AS INTEGER\n  d(1) = 4\n  PRINT d(1) + 1\n"
     "END SUB\nCALL s(a)\nPRINT b(1) + a(1)\n",
     "6\n5\n6\n"},
    {"ElementNameOfAFunction",
     "FUNCTION a(x)\n  a = x * 10\nEND FUNCTION\nPRINT a(2) + 1; LEN(\"abc\") * 2\n", "21 6\n"},
    {"ElementOfANameHoldingNoArray", "o(1) = 4\nx = 3\nPRINT o(1) + 1\nPRINT x(1) + 1\n", "5\n", "Undefined function or subroutine: 'X'"},
    {"ElementReadAgainInOneExpression",
     "DIM x(3) AS INTEGER\nDIM f(2) AS FLOAT\nx(1) = 5\nx(2) = -1\nf(1) = 0.25\nPUSH t, \"a\"\ni = 1\nj = 2\n"
     "PRINT x(i) < 0 OR x(i) >= 4; x(j) < 0 OR x(j) >= 4; x(i) * x(i) + x(j) * x(j); f(i) + f(i) * i + i\n"
     "PRINT x(1) + x(1) - x(i); x(9) + x(9); t(0) + t(0); i + i + i + j + j + x(i) + x(i) + x(j) + f(i) + f(i) + i\n",
     "1 1 26 1.5\n5 0 aa 17.5\n"},
    {"ElementIndexReadOnceForTheCode",
     "DIM x(3) AS INTEGER\nDIM d(3) AS INTEGER\nx(1) = 5\nd(1) = 2\nPUSH t, \"a\"\nPUSH t, \"b\"\ni = 1\nf = 1.9\n"
     "s$ = \"1\"\nPRINT x(i) + d(i); x(f) * d(f) + x(i); x(s$) - d(s$); t(i) + t(i - 1); d(i) + t(i)\n"
     "PRINT x(i) < d(i) OR d(i) > 1; x(nowhere) + d(nowhere)\n",
     "7 15 3 ba 2b\n1 0\n"},
    // ---- ElementField ----
    {"FieldsOfElements",
     "TYPE P\n  x AS INTEGER\n  sp AS FLOAT\n  n AS STRING\nEND TYPE\nDIM p(2) AS P\ni = 1\np(i).x = 3\np(i).sp = 0.5\n"
     "p(i).n = \"a\"\nPRINT p(i).x * 2; p(1).SP + p(i).x; p(i).n + \"b\"; p(0).x + 1; p(i).missing + 1\n",
     "6 3.5 ab 1 1\n"},
    {"FieldsReadAgainInOneExpression",
     "TYPE P\n  x AS INTEGER\n  dx AS INTEGER\nEND TYPE\nDIM p(2) AS P\ni = 1\nj = 0\np(i).x = 3\np(j).x = 7\np(i).dx = 2\n"
     "PRINT p(i).x * p(i).x + p(j).x; p(i).x < 0 OR p(i).x > 2; p(i).dx + p(i).x + p(i).dx\n",
     "16 1 7\n"},
    {"FieldOfAnElementThatIsNoObject", "DIM n(2) AS INTEGER\ni = 1\nn(i) = 2.5\nPRINT n(i).x + 1\n", "",
     "Cannot access '.x' - expected an object but got FLOAT"},
    {"FieldPastTheEnd", "TYPE P\n  x AS INTEGER\nEND TYPE\nDIM p(2) AS P\nPRINT p(5).x + 1\n", "",
     "Cannot access '.x' - variable is not initialized as an object or array"},
    // ---- Negate ----
    {"NegatedNumbersAndOthers",
     "m = (0 \\ 1 - 9223372036854775807 \\ 1) - 1 \\ 1\nf = 2.5\ns$ = \"3\"\nPRINT -m; -f * 2; -(f + 1); -s$; -nowhere\n",
     "-9223372036854775808 -5 -3.5 -3 0\n"},
    // ---- Arithmetic ----
    {"ArithmeticOfIntegersAndFloats",
     "i = 7 \\ 1\nj = 2 \\ 1\nf = 0.5\nPRINT i + j; i - j; i * j; i / j; i \\ j; i MOD j; i + f; i * f\n"
     "PRINT i = j; i <> j; i < j; i <= 7; i > f; i >= 7.5; f = 0.5; -i MOD 3\n",
     "9 5 14 3.5 3 1 7.5 3.5\n0 1 0 1 1 0 1 -1\n"},
    {"OperatorsOfEveryKindWithALiteral",
     "i = 7 \\ 1\nf = 2.5\nPRINT i + 1; i - 1; i * 2; i / 2; i \\ 2; i MOD 2; f \\ 2; f MOD 2; i \\ -1; i MOD -1; -i \\ 2.6\n"
     "PRINT i = 7; i <> 7; i < 7.5; i <= 6; f > 2; f >= 2.5; f = 2.5; f <> 2\nPRINT i MOD 0.4\n",
     "8 6 14 3.5 3 1 1 0 -7 0 -3\n1 0 1 0 1 1 1 1\n", "Division by zero"},
    {"ArithmeticAtTheEdges",
     "big = 9223372036854775807 \\ 1\none = 1 \\ 1\nm1 = 0 - one\nn = SQR(-1)\n"
     "PRINT big + one; big * (2 \\ 1); big \\ m1; big MOD m1; n = n; n < 1; n + 1; 7 MOD m1\n",
     "-9223372036854775808 -2 -9223372036854775807 0 0 0 NaN 0\n"},
    {"DivisionAroundThirtyTwoBits",
     "a = 2147483647 \\ 1\nb = 0 - 2147483648 \\ 1\nc = 2147483648 \\ 1\nd = 0 - 2147483649 \\ 1\nm = 0 - 7 \\ 1\n"
     "PRINT a MOD 10; a \\ m; b MOD 7; b \\ 3; b \\ m; c MOD 7; c \\ 2; d MOD 5; d \\ m; b MOD a; a MOD b; b MOD 2.5\n",
     "7 -306783378 -2 -715827882 306783378 2 1073741824 -4 306783378 -1 2147483647 0\n"},
    {"ChainsOverEveryOperand",
     "DIM a(3) AS INTEGER\na(1) = 7\nPUSH t, \"x\"\ni = 1\nf = 2.5\ns$ = \"4\"\nz = 0\n"
     "PRINT i - 1; i MOD 7 = 1; f * 2 + 1; a(i) MOD 4 = 3; a(9) + 1; a(1) \\ 2; t(0) + 1; s$ * 2; nowhere + 1; 3 - 1\n"
     "IF a(i) - 7 THEN PRINT \"no\" ELSE PRINT \"yes\"\nPRINT i MOD z\n",
     "0 1 6 1 1 3 x1 44 1 2\nyes\n", "Division by zero"},
    {"PairsOfChains",
     "DIM x(3) AS INTEGER\nx(1) = 700\nx(2) = -3\ni = 1\nj = 2\nf = 0.5\ns$ = \"ab\"\nz = 0\n"
     "PRINT x(i) < 0 OR x(i) >= 640; x(j) < 0 AND x(j) > -5; x(i) + x(j) * 2; f * 2 - i * 3; s$ + 1 + i; i + s$ * 2\n"
     "IF x(j) < 0 OR x(j) >= 640 THEN PRINT \"out\"\nPRINT x(i) MOD 7 + i / 2\nPRINT i / z + 1\n",
     "1 1 694 -2 ab11 1abab\nout\n0.5\n", "Division by zero"},
    {"PairsThenLiterals",
     "DIM x(3) AS INTEGER\nx(1) = 7\ni = 1\ns = 0\nFOR k = 1 TO 4\n  s = s + k * 2 - 1\nNEXT k\nt$ = \"a\"\n"
     "PRINT s; x(i) + i * 2 - 1; (x(i) < 0 OR i > 0) * 5 + 1; t$ + i + 1; (x(i) + i) MOD 3 = 2\nPRINT (s + i) / 0 - 1\n",
     "16 8 6 a11 1\n", "Division by zero"},
    {"ArithmeticOverTexts", "a$ = \"ab\"\nn = 2\nPRINT a$ + n; a$ * n; n + a$; a$ = \"ab\"; a$ < \"b\"\n",
     "ab2 abab 2ab 1 1\n"},
    {"ArithmeticDivisionByZeroRaises", "z = 0\nPRINT 1\nPRINT 5 / z + 1\nPRINT 2\n", "1\n", "Division by zero"},
    {"ArithmeticModuloByZeroRaises", "z = 0.4\nPRINT 5 MOD z\n", "", "Division by zero"},
    // ---- Logic ----
    {"LogicOverNumbersAndTexts",
     "n = SQR(-1)\nz = 0\nf = 0.5\ns$ = \"\"\nPRINT z OR f; f AND n; z AND 1; 2 OR z; s$ OR 0; \"a\" AND 1\n",
     "1 1 0 1 0 1\n"},
    // ---- AssignNumber ----
    {"AssignNumbersEverywhere",
     "x = 1\nx = x * 3 + 0.5\ns$ = \"t\"\ns$ = 2\nSUB s(p)\n  p = 5\n  q = p * 2\n  PRINT q\n  x = 9\nEND SUB\ny = 1\n"
     "CALL s(y)\nPRINT x; s$; y; q\nFOR i = 1 TO 3\n  i = i * 2\nNEXT i\nPRINT i\n",
     "10\n9 2 5 0\n7\n"},
    {"AssignNumberToAConstant", "CONST k = 1\nk = 2 * 3\n", "", "Cannot assign to constant 'K'"},
    {"AssignNumberOverAText", "a = \"long text\"\nb = a\na = 1 + 1\nPRINT a; b\n", "2 long text\n"},
    // ---- StoreElement ----
    {"StoreIntoElements",
     "DIM a(3) AS INTEGER\ni = 2\na(i) = 5\na(1) = 2.5\na(0) = \"t\"\nb = a\nb(i) = 6\nSUB s(c)\n  c(1) = 9\nEND SUB\n"
     "CALL s(a)\nPRINT a(0); a(1); a(2); b(1)\nPUSH q, 1\nq(0) = q(0) + 1\nPRINT q(0)\n",
     "t 9 6 9\n2\n"},
    {"StoreIntoElementsOfManyIndices",
     "DIM g(2, 3) AS INTEGER\nDIM c(2, 2, 2, 2) AS INTEGER\ni = 1\nj = 2.7\ng(i, j) = 5\ng(1, 0) = 2.5\ng(0, i) = \"t\"\nh = g\n"
     "h(i, 1) = 8\nc(1, i, 0, i) = 3\nPRINT g(1, 2); g(1, 0); g(0, 1); g(1, 1); c(1, 1, 0, 1); g(i, j) * 2\n",
     "5 2.5 t 8 3 10\n"},
    {"StoreTakesTheIndexItsValueRead",
     "DIM x(3) AS INTEGER\nDIM d(3) AS INTEGER\nDIM f(3) AS FLOAT\nPUSH t, \"a\"\nPUSH t, \"b\"\nx(1) = 5\nd(1) = 2\n"
     "f(1) = 0.5\ni = 1\nj = 1.9\nx(i) = x(i) + d(i)\nx(j) = x(j) * 2 + d(j)\nd(i) = f(i) + d(i)\nf(i) = x(i) * 1\n"
     "t(i) = t(i) + t(i - 1)\nx(i) = d(i) + t(i)\nPRINT x(1); d(1); f(1); t(1); x(i) + 0\n",
     "2.5ba 2.5 16 ba 2.5ba0\n"},
    {"StoreTakesAnIndexOutsideTheArray", "DIM a(2) AS INTEGER\nDIM b(9) AS INTEGER\ni = 5\nb(5) = 1\na(i) = b(i) + 1\n",
     "", "Array index out of bounds: A(5) - valid bounds are (2)"},
    {"StoreOutsideAnArrayOfTwoIndices", "DIM g(2, 3) AS INTEGER\ni = 5\ng(1, i) = 1\n", "",
     "Array index out of bounds: G(1, 5) - valid bounds are (2, 3)"},
    {"StoreOutsideTheArray", "DIM a(2) AS INTEGER\ni = 5\na(i) = 1\n", "",
     "Array index out of bounds: A(5) - valid bounds are (2)"},
    {"StoreIntoANameHoldingNoArray", "x = 3\nx(1) = 2\ny(2) = 4\nPRINT x(1); y(2)\n", "2 4\n"},
    {"StoreAfterTheValueRaises", "DIM a(2) AS INTEGER\na(1) = 1 / 0\n", "", "Division by zero"},
    // ---- AddInPlace ----
    {"AddInPlaceWhereItIsStored",
     "c = 1\nc = c + 1\nc = c - 0.5\nk = 2\nk = k + k * 2\ns$ = \"a\"\ns$ = s$ + 1\nSUB s(c, q)\n  c = c + 10\n"
     "  q = q + 1\n  PRINT c; q\nEND SUB\nCALL s(7, 1)\nPRINT c; k; s$\nFOR i = 1 TO 3\n  i = i + 1\nNEXT i\nPRINT i\n",
     "17 2\n1.5 6 a1\n5\n"},
    {"AddInPlaceToAConstant", "CONST k = 1\nk = k + 1\n", "", "Cannot assign to constant 'K'"},
    // ---- StoreElementField and UpdateFields ----
    {"StoreIntoFields",
     "TYPE P\n  x AS INTEGER\nEND TYPE\nDIM p(2) AS P\ni = 1\np(i).x = 4\np(i).x = p(i).x * 2 + 1\n"
     "p(i).y = p(i).x - 1\np(i).x = \"t\"\np(i).x = p(i).x + 1\np(5).x = 1\nDIM n(2) AS INTEGER\nn(i).x = 3\n"
     "PRINT p(i).x; p(i).y; n(1)\n",
     "t1 8 0\n"},
    {"UpdateFieldsWithVariablesOfEveryKind",
     "TYPE P\n  x AS INTEGER\nEND TYPE\nDIM p(2) AS P\ni = 1\nk = 2\nf = 0.5\ns$ = \"a\"\n"
     "p(i).x = p(i).x + k * f\np(i).x = p(i).x * k + TICKS\np(i).x = p(i).x + s$\nPRINT p(i).x\n",
     "2a\n"},
    {"UpdateFieldsWithLiterals",
     "TYPE B\n  x AS INTEGER\n  dx AS INTEGER\nEND TYPE\nDIM b(2) AS B\ni = 1\nb(i).x = 630\nb(i).dx = 15\n"
     "b(i).x = (b(i).x + b(i).dx) MOD 640\nb(i).dx = 0 - b(i).dx * 2 + 0.5\nb(i).x = (b(i).x + b(i).dx + 480) MOD 480\n"
     "PRINT b(i).x; b(i).dx\nb(i).x = b(i).x \\ 0\n",
     "455 -29.5\n", "Division by zero"},
    // ---- Loops: a body left every way, a counter the body changes ----
    {"LoopBodiesLeftEveryWay",
     "k = 0\nFOR i = 1 TO 2\nagain:\n  k = k + 1\n  IF k MOD 3 <> 0 THEN\n    GOTO again\n  END IF\nNEXT i\n"
     "FOR j = 1 TO 9\n  IF j = 4 THEN EXIT FOR\nNEXT j\nFUNCTION f()\n  FOR q = 1 TO 9\n    IF q * q > 10 THEN RETURN q\n"
     "  NEXT q\n  RETURN 0\nEND FUNCTION\nFOR m = 1 TO 10\n  m = m + 3\nNEXT m\nFOR n = 1 TO 3\n  n = n + 0.5\nNEXT n\n"
     "PRINT i; k; j; f(); m; n\n",
     "3 6 4 4 13 4\n"},
    // ---- Parameters read from their call's frame ----
    {"ParametersInRecursion",
     "FUNCTION fib(n)\n  IF n < 2 THEN\n    RETURN n\n  END IF\n  RETURN fib(n - 1) + fib(n - 2)\nEND FUNCTION\n"
     "FUNCTION pick(a, b, a)\n  RETURN a * 10 + b\nEND FUNCTION\nPRINT fib(12); pick(1, 2, 3); fib(fib(5))\n",
     "144 32 5\n"},
    {"ParametersSeenByName",
     "n = 100\nFUNCTION inner()\n  RETURN n * 10\nEND FUNCTION\nFUNCTION outer(n)\n  RETURN inner() + n\nEND FUNCTION\n"
     "SUB show(n, t$)\n  PRINT t$; n; inner()\nEND SUB\nPRINT outer(3); n; inner()\nCALL show(2, \"s\")\n",
     "33 100 1000\ns 2 20\n"},
    {"ParametersAssignedAndShadowedInTheBody",
     "x = 7\nFUNCTION g(x)\n  x = x * 2\n  x = x + 1\n  y = x - 1\n  FOR x = 1 TO 2\n    y = y + x\n  NEXT x\n"
     "  RETURN y + x\nEND FUNCTION\nFUNCTION h(p)\n  p = \"t\"\n  RETURN p + \"u\"\nEND FUNCTION\nPRINT g(5); x; h(1)\n",
     "16 7 tu\n"},
    {"ParametersLeftEveryWay",
     "FUNCTION f(n)\n  FOR i = 1 TO 10\n    IF i = n THEN EXIT FOR\n  NEXT i\n  k = 0\nagain:\n  k = k + 1\n"
     "  IF k < n THEN\n    GOTO again\n  END IF\n  RETURN i + k + n\nEND FUNCTION\nFUNCTION h(a)\n  RETURN a / (a - 2)\nEND FUNCTION\n"
     "PRINT f(3); h(4)\nPRINT h(2)\n",
     "9 2\n", "Division by zero"},
    // ---- A body's first statement `IF cond THEN RETURN value END IF`: taken, passed, and the ones like it ----
    {"GuardReturnFirstInBody",
     "FUNCTION g(n)\n  IF n > 2 THEN RETURN n * 2\nEND FUNCTION\nFUNCTION t$(n)\n  IF n = 1 THEN\n    RETURN \"one\"\n"
     "  END IF\n  RETURN \"many\"\nEND FUNCTION\nFUNCTION e(n)\n  IF n < 0 THEN\n    RETURN -1\n  ELSE\n    RETURN 1\n"
     "  END IF\nEND FUNCTION\nFUNCTION two(n)\n  IF n < 5 THEN\n    n = n + 10\n    RETURN n\n  END IF\n  RETURN 0\n"
     "END FUNCTION\nFUNCTION s(n)\n  IF n < 1 THEN\n    RETURN 0\n  END IF\n  RETURN n + s(n - 1)\nEND FUNCTION\n"
     "SUB show(n)\n  IF n THEN\n    PRINT \"on\";\n  END IF\n  PRINT n\nEND SUB\n"
     "PRINT g(1); g(3); t$(1); t$(2); e(-3); e(3); two(1); two(9); s(10)\nCALL show(0)\nCALL show(1)\n",
     "0 6 one many -1 1 11 0 55\n0\non1\n"},
    {"GuardReturnFirstInBodyRaises",
     "FUNCTION d(n)\n  IF 10 / n > 1 THEN\n    RETURN 1 / (n - 5)\n  END IF\n  RETURN n\nEND FUNCTION\n"
     "PRINT d(20)\nPRINT d(5)\n",
     "20\n", "Division by zero"},
    {"GuardReturnFirstInBodyConditionRaises",
     "FUNCTION d(n)\n  IF 10 / n > 1 THEN\n    RETURN 1\n  END IF\n  RETURN n\nEND FUNCTION\nPRINT d(20)\nPRINT d(0)\nPRINT 3\n",
     "20\n", "Division by zero"},
    {"ReturnedVariablesOfEveryKind",
     "FUNCTION k(n)\n  IF n = 0 THEN\n    RETURN E\n  END IF\n  IF n = 1 THEN\n    RETURN s$\n  END IF\n  v = n * 2\n"
     "  RETURN v\nEND FUNCTION\nFUNCTION w(x)\n  RETURN x\nEND FUNCTION\nFUNCTION z(n)\n  IF n THEN RETURN n\n"
     "  RETURN E\nEND FUNCTION\nDIM g(2) AS INTEGER\ng(1) = 4\ns$ = \"t\"\n"
     "PRINT k(0) > 2; k(1); k(3); w(7); w(2.5); w(\"u\"); w(g)(1); z(0) > 2; z(3); w(9) / 2; w(7 \\ 2)\n",
     "1 t 6 7 2.5 u 4 1 3 4.5 3\n"},
    {"ArgumentsAndGuardsOfAVariableAndALiteral",
     "FUNCTION id(x)\n  IF x < 2 THEN\n    RETURN -x\n  END IF\n  RETURN x\nEND FUNCTION\nFUNCTION g(x$)\n"
     "  IF x$ < 2 THEN\n    RETURN 1\n  END IF\n  RETURN 2\nEND FUNCTION\ns$ = \"a\"\nk = 7\nm = 3.5\n"
     "PRINT id(k - 1); id(k \\ 2); id(k MOD 3); id(m * 2); id(k < 8); id(m - 3); id(k); id(s$ + 1); g(s$)\n"
     "PRINT id(k / 0)\nPRINT 1\n",
     "6 3 -1 7 -1 -0.5 7 -0 1\n", "Division by zero"},
    {"BodiesStartingWithALabelOrAGuard",
     "FUNCTION f(n)\nagain:\n  n = n + 1\n  IF n < 5 THEN\n    GOTO again\n  END IF\n  RETURN n\nEND FUNCTION\n"
     "FUNCTION g(n)\n  IF n > 9 THEN RETURN n\nagain:\n  n = n + 4\n  IF n < 9 THEN\n    GOTO again\n  END IF\n  RETURN n\nEND FUNCTION\n"
     "SUB s(n)\n  IF n > 1 THEN\n    RETURN\n  END IF\n  PRINT \"s\"; n\nEND SUB\n"
     "PRINT f(1); g(1); g(20)\nCALL s(1)\nCALL s(2)\n",
     "5 9 20\ns 1\n"},
    {"ParametersInRecursionTooDeep",
     "FUNCTION r(n)\n  RETURN r(n + 1) + n\nEND FUNCTION\nPRINT 1\nPRINT r(1)\nPRINT 2\n", "1\n",
     "Too many nested SUB and FUNCTION calls (more than 4000) in 'R'"},
    // ---- Loop counters read where the loop leaves them: as numbers, indices and text, assigned, hidden ----
    {"LoopCountersReadEveryWay",
     "DIM a(11) AS INTEGER\ns = 0\nFOR i = 1 TO 10\n  a(i) = i * 3\n  s = s + i MOD 4 + i \\ 4\nNEXT i\n"
     "PRINT i; s; a(10); STR$(i); \" \"; a(i - 1); i / 4\nFOR k = 10 TO 1 STEP -3\n  PRINT k; a(k); k MOD 3;\nNEXT k\n"
     "PRINT k\nFOR f = 1 TO 2\n  FOR g = 3 TO 1 STEP -1\n    PRINT f * 10 + g;\n  NEXT g\n  PRINT f; g\nNEXT f\n"
     "FOR h = 0.5 TO 2\n  PRINT h;\nNEXT h\nFOR z = -0 TO 0\n  PRINT z; -z\nNEXT z\n",
     "11 25 30 11   30 2.75\n10 30 17 21 14 12 11 3 1-2\n1312111 0\n2322212 0\n0.51.5-0 0\n"},
    {"LoopCounterStaysAFloat", "FOR i = 1 TO 3\n  v = i MOD 2 + i\n  w = i * 2\nNEXT i\nPRINT v; w\nPRINT v.x\n",
     "4 6\n", "Cannot access '.x' - expected an object but got FLOAT"},
    {"LoopCounterAssignedInTheBody",
     "FOR i = 1 TO 10\n  IF i = 3 THEN i = 7\n  PRINT i;\nNEXT i\nPRINT i\nFOR j = 1 TO 4\n  IF j = 2 THEN j = 2.5\n"
     "  PRINT j MOD 2; j;\nNEXT j\nPRINT j\nFOR k = 1 TO 3\n  k = k + 0\n  PRINT k;\nNEXT k\nPRINT\n",
     "127891011\n1 10 2.51 3.54.5\n123\n"},
    {"LoopCounterSeenByCallsAndHidden",
     "SUB show()\n  PRINT i * 2;\nEND SUB\nSUB own(i)\n  PRINT i + 100;\nEND SUB\nFUNCTION inner()\n  t = 0\n"
     "  FOR i = 1 TO 3\n    t = t + i\n  NEXT i\n  RETURN t + i\nEND FUNCTION\nDIM a(5) AS INTEGER\n"
     "FOR i = 1 TO 3\n  CALL show()\n  CALL own(i * 10)\n  PRINT inner() + i; a(i) + i\nNEXT i\n",
     "211011 1\n412012 2\n613013 3\n"},
    {"LoopCountersNearTheLimits",
     "FOR i = 4503599627370494 TO 4503599627370498\n  PRINT i MOD 10;\nNEXT i\nPRINT\n"
     "FOR i = 4503599627370496 TO 18014398509481984 STEP 4503599627370496\n  PRINT i MOD 1000;\nNEXT i\nPRINT\n"
     "FOR i = -4503599627370496 TO -18014398509481984 STEP -4503599627370496\n  PRINT i MOD 1000;\nNEXT i\nPRINT\n"
     "FOR i = 9007199254740990 TO 9007199254740994 STEP 2\n  PRINT i MOD 10;\nNEXT i\nPRINT\n"
     "FOR i = 9223372036854775806 TO 9223372036854775807\n  PRINT i MOD 10;\n  EXIT FOR\nNEXT i\nPRINT\n",
     "45678\n496992488984\n-496-992-488-984\n024\n7\n"},
    {"AssignmentsUpdatingTheirTarget",
     "SUB twice(BYREF s)\n  s = s + k * 3\nEND SUB\nSUB own(s)\n  s = s + k * 2 - 1\n  PRINT s;\nEND SUB\n"
     "FUNCTION loc()\n  w = 1\n  FOR j = 1 TO 3\n    w = w * j + 1\n  NEXT j\n  RETURN w\nEND FUNCTION\n"
     "s = 0\nk = 4\nFOR i = 1 TO 5\n  s = s + i * 2 - 1\n  IF i = 3 THEN i = i + k * 0\nNEXT i\nPRINT s; i\n"
     "CALL twice(s)\nCALL own(s)\nPRINT s; loc()\nq = \"ab\"\nq = q + k * 2\nPRINT q\nu = u + k * 2\n"
     "f = f OR k > 1\ng = g AND k > 1\nPRINT u; f; g\nz = 0\nd = 7\nd = d MOD z + 0\nPRINT d\n",
     "25 6\n4444 16\nab8\n8 1 0\n", "Division by zero"},
    {"ElementsUpdatingThemselves",
     "DIM x(4) AS INTEGER\nDIM d(4) AS INTEGER\nDIM b(3) AS INTEGER\nDIM c(3) AS INTEGER\n"
     "DIM s(3) AS INTEGER\nFOR i = 0 TO 3\n  d(i) = i * 2\nNEXT i\nFOR f = 1 TO 2\n  FOR i = 0 TO 3\n"
     "    x(i) = x(i) + d(i)\n    x(i) = x(i) * 2 - 1\n  NEXT i\nNEXT f\nPRINT x(0); x(1); x(2); x(3)\n"
     "j = 1\nx(j) = x(j) - 100\nx(2) = x(2) MOD 7 + 0.5\nb(1) = 5 \\ 1\nb(1) = b(1) + 0.5\nc(1) = 1.5\n"
     "c(2) = c(2) + 7 \\ 2\ns(1) = \"a\"\ns(2) = s(2) + 1\nk = 3\nx(3) = x(3) OR k > 1\n"
     "x(0) = x(0) AND k > 5\nPRINT x(0); x(1); x(2); x(3); b(1); c(1); c(2); s(1); s(2)\nz = 0\n"
     "x(1) = x(1) MOD z + 0\nPRINT x(1)\n",
     "-3 9 21 33\n0 -91 0.5 1 5.5 1.5 3 a 1\n", "Division by zero"},
    {"LoopCountersReadThroughTheirLoops",
     "FUNCTION walk(d)\n  t = 0\n  FOR i = 1 TO 2\n    t = t + i * 10\n"
     "    IF d > 0 THEN t = t + walk(d - 1)\n    t = t + i\n  NEXT i\n  RETURN t\nEND FUNCTION\n"
     "SUB many()\n  p = 1\n  q = 2\n  r = 3\n  u = 4\nEND SUB\nDIM a(9) AS INTEGER\nFOR i = 1 TO 3\n"
     "  a(i) = i * 2\n  CALL many()\n  IF i = 2 THEN i = 7 \\ 2\n  PRINT i * 2; a(i) + i; walk(1) + i;\n"
     "NEXT i\nPRINT i\nFOR a1 = 1 TO 1\n FOR a2 = 1 TO 1\n  FOR a3 = 1 TO 1\n   FOR a4 = 1 TO 1\n"
     "    FOR a5 = 1 TO 1\n     FOR a6 = 1 TO 1\n      FOR a7 = 1 TO 1\n       FOR a8 = 2 TO 2\n"
     "        FOR a9 = 3 TO 3\n          x = a1 + a8 * 10 + a9 * 100\n          PRINT x; a(a9) + a9\n"
     "        NEXT a9\n       NEXT a8\n      NEXT a7\n     NEXT a6\n    NEXT a5\n   NEXT a4\n  NEXT a3\n"
     " NEXT a2\nNEXT a1\nFOR i = 1 TO 5\n  IF i = 3 THEN EXIT FOR\nNEXT i\nFOR j = 1 TO 2\n  k = 0\n"
     "  WHILE k < 2\n    k = k + 1\n    PRINT j * 10 + k; a(j);\n  WEND\nNEXT j\nPRINT i\n",
     "2 3 1006 3 1024\n321 3\n11 212 221 422 43\n"},
    {"OneOperandTestedTwice",
     "DIM x(3) AS INTEGER\nDIM f(3) AS INTEGER\nPUSH t, \"a\"\nx(1) = 700\nx(2) = -3\nf(1) = 2.5\nn = SQR(-1)\ny = 5\n"
     "s$ = \"b\"\nFOR i = 0 TO 3\n  IF x(i) < 0 OR x(i) >= 640 THEN PRINT i;\n"
     "  PRINT x(i) > -5 AND x(i) <= 0; f(i) >= 2.5 AND f(i) < 3; i = 1 OR i <> 2;\nNEXT i\n"
     "PRINT n < 0 OR n >= 0; n = n OR n <> n; y > 4 AND y < 5.5; x(9) < 0 OR x(9) > 0\n"
     "PRINT s$ < \"c\" AND s$ > \"a\"\nPRINT t(0) < \"b\" OR t(0) > \"c\"\nPRINT t(0) < 0 OR t(0) > 1\n",
     "1 0 110 1 121 0 01 0 10 1 1 0\n1\n1\n0\n"},
    // ---- IfNumber ----
    {"IfOverNumbersOfEveryKind",
     "n = SQR(-1)\ns$ = \"\"\ni = 3\nDIM a(3) AS INTEGER\na(1) = 2\nIF i > 2 AND i < 5 THEN PRINT 1 ELSE PRINT 0\n"
     "IF n THEN PRINT \"nan\"\nIF -i THEN PRINT \"neg\"\nIF a(1) - 2 THEN PRINT \"no\" ELSE PRINT \"zero\"\n"
     "FOR k = 1 TO 3\n  IF k = 1 THEN\n    PRINT \"one\"\n  ELSEIF k MOD 2 = 0 THEN\n    PRINT \"even\"\n  ELSE\n"
     "    PRINT \"else\"\n  END IF\nNEXT k\nIF s$ + 1 THEN PRINT \"s\"\nIF nowhere THEN PRINT \"x\" ELSE PRINT \"unset\"\n",
     "1\nnan\nneg\nzero\none\neven\nelse\ns\nunset\n"},
    {"IfOfAVariableAndALiteral",
     "s$ = \"b\"\nn = 2.5\nk = 7\nIF k < 8 THEN PRINT \"a\";\nIF n * 2 = 5 THEN PRINT \"b\";\nIF s$ + 1 THEN PRINT \"c\";\n"
     "IF nowhere = 0 THEN PRINT \"d\";\nIF k > 9 THEN\n  PRINT 1\nELSEIF k - 7 THEN\n  PRINT 2\nELSE\n  PRINT 3\nEND IF\n"
     "IF k \\ 0 THEN PRINT \"e\"\nPRINT 4\n",
     "abcd3\n", "Division by zero"},
    {"IfConditionRaises", "z = 0\nPRINT 1\nIF 1 / z > 0 THEN PRINT 2 ELSE PRINT 3\nPRINT 4\n", "1\n", "Division by zero"},
    {"IfElseIfConditionRaises", "z = 0\nIF z THEN\n  PRINT 1\nELSEIF 5 MOD z THEN\n  PRINT 2\nELSE\n  PRINT 3\nEND IF\n", "",
     "Division by zero"},
};

// ProgramTest is already a GoogleTest fixture, so the row comes in through WithParamInterface;
// TestWithParam would add a second Test base and make the class ambiguous.
class FormPrograms : public ProgramTest, public ::testing::WithParamInterface<FormCase> {};

// Instantiated once for each row, with a new fixture object every time, so a failing row does not
// keep the others from running.
TEST_P(FormPrograms, SameWithTheFormsOffAndOn) {
  // Refers to the row GoogleTest holds for this test, which outlives the body. The row's pointers
  // lead to string literals, so they stay valid for the whole process.
  const auto& c = GetParam();
  // The agreement of the two runs is not enough by itself, because both could give the same wrong
  // answer; comparing with the row's text pins down the meaning too. An empty error asks for a run
  // without any report, so a program that prints the right text and then fails does not pass.
  expect_outcome(run_both(c.source), c.expected_out, c.error);
}

// The generator replaces the default numbering with the row's name, so a failure reads like
// Interpreter/FormPrograms.SameWithTheFormsOffAndOn/PairsOfChains and one row can be picked with a
// test filter. It must return std::string, hence the conversion from the row's pointer.
INSTANTIATE_TEST_SUITE_P(Interpreter, FormPrograms, ::testing::ValuesIn(kFormCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The switch is the program's: compiled without forms, its run turns the interpreter's own fast ways off
// too (no solo registry, no quick statements), whatever runs were made before; compiled with them, the
// run keeps them.
TEST(FastWaysSwitch, TheRunFollowsTheProgram) {
  // General goes first so that the Fast pass also shows that a run without the fast ways leaves
  // nothing switched off for the next program in the same process.
  for (const syntax::Ways ways : {syntax::Ways::General, syntax::Ways::Fast}) {
    // The value expected of every switch checked below: false in the first pass, true in the
    // second.
    const bool fast = ways == syntax::Ways::Fast;
    // The same checks run twice, so the trace is what tells which pass a failure belongs to.
    SCOPED_TRACE(fast ? "fast" : "general");
    // The only place where the choice is handed over. Neither the creation of the interpreter nor
    // the run is given it below, so whatever the interpreter reports afterwards has to come from
    // the loaded program.
    auto program = load_program("x = 1\n", "main.bas", ways);
    // An assertion and not an expectation, because the next lines dereference the result. A failed
    // load leaves the whole test here, so the remaining pass is skipped as well.
    ASSERT_TRUE(program.ok()) << program.error();
    // Checked before anything runs, which separates a choice lost while loading from one lost
    // while running.
    EXPECT_EQ((*program)->fast_ways, fast);
    // A new interpreter for each pass, made with default options and without a word about the
    // ways, so its settings cannot be left over from the other pass's interpreter.
    auto in = Interpreter::create({});
    // Has to come before the checks on the interpreter, since it is the run that brings the
    // program's choice into it; reading the switches earlier would only show what a new
    // interpreter starts with.
    run_program(*program, *in);
    // The interpreter's own answer and the flag in its shared state are read separately, here and
    // on the next line, so that a change which updates just one of them is noticed.
    EXPECT_EQ(in->fast_ways(), fast);
    EXPECT_EQ(in->shared().fast_ways, fast);
    // The variables have their own switch, which must follow the program too: on after a fast run,
    // off after a general one. It is read after the program has ended, so the setting has to
    // outlast the run.
    EXPECT_EQ(in->variables().solo(), fast);
    // A context forked from the interpreter after the run must carry the same choice; otherwise
    // code running in the fork could take the fast ways for a program compiled without them.
    EXPECT_EQ(in->fork_context()->fast_ways(), fast);
    // Shows that the program really ran in both passes, as the switches alone say nothing about
    // its statements. The lookup uses "X" although the source writes x, in line with the capitals
    // seen in the error messages.
    EXPECT_EQ(in->get_variable("X").display(), "1");
  }
}

// A pseudo-variable among the indices, as a variable of a number form and in an update: its reader runs
// once per read, with the forms as without.
TEST_F(ProgramTest, PseudoVariablesInEveryForm) {
  // TICK gives 0, 1, 2 and so on, one step per read, so each result tells which read it got. The
  // program makes six: x takes 0, y indexes a with 1, the update of p takes 2, 3 and 4, and z
  // takes 5. The update evaluates its value first, p(2).x + 3 = 3, and only then reads the index
  // to store at, which makes p(4) the target. Both runs must print the same, so the count has to
  // start again at 0 for each run.
  auto o = run_both(
      "DIM a(9) AS INTEGER\nTYPE P\n  x AS INTEGER\nEND TYPE\nDIM p(9) AS P\nFOR i = 0 TO 8\n  a(i) = i\nNEXT i\n"
      "x = TICK + 1\ny = a(TICK) * 1\np(TICK).x = p(TICK).x + TICK\nz = -TICK\nPRINT x; y; p(4).x; p(5).x; z\n",
      "", register_tick);
  // x is 0 + 1, y is a(1) * 1, p(4).x holds the 3 and z is -5. If the update read one index for
  // both sides, p(4).x would stay 0 and z would be -4. If a fast form read TICK and then handed
  // over to the general way, which read it again, the later numbers would move up.
  EXPECT_EQ(o.out, "1 1 3 0 -5\n");
  // The output is complete once the last PRINT is done, so an error reported alongside it would
  // not show there; the run's error text is added to the message to explain a failure.
  EXPECT_TRUE(o.run.error_reports.empty()) << o.err;
}

// A pseudo-variable read alone, as a value: its reader runs once per read, with the forms as without.
TEST_F(ProgramTest, PseudoVariableReadAlone) {
  // Here no operator, index or update surrounds the reads, so they go through the plain reading of
  // a variable and not through the number forms of the test above. The assignment stores the
  // number it read, not the pseudo-variable: printing x afterwards does not move the count.
  auto o = run_both("x = TICK\nPRINT x; TICK; TICK\n", "", register_tick);
  // The assignment takes 0, and the two reads in the PRINT take 1 and 2 from left to right. A
  // reader run twice per read would leave gaps, such as a 2 where the 1 belongs.
  EXPECT_EQ(o.out, "0 1 2\n");
  // Kept as an expectation of its own, so a wrong output and an unexpected error are both shown in
  // one run of the test.
  EXPECT_TRUE(o.run.error_reports.empty()) << o.err;
}

}  // namespace
}  // namespace zv::interpreter::testing
