// Program structure, comments, lexical elements, expressions and assignment.
#include "grammar/rules.h"

namespace zv::grammar::rules {

using namespace peg;

namespace {
// Letters, digits, "_" and "$": what may not directly follow a statement keyword.
const auto word_char = alt(R('a', 'z'), R('A', 'Z'), R('0', '9'), L("_"), L("$"));
// Letters and digits: what may not directly follow an operator keyword.
const auto alnum = alt(R('a', 'z'), R('A', 'Z'), R('0', '9'));

// Looks, without matching any rule, whether the line starts with one whole name followed by "=": such
// a line assigns to that name, also when the name begins with the words of a statement (stopTimer,
// exitFor), which no statement is followed by "=".
bool name_then_equals(Parser& p) {
  const std::string_view s = p.src;
  std::size_t i = p.pos;
  auto letter = [&](std::size_t k) {
    return k < s.size() && ((s[k] >= 'a' && s[k] <= 'z') || (s[k] >= 'A' && s[k] <= 'Z'));
  };
  if (!letter(i)) return false;
  while (letter(i) || (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '_'))) ++i;
  if (i < s.size() && s[i] == '$') ++i;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return i < s.size() && s[i] == '=';
}
}  // namespace

// ----- program structure -----
ZV_NODE(EOI, [](Parser& q) { return q.at_end(); })
// Blank lines (and lines of blanks and tabs) before the first statement are skipped.
ZV_NODE(program, seq(SOI, star(NL), star(seq(statement, EOL)), opt(statement), EOI))
// Each statement starts with an empty expression memo.
bool statement(Parser& p) {
  static const auto body =
      alt(comment_stmt, seq(name_then_equals, assignment), type_def, function_stmt, runtime_stmt, net_stmt,
          data_stmt, dim_stmt, redim_stmt, const_stmt, erase_stmt, swap_stmt, push_stmt, queue_stmt, io_stmt,
          graphics_stmt, behavior_stmt, pattern_stmt, shader_stmt, audio_stmt, gamepad_stmt, purchase_stmt,
          control_stmt, assignment, end_stmt);
  p.clear_memo();
  return p.normal(Rule::statement, body);
}
ZV_NODE(block, star(seq(statement, EOL)))
ZV_NODE(end_stmt, seq(K("end"), word_boundary))
ZV_SILENT(EOL, seq(opt(trailing_comment), plus(alt(L(":"), NL))))

bool WHITESPACE(Parser& p) {
  const bool was_atomic = p.atomic;
  p.atomic = true;
  const bool ok = p.lit(" ") || p.lit("\t");
  p.atomic = was_atomic;
  return ok;
}

// ----- comments -----
ZV_SILENT(trailing_comment, seq(L("'"), rest_of_line))
ZV_NODE(comment_stmt, seq(alt(L("'"), kw_rem), rest_of_line))
ZV_NODE(block_comment, seq(L("'"), rest_of_line))
ZV_NODE(shader_comment, seq(L("'"), rest_of_line))

// ----- keywords and literals -----
ZV_NODE(word_boundary, neg(word_char))
ZV_ATOMIC(kw_print, seq(K("print"), neg(word_char)))
ZV_ATOMIC(kw_return, seq(K("return"), neg(word_char)))
ZV_ATOMIC(kw_const, seq(K("const"), neg(word_char)))
ZV_ATOMIC(kw_screen, seq(K("screen"), neg(word_char)))
ZV_ATOMIC(kw_randomize, seq(K("randomize"), neg(word_char)))
ZV_ATOMIC(kw_pset, seq(K("pset"), neg(word_char)))
ZV_ATOMIC(kw_preset, seq(K("preset"), neg(word_char)))
ZV_ATOMIC(kw_rem, seq(K("rem"), neg(word_char)))
ZV_ATOMIC(kw_play, seq(K("play"), neg(word_char)))
ZV_ATOMIC(true_lit, W("true"))
ZV_ATOMIC(false_lit, W("false"))
ZV_ATOMIC(ident, seq(alt(R('a', 'z'), R('A', 'Z')), star(alt(R('a', 'z'), R('A', 'Z'), R('0', '9'), L("_"))),
                     opt(L("$"))))
