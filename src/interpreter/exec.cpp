#include "interpreter/exec.h"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <limits>
#include <mutex>
#include <sstream>
#include <thread>
#include <unordered_set>

#include "builtins/input_state.h"
#include "builtins/number_text.h"
#include "interpreter/expression_lists.h"
#include "interpreter/runtime.h"
#include "interpreter/statement_handlers.h"
#include "interpreter/trace.h"

namespace zv::interpreter {

using namespace syntax;
using core::ArrayRef;
using core::Object;

namespace {

std::string kind_upper(const Value& v) { return core::to_upper(core::kind_name(v.kind())); }

std::vector<std::uint64_t> as_unsigned(const std::vector<std::int64_t>& v) {
  return std::vector<std::uint64_t>(v.begin(), v.end());
}

std::string join_display(const std::vector<Value>& values, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += sep;
    out += values[i].display();
  }
  return out;
}

void sleep_ms(std::int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Waits while the pause flag is set; false when the run should stop instead.
bool wait_while_paused(Interpreter& in) {
  while (in.pause_flag().load(std::memory_order_relaxed)) {
    if (in.should_stop()) return false;
    sleep_ms(50);
  }
  return true;
}

// The position of the last label named `label` in `body`.
std::optional<std::size_t> find_label(const Body& body, const std::string& label) {
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < body.size(); ++i)
    if (const auto* l = body[i].as<stmt::Label>(); l && l->name == label) found = i;
  return found;
}

void goto_not_found(Interpreter& in, const std::string& label) {
  in.raise("GOTO", "GOTO target '" + label + "' not found in current scope",
           "Labels must be defined in the same function or main program block");
}

void run_block(const Body& body, Interpreter& in, bool goto_is_error) {
  std::size_t pos = 0;
  while (pos < body.size()) {
    if (in.should_stop() || in.unwinding()) return;
    if (in.pause_flag().load(std::memory_order_relaxed) && !wait_while_paused(in)) return;
    execute_statement(body[pos], in);
    if (const auto& label = in.pending_goto()) [[unlikely]] {
      if (auto target = find_label(body, *label)) {
        in.clear_goto();
        pos = *target;
        continue;
      }
      if (goto_is_error) {
        const std::string missing = *label;
        in.clear_goto();
        goto_not_found(in, missing);
      }
      return;
    }
    ++pos;
  }
}

// Ends the loop when the body was abandoned (flags, RETURN, EXIT, pending GOTO).
bool body_abandoned(Interpreter& in) {
  return in.should_stop() || in.unwinding() || in.pending_goto().has_value();
}

}  // namespace

void execute_block(const Body& body, Interpreter& in) { run_block(body, in, false); }
void execute_block_with_goto(const Body& body, Interpreter& in) { run_block(body, in, true); }

// ---------------------------------------------------------------------------------------------------
// Expressions

std::vector<Value> collect_expression_values(const ExprList& exprs, Interpreter& in) {
  std::vector<Value> out;
  out.reserve(exprs.size());
  for (const Expr* e : exprs) out.push_back(eval_expression(*e, in));
  return out;
}

std::vector<std::int64_t> collect_integer_values(const ExprList& exprs, Interpreter& in) {
  std::vector<std::int64_t> out;
  out.reserve(exprs.size());
  for (const Expr* e : exprs) out.push_back(eval_expression(*e, in).to_integer());
  return out;
}

std::vector<std::string> eval_print_items(const ExprList& items, Interpreter& in) {
  std::vector<std::string> out;
  out.reserve(items.size());
  for (const Expr* e : items) out.push_back(eval_expression(*e, in).display());
  return out;
}

