// The general meaning of expressions: literals, variables, operators, member and index access, by the
// expression's kind alone (eval_expression, in forms.cpp, runs an expression's form first). A call (or
// an element read, which is written alike) goes to call_expression (calls.cpp).
#include <compare>
#include <string>
#include <vector>

#include "interpreter/exec.h"
#include "interpreter/exec_internal.h"
#include "interpreter/expression_lists.h"
#include "interpreter/number_ops.h"
// Inlining hints, here and in calls.cpp: removing them costs +19 % on calls.
#include "util/inline.h"

namespace zv::interpreter {

using namespace syntax;

namespace {

std::string kind_upper(const Value& v) { return core::to_upper(core::kind_name(v.kind())); }

}  // namespace

std::string join_display(const std::vector<Value>& values, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += sep;
    out += values[i].display();
  }
  return out;
}

// Evaluation stops at the first runtime error: a raise ends the context, and nothing after it in the
// expression is evaluated (no further call, no second report). The lists keep their length; the items
// after the raise are left at their zero value.

namespace {

// Each expression's value made into an item by `item`, stopping at the first raise (the rest left as
// `zero`).
template <typename List, typename Item, typename Zero>
List collect_values(const ExprList& exprs, Interpreter& in, Item&& item, Zero zero) {
  List out;
  out.reserve(exprs.size());
  for (const Expr* e : exprs) {
    out.push_back(item(eval_expression(*e, in)));
    if (in.has_ended()) {
      out.resize(exprs.size(), zero);
      break;
    }
  }
  return out;
}

std::int64_t integer_of(const Value& v) { return v.to_integer(); }

}  // namespace

std::vector<Value> collect_expression_values(const ExprList& exprs, Interpreter& in) {
  return collect_values<std::vector<Value>>(exprs, in, [](Value v) { return v; }, Value(std::int64_t{0}));
}

std::vector<std::int64_t> collect_integer_values(const ExprList& exprs, Interpreter& in) {
  return collect_values<std::vector<std::int64_t>>(exprs, in, integer_of, std::int64_t{0});
}

IndexList collect_index_values(const ExprList& exprs, Interpreter& in) {
  return collect_values<IndexList>(exprs, in, integer_of, std::int64_t{0});
}

std::vector<std::string> eval_print_items(const ExprList& items, Interpreter& in) {
  std::vector<std::string> out;
  out.reserve(items.size());
  for (const Expr* e : items) {
    auto shown = eval_expression(*e, in).display_within_limit();
    if (in.has_ended() || !shown.ok()) {
      if (!in.has_ended()) in.raise("PRINT", shown.error());
      out.resize(items.size());
      break;
    }
    out.push_back(std::move(shown).value());
  }
  return out;
}

