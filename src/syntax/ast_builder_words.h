// Keyword and position helpers for the statement builders.
//
// Plain keywords of the grammar (NONE, DELETE, NATIVE, SOLID, LAYER, SPEED, DECAY, NONZERO...) leave
// no node of their own. They are recognised here as words written directly in a node, between its
// children: text inside a child (an expression, a name, a string) never counts, so a name that merely
// contains the letters of a keyword is not taken for it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "syntax/ast_builder_internal.h"

namespace zv::syntax::ast_builder {

struct GapWord {
  std::string word;   // upper-cased
  size_t before = 0;  // index of the child it stands before (the child count when after the last)
};

// The words written directly in `n`, outside its children and outside string literals, in order.
std::vector<GapWord> gap_words(Node n);
// Whether `word` (upper case) is written directly in `n`.
bool has_word(Node n, std::string_view word);
// The last word written directly in `n` before its child number `index`; empty when there is none.
std::string word_before(Node n, size_t index);

// Positional helpers over a list of built expressions.
inline OptExpr opt_at(const ExprList& e, size_t i) { return i < e.size() ? e[i] : nullptr; }
inline ExprRef number_at(const ExprList& e, size_t i, double fallback) {
  return i < e.size() ? e[i] : number_expr(fallback);
}
inline ExprRef string_at(const ExprList& e, size_t i) { return i < e.size() ? e[i] : string_expr(""); }
// The first `expression` child of `n`, built, or null.
OptExpr first_expr(Node n);
// The first two expressions as a pair, when there are at least two.
std::optional<ExprPair> pair_of(const ExprList& e);

}  // namespace zv::syntax::ast_builder
