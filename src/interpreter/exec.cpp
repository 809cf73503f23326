// The statement executor: statement lists, GOTO, the checks every statement passes, and the general
// meaning of assignment, declarations and control flow. A statement runs its form's fast way when it has
// one (forms.cpp), else, for the hot kinds (FOR, IF, RETURN), its meaning here, else the handler
// installed for its kind (statement_handlers.h); this file installs the handlers of its own kinds.
// Expressions are evaluated in eval.cpp, calls in calls.cpp.
#include "interpreter/exec.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <iostream>
#include <limits>
#include <new>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "builtins/filehandle.h"
#include "builtins/function.h"
#include "builtins/input_state.h"
#include "core/error_output.h"
#include "core/friendly_error.h"
#include "interpreter/debug_hook.h"
#include "interpreter/exec_internal.h"
#include "interpreter/graphics_bus.h"
#include "interpreter/graphics_records.h"
#include "interpreter/number_condition.h"
#include "interpreter/statement_handlers.h"
#include "interpreter/trace.h"
#include "sprites/behavior_world.h"
#include "syntax/core_statements.h"
#include "syntax/unstored_reads.h"
// Inlining hints, here and in interpreter.h: removing them costs +6.7 % on calls.
// Its branch hints are of the interpreter's group, measured as a whole (interpreter.h).
#include "util/inline.h"
#include "util/quit_signal.h"

namespace zv::interpreter {

using namespace syntax;
using core::ArrayRef;
using core::Object;

namespace {

std::vector<std::uint64_t> as_unsigned(const IndexList& v) {
  return std::vector<std::uint64_t>(v.begin(), v.end());
}

bool checked_statement(const Statement& s, Interpreter& in);
void exec_for(const stmt::For& f, Interpreter& in);
void exec_if(const stmt::If& f, Interpreter& in);
void exec_return(const stmt::Return& r, Interpreter& in);

// The statement's place, for errors and the debugger.
static_assert(offsetof(Statement, column) == offsetof(Statement, line) + sizeof(Statement::line));
ZV_ALWAYS_INLINE inline void locate(const Statement& s, Interpreter& in) {
  in.set_location_from(&s.line);
  in.set_current_file(s.source_file);
}

// What a statement does, once it has passed its checks: its form's fast way, else, for a hot kind, its
// meaning here, else the handler of its kind (statement_handlers.h).
ZV_ALWAYS_INLINE inline void run_unchecked(const Statement& s, Interpreter& in) {
  switch (s.form) {  // the form's fast way (forms.cpp)
    case StmtForm::General:
      break;
    case StmtForm::AssignNumber:
      return forms::assign_number(s, in);
    case StmtForm::AddInPlace:
      return forms::add_in_place(s, in);
    case StmtForm::StoreElement:
      return forms::store_element(s, in);
    case StmtForm::StoreElementField:
      return forms::store_element_field(s, in);
    case StmtForm::UpdateFields:
      return forms::update_fields(s, in);
    case StmtForm::IfNumber:
      return forms::if_number(s, in);
  }
  static_assert(kHotKinds.size() == 3, "every hot kind has its case below");
  switch (s.kind_index()) {  // else the hot kinds (kHotKinds), without a call between
    case KindIndex::For:
      return exec_for(*s.as<stmt::For>(), in);
    case KindIndex::If:
      return exec_if(*s.as<stmt::If>(), in);
    case KindIndex::Return:
      return exec_return(*s.as<stmt::Return>(), in);
    default:  // else the handler table
      return run_handler(s, in);
  }
}

// The checks every statement passes before it runs: its place, the statement count, the debugger; false
// when it must not run.
ZV_ALWAYS_INLINE inline bool statement_may_run(const Statement& s, Interpreter& in) {
  locate(s, in);
  return in.count_quick_statement() || checked_statement(s, in);
}

// One statement: the checks every statement passes, then what it does (run_unchecked). Made in place
// in run_statement_list, the one loop most statements run from, where a statement whose quick count
// passes skips the checks.
ZV_ALWAYS_INLINE inline void check_and_run(const Statement& s, Interpreter& in) {
  if (!statement_may_run(s, in)) [[unlikely]]
    return;
  run_unchecked(s, in);
}

// Waits while the pause flag is set; false when the run should stop instead.
bool wait_while_paused(Interpreter& in) {
  while (in.pause_flag().load(std::memory_order_relaxed)) {
    if (in.should_stop()) return false;
    sleep_ms(50);
  }
  return true;
}

// The position of the last label named `label` in `body`.
std::optional<std::size_t> find_label(std::span<const Statement> body, const std::string& label) {
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < body.size(); ++i)
    if (const auto* l = body[i].as<stmt::Label>(); l && l->name == label) found = i;
  return found;
}

void goto_not_found(Interpreter& in, const std::string& label) {
  in.raise("GOTO", "GOTO target '" + label + "' not found in current scope",
           "Labels must be defined in the same function or main program block");
}

// What run_statement_list does when the interpreter needs attention before the statement at `next`: null
// to leave the block, else the statement to go on from (a GOTO's target in this block, or `next`).
const Statement* attend(std::span<const Statement> body, const Statement* next, Interpreter& in,
                        bool goto_is_error) {
  if (const auto& label = in.pending_goto()) {
    if (auto target = find_label(body, *label)) {
      in.clear_goto();
      return body.data() + *target;
    }
    if (goto_is_error) {
      const std::string missing = *label;
      in.clear_goto();
      goto_not_found(in, missing);
    }
    return nullptr;
  }
  if (in.should_stop() || in.unwinding()) return nullptr;
  if (in.pause_flag().load(std::memory_order_relaxed) && !wait_while_paused(in)) return nullptr;
  return next;
}

// Before each statement one test, the quick count (Interpreter::count_quick_statement), covers the
// statement's checks and the flags: while it passes the statement just runs; when it fails, the flags
// are looked at (needs_attention), then the statement makes its checks. A RETURN or EXIT leaves the
// block without a call, except from a loop's body (`kLoopBody`), which is seldom left so: there the
// loop's own statements stay fewer. A loop's body answers true when it ran to its end and nothing
// needed attention after its last statement, so that the loop need not look again; every other block
// answers true when it ran to its end with nothing pending (no RETURN, EXIT or GOTO under way, the run
// not stopped). `first` and `end` bound the list's statements (a loop finds them once; a body whose
// last RETURN the caller runs itself ends before it).
template <bool kLoopBody = false>
ZV_ALWAYS_INLINE inline bool run_statement_list(const Statement* const first, const Statement* const end,
                                                Interpreter& in, bool goto_is_error) {
  const Statement* next = first;
  for (;;) {
    if (next != end) [[likely]] {
      if (in.count_quick_statement()) [[likely]] {
        const Statement& s = *next++;
        locate(s, in);
        run_unchecked(s, in);
        continue;
      }
    } else if (in.quick_ahead()) [[likely]] {
      return true;
    }
    if (!kLoopBody && in.unwinding() && !in.pending_goto()) return false;  // as attend would, without the call
    if (in.needs_attention()) {
      const Statement* at = attend({first, end}, next, in, goto_is_error);
      if (!at) return false;
      if (at != next) {  // a GOTO's target
        next = at;
        continue;
      }
      if (next == end) return !kLoopBody;
    } else if (next == end) {
      return true;
    }
    check_and_run(*next++, in);
  }
}

// Ends the loop when the body was abandoned (flags, RETURN, EXIT, pending GOTO).
bool body_abandoned(Interpreter& in) {
  return in.should_stop() || in.unwinding() || in.pending_goto().has_value();
}

}  // namespace

