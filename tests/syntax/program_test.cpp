// Program building: positions, the line map, sharing between copies, and the failure paths.
#include <fstream>

#include "support/run_program.h"
#include "syntax_test_util.h"

namespace zv::syntax {
namespace {

using testing::build;

// Source without text is valid and gives zero statements, not a failure. Comments do become
// statements: the apostrophe form and REM each yield one, so the two lines give a size of 2.
TEST(ProgramBuild, EmptySourcesGiveEmptyPrograms) {
  EXPECT_TRUE(build("").statements.empty());
  auto comments = build("' one\nREM two\n");
  ASSERT_EQ(comments.statements.size(), 2u);
  EXPECT_TRUE(comments.statements[1].kind.is<stmt::Comment>());
}

TEST(ProgramBuild, PositionsCountCharactersNotBytes) {
  struct Case {
    const char* source;
    uint64_t line, column;
  };
  // Line and column start at 1 and name the statement's first character. A tab counts as one
  // column, so "\tx = 1" starts at column 2 just as three spaces lead to column 4.
  for (auto c : {Case{"x = 1", 1, 1}, Case{"\tx = 1", 1, 2}, Case{"   x = 1", 1, 4},
                 Case{"y = 1: x = 1", 1, 1}, Case{"IF \"é\" = \"€\" THEN\nEND IF", 1, 1}}) {
    auto p = build(c.source);
    ASSERT_FALSE(p.statements.empty()) << c.source;
    EXPECT_EQ(p.statements[0].line, c.line) << c.source;
    EXPECT_EQ(p.statements[0].column, c.column) << c.source;
  }
  // Statements after a colon and after non-ASCII text on the same line.
  auto p = build("s$ = \"ééé\": t = 2\r\nu = 3\n\n\t\tv = 4");
  ASSERT_EQ(p.statements.size(), 4u);
  // The closing quote is at column 10, the colon at 11 and the space at 12, so t is at 13.
  // Counting UTF-8 bytes would give 16.
  EXPECT_EQ(p.statements[1].column, 13u);  // each é counts once
  EXPECT_EQ(p.statements[2].line, 2u);
  EXPECT_EQ(p.statements[2].column, 1u);
  EXPECT_EQ(p.statements[3].line, 4u);
  EXPECT_EQ(p.statements[3].column, 3u);
}

TEST(ProgramBuild, ExitResolvesThroughItsWrappers) {
  auto p = build("WHILE 1\n  EXIT WHILE\nWEND");
  ASSERT_EQ(p.statements.size(), 1u);
  const auto* w = p.statements[0].as<stmt::While>();
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(w->body.size(), 1u);
  EXPECT_TRUE(w->body[0].kind.is<stmt::ExitWhile>());
  EXPECT_EQ(w->body[0].line, 2u);
  EXPECT_EQ(w->body[0].column, 3u);
}

LineMap map_of(std::initializer_list<std::pair<std::shared_ptr<const std::string>, uint32_t>> entries) {
  LineMap map;
  for (auto& [file, line] : entries) map.push_back(LineMapEntry{file, line});
  return map;
}

TEST(LineMap, MapsEveryBodyOnceAndKeepsCombinedPositionsWhereItMust) {
  auto main_file = std::make_shared<const std::string>("main.bas");
  auto lib = std::make_shared<const std::string>("lib/util.bas");
  // Combined lines 1-3 come from lib/util.bas lines 1-3, lines 4-9 from main.bas lines 2-7.
  LineMap map = map_of({{lib, 1},
                        {lib, 2},
                        {lib, 3},
                        {main_file, 2},
                        {main_file, 3},
                        {main_file, 4},
                        {main_file, 5},
                        {main_file, 6},
                        {main_file, 7}});
  // The SUB opens in one file and closes in the other, so a single body holds statements of both.
  // Nested statements therefore need their own lookup and cannot take the file of the statement
  // around them.
  const char* source =
      "SUB helper()\n"         // lib 1
      "  COOLDOWN 1\n"         // lib 2
      "  END COOLDOWN\n"       // lib 3
      "IF a THEN\n"            // main 2
      "ELSE\n"                 // main 3
      "  IF b THEN PRINT 1\n"  // main 4
      "END IF\n"               // main 5
      "END SUB\n"              // main 6 (closes the SUB begun in the import)
      "x = 1\n"                // main 7
      "y = 2\n";               // beyond the map
  auto p = build(source, &map);
  EXPECT_EQ(dump_program(p),
            "lib/util.bas:1:1 SubDef {name=\"HELPER\" params=[] body=[2]}\n"
            "  body:\n"
            "    lib/util.bas:2:3 Cooldown {duration=1 body=[0] line=2 column=3}\n"
            "    main.bas:2:1 If {condition=A then_body=[0] elseif_clauses=[] else_body=[1]}\n"
            "      else_body:\n"
            "        main.bas:4:3 If {condition=B then_body=[1] elseif_clauses=[] else_body=-}\n"
            "          then_body:\n"
            "            -:0:0 Print {items=[1] rate=- trailing_separator=false words=false}\n"
            "main.bas:7:1 Assignment {target=X value=1}\n"
            "-:10:1 Assignment {target=Y value=2}\n");
  // Statements of one file share the map's text.
  const auto& sub = *p.statements[0].as<stmt::SubDef>();
  // These compare pointers on purpose: a separate string with equal text would pass a comparison
  // by value but fail here.
  EXPECT_EQ(sub.body[1].source_file.get(), main_file.get());
  EXPECT_EQ(p.statements[1].source_file.get(), main_file.get());
  EXPECT_EQ(sub.body[0].source_file.get(), lib.get());
}

TEST(LineMap, SingleLineIfBodiesKeepNoPosition) {
  auto file = std::make_shared<const std::string>("a.bas");
  LineMap map = map_of({{file, 10}});
  auto p = build("IF a THEN x = 1 ELSE x = 2", &map);
  ASSERT_EQ(p.statements.size(), 1u);
  EXPECT_EQ(p.statements[0].line, 10u);
  const auto& s = *p.statements[0].as<stmt::If>();
  for (const Statement* inner : {&s.then_body[0], &(*s.else_body)[0]}) {
    EXPECT_EQ(inner->line, 0u);
    EXPECT_EQ(inner->column, 0u);
    EXPECT_EQ(inner->source_file, nullptr);
  }
}

TEST(ProgramCopy, CopiesShareNodesAndOutliveTheOriginal) {
  std::string source = "FOR i = 1 TO 3\n  PRINT a(i) + b.c * -d\nNEXT\n";
  // Held by pointer so that the original can be destroyed while the copy is still in use.
  auto original = std::make_unique<Program>(build(source));
  const std::string expected = dump_program(*original);
  Program copy = *original;
  const auto* loop = original->statements[0].as<stmt::For>();
  EXPECT_EQ(copy.statements[0].as<stmt::For>(), loop);  // payload shared, not copied
  EXPECT_EQ(copy.arena, original->arena);
  // From here on the copy alone has to keep the nodes alive. The expected text was taken earlier
  // because the original can no longer be dumped.
  original.reset();
  EXPECT_EQ(dump_program(copy), expected);
}

TEST(ProgramBuild, DeepButAcceptedNestingBuildsAndReleases) {
  // As deep as the parser goes: the builder and the release must not overflow.
  std::string deep_expr = std::string(250, '(') + "1" + std::string(250, ')');
  // Minus signs nest without brackets, so this reaches depth through unary operators, where
  // deep_expr uses brackets and nested_ifs uses statement bodies.
  std::string deep_unary = std::string(2000, '-') + "1";
  std::string nested_ifs;
  for (int i = 0; i < 150; ++i) nested_ifs += "IF a THEN\n";
  nested_ifs += "x = 1\n";
  for (int i = 0; i < 150; ++i) nested_ifs += "END IF\n";
  // The strings in the braced list live until the loop ends, so source stays valid for as long as
  // the tree parsed from it is used.
  for (const std::string& source : {"x = " + deep_expr, "x = " + deep_unary, nested_ifs}) {
    auto tree = grammar::parse_program(source);
    if (!tree) continue;  // the parser's own guard may refuse it first; that is fine here
    auto p = build_program(*tree);
    ASSERT_TRUE(p.ok()) << p.error();
    // The copy and the program both go away at the end of each round, which runs the release on
    // the deep tree.
    Program copy = *p;
    EXPECT_EQ(copy.statements.size(), 1u);
  }
}

TEST(ProgramBuild, DepthGuardFailsCleanly) {
  // Held through pointers because all guards must be alive together to use up the levels; guards
  // created one after another in a loop body would each free their level again.
  std::vector<std::unique_ptr<ast_builder::DepthGuard>> guards;
  for (int i = 0; i < ast_builder::kMaxBuildDepth; ++i)
    guards.push_back(std::make_unique<ast_builder::DepthGuard>());
  try {
    // Exactly kMaxBuildDepth guards are allowed; the next one throws from its constructor.
    ast_builder::DepthGuard one_more;
    FAIL() << "the guard let nesting past the limit through";
  } catch (const ast_builder::BuildFailure& e) {
    EXPECT_NE(std::string(e.what()).find("too deeply"), std::string::npos) << e.what();
  }
  // Destroying the guards gives their levels back. Otherwise the guard below would throw outside
  // the try block and fail the test.
  guards.clear();
  ast_builder::DepthGuard fine;  // released levels are free again
}

TEST(ProgramBuild, ShapesTheGrammarCannotProduceAreInternalErrors) {
  // Starting from the expression rule gives a well-formed tree whose root is not a program, which
  // parsing a whole source would not give.
  auto tree = grammar::parse("1 + 2", grammar::Rule::expression);
  ASSERT_TRUE(tree.ok());
  // build_program hands the failure back as an error value, while the direct build_statement call
  // below lets BuildFailure through.
  auto as_program = build_program(*tree);
  ASSERT_FALSE(as_program.ok());
  EXPECT_EQ(as_program.error(), "internal error: expected the root rule program, found expression");

  Arena arena;
  // Declared after the arena, so it is destroyed before the arena it refers to.
  ast_builder::BuildScope scope(arena);
  try {
    (void)ast_builder::build_statement(tree->root(), 1, 1);
    FAIL() << "an expression was accepted as a statement";
  } catch (const ast_builder::BuildFailure& e) {
    EXPECT_STREQ(e.what(), "internal error: entered unreachable code: Unexpected statement rule: expression");
  }
  // The same root still builds as an expression, so the failed call before it left the scope
  // usable.
  EXPECT_EQ(dump_expr(*ast_builder::build_expression(tree->root())), "(Add 1 2)");
}

TEST(ProgramBuild, FileHandleTextRule) {
  struct Case {
    const char* text;
    // Text without a usable number gives 0 ("#" and "#-5"), a plus sign and leading zeros are
    // accepted, and a number too big for 32 bits stops at 4294967295 instead of wrapping.
    std::uint64_t value;
  };
  // A number past #255 is kept as written, for the statement to refuse when it runs.
  for (auto c : {Case{"#1", 1}, Case{"#007", 7}, Case{"#0", 0}, Case{"#255", 255}, Case{"#256", 256},
                 Case{"#1000", 1000}, Case{"#+5", 5}, Case{"#-5", 0}, Case{"#", 0},
                 Case{"#99999999999999999999", 4294967295u}})
    EXPECT_EQ(ast_builder::parse_file_handle(c.text), c.value) << c.text;
}

// The developer tool, end to end: imports, positions in the imported files, errors.
TEST(TivraAstTool, DumpsWithImportedFilePositions) {
  auto dir = TempDir::create("zv-ast-");
  ASSERT_TRUE(dir.ok());
  // Parent folders are created first because lib/ does not exist yet. Binary mode keeps line ends
  // exactly as written.
  auto write = [&](const std::string& name, const std::string& text) {
    std::filesystem::create_directories((dir->path() / name).parent_path());
    std::ofstream(dir->path() / name, std::ios::binary) << text;
  };
  write("main.bas", "' game\nIMPORT \"lib/util\"\nx = 1\n");
  // "vec" is found as lib/vec.bas, so an import is looked up from the folder of the file that
  // holds it, with .bas added.
  write("lib/util.bas", "IMPORT \"vec\"\nSUB u()\nEND SUB\n");
  write("lib/vec.bas", "\n  y = 2\n");
  const std::string main_path = (dir->path() / "main.bas").string();
  auto run = zv::testing::run_program(std::string(ZV_BINARY_DIR) + "/tivra-ast", {main_path});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const std::string lib = (dir->path() / "lib/util.bas").string(),
                    vec = (dir->path() / "lib/vec.bas").string();
  EXPECT_EQ(run.out, main_path + ":1:1 Comment\n" + vec + ":2:3 Assignment {target=Y value=2}\n" + lib +
                         ":2:1 SubDef {name=\"U\" params=[] body=[0]}\n" + main_path +
                         ":3:1 Assignment {target=X value=1}\n");

  write("bad.bas", "x = = 1\n");
  auto bad = zv::testing::run_program(std::string(ZV_BINARY_DIR) + "/tivra-ast",
                                      {(dir->path() / "bad.bas").string()});
  // A source that does not parse gives exit code 1 with the message on the error stream only, so
  // no partial dump reaches the output.
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_TRUE(bad.out.empty());
  EXPECT_FALSE(bad.err.empty());
}

}  // namespace
}  // namespace zv::syntax
