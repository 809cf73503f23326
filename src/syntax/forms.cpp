// The compile step's choice of forms: the only place that looks at a program's shapes for speed.
// Forms are chosen once, after the tree is built and before the program is shared; the nodes are
// written here and never again.
#include "syntax/forms.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <span>
#include <string>

#include "core/value.h"
#include "syntax/ast.h"
#include "syntax/compile.h"
#include "syntax/statements.h"
#include "util/symbols.h"
#include "util/text.h"

namespace zv::syntax {

namespace {

// Number forms nest at most kMaxNumberDepth deep, so that their code's stack stays small; a deeper
// expression keeps the General form above that depth (its long chains are walked without recursion).

bool plain_field(const std::string& name) { return !name.empty() && util::is_plain_upper(name); }

// An index the fast ways read before anything else: a number or a variable.
bool inert(const Expr& e) { return e.as<Expr::Number>() || e.as<Expr::Variable>(); }

// The same name: by symbol where both have one.
bool same_name(const std::string& a, Symbol sa, const std::string& b, Symbol sb) {
  return sa != kNoSymbol && sb != kNoSymbol ? sa == sb : a == b;
}

// The same index: one number, or one variable.
bool same_index(const Expr& a, const Expr& b) {
  if (const auto* na = a.as<Expr::Number>()) {
    const auto* nb = b.as<Expr::Number>();
    return nb && std::bit_cast<std::uint64_t>(na->value) == std::bit_cast<std::uint64_t>(nb->value);
  }
  const auto* va = a.as<Expr::Variable>();
  const auto* vb = b.as<Expr::Variable>();
  return va && vb && same_name(va->name, va->symbol, vb->name, vb->symbol);
}

// What the compile step made of a composite node of a number form.
struct Marked {
  std::uint32_t at = 0;     // where its code starts
  std::uint32_t count = 0;  // its code's length
  std::uint8_t depth = 0;
  Expr* node = nullptr;
};

class Chooser {
 public:
  explicit Chooser(Arena& arena) : arena_(arena) {}

  // Every expression, children before parents (the arena holds them in the order they were made, and a
  // node is made after the nodes it points to).
  void expressions() {
    arena_.for_each_expr([&](Expr& e) { expression(e); });
  }

  // Gives every node of a number form its code, kept in the arena, once the statements have made their
  // last changes to the codes (counters_in, index_kept).
  void finish() {
    if (!marked_.empty()) {
      const std::vector<NumberStep>& codes = *arena_.make<std::vector<NumberStep>>(run_.begin(), run_.end());
      for (const Marked& m : marked_) {
        const NumberStep* first = codes.data() + m.at;
        const NumberStep* last = first + m.count;
        m.node->code = NumberCode{first, m.count, shape(first, last), second(first, last), tail(first, last)};
      }
    }
    if (!leaves_.empty()) {
      std::vector<NumberStep> steps;
      steps.reserve(leaves_.size());
      for (const Leaf& l : leaves_) steps.push_back(l.step);
      const std::vector<NumberStep>& codes = *arena_.make<std::vector<NumberStep>>(std::move(steps));
      for (std::size_t i = 0; i < leaves_.size(); ++i) {
        NumberCode& code = leaves_[i].node->code;
        code.first = codes.data() + i;
        code.count = 1;
      }
    }
  }

  void body(Body& statements) {
    for (Statement& s : statements) statement(s);
  }

