// The one test of an IfNumber condition, shared by the IF itself (forms.cpp) and by a body's leading
// guard (exec.cpp, execute_body): a variable and one literal (`n < 2`) made in place, any other code by
// the caller's maker of a code's number, and a condition whose code makes no number evaluated the general
// way. The maker is the one part that differs: forms.cpp makes the code in place, exec.cpp out of line.
// The maker is there for inlining alone: every code made out of line instead costs +18 % on loop.
#pragma once

#include "interpreter/element_access.h"
#include "interpreter/interpreter.h"
#include "interpreter/number_ops.h"
#include "syntax/ast.h"
#include "util/inline.h"

namespace zv::interpreter::forms {

// A condition that its code does not make, evaluated the general way.
bool condition_holds_generally(const syntax::Expr& condition, Interpreter& in);

// The number of a condition's code (any shape but VariableLiteral), out of line; none when the general
// way must decide.
FastNumber condition_number(const syntax::Expr& condition, Interpreter& in);

// Whether an IfNumber condition holds; `code(condition)` makes the number of a code of any other shape
// than VariableLiteral.
template <typename Code>
ZV_ALWAYS_INLINE inline bool number_condition_holds(const syntax::Expr& condition, Interpreter& in,
                                                   Code&& code) {
  const FastNumber n = condition.code.shape == syntax::CodeShape::VariableLiteral
                           ? element_access::variable_with_literal(condition.code, in)
                           : code(condition);
  if (n) return n.truthy();
  return condition_holds_generally(condition, in);
}

}  // namespace zv::interpreter::forms
