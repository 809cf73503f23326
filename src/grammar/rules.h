// One function per grammar rule; rules call each other directly.
#pragma once

#include "grammar/parser.h"

namespace zv::grammar::rules {

#define ZV_RULE(num, name, kind) bool name(Parser& p);
#include "grammar/rules.def"
#undef ZV_RULE

// Fragments several rule files share.
// ", expression": the next argument of a statement.
inline const auto comma_expr = peg::seq(peg::L(","), expression);
// "(" arg_list? ")": the arguments of a CALL.
inline const auto arg_parens = peg::seq(peg::L("("), peg::opt(arg_list), peg::L(")"));
// The rest of a line, up to but not including its line break.
inline const auto rest_of_line = peg::star(peg::seq(peg::neg(peg::NL), peg::ANY));

}  // namespace zv::grammar::rules

// Definition helpers for the rule files.
#define ZV_NODE(name, ...)                \
  bool name(Parser& p) {                  \
    static const auto body = __VA_ARGS__; \
    return p.normal(Rule::name, body);    \
  }
// A normal rule that alternatives re-enter at the same position: memoised.
#define ZV_MEMO(name, ...)                \
  bool name(Parser& p) {                  \
    static const auto body = __VA_ARGS__; \
    return p.memoized(Rule::name, body);  \
  }
#define ZV_ATOMIC(name, ...)                \
  bool name(Parser& p) {                    \
    static const auto body = __VA_ARGS__;   \
    return p.atomic_rule(Rule::name, body); \
  }
#define ZV_SILENT(name, ...)              \
  bool name(Parser& p) {                  \
    static const auto body = __VA_ARGS__; \
    return body(p);                       \
  }
