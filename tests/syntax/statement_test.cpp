// Core-language statements: one row per statement form, checked through the canonical dump.
#include "syntax_test_util.h"

namespace zv::syntax {
namespace {

// One source text and the head it must build to. The source is parsed as a whole program, so a
// block form has to carry its own closing line, yet just its first statement is compared.
struct StmtCase {
  const char* source;
  // Matched character for character, spaces included. Identifiers come out in upper case while
  // quoted text keeps its case, an absent optional part shows as `-`, and a body shows as its
  // statement count, so `body=[1]` means one statement.
  const char* head;  // dump_statement_head of the first statement
};

class StatementTable : public ::testing::TestWithParam<StmtCase> {};

// A source that does not parse or build is reported inside head() by way of build(), which then
// returns an empty program. head() turns that into "<no statement>", so such a row fails twice:
// once with the error message, once on the comparison.
TEST_P(StatementTable, BuildsPayload) {
  // Inside zv::syntax the plain name `testing` finds the helper namespace zv::syntax::testing,
  // which is why googletest's own has to be written `::testing`. The source is streamed because
  // the test names carry just the row's index.
  EXPECT_EQ(testing::head(GetParam().source), GetParam().head) << "source: " << GetParam().source;
}

// Postfix parts nest from left to right: `a(1).b(2)` indexes A, takes member B of that, then
// indexes the result, so the outermost node is the last part written. `a()` stays an Index without
// subscripts and is not reduced to plain A. In DIM, `10` gives a Single bound and `1 TO 5` a
// Range. Coordinate and coord both map to Coord, while Point and VARIANT both map to Other.
INSTANTIATE_TEST_SUITE_P(
    Assignment, StatementTable,
    ::testing::Values(
        StmtCase{"x = 1", "Assignment {target=X value=1}"},
        StmtCase{"Score = 1", "Assignment {target=SCORE value=1}"},
        StmtCase{"total.count(3) = 1", "Assignment {target=(Index (Member TOTAL COUNT) 3) value=1}"},
        StmtCase{"a(1).b(2) = 2", "Assignment {target=(Index (Member (Index A 1) B) 2) value=2}"},
        StmtCase{"grid(i, j) = 0", "Assignment {target=(Index GRID I J) value=0}"},
        StmtCase{"a() = 5", "Assignment {target=(Index A) value=5}"},
        StmtCase{"CONST max = 10", "Const {name=\"MAX\" value=10}"},
        StmtCase{"DIM a(10) AS INTEGER, b(1 TO 5, 3) AS STRING",
                 "Dim {decls=[{name=\"A\" bounds=[(Single extent=10)] type_kind=Integer} "
                 "{name=\"B\" bounds=[(Range lower=1 upper=5) (Single extent=3)] type_kind=String}]}"},
        StmtCase{"DIM p AS Point, f AS Coordinate, g AS coord, h AS Bool, v AS VARIANT",
                 "Dim {decls=[{name=\"P\" bounds=[] type_kind=Other} {name=\"F\" bounds=[] type_kind=Coord} "
                 "{name=\"G\" bounds=[] type_kind=Coord} {name=\"H\" bounds=[] type_kind=Boolean} "
                 "{name=\"V\" bounds=[] type_kind=Other}]}"},
        StmtCase{"REDIM m(1 TO 10, 5) AS STRING",
                 "Redim {decls=[{name=\"M\" bounds=[(Range lower=1 upper=10) (Single extent=5)] "
                 "type_kind=String}]}"},
        StmtCase{"ERASE p, q", "Erase {names=[\"P\" \"Q\"]}"},
        StmtCase{"SWAP a$, b$", "Swap {first=\"A$\" second=\"B$\"}"},
        StmtCase{"PUSH list, 3", "Push {name=\"LIST\" value=3}"},
        StmtCase{"QUEUE q, \"x\"", "Queue {name=\"Q\" value=\"x\"}"},
        StmtCase{"TYPE point\n  x AS INTEGER\n  y AS INTEGER\nEND TYPE", "TypeDef {name=\"POINT\"}"}));

// PRINT accepts `;` and `,` alike between items and the dump does not tell them apart. It records
// just whether a separator ends the statement, so `PRINT ;` has no items but a true
// trailing_separator. A DATA block joins its lines into one list, skips the blank line and leaves
// `2 * 3` unevaluated. Handles are read as numbers, so #007 becomes 7, and #256 and #300 build
// without a range error.
INSTANTIATE_TEST_SUITE_P(
    TextAndFiles, StatementTable,
    ::testing::Values(
        StmtCase{"PRINT a; b, c;", "Print {items=[A B C] rate=- trailing_separator=true words=false}"},
        StmtCase{"PRINT a, b; c", "Print {items=[A B C] rate=- trailing_separator=false words=false}"},
        StmtCase{"PRINT", "Print {items=[] rate=- trailing_separator=false words=false}"},
        StmtCase{"PRINT ;", "Print {items=[] rate=- trailing_separator=true words=false}"},
        StmtCase{"PRINT WORDS RATE(20) \"hi\"",
                 "Print {items=[\"hi\"] rate=20 trailing_separator=false words=true}"},
        StmtCase{"INPUT \"Name\"; n$, age", "Input {prompt=\"Name\" cursor=- names=[\"N$\" \"AGE\"]}"},
        StmtCase{"INPUT \"Name\", n$", "Input {prompt=\"Name\" cursor=- names=[\"N$\"]}"},
        StmtCase{"INPUT WITH CURSOR(\"_\") x, y", "Input {prompt=- cursor=\"_\" names=[\"X\" \"Y\"]}"},
        StmtCase{"DATA \"LevelOne\"\n1, 2 * 3\n\n\"a\" + b$\nEND DATA",
                 "DataBlock {name=\"LevelOne\" values=[1 (Multiply 2 3) (Add \"a\" B$)]}"},
        StmtCase{"DATA \"empty\"\nEND DATA", "DataBlock {name=\"empty\" values=[]}"},
        StmtCase{"OPEN DATA \"LevelOne\" AS #4", "OpenData {name=\"LevelOne\" handle=4}"},
        StmtCase{"OPEN \"save.txt\" FOR append AS #3", "OpenFile {path=\"save.txt\" handle=3 mode=Append}"},
        StmtCase{"OPEN f$ FOR OUTPUT AS #1", "OpenFile {path=F$ handle=1 mode=Output}"},
        StmtCase{"OPEN f$ FOR input AS #1", "OpenFile {path=F$ handle=1 mode=Input}"},
        StmtCase{"READ #2, x, y$", "Read {handle=2 names=[\"X\" \"Y$\"]}"},
        StmtCase{"READ #300, x", "Read {handle=300 names=[\"X\"]}"},
        StmtCase{"LINE INPUT #2, Name$", "LineInput {handle=2 variable=\"NAME$\"}"},
        StmtCase{"PRINT #1, a; b, c", "PrintFile {handle=1 items=[A B C]}"},
        StmtCase{"PRINT #3, \"x\"", "PrintFile {handle=3 items=[\"x\"]}"},
        StmtCase{"CLOSE #1, #256, #007", "Close {handles=[1 256 7]}"},
        StmtCase{"RESTORE", "Restore {handle=-}"}, StmtCase{"RESTORE #2", "Restore {handle=2}"},
        StmtCase{"SAVETEXT \"f.txt\", t$", "SaveText {path=\"f.txt\" content=T$}"},
        StmtCase{"SAVEJSON \"p.json\", player", "SaveJson {path=\"p.json\" content=PLAYER}"}));

// The name after NEXT is not matched against the counter: `FOR i` closed by `NEXT j` still builds
// a loop over I. A step of -1 is kept as (Negate 1), not folded into a literal. DO may carry a
// condition at the top, at the bottom, at both or at neither, and UNTIL stays its own kind instead
// of becoming a negated WHILE.
INSTANTIATE_TEST_SUITE_P(
    ControlFlow, StatementTable,
    ::testing::Values(
        StmtCase{"WHILE i < 3\nWEND", "While {condition=(Less I 3) body=[0]}"},
        StmtCase{"DO\nLOOP", "DoLoop {pre_condition=- body=[0] post_condition=-}"},
        StmtCase{"DO UNTIL x\nLOOP WHILE y",
                 "DoLoop {pre_condition={kind=Until condition=X} body=[0] post_condition={kind=While "
                 "condition=Y}}"},
        StmtCase{"DO WHILE a < 3\nLOOP UNTIL b",
                 "DoLoop {pre_condition={kind=While condition=(Less A 3)} body=[0] "
                 "post_condition={kind=Until condition=B}}"},
        StmtCase{"DO UNTIL done\nLOOP",
                 "DoLoop {pre_condition={kind=Until condition=DONE} body=[0] post_condition=-}"},
        StmtCase{"FOR i = 1 TO 10\nNEXT j", "For {counter=\"I\" start=1 end=10 step=- body=[0]}"},
        StmtCase{"for k = 10 to 1 step -1\nnext",
                 "For {counter=\"K\" start=10 end=1 step=(Negate 1) body=[0]}"},
        StmtCase{"GOTO myLabel", "Goto {label=\"MYLABEL\"}"},
        StmtCase{"myLabel:", "Label {name=\"MYLABEL\"}"}, StmtCase{"PAUSE", "Pause"},
        StmtCase{"YIELD", "Yield"}, StmtCase{"DEBUGGER", "Debugger"}, StmtCase{"END", "End"},
        StmtCase{"' note", "Comment"}, StmtCase{"REM note", "Comment"},
        StmtCase{"DELAY 0.5", "Delay {duration=0.5}"}, StmtCase{"RANDOMIZE", "Randomize {seed=-}"},
        StmtCase{"RANDOMIZE 42", "Randomize {seed=42}"},
        StmtCase{"SET STATE \"menu\"", "SetState {state=\"menu\"}"},
        StmtCase{"EVENT \"Boom\"\"x\"", "Event {name=\"Boom\"\"x\"}"},
        StmtCase{"FOR i = 1 TO 3\n  EXIT FOR\nNEXT", "For {counter=\"I\" start=1 end=3 step=- body=[1]}"}));

// A parameter without a mode is by reference, the same as one marked ByRef; explicit_mode keeps
// the two apart. For `s(x, BYVAL y, ByRef z)` the by_ref/explicit_mode pairs are true/false,
// false/true and true/true. DECLARE and DEFINE build the same node, and `SUB draw` equals `SUB
// draw()`. For timers, EVERY gives after=false and AFTER gives after=true, and singular and plural
// units map to one value.
INSTANTIATE_TEST_SUITE_P(
    Procedures, StatementTable,
    ::testing::Values(
        StmtCase{"DECLARE FUNCTION f(a) AS INTEGER",
                 "DeclareFunction {name=\"F\" params=[{name=\"A\" by_ref=true explicit_mode=false}] "
                 "result_type=Integer}"},
        StmtCase{"DEFINE FUNCTION g()", "DeclareFunction {name=\"G\" params=[] result_type=-}"},
        StmtCase{"DECLARE SUB t()", "DeclareSub {name=\"T\" params=[]}"},
        StmtCase{"DEFINE SUB t()", "DeclareSub {name=\"T\" params=[]}"},
        StmtCase{"FUNCTION f(a) AS INTEGER\n  RETURN a + 1\nEND FUNCTION",
                 "FunctionDef {name=\"F\" params=[{name=\"A\" by_ref=true explicit_mode=false}] body=[1]}"},
        StmtCase{"FUNCTION f()\nEND FUNCTION", "FunctionDef {name=\"F\" params=[] body=[0]}"},
        StmtCase{"SUB s(x, BYVAL y, ByRef z AS INTEGER)\nEND SUB",
                 "SubDef {name=\"S\" params=[{name=\"X\" by_ref=true explicit_mode=false} "
                 "{name=\"Y\" by_ref=false explicit_mode=true} {name=\"Z\" by_ref=true explicit_mode=true}] "
                 "body=[0]}"},
        StmtCase{"SUB draw\nEND SUB", "SubDef {name=\"DRAW\" params=[] body=[0]}"},
        StmtCase{"SUB draw()\nEND SUB", "SubDef {name=\"DRAW\" params=[] body=[0]}"},
        StmtCase{"CALL update()", "Call {name=\"UPDATE\" args=[]}"},
        StmtCase{"call Move(x, y + 1)", "Call {name=\"MOVE\" args=[X (Add Y 1)]}"},
        StmtCase{"CALL TIMER tick() EVERY 500 MILLISECONDS AS \"clock\"",
                 "CallTimer {sub_name=\"TICK\" args=[] after=false interval=500 unit=Milliseconds "
                 "as_name=\"clock\"}"},
        StmtCase{"call timer tick(1) after n * 2 seconds as \"t\"",
                 "CallTimer {sub_name=\"TICK\" args=[1] after=true interval=(Multiply N 2) unit=Seconds "
                 "as_name=\"t\"}"},
        StmtCase{"CALL TIMER tick() EVERY 1 MINUTE AS \"m\"",
                 "CallTimer {sub_name=\"TICK\" args=[] after=false interval=1 unit=Minutes as_name=\"m\"}"},
        StmtCase{"CALL TIMER tick() EVERY 3 SECOND AS \"s\"",
                 "CallTimer {sub_name=\"TICK\" args=[] after=false interval=3 unit=Seconds as_name=\"s\"}"},
        StmtCase{"CALL THREAD worker(1, 2) AS \"w1\"",
                 "CallThread {sub_name=\"WORKER\" args=[1 2] as_name=\"w1\"}"},
        StmtCase{"CALL RENDER paint() AS \"r\"", "CallRender {sub_name=\"PAINT\" args=[] as_name=\"r\"}"},
        StmtCase{"CALL EVENT onhit() AS \"Hit\"\"s\"",
                 "CallEvent {sub_name=\"ONHIT\" args=[] as_name=\"Hit\"\"s\"}"},
        StmtCase{"STOP TIMER \"clock\"", "StopTimer {name=\"clock\"}"},
        StmtCase{"STOP THREAD", "StopThread {name=-}"},
        StmtCase{"STOP RENDER \"\"", "StopRender {name=\"\"}"}));

// Multi-line forms, with their bodies.
struct BlockCase {
  // Leading spaces count here, because the dump gives a statement's line and column, both starting
  // at 1: `  COOLDOWN 2` starts at 1:3.
  const char* source;
  // The text for the whole program, ending in a newline. A body with statements follows its owner
  // under a label; an empty body has no such section and shows just as [0] in the head.
  const char* dump;
};

// A second fixture is needed because a googletest suite has one parameter type, and
// StatementTable's is StmtCase.
class BlockTable : public ::testing::TestWithParam<BlockCase> {};

TEST_P(BlockTable, BuildsBodies) {
  EXPECT_EQ(testing::dump(GetParam().source), GetParam().dump) << "source: " << GetParam().source;
}

// `else_body=-` means no ELSE was written, `[0]` an ELSE with nothing in it. Statements in the
// body of a one-line IF carry position 0:0, while those of a block IF have real ones, such as 4:3
// for `x = 2` in the second row. That row's second ELSEIF is empty, so it counts in elseif_clauses
// with body=[0] but gets no section below.
INSTANTIATE_TEST_SUITE_P(
    If, BlockTable,
    ::testing::Values(
        BlockCase{"IF a THEN\nEND IF",
                  "-:1:1 If {condition=A then_body=[0] elseif_clauses=[] else_body=-}\n"},
        BlockCase{"IF a > 1 THEN\n  x = 1\nELSEIF b THEN\n  x = 2\nELSEIF c THEN\nELSE\n  x = 3\nEND IF\n",
                  "-:1:1 If {condition=(Greater A 1) then_body=[1] elseif_clauses=[{condition=B body=[1]} "
                  "{condition=C body=[0]}] else_body=[1]}\n"
                  "  then_body:\n    -:2:3 Assignment {target=X value=1}\n"
                  "  elseif_clauses[0].body:\n    -:4:3 Assignment {target=X value=2}\n"
                  "  else_body:\n    -:7:3 Assignment {target=X value=3}\n"},
        BlockCase{"IF a THEN\nELSE\nEND IF",
                  "-:1:1 If {condition=A then_body=[0] elseif_clauses=[] else_body=[0]}\n"},
        BlockCase{"IF a THEN PRINT 1 ELSE PRINT 2",
                  "-:1:1 If {condition=A then_body=[1] elseif_clauses=[] else_body=[1]}\n"
                  "  then_body:\n    -:0:0 Print {items=[1] rate=- trailing_separator=false words=false}\n"
                  "  else_body:\n    -:0:0 Print {items=[2] rate=- trailing_separator=false words=false}\n"},
        BlockCase{"FOR i = 1 TO 2\n  IF i = 2 THEN EXIT FOR\nNEXT",
                  "-:1:1 For {counter=\"I\" start=1 end=2 step=- body=[1]}\n  body:\n"
                  "    -:2:3 If {condition=(Equal I 2) then_body=[1] elseif_clauses=[] else_body=-}\n"
                  "      then_body:\n        -:0:0 ExitFor\n"},
        BlockCase{"IF x THEN y = 2",
                  "-:1:1 If {condition=X then_body=[1] elseif_clauses=[] else_body=-}\n"
                  "  then_body:\n    -:0:0 Assignment {target=Y value=2}\n"},
        BlockCase{"IF x THEN CALL go(1) ELSE RETURN 5",
                  "-:1:1 If {condition=X then_body=[1] elseif_clauses=[] else_body=[1]}\n"
                  "  then_body:\n    -:0:0 Call {name=\"GO\" args=[1]}\n"
                  "  else_body:\n    -:0:0 Return {value=5}\n"}));

// CASE ELSE is stored in else_body, not as a clause, so the first row has four CASE lines but
// three clauses. A clause holds a list of tests, each a Value, a Range or an Is with its operator;
// `CASE 1 TO 3, 7:` mixes two kinds, and its trailing colon adds nothing. Empty clauses stay in
// the list with body=[0].
INSTANTIATE_TEST_SUITE_P(
    SelectCase, BlockTable,
    ::testing::Values(
        BlockCase{
            "SELECT CASE x\nCASE 1, 2\n  y = 1\nCASE 3 TO 5\nCASE IS >= 10\nCASE ELSE\n  y = 0\nEND SELECT",
            "-:1:1 SelectCase {subject=X clauses=[{tests=[(Value value=1) (Value value=2)] body=[1]} "
            "{tests=[(Range lower=3 upper=5)] body=[0]} {tests=[(Is op=GreaterEqual value=10)] body=[0]}] "
            "else_body=[1]}\n"
            "  clauses[0].body:\n    -:3:3 Assignment {target=Y value=1}\n"
            "  else_body:\n    -:7:3 Assignment {target=Y value=0}\n"},
        BlockCase{"SELECT CASE x\nEND SELECT", "-:1:1 SelectCase {subject=X clauses=[] else_body=-}\n"},
        BlockCase{"SELECT CASE x\nCASE IS <> 0\nCASE IS = 4\nCASE IS < 1\nCASE ELSE\nEND SELECT",
                  "-:1:1 SelectCase {subject=X clauses=[{tests=[(Is op=NotEqual value=0)] body=[0]} "
                  "{tests=[(Is op=Equal value=4)] body=[0]} {tests=[(Is op=Less value=1)] body=[0]}] "
                  "else_body=[0]}\n"},
        BlockCase{"SELECT CASE n\nCASE 1 TO 3, 7:\nEND SELECT",
                  "-:1:1 SelectCase {subject=N clauses=[{tests=[(Range lower=1 upper=3) (Value value=7)] "
                  "body=[0]}] else_body=-}\n"}));

// Nesting adds four spaces a level: in the SUB row the DO line sits at 4 and EXIT DO at 8, each
// under a `body:` label two spaces to its left. COOLDOWN repeats its position inside its payload,
// so moving that source changes the expected text in two places, `1:3` and `line=1 column=3`.
INSTANTIATE_TEST_SUITE_P(
    Blocks, BlockTable,
    ::testing::Values(BlockCase{"WHILE i < 3\n  i = i + 1\nWEND",
                                "-:1:1 While {condition=(Less I 3) body=[1]}\n  body:\n"
                                "    -:2:3 Assignment {target=I value=(Add I 1)}\n"},
                      BlockCase{"  COOLDOWN 2\n    PRINT 1\n  END COOLDOWN",
                                "-:1:3 Cooldown {duration=2 body=[1] line=1 column=3}\n  body:\n"
                                "    -:2:5 Print {items=[1] rate=- trailing_separator=false words=false}\n"},
                      BlockCase{"SUB s()\n  DO\n    EXIT DO\n  LOOP\nEND SUB",
                                "-:1:1 SubDef {name=\"S\" params=[] body=[1]}\n  body:\n"
                                "    -:2:3 DoLoop {pre_condition=- body=[1] post_condition=-}\n      body:\n"
                                "        -:3:5 ExitDo\n"}));

}  // namespace
}  // namespace zv::syntax