 private:
  // Gives the composite `e` a number form with `steps` as its code, an operand read twice read once;
  // the node gets the code itself in finish(). Until then its code's count is its place in marked_.
  void mark(Expr& e, ExprForm form, std::uint8_t depth, const std::vector<NumberStep>& steps) {
    e.form = form;
    e.code = NumberCode{nullptr, static_cast<std::uint32_t>(marked_.size())};
    marked_.push_back(Marked{static_cast<std::uint32_t>(built_.size()), static_cast<std::uint32_t>(steps.size()),
                             depth, &e});
    built_.insert(built_.end(), steps.begin(), steps.end());
    run_.insert(run_.end(), steps.begin(), steps.end());
    read_once(std::span<NumberStep>(run_).last(steps.size()));
  }
  const Marked& marked(const Expr& e) const { return marked_[e.code.count]; }
  // Gives the leaf `e` (a number, a variable or an element read) a number form with the one step `s`
  // as its code: a long expression's many leaves cost one step each here. The step stays in leaves_,
  // where the statements may still change it, until finish(); until then the node's code count is its
  // place in leaves_ (its shape is the step's as made).
  void mark_leaf(Expr& e, ExprForm form, const NumberStep& s) {
    e.form = form;
    e.code = NumberCode{nullptr, static_cast<std::uint32_t>(leaves_.size()), shape(&s, &s + 1), 0};
    leaves_.push_back(Leaf{s, &e});
  }
  // The one step of the leaf `e`, as it stands before finish().
  NumberStep& leaf_step(const Expr& e) { return leaves_[e.code.count].step; }
  const NumberStep& leaf_step(const Expr& e) const { return leaves_[e.code.count].step; }
  static bool is_leaf(ExprForm f) {
    return f == ExprForm::Number || f == ExprForm::Variable || f == ExprForm::Element || f == ExprForm::ElementField;
  }
  // The depth of a number form, 0 for another form.
  std::uint8_t depth(const Expr* e) const {
    if (!is_number_form(e->form)) return 0;
    return is_leaf(e->form) ? 1 : marked(*e).depth;
  }
  // Whether the steps [first, last) are a chain (CodeShape::Chain); `again` lets its operand be an
  // Again step.
  static bool is_chain(const NumberStep* first, const NumberStep* last, bool again = false) {
    using Kind = NumberStep::Kind;
    if (first == last) return false;
    if (first->kind != Kind::Number && first->kind != Kind::Variable && first->kind != Kind::Counter &&
        (!again || first->kind != Kind::Again) &&
        (first->kind != Kind::Element || first->index == NumberStep::Index::Many))
      return false;
    return std::all_of(first + 1, last, [](const NumberStep& s) { return s.kind == Kind::OperatorNumber; });
  }
  // How a code runs.
  static CodeShape shape(const NumberStep* first, const NumberStep* last) {
    if (is_chain(first, last))
      return last - first == 2 && first->kind == NumberStep::Kind::Variable ? CodeShape::VariableLiteral
                                                                            : CodeShape::Chain;
    if (!second(first, last)) return CodeShape::Stack;
    if (tests(first, last)) return CodeShape::Tests;
    return tail(first, last) ? CodeShape::PairThen : CodeShape::Pair;
  }
  // Whether the pair [first, last) tests one operand twice (CodeShape::Tests).
  static bool tests(const NumberStep* first, const NumberStep* last) {
    using Kind = NumberStep::Kind;
    auto comparison = [](const NumberStep& s) { 
      return s.kind == Kind::OperatorNumber && s.op() >= BinaryOp::Equal && s.op() <= BinaryOp::GreaterEqual;
    };
    return last - first == 5 && first->keep != 0 && first->kind != Kind::Again && comparison(first[1]) &&
           first[2].kind == Kind::Again && first[2].keep == first->keep && comparison(first[3]) &&
           first[4].kind == Kind::Logic;
  }
  // The end of a pair's steps up to its combining step: `last`, or where its trailing literals start.
  static const NumberStep* pair_end(const NumberStep* first, const NumberStep* last) {
    while (last != first && (last - 1)->kind == NumberStep::Kind::OperatorNumber) --last;
    return last;
  }
  // Where the literals after a pair's combining step start (NumberCode::tail), 0 for none or no pair.
  static std::uint8_t tail(const NumberStep* first, const NumberStep* last) {
    const NumberStep* end = pair_end(first, last);
    return second(first, last) && end != last ? static_cast<std::uint8_t>(end - first) : 0;
  }
  // Where the second chain of a pair starts (NumberCode::second), 0 when the code is no pair.
  static std::uint8_t second(const NumberStep* first, const NumberStep* last) {
    using Kind = NumberStep::Kind;
    if (last - first > 255) return 0;
    const NumberStep* const combined = pair_end(first, last);
    if (combined - first < 3) return 0;
    const NumberStep* end = combined - 1;
    if (end->kind != Kind::Operator && end->kind != Kind::Logic) return 0;
    // The second chain starts at its operand, the last step before `end` that is no OperatorNumber.
    const NumberStep* second = end - 1;
    while (second > first && second->kind == Kind::OperatorNumber) --second;
    if (second == first || !is_chain(first, second) || !is_chain(second, end, true)) return 0;
    return static_cast<std::uint8_t>(second - first);
  }
  // Appends the code of a number form, every operand read where it stands.
  void append_code(const Expr& e, std::vector<NumberStep>& out) const {
    if (is_leaf(e.form)) {
      out.push_back(leaf_step(e));
      return;
    }
    const Marked& m = marked(e);
    out.insert(out.end(), built_.begin() + m.at, built_.begin() + m.at + m.count);
  }

