// What the executor's own files share: the dispatcher in exec.cpp calls the statement handlers that live
// in the other files of the executor (text and file statements), and expressions are switched on by
// the name of their kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "core/registry.h"
#include "core/value.h"
#include "syntax/ast.h"

namespace zv::interpreter {

class Interpreter;

namespace detail {
template <typename T, typename Variant>
struct VariantIndex;
template <typename T, typename... Ts>
struct VariantIndex<T, std::variant<Ts...>> {
  static constexpr std::size_t value = [] {
    constexpr bool match[] = {std::is_same_v<T, Ts>...};
    for (std::size_t i = 0; i < sizeof...(Ts); ++i)
      if (match[i]) return i;
    return sizeof...(Ts);
  }();
  static_assert(value < sizeof...(Ts), "not an alternative of the variant");
};
}  // namespace detail

// The case label of an expression kind in a switch on `expr.node.index()`:
// `case kExprKind<syntax::Expr::Binary>:`.
template <typename T>
inline constexpr std::size_t kExprKind = detail::VariantIndex<T, syntax::Expr::Node>::value;

// The displayed values joined with `sep` (index error texts, PRINT #).
std::string join_display(const std::vector<core::Value>& values, std::string_view sep);

// Element indices as the program gave them: few as a rule, so kept without allocating.
using IndexList = boost::container::small_vector<std::int64_t, 4>;
// Each expression's integer value, stopping at the first raise (the rest left at 0).
IndexList collect_index_values(const syntax::ExprList& exprs, Interpreter& in);
// The indices as the unsigned numbers arrays take: a negative index becomes a huge one and so misses.
inline std::span<const std::uint64_t> unsigned_view(const IndexList& idx) {
  return {reinterpret_cast<const std::uint64_t*>(idx.data()), idx.size()};
}

// Element access by a variable's name without copying the array's handle (element_access.cpp). Both
// answer none / false, having changed nothing, when the general path must decide: the name holds no
// array, the array is busy, or (for a write) the indices address no element.
// The element `name(indices)`, when every index is a number or a plain variable, so that reading the
// indices before the array is unobservable.
std::optional<core::Value> read_named_element(Interpreter& in, const core::NameKey& name,
                                              const syntax::ExprList& indices);
// The indices' integer values into `out`, when every index is a number or a plain variable (read
// straight from where they are stored); false, with nothing read, otherwise.
bool read_inert_indices(Interpreter& in, const syntax::ExprList& indices, IndexList& out);
// One index, as read_inert_indices reads each: Read with its value in `out`, NotInert with nothing
// read, Ended when reading it ended the program.
enum class IndexRead { Read, NotInert, Ended };
IndexRead read_inert_index(Interpreter& in, const syntax::Expr* index, std::int64_t& out);
// Stores `value` (moved out on success) into `name(idx)`.
bool store_named_element(Interpreter& in, const core::NameKey& name, std::span<const std::uint64_t> idx,
                         core::Value& value);
// The field `field` of the object at `name(idx)`, with the array and the object borrowed for the moment
// of the read; none when the element is no object or either container is busy.
std::optional<core::Value> read_named_element_field(Interpreter& in, const core::NameKey& name,
                                                    std::span<const std::uint64_t> idx, std::string_view field);
// What an access by one index answers (element_access.h, where they are made in place).
enum class OneIndex { Done, General, NotInert, Ended };
// store_named_element with the one index `index`, as the accesses in element_access.h make it.
OneIndex store_named_element_at(Interpreter& in, const core::NameKey& name, const syntax::Expr* index,
                                core::Value& value, std::int64_t& at);
// Stores `value` (moved out on success) into the field `field` of the object at `name(idx)`;
// `field_tag` as for read_element_field (element_access.h).
bool store_named_element_field(Interpreter& in, const core::NameKey& name, std::span<const std::uint64_t> idx,
                               std::string_view field, std::uint64_t field_tag, core::Value& value);
// Makes the assignment `s`, an element update (stmt::Assignment::element_update), in one look at the
// element when every value it meets is a number and no operator needs more than the evaluator's sum of
// two numbers: true when done. False with nothing read into the program or changed, for the general
// way to make the assignment.
bool update_element_fields(const syntax::stmt::Assignment& s, Interpreter& in);
// True when `name(args)` calls a builtin or a user SUB/FUNCTION rather than reading an element of a
// variable (the call site's cached lookup, as call_user_function makes it); `hash` is name_hash(name).
bool names_function_at_site(Interpreter& in, const std::string& name, std::size_t hash,
                            const syntax::ExprList& args);

void sleep_ms(std::int64_t ms);

// ---- text and file statements (text_file_statements.cpp) ----
void exec_print(const syntax::stmt::Print& p, Interpreter& in);
void exec_input(const syntax::stmt::Input& s, Interpreter& in);
void exec_data_block(const syntax::stmt::DataBlock& d, Interpreter& in);
void exec_open_data(const syntax::stmt::OpenData& o, Interpreter& in);
void exec_open_file(const syntax::stmt::OpenFile& o, Interpreter& in);
void exec_read(const syntax::stmt::Read& r, Interpreter& in);
void exec_line_input(const syntax::stmt::LineInput& l, Interpreter& in);
void exec_print_file(const syntax::stmt::PrintFile& p, Interpreter& in);
void exec_close(const syntax::stmt::Close& c, Interpreter& in);
void exec_restore(const syntax::stmt::Restore& r, Interpreter& in);
void exec_save_text(const syntax::stmt::SaveText& s, Interpreter& in);
void exec_save_json(const syntax::stmt::SaveJson& s, Interpreter& in);

// The value of `left op right` from the two operand values, as the evaluator combines them (eval.cpp).
core::Value apply_binary_operator(syntax::BinaryOp op, core::Value&& left, core::Value&& right, Interpreter& in);

// ---- numbers under a binary operator (the evaluator's fast path, shared with in-place updates) ----
inline std::int64_t wrapping(std::uint64_t v) { return static_cast<std::int64_t>(v); }

// `NAME(args)`: an element of the array variable NAME, read in place, when no function has the name;
// otherwise the call (or whatever else the name holds), as call_user_function makes it.
core::Value eval_call(const syntax::Expr::Call& c, Interpreter& in);
// `name(args)` where the name reaches no function: an element of the array the name holds, the field
// of its object, or the undefined-function error.
core::Value read_in_call_form(Interpreter& in, const std::string& name, const syntax::ExprList& args,
                              const core::NameKey* variable);

// eval_expression, with the commonest operands handed on from here: a number literal's value made in
// place, an element read in call form.
[[gnu::always_inline]] inline core::Value eval_operand(const syntax::Expr& e, Interpreter& in) {
  if (const auto* n = e.as<syntax::Expr::Number>()) return core::Value(n->value);
  if (const auto* c = e.as<syntax::Expr::Call>()) return eval_call(*c, in);
  return eval_expression(e, in);
}

inline bool is_comparison(syntax::BinaryOp op) {
  return op >= syntax::BinaryOp::Equal && op <= syntax::BinaryOp::GreaterEqual;
}

// A comparison operator (is_comparison) over two numbers of one type.
template <typename T>
[[gnu::always_inline]] inline bool compares(syntax::BinaryOp op, T a, T b) {
  switch (op) {
    case syntax::BinaryOp::Equal:
      return a == b;
    case syntax::BinaryOp::NotEqual:
      return !(a == b);
    case syntax::BinaryOp::Less:
      return a < b;
    case syntax::BinaryOp::LessEqual:
      return a <= b;
    case syntax::BinaryOp::Greater:
      return a > b;
    default:
      return a >= b;
  }
}

// A number as the fast paths below combine them: an Integer, a Float, or none, when the general path
// must decide.
struct FastNumber {
  enum class Kind : std::uint8_t { None, Integer, Float };
  union {
    std::int64_t integer;
    double real;
  };
  Kind kind;  // two words in all, passed and returned in registers; FastNumber{} is none

