// The parse entry, the tree view, line/column lookup, error rendering, the
// rule dispatch and the nesting guard.
#include "grammar/parse_tree.h"
#include "util/temp_dir.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace zv::grammar {
namespace {

TEST(Dispatch, EndOfInputOnlyAtTheEnd) {
  auto empty = parse_entry(Rule::EOI, "");
  ASSERT_TRUE(empty.ok());
  ASSERT_EQ(empty->nodes().size(), 1u);
  EXPECT_EQ(empty->root().rule(), Rule::EOI);
  EXPECT_EQ(empty->root().end(), 0u);

  auto early = parse_entry(Rule::EOI, "x");
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error().message, "expected EOI");
  EXPECT_EQ(early.error().offset, 0u);
}

TEST(Dispatch, WhitespaceYieldsNoNode) {
  for (const char* src : {" ", "\t"}) {
    auto r = parse_entry(Rule::WHITESPACE, src);
    ASSERT_TRUE(r.ok()) << src;
    EXPECT_TRUE(r->nodes().empty());
  }
  auto r = parse_entry(Rule::WHITESPACE, "\n");
  ASSERT_FALSE(r.ok());
  // A silent rule is never named.
  EXPECT_EQ(r.error().message, "unknown parsing error");
}

TEST(Dispatch, RulesRunByNumberAndAreNamedInMessages) {
  auto r = parse_entry(static_cast<Rule>(396), "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "expected tivranet_block");
  auto e = parse_entry(Rule::expression, "a + b * 2");
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->root().rule(), Rule::expression);
  EXPECT_EQ(e->root().text(), "a + b * 2");
}

TEST(ErrorTracking, MessagesAndLists) {
  struct Row {
    Rule start;
    const char* src;
    std::size_t offset;
    std::vector<Rule> expected;
    std::vector<Rule> unexpected;
    const char* message;
  };
  const std::vector<Row> rows = {
      // A keyword text that fails records nothing: the rule around it is named.
      {Rule::while_stmt, "wile x", 0, {Rule::while_stmt}, {}, "expected while_stmt"},
      // One attempt inside at the rule's own position stands for the rule.
      {Rule::delay_stmt, "delay +", 6, {Rule::not_expr}, {}, "expected not_expr"},
      // Atomic rules hide what failed inside them.
      {Rule::number, "x", 0, {Rule::number}, {}, "expected number"},
      // A look-ahead that fails makes the rule holding it fail.
      {Rule::word_boundary, "a", 0, {Rule::word_boundary}, {}, "expected word_boundary"},
      // The keyword inside CASE's look-ahead is a text: only the rule around it is named.
      {Rule::case_clause, "case else", 0, {Rule::case_clause}, {}, "expected case_clause"},
      // Two names are joined with "or", three or more with commas and ", or".
      {Rule::type_name, "1", 0, {Rule::type_name}, {}, "expected type_name"},
      {Rule::program,
       "x = 1 2",
       6,
       {Rule::EOI, Rule::kw_or, Rule::kw_and, Rule::kw_mod, Rule::comparison_op, Rule::add_op,
        Rule::postfix_op},
       {},
       "expected EOI, kw_or, kw_and, kw_mod, comparison_op, add_op, or postfix_op"},
  };
  for (const auto& row : rows) {
    auto r = parse_entry(row.start, row.src);
    ASSERT_FALSE(r.ok()) << row.src;
    const ParseError& e = r.error();
    EXPECT_EQ(e.offset, row.offset) << row.src;
    EXPECT_EQ(e.expected, row.expected) << row.src;
    EXPECT_EQ(e.unexpected, row.unexpected) << row.src;
    EXPECT_EQ(e.message, row.message) << row.src;
  }
}

TEST(ErrorRendering, GutterWidthFollowsTheLineNumber) {
  ParseError e;
  e.line = 12;
  e.column = 5;
  e.line_text = "ab\tcdef";
  e.message = "expected x";
  EXPECT_EQ(e.render(), "  --> 12:5\n   |\n12 | ab\tcdef\n   |   \t ^---\n   |\n   = expected x");
  e.line = 9;
  EXPECT_EQ(e.render(), " --> 9:5\n  |\n9 | ab\tcdef\n  |   \t ^---\n  |\n  = expected x");
}

TEST(ErrorRendering, LineBreakAtTheErrorIsShown) {
  // Error on a CR LF: the line end is made visible.
  auto a = parse_program("x = 1\r\ny = \r\n");
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().line_text, "y = \u240D\u240A");
  EXPECT_EQ(a.error().line, 2u);
  EXPECT_EQ(a.error().column, 5u);
  // Elsewhere the line end is dropped.
  auto b = parse_program("x = 1\r\ny = )\r\n");
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error().line_text, "y = )");
}

TEST(ErrorRendering, ColumnsCountCharacters) {
  auto r = parse_program("s = \"\xC3\xA9\xC3\xA9\" +\n");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().line, 1u);
  EXPECT_EQ(r.error().column, 11u);  // byte 12, ten characters before it
  EXPECT_EQ(r.error().render().substr(0, 9), " --> 1:11");
}

TEST(LineIndex, LinesEndAtLineFeeds) {
  const std::string text = "ab\r\ncd\ref\n\xC3\xA9x";
  LineIndex idx(text);
  struct Row {
    std::size_t offset;
    LineCol lc;
  };
  for (const Row& row : std::vector<Row>{{0, {1, 1}},
                                         {2, {1, 3}},
                                         {3, {1, 4}},  // between CR and LF
                                         {4, {2, 1}},
                                         {7, {2, 4}},  // a lone CR is an ordinary character
                                         {10, {3, 1}},
                                         {12, {3, 2}},
                                         {13, {3, 3}}}) {
    EXPECT_EQ(idx.line_col(row.offset), row.lc) << row.offset;
  }
}