  // Whether two operand steps read the same: one variable, or one element of one array (by the same
  // indices) and, for a field, the same field.
  static bool same_read(const NumberStep& a, const NumberStep& b) {
    using Kind = NumberStep::Kind;
    if (a.kind != b.kind) return false;
    switch (a.kind) {
      case Kind::Variable:
        return a.symbol == b.symbol;
      case Kind::Element:
        return a.index != NumberStep::Index::Many && a.index == b.index && a.symbol == b.symbol && a.tag == b.tag;
      case Kind::ElementField: {
        if (a.tag != b.tag) return false;
        const auto& ma = std::get<Expr::Member>(a.expr().node);
        const auto& mb = std::get<Expr::Member>(b.expr().node);
        const auto& ca = std::get<Expr::Call>(ma.object->node);
        const auto& cb = std::get<Expr::Call>(mb.object->node);
        return ma.key == mb.key && same_name(ca.name, ca.symbol, cb.name, cb.symbol) &&
               same_index(*ca.args[0], *cb.args[0]);
      }
      default:
        return false;
    }
  }
  // Replaces in `steps` each operand that an earlier step already read (same_read) by an Again step,
  // and takes each element index that an earlier element step read from the same variable as that step
  // kept it (Index::Kept), as far as kKeptOperands slots go.
  static void read_once(std::span<NumberStep> steps) {
    std::uint8_t slots = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        if (steps[j].kind == NumberStep::Kind::Again || !same_read(steps[j], steps[i])) continue;
        if (!steps[j].keep) {
          if (slots == kKeptOperands) break;
          steps[j].keep = ++slots;
        }
        NumberStep again = step(NumberStep::Kind::Again);
        again.keep = steps[j].keep;
        steps[i] = again;
        break;
      }
    }
    for (std::size_t i = 0; i < steps.size(); ++i) {
      if (!reads_index_variable(steps[i])) continue;
      for (std::size_t j = 0; j < i; ++j) {
        if (!reads_index_variable(steps[j]) || steps[j].tag != steps[i].tag) continue;
        if (!keeps_index(steps[j], slots)) break;
        steps[i].index = NumberStep::Index::Kept;
        steps[i].set_index_keep(steps[j].index_keep());
        break;
      }
    }
  }
  // An Element step that reads its one index from a variable.
  static bool reads_index_variable(const NumberStep& s) {
    return s.kind == NumberStep::Kind::Element && s.index == NumberStep::Index::Variable;
  }
  // Gives the element step `s` a slot to keep its index in, unless it has one; false when all `slots`
  // are taken.
  static bool keeps_index(NumberStep& s, std::uint8_t& slots) {
    if (s.index_keep()) return true;
    if (slots == kKeptOperands) return false;
    s.set_index_keep(++slots);
    return true;
  }
  // The slots a code's steps already use.
  static std::uint8_t slots_used(std::span<const NumberStep> steps) {
    std::uint8_t used = 0;
    for (const NumberStep& s : steps) {
      used = std::max(used, s.keep);
      if (s.kind == NumberStep::Kind::Element) used = std::max(used, s.index_keep());
    }
    return used;
  }
  static NumberStep step(NumberStep::Kind kind) {
    NumberStep s;
    s.kind = kind;
    return s;
  }