namespace {

constexpr const char* kDivZeroHint = "Try checking first: `IF divisor <> 0 THEN result = value / divisor`";

Value eval_binary(const Expr::Binary& b, Interpreter& in) {
  Value left = eval_expression(*b.left, in);
  Value right = eval_expression(*b.right, in);
  switch (b.op) {
    case BinaryOp::Add:
      if (left.is_integer() && right.is_integer())
        return Value(static_cast<std::int64_t>(static_cast<std::uint64_t>(*left.as_integer()) +
                                               static_cast<std::uint64_t>(*right.as_integer())));
      if (left.is_float() && right.is_float()) return Value(*left.as_float() + *right.as_float());
      return Value::add(std::move(left), std::move(right));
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
        if (b.op == BinaryOp::Modulo) return Value(std::int64_t{0});
        return Value(static_cast<std::int64_t>(0u - static_cast<std::uint64_t>(a)));
      }
      return Value(b.op == BinaryOp::IntDivide ? a / d : a % d);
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
      switch (b.op) {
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

Value eval_member(const Expr::Member& m, Interpreter& in) {
  Value obj = eval_expression(*m.object, in);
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
  std::vector<Value> subs = collect_expression_values(x.indices, in);
  if (const auto* a = base.as_array()) {
    std::vector<std::uint64_t> idx;
    for (const auto& s : subs) idx.push_back(static_cast<std::uint64_t>(s.to_integer()));
    return a->get(idx).value_or(Value(std::int64_t{0}));
  }
  if (const auto* o = base.as_object()) {
    if (subs.size() != 1) return Value(std::int64_t{0});
    return o->get_field(subs[0].display()).value_or(Value(std::int64_t{0}));
  }
  const std::string list = "(" + join_display(subs, ", ") + ")";
  if (const auto* i = base.as_integer(); i && *i == 0) {
    in.raise("DIM", "Cannot index with " + list + " - variable is not initialized as an array",
             "Use DIM to declare the array, e.g., DIM myArray(10) AS Integer");
  } else {
    in.raise("DIM", "Cannot index with " + list + " - expected an array but got " + kind_upper(base),
             "Make sure the variable is declared as an array");
  }
  return Value(std::int64_t{0});
}

}  // namespace

Value eval_expression(const Expr& expr, Interpreter& in) {
  switch (expr.node.index()) {
    case 0:
      return Value(std::get<Expr::Number>(expr.node).value);
    case 1:
      return Value(std::get<Expr::Str>(expr.node).text);
    case 2: {
      const auto& v = std::get<Expr::Variable>(expr.node);
      return in.get_variable(core::NameKey(v.name, v.hash));
    }
    case 3: {
      const auto& r = std::get<Expr::RangeLiteral>(expr.node);
      core::Range range;
      range.start = collect_integer_values(r.from, in);
      range.end = collect_integer_values(r.to, in);
      if (range.start.size() != range.end.size()) {
        in.raise("", "Range dimensions must match");
        return Value(std::int64_t{0});
      }
      return Value(std::move(range));
    }
    case 4: {
      core::Coordinate c;
      for (const Expr* e : std::get<Expr::CoordLiteral>(expr.node).components)
        c.components.push_back(eval_expression(*e, in).to_number());
      return Value(std::move(c));
    }
    case 5: {
      core::Mutation m;
      for (const auto& [x, y] : eval_index_list(std::get<Expr::MutationLiteral>(expr.node).points, in))
        m.coords.push_back(core::Coord2D{x, y});
      return Value(std::move(m));
    }
    case 6: {
      const auto& c = std::get<Expr::Call>(expr.node);
      return call_user_function(in, c.name, c.args);
    }
    case 7:
      return eval_member(std::get<Expr::Member>(expr.node), in);
    case 8:
      return eval_index(std::get<Expr::Index>(expr.node), in);
    case 9: {
      const auto& u = std::get<Expr::Unary>(expr.node);
      Value v = eval_expression(*u.operand, in);
      if (u.op == UnaryOp::Not) return Value(std::int64_t{v.is_truthy() ? 0 : 1});
      return Value::neg(std::move(v));
    }
    default:
      return eval_binary(std::get<Expr::Binary>(expr.node), in);
  }
}

// ---------------------------------------------------------------------------------------------------
// Calls

namespace {
constexpr const char* kUndefinedHint =
    "Define your function before calling it, or use `DECLARE` to tell me it's coming later!";

std::vector<std::string> param_names(const std::vector<builtins::FunctionParam>& params) {
  std::vector<std::string> out;
  for (const auto& p : params) out.push_back(p.name);
  return out;
}
}  // namespace

Value call_user_function(Interpreter& in, const std::string& name, const ExprList& args) {
  auto fn = in.functions().lookup(name);
  if (!fn) {
    Value v = in.get_variable(name);
    if (const auto* a = v.as_array()) {
      std::vector<std::uint64_t> idx;
      for (const Expr* e : args)
        idx.push_back(static_cast<std::uint64_t>(eval_expression(*e, in).to_integer()));
      return a->get(idx).value_or(Value(std::int64_t{0}));
    }
    if (const auto* o = v.as_object()) {
      auto values = collect_expression_values(args, in);
      if (values.size() != 1) return Value(std::int64_t{0});
      return o->get_field(values[0].display()).value_or(Value(std::int64_t{0}));
    }
    in.raise("FUNCTION", "Undefined function or subroutine: '" + name + "'", kUndefinedHint);
    return Value(std::int64_t{0});
  }
  if (const auto* b = std::get_if<builtins::BuiltinFunction>(fn.get())) {
    if (!b->variadic && args.size() != b->params.size()) {
      core::wrong_argument_count_error(in, b->name, b->params.size(), args.size(), param_names(b->params));
      return Value(std::int64_t{0});
    }
    return (*b->fn)(in, collect_expression_values(args, in));
  }
  const auto& u = std::get<builtins::UserFunction>(*fn);
  if (args.size() != u.params.size()) {
    core::wrong_argument_count_error(in, u.name, u.params.size(), args.size(), param_names(u.params));
    return Value(std::int64_t{0});
  }
  if (in.call_depth() >= kMaxCallDepth) {
    in.raise("FUNCTION",
             "Too many nested SUB and FUNCTION calls (more than " + std::to_string(kMaxCallDepth) + ") in '" +
                 name + "'",
             "A SUB or FUNCTION that calls itself needs a case that stops the recursion");
    return Value(std::int64_t{0});
  }
  // Arguments are read in the caller's scope before any parameter is bound.
  struct Argument {
    Value value;
    const std::string* alias;  // the caller's variable of a by-reference argument
  };
  std::vector<Argument> values;
  values.reserve(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto* var = args[i]->as<Expr::Variable>();
    if (var && u.params[i].by_ref)
      values.push_back(Argument{in.get_variable(core::NameKey(var->name, var->hash)), &var->name});
    else
      values.push_back(Argument{eval_expression(*args[i], in), nullptr});
  }
  auto& vars = in.variables();
  vars.push_scope();
  in.push_call(u.name);
  in.push_byref_frame();
  for (std::size_t i = 0; i < u.params.size(); ++i) {
    vars.set_local(u.params[i].name, std::move(values[i].value));
    if (values[i].alias) in.bind_byref(u.params[i].name, *values[i].alias);
  }
  if (u.body) execute_block_with_goto(*u.body, in);
  for (const auto& p : u.params) {
    if (!p.by_ref) continue;
    if (const std::string* target = in.byref_target(p.name)) {
      const std::string caller = *target;
      (void)vars.assign(caller, in.get_variable(p.name));
    }
  }
  in.pop_byref_frame();
  in.pop_call();
  Value result;
  if (auto rv = in.take_return_value())
    result = std::move(*rv);
  else
    result = in.get_variable(u.name);
  (void)vars.pop_scope();
  return result;
}

// ---------------------------------------------------------------------------------------------------
// Assignment and declarations

namespace {

Value eval_lvalue(const LValue& lv, Interpreter& in) {
  if (const auto* v = lv.as<LValue::Variable>()) return in.get_variable(core::NameKey(v->name, v->hash));
  if (const auto* x = lv.as<LValue::Index>()) {
    Value base = eval_lvalue(*x->base, in);
    auto idx = collect_integer_values(x->indices, in);
    if (const auto* a = base.as_array()) return a->get(as_unsigned(idx)).value_or(Value(std::int64_t{0}));
    if (const auto* o = base.as_object(); o && idx.size() == 1)
      return o->get_field(std::to_string(static_cast<std::uint64_t>(idx[0])))
          .value_or(Value(std::int64_t{0}));
    return Value(std::int64_t{0});
  }
  const auto& m = std::get<LValue::Member>(lv.node);
  Value base = eval_lvalue(*m.base, in);
  if (const auto* o = base.as_object()) return o->get_field(m.field).value_or(Value(std::int64_t{0}));
  return Value(std::int64_t{0});
}

void set_in_container(Interpreter& in, const Value& container, const std::vector<std::int64_t>& idx,
                      Value value, const std::string& error_name) {
  if (const auto* a = container.as_array()) {
    if (!a->set(as_unsigned(idx), std::move(value)))
      core::array_index_error(in, error_name, as_unsigned(idx), std::nullopt);
  } else if (const auto* o = container.as_object(); o && idx.size() == 1) {
    o->set_field(std::to_string(idx[0]), std::move(value));
  }
}

// True when evaluating the expression can neither call anything nor change a variable, so that when it
// is evaluated makes no difference to what a plain variable read beside it gives.
bool side_effect_free(const Expr& e) {
  switch (e.node.index()) {
    case 0:
    case 1:
    case 2:
      return true;
    case 3: {
      const auto& r = std::get<Expr::RangeLiteral>(e.node);
      for (const ExprList* list : {&r.from, &r.to})
        for (const Expr* c : *list)
          if (!side_effect_free(*c)) return false;
      return true;
    }
    case 4:
      for (const Expr* c : std::get<Expr::CoordLiteral>(e.node).components)
        if (!side_effect_free(*c)) return false;
      return true;
    case 5:
      for (const auto& p : std::get<Expr::MutationLiteral>(e.node).points)
        if (!side_effect_free(*p.first) || !side_effect_free(*p.second)) return false;
      return true;
    case 7:
      return side_effect_free(*std::get<Expr::Member>(e.node).object);
    case 8: {
      const auto& x = std::get<Expr::Index>(e.node);
      if (!side_effect_free(*x.target)) return false;
      for (const Expr* c : x.indices)
        if (!side_effect_free(*c)) return false;
      return true;
    }
    case 9:
      return side_effect_free(*std::get<Expr::Unary>(e.node).operand);
    case 10: {
      const auto& b = std::get<Expr::Binary>(e.node);
      return side_effect_free(*b.left) && side_effect_free(*b.right);
    }
    default:
      return false;  // a call
  }
}

// `X = X + e` and `X = X - e` where e has no side effects: the variable is updated where it is stored,
// so that appending to a long string does not copy it. False when the statement has another shape.
bool assign_in_place(const core::NameKey& name, const Expr& value_expr, Interpreter& in) {
  const auto* b = value_expr.as<Expr::Binary>();
  if (!b || (b->op != BinaryOp::Add && b->op != BinaryOp::Subtract)) return false;
  const auto* left = b->left->as<Expr::Variable>();
  if (!left || left->name != name.text || !side_effect_free(*b->right) || in.byref_target(name.text))
    return false;
  const bool add = b->op == BinaryOp::Add;
  Value right = eval_expression(*b->right, in);
  const bool done = in.variables().update_in_place(name, [&](Value& v) {
    if (v.kind() == core::ValueKind::Mutation) return false;  // a registered mutation reads fresh points
    v = add ? Value::add(std::move(v), right) : Value::sub(std::move(v), right);
    return true;
  });
  if (!done) {
    Value current = in.get_variable(name);
    in.assign_variable(name, add ? Value::add(std::move(current), std::move(right))
                                 : Value::sub(std::move(current), std::move(right)));
  }
  return true;
}

void exec_assignment(const stmt::Assignment& s, Interpreter& in) {
  const LValue& target = *s.target;
  if (const auto* v = target.as<LValue::Variable>()) {
    const core::NameKey key(v->name, v->hash);
    if (assign_in_place(key, *s.value, in)) return;
    in.assign_variable(key, eval_expression(*s.value, in));
    return;
  }
  Value value = eval_expression(*s.value, in);
  if (const auto* x = target.as<LValue::Index>()) {
    auto idx = collect_integer_values(x->indices, in);
    const LValue& base = *x->base;
    if (const auto* bv = base.as<LValue::Variable>()) {
      Value cur = in.get_variable(bv->name);
      if (const auto* a = cur.as_array()) {
        if (!a->set(as_unsigned(idx), std::move(value)))
          core::array_index_error(in, bv->name, as_unsigned(idx), a->dimensions());
      } else if (const auto* o = cur.as_object()) {
        if (idx.size() == 1) o->set_field(std::to_string(idx[0]), std::move(value));
      } else {
        Object fresh = Object::new_shared();
        if (idx.size() == 1) fresh.set_field(std::to_string(idx[0]), std::move(value));
        in.set_variable(bv->name, Value(std::move(fresh)));
      }
    } else if (const auto* bm = base.as<LValue::Member>()) {
      Value inner = eval_lvalue(*bm->base, in);
      if (const auto* o = inner.as_object())
        if (auto field = o->get_field(bm->field))
          set_in_container(in, *field, idx, std::move(value), bm->field);
    } else {
      const auto& bi = std::get<LValue::Index>(base.node);
      auto idx1 = collect_integer_values(bi.indices, in);
      Value inner = eval_lvalue(*bi.base, in);
      if (const auto* a = inner.as_array())
        if (auto el = a->get(as_unsigned(idx1)))
          set_in_container(in, *el, idx, std::move(value), "<nested array>");
    }
    return;
  }
  const auto& m = std::get<LValue::Member>(target.node);
  const LValue& base = *m.base;
  if (const auto* bv = base.as<LValue::Variable>()) {
    Value cur = in.get_variable(bv->name);
    if (const auto* o = cur.as_object()) {
      o->set_field(m.field, std::move(value));
    } else {
      Object fresh = Object::new_shared();
      fresh.set_field(m.field, std::move(value));
      in.set_variable(bv->name, Value(std::move(fresh)));
    }
  } else if (const auto* bm = base.as<LValue::Member>()) {
    Value inner = eval_lvalue(*bm->base, in);
    const auto* o = inner.as_object();
    if (!o) return;
    auto outer = o->get_field(bm->field);
    if (!outer) {
      Object fresh = Object::new_shared();
      fresh.set_field(m.field, std::move(value));
      o->set_field(bm->field, Value(std::move(fresh)));
    } else if (const auto* oo = outer->as_object()) {
      oo->set_field(m.field, std::move(value));
    }
  } else {
    const auto& bi = std::get<LValue::Index>(base.node);
    auto idx = collect_integer_values(bi.indices, in);
    Value inner = eval_lvalue(*bi.base, in);
    if (const auto* a = inner.as_array()) {
      if (auto el = a->get(as_unsigned(idx)))
        if (const auto* eo = el->as_object()) eo->set_field(m.field, std::move(value));
    } else if (const auto* o = inner.as_object(); o && idx.size() == 1) {
      const std::string key = std::to_string(static_cast<std::uint64_t>(idx[0]));
      auto field = o->get_field(key);
      if (!field) {
        Object fresh = Object::new_shared();
        fresh.set_field(m.field, std::move(value));
        o->set_field(key, Value(std::move(fresh)));
      } else if (const auto* fo = field->as_object()) {
        fo->set_field(m.field, std::move(value));
      }
    }
  }
}

Value initial_value(TypeKind kind) {
  switch (kind) {
    case TypeKind::Integer:
    case TypeKind::Long:
    case TypeKind::Boolean:
      return Value(std::int64_t{0});
    case TypeKind::Float:
    case TypeKind::Double:
    case TypeKind::Single:
      return Value(0.0);
    case TypeKind::String:
      return Value(std::string());
    case TypeKind::Mutation:
      return Value(core::Mutation{});
    case TypeKind::Coord:
      return Value(core::Coordinate{{0.0, 0.0}});
    case TypeKind::Other:
      return Value(Object::new_shared());
  }
  return Value(std::int64_t{0});
}

void exec_dim(const std::vector<DimDecl>& decls, Interpreter& in) {
  for (const auto& d : decls) {
    if (in.has_ended()) return;
    Value init = initial_value(d.type_kind);
    if (d.type_kind == TypeKind::Mutation || d.type_kind == TypeKind::Coord || d.bounds.empty()) {
      in.set_variable(d.name, std::move(init));
      continue;
    }
    std::vector<std::uint64_t> dims;
    for (const auto& b : d.bounds) {
      if (const auto* s = std::get_if<ArrayBound::Single>(&b.node)) {
        dims.push_back(static_cast<std::uint64_t>(
            std::max<std::int64_t>(eval_expression(*s->extent, in).to_integer(), 0)));
      } else {
        const auto& r = std::get<ArrayBound::Range>(b.node);
        const std::int64_t lo = eval_expression(*r.lower, in).to_integer();
        const std::int64_t hi = eval_expression(*r.upper, in).to_integer();
        const std::uint64_t diff = hi >= lo ? static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo)
                                            : static_cast<std::uint64_t>(lo) - static_cast<std::uint64_t>(hi);
        dims.push_back(diff == UINT64_MAX ? diff : diff + 1);
      }
    }
    auto array = ArrayRef::new_filled(std::move(dims), std::move(init));
    if (!array.ok()) {
      in.raise("DIM", array.error(), "Make the array smaller");
      return;
    }
    in.set_variable(d.name, Value(std::move(array).value()));
  }
}

void exec_push(const std::string& name, const Expr& value_expr, Interpreter& in) {
  Value value = eval_expression(value_expr, in);
  Value cur = in.get_variable(name);
  if (const auto* a = cur.as_array()) {
    a->push(std::move(value));
    return;
  }
  std::vector<Value> one;
  one.push_back(std::move(value));
  in.set_variable(name, Value(ArrayRef::from_vec(std::move(one))));
}

void exec_sub_def(const std::string& name, const std::vector<Param>& params, const Body& body, bool function,
                  const Statement& s, Interpreter& in) {
  builtins::UserFunction u;
  u.name = core::to_upper(name);
  for (const auto& p : params) {
    if (function && p.explicit_mode && p.by_ref) {
      const std::string pname = core::to_upper(p.name);
      in.raise("FUNCTION",
               "BYREF is not allowed in FUNCTION parameters (parameter '" + pname +
                   "'). Use SUB if you need pass-by-reference.",
               "FUNCTION parameters are always pass-by-value to prevent side effects");
      return;
    }
    u.params.push_back(builtins::FunctionParam{core::to_upper(p.name), function ? false : p.by_ref});
  }
  u.body = &body;
  u.keep_alive = in.shared().program_keep_alive;
  u.source_file = s.source_file;
  u.line = s.line;
  u.column = s.column;
  in.functions().register_user(std::move(u));
}

// ---------------------------------------------------------------------------------------------------
// Control flow

bool select_equal(const Value& s, const Value& e) {
  if (s.is_integer() && e.is_integer()) return *s.as_integer() == *e.as_integer();
  const bool sn = s.is_integer() || s.is_float(), en = e.is_integer() || e.is_float();
  if (sn && en && (s.is_float() || e.is_float()))
    return std::fabs(s.to_number() - e.to_number()) < std::numeric_limits<double>::epsilon();
  if (s.is_string() && e.is_string()) return *s.as_string() == *e.as_string();
  return false;
}

bool case_matches(const CaseTest& t, const Value& sel, Interpreter& in) {
  if (const auto* v = std::get_if<CaseTest::Value>(&t.node))
    return select_equal(sel, eval_expression(*v->value, in));
  if (const auto* r = std::get_if<CaseTest::Range>(&t.node)) {
    const double lo = eval_expression(*r->lower, in).to_number();
    const double hi = eval_expression(*r->upper, in).to_number();
    const double x = sel.to_number();
    return lo <= x && x <= hi;
  }
  const auto& is = std::get<CaseTest::Is>(t.node);
  Value e = eval_expression(*is.value, in);
  switch (is.op) {
    case BinaryOp::Equal:
      return select_equal(sel, e);
    case BinaryOp::NotEqual:
      return !select_equal(sel, e);
    case BinaryOp::Less:
      return sel.to_number() < e.to_number();
    case BinaryOp::LessEqual:
      return sel.to_number() <= e.to_number();
    case BinaryOp::Greater:
      return sel.to_number() > e.to_number();
    case BinaryOp::GreaterEqual:
      return sel.to_number() >= e.to_number();
    default:
      return false;
  }
}

bool do_condition_holds(const DoCondition& c, Interpreter& in) {
  const bool t = eval_expression(*c.condition, in).is_truthy();
  return c.kind == DoConditionKind::While ? t : !t;
}

void exec_for(const stmt::For& f, Interpreter& in) {
  const double start = eval_expression(*f.start, in).to_number();
  const double end = eval_expression(*f.end, in).to_number();
  const double step = f.step ? eval_expression(*f.step, in).to_number() : 1.0;
  auto& vars = in.variables();
  const core::NameKey counter(f.counter);
  double v = start;
  for (;;) {
    vars.set_local(counter, Value(v));
    if (in.should_stop() || in.is_exiting_for()) break;
    const double x = in.get_variable(counter).to_number();
    if (step >= 0 ? x > end : x < end) break;
    execute_block(f.body, in);
    if (body_abandoned(in)) break;
    v = in.get_variable(counter).to_number() + step;
  }
  in.clear_exit_for();
}

// FOR id IN SPRITES(tag): the list is taken once, so sprites the body creates or removes do not change it.
void exec_for_sprites(const stmt::ForSprites& f, Interpreter& in) {
  const std::string tag = eval_expression(*f.tag, in).display();
  if (in.has_ended()) return;
  const std::vector<std::uint16_t> ids = in.world().sprite_ids_with_tag(tag);
  for (const std::uint16_t id : ids) {
    if (in.should_stop()) break;
    in.set_variable(f.variable, Value(std::int64_t{id}));
    if (in.has_ended()) break;
    execute_block(f.body, in);
    if (body_abandoned(in)) break;
  }
  in.clear_exit_for();
}

// FOR COLLISIONS(a, b): colliding sprite pairs; with a third variable also every sprite touching a
// boundary (b is -1, the third variable the boundary's name).
void exec_for_collisions(const stmt::ForCollisions& f, Interpreter& in) {
  std::vector<CollisionEntry> entries;
  if (f.boundary_variable) {
    entries = in.world().collision_pairs();
  } else {
    const auto pairs = in.world().collisions_of();
    entries.reserve(pairs.size());
    for (const auto& [a, b] : pairs) entries.push_back(CollisionEntry{a, b, {}});
  }
  for (auto& e : entries) {
    if (in.should_stop()) break;
    in.set_variable(f.first_variable, Value(std::int64_t{e.id}));
    if (!in.has_ended()) in.set_variable(f.second_variable, Value(std::int64_t{e.other}));
    if (f.boundary_variable && !in.has_ended())
      in.set_variable(*f.boundary_variable, Value(std::move(e.boundary)));
    if (in.has_ended()) break;
    execute_block(f.body, in);
    if (body_abandoned(in)) break;
  }
  in.clear_exit_for();
}

void delay_ms(double ms, Interpreter& in) {
  if (!(ms > 0)) return;
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  for (;;) {
    if (in.should_stop()) return;  // a quit or an ended program does not wait out the delay
    const double elapsed = std::chrono::duration<double, std::milli>(clock::now() - start).count();
    if (elapsed >= ms) return;
    const double remaining = ms - elapsed;
    sleep_ms(std::clamp<std::int64_t>(static_cast<std::int64_t>(remaining), 1, 10));
  }
}

void exec_pause(Interpreter& in) {
  in.reset_yield_budget();
  if (in.graphics_bus().has_window()) {
    // A key already held when PAUSE starts does not end it: wait for every key to be released, then
    // for a new press.
    while (builtins::InputState::held_key_count() != 0) {
      if (in.should_stop()) return;
      sleep_ms(16);
    }
    while (builtins::InputState::held_key_count() == 0) {
      if (in.should_stop()) return;
      sleep_ms(16);
    }
    // The key that ended the pause is not read again by INKEY$.
    builtins::InputState::clear_last_key();
    return;
  }
  std::fputs("Press Enter to continue...", stdout);
  std::fflush(stdout);
  if (!in.should_stop()) (void)std::fgetc(stdin);
  std::fputs("\n", stdout);
  std::fflush(stdout);
}

void exec_randomize(const stmt::Randomize& r, Interpreter& in) {
  std::uint64_t seed = 0;
  if (r.seed) {
    Value v = eval_expression(*r.seed, in);
    if (const auto* i = v.as_integer()) {
      seed = static_cast<std::uint64_t>(*i);
    } else if (const auto* f = v.as_float()) {
      if (std::isnan(*f) || *f <= 0)
        seed = 0;
      else if (*f >= 18446744073709551615.0)
        seed = UINT64_MAX;
      else
        seed = static_cast<std::uint64_t>(*f);
    }
  } else {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    seed = ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
  }
  in.reseed_random(seed);
}

void exec_cooldown(const stmt::Cooldown& c, Interpreter& in) {
  Value v = eval_expression(*c.duration, in);
  std::uint64_t ticks = 0;
  if (const auto* f = v.as_float()) {
    if (std::isnan(*f) || *f <= 0)
      ticks = 0;
    else if (*f >= 18446744073709551615.0)
      ticks = UINT64_MAX;
    else
      ticks = static_cast<std::uint64_t>(*f);
  } else if (const auto* i = v.as_integer()) {
    ticks = *i < 1 ? 0 : static_cast<std::uint64_t>(*i);
  }
  if (in.cooldown_ready(c.line, c.column, ticks)) execute_block(c.body, in);
}

// ---------------------------------------------------------------------------------------------------
// Text and files

std::optional<std::uint32_t> print_rate(const Value& v) {
  if (const auto* f = v.as_float()) {
    if (std::isnan(*f)) return 0u;
    return static_cast<std::uint32_t>(std::clamp(*f, 0.0, 4294967295.0));
  }
  if (const auto* i = v.as_integer()) return static_cast<std::uint32_t>(static_cast<std::uint64_t>(*i));
  return 0u;
}

void exec_print(const stmt::Print& p, Interpreter& in) {
  std::string text;
  {
    auto items = eval_print_items(p.items, in);
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i) text += ' ';
      text += items[i];
    }
  }
  std::optional<std::uint32_t> rate;
  if (p.rate) rate = print_rate(eval_expression(*p.rate, in));
  if (in.has_ended()) return;
  auto* channel = in.graphics_bus().channel();
  gfx::GfxCommand::Print cmd;
  cmd.no_newline = p.trailing_separator;
  if (in.graphics_bus().has_window()) {
    const std::uint8_t layer = in.current_layer();
    const TextState ts = in.text_state(layer);
    cmd.x = ts.cursor_x + ts.offset_x;
    cmd.y = ts.cursor_y + ts.offset_y;
    cmd.rate = rate;
    if (ts.window) {
      cmd.window_x1 = ts.window->x1;
      cmd.window_y1 = ts.window->y1;
      cmd.window_x2 = ts.window->x2;
      cmd.window_y2 = ts.window->y2;
    }
    cmd.layer = layer;
    cmd.word_wrap = p.words;
    cmd.text = text;
    if (channel) {
      if (auto st = channel->send(gfx::GfxCommand(std::move(cmd))); !st.ok()) {
        in.raise("PRINT", st.error());
        return;
      }
    }
    in.advance_text_cursor(layer, text, static_cast<std::int32_t>(ts.cell_width),
                           static_cast<std::int32_t>(ts.line_height),
                           static_cast<std::int32_t>(in.screen_size().first), p.words, !p.trailing_separator);
    return;
  }
  cmd.text = std::move(text);
  if (!channel) return;
  if (auto st = channel->send(gfx::GfxCommand(std::move(cmd))); !st.ok()) in.raise("PRINT", st.error());
}