  static FastNumber of_integer(std::int64_t i) {
    FastNumber n{};
    n.integer = i;
    n.kind = Kind::Integer;
    return n;
  }
  static FastNumber of_float(double d) {
    FastNumber n{};
    n.real = d;
    n.kind = Kind::Float;
    return n;
  }
  // `v` is a number.
  [[gnu::always_inline]] static FastNumber of(const core::Value& v) {
    return v.is_integer() ? of_integer(*v.as_integer()) : of_float(*v.as_float());
  }
  explicit operator bool() const { return kind != Kind::None; }
  bool is_integer() const { return kind == Kind::Integer; }
  double to_number() const { return kind == Kind::Integer ? static_cast<double>(integer) : real; }
  std::int64_t to_integer() const {
    return kind == Kind::Integer ? integer : core::Value::float_to_integer(real);
  }
  core::Value value() const { return kind == Kind::Integer ? core::Value(integer) : core::Value(real); }
};

// The comparison operators over two numbers of one type: 1 or 0; none for any other operator.
template <typename T>
[[gnu::always_inline]] inline FastNumber compared_numbers(syntax::BinaryOp op, T a, T b) {
  if (!is_comparison(op)) return {};
  return FastNumber::of_integer(compares(op, a, b));
}

// Two Integers under an operator whose result needs no conversion; none for the other operators.
[[gnu::always_inline]] inline FastNumber integer_numbers(syntax::BinaryOp op, std::int64_t a, std::int64_t b) {
  const auto ua = static_cast<std::uint64_t>(a), ub = static_cast<std::uint64_t>(b);
  switch (op) {
    case syntax::BinaryOp::Add:
      return FastNumber::of_integer(wrapping(ua + ub));
    case syntax::BinaryOp::Subtract:
      return FastNumber::of_integer(wrapping(ua - ub));
    case syntax::BinaryOp::Multiply:
      return FastNumber::of_integer(wrapping(ua * ub));
    case syntax::BinaryOp::IntDivide:
    case syntax::BinaryOp::Modulo:
      if (b == 0 || b == -1) return {};  // the error and the wrapping case take the general path
      return FastNumber::of_integer(op == syntax::BinaryOp::IntDivide ? a / b : a % b);
    case syntax::BinaryOp::Divide:
      if (b == 0) return {};
      return FastNumber::of_float(static_cast<double>(a) / static_cast<double>(b));
    default:
      return compared_numbers(op, a, b);
  }
}

// Two numbers of which at least one is a Float: the operators whose result the general path would give
// from the two numbers alone (a zero or -1 divisor and AND/OR still take that path).
[[gnu::always_inline]] inline FastNumber mixed_numbers(syntax::BinaryOp op, FastNumber left, FastNumber right) {
  const double a = left.to_number(), b = right.to_number();
  switch (op) {
    case syntax::BinaryOp::Add:
      return FastNumber::of_float(a + b);
    case syntax::BinaryOp::Subtract:
      return FastNumber::of_float(a - b);
    case syntax::BinaryOp::Multiply:
      return FastNumber::of_float(a * b);
    case syntax::BinaryOp::Divide:
      if (b == 0.0) return {};
      return FastNumber::of_float(a / b);
    case syntax::BinaryOp::IntDivide:
    case syntax::BinaryOp::Modulo: {
      const std::int64_t x = left.to_integer(), d = right.to_integer();
      if (d == 0 || d == -1) return {};
      return FastNumber::of_integer(op == syntax::BinaryOp::IntDivide ? x / d : x % d);
    }
    default:
      return compared_numbers(op, a, b);
  }
}

// Any two numbers, as the two above combine them.
[[gnu::always_inline]] inline FastNumber combined_numbers(syntax::BinaryOp op, FastNumber left, FastNumber right) {
  return left.is_integer() && right.is_integer() ? integer_numbers(op, left.integer, right.integer)
                                                 : mixed_numbers(op, left, right);
}

// integer_numbers and mixed_numbers with Values.
[[gnu::always_inline]] inline std::optional<core::Value> integer_binary(syntax::BinaryOp op, std::int64_t a,
                                                                        std::int64_t b) {
  const FastNumber r = integer_numbers(op, a, b);
  if (!r) return std::nullopt;
  return r.value();
}
[[gnu::always_inline]] inline std::optional<core::Value> number_binary(syntax::BinaryOp op,
                                                                       const core::Value& left,
                                                                       const core::Value& right) {
  const FastNumber r = mixed_numbers(op, FastNumber::of(left), FastNumber::of(right));
  if (!r) return std::nullopt;
  return r.value();
}

}  // namespace zv::interpreter