  void expression(Expr& e) {
    using Kind = NumberStep::Kind;
    if (const auto* n = e.as<Expr::Number>()) {
      NumberStep s = step(Kind::Number);
      s.set_number(n->value);
      return mark_leaf(e, ExprForm::Number, s);
    }
    if (const auto* v = e.as<Expr::Variable>()) {
      NumberStep s = step(Kind::Variable);
      s.symbol = v->symbol;
      return mark_leaf(e, ExprForm::Variable, s);
    }
    if (const auto* c = e.as<Expr::Call>()) {
      if (c->args.empty() || c->args.size() > 4) return;
      for (const Expr* a : c->args)
        if (!inert(*a)) return;
      NumberStep s = step(Kind::Element);
      s.set_expr(e);
      if (c->args.size() == 1) {
        s.symbol = c->symbol;
        s.set_hash(c->hash);
        if (const auto* i = c->args[0]->as<Expr::Variable>()) {
          s.index = NumberStep::Index::Variable;
          s.tag = i->symbol;
        } else {
          s.index = NumberStep::Index::Number;
          s.tag = static_cast<std::uint64_t>(
              core::Value::float_to_integer(std::get<Expr::Number>(c->args[0]->node).value));
        }
      }
      return mark_leaf(e, ExprForm::Element, s);
    }
    if (const auto* m = e.as<Expr::Member>()) {
      const auto* c = m->object->as<Expr::Call>();
      if (!c || c->args.size() != 1 || !inert(*c->args[0]) || !plain_field(m->key)) return;
      NumberStep s = step(Kind::ElementField);
      s.set_expr(e);
      s.tag = util::name_tag(m->key);
      return mark_leaf(e, ExprForm::ElementField, s);
    }
    if (const auto* u = e.as<Expr::Unary>()) {
      const std::uint8_t d = depth(u->operand);
      if (u->op != UnaryOp::Negate || d == 0 || d >= kMaxNumberDepth) return;
      std::vector<NumberStep> steps;
      append_code(*u->operand, steps);
      steps.push_back(step(Kind::Negate));
      return mark(e, ExprForm::Negate, static_cast<std::uint8_t>(d + 1), steps);
    }
    if (const auto* b = e.as<Expr::Binary>()) {
      const std::uint8_t l = depth(b->left), r = depth(b->right);
      if (l == 0 || r == 0 || l >= kMaxNumberDepth || r >= kMaxNumberDepth) return;
      std::vector<NumberStep> steps;
      append_code(*b->left, steps);
      const NumberStep s = operator_step(*b);
      if (s.kind != Kind::OperatorNumber) append_code(*b->right, steps);
      steps.push_back(s);
      return mark(e, s.kind == Kind::Logic ? ExprForm::Logic : ExprForm::Arithmetic,
                  static_cast<std::uint8_t>(std::max(l, r) + 1), steps);
    }
  }

  // The step that applies `b`'s operator: a literal on the right (other than under AND and OR) is
  // folded into it as an OperatorNumber step; else its code goes before this step.
  static NumberStep operator_step(const Expr::Binary& b) {
    const bool logic = b.op == BinaryOp::And || b.op == BinaryOp::Or;
    NumberStep s = step(logic ? NumberStep::Kind::Logic : NumberStep::Kind::Operator);
    s.set_op(b.op);
    if (const auto* n = b.right->as<Expr::Number>(); n && !logic) {
      s.kind = NumberStep::Kind::OperatorNumber;
      s.set_number(n->value);
      s.tag = static_cast<std::uint64_t>(core::Value::float_to_integer(n->value));
    }
    return s;
  }

