// Helpers for the syntax tree tests: parse a source, build it, dump it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "grammar/parse_tree.h"
#include "syntax/ast_builder.h"
#include "syntax/ast_builder_internal.h"
#include "syntax/dump.h"
#include "syntax/statements.h"

namespace zv::syntax::testing {

// The built program, or a failed test when the source does not parse or build.
inline Program build(std::string_view source, const LineMap* map = nullptr) {
  auto tree = grammar::parse_program(source);
  if (!tree) {
    ADD_FAILURE() << "parse failed: " << tree.error().render() << "\nsource:\n" << source;
    return Program{};
  }
  auto program = map ? build_program_with_line_map(*tree, *map) : build_program(*tree);
  if (!program) {
    ADD_FAILURE() << "build failed: " << program.error() << "\nsource:\n" << source;
    return Program{};
  }
  return std::move(*program);
}

// The dump of the whole program.
inline std::string dump(std::string_view source) { return dump_program(build(source)); }

// The dump of the first statement's own fields ("Kind {...}"), without position and bodies.
inline std::string head(std::string_view source) {
  Program p = build(source);
  if (p.statements.empty()) return "<no statement>";
  return dump_statement_head(p.statements.front());
}

// The prefix form of the expression `text` (built as the value of an assignment).
inline std::string expr(std::string_view text) {
  Program p = build("x = " + std::string(text));
  if (p.statements.empty()) return "<no statement>";
  const auto* a = p.statements.front().as<stmt::Assignment>();
  if (!a) return "<not an assignment: " + std::string(p.statements.front().kind_name()) + ">";
  return dump_expr(*a->value);
}

}  // namespace zv::syntax::testing
