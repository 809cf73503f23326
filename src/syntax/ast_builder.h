// Turns the parse tree of a Tivra BASIC program into its syntax tree (syntax/ast.h). A parse tree
// of a shape the grammar cannot produce is an internal error, and nesting deeper than the builder's
// limit is refused; both come back as an error text. The builders themselves are declared in
// syntax/ast_builder_internal.h.
#pragma once

#include "syntax/ast.h"
#include "util/line_map.h"
#include "util/result.h"

namespace zv::grammar {
class ParseTree;
}

namespace zv::syntax {

// What runs on a program just built, before its arena becomes read-only (the compile step's choice
// of forms).
using BuildFinish = void (*)(Body& statements, Arena& arena);

// Builds the program of a successful whole-program parse. Statements keep combined-source lines.
Result<Program> build_program(const grammar::ParseTree& tree, BuildFinish finish = nullptr);
// build_program, then Statement::apply_line_map on every top-level statement.
Result<Program> build_program_with_line_map(const grammar::ParseTree& tree, const LineMap& map,
                                            BuildFinish finish = nullptr);
// The same, taking the parse tree over: it is released as soon as the statements are built, before
// `finish` runs, so a long program's parse tree and its choice of forms are never held together.
Result<Program> build_program_with_line_map(grammar::ParseTree&& tree, const LineMap& map, BuildFinish finish);

}  // namespace zv::syntax