  void statement(Statement& s) {
    s.kind.visit_mutable([&](auto& payload) {
      using T = std::decay_t<decltype(payload)>;
      if constexpr (std::is_same_v<T, stmt::Assignment>) {
        assignment(s, payload);
        counters_in_value(s, payload);
      } else if constexpr (std::is_same_v<T, stmt::Return>) {
        s.form_data.hands_over = payload.value != nullptr;
      } else if constexpr (std::is_same_v<T, stmt::If>) {
        bool numbers = is_number_form(payload.condition->form);
        for (const auto& c : payload.elseif_clauses) numbers = numbers && is_number_form(c.condition->form);
        if (numbers) {
          s.form = StmtForm::IfNumber;
          if (payload.then_body.size() == 1 && payload.elseif_clauses.empty() && !payload.else_body)
            if (const auto* r = payload.then_body.front().template as<stmt::Return>())
              s.form_data.guard_return = r->value;
          counters_in(*payload.condition);
          for (const auto& c : payload.elseif_clauses) counters_in(*c.condition);
        }
      }
      // The bodies that run in place, while the loops around them run, see their counters; a procedure's
      // or a handler's body runs elsewhere and sees none.
      constexpr bool in_place = std::is_same_v<T, stmt::If> || std::is_same_v<T, stmt::SelectCase> ||
                                std::is_same_v<T, stmt::While> || std::is_same_v<T, stmt::DoLoop> ||
                                std::is_same_v<T, stmt::For> || std::is_same_v<T, stmt::ForSprites> ||
                                std::is_same_v<T, stmt::ForCollisions> || std::is_same_v<T, stmt::Cooldown>;
      std::vector<LoopCounter> outer;
      if constexpr (!in_place) outer.swap(counters_);
      if constexpr (std::is_same_v<T, stmt::For>) {
        if (counters_.size() < kCounterSlots) {
          payload.counter_slot = static_cast<std::uint8_t>(counters_.size() + 1);
          counters_.push_back(LoopCounter{intern(payload.counter), static_cast<std::uint32_t>(counters_.size())});
        }
      }
      for_each_body_of(payload, [&](Body& b) { body(b); });
      if constexpr (std::is_same_v<T, stmt::For>) {
        if (payload.counter_slot) counters_.pop_back();
      }
      if constexpr (!in_place) counters_.swap(outer);
    });
  }

  // A FOR loop around the statements being chosen: its counter's symbol and its slot.
  struct LoopCounter {
    Symbol symbol;
    std::uint32_t slot;
  };
  // The slot of the innermost loop around whose counter is `symbol`, or none.
  const LoopCounter* counter_of(Symbol symbol) const {
    for (auto it = counters_.rbegin(); it != counters_.rend(); ++it)
      if (it->symbol == symbol) return &*it;
    return nullptr;
  }
  // Makes the reads of a loop counter in the code of `e` (when it runs as a whole) Counter reads.
  void counters_in(const Expr& e) {
    if (counters_.empty() || !is_number_form(e.form)) return;
    std::span<NumberStep> code;
    if (is_leaf(e.form)) {
      code = std::span<NumberStep>(&leaf_step(e), 1);
    } else {
      code = std::span<NumberStep>(run_).subspan(marked(e).at, marked(e).count);
    }
    for (NumberStep& s : code) {
      if (s.kind == NumberStep::Kind::Variable) {
        if (const LoopCounter* c = counter_of(s.symbol)) {
          s.kind = NumberStep::Kind::Counter;
          s.set_counter_slot(c->slot);
        }
      } else if (reads_index_variable(s)) {
        if (const LoopCounter* c = counter_of(static_cast<Symbol>(s.tag))) {
          s.index = NumberStep::Index::Counter;
          s.set_counter_slot(c->slot);
        }
      }
    }
  }
  // counters_in for the value of an assignment that a form runs by its code.
  void counters_in_value(const Statement& s, const stmt::Assignment& a) {
    switch (s.form) {
      case StmtForm::AssignNumber:
      case StmtForm::StoreElement:
        return counters_in(*a.value);
      case StmtForm::AddInPlace:
        return counters_in(*std::get<Expr::Binary>(a.value->node).right);
      default:
        return;
    }
  }

