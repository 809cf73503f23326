// The fast ways through a program, one per line. The compile step (syntax::compile, syntax/forms.cpp)
// looks once at every statement and expression and gives it the form its shape allows; the
// interpreter (interpreter/forms.cpp) runs a form's fast way while its run-time guards hold and
// otherwise the node's general meaning, which is the same program. A node of form General has no fast
// way: its kind alone decides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zv::syntax {

struct Expr;
struct ElementUpdate;

// clang-format off
// The form of an expression: a number made without a Value by the node's code (its NumberCode), or the
// node's general meaning.
enum class ExprForm : std::uint8_t {
  General,            // no fast way: the node's kind decides
  Number,             // a number literal
  Variable,           // a variable holding a number, read where it is stored
  Element,            // NAME(i, …) with one to four indices that are numbers or variables, no function NAME
  ElementField,       // NAME(i).FIELD, i a number or a variable, FIELD plain upper case
  Negate,             // -e over a number
  Arithmetic,         // l op r over two numbers, op neither AND nor OR
  Logic,              // l AND r, l OR r over two numbers
};
// The form of a statement.
enum class StmtForm : std::uint8_t {
  General,            // no fast way: the statement's kind decides
  AssignNumber,       // X = e with e of a number form: the number stored where X lives
  AddInPlace,         // X = X + e or X = X - e: X updated where it is stored (texts appended in place)
  StoreElement,       // A(i, …) = e, one to four indices that are numbers or variables: the element stored in place
  StoreElementField,  // A(i).F = e, i a number or a variable, F plain upper case (payload: its tag)
  UpdateFields,       // A(i).F = numbers, variables and fields of A(i) only: one look at the element (payload: steps)
  IfNumber,           // IF whose conditions (ELSEIF's too) are of number forms: each tested without a Value (payload: a lone RETURN's value)
};
// clang-format on

// The operator of a step (syntax/ast.h).
enum class BinaryOp : std::uint8_t;

// The code of a number form, one step at a time in the order of a stack machine: an operand pushed, or
// an operator applied to the operands on top. Every node of a number form holds the steps of its whole
// subtree, so that it is run with one loop and no recursion. What a step holds beyond its kind, index,
// keep, symbol and tag depends on its kind: it is read and written through the typed accessors below,
// each of which belongs to the kinds it names.
struct NumberStep {
  // clang-format off
  enum class Kind : std::uint8_t {
    Number,          // push the literal number()
    Variable,        // push the number the variable `symbol` holds
    Counter,         // as Variable, `symbol` the counter of a FOR loop around the read, its binding found through counter_slot()
    Element,         // push the number at NAME(i, …): `index` says how the indices are given
    ElementField,    // push the number in NAME(i).FIELD, expr() the Member of form ElementField, `tag` FIELD's
    OwnField,        // push a field of the element an update is made on, expr() the Member, `tag` its name's
    Again,           // push again the operand an earlier step of the same code read and kept in `keep`
    Negate,          // negate the top
    Operator,        // combine the two on top by op() (a BinaryOp other than AND and OR)
    OperatorNumber,  // combine the top with the literal number() by op(), `tag` the literal's integer value
    Logic,           // the two on top under op(), AND or OR
  };
  // How an Element step gives its indices.
  enum class Index : std::uint8_t {
    Many,            // expr() the Call of form Element, its indices read from it
    Variable,        // one index, the variable whose symbol is `tag`; `symbol` NAME's, hash() its name_hash
    Number,          // one index, the integer `tag`; `symbol` NAME's, hash() its name_hash
    Kept,            // as Variable, the index read by an earlier step of the same code and kept in slot index_keep()
    Counter,         // as Variable, the index the counter of a FOR loop around the read, found through counter_slot()
  };
  // clang-format on
  Kind kind = Kind::Number;

 private:
  std::uint8_t small_ = 0;  // op() or index_keep()

 public:
  Index index = Index::Many;
  // Above 0: the operand this step reads is kept in slot keep - 1 for a later Again step of the same
  // code (a number code reads and changes nothing else, so a second read would give the same).
  std::uint8_t keep = 0;
  std::uint32_t symbol = 0;

 private:
  union {
    double number_ = 0;      // number()
    const Expr* expr_;       // expr()
    std::size_t hash_;       // hash()
  };

 public:
  std::uint64_t tag = 0;