namespace {

constexpr const char* kDivZeroHint = "Try checking first: `IF divisor <> 0 THEN result = value / divisor`";

// Every operator on every kind of operand; the operands are taken by reference and may be consumed.
Value apply_binary_general(BinaryOp op, Value&& left, Value&& right, Interpreter& in) {
  switch (op) {
    case BinaryOp::Add: {
      auto r = Value::add(std::move(left), std::move(right));
      if (!r.ok()) {
        in.raise("", r.error());
        return Value(std::int64_t{0});
      }
      return std::move(r).value();
    }
    case BinaryOp::Subtract:
      return Value::sub(std::move(left), std::move(right));
    case BinaryOp::Multiply: {
      auto r = Value::mul(std::move(left), std::move(right));
      if (!r.ok()) {
        in.raise("", r.error());
        return Value(std::int64_t{0});
      }
      return std::move(r).value();
    }
    case BinaryOp::Divide: {
      if (right.to_number() == 0.0) {
        in.raise("", "Division by zero", kDivZeroHint);
        return Value(0.0);
      }
      return Value::div(std::move(left), std::move(right));
    }
    case BinaryOp::IntDivide:
    case BinaryOp::Modulo: {
      const std::int64_t a = left.to_integer(), d = right.to_integer();
      if (d == 0) {
        in.raise("", "Division by zero", kDivZeroHint);
        return Value(std::int64_t{0});
      }
      if (d == -1) {  // also keeps the most negative integer from trapping
        if (op == BinaryOp::Modulo) return Value(std::int64_t{0});
        return Value(static_cast<std::int64_t>(0u - static_cast<std::uint64_t>(a)));
      }
      return Value(op == BinaryOp::IntDivide ? a / d : a % d);
    }
    case BinaryOp::Equal:
    case BinaryOp::NotEqual: {
      bool equal;
      if (left.as_array() || left.as_object()) {  // a walk through containers, answering to the budget
        StatementMeter meter(in);
        equal = core::equal_values(left, right, meter);
      } else {
        equal = left.equals(right);
      }
      return Value(std::int64_t{equal == (op == BinaryOp::Equal) ? 1 : 0});
    }
    case BinaryOp::Less:
    case BinaryOp::LessEqual:
    case BinaryOp::Greater:
    case BinaryOp::GreaterEqual: {
      const std::partial_ordering o = left.compare(right);
      bool r = false;
      switch (op) {
        case BinaryOp::Less:
          r = o == std::partial_ordering::less;
          break;
        case BinaryOp::LessEqual:
          r = o == std::partial_ordering::less || o == std::partial_ordering::equivalent;
          break;
        case BinaryOp::Greater:
          r = o == std::partial_ordering::greater;
          break;
        default:
          r = o == std::partial_ordering::greater || o == std::partial_ordering::equivalent;
          break;
      }
      return Value(std::int64_t{r ? 1 : 0});
    }
    case BinaryOp::And:
      return Value(std::int64_t{left.is_truthy() && right.is_truthy() ? 1 : 0});
    case BinaryOp::Or:
      return Value(std::int64_t{left.is_truthy() || right.is_truthy() ? 1 : 0});
  }
  return Value(std::int64_t{0});
}

// Two numbers are combined by the number operators (number_ops.h); everything else takes the general
// path.
ZV_ALWAYS_INLINE inline Value apply_binary(BinaryOp op, Value&& left, Value&& right, Interpreter& in) {
  if (const FastNumber r = combined_values(op, left, right)) return r.value();
  return apply_binary_general(op, std::move(left), std::move(right), in);
}

// Member and index access.
Value eval_member(const Expr::Member& m, Interpreter& in);
Value eval_index(const Expr::Index& x, Interpreter& in);

// Left operands nested deeper than this are evaluated along the chain without recursion.
constexpr int kRecursiveLeftDepth = 32;

// True when the chain of left operands below `b` is longer than kRecursiveLeftDepth.
bool deep_left_chain(const Expr::Binary& b) {
  int depth = 0;
  const Expr* leftmost = b.left;
  while (depth <= kRecursiveLeftDepth && leftmost->as<Expr::Binary>()) {
    leftmost = leftmost->as<Expr::Binary>()->left;
    ++depth;
  }
  return depth > kRecursiveLeftDepth;
}

Value eval_left_chain(const Expr::Binary& b, Interpreter& in);

// An operand: a call in expression form goes straight to the call, anything else to eval_expression.
ZV_ALWAYS_INLINE inline Value eval_operand(const Expr& e, Interpreter& in) {
  if (e.form == ExprForm::General && e.node.index() == kExprKind<Expr::Call>)
    return call_expression(std::get<Expr::Call>(e.node), in);
  return eval_expression(e, in);
}

ZV_NOINLINE Value eval_binary(const Expr::Binary& b, Interpreter& in) {
  // `a + b + c + …` nests to the left: a long chain is walked with its own list, so that its length
  // costs no native stack.
  if (b.left->as<Expr::Binary>() && deep_left_chain(b)) return eval_left_chain(b, in);
  Value left = eval_operand(*b.left, in);
  if (in.has_ended()) return Value(std::int64_t{0});
  Value right = eval_operand(*b.right, in);
  if (in.has_ended()) return Value(std::int64_t{0});
  return apply_binary(b.op, std::move(left), std::move(right), in);
}

ZV_NOINLINE Value eval_left_chain(const Expr::Binary& b, Interpreter& in) {
  std::vector<const Expr::Binary*> chain{&b};  // outermost first
  while (const auto* inner = chain.back()->left->as<Expr::Binary>()) chain.push_back(inner);
  Value acc = eval_expression(*chain.back()->left, in);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (in.has_ended()) return Value(std::int64_t{0});
    Value right = eval_expression(*(*it)->right, in);
    if (in.has_ended()) return Value(std::int64_t{0});
    acc = apply_binary((*it)->op, std::move(acc), std::move(right), in);
  }
  if (in.has_ended()) return Value(std::int64_t{0});
  return acc;
}