  void assignment(Statement& s, const stmt::Assignment& a) {
    const LValue& target = *a.target;
    if (const auto* v = target.as<LValue::Variable>()) {
      const auto* b = a.value->as<Expr::Binary>();
      const auto* left = b ? b->left->as<Expr::Variable>() : nullptr;
      if (left && (b->op == BinaryOp::Add || b->op == BinaryOp::Subtract) &&
          same_name(left->name, left->symbol, v->name, v->symbol))
        s.form = StmtForm::AddInPlace;
      else if (is_number_form(a.value->form)) {
        s.form = StmtForm::AssignNumber;
        s.form_data.updates_target = updates_target(*a.value, *v);
      }
      return;
    }
    if (const auto* x = target.as<LValue::Index>()) {
      if (x->base->as<LValue::Variable>() && !x->indices.empty() && x->indices.size() <= 4 &&
          std::all_of(x->indices.begin(), x->indices.end(), [](const Expr* i) { return inert(*i); })) {
        s.form = StmtForm::StoreElement;
        s.form_data.index_kept = index_kept(*a.value, *x);
        s.form_data.updates_target = updates_element(*a.value, *x);
      }
      return;
    }
    const auto& m = std::get<LValue::Member>(target.node);
    const auto* x = m.base->as<LValue::Index>();
    if (!plain_field(m.field) || !x || x->indices.size() != 1 || !inert(*x->indices[0])) return;
    const auto* array = x->base->as<LValue::Variable>();
    if (!array) return;
    ElementUpdate update;
    update.field_tag = util::name_tag(m.field);
    std::size_t operands = 0;
    int fields = 0;
    if (update_steps(*a.value, *array, *x->indices[0], update.steps, operands, fields) && fields > 0) {
      s.form = StmtForm::UpdateFields;
      s.form_data.update = arena_.make<ElementUpdate>(std::move(update));
      return;
    }
    s.form = StmtForm::StoreElementField;
    s.form_data.field_tag = util::name_tag(m.field);
  }

  // Whether `value` is a pair whose first chain is the variable `target` alone, read once, and whose
  // second chain reads nothing the first one kept (StmtFormData::updates_target).
  bool updates_target(const Expr& value, const LValue::Variable& target) const {
    if (target.symbol == kNoSymbol || is_leaf(value.form) || !is_number_form(value.form)) return false;
    const Marked& m = marked(value);
    const NumberStep* first = run_.data() + m.at;
    const NumberStep* last = first + m.count;
    if (second(first, last) != 1) return false;
    return first->kind == NumberStep::Kind::Variable && first->symbol == target.symbol && first->keep == 0 &&
           first[1].kind != NumberStep::Kind::Again;
  }

  // Whether `value` is a pair whose first chain is the element `target` alone (one index, a number or a
  // variable, the same as the target's), read once (StmtFormData::updates_target).
  bool updates_element(const Expr& value, const LValue::Index& target) const {
    if (is_leaf(value.form) || !is_number_form(value.form) || target.indices.size() != 1) return false;
    const auto* array = target.base->as<LValue::Variable>();
    if (!array || array->symbol == kNoSymbol) return false;
    const Marked& m = marked(value);
    const NumberStep* first = run_.data() + m.at;
    const NumberStep* last = first + m.count;
    if (second(first, last) != 1 || first->kind != NumberStep::Kind::Element || first->keep != 0 ||
        first[1].kind == NumberStep::Kind::Again || first->symbol != array->symbol)
      return false;
    const Expr& index = *target.indices[0];
    if (const auto* v = index.as<Expr::Variable>())
      return first->index == NumberStep::Index::Variable && v->symbol != kNoSymbol &&
             static_cast<Symbol>(first->tag) == v->symbol;
    const auto* n = index.as<Expr::Number>();
    return n && first->index == NumberStep::Index::Number &&
           first->tag == static_cast<std::uint64_t>(core::Value::float_to_integer(n->value));
  }

