// The compile step gives each statement and expression the form its shape allows, and nothing else.
#include <gtest/gtest.h>

#include <string>

#include "syntax/compile.h"
#include "syntax/statements.h"
#include "util/symbols.h"
#include "util/text.h"

namespace zv::syntax {
namespace {

std::shared_ptr<const Program> compiled(const std::string& source, Ways ways = Ways::Fast) {
  LineMap map;
  auto file = std::make_shared<const std::string>("main.bas");
  for (std::uint32_t l = 1; l <= 64; ++l) map.push_back(LineMapEntry{file, l});
  auto program = compile(source, map, ways);
  if (!program.ok()) {
    ADD_FAILURE() << program.error().message;
    return nullptr;
  }
  return std::move(program).value();
}

// The last top-level statement, the one each case is about.
const Statement& last(const Program& p) { return p.statements.back(); }

struct StatementFormCase {
  const char* source;
  StmtForm form;
};

const StatementFormCase kStatementForms[] = {
    {"x = 1", StmtForm::AssignNumber},
    {"x = y * 2 + a(i) - b(1).F", StmtForm::AssignNumber},
    {"x = -y", StmtForm::AssignNumber},
    {"x = y AND 1", StmtForm::AssignNumber},
    {"x = NOT y", StmtForm::General},
    {"x = \"t\"", StmtForm::General},
    {"x = LEN(a$)", StmtForm::AssignNumber},  // a call form of variables: an element until a function says no
    {"x = f(i + 1)", StmtForm::General},
    {"x = x + 1", StmtForm::AddInPlace},
    {"s$ = s$ + \"a\"", StmtForm::AddInPlace},
    {"x = x - f(2)", StmtForm::AddInPlace},
    {"x = y + x", StmtForm::AssignNumber},
    {"x = x * 2", StmtForm::AssignNumber},
    {"a(i) = 1", StmtForm::StoreElement},
    {"a(2) = \"t\"", StmtForm::StoreElement},
    {"a(i + 1) = 1", StmtForm::General},
    {"a(i, j) = 1", StmtForm::StoreElement},
    {"a(1, j, 2, k) = 1", StmtForm::StoreElement},
    {"a(1, j, 2, k, 3) = 1", StmtForm::General},
    {"a(i, j + 1) = 1", StmtForm::General},
    {"a(i).x = 1", StmtForm::StoreElementField},
    {"a(i).x = a(i).x + a(i).dx * k", StmtForm::UpdateFields},
    {"a(i).x = a(j).x + 1", StmtForm::StoreElementField},
    {"a(i).x = a(i).x + f(1)", StmtForm::StoreElementField},
    {"p.x = 1", StmtForm::General},
    {"IF x < 1 THEN y = 2", StmtForm::IfNumber},
    {"IF x < 1 THEN\n  y = 2\nELSEIF a(i) > b(i).F THEN\n  y = 3\nEND IF", StmtForm::IfNumber},
    {"IF x < 1 THEN\n  y = 2\nELSEIF s$ = \"a\" THEN\n  y = 3\nEND IF", StmtForm::General},
    {"IF f(x + 1) THEN y = 2", StmtForm::General},
};

TEST(Forms, StatementsByShape) {
  for (const auto& c : kStatementForms) {
    SCOPED_TRACE(c.source);
    auto p = compiled(c.source);
    ASSERT_TRUE(p);
    EXPECT_EQ(static_cast<int>(last(*p).form), static_cast<int>(c.form));
  }
}

struct ExprFormCase {
  const char* value;  // the right side of `x = …`
  ExprForm form;
};

const ExprFormCase kExprForms[] = {
    {"2.5", ExprForm::Number},
    {"y", ExprForm::Variable},
    {"a(i)", ExprForm::Element},
    {"a(1, j, 2, k)", ExprForm::Element},
    {"a(1, 2, 3, 4, 5)", ExprForm::General},
    {"a()", ExprForm::General},
    {"a(\"k\")", ExprForm::General},
    {"b(i).speed", ExprForm::ElementField},
    {"b(i, j).x", ExprForm::General},
    {"b(i).x.y", ExprForm::General},
    {"p.x", ExprForm::General},
    {"-y", ExprForm::Negate},
    {"NOT y", ExprForm::General},
    {"y MOD 7 = 3", ExprForm::Arithmetic},
    {"y < 1 OR y > 2", ExprForm::Logic},
    {"y + \"a\"", ExprForm::General},
};

TEST(Forms, ExpressionsByShape) {
  for (const auto& c : kExprForms) {
    SCOPED_TRACE(c.value);
    auto p = compiled(std::string("z = ") + c.value);
    ASSERT_TRUE(p);
    EXPECT_EQ(static_cast<int>(last(*p).as<stmt::Assignment>()->value->form), static_cast<int>(c.form));
  }
}

// Payloads: the code of a number form in stack order, with literals on the right folded into their
// operator; an update's code with its own fields; a field's tag.
TEST(Forms, PayloadsCarryWhatTheFastWaysNeed) {
  auto p = compiled("b(i).dx = b(i).dx * k + 1\nz = (y MOD 7 = 3) OR -b(i).dx < a(j, 2)\nb(i).dx = 0\n");
  ASSERT_TRUE(p);
  using K = NumberStep::Kind;
  auto kinds = [](const NumberStep* first, std::size_t count) {
    std::vector<K> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(first[i].kind);
    return out;
  };
  const Statement& update = p->statements[0];
  ASSERT_EQ(update.form, StmtForm::UpdateFields);
  const ElementUpdate& u = *update.form_data.update;
  EXPECT_EQ(u.field_tag, util::name_tag("DX"));
  EXPECT_EQ(kinds(u.steps.data(), u.steps.size()),
            (std::vector<K>{K::OwnField, K::Variable, K::Operator, K::OperatorNumber}));
  EXPECT_EQ(u.steps[0].tag, util::name_tag("DX"));
  const Expr& value = *p->statements[1].as<stmt::Assignment>()->value;
  ASSERT_EQ(value.form, ExprForm::Logic);
  EXPECT_EQ(kinds(value.code.first, value.code.count),
            (std::vector<K>{K::Variable, K::OperatorNumber, K::OperatorNumber, K::ElementField, K::Negate, K::Element,
                            K::Operator, K::Logic}));
  EXPECT_EQ(value.code.first[1].number(), 7);
  EXPECT_EQ(value.code.first[2].op(), BinaryOp::Equal);
  // Each operand's code is its own stretch of its parent's.
  const Expr& right = *value.as<Expr::Binary>()->right;
  EXPECT_EQ(kinds(right.code.first, right.code.count),
            (std::vector<K>{K::ElementField, K::Negate, K::Element, K::Operator}));
  EXPECT_EQ(p->statements[2].form_data.field_tag, util::name_tag("DX"));
}

// An operand a code reads twice (the same variable, or the same element by the same indices) is read
// once and pushed again; other reads stay, and no more operands are kept than the code has slots for.
TEST(Forms, AnOperandReadTwiceIsReadOnce) {
  auto p = compiled("z = x(i) < 0 OR x(i) >= 640 OR x(j) > x(1) + x(1) + b(i).F * b(i).F + b(j).F\n"
                    "w = a + a + b + b + c + c + d + d + e + e\n");
  ASSERT_TRUE(p);
  using K = NumberStep::Kind;
  const Expr& z = *p->statements[0].as<stmt::Assignment>()->value;
  const NumberStep* s = z.code.first;
  std::vector<K> kinds;
  for (std::uint32_t i = 0; i < z.code.count; ++i) kinds.push_back(s[i].kind);
  EXPECT_EQ(kinds, (std::vector<K>{K::Element, K::OperatorNumber, K::Again, K::OperatorNumber, K::Logic, K::Element,
                                    K::Element, K::Again, K::Operator, K::ElementField, K::Again, K::Operator,
                                    K::Operator, K::ElementField, K::Operator, K::Operator, K::Logic}));
  EXPECT_EQ(s[0].index, NumberStep::Index::Variable);
  EXPECT_EQ(s[0].keep, 1);
  EXPECT_EQ(s[2].keep, 1);
  EXPECT_EQ(s[5].keep, 0);  // x(j): another index
  EXPECT_EQ(s[6].index, NumberStep::Index::Number);
  EXPECT_EQ(s[6].tag, 1u);
  EXPECT_EQ(s[6].keep, 2);
  EXPECT_EQ(s[10].keep, 3);
  EXPECT_EQ(s[13].keep, 0);  // b(j).F
  // The operand's own code and its parent's other operands read as before.
  const Expr& left = *z.as<Expr::Binary>()->left->as<Expr::Binary>()->left;
  EXPECT_EQ(left.code.count, 2u);
  EXPECT_EQ(left.code.first[0].keep, 0);
  // Four slots: the fifth repeated variable is read again.
  const Expr& w = *p->statements[1].as<stmt::Assignment>()->value;
  int again = 0;
  for (std::uint32_t i = 0; i < w.code.count; ++i) again += w.code.first[i].kind == K::Again;
  EXPECT_EQ(again, static_cast<int>(kKeptOperands));
}

// An assignment whose value combines its own target, read alone and first, with one chain updates the
// target in one look; any other shape does not.
TEST(Forms, AnAssignmentUpdatingItsTarget) {
  struct Case {
    const char* source;
    bool updates;
  };
  const Case cases[] = {
      {"s = s + i * 2 - 1", true},     {"s = s * k - 1", true},          {"s = s OR k > 1", true},
      {"s = s * 2 + 1", false},        {"s = t + s * 2", false},       {"s = s + s * 2", false},
      {"s = s + 1", false},            {"x(i) = x(i) + d(i)", true},   {"x(2) = x(2) - d(1) * 3", true},
      {"x(i) = x(j) + d(i)", false},   {"x(i) = y(i) + d(i)", false},  {"x(i) = x(i) + x(i)", false},
      {"x(i) = x(i) * 2 - 1", false},  {"x(i, j) = x(i, j) + 1 * k", false}, {"s = s - k * 1", false},
      {"x(2) = x(2) * 3 - d(1)", false},
  };
  for (const Case& c : cases) {
    auto p = compiled(c.source);
    ASSERT_TRUE(p) << c.source;
    EXPECT_EQ(last(*p).form_data.updates_target, c.updates) << c.source;
  }
}

// An IF of number conditions whose whole THEN part is `RETURN value` names that value; with anything
// more, an ELSEIF or ELSE, or a RETURN without a value, it names none.
TEST(Forms, AnIfThatOnlyReturnsNamesItsValue) {
  struct Case {
    const char* source;
    bool named;
  };
  const Case cases[] = {
      {"IF n < 2 THEN\n  RETURN n\nEND IF", true},      {"IF n < 2 THEN RETURN n * 2", true},
      {"IF n < 2 THEN\n  RETURN\nEND IF", false},       {"IF n < 2 THEN\n  x = 1\n  RETURN n\nEND IF", false},
      {"IF n < 2 THEN\n  RETURN n\nELSE\n  RETURN 1\nEND IF", false},
      {"IF n < 2 THEN\n  RETURN n\nELSEIF n > 5 THEN\n  RETURN 1\nEND IF", false},
      {"IF n < 2 THEN\n  x = n\nEND IF", false},
  };
  for (const Case& c : cases) {
    auto p = compiled(c.source);
    ASSERT_TRUE(p) << c.source;
    EXPECT_EQ(static_cast<int>(last(*p).form), static_cast<int>(StmtForm::IfNumber)) << c.source;
    const Expr* value = last(*p).form_data.guard_return;
    EXPECT_EQ(value != nullptr, c.named) << c.source;
    if (value) {
      EXPECT_EQ(value, last(*p).as<stmt::If>()->then_body.front().as<stmt::Return>()->value) << c.source;
    }
  }
}

// Reads of a FOR loop's counter in the loop's body (values, conditions, element indices) find its
// binding through the loop's slot, the innermost loop of that name's; a read outside the body, in a
// procedure's body, or of another name stays a Variable read, and loops nested beyond the slots get none.
TEST(Forms, ALoopCounterIsReadThroughItsLoop) {
  auto p = compiled(
      "FOR i = 1 TO 3\n  FOR j = 1 TO 2\n    s = s + i * j\n    a(j) = a(j) + b(i)\n    IF i MOD 2 = 0 THEN c = k\n"
      "    FOR i = 1 TO 2\n      t = i\n    NEXT i\n  NEXT j\n  SUB f()\n    u = i\n  END SUB\nNEXT i\nv = i\n"
      "FOR a1 = 1 TO 1\nFOR a2 = 1 TO 1\nFOR a3 = 1 TO 1\nFOR a4 = 1 TO 1\nFOR a5 = 1 TO 1\nFOR a6 = 1 TO 1\n"
      "FOR a7 = 1 TO 1\nFOR a8 = 1 TO 1\nFOR a9 = 1 TO 1\nw = a8 + a9\n"
      "NEXT a9\nNEXT a8\nNEXT a7\nNEXT a6\nNEXT a5\nNEXT a4\nNEXT a3\nNEXT a2\nNEXT a1\n");
  ASSERT_TRUE(p);
  using K = NumberStep::Kind;
  const auto& outer = *p->statements[0].as<stmt::For>();
  EXPECT_EQ(outer.counter_slot, 1);
  const auto& inner = *outer.body[0].as<stmt::For>();
  EXPECT_EQ(inner.counter_slot, 2);
  // s = s + i * j: s stays a Variable, i reads through slot 0, j through slot 1.
  const Expr& add = *std::get<Expr::Binary>(inner.body[0].as<stmt::Assignment>()->value->node).right;
  ASSERT_EQ(add.code.count, 3u);
  EXPECT_EQ(add.code.first[0].kind, K::Counter);
  EXPECT_EQ(add.code.first[0].counter_slot(), 0u);
  EXPECT_EQ(add.code.first[1].kind, K::Counter);
  EXPECT_EQ(add.code.first[1].counter_slot(), 1u);
  // a(j) = a(j) + b(i): both indices through their loops, j's still kept for the store.
  const Statement& store = inner.body[1];
  const Expr& sum = *store.as<stmt::Assignment>()->value;
  EXPECT_EQ(sum.code.first[0].index, NumberStep::Index::Counter);
  EXPECT_EQ(sum.code.first[0].counter_slot(), 1u);
  EXPECT_EQ(static_cast<Symbol>(sum.code.first[0].tag), intern("J"));
  EXPECT_EQ(sum.code.first[0].index_keep(), store.form_data.index_kept);
  EXPECT_EQ(sum.code.first[1].index, NumberStep::Index::Counter);
  EXPECT_EQ(sum.code.first[1].counter_slot(), 0u);
  // IF i MOD 2 = 0: the condition; c = k is no counter.
  const auto& cond = *inner.body[2].as<stmt::If>()->condition;
  EXPECT_EQ(cond.code.first[0].kind, K::Counter);
  EXPECT_EQ(inner.body[2].as<stmt::If>()->then_body[0].as<stmt::Assignment>()->value->code.first[0].kind,
            K::Variable);
  // A loop of the same name inside: its own slot.
  const auto& again = *inner.body[3].as<stmt::For>();
  EXPECT_EQ(again.counter_slot, 3);
  const Expr& t = *again.body[0].as<stmt::Assignment>()->value;
  EXPECT_EQ(t.code.first[0].kind, K::Counter);
  EXPECT_EQ(t.code.first[0].counter_slot(), 2u);
  // In a procedure's body, and after the loop: Variable reads.
  const auto& sub = *outer.body[1].as<stmt::SubDef>();
  EXPECT_EQ(sub.body[0].as<stmt::Assignment>()->value->code.first[0].kind, K::Variable);
  EXPECT_EQ(p->statements[1].as<stmt::Assignment>()->value->code.first[0].kind, K::Variable);
  // Nine loops deep: the ninth has no slot, and its counter reads as a Variable.
  const Statement* s = &p->statements[2];
  for (int depth = 1; depth < 9; ++depth) {
    EXPECT_EQ(s->as<stmt::For>()->counter_slot, depth);
    s = &s->as<stmt::For>()->body[0];
  }
  EXPECT_EQ(s->as<stmt::For>()->counter_slot, 0);
  const Expr& w = *s->as<stmt::For>()->body[0].as<stmt::Assignment>()->value;
  EXPECT_EQ(w.code.first[0].kind, K::Counter);
  EXPECT_EQ(w.code.first[1].kind, K::Variable);
}

// An element index read from a variable by an earlier element step of the same code is taken as that
// step kept it; a store of one such index takes it from its value's code. Slots are shared with Again.
TEST(Forms, AnIndexReadTwiceIsReadOnce) {
  auto p = compiled("z = x(i) + d(i) + d(j) + x(j) + x(1) + d(1)\nx(i) = x(i) + d(i)\nd(j) = x(i) * 2\n"
                    "x(i) = x(i) * 2\ng(i, j) = x(i) + 1\n"
                    "w = a + a + b + b + c + c + d + d + x(i) + e(i)\ny(i) = x(i)\n");
  ASSERT_TRUE(p);
  using I = NumberStep::Index;
  auto code = [&](std::size_t statement) {
    const Expr& e = *p->statements[statement].as<stmt::Assignment>()->value;
    return std::vector<NumberStep>(e.code.first, e.code.first + e.code.count);
  };
  const auto z = code(0);
  EXPECT_EQ(z[0].index, I::Variable);
  EXPECT_EQ(z[0].index_keep(), 1);
  EXPECT_EQ(z[1].index, I::Kept);  // d(i)
  EXPECT_EQ(z[1].index_keep(), 1);
  EXPECT_EQ(z[3].index, I::Variable);  // d(j), kept for x(j)
  EXPECT_EQ(z[3].index_keep(), 2);
  EXPECT_EQ(z[5].index, I::Kept);
  EXPECT_EQ(z[5].index_keep(), 2);
  EXPECT_EQ(z[7].index, I::Number);  // x(1) and d(1): literals need no slot
  EXPECT_EQ(z[7].index_keep(), 0);

  const auto kept = [&](std::size_t statement) { return p->statements[statement].form_data.index_kept; };
  EXPECT_EQ(kept(1), 1);  // x(i) = x(i) + d(i): the pair's first index
  EXPECT_EQ(code(1)[0].index_keep(), 1);
  EXPECT_EQ(kept(2), 0);  // d(j) = x(i) * 2: another variable
  EXPECT_EQ(kept(3), 1);  // x(i) = x(i) * 2: a chain keeps its index too
  EXPECT_EQ(code(3)[0].index_keep(), 1);
  EXPECT_EQ(p->statements[4].form, StmtForm::StoreElement);
  EXPECT_EQ(kept(4), 0);  // two indices
  const auto w = code(5);
  EXPECT_EQ(w[w.size() - 4].index, I::Variable);  // all four slots taken: e(i) reads i again
  EXPECT_EQ(w[w.size() - 4].index_keep(), 0);
  EXPECT_EQ(w[w.size() - 2].index, I::Variable);
  EXPECT_EQ(kept(6), 1);  // y(i) = x(i): a value of one element read keeps its index as well
  ASSERT_EQ(code(6).size(), 1u);
  EXPECT_EQ(code(6)[0].index_keep(), 1);
}

// A code of one operand followed only by literals on the right runs as a chain; two chains combined by
// one operator make a pair (pair_at: where the second starts, which may be an Again step), which
// literals may follow (tail: where they start). A pair that compares one operand read once with two
// literals tests it twice (tests).
TEST(Forms, ChainsAndPairs) {
  struct Case {
    const char* value;
    bool chain;
    std::uint8_t pair_at;
    std::uint8_t tail = 0;
    bool tests = false;
  };
  const Case cases[] = {
      {"n - 1", true, 0},          {"i MOD 7 = 3", true, 0},   {"a(i) * 2 + 1", true, 0},
      {"a(2) < 0", true, 0},       {"2.5", true, 0},           {"y", true, 0},
      {"a(i, j) + 1", false, 0},   {"b(i).F + 1", false, 0},   {"1 + y", false, 1},
      {"-y + 1", false, 0},        {"y AND 1", false, 1},      {"x(i) + dx(i)", false, 1},
      {"x(i) < 0 OR x(i) >= 640", false, 2, 0, true}, {"n - 1 + m * 2", false, 2},
      {"y <= 0 AND y <> 5", false, 2, 0, true}, {"x(i) < 0 OR x(j) >= 640", false, 2},
      {"x(i) + 1 OR x(i) >= 640", false, 2},  {"y < 0 OR y", false, 2},
      {"(y < 0 OR y > 9) + 1", false, 2, 5}, {"y * z", false, 1},
      {"y + y", false, 1},         {"a(i, j) + 1 + y", false, 0}, {"y + z + w", false, 0},
      {"-y + z", false, 0},        {"(y + z) * (w + 1)", false, 0}, {"b(i).F + y", false, 0},
      {"s + i * 2 - 1", false, 1, 4}, {"(y + z) * 2 + 1", false, 1, 3}, {"(x < 0 OR y > 1) * 5", false, 2, 5},
      {"(y + z + w) * 2", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto p = compiled(std::string("x = ") + c.value);
    ASSERT_TRUE(p);
    const Expr& e = *last(*p).as<stmt::Assignment>()->value;
    ASSERT_TRUE(is_number_form(e.form));
    EXPECT_EQ(is_chain_shape(e.code.shape), c.chain);
    const bool pair = e.code.shape == CodeShape::Pair || e.code.shape == CodeShape::PairThen ||
                      e.code.shape == CodeShape::Tests;
    EXPECT_EQ(pair ? e.code.second : 0, c.pair_at);
    EXPECT_EQ(e.code.shape == CodeShape::Tests, c.tests);
    EXPECT_EQ(e.code.shape == CodeShape::PairThen ? e.code.tail : 0, c.tail);
  }
}

// A chain of a variable and one literal is marked as such, for a call's arguments and a body's leading
// guard to make in place; a loop's counter and longer chains are not.
TEST(Forms, VariableAndOneLiteral) {
  const struct {
    const char* program;
    bool variable_literal;
  } cases[] = {
      {"x = n - 1", true},        {"x = n < 2", true},          {"x = n", false},
      {"x = n - 1 - 2", false},   {"x = a(i) - 1", false},      {"x = 2 - n", false},
      {"x = 2.5 + 1", false},     {"FOR i = 1 TO 2\n  x = i - 1\nNEXT i", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    auto p = compiled(c.program);
    ASSERT_TRUE(p);
    const Statement* assignment = &p->statements.back();
    if (assignment->kind_index() == KindIndex::For) assignment = &assignment->as<stmt::For>()->body.front();
    const Expr& e = *assignment->as<stmt::Assignment>()->value;
    EXPECT_EQ(e.code.shape == CodeShape::VariableLiteral, c.variable_literal);
  }
}

// A long chain keeps number forms only near its leaves, so that evaluating a form recurses a bounded
// depth; the statements of nested bodies get their forms too.
TEST(Forms, DeepChainsAndNestedBodies) {
  std::string chain = "y";
  for (int i = 0; i < 200; ++i) chain += " + y";
  auto p = compiled("FOR i = 1 TO 2\n  IF i THEN\n    z = " + chain + "\n    a(i) = 1\n  END IF\nNEXT i\n");
  ASSERT_TRUE(p);
  const auto& body = p->statements[0].as<stmt::For>()->body;
  const auto& then = body[0].as<stmt::If>()->then_body;
  EXPECT_EQ(then[0].form, StmtForm::General);
  EXPECT_EQ(then[0].as<stmt::Assignment>()->value->form, ExprForm::General);
  EXPECT_EQ(then[1].form, StmtForm::StoreElement);
  const Expr* e = then[0].as<stmt::Assignment>()->value;
  int general = 0;
  while (const auto* b = e->as<Expr::Binary>()) {
    if (e->form == ExprForm::General) ++general;
    e = b->left;
  }
  EXPECT_EQ(general, 200 - 31);
}

TEST(Forms, NoneWhenSwitchedOff) {
  auto p = compiled("x = x + 1\nz = a(i) * 2\n", Ways::General);
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->fast_ways);
  EXPECT_EQ(p->statements[0].form, StmtForm::General);
  EXPECT_EQ(p->statements[1].as<stmt::Assignment>()->value->form, ExprForm::General);
}

TEST(Compile, ErrorsSayWhichStage) {
  LineMap map{LineMapEntry{std::make_shared<const std::string>("game.bas"), 7}};
  auto parse = compile("x = = 1\n", map);
  ASSERT_FALSE(parse.ok());
  EXPECT_EQ(parse.error().stage, CompileError::Stage::Parse);
  EXPECT_NE(parse.error().message.find("`game.bas` line 7"), std::string::npos) << parse.error().message;
}

}  // namespace
}  // namespace zv::syntax
