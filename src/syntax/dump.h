// Canonical text form of a syntax tree, used by the developer tool tivra-ast and the tests.
//
// One line per statement: `file:line:col Kind {field=value ...}`, where file is `-` for a statement
// without a source file. Nested bodies follow their statement, each under a `label:` line, indented two
// more spaces. Expressions are in prefix form: `(Add 1 (Multiply 2 3))`, variables bare, strings in
// double quotes (a quote inside doubled), absent parts `-`.
#pragma once

#include <string>

#include "syntax/ast.h"

namespace zv::syntax {

std::string dump_expr(const Expr& expr);
// The statement's own fields, without position and nested bodies: `Kind {...}`.
std::string dump_statement_head(const Statement& statement);
std::string dump_program(const Program& program);

}  // namespace zv::syntax
