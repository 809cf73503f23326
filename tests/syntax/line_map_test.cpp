// The line-map pass reaches the bodies of every statement form that carries one.
#include <gtest/gtest.h>

#include "syntax/ast.h"
#include "syntax/statements.h"

namespace zv::syntax {
namespace {

// Builds statements by hand, each with a nested body, runs apply_line_map on them and checks that
// the nested ones were moved to their file and line as well. located stamps a kind with a
// combined-source line, one_statement_at wraps a leaf in a body, and collect flattens the result
// after the pass has changed it in place. A second test pins the numeric order of the statement
// kinds.
Statement located(StatementKind kind, uint64_t line) {
  Statement s;
  s.kind = std::move(kind);
  s.line = line;
  s.column = 1;
  return s;
}

Body one_statement_at(uint64_t line) {
  Body b;
  b.push_back(located(stmt::Yield{}, line));
  return b;
}

// Every statement nested anywhere in `s`, depth first.
void collect(const Statement& s, std::vector<const Statement*>& out) {
  // The parent goes in before its children. The pointers borrow from s, which must outlive the
  // list.
  out.push_back(&s);
  for_each_body(s.kind, [&](const Body& body) {
    for (const auto& inner : body) collect(inner, out);
  });
}

TEST(LineMapPass, ReachesEveryKindOfBody) {
  auto file = std::make_shared<const std::string>("game.bas");
  LineMap map;
  for (uint32_t i = 1; i <= 5; ++i) map.push_back(LineMapEntry{file, 100 + i});

  std::vector<StatementKind> kinds;
  kinds.emplace_back(stmt::While{nullptr, one_statement_at(2)});
  kinds.emplace_back(stmt::DoLoop{std::nullopt, one_statement_at(2), std::nullopt});
  kinds.emplace_back(stmt::For{"I", nullptr, nullptr, nullptr, one_statement_at(2)});
  kinds.emplace_back(stmt::FunctionDef{"F", {}, one_statement_at(2)});
  kinds.emplace_back(stmt::SubDef{"S", {}, one_statement_at(2)});
  kinds.emplace_back(stmt::Cooldown{nullptr, one_statement_at(2), 1, 1});
  kinds.emplace_back(stmt::Scene{nullptr, one_statement_at(2)});
  kinds.emplace_back(stmt::ForSprites{"S", nullptr, one_statement_at(2)});
  kinds.emplace_back(stmt::ForCollisions{"A", "B", std::nullopt, one_statement_at(2)});
  kinds.emplace_back(stmt::ForMapData{nullptr, nullptr, "X", "Y", "D", std::nullopt, one_statement_at(2)});
  kinds.emplace_back(stmt::ForPurchase{one_statement_at(2)});
  kinds.emplace_back(stmt::If{
      nullptr, one_statement_at(2), {ElseIfClause{nullptr, one_statement_at(3)}}, one_statement_at(4)});
  kinds.emplace_back(stmt::SelectCase{nullptr, {CaseClause{{}, one_statement_at(2)}}, one_statement_at(3)});

  for (auto& kind : kinds) {
    Statement s = located(kind, 1);
    s.apply_line_map(map);
    std::vector<const Statement*> all;
    collect(s, all);
    // The list always holds s itself, so a second entry proves that a body was reached.
    ASSERT_GE(all.size(), 2u) << s.kind_name() << ": no body was visited";
    for (const Statement* each : all) {
      // Compares pointers: the statements must share the map's string, not hold an equal copy.
      EXPECT_EQ(each->source_file.get(), file.get()) << s.kind_name();
      EXPECT_GT(each->line, 100u) << s.kind_name();
    }
  }
  // The COOLDOWN keeps its own combined-source position.
  Statement cd = located(stmt::Cooldown{nullptr, one_statement_at(2), 1, 7}, 1);
  cd.apply_line_map(map);
  EXPECT_EQ(cd.line, 101u);
  EXPECT_EQ(cd.as<stmt::Cooldown>()->line, 1u);
  EXPECT_EQ(cd.as<stmt::Cooldown>()->column, 7u);
}

TEST(StatementKinds, NamesFollowTheVariantOrder) {
  // Inserting a kind shifts the index of each one after it, and these numbers catch that. 152 is
  // the last valid index; past it the name is "?".
  EXPECT_EQ(statement_kind_name(0), "Assignment");
  EXPECT_EQ(statement_kind_name(static_cast<size_t>(KindIndex::SelectCase)), "SelectCase");
  EXPECT_EQ(static_cast<size_t>(KindIndex::Cooldown), 37u);
  EXPECT_EQ(static_cast<size_t>(KindIndex::Scene), 69u);
  EXPECT_EQ(static_cast<size_t>(KindIndex::SetSpriteShader), 110u);
  EXPECT_EQ(static_cast<size_t>(KindIndex::StopHost), 137u);
  EXPECT_EQ(statement_kind_name(152), "PurchaseLogout");
  EXPECT_EQ(statement_kind_name(153), "?");
  StatementKind unit = stmt::Beep{};
  StatementKind copy = unit;
  EXPECT_TRUE(copy.is<stmt::Beep>());
  EXPECT_EQ(copy.as<stmt::Sync>(), nullptr);
}

}  // namespace
}  // namespace zv::syntax
