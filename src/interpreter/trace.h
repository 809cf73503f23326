// The statement trace: with VIDEREZEV_IDARA set, one line per executed statement on standard error.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "interpreter/interpreter.h"
#include "syntax/ast.h"

namespace zv::interpreter {

void trace_statement(Interpreter& in, const syntax::Statement& statement);
// The trace line itself (without the final line feed).
std::string trace_line(Interpreter& in, const syntax::Statement& statement,
                       const std::optional<std::string>& source);
void collect_expr_variables(const syntax::Expr& expr, std::vector<std::string>& names);
void collect_lvalue_variables(const syntax::LValue& target, std::vector<std::string>& names);
std::vector<std::string> statement_variables(const syntax::Statement& statement);
// Line `line` (1-based) of a source file, read once per process and kept.
std::optional<std::string> trace_source_text(const std::string& file, std::uint64_t line);

}  // namespace zv::interpreter
