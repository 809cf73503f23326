/*
 * Recovers grammar keywords that have no tree node by scanning the source text between a node's
 * children. gap_words cuts out each gap and scan splits it into words, tagged with the index of
 * the child that follows. has_word and word_before query that list, which is built afresh on every
 * call.
 */
#include "syntax/ast_builder_words.h"

namespace zv::syntax::ast_builder {

namespace {

bool word_char(char c) {
  // Bytes from 0x80 up count, so a non-ASCII name is not split inside a multi-byte character.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

void scan(std::string_view text, size_t before, std::vector<GapWord>& out) {
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '"') {  // a string literal: skipped whole
      ++i;
      while (i < text.size() && text[i] != '"') ++i;
      // With no closing quote this leaves i one past the size, which still ends the loop.
      ++i;
      continue;
    }
    if (c == '\'') break;  // a comment runs to the end of the gap
    if (!word_char(c)) {
      ++i;
      continue;
    }
    size_t start = i;
    while (i < text.size() && word_char(text[i])) ++i;
    out.push_back(GapWord{upper(text.substr(start, i - start)), before});
  }
}

}  // namespace

std::vector<GapWord> gap_words(Node n) {
  std::vector<GapWord> out;
  const std::string_view text = n.text();
  const size_t base = n.start();
  size_t pos = base, index = 0;
  for (Node c : n.children()) {
    if (c.start() > pos) scan(text.substr(pos - base, c.start() - pos), index, out);
    // Never moves back, so an empty or overlapping child can't make text be scanned twice.
    pos = std::max(pos, c.end());
    ++index;
  }
  if (n.end() > pos) scan(text.substr(pos - base, n.end() - pos), index, out);
  return out;
}

bool has_word(Node n, std::string_view word) {
  for (const auto& w : gap_words(n))
    if (w.word == word) return true;
  return false;
}

std::string word_before(Node n, size_t index) {
  std::string last;
  for (auto& w : gap_words(n)) {
    // Indexes never decrease along the list, so the first larger one ends the search.
    if (w.before > index) break;
    last = std::move(w.word);
  }
  return last;
}

OptExpr first_expr(Node n) {
  Node e = n.find(Rule::expression);
  return e.valid() ? build_expression(e) : nullptr;
}

std::optional<ExprPair> pair_of(const ExprList& e) {
  if (e.size() < 2) return std::nullopt;
  return ExprPair{e[0], e[1]};
}

}  // namespace zv::syntax::ast_builder