  // The slot, plus 1, in which the code of `value` keeps the index of `target`, an element of one index
  // that is a variable, as one of its element steps reads the same variable: the store then takes that
  // index instead of reading the variable again (the code changes nothing). 0 when there is none.
  std::uint8_t index_kept(const Expr& value, const LValue::Index& target) {
    const auto* index = target.indices.size() == 1 ? target.indices[0]->as<Expr::Variable>() : nullptr;
    if (!index || index->symbol == kNoSymbol || !is_number_form(value.form)) return 0;
    std::span<NumberStep> code;
    if (is_leaf(value.form)) {
      code = std::span<NumberStep>(&leaf_step(value), 1);
    } else {
      code = std::span<NumberStep>(run_).subspan(marked(value).at, marked(value).count);
    }
    std::uint8_t slots = slots_used(code);
    for (NumberStep& s : code)
      if (reads_index_variable(s) && s.tag == index->symbol) return keeps_index(s, slots) ? s.index_keep() : 0;
    return 0;
  }

  // Appends the code of `e` when it combines with binary operators only numbers, variables and fields
  // of the element `array(index)` (of form ElementField, read as OwnField), at most kUpdateOperands
  // operands in all; false otherwise. `fields` counts the fields read.
  bool update_steps(const Expr& e, const LValue::Variable& array, const Expr& index, std::vector<NumberStep>& steps,
                    std::size_t& operands, int& fields) {
    if (!is_number_form(e.form)) return false;  // also bounds the recursion
    if (const auto* b = e.as<Expr::Binary>()) {
      const NumberStep s = operator_step(*b);
      if (!update_steps(*b->left, array, index, steps, operands, fields) ||
          (s.kind != NumberStep::Kind::OperatorNumber &&
           !update_steps(*b->right, array, index, steps, operands, fields)))
        return false;
      steps.push_back(s);
      return true;
    }
    if (++operands > kUpdateOperands) return false;
    if (e.form == ExprForm::Number || e.form == ExprForm::Variable) {
      steps.push_back(leaf_step(e));
      return true;
    }
    const auto* m = e.as<Expr::Member>();
    if (!m || e.form != ExprForm::ElementField) return false;
    const auto* c = m->object->as<Expr::Call>();
    if (!same_name(c->name, c->symbol, array.name, array.symbol) || !same_index(*c->args[0], index)) return false;
    ++fields;
    NumberStep s = leaf_step(e);
    s.kind = NumberStep::Kind::OwnField;
    steps.push_back(s);
    return true;
  }

  Arena& arena_;
  // The FOR loops around the statement being chosen, outermost first.
  std::vector<LoopCounter> counters_;
  // Each composite node of a number form, in the order marked, with where its code stands in built_
  // and run_ (the same place and length in both).
  std::vector<Marked> marked_;
  // The codes as built, every operand read where it stands (for parents), one after the other.
  std::vector<NumberStep> built_;
  // The codes as they are run (read_once), one after the other, copied to the arena by finish().
  std::vector<NumberStep> run_;
  // Each leaf of a number form, in the order marked, with its one step, copied to the arena by finish().
  struct Leaf {
    NumberStep step;
    Expr* node;
  };
  std::vector<Leaf> leaves_;
};

}  // namespace

void choose_forms(Body& statements, Arena& arena) {
  Chooser chooser(arena);
  chooser.expressions();
  chooser.body(statements);
  chooser.finish();
}

}  // namespace zv::syntax
