// Expressions: the precedence chain from OR down to the primaries, literals and postfix chains.
#include "syntax/ast_builder_internal.h"
#include "util/text.h"

namespace zv::syntax::ast_builder {

// Folds the operands from left to right, so a OR b OR c becomes Or(Or(a, b), c), and a lone
// operand comes back without a wrapper. The node passed in must be the wrapper whose first child
// is the or_expr, because the loop walks the children of that child.
ExprRef build_expression(Node expression) {
  // Stays alive until the return, so it spans the whole descent through build_and_expr down to
  // build_primary, which calls back into this function for a nested expression.
  DepthGuard depth;
  Node or_expr = first_child(expression);
  ExprRef result = nullptr;
  for (Node c : or_expr.children()) {
    if (c.rule() == Rule::kw_or) continue;
    ExprRef operand = build_and_expr(c);
    result = result ? make_expr(Expr::Binary{BinaryOp::Or, result, operand}) : operand;
  }
  if (!result) internal_error("internal error: missing child in or_expr");
  return result;
}

// Same left fold as build_expression, one level tighter. The kw_and nodes sit among the operands
// and are skipped, and result stays null only if no operand was found.
ExprRef build_and_expr(Node and_expr) {
  ExprRef result = nullptr;
  for (Node c : and_expr.children()) {
    if (c.rule() == Rule::kw_and) continue;
    ExprRef operand = build_not_expr(c);
    result = result ? make_expr(Expr::Binary{BinaryOp::And, result, operand}) : operand;
  }
  if (!result) internal_error("internal error: missing child in and_expr");
  return result;
}

namespace {

// Compares the whole text, so the order of the tests does not matter, but the operator must arrive
// without surrounding blanks.
BinaryOp comparison_op(std::string_view text) {
  if (text == "<>") return BinaryOp::NotEqual;
  if (text == "<=") return BinaryOp::LessEqual;
  if (text == ">=") return BinaryOp::GreaterEqual;
  if (text == "=") return BinaryOp::Equal;
  if (text == "<") return BinaryOp::Less;
  if (text == ">") return BinaryOp::Greater;
  unreachable("Unknown comparison op: ", text);
}

}  // namespace

// Counts the NOTs on the way down, builds the comparison, then wraps it. NOT NOT a = b gives
// Not(Not(Equal(a, b))), so NOT applies to the whole comparison and not just to a.
ExprRef build_not_expr(Node not_expr) {
  // A run of NOTs is walked iteratively; each adds one Unary Not.
  int nots = 0;
  Node n = not_expr;
  DepthGuard depth;
  for (;;) {
    Node first = first_child(n);
    if (first.rule() == Rule::kw_not) {
      Node next = first.next_sibling();
      if (!next.valid()) internal_error("internal error: missing operand after NOT");
      ++nots;
      n = next;
      continue;
    }
    if (first.rule() != Rule::comparison_expr) unreachable("Unexpected not_expr child: ", first.rule());
    auto it = first.children().begin();
    auto end = first.children().end();
    if (it == end) internal_error("internal error: missing child in comparison_expr");
    ExprRef result = build_additive_expr(*it);
    // Without an operator the additive expression is passed up unchanged. There is no loop here,
    // so one not_expr yields at most one comparison node.
    if (++it != end) {
      BinaryOp op = comparison_op((*it).text());
      if (++it == end) internal_error("internal error: missing right operand of a comparison");
      result = make_expr(Expr::Binary{op, result, build_additive_expr(*it)});
    }
    for (int i = 0; i < nots; ++i) result = make_expr(Expr::Unary{UnaryOp::Not, result});
    return result;
  }
}

// Left-associative: 10 - 4 - 3 becomes Subtract(Subtract(10, 4), 3), which is 3; grouping from the
// right would give 9.
ExprRef build_additive_expr(Node additive_expr) {
  auto it = additive_expr.children().begin();
  auto end = additive_expr.children().end();
  if (it == end) internal_error("internal error: missing child in additive_expr");
  ExprRef result = build_multiplicative_expr(*it);
  // Each round starts on an operator. The increment in the body moves to its right operand and the
  // one in the loop header moves on to the next operator, so both are needed.
  for (++it; it != end; ++it) {
    Node c = *it;
    if (c.rule() == Rule::multiplicative_expr) continue;
    if (c.rule() != Rule::add_op) unreachable("Unexpected in additive: ", c.rule());
    BinaryOp op;
    if (c.text() == "+")
      op = BinaryOp::Add;
    else if (c.text() == "-")
      op = BinaryOp::Subtract;
    else
      unreachable("", "");
    if (++it == end) internal_error("internal error: missing operand after an additive operator");
    result = make_expr(Expr::Binary{op, result, build_multiplicative_expr(*it)});
  }
  return result;
}

// Works like build_additive_expr with tighter operators, all of one precedence: 8 / 4 * 2 is built
// as (8 / 4) * 2, which is 4.
ExprRef build_multiplicative_expr(Node multiplicative_expr) {
  auto it = multiplicative_expr.children().begin();
  auto end = multiplicative_expr.children().end();
  if (it == end) internal_error("internal error: missing child in multiplicative_expr");
  ExprRef result = build_unary_expr(*it);
  for (++it; it != end; ++it) {
    Node c = *it;
    if (c.rule() == Rule::unary_expr) continue;
    if (c.rule() != Rule::mul_op) unreachable("Unexpected in multiplicative: ", c.rule());
    // MOD is a word, so it is matched in upper case; the symbols are unaffected.
    const std::string t = upper(c.text());
    BinaryOp op;
    if (t == "*")
      op = BinaryOp::Multiply;
    else if (t == "/")
      op = BinaryOp::Divide;
    else if (t == "\\")
      op = BinaryOp::IntDivide;
    else if (t == "MOD")
      op = BinaryOp::Modulo;
    else
      unreachable("Unexpected mul_op: ", c.text());
    if (++it == end) internal_error("internal error: missing operand after a multiplicative operator");
    result = make_expr(Expr::Binary{op, result, build_unary_expr(*it)});
  }
  return result;
}

// A unary_expr whose first child is again a unary_expr stands for one minus sign. The postfix
// chain is built before the signs are applied, so -a(1) negates the result of a(1), not a.
ExprRef build_unary_expr(Node unary_expr) {
  // A run of minus signs is walked iteratively; each adds one Unary Negate.
  int negations = 0;
  Node n = unary_expr;
  DepthGuard depth;
  for (;;) {
    Node first = first_child(n);
    if (first.rule() == Rule::unary_expr) {
      ++negations;
      n = first;
      continue;
    }
    if (first.rule() != Rule::postfix_expr) unreachable("Unexpected unary_expr child: ", first.rule());
    ExprRef result = build_postfix_expr(first);
    for (int i = 0; i < negations; ++i) result = make_expr(Expr::Unary{UnaryOp::Negate, result});
    return result;
  }
}

// Drops the first and last character without looking at them, then turns each doubled quote into
// one: the six characters "a""b" give a"b. The length check keeps size() - 2 from wrapping around
// on a shorter text.
std::string unquote_string(std::string_view text) {
  if (text.size() < 2) internal_error("internal error: string literal without its quotes");
  std::string_view inner = text.substr(1, text.size() - 2);
  std::string out;
  out.reserve(inner.size());
  for (size_t i = 0; i < inner.size(); ++i) {
    out.push_back(inner[i]);
    // The first quote of the pair is already in out, so only the second is stepped over. A quote
    // with no partner is kept.
    if (inner[i] == '"' && i + 1 < inner.size() && inner[i + 1] == '"') ++i;
  }
  return out;
}

namespace {

// Maps the innermost grammar node to an expression. TRUE and FALSE get no node kind of their own;
// they become the numbers 1 and 0.
ExprRef build_primary(Node primary) {
  Node p = first_child(primary);
  switch (p.rule()) {
    case Rule::true_lit:
      return number_expr(1.0);
    case Rule::false_lit:
      return number_expr(0.0);
    case Rule::ident:
      // Stored in upper case, so spellings that differ only in letter case yield the same variable
      // name.
      return make_expr(Expr::Variable{upper(p.text())});
    case Rule::number: {
      auto v = parse_number(p.text());
      if (!v) internal_error("internal error: malformed number " + std::string(p.text()));
      return number_expr(*v);
    }
    case Rule::string:
      return string_expr(unquote_string(p.text()));
    case Rule::expression:
      // A nested expression adds no node; its grouping survives only in the shape of the tree.
      return build_expression(p);
    case Rule::coord_literal:
      return make_expr(Expr::CoordLiteral{collect_expressions(p.children())});
    case Rule::range_literal: {
      Node a = p.child(0), b = p.child(1);
      if (!a.valid() || !b.valid()) internal_error("internal error: range literal without two points");
      return make_expr(Expr::RangeLiteral{collect_argument_expressions(a.children()),
                                          collect_argument_expressions(b.children())});
    }
    case Rule::mutation_literal: {
      Expr::MutationLiteral m;
      // Points from all the lists go into one vector in source order, so the boundaries between
      // lists are lost. A missing coordinate is filled with 0.
      for (Node list : p.children()) {
        if (list.rule() != Rule::mutation_point_list) continue;
        for (Node point : list.children()) {
          if (point.rule() != Rule::mutation_point) continue;
          Node x = point.child(0), y = point.child(1);
          m.points.push_back(ExprPair{x.valid() ? build_expression(x) : number_expr(0),
                                      y.valid() ? build_expression(y) : number_expr(0)});
        }
      }
      return make_expr(std::move(m));
    }
    default:
      unreachable("Unexpected primary child: ", p.rule());
  }
}

}  // namespace

// Each postfix_op wraps what has been built so far: a.b(1).c becomes Member(Index(Member(a, b),
// 1), c).
ExprRef build_postfix_expr(Node postfix_expr) {
  auto it = postfix_expr.children().begin();
  auto end = postfix_expr.children().end();
  if (it == end) internal_error("internal error: missing child in postfix_expr");
  ExprRef current = build_primary(*it);
  for (++it; it != end; ++it) {
    Node c = *it;
    if (c.rule() != Rule::postfix_op) unreachable("Unexpected postfix_expr child: ", c.rule());
    Node op = first_child(c);
    if (op.rule() == Rule::member_access) {
      Node name = op.find(Rule::ident);
      if (!name.valid()) internal_error("internal error: member access without a name");
      // Keeps the name both as written and in upper case.
      current = make_expr(Expr::Member{current, std::string(name.text()), util::ascii_upper(name.text())});
    } else if (op.rule() == Rule::subscript) {
      Node args = op.find(Rule::arg_list);
      // Empty parentheses have no arg_list node and give an empty list.
      ExprList list = args.valid() ? build_arg_list(args) : ExprList{};
      // A subscript directly on a variable becomes a Call that takes over its name, hash and
      // symbol; on anything else it becomes an Index. So a(1)(2) is Index(Call(a, 1), 2). Since
      // parentheses leave no node, (a)(1) is a Call too.
      if (const auto* var = current->as<Expr::Variable>())
        current = make_expr(Expr::Call{var->name, std::move(list), var->hash, var->symbol});
      else
        current = make_expr(Expr::Index{current, std::move(list)});
    } else {
      unreachable("Unexpected postfix_op child: ", op.rule());
    }
  }
  return current;
}

ExprList build_arg_list(Node arg_list) { return collect_expressions(arg_list.children()); }

}  // namespace zv::syntax::ast_builder
