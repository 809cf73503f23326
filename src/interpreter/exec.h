// The statement executor, the expression evaluator and the SUB/FUNCTION call machinery.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "builtins/json.h"
#include "interpreter/interpreter.h"
#include "syntax/ast.h"

namespace zv::interpreter {

// Runs a program's top-level statements on the calling thread (see run_on_interpreter_thread), then
// shuts the run down: open output files are written out, timers, threads and sound stop.
void run_program(std::shared_ptr<const syntax::Program> program, Interpreter& in);

void execute_statement(const syntax::Statement& statement, Interpreter& in);
// Runs a statement list; a GOTO whose label is not in it stays pending for the enclosing list.
void execute_block(const syntax::Body& body, Interpreter& in);
// The same, but a GOTO whose label is not in the list is a runtime error (SUB and FUNCTION bodies).
void execute_block_with_goto(const syntax::Body& body, Interpreter& in);

Value eval_expression(const syntax::Expr& expr, Interpreter& in);
std::vector<Value> collect_expression_values(const syntax::ExprList& exprs, Interpreter& in);
std::vector<std::int64_t> collect_integer_values(const syntax::ExprList& exprs, Interpreter& in);
std::vector<std::string> eval_print_items(const syntax::ExprList& items, Interpreter& in);

// Calls a builtin or a user SUB/FUNCTION by name, or reads an array element or object field written in
// call form.
Value call_user_function(Interpreter& in, const std::string& name, const syntax::ExprList& args);

// JSON text of a value (SAVEJSON, SERIALIZE$): the one writer of the builtins.
using builtins::value_to_json;

// Runs `body` on a new thread with a stack large enough for deep programs, and waits for it.
void run_on_interpreter_thread(const std::function<void()>& body);

// A thread with a stack large enough for deep programs; finished() turns true when its body returns.
class InterpreterThread {
 public:
  explicit InterpreterThread(std::function<void()> body);
  ~InterpreterThread();
  InterpreterThread(const InterpreterThread&) = delete;
  InterpreterThread& operator=(const InterpreterThread&) = delete;
  bool finished() const { return state_->done.load(std::memory_order_acquire); }
  void join();

 private:
  struct State {
    std::function<void()> body;
    std::atomic<bool> done{false};
  };
  std::shared_ptr<State> state_;
  unsigned long handle_ = 0;
  bool joinable_ = false;
};

}  // namespace zv::interpreter
