/*
 * Builds one text line for a statement and writes it to standard error. The statement's kind
 * decides which expressions are walked for variable names; those names are then looked up in the
 * interpreter and shown with their values, next to the position, the call stack and the source
 * text. Everything works on its arguments except the source lookup, which keeps a process-wide
 * cache of split files behind a mutex.
 */
#include "interpreter/trace.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>
#include <unordered_map>

#include "builtins/filehandle.h"
#include "syntax/core_statements.h"
#include "util/text.h"

namespace zv::interpreter {

using namespace syntax;

// Appends names in the order the walk meets them, duplicates included, and leaves what `names`
// already holds. A node kind without a branch here adds nothing, so a new kind with subexpressions
// needs its own branch or its variables go missing from the trace.
void collect_expr_variables(const Expr& e, std::vector<std::string>& names) {
  std::visit(
      [&](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Expr::Variable>) {
          names.push_back(n.name);
        } else if constexpr (std::is_same_v<T, Expr::Call>) {
          // Only the arguments are walked; the call itself contributes no name.
          for (const Expr* a : n.args) collect_expr_variables(*a, names);
        } else if constexpr (std::is_same_v<T, Expr::Member>) {
          collect_expr_variables(*n.object, names);
        } else if constexpr (std::is_same_v<T, Expr::Index>) {
          collect_expr_variables(*n.target, names);
          for (const Expr* a : n.indices) collect_expr_variables(*a, names);
        } else if constexpr (std::is_same_v<T, Expr::Unary>) {
          collect_expr_variables(*n.operand, names);
        } else if constexpr (std::is_same_v<T, Expr::Binary>) {
          collect_expr_variables(*n.left, names);
          collect_expr_variables(*n.right, names);
        } else if constexpr (std::is_same_v<T, Expr::CoordLiteral>) {
          for (const Expr* a : n.components) collect_expr_variables(*a, names);
        } else if constexpr (std::is_same_v<T, Expr::MutationLiteral>) {
          for (const auto& p : n.points) {
            collect_expr_variables(*p.first, names);
            collect_expr_variables(*p.second, names);
          }
        }
      },
      e.node);
}

// Recurses down to the base variable first, so a target like a[i].x yields a, then i. The last
// branch takes whatever is neither a variable nor an index to be a member; std::get would throw on
// any other kind.
void collect_lvalue_variables(const LValue& t, std::vector<std::string>& names) {
  if (const auto* v = t.as<LValue::Variable>()) {
    names.push_back(v->name);
  } else if (const auto* x = t.as<LValue::Index>()) {
    collect_lvalue_variables(*x->base, names);
    for (const Expr* a : x->indices) collect_expr_variables(*a, names);
  } else {
    collect_lvalue_variables(*std::get<LValue::Member>(t.node).base, names);
  }
}

std::vector<std::string> statement_variables(const Statement& s) {
  std::vector<std::string> names;
  // Optional parts of a statement may be null and are skipped.
  auto add = [&](const Expr* e) {
    if (e) collect_expr_variables(*e, names);
  };
  if (const auto* a = s.as<stmt::Assignment>()) {
    collect_lvalue_variables(*a->target, names);
    add(a->value);
  } else if (const auto* p = s.as<stmt::Print>()) {
    for (const Expr* e : p->items) add(e);
    add(p->rate);
  } else if (const auto* f = s.as<stmt::If>()) {
    // Just the condition is walked, not the statements inside the block; the same holds for the
    // loops below.
    add(f->condition);
  } else if (const auto* w = s.as<stmt::While>()) {
    add(w->condition);
  } else if (const auto* fr = s.as<stmt::For>()) {
    names.push_back(fr->counter);
    add(fr->start);
    add(fr->end);
    add(fr->step);
  } else if (const auto* r = s.as<stmt::Return>()) {
    add(r->value);
  } else if (const auto* c = s.as<stmt::Call>()) {
    for (const Expr* e : c->args) add(e);
  } else if (const auto* st = s.as<stmt::SetState>()) {
    add(st->state);
  } else if (const auto* k = s.as<stmt::Const>()) {
    names.push_back(k->name);
    add(k->value);
  } else if (const auto* d = s.as<stmt::Delay>()) {
    add(d->duration);
  }
  // Keeps the first appearance of each name: x = x + y gives x, y. The search looks only in
  // `unique`, so names already moved out of `names` do no harm.
  std::vector<std::string> unique;
  for (auto& n : names)
    if (std::find(unique.begin(), unique.end(), n) == unique.end()) unique.push_back(std::move(n));
  return unique;
}

std::optional<std::string> trace_source_text(const std::string& file, std::uint64_t line) {
  static std::mutex mu;
  static std::unordered_map<std::string, std::vector<std::string>> cache;
  // Lines count from 1; without this check, line - 1 below would wrap around.
  if (line == 0) return std::nullopt;
  std::lock_guard lock(mu);
  auto it = cache.find(file);
  if (it == cache.end()) {
    auto text = util::read_whole_file(file);
    // A failed read is not cached, so the next call for that file tries again.
    if (!text.ok()) return std::nullopt;
    it = cache.emplace(file, builtins::split_file_lines(text.value())).first;
  }
  if (line > it->second.size()) return std::nullopt;
  return it->second[line - 1];
}

// A full line looks like "[main] demo:12,5 > f > g {x=1, y=2} | x = y"; the stack and variable
// parts are left out when empty, while the bar stays even without source text.
std::string trace_line(Interpreter& in, const Statement& s, const std::optional<std::string>& source) {
  std::string out = "[" + in.context_name().value_or("main") + "] ";
  if (s.source_file)
    out += *s.source_file + ":" + std::to_string(s.line) + "," + std::to_string(s.column);
  else
    out += "line " + std::to_string(s.line) + ", column " + std::to_string(s.column);
  const auto& stack = in.call_stack();
  if (!stack.empty()) {
    out += " > ";
    for (std::size_t i = 0; i < stack.size(); ++i) out += (i ? " > " : "") + stack[i];
  }
  const auto names = statement_variables(s);
  if (!names.empty()) {
    out += " {";
    for (std::size_t i = 0; i < names.size(); ++i)
      out += (i ? ", " : "") + names[i] + "=" + in.get_variable(names[i]).display();
    out += "}";
  }
  out += " | ";
  if (source) {
    const char* ws = " \t\r\n\f\v";
    const auto b = source->find_first_not_of(ws);
    // A blank line has no first character to keep, and substr from npos would throw.
    if (b != std::string::npos) out += source->substr(b, source->find_last_not_of(ws) - b + 1);
  }
  return out;
}

void trace_statement(Interpreter& in, const Statement& s) {
  std::optional<std::string> source;
  if (s.source_file) source = trace_source_text(*s.source_file, s.line);
  std::string line = trace_line(in, s, source);
  line += '\n';
  std::size_t done = 0;
  // write may take only part of the line, so the loop goes on from `done`; an error or a zero
  // return drops the rest.
  while (done < line.size()) {
    ssize_t n = ::write(2, line.data() + done, line.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace zv::interpreter