// `name(indices).field` where `name` is an array variable: the field is read from the element under the
// array's lock. False when `name` is not an array (or names a function): nothing is evaluated and the
// element is then found the ordinary way. Otherwise true with the field's value in `out`, or false with
// the element in `element` when it is no object.
bool array_element_field(const Expr::Call& c, const Expr::Member& m, Interpreter& in, Value& out,
                         std::optional<Value>& element) {
  if (names_function_at_site(in, c.name, c.hash, c.args)) return false;
  Value v = in.get_variable(core::NameKey(c.name, c.hash, c.symbol));
  const auto* a = v.as_array();
  if (!a) return false;
  const IndexList idx = collect_index_values(c.args, in);  // after the array is read
  if (in.has_ended()) {
    out = Value(std::int64_t{0});
    return true;
  }
  std::optional<Value> other;
  if (auto field = core::element_field(*a, unsigned_view(idx), m.member, other)) {
    out = *std::move(field);
    return true;
  }
  element = std::move(other).value_or(Value(std::int64_t{0}));
  return false;
}

Value eval_member(const Expr::Member& m, Interpreter& in) {
  std::optional<Value> element;
  if (const auto* c = m.object->as<Expr::Call>()) {
    Value field;
    if (array_element_field(*c, m, in, field, element)) return field;
  }
  Value obj = element ? std::move(*element) : eval_expression(*m.object, in);
  if (in.has_ended()) return Value(std::int64_t{0});
  if (const auto* o = obj.as_object()) return o->get_field(m.member).value_or(Value(std::int64_t{0}));
  if (obj.as_array()) return Value(std::int64_t{0});
  if (const auto* c = obj.as_coordinate()) {
    const std::string f = core::to_upper(m.member);
    int index = f == "X" ? 0 : f == "Y" ? 1 : f == "Z" ? 2 : f == "W" ? 3 : -1;
    if (index < 0) {
      in.raise("COORDINATE",
               "Coordinate has no property '." + m.member + "' - valid properties are .X, .Y, .Z, .W");
      return Value(std::int64_t{0});
    }
    return Value(static_cast<std::size_t>(index) < c->components.size() ? c->components[index] : 0.0);
  }
  if (const auto* i = obj.as_integer(); i && *i == 0) {
    in.raise("DIM", "Cannot access '." + m.member + "' - variable is not initialized as an object or array",
             "Use DIM to declare the variable with a type, e.g., DIM myVar AS Object");
    return Value(std::int64_t{0});
  }
  in.raise("DIM", "Cannot access '." + m.member + "' - expected an object but got " + kind_upper(obj),
           "Make sure the variable is declared as an Object or array type");
  return Value(std::int64_t{0});
}