TEST(ParseTree, NodeViewWalksChildrenInOrder) {
  auto r = parse_program("x = 1\n  p.y(2) = a + b\n");
  ASSERT_TRUE(r.ok());
  const ParseTree& tree = r.value();
  Node program = tree.root();
  EXPECT_EQ(program.rule(), Rule::program);
  ASSERT_EQ(program.child_count(), 3u);
  Node second = program.child(1);
  EXPECT_EQ(second.rule(), Rule::statement);
  EXPECT_EQ(second.text(), "p.y(2) = a + b");
  EXPECT_EQ(second.line(), 2u);
  EXPECT_EQ(second.column(), 3u);
  Node assign = second.child(0);
  ASSERT_EQ(assign.rule(), Rule::assignment);
  Node lv = assign.find(Rule::lvalue);
  ASSERT_TRUE(lv.valid());
  std::vector<std::string> kids;
  for (Node n : lv.children()) kids.emplace_back(n.text());
  EXPECT_EQ(kids, (std::vector<std::string>{"p", ".y", "(2)"}));
  EXPECT_EQ(lv.children_of(Rule::lvalue_postfix).size(), 2u);
  EXPECT_EQ(lv.next_sibling().rule(), Rule::expression);
  EXPECT_FALSE(lv.next_sibling().next_sibling().valid());
  EXPECT_FALSE(assign.find(Rule::EOI).valid());
  EXPECT_EQ(program.child(2).rule(), Rule::EOI);
  EXPECT_FALSE(program.child(3).valid());
  // Views stay valid when the tree is moved.
  ParseTree moved = std::move(r.value());
  EXPECT_EQ(second.text(), "p.y(2) = a + b");
  EXPECT_EQ(moved.root().child_count(), 3u);
}

// Every node's subtree follows it and lies inside its parent's, and its span lies inside its parent's.
TEST(ParseTree, SubtreesNest) {
  auto r = parse_program("IF a THEN\n  PRINT a; \"x\"\nEND IF\n");
  ASSERT_TRUE(r.ok());
  const auto& t = r->nodes();
  ASSERT_EQ(t[0].next, t.size());
  for (std::size_t i = 0; i < t.size(); ++i) {
    ASSERT_GT(t[i].next, i);
    ASSERT_LE(t[i].next, t.size());
    EXPECT_LE(t[i].start, t[i].end);
    for (std::size_t c = i + 1; c < t[i].next; c = t[c].next) {
      EXPECT_LE(t[c].next, t[i].next);
      EXPECT_LE(t[i].start, t[c].start);
      EXPECT_LE(t[c].end, t[i].end);
    }
  }
}

TEST(NestingGuard, DeepParenthesesGiveACleanError) {
  std::string src = "x = " + std::string(5000, '(') + "a" + std::string(5000, ')') + "\n";
  auto r = parse_program(src);
  ASSERT_FALSE(r.ok());
  const ParseError& e = r.error();
  EXPECT_TRUE(e.too_deep);
  EXPECT_EQ(e.line, 1u);
  EXPECT_GT(e.column, 5u);
  const std::string text = e.render();
  EXPECT_EQ(text.substr(0, 5), " --> ");
  EXPECT_NE(text.find("nests too deeply"), std::string::npos);
}

TEST(NestingGuard, DeepBlocksGiveACleanError) {
  std::string src;
  for (int i = 0; i < 3000; ++i) src += "IF a THEN\n";
  for (int i = 0; i < 3000; ++i) src += "END IF\n";
  auto r = parse_program(src);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().too_deep);
}

TEST(NestingGuard, SmallThreadStacksAreRespected) {
  // A parse on a thread with a 256 KiB stack stops cleanly before the stack ends.
  struct Job {
    bool failed_cleanly = false;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    auto* j = static_cast<Job*>(arg);
    std::string src = "x = " + std::string(2000, '(') + "a" + std::string(2000, ')') + "\n";
    auto r = parse_program(src);
    j->failed_cleanly = !r.ok() && r.error().too_deep;
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, body, &job), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_TRUE(job.failed_cleanly);
}

class ToolTest : public ::testing::Test {
 protected:
  std::string run(const std::string& args, const std::string& source, int* status) {
    // A private folder per run: the tests of this suite run in parallel processes.
    auto dir = zv::TempDir::create("zv-parse-tool-");
    if (!dir.ok()) return "cannot create a temporary folder";
    const std::string file = (dir->path() / "input.bas").string();
    std::ofstream(file, std::ios::binary) << source;
    const std::string cmd = std::string(ZV_BINARY_DIR) + "/tivra-parse " + args + " " + file + " 2>&1";
    FILE* f = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    *status = pclose(f);
    return out;
  }
};

TEST_F(ToolTest, PrintsTheOutline) {
  int status = 0;
  std::string out = run("", "x = 1\n", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out.substr(0, out.find('\n')), "program [0,6) \"x = 1\\n\"");
  EXPECT_NE(out.find("\n  statement [0,5) \"x = 1\"\n    assignment [0,5) \"x = 1\"\n"), std::string::npos);
  EXPECT_NE(out.find("\n  EOI [6,6) \"\"\n"), std::string::npos);
}

TEST_F(ToolTest, StartRuleAndErrors) {
  int status = 0;
  std::string out = run("--rule number", "12.5", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "number [0,4) \"12.5\"\n");
  out = run("", "x = +2\n", &status);
  EXPECT_NE(status, 0);
  EXPECT_EQ(out, " --> 1:5\n  |\n1 | x = +2\n  |     ^---\n  |\n  = expected not_expr\n");
  out = run("--rule nonsense", "", &status);
  EXPECT_NE(status, 0);
}

}  // namespace
}  // namespace zv::grammar
