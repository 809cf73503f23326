// The fast way of each form (syntax/forms.h), one function per form. A fast way runs while its run-time
// guards hold; when one does not, it answers "not done here" in the one way every form does: having
// changed nothing a program can see, it hands the node to its general meaning, which then does all of
// the work as if no fast way had been tried. Expression forms make a number (FastNumber) without a
// Value in between; none is that answer.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "builtins/function.h"
#include "interpreter/element_access.h"
#include "interpreter/exec.h"
#include "interpreter/exec_internal.h"
#include "interpreter/number_condition.h"
#include "interpreter/number_ops.h"
#include "interpreter/site_memo.h"
#include "syntax/core_statements.h"
// Inlining hints, here and in number_condition.h: removing them costs +37 % on count.
// Its branch hints are of the interpreter's group, measured as a whole (interpreter.h).
#include "util/inline.h"

namespace zv::interpreter {

using namespace syntax;
using core::NameKey;

namespace {

NameKey key_of(const LValue::Variable& v) { return NameKey(v.name, v.hash, v.symbol); }

const stmt::Assignment& assignment_of(const Statement& s) { return *s.as<stmt::Assignment>(); }

// ---- expressions ----

using element_access::variable_number;  // Variable: a number read where it is stored

// variable_number out of line, for the reads that seldom need it.
ZV_NOINLINE FastNumber variable_number_elsewhere(Symbol symbol, Interpreter& in) { return variable_number(symbol, in); }

// Counter: the number the counter of a loop around the read holds, read where the loop keeps it while
// that is the binding a read of the name finds (a global without its lock); else as a Variable.
ZV_ALWAYS_INLINE inline FastNumber counter_number(Symbol symbol, std::uint32_t slot, Interpreter& in) {
  auto& vars = in.variables();
  if (core::VariableRegistry::KeptPlace* p = in.counter_place(slot); vars.still_found(*p)) {
    if (const Value* v = vars.kept_local(*p)) {
      if (const double* d = v->as_float()) return FastNumber::of_float(*d);
    } else if (const FastNumber n = p->global->read_number_as<FastNumber>(FastNumber::of_integer,
                                                                          FastNumber::of_float)) {
      return n;
    }
  }
  return variable_number_elsewhere(symbol, in);
}

// The indices of an Element form, when no function has its name (NAME(…) then reads an element).
using Indices = std::array<std::uint64_t, 4>;
ZV_ALWAYS_INLINE inline bool element_indices(const Expr::Call& c, Interpreter& in, Indices& idx) {
  if (in.functions().may_have(c.hash)) return false;
  for (std::size_t i = 0; i < c.args.size(); ++i)
    if (!element_access::index_of(in, *c.args[i], idx[i])) return false;
  return true;
}

// Element: NAME(i, …) read in place when no function has the name and NAME holds an array.
ZV_ALWAYS_INLINE inline bool element(const Expr& e, Interpreter& in, Value& out) {
  const auto& c = std::get<Expr::Call>(e.node);
  Indices idx;
  return element_indices(c, in, idx) && element_access::element(in, c.symbol, {idx.data(), c.args.size()}, out);
}

// ElementField: NAME(i).FIELD read in place from the object at NAME(i); `tag` is FIELD's.
ZV_ALWAYS_INLINE inline bool element_field(const Expr& e, std::uint64_t tag, Interpreter& in, Value& out) {
  const auto& m = std::get<Expr::Member>(e.node);
  const auto& c = std::get<Expr::Call>(m.object->node);
  if (in.functions().may_have(c.hash)) return false;
  std::uint64_t index = 0;
  if (!element_access::index_of(in, *c.args[0], index)) return false;
  return element_access::element_field(in, c.symbol, index, m.key, tag, out);
}

// An Element step of Index::Many.
ZV_NOINLINE FastNumber elements_number(const NumberStep& s, Interpreter& in) {
  const auto& c = std::get<Expr::Call>(s.expr().node);
  Indices idx;
  if (!element_indices(c, in, idx)) return {};
  return element_access::element_number(in, c.symbol, {idx.data(), c.args.size()});
}

// Element and ElementField when the element or field is a number. Out of line, so that the loop that
// runs a number form's code keeps a small frame. `kept`: the code's kept operands, where an index
// read is kept for later steps (NumberStep::index_keep) or taken from.
ZV_NOINLINE FastNumber element_number(const NumberStep& s, Interpreter& in, FastNumber* kept) {
  std::uint64_t index = 0;
  switch (s.index) {
    case NumberStep::Index::Variable: {
      if (in.functions().may_have(s.hash())) return {};
      const FastNumber i = variable_number(static_cast<Symbol>(s.tag), in);
      if (!i) return {};
      index = static_cast<std::uint64_t>(i.to_integer());
      if (s.index_keep() && kept) kept[s.index_keep() - 1] = FastNumber::of_integer(static_cast<std::int64_t>(index));
      break;
    }
    case NumberStep::Index::Counter: {
      if (in.functions().may_have(s.hash())) return {};
      const FastNumber i = counter_number(static_cast<Symbol>(s.tag), s.counter_slot(), in);
      if (!i) return {};
      index = static_cast<std::uint64_t>(i.to_integer());
      if (s.index_keep() && kept) kept[s.index_keep() - 1] = FastNumber::of_integer(static_cast<std::int64_t>(index));
      break;
    }
    case NumberStep::Index::Kept:
      if (in.functions().may_have(s.hash())) return {};
      index = static_cast<std::uint64_t>(kept[s.index_keep() - 1].integer);
      break;
    case NumberStep::Index::Number:
      if (in.functions().may_have(s.hash())) return {};
      index = s.tag;
      break;
    case NumberStep::Index::Many:
      return elements_number(s, in);
  }
  return element_access::element_number(in, s.symbol, {&index, 1});
}
ZV_NOINLINE FastNumber element_field_number(const Expr& e, std::uint64_t tag, Interpreter& in) {
  Value v;
  if (!element_field(e, tag, in, v) || !v.is_number()) return {};
  return FastNumber::of(v);
}

// A field of the element an update is made on: a missing field reads 0; none for another kind of value.
FastNumber own_field(const NumberStep& s, const core::FieldMap& fields) {
  const auto& m = std::get<Expr::Member>(s.expr().node);
  const auto it = fields.find(m.key, s.tag);
  if (it == fields.end()) return FastNumber::of_integer(0);
  if (!it->second.is_number()) return {};
  return FastNumber::of(it->second);
}

// Runs the code of a number form (the forms Number to Logic, syntax/forms.h), step by step; none as
// soon as a step must hand over to the general way. `fields`: the element an update is made on, for its
// OwnField steps. `kept_out`: where the kept operands go, for a caller that takes a kept index from them.
FastNumber run_code(NumberCode code, Interpreter& in, const core::FieldMap* fields = nullptr,
                    FastNumber* kept_out = nullptr) {
  // The top of the stack is kept apart, in registers: most steps change only it.
  FastNumber below[kMaxNumberStack];
  std::size_t depth = 0;  // the operands below the top
  FastNumber top{};
  FastNumber own_kept[kKeptOperands];  // operands read once for later Again steps
  FastNumber* const kept = kept_out ? kept_out : own_kept;
  const NumberStep* s = code.first;
  for (const NumberStep* const end = s + code.count; s != end; ++s) {
    FastNumber operand;
    switch (s->kind) {
      case NumberStep::Kind::Number:
        operand = FastNumber::of_float(s->number());
        break;
      case NumberStep::Kind::Variable:
        operand = variable_number(s->symbol, in);
        break;
      case NumberStep::Kind::Counter:
        operand = counter_number(s->symbol, s->counter_slot(), in);
        break;
      case NumberStep::Kind::Element:
        operand = element_number(*s, in, kept);
        break;
      case NumberStep::Kind::ElementField:
        operand = element_field_number(s->expr(), s->tag, in);
        break;
      case NumberStep::Kind::OwnField:
        operand = own_field(*s, *fields);
        break;
      case NumberStep::Kind::Again:
        operand = kept[s->keep - 1];
        break;
      case NumberStep::Kind::Negate:
        top = negated(top);
        continue;
      case NumberStep::Kind::Operator:
        top = combined_numbers(s->op(), below[--depth], top);
        if (!top) return {};
        continue;
      case NumberStep::Kind::OperatorNumber:
        top = with_literal(s->op(), top, s->number(), static_cast<std::int64_t>(s->tag));
        if (!top) return {};
        continue;
      case NumberStep::Kind::Logic:
        top = logic_numbers(s->op(), below[--depth], top);
        continue;
    }
    if (!operand) return {};  // an operand that is no number read where it is stored
    if (s->keep) kept[s->keep - 1] = operand;
    if (s != code.first) below[depth++] = top;
    top = operand;
  }
  return top;
}

// The literal steps after `s` up to `end` (OperatorNumber) combined in turn with `n`, the number made
// by step `s`; none once one declines.
ZV_ALWAYS_INLINE inline FastNumber with_literals(FastNumber n, const NumberStep* s, const NumberStep* end) {
  while (n && ++s != end) n = with_literal(s->op(), n, s->number(), static_cast<std::int64_t>(s->tag));
  return n;
}

// The step that combines a pair's two numbers (Operator or Logic).
ZV_ALWAYS_INLINE inline FastNumber combined_by(const NumberStep& step, FastNumber left, FastNumber right) {
  return step.kind == NumberStep::Kind::Logic ? logic_numbers(step.op(), left, right)
                                              : combined_numbers(step.op(), left, right);
}

// The end of a pair once its two chains are made: the combining `step`, then the literals after it up
// to `end`.
ZV_ALWAYS_INLINE inline FastNumber pair_end(const NumberStep* step, const NumberStep* end, FastNumber left,
                                            FastNumber right) {
  return with_literals(combined_by(*step, left, right), step, end);
}

// run_code's own loops (run_chain, run_pair, run_tests): run_code for every code costs +36 % on update.

// Runs a chain (CodeShape::Chain) of `count` steps: its operand, then each literal combined in turn.
// `kept`: the operands a pair's first chain keeps for an Again step of its second.
ZV_ALWAYS_INLINE inline FastNumber run_chain(const NumberStep* s, std::uint32_t count, Interpreter& in,
                                                   FastNumber* kept = nullptr) {
  FastNumber top;
  switch (s->kind) {
    case NumberStep::Kind::Variable:
      top = variable_number(s->symbol, in);
      break;
    case NumberStep::Kind::Counter:
      top = counter_number(s->symbol, s->counter_slot(), in);
      break;
    case NumberStep::Kind::Number:
      top = FastNumber::of_float(s->number());
      break;
    case NumberStep::Kind::Again:
      top = kept[s->keep - 1];
      break;
    default:
      top = element_number(*s, in, kept);
      break;
  }
  if (s->keep && kept) kept[s->keep - 1] = top;
  return with_literals(top, s, s + count);
}

// Runs a pair (CodeShape::Pair): both chains, then the step that combines them at `combine`.
ZV_ALWAYS_INLINE inline FastNumber run_pair(NumberCode code, std::uint32_t combine, Interpreter& in,
                                                FastNumber* kept_out) {
  FastNumber own_kept[kKeptOperands]{};
  FastNumber* const kept = kept_out ? kept_out : own_kept;
  const FastNumber left = run_chain(code.first, code.second, in, kept);
  if (!left) return {};
  const FastNumber right = run_chain(code.first + code.second, combine - code.second, in, kept);
  if (!right) return {};
  return combined_by(code.first[combine], left, right);
}

// Runs a pair followed by literals (CodeShape::PairThen).
ZV_NOINLINE FastNumber run_pair_then(NumberCode code, Interpreter& in, FastNumber* kept) {
  const NumberStep* const combine = code.first + code.tail - 1u;
  return with_literals(run_pair(code, code.tail - 1u, in, kept), combine, code.first + code.count);
}

// Runs a code that tests one operand twice (CodeShape::Tests): the operand read once, then both
// comparisons made on it (as with_literal makes them) and joined (as logic_numbers joins them).
ZV_ALWAYS_INLINE inline FastNumber run_tests(const NumberStep* s, Interpreter& in, FastNumber* kept) {
  const FastNumber x = run_chain(s, 1, in, kept);
  if (!x) return {};
  const double d = x.to_number();
  const bool a = compares(s[1].op(), d, s[1].number());
  const bool b = compares(s[3].op(), d, s[3].number());
  return FastNumber::of_integer(s[4].op() == BinaryOp::And ? a && b : a || b);
}
// run_tests out of line, for the expressions other than an IF's condition.
ZV_NOINLINE FastNumber run_tests_apart(const NumberStep* s, Interpreter& in, FastNumber* kept) {
  return run_tests(s, in, kept);
}

// The number an expression of a number form makes; none when the general way must decide. `kept`: where
// the code keeps its operands, for a caller that takes a kept index from them.
// `kTestsHere`: a code of CodeShape::Tests run in place (for an IF's condition) rather than out of line.
template <bool kTestsHere = false>
ZV_ALWAYS_INLINE inline FastNumber fast_number(const Expr& e, Interpreter& in, FastNumber* kept = nullptr) {
  switch (e.code.shape) {
    case CodeShape::Chain:
    case CodeShape::VariableLiteral:
      return run_chain(e.code.first, e.code.count, in, kept);
    case CodeShape::Pair:
      return run_pair(e.code, e.code.count - 1, in, kept);
    case CodeShape::PairThen:
      return run_pair_then(e.code, in, kept);
    case CodeShape::Tests:
      return kTestsHere ? run_tests(e.code.first, in, kept) : run_tests_apart(e.code.first, in, kept);
    case CodeShape::Stack:
      break;
  }
  return run_code(e.code, in, nullptr, kept);
}

// fast_number of a statement's value, where a literal is common (X = 0, A(i) = 1, X = X + 1).
ZV_ALWAYS_INLINE inline FastNumber value_number(const Expr& e, Interpreter& in, FastNumber* kept = nullptr) {
  if (e.form == ExprForm::Number) return FastNumber::of_float(e.code.first->number());
  return fast_number(e, in, kept);
}

// The indices of a StoreElement target, all numbers or variables; false when one is no number.
ZV_ALWAYS_INLINE inline bool store_indices(const LValue::Index& x, Interpreter& in, Indices& idx) {
  const std::size_t n = x.indices.size();
  bool read = element_access::index_of(in, *x.indices[0], idx[0]);
  for (std::size_t i = 1; read && i < n; ++i) read = element_access::index_of(in, *x.indices[i], idx[i]);
  return read;
}

// StoreElement of a value that its code does not make: evaluated, then stored into the element in place
// where it can be, else the general way.
void store_element_value(const Statement& s, Interpreter& in) {
  const auto& a = assignment_of(s);
  Value value = eval_expression(*a.value, in);
  if (in.has_ended()) [[unlikely]]
    return;
  const auto& x = std::get<LValue::Index>(a.target->node);
  Indices idx;
  if (store_indices(x, in, idx) &&
      element_access::store_element(in, std::get<LValue::Variable>(x.base->node).symbol, {idx.data(), x.indices.size()},
                                    value))
    return;
  assign_value(*a.target, std::move(value), in);
}

// eval_expression of a node that has a fast way.
Value eval_form(const Expr& e, Interpreter& in) {
  Value out;
  switch (e.form) {
    case ExprForm::Number:
      return Value(e.code.first->number());
    case ExprForm::Variable:  // a mutation is read through its registration, the general way
      if (in.variables().copy_at(e.code.first->symbol, out) && out.kind() != core::ValueKind::Mutation)
        return out;
      break;
    case ExprForm::Element:
      if (element(e, in, out)) return out;
      break;
    case ExprForm::ElementField:
      if (element_field(e, e.code.first->tag, in, out)) return out;
      break;
    case ExprForm::Negate:
    case ExprForm::Arithmetic:
    case ExprForm::Logic:
      if (const FastNumber n = fast_number(e, in)) return n.value();
      break;
    case ExprForm::General:
      break;
  }
  return eval_general(e, in);
}

}  // namespace

// eval_expression of an Arithmetic chain (`n - 1`), the commonest argument.
Value forms::eval_chain(const Expr& e, Interpreter& in) {
  if (const FastNumber n = run_chain(e.code.first, e.code.count, in)) return n.value();
  return eval_general(e, in);
}

namespace {

// X's number updated where it is stored: `make` gives the new number from the old one; false when X
// holds no number where a read finds it, or `make` declines.
template <typename Make>
ZV_ALWAYS_INLINE inline bool update_variable_number(Interpreter& in, Symbol symbol, Make&& make) {
  return in.variables().update_number_at(symbol, [&](Value& x) ZV_ALWAYS_INLINE {
    const FastNumber n = make(FastNumber::of(x));
    if (!n) return false;
    Value next = n.value();
    swap(x, next);  // the number replaced goes with `next`, with nothing to release
    return true;
  });
}

// AssignNumber of `X = X op chain [literals]` (StmtFormData::updates_target): the chain made first, then X
// combined with it and updated where it is stored, read and written in one look. The code reads and
// changes nothing else, so that reading X after the chain gives what reading it first would. Where the
// update declines (X no number, a local hiding it, a BYREF parameter, a constant, an answer the general operator
// must give), the general way makes the whole value again.
void update_target(const stmt::Assignment& a, Interpreter& in) {
  const NumberCode code = a.value->code;
  const std::uint32_t combine = code.shape == CodeShape::PairThen ? code.tail - 1u : code.count - 1u;
  const FastNumber right = run_chain(code.first + 1, combine - 1u, in);
  const auto& v = std::get<LValue::Variable>(a.target->node);
  if (right) {
    if (update_variable_number(in, v.symbol, [&](FastNumber x) ZV_ALWAYS_INLINE {
          return pair_end(code.first + combine, code.first + code.count, x, right);
        }))
      return;
  }
  exec_assignment(a, in);
}

// AssignNumber where the number cannot be stored in place: assigned by name, the general way.
void assign_number_by_name(const stmt::Assignment& a, FastNumber n, Interpreter& in) {
  in.set_variable(key_of(std::get<LValue::Variable>(a.target->node)), n.value());
}

}  // namespace

Value eval_expression(const Expr& e, Interpreter& in) {
  if (e.form == ExprForm::General) return eval_general(e, in);  // without a frame of its own
  if (e.form == ExprForm::Arithmetic && is_chain_shape(e.code.shape)) return forms::eval_chain(e, in);
  return eval_form(e, in);
}

// ---- statements ----

namespace {

// AssignNumber of a value made whole: X = e, the number stored where X lives.
void assign_made_number(const Statement& s, Interpreter& in) {
  const auto& a = assignment_of(s);
  const FastNumber n = value_number(*a.value, in);
  if (!n) return exec_assignment(a, in);
  const auto& v = std::get<LValue::Variable>(a.target->node);
  if (in.variables().assign_number_bits_at(v.symbol, static_cast<std::uint64_t>(n.integer), !n.is_integer()))
    return;
  assign_number_by_name(a, n, in);
}

}  // namespace

namespace forms {

// AssignNumber: X = e, the number stored where X lives.
void assign_number(const Statement& s, Interpreter& in) {
  if (s.form_data.updates_target) return update_target(assignment_of(s), in);
  assign_made_number(s, in);
}

}  // namespace forms

namespace {

// Whether evaluating the expression can change no variable, so that when it is evaluated makes no
// difference to what a plain variable read beside it gives. A call qualifies when it reaches a pure
// builtin or an array element (a name that is not a function at all raises, which assigns nothing).
bool side_effect_free(const Expr& e, Interpreter& in) {
  switch (e.node.index()) {
    case kExprKind<Expr::Number>:
    case kExprKind<Expr::Str>:
    case kExprKind<Expr::Variable>:
      return true;
    case kExprKind<Expr::RangeLiteral>: {
      const auto& r = std::get<Expr::RangeLiteral>(e.node);
      for (const ExprList* list : {&r.from, &r.to})
        for (const Expr* c : *list)
          if (!side_effect_free(*c, in)) return false;
      return true;
    }
    case kExprKind<Expr::CoordLiteral>:
      for (const Expr* c : std::get<Expr::CoordLiteral>(e.node).components)
        if (!side_effect_free(*c, in)) return false;
      return true;
    case kExprKind<Expr::MutationLiteral>:
      for (const auto& p : std::get<Expr::MutationLiteral>(e.node).points)
        if (!side_effect_free(*p.first, in) || !side_effect_free(*p.second, in)) return false;
      return true;
    case kExprKind<Expr::Member>:
      return side_effect_free(*std::get<Expr::Member>(e.node).object, in);
    case kExprKind<Expr::Index>: {
      const auto& x = std::get<Expr::Index>(e.node);
      if (!side_effect_free(*x.target, in)) return false;
      for (const Expr* c : x.indices)
        if (!side_effect_free(*c, in)) return false;
      return true;
    }
    case kExprKind<Expr::Unary>:
      return side_effect_free(*std::get<Expr::Unary>(e.node).operand, in);
    case kExprKind<Expr::Binary>: {
      const auto& b = std::get<Expr::Binary>(e.node);
      return side_effect_free(*b.left, in) && side_effect_free(*b.right, in);
    }
    case kExprKind<Expr::Call>: {
      const auto& c = std::get<Expr::Call>(e.node);
      for (const Expr* a : c.args)
        if (!side_effect_free(*a, in)) return false;
      return call_reaches_no_user_code(in, c);
    }
    default:
      return false;
  }
}

// What side_effect_free last answered for an expression, per thread: the answer depends only on the
// tree and on what the names of its calls reach.
thread_local SiteMemo<bool> t_side_effects;

bool side_effect_free_remembered(const Expr& e, Interpreter& in) {
  if (e.form == ExprForm::Number || e.form == ExprForm::Variable) return true;
  if (!in.fast_ways()) return side_effect_free(e, in);
  return t_side_effects.get(&e, in.functions(), [&] { return side_effect_free(e, in); });
}

// AddInPlace once no number was added where it is stored: the general way, with texts appended in
// place.
ZV_NOINLINE void add_in_place_by_value(const Statement& s, Interpreter& in) {
  const auto& a = assignment_of(s);
  const auto& b = std::get<Expr::Binary>(a.value->node);
  if (!side_effect_free_remembered(*b.right, in)) return exec_assignment(a, in);
  const NameKey name = key_of(std::get<LValue::Variable>(a.target->node));
  const bool add = b.op == BinaryOp::Add;
  Value right = eval_expression(*b.right, in);
  if (in.has_ended()) [[unlikely]]
    return;  // the right side raised: nothing is assigned
  std::optional<std::string> failed;  // a joined text over the size limit: the variable keeps its value
  auto apply = [&](Value current, Value r) -> std::optional<Value> {
    if (!add) return Value::sub(std::move(current), std::move(r));
    auto sum = Value::add(std::move(current), std::move(r));
    if (!sum.ok()) {
      failed = sum.error();
      return std::nullopt;
    }
    return std::move(sum).value();
  };
  const bool done = in.variables().update_in_place(name, [&](Value& v) {
    if (const FastNumber n = combined_values(b.op, v, right)) [[likely]] {
      v = n.value();
      return true;
    }
    if (v.kind() == core::ValueKind::Mutation) return false;  // a registered mutation reads fresh points
    if (add && v.is_string()) {  // appended in place; `v` stays whole on failure
      if (auto appended = v.append_text(right); !appended.ok()) failed = std::move(appended).error();
      return true;
    }
    if (auto next = apply(v, right)) v = std::move(*next);
    return true;
  });
  if (!done && !failed) {
    if (auto next = apply(in.get_variable(name), std::move(right))) in.set_variable(name, std::move(*next));
  }
  if (failed) in.raise("", *failed);
}

// The index an Element step of one index reads (Index::Variable, Counter or Number); false when the
// general way must decide (a function of NAME's name, an index that is no number).
ZV_ALWAYS_INLINE inline bool one_index(const NumberStep& s, Interpreter& in, std::uint64_t& index) {
  if (in.functions().may_have(s.hash())) return false;
  FastNumber i;
  switch (s.index) {
    case NumberStep::Index::Counter:
      i = counter_number(static_cast<Symbol>(s.tag), s.counter_slot(), in);
      break;
    case NumberStep::Index::Variable:
      i = variable_number(static_cast<Symbol>(s.tag), in);
      break;
    case NumberStep::Index::Number:
      index = s.tag;
      return true;
    default:
      return false;
  }
  if (!i) return false;
  index = static_cast<std::uint64_t>(i.to_integer());
  return true;
}

// StoreElement of `A(i) = A(i) op chain [literals]` (StmtFormData::updates_target): the index and the
// chain made first, then A(i) read, combined and stored in one look at A. The code reads and changes
// nothing else, so that reading A(i) after the chain gives what reading it first would. False, with
// nothing stored, where the general store must make the whole value again; where only the store in place
// declines, the number made is stored the general way.
bool update_element(const Statement& st, Interpreter& in) {
  const auto& a = assignment_of(st);
  const NumberCode code = a.value->code;
  const NumberStep& first = *code.first;
  std::uint64_t index = 0;
  if (!one_index(first, in, index)) return false;
  FastNumber kept[kKeptOperands];  // the second chain reads only the index kept here (no Again step)
  if (first.index_keep()) kept[first.index_keep() - 1] = FastNumber::of_integer(static_cast<std::int64_t>(index));
  const std::uint32_t combine = code.shape == CodeShape::PairThen ? code.tail - 1u : code.count - 1u;
  const FastNumber right = run_chain(code.first + 1, combine - 1u, in, kept);
  if (!right) return false;
  FastNumber n{};
  const auto done = element_access::update_number(
      in, first.symbol, index,
      [&](FastNumber left) { return pair_end(code.first + combine, code.first + code.count, left, right); }, n);
  if (done == element_access::Update::Declined) return false;
  if (done == element_access::Update::Made) assign_value(*a.target, n.value(), in);
  return true;
}

}  // namespace

namespace forms {

// AddInPlace: `X = X + e` and `X = X - e` where e has no side effects: X is updated where it is
// stored, so that appending to a long text does not copy it.
void add_in_place(const Statement& s, Interpreter& in) {
  const auto& a = assignment_of(s);
  const auto& b = std::get<Expr::Binary>(a.value->node);
  const auto& target = std::get<LValue::Variable>(a.target->node);
  // A number made by its code was read, with nothing called, where it is stored: when the variable
  // holds no number, the general way below may read it again.
  if (is_number_form(b.right->form)) {
    if (const FastNumber r = value_number(*b.right, in)) {
      if (update_variable_number(in, target.symbol,
                                 [&](FastNumber x) ZV_ALWAYS_INLINE { return combined_numbers(b.op, x, r); }))
        return;
    }
  }
  add_in_place_by_value(s, in);
}

}  // namespace forms

namespace {

// StoreElement of a value made whole: the value evaluated first, then stored into the element in place.
// A number made by its code is stored as it is, without a Value in between.
void store_made_element(const Statement& s, Interpreter& in) {
  const auto& a = assignment_of(s);
  FastNumber kept[kKeptOperands]{};
  const FastNumber number = is_number_form(a.value->form) ? value_number(*a.value, in, kept) : FastNumber{};
  if (!number) return store_element_value(s, in);
  const auto& x = std::get<LValue::Index>(a.target->node);
  Indices idx;
  // The index as the code read it, when it did (the code changed nothing since).
  const std::uint8_t slot = s.form_data.index_kept;
  if (slot) idx[0] = static_cast<std::uint64_t>(kept[slot - 1].integer);
  if ((slot || store_indices(x, in, idx)) &&
      element_access::store_number(in, std::get<LValue::Variable>(x.base->node).symbol, {idx.data(), x.indices.size()},
                                   number))
    return;
  assign_value(*a.target, number.value(), in);
}

}  // namespace

namespace forms {

// StoreElement: A(i, …) = e.
void store_element(const Statement& s, Interpreter& in) {
  if (s.form_data.updates_target && update_element(s, in)) return;
  store_made_element(s, in);
}

}  // namespace forms

namespace {

// A(i).F = e, the value evaluated first, then stored into the field in place; `tag` is util::name_tag
// of F.
void store_into_field(const Statement& s, Interpreter& in, std::uint64_t tag) {
  const auto& a = assignment_of(s);
  Value value = eval_expression(*a.value, in);
  if (in.has_ended()) return;
  const auto& m = std::get<LValue::Member>(a.target->node);
  const auto& x = std::get<LValue::Index>(m.base->node);
  std::uint64_t index = 0;
  if (element_access::index_of(in, *x.indices[0], index) &&
      element_access::store_element_field(in, std::get<LValue::Variable>(x.base->node).symbol, index, m.field,
                                          tag, value))
    return;
  assign_value(*a.target, std::move(value), in);
}

}  // namespace

namespace forms {

// StoreElementField: A(i).F = e.
void store_element_field(const Statement& s, Interpreter& in) { store_into_field(s, in, s.form_data.field_tag); }

// UpdateFields: A(i).F = numbers, variables and fields of A(i), made in one look at the element when
// every value it meets is a number; else as a StoreElementField. Within the look the steps read no
// other container and take no other lock.
void update_fields(const Statement& s, Interpreter& in) {
  const ElementUpdate& update = *s.form_data.update;
  const auto& target = std::get<LValue::Member>(assignment_of(s).target->node);
  const auto& element = std::get<LValue::Index>(target.base->node);
  const auto& array = std::get<LValue::Variable>(element.base->node);
  std::uint64_t index = 0;
  bool done = false;
  if (!in.functions().may_have(array.hash) && element_access::index_of(in, *element.indices[0], index)) {
    in.variables().visit_held_at(array.symbol, [&](const Value& v, bool held) {
      const core::ArrayRef* a = v.as_array();
      if (!a) return;
      core::FieldMap* fields = core::lone_element_fields(*a, index, held);
      if (!fields) return;
      const FastNumber result =
          run_code(NumberCode{update.steps.data(), static_cast<std::uint32_t>(update.steps.size()), CodeShape::Stack, 0}, in, fields);
      if (!result) return;
      const auto it = fields->find(target.field, update.field_tag);
      if (it == fields->end() || !it->second.is_number()) return;  // a new field, or an old value to release
      it->second = result.value();
      done = true;
    });
  }
  if (!done) store_into_field(s, in, update.field_tag);
}

bool condition_holds_generally(const Expr& condition, Interpreter& in) {
  return eval_general(condition, in).is_truthy();
}

FastNumber condition_number(const Expr& condition, Interpreter& in) {
  return fast_number<true>(condition, in);
}

// IfNumber: each condition tested by number_condition_holds, its code made in place.
void if_number(const Statement& s, Interpreter& in) {
  const auto& f = *s.as<stmt::If>();
  auto code = [&](const Expr& c) ZV_ALWAYS_INLINE { return fast_number<true>(c, in); };
  auto holds = [&](const Expr& condition) ZV_ALWAYS_INLINE {
    return number_condition_holds(condition, in, code);
  };
  if (holds(*f.condition)) return execute_block(f.then_body, in);
  if (!f.elseif_clauses.empty() || f.else_body) run_else(f, in, holds);
}

}  // namespace forms

}  // namespace zv::interpreter
