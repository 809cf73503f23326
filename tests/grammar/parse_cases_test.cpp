// Table tests of whole sources: ok or not, the statements they hold, and for
// failures the exact six-line error text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "grammar/parse_tree.h"

namespace zv::grammar {
namespace {

// Wrapper rules whose only child is the statement form that matched.
bool is_form_wrapper(Rule r) {
  // These rules say only that some form matched, so shape() steps through them to the more telling
  // name below. A wrapper rule added to the grammar but not listed here would show up in the
  // shapes under its own name, and the expected strings would no longer match. A rule that the
  // expected strings name, such as for_stmt, must stay out of the list, or shape() could step past
  // it.
  switch (r) {
    case Rule::statement:
    case Rule::control_stmt:
    case Rule::io_stmt:
    case Rule::function_stmt:
    case Rule::runtime_stmt:
    case Rule::data_stmt:
    case Rule::graphics_stmt:
    case Rule::if_stmt:
    case Rule::exit_stmt:
    case Rule::call_stmt:
    case Rule::open_stmt:
    case Rule::inline_statement:
      return true;
    // Assignments, comments, EOI and every other unlisted rule end the descent. Because of this
    // default the compiler's switch warning has no reason to point out an enumerator that was left
    // out, so the list has to be kept up by hand.
    default:
      return false;
  }
}

// The statement forms of a parse, e.g. "assignment if_multiline EOI".
std::string shape(const ParseTree& tree) {
  std::string out;
  // The named node lives through the whole loop. In a range-for over tree.root().children() the
  // temporary node would, before C++23, already be destroyed when the first pass starts.
  Node root = tree.root();
  // Only direct children of the root are visited, so statements inside a block add nothing: "WHILE
  // a : x = 1 : WEND" counts as one while_stmt. For "x = 1" the child is a statement with one
  // child, one step down gives assignment, and the EOI child follows, which makes "assignment
  // EOI". The count check stops at a wrapper with no child or with several, which then appears by
  // its own name. n is a copy, so moving it down does not disturb the iteration.
  for (Node n : root.children()) {
    while (is_form_wrapper(n.rule()) && n.child_count() == 1) n = n.child(0);
    // The blank goes in front of each name but the first, so no trailing blank spoils the exact
    // comparison with expect.
    if (!out.empty()) out += ' ';
    out += n.name();
  }
  return out;
}

// Rows are filled by position from brace lists, so the order of the fields is part of the table's
// format. Swapping source and expect would still compile, since both are strings.
struct SourceCase {
  const char* name;
  // Built from a plain literal, so a NUL character written in a row would cut the source short
  // there.
  std::string source;
  // Decides which branch of the test runs, and so how expect is read.
  bool ok;
  // The error text has no line break at its end. Lines and columns count from 1. In
  // TabBeforeErrorColumn the second line is a tab and "y = (", six characters, so the error at the
  // line feed is 2:7. The line feed is shown as a visible symbol, and the caret line repeats the
  // tab before five blanks so that the caret lines up under it.
  std::string expect;  // shape when ok, rendered error otherwise
};

// Adds no state of its own; the base class supplies GetParam(), through which each test instance
// gets its row.
class ProgramCases : public ::testing::TestWithParam<SourceCase> {};

TEST_P(ProgramCases, ParsesAsExpected) {
  const SourceCase& c = GetParam();
  auto result = parse_program(c.source);
  if (c.ok) {
    // ASSERT leaves the test here on failure, because the next line reads a value that exists only
    // after a successful parse. The streamed error is evaluated only when the check fails, so
    // error() is not called on a good result.
    ASSERT_TRUE(result.ok()) << result.error().render();
    // Compares the top-level forms alone; how an expression or a block body was parsed is not
    // checked here.
    EXPECT_EQ(shape(result.value()), c.expect);
  } else {
    // If the source parses after all, the outline shows what it was taken for.
    ASSERT_FALSE(result.ok()) << result.value().outline();
    // The whole text is compared, so the position, the quoted line, the caret and the order of the
    // expected names all count.
    EXPECT_EQ(result.error().render(), c.expect);
  }
}

// Rule names appear in both kinds of expectation, so renaming a rule means editing rows.
// Neighbouring rows often differ in one detail. A comment after a statement leaves no node and
// needs a line end, while one in a statement's place becomes comment_stmt and may end the source.
// In ChainedComparisonStops the second "<" is at column 11, and comparison_op is missing from the
// list because one comparison has already been taken; after "x = 1" it is still offered.
const std::vector<SourceCase> kCases = {
    // Program structure.
    {"Empty", "", true, "EOI"},
    {"LeadingBlanks", "  x = 1", true, "assignment EOI"},
    {"EmptyFirstLine", "\nx = 1\n", true, "assignment EOI"},
    {"BlankFirstLines", "   \n\t\r\n\r\n  x = 1\n", true, "assignment EOI"},
    {"OnlyBlankLines", "\n  \n", true, "EOI"},
    {"BlankLinesThenComment", "\n\n' note\nx = 1", true, "comment_stmt assignment EOI"},
    // Only line ends and blanks come before the first statement.
    {"ColonFirst", ": x = 1\n", false, " --> 1:1\n  |\n1 | : x = 1\n  | ^---\n  |\n  = expected program"},
    {"CommentsBlankLineAssignment", "' one\nREM two\n\nx = 1 ' three\n", true,
     "comment_stmt comment_stmt assignment EOI"},
    {"ColonThenComment", "x = 1 : ' note", true, "assignment comment_stmt EOI"},
    {"QuoteSwallowsColon", "x = 1 ' note : y = 2\n", true, "assignment EOI"},
    {"CrLfLines", "x = 1\r\ny = 2\r\n", true, "assignment assignment EOI"},
    {"LoneCrBetweenStatements", "x = 1\ry = 2\rz = 3", true, "assignment assignment assignment EOI"},
    {"TrailingCommentWithoutLineEnd", "x = 1 ' c", false,
     " --> 1:7\n  |\n1 | x = 1 ' c\n  |       ^---\n  |\n"
     "  = expected EOI, kw_or, kw_and, kw_mod, comparison_op, add_op, or postfix_op"},
    {"LastLineCommentOnly", "x = 1\n' done", true, "assignment comment_stmt EOI"},
    {"EndForms", "END\nEnd ' bye\nend :\nEND", true, "end_stmt end_stmt label_stmt end_stmt EOI"},
    // A word and a colon is a label first, so END, a colon and a statement is no END statement.
    {"EndColonStatement", "end : x = 1\n", false,
     " --> 1:7\n  |\n1 | end : x = 1\n  |       ^---\n  |\n  = expected EOI"},
    {"StrayEndIf", "END IF\n", false,
     " --> 1:5\n  |\n1 | END IF\n  |     ^---\n  |\n  = expected word_boundary or lvalue_postfix"},
    // Expressions and assignment.
    {"UnaryPlusIsNoOperator", "x = +2\n", false,
     " --> 1:5\n  |\n1 | x = +2\n  |     ^---\n  |\n  = expected not_expr"},
    {"SplitComparisonOperator", "x = a< >b\n", false,
     " --> 1:8\n  |\n1 | x = a< >b\n  |        ^---\n  |\n  = expected primary"},
    {"ChainedComparisonStops", "x = a < b < c\n", false,
     " --> 1:11\n  |\n1 | x = a < b < c\n  |           ^---\n  |\n"
     "  = expected EOI, kw_or, kw_and, kw_mod, add_op, or postfix_op"},
    {"TabBeforeErrorColumn", "x = 1\n\ty = (\n", false,
     " --> 2:7\n  |\n2 | \ty = (\u240A\n  | \t     ^---\n  |\n  = expected not_expr"},
    {"Literals", "a = (1,2)-(3,4)\nb = mutation((1,2),(3,4))\nc = (1,2,3)\nd = -a.b(1)\ne = \"q\"\"q\"\n",
     true, "assignment assignment assignment assignment assignment EOI"},
    {"Targets", "a(1, 2) = 3\np.x = 3\na(1).b(2).c = 0\na() = 1\nx = a = b\n", true,
     "assignment assignment assignment assignment assignment EOI"},
    {"NoLet", "LET x = 1\n", false,
     " --> 1:5\n  |\n1 | LET x = 1\n  |     ^---\n  |\n  = expected lvalue_postfix"},
    {"ParenTargetIsNoAssignment", "(x) = 1\n", false,
     " --> 1:1\n  |\n1 | (x) = 1\n  | ^---\n  |\n  = expected program"},
    {"UnclosedString", "x = \"abc\n", false,
     " --> 1:5\n  |\n1 | x = \"abc\n  |     ^---\n  |\n  = expected not_expr"},
    // Keywords that match the start of longer names.
    // A keyword is one only where its word ends: a name that begins with one is a name.
    {"KeywordPrefixColor", "colorful = 1\ncolors(1) = 2\nCOLOR ful = 1", true,
     "assignment assignment gfx_color_stmt EOI"},
    {"DelayPrefix", "delayTime = 5\ndelayTime.ms = 5\n", true, "assignment assignment EOI"},
    {"GotoPrefixLabel", "gotoEnd:\nGOTO End\n", true, "label_stmt goto_stmt EOI"},
    {"GotoPrefixAssignment", "gotoNext = 1\n", true, "assignment EOI"},
    // Keywords run together keep their meaning; as one name before "=" they are a name.
    {"JoinedKeywords", "STOPTIMER\nSETLAYER 1\nstopTimer = 1\nexitFor = 2\n", true,
     "stop_timer_stmt set_layer_stmt assignment assignment EOI"},
    // The run-together forms and the arguments written straight after a word keep reading as before.
    {"RunTogetherForms",
     "DOWHILE a\nLOOPUNTIL b\nFORSPRITES s, \"e\"\nNEXTSPRITE\nSETIMAGE 1\nCREATEMAP(F$)AS LAYER 2, SPEED8\n"
     "SETLAYER 1, WRAPXON\nSETCURSOR OFF\nFREELAYER 2\nGAMEPAD ALPHA0.5\nBOUNDARY ADD a, b SOLIDENCLOSURE\n"
     "CALL THREADWORKER() AS \"w\"\nCALL TIMERTick() EVERY 1 SECOND AS \"t\"\nLINEINPUT #1, a$\n"
     "LOADPNG F$, N$ ASSPRITESHEET(16, 16)\nPLAYBACKGROUND m\nPUTIMAGE P, N, FLIPXFLIPY\n"
     "BEHAVIOR \"b\"\nBOSCILLATEAMPLITUDE 1, 2\nBORBITSPRITE 1 DISTANCE 5\nEND BEHAVIOR\n"
     "SHADER \"s\"\nUSE NUMBERSPEED\nEND SHADER\nFOR i = 1 TO 2\nEXITFOR\nNEXT i\nIF a THEN\nENDIF\n",
     true,
     "do_loop_stmt for_sprites_stmt setimage_stmt create_map_stmt set_layer_stmt set_cursor_stmt free_stmt "
     "gamepad_stmt boundary_stmt call_thread_stmt call_timer_stmt line_input_stmt loadimg_stmt audio_stmt "
     "putimage_stmt behavior_stmt shader_stmt for_stmt if_multiline EOI"},
    {"PrinterIsAName", "printer = 1\nremark = 2\n", true, "assignment assignment EOI"},
    {"RemWithoutColon", "x = 1 REM hi\n", false,
     " --> 1:7\n  |\n1 | x = 1 REM hi\n  |       ^---\n  |\n"
     "  = expected EOI, kw_or, kw_and, kw_mod, comparison_op, add_op, or postfix_op"},
    // Control flow.
    {"BlockIfCompact", "if(a)then\nend if\nIF a THEN : x = 1 : ENDIF\n", true,
     "if_multiline if_multiline EOI"},
    {"SingleLineIfThenSecondStatement", "IF a THEN x = 1 ELSE y = 2 : z = 3\n", true,
     "if_singleline assignment EOI"},
    {"ElseIfInTwoWords", "IF a THEN\nx = 1\nELSE IF b THEN\nx = 2\nEND IF\n", false,
     " --> 3:6\n  |\n3 | ELSE IF b THEN\n  |      ^---\n  |\n  = expected lvalue_postfix"},
    {"EndIfWithTwoSpaces", "IF a THEN\nEND  IF\n", false,
     " --> 2:6\n  |\n2 | END  IF\n  |      ^---\n  |\n  = expected word_boundary or lvalue_postfix"},
    {"PauseLabelThenStatement", "PAUSE: x = 1\n", false,
     " --> 1:8\n  |\n1 | PAUSE: x = 1\n  |        ^---\n  |\n  = expected EOI"},
    {"PauseForms", "PAUSE\nPAUSE ' wait\nPAUSE:\n", true, "pause_stmt pause_stmt label_stmt EOI"},
    {"SelectCase", "SELECT CASE x\nCASE 1 TO 3, IS > 5, 7:\n  y = 1\nCASE ELSE\nEND SELECT\n", true,
     "select_case_stmt EOI"},
    {"SelectCaseCommentBeforeFirstCase", "SELECT CASE x\n' c\nCASE 1\nEND SELECT\n", false,
     " --> 2:1\n  |\n2 | ' c\n  | ^---\n  |\n  = expected case_clause, case_else_clause, or end_select"},
    {"Loops",
     "WHILE a : x = 1 : WEND\nDO WHILE a\nLOOP UNTIL b\nDOWHILE a\nLOOPUNTIL b\nFOR i = 1 TO 10 STEP 2\nNEXT "
     "i\n"
     "FOR SPRITES s, \"enemy\"\nNEXTSPRITE\nFOR MAPDATA LAYER 2 r AS x, y, t\nNEXT MAPDATA\n"
     "COOLDOWN 5\nEND COOLDOWN\n",
     true,
     "while_stmt do_loop_stmt do_loop_stmt for_stmt for_sprites_stmt for_mapdata_stmt cooldown_stmt EOI"},
    {"EndWhileDoesNotCloseWhile", "WHILE a\nEND WHILE\n", false,
     " --> 2:5\n  |\n2 | END WHILE\n  |     ^---\n  |\n  = expected word_boundary or lvalue_postfix"},
    {"DelayWithoutValue", "DELAY\n", false,
     " --> 1:6\n  |\n1 | DELAY\u240A\n  |      ^---\n  |\n  = expected not_expr or lvalue_postfix"},
    // Procedures, declarations, data and files.
    {"Procedures",
     "SUB hello(BYVAL n AS INTEGER, m)\n  EXIT SUB\nEND SUB\nFUNCTION f AS STRING\n  RETURN "
     "\"x\"\nENDFUNCTION\n"
     "DECLARE SUB hello(n)\nCALL hello(1)\nCALL TIMER tick() EVERY 2 SECONDS AS \"t\"\nSTOP TIMER\n",
     true, "sub_def function_def declare_sub_stmt call_basic_stmt call_timer_stmt stop_timer_stmt EOI"},
    {"Declarations",
     "TYPE point\n  x AS INTEGER\n  y AS FLOAT\nEND TYPE\nDIM a(10), b(1 TO 5, 3) AS INTEGER\nCONST k = 3\n"
     "SWAP a, b\nPUSH q, 1\nQUEUE q, 2\nERASE a, b\n",
     false,
     " --> 5:9\n  |\n5 | DIM a(10), b(1 TO 5, 3) AS INTEGER\n  |         ^---\n  |\n"
     "  = expected kw_or, kw_and, kw_mod, comparison_op, add_op, or postfix_op"},
    {"DeclarationsOk",
     "TYPE point\n  x AS INTEGER\nEND TYPE\nDIM a(10) AS INTEGER, b(1 TO 5, 3) AS point\nCONST k = 3\n"
     "SWAP a, b\nPUSH q, 1\nQUEUE q, 2\nERASE a, b\n",
     true, "type_def dim_stmt const_stmt swap_stmt push_stmt queue_stmt erase_stmt EOI"},
    {"DataAndFiles",
     "DATA \"levels\"\n1, 2, 3\n\n\"a\", \"b\"\nEND DATA\nOPEN DATA \"levels\" AS #1\nREAD #1, a, b\n"
     "OPEN \"f.txt\" FOR OUTPUT AS #2\nPRINT #2, a; b\nLINE INPUT #1, s$\nCLOSE #1, #2\nRESTORE\n"
     "SAVETEXT \"a.txt\", t$\nSAVEJSON \"a.json\", obj\n",
     true,
     "data_block open_data_stmt read_stmt open_file_stmt print_file_stmt line_input_stmt close_stmt "
     "restore_stmt "
     "savetext_stmt savejson_stmt EOI"},
    {"ConsoleStatements",
     "PRINT\nPRINT WORDS RATE(5) \"a\", b;\nINPUT WITH CURSOR(\"_\") \"Name\"; n$, m\nRANDOMIZE\nRANDOMIZE "
     "42\n",
     true, "print_stmt print_stmt input_stmt randomize_stmt randomize_stmt EOI"},
};

// Each row becomes a separate test, such as Grammar/ProgramCases.ParsesAsExpected/EmptyFirstLine,
// so one failing row does not hide the others and can be run alone with a filter.
INSTANTIATE_TEST_SUITE_P(Grammar, ProgramCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SourceCase>& info) {
                           // GoogleTest accepts only letters, digits and underscores here and
                           // requires each name to be unique within the suite, so a new row needs
                           // a fresh name of that kind. Without this function the tests would be
                           // numbered, and inserting a row would shift the names after it.
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace zv::grammar