void sleep_ms(std::int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void execute_block(const Body& body, Interpreter& in) {
  (void)run_statement_list(body.data(), body.data() + body.size(), in, false);
}
void execute_block_with_goto(const Body& body, Interpreter& in) {
  (void)run_statement_list(body.data(), body.data() + body.size(), in, true);
}

namespace {
// The value of `s` when it is `RETURN value` (null: another statement, or a RETURN without one).
const Expr* returned_value(const Statement& s) {
  if (!s.form_data.hands_over) return nullptr;  // also every RETURN of a program compiled without forms
  return s.as<stmt::Return>()->value;
}
}  // namespace

const Expr* execute_body(const Body& body, Interpreter& in) {
  const Statement* first = body.data();
  const Statement* const end = first + body.size();
  // A first statement `IF condition THEN RETURN value END IF` (a recursion's base case): while both
  // statements pass with their quick count, the IF is tested here and a RETURN it reaches hands its value
  // over as a last RETURN does. When a count does not pass, the statement runs the usual way. The rest of
  // the body, which then starts after the IF, holds every label a GOTO in it can reach.
  if (first != end && first->form == StmtForm::IfNumber && first->form_data.guard_return &&
      in.count_quick_statement()) {
    const Statement& guard = *first++;
    locate(guard, in);
    const auto& f = *guard.as<stmt::If>();
    auto code = [&](const Expr& c) { return forms::condition_number(c, in); };
    if (forms::number_condition_holds(*f.condition, in, code)) {
      if (in.count_quick_statement()) {
        locate(f.then_body.front(), in);
        return guard.form_data.guard_return;
      }
      execute_block(f.then_body, in);  // the RETURN, after its checks
    }
  }
  const Statement* last = first == end ? nullptr : end - 1;
  const Expr* value = last ? returned_value(*last) : nullptr;
  if (!value) {
    (void)run_statement_list(first, end, in, true);
    return nullptr;
  }
  if (!run_statement_list(first, last, in, true) || !statement_may_run(*last, in)) return nullptr;
  return value;
}

// ---------------------------------------------------------------------------------------------------
// Assignment and declarations

namespace {

Value eval_lvalue(const LValue& lv, Interpreter& in) {
  if (const auto* v = lv.as<LValue::Variable>()) return in.get_variable(core::NameKey(v->name, v->hash, v->symbol));
  if (const auto* x = lv.as<LValue::Index>()) {
    Value base = eval_lvalue(*x->base, in);
    auto idx = collect_index_values(x->indices, in);
    if (in.has_ended()) return Value(std::int64_t{0});
    if (const auto* a = base.as_array()) return a->get(unsigned_view(idx)).value_or(Value(std::int64_t{0}));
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

void set_in_container(Interpreter& in, const Value& container, const IndexList& idx, Value value,
                      const std::string& error_name) {
  if (const auto* a = container.as_array()) {
    if (!a->set(unsigned_view(idx), std::move(value)))
      core::array_index_error(in, error_name, as_unsigned(idx), std::nullopt);
  } else if (const auto* o = container.as_object(); o && idx.size() == 1) {
    o->set_field(std::to_string(idx[0]), std::move(value));
  }
}

}  // namespace

void exec_assignment(const stmt::Assignment& s, Interpreter& in) {
  Value value = eval_expression(*s.value, in);
  if (in.has_ended()) return;  // the value raised: nothing is assigned
  assign_value(*s.target, std::move(value), in);
}

void assign_value(const LValue& target, Value value, Interpreter& in) {
  if (const auto* v = target.as<LValue::Variable>()) {
    in.set_variable(core::NameKey(v->name, v->hash, v->symbol), std::move(value));
    return;
  }
  if (const auto* x = target.as<LValue::Index>()) {
    const LValue& base = *x->base;
    const IndexList idx = collect_index_values(x->indices, in);
    if (in.has_ended()) return;
    if (const auto* bv = base.as<LValue::Variable>()) {
      Value cur = in.get_variable(core::NameKey(bv->name, bv->hash, bv->symbol));
      if (const auto* a = cur.as_array()) {
        if (!a->set(unsigned_view(idx), std::move(value)))
          core::array_index_error(in, bv->name, as_unsigned(idx), a->dimensions());
      } else if (const auto* o = cur.as_object()) {
        if (idx.size() == 1) o->set_field(std::to_string(idx[0]), std::move(value));
      } else {
        Object fresh = Object::new_shared();
        if (idx.size() == 1) fresh.set_field(std::to_string(idx[0]), std::move(value));
        in.set_variable(core::NameKey(bv->name, bv->hash, bv->symbol), Value(std::move(fresh)));
      }
    } else if (const auto* bm = base.as<LValue::Member>()) {
      Value inner = eval_lvalue(*bm->base, in);
      if (const auto* o = inner.as_object())
        if (auto field = o->get_field(bm->field))
          set_in_container(in, *field, idx, std::move(value), bm->field);
    } else {
      const auto& bi = std::get<LValue::Index>(base.node);
      auto idx1 = collect_index_values(bi.indices, in);
      if (in.has_ended()) return;
      Value inner = eval_lvalue(*bi.base, in);
      if (const auto* a = inner.as_array())
        if (auto el = a->get(unsigned_view(idx1)))
          set_in_container(in, *el, idx, std::move(value), "<nested array>");
    }
    return;
  }
  const auto& m = std::get<LValue::Member>(target.node);
  const LValue& base = *m.base;
  if (const auto* bv = base.as<LValue::Variable>()) {
    Value cur = in.get_variable(core::NameKey(bv->name, bv->hash, bv->symbol));
    if (const auto* o = cur.as_object()) {
      o->set_field(m.field, std::move(value));
    } else {
      Object fresh = Object::new_shared();
      fresh.set_field(m.field, std::move(value));
      in.set_variable(core::NameKey(bv->name, bv->hash, bv->symbol), Value(std::move(fresh)));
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
    const IndexList idx = collect_index_values(bi.indices, in);
    if (in.has_ended()) return;
    Value inner = eval_lvalue(*bi.base, in);
    if (const auto* a = inner.as_array()) {
      core::set_element_field(*a, unsigned_view(idx), m.field, std::move(value));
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

namespace {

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
    auto array = ArrayRef::new_filled(std::move(dims), std::move(init), in.shared().memory_ceiling);
    if (!array.ok()) {
      in.raise("DIM", array.error(), "Make the array smaller");
      return;
    }
    in.set_variable(d.name, Value(std::move(array).value()));
  }
}

void exec_push(std::string_view keyword, const std::string& name, const Expr& value_expr, Interpreter& in) {
  Value value = eval_expression(value_expr, in);
  Value cur = in.get_variable(name);
  if (const auto* a = cur.as_array()) {
    // The element past the bound is refused as DIM refuses an array that large.
    if (!a->push(std::move(value))) in.raise(keyword, core::array_too_large_error(), "Make the array smaller");
    return;
  }
  std::vector<Value> one;
  one.push_back(std::move(value));
  in.set_variable(name, Value(ArrayRef::from_vec(std::move(one))));
}

// RETURN, with or without a value (EXIT SUB and EXIT FUNCTION give none).
void exec_return(const stmt::Return& r, Interpreter& in) {
  if (r.value)
    in.set_return_value(eval_expression(*r.value, in));
  else
    in.request_exit_sub();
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
    const std::string& pname = u.params.back().name;
    u.param_numbers.push_back({intern(pname), core::name_hash(pname)});
  }
  u.name_numbers = {intern(u.name), core::name_hash(u.name)};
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

// Whether a condition's value is true; false when evaluating it raised.
bool condition_holds(const Expr& e, Interpreter& in) { return eval_expression(e, in).is_truthy(); }

bool do_condition_holds(const DoCondition& c, Interpreter& in) {
  const bool t = condition_holds(*c.condition, in);
  return c.kind == DoConditionKind::While ? t : !t;
}

ZV_NOINLINE void exec_if(const stmt::If& f, Interpreter& in) {
  run_if(f, in, [&](const Expr& condition) { return condition_holds(condition, in); });
}

// A FOR loop's counter slot (stmt::For::counter_slot) while the loop runs: what the slot held before is
// put back when the loop ends, however it ends.
class CounterSlot {
 public:
  CounterSlot(Interpreter& in, std::uint8_t slot)
      : in_(in), slot_(slot), before_(slot ? in.counter_place(slot - 1u) : core::VariableRegistry::never_found()) {}
  ~CounterSlot() {
    if (slot_) in_.set_counter_place(slot_ - 1u, before_);
  }
  CounterSlot(const CounterSlot&) = delete;
  CounterSlot& operator=(const CounterSlot&) = delete;
  // The reads of the counter in the body find it at `place` (never_found(): by its name).
  void set(core::VariableRegistry::KeptPlace* place) const {
    if (slot_) in_.set_counter_place(slot_ - 1u, place);
  }

 private:
  Interpreter& in_;
  const std::uint8_t slot_;
  core::VariableRegistry::KeptPlace* const before_;
};

// The loop of a FOR, `v` its counter's first value. At the top level of the program (`top`) the counter
// is the program's own variable, stored as an assignment stores it: a global that timers, threads and
// SUBs see and that later assignments change. Inside a body it is the body's own local. Either way the
// loop keeps where its counter is, and the reads of the counter in the body find it there, while a read
// of the name would. A counter that is a pseudo-variable is stored and read by its name; one that is a
// BYREF parameter of the body's own is stored into the caller's variable it is, and keeps no place
// (store_counter); a caller's BYREF parameter of that name is hidden by the body's own counter.
ZV_ALWAYS_INLINE inline void run_for(const stmt::For& f, Interpreter& in, const core::NameKey& counter, bool by_name,
                                     bool top, double v, double end, double step, const CounterSlot& slot) {
  auto& vars = in.variables();
  core::VariableRegistry::KeptPlace place;  // the counter's binding, once the first pass stored it
  const bool up = step >= 0;
  const Statement* const first = f.body.data();
  const Statement* const last = first + f.body.size();
  bool stored = false;  // `v` is already the counter's value
  const bool fast = !by_name && in.fast_ways();
  slot.set(fast ? &place : core::VariableRegistry::never_found());
  const std::array<std::uint64_t, 2> at_for = in.location();
  for (;;) {
    if (!stored) {
      bool refused = false;  // the counter is a BYREF parameter given a constant
      if (fast) {
        refused = !vars.store_counter(counter, v, top, place);
      } else if (top || by_name) {
        in.set_variable(counter, Value(v));
        if (in.has_ended()) break;
      } else {
        refused = !vars.set_local(counter, Value(v));  // the general store: nothing remembered of the binding
      }
      if (refused) [[unlikely]] {
        in.set_location(at_for[0], at_for[1]);
        in.set_variable(counter, Value(v));  // raised as any assignment to it
        break;
      }
      if (in.needs_attention() && (in.should_stop() || in.is_exiting_for())) break;
    }
    // The counter is read back as a variable would be, except that a counter just set reads as set.
    const double x = by_name ? in.get_variable(counter).to_number() : v;
    if (up ? x > end : x < end) break;
    if (!run_statement_list<true>(first, last, in, false) && body_abandoned(in)) break;
    // A number in the loop's own binding, while a read of the name still finds it, is advanced where
    // it is stored.
    if (fast) {
      if (const auto next = vars.advance_counter(place, step)) {
        v = *next;
        stored = true;
        continue;
      }
    }
    stored = false;
    in.set_location(at_for[0], at_for[1]);  // the next value is the FOR's to store
    v = in.get_variable(counter).to_number() + step;
  }
  in.clear_exit_for();
}

ZV_NOINLINE void run_top_for(const stmt::For& f, Interpreter& in, const core::NameKey& counter, bool by_name,
                             double v, double end, double step, const CounterSlot& slot) {
  run_for(f, in, counter, by_name, true, v, end, step, slot);
}

ZV_NOINLINE void exec_for(const stmt::For& f, Interpreter& in) {
  const double start = eval_expression(*f.start, in).to_number();
  const double end = eval_expression(*f.end, in).to_number();
  const double step = f.step ? eval_expression(*f.step, in).to_number() : 1.0;
  const core::NameKey counter(f.counter, core::name_hash(f.counter), intern(f.counter));
  const bool by_name = in.variables().is_pseudo(counter);
  // The reads of the counter in the body find its binding through the loop's slot, given back at the end.
  const CounterSlot slot(in, f.counter_slot);
  if (in.variables().at_top_level()) return run_top_for(f, in, counter, by_name, start, end, step, slot);
  run_for(f, in, counter, by_name, false, start, end, step, slot);
}

// FOR id IN SPRITES(tag): the list is taken once, so sprites the body creates or removes do not change it.
void exec_for_sprites(const stmt::ForSprites& f, Interpreter& in) {
  const std::string tag = eval_expression(*f.tag, in).display();
  if (in.has_ended()) return;
  const std::vector<std::uint16_t> ids = in.world().sprite_ids_with_tag(tag);
  for (const std::uint16_t id : ids) {
    if (in.should_stop()) break;
    in.set_loop_variable(core::NameKey(f.variable), Value(std::int64_t{id}));
    if (in.has_ended()) break;
    execute_block(f.body, in);
    if (body_abandoned(in)) break;
  }
  in.clear_exit_for();
}

// FOR COLLISIONS(a, b): colliding sprite pairs; with a third variable also every sprite touching a
// boundary (b is -1, the third variable the boundary's name).
void exec_for_collisions(const stmt::ForCollisions& f, Interpreter& in) {
  std::vector<sprites::CollisionEntry> entries;
  if (f.boundary_variable) {
    entries = in.world().collision_pairs();
  } else {
    const auto pairs = in.world().collisions_of();
    entries.reserve(pairs.size());
    for (const auto& [a, b] : pairs) entries.push_back(sprites::CollisionEntry{a, b, {}});
  }
  for (auto& e : entries) {
    if (in.should_stop()) break;
    in.set_loop_variable(core::NameKey(f.first_variable), Value(std::int64_t{e.id}));
    if (!in.has_ended()) in.set_loop_variable(core::NameKey(f.second_variable), Value(std::int64_t{e.other}));
    if (f.boundary_variable && !in.has_ended())
      in.set_loop_variable(core::NameKey(*f.boundary_variable), Value(std::move(e.boundary)));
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
// Statements that other parts of the player provide

std::string keyword_of(const Statement& s) { return core::to_upper(s.kind_name()); }

void end_top_level(Interpreter& in) {
  in.reset_yield_budget();
  in.set_ended();
}

ZV_NOINLINE void ask_debugger(DebugHook& debugger, const Statement& s, Interpreter& in) {
  const std::string* file = s.source_file ? s.source_file.get() : in.current_file().get();
  StatementLocation where{file, s.line, s.column};
  if (debugger.should_break(where, in)) debugger.on_break(s, in);
}

// ---------------------------------------------------------------------------------------------------
// The handlers of the executor's own kinds

void exec_assignment_statement(const Statement& s, Interpreter& in) { exec_assignment(*s.as<stmt::Assignment>(), in); }

void exec_while(const Statement& s, Interpreter& in) {
  const auto& w = *s.as<stmt::While>();
  while (!in.should_stop() && !in.is_exiting_while()) {
    if (!condition_holds(*w.condition, in)) break;
    execute_block(w.body, in);
    if (body_abandoned(in)) break;
  }
  in.clear_exit_while();
}

void exec_do_loop(const Statement& s, Interpreter& in) {
  const auto& d = *s.as<stmt::DoLoop>();
  for (;;) {
    if (d.pre_condition && !do_condition_holds(*d.pre_condition, in)) break;
    if (in.should_stop()) break;
    execute_block(d.body, in);
    if (body_abandoned(in)) break;
    if (d.post_condition && !do_condition_holds(*d.post_condition, in)) break;
  }
  in.clear_exit_do();
}

void exec_select_case(const Statement& s, Interpreter& in) {
  const auto& sc = *s.as<stmt::SelectCase>();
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
}

}  // namespace

void exec_nothing(const Statement&, Interpreter&) {}

namespace {

void exec_function_def(const Statement& s, Interpreter& in) {
  const auto& f = *s.as<stmt::FunctionDef>();
  exec_sub_def(f.name, f.params, f.body, true, s, in);
}

void exec_sub_def(const Statement& s, Interpreter& in) {
  const auto& f = *s.as<stmt::SubDef>();
  exec_sub_def(f.name, f.params, f.body, false, s, in);
}

void exec_call(const Statement& s, Interpreter& in) {
  const auto& c = *s.as<stmt::Call>();
  (void)call_user_function(in, c.name, c.args);
}

void exec_dim(const Statement& s, Interpreter& in) { exec_dim(s.as<stmt::Dim>()->decls, in); }
void exec_redim(const Statement& s, Interpreter& in) { exec_dim(s.as<stmt::Redim>()->decls, in); }

void exec_const(const Statement& s, Interpreter& in) {
  const auto& c = *s.as<stmt::Const>();
  Value v = eval_expression(*c.value, in);
  in.variables().define_constant(c.name, std::move(v));
}

void exec_erase(const Statement& s, Interpreter& in) {
  for (const auto& name : s.as<stmt::Erase>()->names) {
    if (in.has_ended()) break;
    in.set_variable(name, Value(std::int64_t{0}));
  }
}

void exec_swap(const Statement& s, Interpreter& in) {
  const auto& sw = *s.as<stmt::Swap>();
  Value a = in.get_variable(sw.first);
  Value b = in.get_variable(sw.second);
  in.set_variable(sw.first, std::move(b));
  if (!in.has_ended()) in.set_variable(sw.second, std::move(a));
}

void exec_push(const Statement& s, Interpreter& in) {
  const auto& p = *s.as<stmt::Push>();
  exec_push("PUSH", p.name, *p.value, in);
}

void exec_queue(const Statement& s, Interpreter& in) {
  const auto& q = *s.as<stmt::Queue>();
  exec_push("QUEUE", q.name, *q.value, in);
}

void exec_pause(const Statement&, Interpreter& in) { exec_pause(in); }

void exec_delay(const Statement& s, Interpreter& in) {
  in.reset_yield_budget();
  delay_ms(eval_expression(*s.as<stmt::Delay>()->duration, in).to_number(), in);
}

// DECLARE changes nothing: a procedure is known once its definition has run. Said once a run.
void exec_declare(const Statement& s, Interpreter& in) {
  const bool sub = s.as<stmt::DeclareSub>() != nullptr;
  const std::string& name = sub ? s.as<stmt::DeclareSub>()->name : s.as<stmt::DeclareFunction>()->name;
  const std::string kind = sub ? "SUB" : "FUNCTION";
  in.note_once("declare", "DECLARE",
               "DECLARE " + kind + " " + name + " is not needed and does nothing: a SUB or FUNCTION can be called "
               "once its definition, written above the first call, has been read.");
}

void exec_yield(const Statement&, Interpreter& in) {
  in.reset_yield_budget();
  sleep_ms(16);
}

void exec_debugger(const Statement& s, Interpreter& in) {
  if (DebugHook* debugger = in.debugger()) {
    debugger->on_break(s, in);
    in.check_next_statement();
  }
}

void exec_randomize(const Statement& s, Interpreter& in) { exec_randomize(*s.as<stmt::Randomize>(), in); }
void exec_cooldown(const Statement& s, Interpreter& in) { exec_cooldown(*s.as<stmt::Cooldown>(), in); }
void exec_exit_for(const Statement&, Interpreter& in) { in.request_exit_for(); }
void exec_exit_do(const Statement&, Interpreter& in) { in.request_exit_do(); }
void exec_exit_while(const Statement&, Interpreter& in) { in.request_exit_while(); }
void exec_exit_sub(const Statement&, Interpreter& in) { in.request_exit_sub(); }
void exec_goto(const Statement& s, Interpreter& in) { in.request_goto(s.as<stmt::Goto>()->label); }
void exec_end(const Statement&, Interpreter& in) { end_top_level(in); }
void exec_for_sprites(const Statement& s, Interpreter& in) { exec_for_sprites(*s.as<stmt::ForSprites>(), in); }
void exec_for_collisions(const Statement& s, Interpreter& in) {
  exec_for_collisions(*s.as<stmt::ForCollisions>(), in);
}
void exec_boundary_clear(const Statement&, Interpreter& in) { in.world().clear_boundaries(); }

}  // namespace

void not_available(const Statement& s, Interpreter& in) {
  const std::string kw = keyword_of(s);
  in.raise(kw, kw + " is not available yet in this player");
}

void install_core_statements() {
  set_statement_handler(KindIndex::Assignment, exec_assignment_statement);
  set_statement_handler(KindIndex::While, exec_while);
  set_statement_handler(KindIndex::DoLoop, exec_do_loop);
  set_statement_handler(KindIndex::SelectCase, exec_select_case);
  set_statement_handler(KindIndex::DeclareFunction, exec_declare);
  set_statement_handler(KindIndex::DeclareSub, exec_declare);
  set_statement_handler(KindIndex::FunctionDef, exec_function_def);
  set_statement_handler(KindIndex::SubDef, exec_sub_def);
  set_statement_handler(KindIndex::Call, exec_call);
  set_statement_handler(KindIndex::Dim, exec_dim);
  set_statement_handler(KindIndex::Redim, exec_redim);
  set_statement_handler(KindIndex::Const, exec_const);
  set_statement_handler(KindIndex::Erase, exec_erase);
  set_statement_handler(KindIndex::Swap, exec_swap);
  set_statement_handler(KindIndex::Push, exec_push);
  set_statement_handler(KindIndex::Queue, exec_queue);
  set_statement_handler(KindIndex::Comment, exec_nothing);
  set_statement_handler(KindIndex::TypeDef, exec_nothing);
  set_statement_handler(KindIndex::Pause, exec_pause);
  set_statement_handler(KindIndex::Delay, exec_delay);
  set_statement_handler(KindIndex::Yield, exec_yield);
  set_statement_handler(KindIndex::Debugger, exec_debugger);
  set_statement_handler(KindIndex::Randomize, exec_randomize);
  set_statement_handler(KindIndex::Cooldown, exec_cooldown);
  set_statement_handler(KindIndex::ExitFor, exec_exit_for);
  set_statement_handler(KindIndex::ExitDo, exec_exit_do);
  set_statement_handler(KindIndex::ExitWhile, exec_exit_while);
  set_statement_handler(KindIndex::ExitSub, exec_exit_sub);
  set_statement_handler(KindIndex::ExitFunction, exec_exit_sub);
  set_statement_handler(KindIndex::Goto, exec_goto);
  set_statement_handler(KindIndex::Label, exec_nothing);
  set_statement_handler(KindIndex::End, exec_end);
  set_statement_handler(KindIndex::ForSprites, exec_for_sprites);
  set_statement_handler(KindIndex::ForCollisions, exec_for_collisions);
  set_statement_handler(KindIndex::BoundaryClear, exec_boundary_clear);
}

namespace {

// Whether `count` statements stay within the budget of statements since the last yield (`mark`);
// past it the budget's error is raised and the answer is false.
bool within_yield_budget(Interpreter& in, std::uint64_t count, std::uint64_t mark) {
  if (count > mark && count - mark >= kMaxStatementsWithoutYield) {
    if (!in.drew_since_yield()) {
      // Nothing drawn either: a loop meant to draw a frame that never reaches its drawing. A YIELD
      // alone would leave the window frozen on its last picture.
      in.raise("YIELD", std::string(core::kBudgetWithoutDrawing),
               "Make the loop say when none of its choices is taken: a `SELECT CASE` of the scene's name "
               "gets `CASE ELSE` with `PRINT \"Unknown scene: \" + scene$` and `END`, an `IF ... ELSEIF` chain "
               "an `ELSE` that does the same. A long computation that draws nothing on purpose gets `YIELD` inside "
               "its loop: `DO ... YIELD ... LOOP`.");
      return false;
    }
    in.raise("YIELD", "Program executed too many statements without yielding",
             "Add `YIELD` inside your main loop: `DO ... YIELD ... LOOP`, or draw each picture of a game "
             "loop between "
             "`BEGIN FRAME` and `END FRAME`: `DO ... BEGIN FRAME ... END FRAME ... LOOP`.");
    return false;
  }
  return true;
}

// The checks of a statement that the quick count (Interpreter::count_quick_statement) does not cover:
// the debugger, the count with other contexts running, the budget and the trace. False when the
// statement is not to run.
ZV_NOINLINE bool checked_statement(const Statement& s, Interpreter& in) {
  // Asked before the checks below, so the debugger also sees statements that will not run. Every
  // caller has just checked should_stop, so only the debugger can have changed it since.
  if (DebugHook* debugger = in.debugger(); debugger && debugger->may_break()) {
    ask_debugger(*debugger, s, in);
    if (in.should_stop()) return false;
  }
  auto& shared = in.shared();
  const std::uint64_t count = in.count_statement();
  const std::uint64_t mark = shared.yield_mark.load(std::memory_order_relaxed);
  if (!within_yield_budget(in, count, mark)) return false;
  if (shared.trace) trace_statement(in, s);
  in.allow_quick_statements(mark);
  return true;
}

}  // namespace

bool StatementMeter::go_on(std::uint64_t steps) {
  if (in_.should_stop()) return false;
  const std::uint64_t statements = steps / kWalkStepsPerStatement;
  auto& shared = in_.shared();
  const std::uint64_t count = shared.statement_counter.fetch_add(statements, std::memory_order_relaxed) + statements;
  return within_yield_budget(in_, count, shared.yield_mark.load(std::memory_order_relaxed));
}

void execute_lone_statement(const Statement& s, Interpreter& in) { check_and_run(s, in); }

bool execute_outermost_statement(const Statement& statement, Interpreter& in) {
  try {
    execute_lone_statement(statement, in);
    return true;
  } catch (const std::bad_alloc&) {
    in.raise("", "Not enough memory to go on");  // a size no check foresaw: the run ends cleanly
    return false;
  }
}

namespace {

// Notes at most this many variables that are read and never set, a run.
constexpr std::size_t kMaxUnstoredReadNotes = 5;

// Before the start: the variables the program reads that nothing can ever set.
void note_unstored_reads(const Program& program, Interpreter& in) {
  const core::VariableRegistry& vars = in.variables();
  const builtins::FunctionRegistry& functions = in.functions();
  // The globals the player stored before the start (the splash's settings, say), looked at once.
  std::optional<std::set<std::string, std::less<>>> seeded;
  const auto set_by_player = [&](std::string_view name) {
    // A game's FUNCTION read without brackets is its call; THISSPRITE is the sprite a pattern step runs
    // for. A builtin function's name read bare is noted below with its call (one that takes no
    // argument was made its call when the program was compiled).
    if (vars.is_pseudo_variable(name) || vars.is_context_pseudo_variable(name) || name == "THISSPRITE")
      return true;
    if (const builtins::Function* f = functions.find(name); f && !std::holds_alternative<builtins::BuiltinFunction>(*f))
      return true;
    if (!seeded) {
      seeded.emplace();
      for (const core::VariableBinding& b : vars.globals_snapshot()) seeded->insert(b.name);
    }
    return seeded->count(name) != 0;
  };
  for (syntax::UnstoredRead& read :
       syntax::find_unstored_reads(program.statements, set_by_player, kMaxUnstoredReadNotes)) {
    if (const builtins::Function* f = functions.find(read.name)) {
      if (const auto* b = std::get_if<builtins::BuiltinFunction>(f)) {
        std::string call = b->name + "(";
        for (std::size_t i = 0; i < b->params.size(); ++i) call += (i ? ", " : "") + util::ascii_lower(b->params[i].name);
        call += b->variadic ? "...)" : ")";
        read.call = std::move(call);
      }
    }
    core::send_note(in, syntax::unstored_read_note(read));
  }
}

// The process ended by force (the grace after a quit, a display gone) while a statement still runs:
// the files still open are closed as a stop closes them, and the notes written at once, as nothing
// is shown after.
void close_files_at_forced_exit(Interpreter& in) {
  for (const std::string& note : stopped_file_notes(in.file_handles().close_all(builtins::RunEnd::Stopped)))
    core::write_note(std::cerr, note);
}

}  // namespace

void run_program(std::shared_ptr<const Program> program, Interpreter& in) {
  if (!program->fast_ways) in.run_general_ways();
  note_unstored_reads(*program, in);
  in.set_program_keep_alive(program);
  if (auto st = init_default_screen(in.graphics_bus(), in.graphics()); !st.ok())
    std::cerr << "[VavivIror] Warning: Failed to initialize default screen: " << st.error() << "\n";
  else
    in.set_screen_size(kDefaultScreenWidth, kDefaultScreenHeight);  // text wraps at its edge
  const Body& top = program->statements;
  std::size_t pos = 0;
  std::optional<util::ForcedExitFinish> forced_exit_files(std::in_place, [&in] { close_files_at_forced_exit(in); });
  while (pos < top.size()) {
    if (in.should_stop()) break;
    if (in.pause_flag().load(std::memory_order_relaxed) && !wait_while_paused(in)) break;
    if (!execute_outermost_statement(top[pos], in)) break;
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
  // How the main program ended decides what becomes of its files: at its own end (END, its last
  // statement) they take their new text, and one that cannot is the run's error; a run stopped
  // part-way (a closed window, a quit signal, a runtime error, the statement budget) writes no file
  // opened FOR OUTPUT, which keeps what it held, and says so, and an APPEND file takes the lines
  // printed so far. Its timers, threads, handlers and callbacks are stopped first and give back their
  // own, so that a file a thread wrote to is written whole and one a thread was rewriting stays.
  const bool stopped = in.quit_flag().load() || in.shared().failed.load();
  in.stop_runners_and_wait();
  forced_exit_files.reset();  // a forced exit under way has closed them; otherwise this end does
  in.give_back_held(stopped ? builtins::RunEnd::Stopped : builtins::RunEnd::Normal);
  in.stop_audio();
}

}  // namespace zv::interpreter
