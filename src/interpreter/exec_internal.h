// What the executor's own files (exec.cpp, eval.cpp, calls.cpp, forms.cpp and the interpreter's
// statement files) share and nothing outside interpreter/ includes: the general meaning of the
// statements and expressions that the fast forms (forms.cpp) hand back to, the element accesses by
// index lists, and how the interpreter's own statement kinds outside exec.cpp join the handler table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "core/value.h"
#include "interpreter/exec.h"
#include "interpreter/interpreter.h"
#include "util/tagged_variant.h"

// The statement files of every group include this header, so it names core payloads without their
// header (syntax/core_statements.h), which the files that use them include themselves.
namespace zv::syntax::stmt {
struct Assignment;
}  // namespace zv::syntax::stmt

namespace zv::interpreter {

// The case label of an expression kind in a switch on `expr.node.index()`:
// `case kExprKind<syntax::Expr::Binary>:`.
template <typename T>
inline constexpr std::size_t kExprKind = variant_index<T, syntax::Expr::Node>;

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

void sleep_ms(std::int64_t ms);

// ---- the general meaning, where a fast form hands a node back ----
// An expression by its kind alone (eval.cpp); eval_expression runs its form first.
core::Value eval_general(const syntax::Expr& expr, Interpreter& in);
// The assignment `target = value` (exec.cpp): the value evaluated, then stored by assign_value.
void exec_assignment(const syntax::stmt::Assignment& s, Interpreter& in);
// Stores the evaluated `value` into `target` as an assignment does.
void assign_value(const syntax::LValue& target, core::Value value, Interpreter& in);

// The value of a call form in an expression: call_user_function with the call's own numbers (calls.cpp).
core::Value call_expression(const syntax::Expr::Call& call, Interpreter& in);
// True when `name(args)` calls a builtin or a user SUB/FUNCTION rather than reading an element of a
// variable (the call site's memory of its lookup, as call_user_function makes it); `hash` is
// name_hash(name) (calls.cpp).
bool names_function_at_site(Interpreter& in, const std::string& name, std::size_t hash,
                            const syntax::ExprList& args);

// IF once its first condition was found false: the ELSEIF clauses, then ELSE. `IfStmt` is
// syntax::stmt::If, a parameter so that only the files that run an IF need its payload.
template <typename IfStmt, typename Holds>
void run_else(const IfStmt& f, Interpreter& in, Holds&& holds) {
  for (const auto& ei : f.elseif_clauses) {
    if (in.has_ended()) return;
    if (holds(*ei.condition)) {
      execute_block(ei.body, in);
      return;
    }
  }
  if (f.else_body && !in.has_ended()) execute_block(*f.else_body, in);
}

// IF, with `holds` telling whether a condition is true (false when evaluating it raised).
template <typename IfStmt, typename Holds>
void run_if(const IfStmt& f, Interpreter& in, Holds&& holds) {
  if (holds(*f.condition)) {
    execute_block(f.then_body, in);
    return;
  }
  run_else(f, in, holds);
}

// ---- the statement forms' fast ways (forms.cpp), one function per form ----
namespace forms {
void assign_number(const syntax::Statement& s, Interpreter& in);
void add_in_place(const syntax::Statement& s, Interpreter& in);
void store_element(const syntax::Statement& s, Interpreter& in);
void store_element_field(const syntax::Statement& s, Interpreter& in);
void update_fields(const syntax::Statement& s, Interpreter& in);
void if_number(const syntax::Statement& s, Interpreter& in);
// eval_expression of an expression of form Arithmetic whose code is a chain (`n - 1`).
core::Value eval_chain(const syntax::Expr& e, Interpreter& in);
}  // namespace forms

}  // namespace zv::interpreter
