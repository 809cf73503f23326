// The statement executor, the expression evaluator and the SUB/FUNCTION call machinery. A statement
// runs in the loop of its list (exec.cpp): the checks every statement passes, then its form's fast way
// when it has one (forms.cpp), else what its kind means in exec.cpp, else the handler installed for its
// kind (statement_handlers.h). The threads contexts run on are in interpreter_thread.h.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "builtins/json.h"
#include "interpreter/interpreter.h"
#include "syntax/ast.h"

namespace zv::interpreter {

// Runs a program's top-level statements on the calling thread (an InterpreterThread, whose stack fits the depth guard), then
// shuts the run down: open output files are written out, timers, threads and sound stop.
void run_program(std::shared_ptr<const syntax::Program> program, Interpreter& in);

// Runs one statement outside any list's loop: its checks, then what it does.
void execute_lone_statement(const syntax::Statement& statement, Interpreter& in);
// Runs one statement of a context's outermost list (the main program, a timer, thread or event
// handler). Running out of memory raises "Not enough memory to go on", which ends the run; false then.
bool execute_outermost_statement(const syntax::Statement& statement, Interpreter& in);
// Runs a statement list; a GOTO whose label is not in it stays pending for the enclosing list.
void execute_block(const syntax::Body& body, Interpreter& in);
// The same, but a GOTO whose label is not in the list is a runtime error (SUB and FUNCTION bodies).
void execute_block_with_goto(const syntax::Body& body, Interpreter& in);
// A SUB or FUNCTION body, run as execute_block_with_goto runs it, except that a last statement that is
// a RETURN with a value, once the body comes to it and it passes the checks every statement passes, is
// left to the caller: its value's expression is answered, for the caller to evaluate as the RETURN's
// value, with no RETURN in progress. Null otherwise (a RETURN, EXIT or stop before it, or no such last
// statement).
const syntax::Expr* execute_body(const syntax::Body& body, Interpreter& in);

// Steps of a walk over values (core::WalkMeter: an element or field compared) that count as one
// statement against the budget of statements between yields.
inline constexpr std::uint64_t kWalkStepsPerStatement = 1024;
// The meter of a walk that one statement of `in` makes (the equality of two containers): the walk goes
// on while the run does, its steps counting against the statement budget, whose error ends it.
class StatementMeter final : public core::WalkMeter {
 public:
  explicit StatementMeter(Interpreter& in) : in_(in) {}
  bool go_on(std::uint64_t steps) override;

 private:
  Interpreter& in_;
};

// The expression's form first (forms.cpp), else its general meaning (eval.cpp).
Value eval_expression(const syntax::Expr& expr, Interpreter& in);
std::vector<Value> collect_expression_values(const syntax::ExprList& exprs, Interpreter& in);
std::vector<std::int64_t> collect_integer_values(const syntax::ExprList& exprs, Interpreter& in);
std::vector<std::string> eval_print_items(const syntax::ExprList& items, Interpreter& in);

// True when the call form reaches no function (an array element or object field) or a pure builtin,
// as the call would find it at this moment.
bool call_reaches_no_user_code(Interpreter& in, const syntax::Expr::Call& call);
// Calls a builtin or a user SUB/FUNCTION by name, or reads an array element or object field written in
// call form.
// `variable`, when given, is `name` as a variable (with its numbers), read when no function has the name.
Value call_user_function(Interpreter& in, const std::string& name, const syntax::ExprList& args,
                         const core::NameKey* variable = nullptr);

// JSON text of a value (SAVEJSON, SERIALIZE$): the one writer of the builtins.
using builtins::value_to_json;

}  // namespace zv::interpreter