Value convert_input_text(std::string_view part) {
  if (auto i = core::parse_integer(part)) return Value(*i);
  if (auto f = core::parse_float(part)) return Value(*f);
  return Value(std::string(part));
}

std::string_view trim(std::string_view s) {
  const char* ws = " \t\n\r\f\v";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

void exec_input(const stmt::Input& s, Interpreter& in) {
  in.reset_yield_budget();
  auto* channel = in.graphics_bus().channel();
  if (!channel) return;
  gfx::GfxCommand::StartLineInput req;
  req.prompt = s.prompt;
  req.cursor_char = s.cursor;
  const bool window = in.graphics_bus().has_window();
  std::uint8_t layer = 0;
  TextState ts;
  if (window) {
    layer = in.current_layer();
    ts = in.text_state(layer);
    req.x = ts.cursor_x + ts.offset_x;
    req.y = ts.cursor_y + ts.offset_y;
    req.layer = layer;
  }
  auto reply = channel->send_blocking(gfx::GfxCommand(std::move(req)));
  if (!reply.ok()) {
    in.raise("INPUT", reply.error(), "The input system encountered an error");
    return;
  }
  if (const auto* done = std::get_if<gfx::GfxEvent::LineInputComplete>(&reply->v)) {
    if (window)
      in.advance_text_cursor(layer, s.prompt.value_or("") + done->text,
                             static_cast<std::int32_t>(ts.cell_width),
                             static_cast<std::int32_t>(ts.line_height),
                             static_cast<std::int32_t>(in.screen_size().first), false, true);
    std::vector<std::string_view> parts;
    std::string_view t = done->text;
    for (;;) {
      auto comma = t.find(',');
      parts.push_back(trim(t.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      t.remove_prefix(comma + 1);
    }
    for (std::size_t i = 0; i < s.names.size(); ++i) {
      if (in.has_ended()) return;
      in.set_variable(s.names[i], convert_input_text(i < parts.size() ? parts[i] : std::string_view()));
    }
  } else if (const auto* e = std::get_if<gfx::GfxEvent::Error>(&reply->v)) {
    in.raise("INPUT", e->message, "The input system encountered an error");
  }
}

void exec_read(const stmt::Read& r, Interpreter& in) {
  auto& table = in.file_handles();
  if (table.is_data_handle(r.handle)) {
    for (const auto& name : r.names) {
      auto v = table.read_value(r.handle);
      if (!v.ok()) {
        in.raise("READ", v.error());
        return;
      }
      in.set_variable(name, std::move(v).value());
      if (in.has_ended()) return;
    }
  } else if (table.is_file_handle(r.handle)) {
    for (const auto& name : r.names) {
      auto line = table.read_line(r.handle);
      if (!line.ok()) {
        in.raise("READ", line.error());
        return;
      }
      if (!line->has_value()) {
        in.raise("READ", "End of file");
        return;
      }
      // A line that is a number as a whole (once trimmed) reads as that number, else as the line itself.
      std::string& text = **line;
      auto number = builtins::parse_number_text(text);
      in.set_variable(name, number ? std::move(*number) : Value(std::move(text)));
      if (in.has_ended()) return;
    }
  } else {
    in.raise("READ", "Handle #" + std::to_string(r.handle) + " not open");
  }
}

// ---------------------------------------------------------------------------------------------------
// Statements that other parts of the player provide

std::string keyword_of(const Statement& s) { return core::to_upper(s.kind_name()); }

void not_available(const Statement& s, Interpreter& in) {
  const std::string kw = keyword_of(s);
  in.raise(kw, kw + " is not available yet in this player");
}

void end_top_level(Interpreter& in) {
  in.reset_yield_budget();
  in.set_ended();
}

[[gnu::noinline]] void ask_debugger(Debugger& debugger, const Statement& s, Interpreter& in) {
  StatementLocation where{s.source_file ? s.source_file : in.current_file(), s.line, s.column};
  if (debugger.should_break(where, in)) debugger.on_break(s, in);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// The executor

void execute_statement(const Statement& s, Interpreter& in) {
  in.set_location(s.line, s.column);
  if (s.source_file) in.set_current_file(s.source_file);
  // Asked before the checks below, so the debugger also sees statements that will not run.
  if (Debugger* debugger = in.debugger()) [[unlikely]]
    ask_debugger(*debugger, s, in);
  if (in.should_stop()) return;
  auto& shared = in.shared();
  const std::uint64_t count = shared.statement_counter.fetch_add(1, std::memory_order_relaxed) + 1;
  const std::uint64_t mark = shared.yield_mark.load(std::memory_order_relaxed);
  if (count > mark && count - mark >= kMaxStatementsWithoutYield) [[unlikely]] {
    in.raise(
        "YIELD", "Program executed too many statements without yielding",
        "Add `YIELD` inside your main loop: `DO ... YIELD ... LOOP` or use `CALL RENDER` for a game loop.");
    return;
  }
  if (shared.trace) [[unlikely]]
    trace_statement(in, s);

  switch (static_cast<std::size_t>(s.kind_index())) {
    case 0:
      exec_assignment((*s.as<stmt::Assignment>()), in);
      break;
    case 1:
      exec_print((*s.as<stmt::Print>()), in);
      break;
    case 2:
      exec_input((*s.as<stmt::Input>()), in);
      break;
    case 3: {
      const auto& f = (*s.as<stmt::If>());
      if (eval_expression(*f.condition, in).is_truthy()) {
        execute_block(f.then_body, in);
        break;
      }
      bool done = false;
      for (const auto& ei : f.elseif_clauses) {
        if (in.has_ended()) break;
        if (eval_expression(*ei.condition, in).is_truthy()) {
          execute_block(ei.body, in);
          done = true;
          break;
        }
      }
      if (!done && f.else_body && !in.has_ended()) execute_block(*f.else_body, in);
      break;
    }
    case 4: {
      const auto& w = (*s.as<stmt::While>());
      while (!in.should_stop() && !in.is_exiting_while()) {
        if (!eval_expression(*w.condition, in).is_truthy()) break;
        execute_block(w.body, in);
        if (body_abandoned(in)) break;
      }
      in.clear_exit_while();
      break;
    }
    case 5: {
      const auto& d = (*s.as<stmt::DoLoop>());
      for (;;) {
        if (d.pre_condition && !do_condition_holds(*d.pre_condition, in)) break;
        if (in.should_stop()) break;
        execute_block(d.body, in);
        if (body_abandoned(in)) break;
        if (d.post_condition && !do_condition_holds(*d.post_condition, in)) break;
      }
      in.clear_exit_do();
      break;
    }
    case 6:
      exec_for((*s.as<stmt::For>()), in);
      break;
    case 7: {
      const auto& sc = (*s.as<stmt::SelectCase>());
      Value sel = eval_expression(*sc.subject, in);
      for (const auto& clause : sc.clauses) {
        for (const auto& t : clause.tests) {
          if (in.has_ended()) return;
          if (case_matches(t, sel, in)) {
            execute_block(clause.body, in);
            return;
          }
        }
      }
      if (sc.else_body && !in.has_ended()) execute_block(*sc.else_body, in);
      break;
    }
    case 8:
    case 9:
      break;
    case 10: {
      const auto& f = (*s.as<stmt::FunctionDef>());
      exec_sub_def(f.name, f.params, f.body, true, s, in);
      break;
    }
    case 11: {
      const auto& f = (*s.as<stmt::SubDef>());
      exec_sub_def(f.name, f.params, f.body, false, s, in);
      break;
    }
    case 12: {
      const auto& r = (*s.as<stmt::Return>());
      if (r.value) {
        Value v = eval_expression(*r.value, in);
        in.set_return_value(std::move(v));
      } else {
        in.request_exit_sub();
      }
      break;
    }
    case 13: {
      const auto& c = (*s.as<stmt::Call>());
      (void)call_user_function(in, c.name, c.args);
      break;
    }
    case 14:  // CALL TIMER, CALL THREAD, CALL RENDER, CALL EVENT, their STOP forms, EVENT, SET STATE
    case 15:
    case 16:
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
    case 22:
      execute_runtime_statement(s, in);
      break;
    case 23:
      exec_dim((*s.as<stmt::Dim>()).decls, in);
      break;
    case 24:
      exec_dim((*s.as<stmt::Redim>()).decls, in);
      break;
    case 25: {
      const auto& c = (*s.as<stmt::Const>());
      Value v = eval_expression(*c.value, in);
      in.variables().define_constant(c.name, std::move(v));
      break;
    }
    case 26:
      for (const auto& name : (*s.as<stmt::Erase>()).names) {
        if (in.has_ended()) break;
        in.set_variable(name, Value(std::int64_t{0}));
      }
      break;
    case 27: {
      const auto& sw = (*s.as<stmt::Swap>());
      Value a = in.get_variable(sw.first);
      Value b = in.get_variable(sw.second);
      in.set_variable(sw.first, std::move(b));
      if (!in.has_ended()) in.set_variable(sw.second, std::move(a));
      break;
    }
    case 28: {
      const auto& p = (*s.as<stmt::Push>());
      exec_push(p.name, *p.value, in);
      break;
    }
    case 29: {
      const auto& q = (*s.as<stmt::Queue>());
      exec_push(q.name, *q.value, in);
      break;
    }
    case 30:
    case 31:
      break;
    case 32:
      exec_pause(in);
      break;
    case 33: {
      in.reset_yield_budget();
      delay_ms(eval_expression(*(*s.as<stmt::Delay>()).duration, in).to_number(), in);
      break;
    }
    case 34:
      in.reset_yield_budget();
      sleep_ms(16);
      break;
    case 35:
      if (Debugger* debugger = in.debugger()) debugger->on_break(s, in);
      break;
    case 36:
      exec_randomize((*s.as<stmt::Randomize>()), in);
      break;
    case 37:
      exec_cooldown((*s.as<stmt::Cooldown>()), in);
      break;
    case 38:
      in.request_exit_for();
      break;
    case 39:
      in.request_exit_do();
      break;
    case 40:
      in.request_exit_while();
      break;
    case 41:
    case 42:
      in.request_exit_sub();
      break;
    case 43:
      in.request_goto((*s.as<stmt::Goto>()).label);
      break;
    case 44:
      break;
    case 45: {
      const auto& d = (*s.as<stmt::DataBlock>());
      auto values = collect_expression_values(d.values, in);
      in.file_handles().register_data_block(d.name, std::move(values));
      break;
    }
    case 46: {
      const auto& o = (*s.as<stmt::OpenData>());
      if (auto st = in.file_handles().open_data(o.handle, o.name); !st.ok())
        in.raise("OPEN DATA", st.error());
      break;
    }
    case 47: {
      const auto& o = (*s.as<stmt::OpenFile>());
      const std::string name = eval_expression(*o.path, in).display();
      if (in.has_ended()) break;
      if (auto st = in.file_handles().open_file(o.handle, name, static_cast<builtins::FileMode>(o.mode),
                                                in.file_system());
          !st.ok())
        in.raise("OPEN", st.error());
      break;
    }
    case 48:
      exec_read((*s.as<stmt::Read>()), in);
      break;
    case 49: {
      const auto& l = (*s.as<stmt::LineInput>());
      auto line = in.file_handles().read_line(l.handle);
      if (!line.ok()) {
        in.raise("LINE INPUT", line.error());
        break;
      }
      in.set_variable(l.variable, Value(line->value_or(std::string())));
      break;
    }
    case 50: {
      const auto& p = (*s.as<stmt::PrintFile>());
      auto values = collect_expression_values(p.items, in);
      if (in.has_ended()) break;
      if (auto st = in.file_handles().write_line(p.handle, join_display(values, " ")); !st.ok())
        in.raise("PRINT #", st.error());
      break;
    }
    case 51:
      for (auto h : (*s.as<stmt::Close>()).handles) (void)in.file_handles().close(h, in.file_system());
      break;
    case 52:
      in.file_handles().restore((*s.as<stmt::Restore>()).handle);
      break;
    case 53: {
      const auto& st = (*s.as<stmt::SaveText>());
      const std::string path = eval_expression(*st.path, in).display();
      const std::string text = eval_expression(*st.content, in).display();
      if (in.has_ended()) break;
      if (auto r = in.file_system().write_text(path, text); !r.ok()) in.raise("SAVETEXT", r.error());
      break;
    }
    case 54: {
      const auto& sj = (*s.as<stmt::SaveJson>());
      const std::string path = eval_expression(*sj.path, in).display();
      Value v = eval_expression(*sj.content, in);
      if (in.has_ended()) break;
      if (auto r = in.file_system().write_text(path, value_to_json(v)); !r.ok())
        in.raise("SAVEJSON", r.error());
      break;
    }
    case 55:
      end_top_level(in);
      break;
    case 103:
      exec_for_sprites((*s.as<stmt::ForSprites>()), in);
      break;
    case 104:
      exec_for_collisions((*s.as<stmt::ForCollisions>()), in);
      break;
    case 112:  // BOUNDARY CLEAR
      in.world().clear_boundaries();
      break;
    case 132:  // TIVRANET block
    case 133:  // SYNC
    case 136:  // STOP PLAYER
    case 137:  // STOP HOST
      break;
    case 134:
      in.raise("CALL PLAYER", "CALL PLAYER requires multiplayer mode");
      break;
    case 135:
      in.raise("CALL HOST", "CALL HOST requires multiplayer mode");
      break;
    case 148: {  // FOR PURCHASE: the purchase state has no products until the purchase client exists
      in.clear_exit_for();
      in.set_purchase_index(-1);
      break;
    }
    default:
      if (StatementHandler h = statement_handler(s.kind_index()))
        h(s, in);
      else if (const auto* scene = s.as<stmt::Scene>())
        exec_scene_block(*scene, in);  // no graphics library: the interpreter's own resources only
      else
        not_available(s, in);
      break;
  }
}

void run_program(std::shared_ptr<const Program> program, Interpreter& in) {
  in.set_program_keep_alive(program);
  if (auto st = in.graphics_bus().init_default_screen(); !st.ok())
    std::cerr << "[VavivIror] Warning: Failed to initialize default screen: " << st.error() << "\n";
  const Body& top = program->statements;
  std::size_t pos = 0;
  while (pos < top.size()) {
    if (in.should_stop()) break;
    if (in.pause_flag().load(std::memory_order_relaxed) && !wait_while_paused(in)) break;
    execute_statement(top[pos], in);
    if (const auto& label = in.pending_goto()) {
      if (auto target = find_label(top, *label)) {
        in.clear_goto();
        pos = *target;
        continue;
      }
      const std::string missing = *label;
      in.clear_goto();
      goto_not_found(in, missing);
      break;
    }
    // RETURN, EXIT SUB or EXIT FUNCTION outside any SUB ends the program like END.
    if (in.is_returning()) {
      (void)in.take_return_value();
      end_top_level(in);
      break;
    }
    ++pos;
  }
  // Output files still open are written out rather than lost.
  in.file_handles().close_all(in.file_system());
  in.stop_pattern_playback();
  in.stop_threads();
  in.stop_timers();
  in.stop_audio();
}

// ---------------------------------------------------------------------------------------------------

void run_on_interpreter_thread(const std::function<void()>& body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kInterpreterStackBytes);
  struct Ctx {
    const std::function<void()>* fn;
  } ctx{&body};
  pthread_t th;
  auto entry = [](void* p) -> void* {
    (*static_cast<Ctx*>(p)->fn)();
    return nullptr;
  };
  if (pthread_create(&th, &attr, entry, &ctx) != 0) {
    pthread_attr_destroy(&attr);
    body();  // no thread could be made: run here
    return;
  }
  pthread_attr_destroy(&attr);
  pthread_join(th, nullptr);
}

InterpreterThread::InterpreterThread(std::function<void()> body) : state_(std::make_shared<State>()) {
  state_->body = std::move(body);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kInterpreterStackBytes);
  auto* arg = new std::shared_ptr<State>(state_);
  auto entry = [](void* p) -> void* {
    std::unique_ptr<std::shared_ptr<State>> st(static_cast<std::shared_ptr<State>*>(p));
    (*st)->body();
    (*st)->done.store(true, std::memory_order_release);
    return nullptr;
  };
  pthread_t th;
  if (pthread_create(&th, &attr, entry, arg) == 0) {
    handle_ = th;
    joinable_ = true;
  } else {
    delete arg;
    state_->body();
    state_->done.store(true, std::memory_order_release);
  }
  pthread_attr_destroy(&attr);
}

void InterpreterThread::join() {
  if (joinable_) pthread_join(static_cast<pthread_t>(handle_), nullptr);
  joinable_ = false;
}

InterpreterThread::~InterpreterThread() { join(); }

}  // namespace zv::interpreter

namespace zv::interpreter {
// The executor's case numbers follow the order of the statement kinds.
template <std::size_t I, syntax::KindIndex K>
constexpr bool kind_at = static_cast<std::size_t>(K) == I;
static_assert(kind_at<0, syntax::KindIndex::Assignment> && kind_at<7, syntax::KindIndex::SelectCase> &&
              kind_at<13, syntax::KindIndex::Call> && kind_at<14, syntax::KindIndex::CallTimer> &&
              kind_at<22, syntax::KindIndex::SetState> && kind_at<23, syntax::KindIndex::Dim> &&
              kind_at<29, syntax::KindIndex::Queue> && kind_at<37, syntax::KindIndex::Cooldown> &&
              kind_at<44, syntax::KindIndex::Label> && kind_at<45, syntax::KindIndex::DataBlock> &&
              kind_at<55, syntax::KindIndex::End> && kind_at<103, syntax::KindIndex::ForSprites> &&
              kind_at<104, syntax::KindIndex::ForCollisions> &&
              kind_at<112, syntax::KindIndex::BoundaryClear> &&
              kind_at<132, syntax::KindIndex::TivranetBlock> && kind_at<135, syntax::KindIndex::CallHost> &&
              kind_at<137, syntax::KindIndex::StopHost> && kind_at<148, syntax::KindIndex::ForPurchase>);
}  // namespace zv::interpreter