  // Operator, OperatorNumber and Logic: the operator.
  BinaryOp op() const { return static_cast<BinaryOp>(small_); }
  void set_op(BinaryOp op) { small_ = static_cast<std::uint8_t>(op); }
  // Element of Index::Variable: above 0, the index read is also kept, as an integer, in slot
  // index_keep() - 1; of Index::Kept, the slot it is read from. Slots are those of `keep`.
  std::uint8_t index_keep() const { return small_; }
  void set_index_keep(std::uint8_t slot) { small_ = slot; }
  // Number and OperatorNumber: the literal.
  double number() const { return number_; }
  void set_number(double n) { number_ = n; }
  // Element of Index::Many, ElementField and OwnField: the node read.
  const Expr& expr() const { return *expr_; }
  void set_expr(const Expr& e) { expr_ = &e; }
  // Element of another Index: name_hash of NAME.
  std::size_t hash() const { return hash_; }
  void set_hash(std::size_t h) { hash_ = h; }
  // Counter, and Element of Index::Counter: the slot of Interpreter::counter_place where the loop keeps its
  // counter's binding, in the high half of `tag` (an Element's index symbol stays in the low half).
  std::uint32_t counter_slot() const { return static_cast<std::uint32_t>(tag >> 32); }
  void set_counter_slot(std::uint32_t slot) { tag = (tag & 0xFFFFFFFFu) | (std::uint64_t{slot} << 32); }
};

// The most FOR loops, one inside another, whose counters are read through their loop's slot.
inline constexpr std::uint8_t kCounterSlots = 8;

// The most operands one code keeps for an Again step.
inline constexpr std::uint8_t kKeptOperands = 4;

// How a code runs.
enum class CodeShape : std::uint8_t {
  // As a small stack machine, step by step.
  Stack,
  // One operand (a Number, a Variable, a Counter or an Element of one index) followed only by OperatorNumber
  // steps, such as `n - 1` or `i MOD 7 = 3`: without a stack.
  Chain,
  // A chain of a Variable and one OperatorNumber step, such as `n - 1` or `n < 2`: run as a chain, and
  // made in place where a call reads its arguments and where an IF or a body's leading guard tests it.
  VariableLiteral,
  // Two chains, the second starting at step `second` (its operand may be an Again step), then one
  // Operator or Logic step that combines them, such as `x(i) + dx(i)` or `x < 0 OR x >= 640`.
  Pair,
  // A pair, then from step `tail` OperatorNumber steps on its result, such as `s + i * 2 - 1`.
  PairThen,
  // A pair of five steps that tests one operand twice: the operand (kept), a comparison with a literal,
  // an Again step of the operand, another comparison with a literal, then AND or OR, such as
  // `x(i) < 0 OR x(i) >= 640`: the operand read once and compared twice.
  Tests,
};

// Whether a code of `shape` runs as a chain.
constexpr bool is_chain_shape(CodeShape shape) {
  return shape == CodeShape::Chain || shape == CodeShape::VariableLiteral;
}

// The steps a node of a number form runs.
struct NumberCode {
  const NumberStep* first = nullptr;
  std::uint32_t count = 0;
  CodeShape shape = CodeShape::Stack;
  std::uint8_t second = 0;  // Pair: where the second chain starts
  std::uint8_t tail = 0;    // PairThen: where the literals after the combining step start
};

// What a statement's form needs beyond the statement (Statement::form_data).
struct StmtFormData {
  const ElementUpdate* update = nullptr;  // UpdateFields: its steps
  std::uint64_t field_tag = 0;            // StoreElementField: util::name_tag of the field
  // StoreElement: above 0, the value's code keeps the one index in slot index_kept - 1.
  std::uint8_t index_kept = 0;
  // AssignNumber: the value is a pair (CodeShape::Pair or PairThen) whose first chain is the target X
  // alone, such as `X = X + i * 2 - 1`: its second chain is made first, then X updated where it is stored.
  // StoreElement: the same with the target element A(i) of one index, such as `A(i) = A(i) + d(i)`: the
  // element updated in one look at A.
  bool updates_target = false;
  // A RETURN with a value: when it is the last statement of a SUB's or FUNCTION's body, its value's
  // expression is handed straight to the call (interpreter/exec.cpp, execute_body).
  bool hands_over = false;
  // IfNumber of `IF condition THEN RETURN value END IF` alone (no ELSEIF, no ELSE): the RETURN's value.
  const Expr* guard_return = nullptr;
};

// True for the expression forms that make a number: every form but General.
constexpr bool is_number_form(ExprForm f) { return f != ExprForm::General; }

// The most operands an element update has.
inline constexpr std::size_t kUpdateOperands = 16;
// The deepest a number form nests, and so the most operands its code has on its stack at once.
inline constexpr std::size_t kMaxNumberDepth = 32;
inline constexpr std::size_t kMaxNumberStack = kMaxNumberDepth + 1;

// `A(index).field = value` where `value` combines with binary operators only numbers, variables and
// plain-named fields of that same element A(index) (steps of kinds Number, Variable, OwnField,
// Operator, OperatorNumber and Logic): the whole update is made in one look at the element.
struct ElementUpdate {
  std::vector<NumberStep> steps;
  std::uint64_t field_tag = 0;  // util::name_tag of the target field
};

}  // namespace zv::syntax