ZV_ATOMIC(number,
          alt(seq(plus(R('0', '9')), opt(seq(L("."), plus(R('0', '9'))))), seq(L("."), plus(R('0', '9')))))
ZV_ATOMIC(string, seq(L("\""), inner_string, L("\"")))
ZV_ATOMIC(inner_string, star(alt(escaped_quote, string_char)))
ZV_ATOMIC(escaped_quote, L("\"\""))
ZV_ATOMIC(string_char, seq(neg(alt(L("\""), NL)), ANY))
ZV_ATOMIC(kw_or, seq(K("or"), neg(alnum)))
ZV_ATOMIC(kw_and, seq(K("and"), neg(alnum)))
ZV_ATOMIC(kw_not, seq(K("not"), neg(alnum)))
ZV_ATOMIC(kw_mod, seq(K("mod"), neg(alnum)))

// ----- expressions -----
// Memoised: the alternatives of `primary` (range, coordinate list,
// parenthesised expression) would otherwise re-read nested parentheses
// exponentially often.
bool expression(Parser& p) { return p.memoized(Rule::expression, or_expr); }
ZV_NODE(or_expr, seq(and_expr, star(seq(kw_or, and_expr))))
ZV_NODE(and_expr, seq(not_expr, star(seq(kw_and, not_expr))))
ZV_NODE(not_expr, alt(seq(kw_not, not_expr), comparison_expr))
ZV_NODE(comparison_expr, seq(additive_expr, opt(seq(comparison_op, additive_expr))))
ZV_NODE(comparison_op, alt(L("<>"), L("<="), L(">="), L("="), L("<"), L(">")))
ZV_NODE(additive_expr, seq(multiplicative_expr, star(seq(add_op, multiplicative_expr))))
ZV_NODE(add_op, alt(L("+"), L("-")))
ZV_NODE(multiplicative_expr, seq(unary_expr, star(seq(mul_op, unary_expr))))
ZV_NODE(mul_op, alt(L("*"), L("/"), L("\\"), kw_mod))
ZV_NODE(unary_expr, alt(seq(L("-"), unary_expr), postfix_expr))
ZV_NODE(postfix_expr, seq(primary, star(postfix_op)))
ZV_NODE(postfix_op, alt(member_access, subscript))
ZV_NODE(member_access, seq(L("."), ident))
ZV_NODE(subscript, seq(L("("), opt(arg_list), L(")")))
ZV_NODE(primary, alt(range_literal, mutation_literal, coord_literal, number, string, true_lit, false_lit,
                     ident, seq(L("("), expression, L(")"))))
ZV_NODE(mutation_literal, seq(K("mutation"), L("("), mutation_point_list, L(")")))
ZV_NODE(mutation_point_list, seq(mutation_point, star(seq(L(","), mutation_point))))
ZV_NODE(mutation_point, seq(L("("), expression, L(","), expression, L(")")))
ZV_NODE(coord_literal, seq(L("("), expression, plus(seq(L(","), expression)), L(")")))
ZV_NODE(range_literal, seq(range_point, L("-"), range_point))
ZV_NODE(range_point, seq(L("("), expression, plus(seq(L(","), expression)), L(")")))
ZV_NODE(arg_list, seq(expression, star(seq(L(","), expression))))
ZV_NODE(type_name, alt(builtin_type, ident))
ZV_ATOMIC(builtin_type,
          alt(W("integer"), W("long"), W("float"), W("double"), W("single"), W("string"), W("boolean"),
              W("bool"), W("object"), W("variant"), W("mutation"), W("coordinate"), W("coord")))

// ----- assignment -----
ZV_NODE(assignment, seq(lvalue, L("="), expression))
ZV_NODE(lvalue, seq(ident, star(lvalue_postfix)))
ZV_NODE(lvalue_postfix, alt(lvalue_member, lvalue_subscript))
ZV_NODE(lvalue_member, seq(L("."), ident))
ZV_NODE(lvalue_subscript, seq(L("("), opt(arg_list), L(")")))

}  // namespace zv::grammar::rules