Value eval_index(const Expr::Index& x, Interpreter& in) {
  Value base = eval_expression(*x.target, in);
  if (in.has_ended()) return Value(std::int64_t{0});
  boost::container::small_vector<Value, 4> subs;
  for (const Expr* e : x.indices) {
    subs.push_back(eval_expression(*e, in));
    if (in.has_ended()) return Value(std::int64_t{0});
  }
  if (const auto* a = base.as_array()) {
    IndexList idx;
    for (const auto& s : subs) idx.push_back(s.to_integer());
    return a->get(unsigned_view(idx)).value_or(Value(std::int64_t{0}));
  }
  if (const auto* o = base.as_object()) {
    if (subs.size() != 1) return Value(std::int64_t{0});
    return o->get_field(subs[0].display()).value_or(Value(std::int64_t{0}));
  }
  const std::string list = "(" + join_display(std::vector<Value>(subs.begin(), subs.end()), ", ") + ")";
  if (const auto* i = base.as_integer(); i && *i == 0) {
    in.raise("DIM", "Cannot index with " + list + " - variable is not initialized as an array",
             "Use DIM to declare the array, e.g., DIM myArray(10) AS Integer");
  } else {
    in.raise("DIM", "Cannot index with " + list + " - expected an array but got " + kind_upper(base),
             "Make sure the variable is declared as an array");
  }
  return Value(std::int64_t{0});
}

// The literal kinds that build a container, and calls, kept out of eval_expression's own frame.
ZV_NOINLINE Value eval_other_expression(const Expr& expr, Interpreter& in) {
  switch (expr.node.index()) {
    case kExprKind<Expr::Str>:
      return Value(std::get<Expr::Str>(expr.node).text);
    case kExprKind<Expr::RangeLiteral>: {
      const auto& r = std::get<Expr::RangeLiteral>(expr.node);
      core::Range range;
      range.start = collect_integer_values(r.from, in);
      if (in.has_ended()) return Value(std::int64_t{0});
      range.end = collect_integer_values(r.to, in);
      if (in.has_ended()) return Value(std::int64_t{0});
      if (range.start.size() != range.end.size()) {
        in.raise("", "Range dimensions must match");
        return Value(std::int64_t{0});
      }
      return Value(std::move(range));
    }
    case kExprKind<Expr::CoordLiteral>: {
      core::Coordinate c;
      for (const Expr* e : std::get<Expr::CoordLiteral>(expr.node).components) {
        c.components.push_back(eval_expression(*e, in).to_number());
        if (in.has_ended()) return Value(std::int64_t{0});
      }
      return Value(std::move(c));
    }
    case kExprKind<Expr::MutationLiteral>: {
      core::Mutation m;
      for (const auto& [x, y] : eval_index_list(std::get<Expr::MutationLiteral>(expr.node).points, in))
        m.coords.push_back(core::Coord2D{x, y});
      if (in.has_ended()) return Value(std::int64_t{0});
      return Value(std::move(m));
    }
    default:
      return Value(std::int64_t{0});
  }
}

ZV_NOINLINE Value eval_variable(const Expr::Variable& v, Interpreter& in) {
  return in.get_variable(core::NameKey(v.name, v.hash, v.symbol));
}

ZV_NOINLINE Value eval_unary(const Expr::Unary& u, Interpreter& in) {
  Value v = eval_expression(*u.operand, in);
  if (u.op == UnaryOp::Not) return Value(std::int64_t{v.is_truthy() ? 0 : 1});
  return Value::neg(std::move(v));
}

}  // namespace

// Each kind has its own function, so that this one, which every expression of no form passes, needs no
// frame: a call in expression form goes on to its call at once.
Value eval_general(const Expr& expr, Interpreter& in) {
  switch (expr.node.index()) {
    case kExprKind<Expr::Number>:
      return Value(std::get<Expr::Number>(expr.node).value);
    case kExprKind<Expr::Variable>:
      return eval_variable(std::get<Expr::Variable>(expr.node), in);
    case kExprKind<Expr::Member>:
      return eval_member(std::get<Expr::Member>(expr.node), in);
    case kExprKind<Expr::Index>:
      return eval_index(std::get<Expr::Index>(expr.node), in);
    case kExprKind<Expr::Unary>:
      return eval_unary(std::get<Expr::Unary>(expr.node), in);
    case kExprKind<Expr::Binary>:
      return eval_binary(std::get<Expr::Binary>(expr.node), in);
    case kExprKind<Expr::Call>:
      return call_expression(std::get<Expr::Call>(expr.node), in);  // a call or an element read
    default:
      return eval_other_expression(expr, in);
  }
}

}  // namespace zv::interpreter
