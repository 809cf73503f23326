// Expression evaluation: literals, variables, operators, member and index access. Calls in expression
// form go to call_user_function (calls.cpp).
#include <compare>
#include <string>
#include <vector>

#include "gfx/channel.h"
#include "interpreter/element_access.h"
#include "interpreter/exec.h"
#include "interpreter/exec_internal.h"
#include "interpreter/expression_lists.h"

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

std::vector<Value> collect_expression_values(const ExprList& exprs, Interpreter& in) {
  std::vector<Value> out;
  out.reserve(exprs.size());
  for (const Expr* e : exprs) {
    out.push_back(eval_expression(*e, in));
    if (in.has_ended()) [[unlikely]] {
      out.resize(exprs.size(), Value(std::int64_t{0}));
      break;
    }
  }
  return out;
}

std::vector<std::int64_t> collect_integer_values(const ExprList& exprs, Interpreter& in) {
  std::vector<std::int64_t> out;
  out.reserve(exprs.size());
  for (const Expr* e : exprs) {
    out.push_back(eval_expression(*e, in).to_integer());
    if (in.has_ended()) [[unlikely]] {
      out.resize(exprs.size(), 0);
      break;
    }
  }
  return out;
}

IndexList collect_index_values(const ExprList& exprs, Interpreter& in) {
  IndexList out;
  for (const Expr* e : exprs) {
    out.push_back(eval_expression(*e, in).to_integer());
    if (in.has_ended()) [[unlikely]] {
      out.resize(exprs.size(), 0);
      break;
    }
  }
  return out;
}

std::vector<std::string> eval_print_items(const ExprList& items, Interpreter& in) {
  std::vector<std::string> out;
  out.reserve(items.size());
  for (const Expr* e : items) {
    auto shown = eval_expression(*e, in).display_within_limit();
    if (in.has_ended() || !shown.ok()) [[unlikely]] {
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
[[gnu::noinline]] Value apply_binary_general(BinaryOp op, Value&& left, Value&& right, Interpreter& in) {
  switch (op) {
    case BinaryOp::Add:
      if (left.is_integer() && right.is_integer())
        return Value(static_cast<std::int64_t>(static_cast<std::uint64_t>(*left.as_integer()) +
                                               static_cast<std::uint64_t>(*right.as_integer())));
      if (left.is_float() && right.is_float()) return Value(*left.as_float() + *right.as_float());
      {
        auto r = Value::add(std::move(left), std::move(right));
        if (!r.ok()) {
          in.raise("", r.error());
          return Value(std::int64_t{0});
        }
        return std::move(r).value();
      }
    case BinaryOp::Subtract:
      if (left.is_float() && right.is_float()) return Value(*left.as_float() - *right.as_float());
      return Value::sub(std::move(left), std::move(right));
    case BinaryOp::Multiply: {
      if (left.is_float() && right.is_float()) return Value(*left.as_float() * *right.as_float());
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
      return Value(std::int64_t{left.equals(right) ? 1 : 0});
    case BinaryOp::NotEqual:
      return Value(std::int64_t{left.equals(right) ? 0 : 1});
    case BinaryOp::Less:
    case BinaryOp::LessEqual:
    case BinaryOp::Greater:
    case BinaryOp::GreaterEqual: {
      std::partial_ordering o = std::partial_ordering::unordered;
      if (left.is_float() && right.is_float()) {
        o = *left.as_float() <=> *right.as_float();
      } else {
        o = left.compare(right);
      }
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

// Two numbers are combined here; everything else takes the general path.
[[gnu::always_inline]] inline Value apply_binary(BinaryOp op, Value&& left, Value&& right, Interpreter& in) {
  if (left.is_integer() && right.is_integer()) {
    if (auto r = integer_binary(op, *left.as_integer(), *right.as_integer())) return std::move(*r);
  } else if (left.is_number() && right.is_number()) {
    if (auto r = number_binary(op, left, right)) return std::move(*r);
  }
  return apply_binary_general(op, std::move(left), std::move(right), in);
}

// Member and index access have frames of their own, so that eval_expression's stays small.
[[gnu::noinline]] Value eval_member(const Expr::Member& m, Interpreter& in);
[[gnu::noinline]] Value eval_index(const Expr::Index& x, Interpreter& in);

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

// An operand of a binary operator: member reads, the commonest in programs that keep their state in
// records, go to eval_member straight away; the rest as eval_operand hands them on.
[[gnu::always_inline]] inline Value eval_binary_operand(const Expr& e, Interpreter& in) {
  if (const auto* m = e.as<Expr::Member>()) return eval_member(*m, in);
  return eval_operand(e, in);
}

Value eval_binary(const Expr::Binary& b, Interpreter& in) {
  // `a + b + c + …` nests to the left: a long chain is walked with its own list, so that its length
  // costs no native stack.
  if (b.left->as<Expr::Binary>() && deep_left_chain(b)) [[unlikely]]
    return eval_left_chain(b, in);
  Value left = eval_binary_operand(*b.left, in);
  if (in.has_ended()) [[unlikely]]
    return Value(std::int64_t{0});
  Value right = eval_binary_operand(*b.right, in);
  if (in.has_ended()) [[unlikely]]
    return Value(std::int64_t{0});
  return apply_binary(b.op, std::move(left), std::move(right), in);
}

[[gnu::noinline]] Value eval_left_chain(const Expr::Binary& b, Interpreter& in) {
  std::vector<const Expr::Binary*> chain{&b};  // outermost first
  while (const auto* inner = chain.back()->left->as<Expr::Binary>()) chain.push_back(inner);
  Value acc = eval_expression(*chain.back()->left, in);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (in.has_ended()) [[unlikely]]
      return Value(std::int64_t{0});
    Value right = eval_expression(*(*it)->right, in);
    if (in.has_ended()) [[unlikely]]
      return Value(std::int64_t{0});
    acc = apply_binary((*it)->op, std::move(acc), std::move(right), in);
  }
  if (in.has_ended()) [[unlikely]]
    return Value(std::int64_t{0});
  return acc;
}

// `name(indices).field` where `name` is an array variable: the field is read from the element in place.
// False when `name` is not an array (or names a function): nothing is evaluated and the element is then
// found the ordinary way. Otherwise true with the field's value in `out`, or false with the element in
// `element` when it is no object. `one_index`: the single index, already read by the caller.
bool array_element_field(const Expr::Call& c, const Expr::Member& m, Interpreter& in, Value& out,
                         std::optional<Value>& element, const std::int64_t* one_index) {
  if (in.functions().may_have(c.hash) && names_function_at_site(in, c.name, c.hash, c.args)) return false;
  const core::NameKey key(c.name, c.hash, c.symbol);
  const std::string_view field_name = m.key.empty() ? m.member : m.key;
  // With inert indices they may be read first, and the array then borrowed instead of copied.
  IndexList idx;
  bool early = false;
  if (one_index) {
    idx.push_back(*one_index);
    early = true;
  } else if (!c.args.empty() && read_inert_indices(in, c.args, idx)) {
    early = true;
    if (in.has_ended()) {
      out = Value(std::int64_t{0});
      return true;
    }
    if (auto field = read_named_element_field(in, key, unsigned_view(idx), field_name)) {
      out = *std::move(field);
      return true;
    }
  }
  Value v = in.get_variable(key);
  const auto* a = v.as_array();
  if (!a) return false;
  if (!early) {
    idx = collect_index_values(c.args, in);
    if (in.has_ended()) {
      out = Value(std::int64_t{0});
      return true;
    }
  }
  std::optional<Value> other;
  if (auto field = core::element_field(*a, unsigned_view(idx), m.member, other)) {
    out = *std::move(field);
    return true;
  }
  element = std::move(other).value_or(Value(std::int64_t{0}));
  return false;
}

// Every member read but the usual one, in a frame of its own.
[[gnu::noinline]] Value eval_member_general(const Expr::Member& m, Interpreter& in, const std::int64_t* one_index) {
  std::optional<Value> element;
  if (const auto* c = m.object->as<Expr::Call>()) {
    Value field;
    if (array_element_field(*c, m, in, field, element, one_index)) return field;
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

// The usual member read, `name(index).field` with one plain index, read in one pass; the rest, and
// what this pass cannot answer, go the general way.
Value eval_member(const Expr::Member& m, Interpreter& in) {
  Value out;  // every path returns this one, which is made in place
  const auto* c = m.object->as<Expr::Call>();
  if (c && c->args.size() == 1 && !in.functions().may_have(c->hash)) {
    std::int64_t at = 0;
    switch (read_named_element_field_at(in, *c, m, out, at)) {
      case OneIndex::Done:
        return out;
      case OneIndex::Ended:
        out = Value(std::int64_t{0});
        return out;
      case OneIndex::General:
        out = eval_member_general(m, in, &at);
        return out;
      case OneIndex::NotInert:
        break;
    }
  }
  out = eval_member_general(m, in, nullptr);
  return out;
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
[[gnu::noinline]] Value eval_other_expression(const Expr& expr, Interpreter& in) {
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

// A call or an element read, in a frame of its own size.
}  // namespace

[[gnu::noinline]] Value eval_call(const Expr::Call& c, Interpreter& in) {
  const core::NameKey variable(c.name, c.hash, c.symbol);
  if (!in.functions().may_have(c.hash)) {  // no function has the name: an element, read in place
    if (auto element = read_named_element(in, variable, c.args)) return *std::move(element);
    return read_in_call_form(in, c.name, c.args, &variable);
  }
  return call_user_function(in, c.name, c.args, &variable);
}

Value apply_binary_operator(BinaryOp op, Value&& left, Value&& right, Interpreter& in) {
  return apply_binary(op, std::move(left), std::move(right), in);
}

Value eval_expression(const Expr& expr, Interpreter& in) {
  switch (expr.node.index()) {
    case kExprKind<Expr::Number>:
      return Value(std::get<Expr::Number>(expr.node).value);
    case kExprKind<Expr::Variable>: {
      const auto& v = std::get<Expr::Variable>(expr.node);
      return in.get_variable(core::NameKey(v.name, v.hash, v.symbol));
    }
    case kExprKind<Expr::Member>:
      return eval_member(std::get<Expr::Member>(expr.node), in);
    case kExprKind<Expr::Index>:
      return eval_index(std::get<Expr::Index>(expr.node), in);
    case kExprKind<Expr::Unary>: {
      const auto& u = std::get<Expr::Unary>(expr.node);
      Value v = eval_expression(*u.operand, in);
      if (u.op == UnaryOp::Not) return Value(std::int64_t{v.is_truthy() ? 0 : 1});
      return Value::neg(std::move(v));
    }
    case kExprKind<Expr::Binary>:
      return eval_binary(std::get<Expr::Binary>(expr.node), in);
    case kExprKind<Expr::Call>:
      return eval_call(std::get<Expr::Call>(expr.node), in);
    default:
      return eval_other_expression(expr, in);
  }
}

}  // namespace zv::interpreter
