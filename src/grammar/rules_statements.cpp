// Declarations, console statements, control flow, procedures, timers, events,
// DATA blocks and file statements.
#include "grammar/rules.h"

#include <cstddef>
#include <utility>

namespace zv::grammar::rules {

using namespace peg;

namespace {
// "(" param_list? ")"
const auto param_parens = seq(L("("), opt(param_list), L(")"));
}  // namespace

// ----- declarations and data -----
ZV_NODE(type_def, seq(W("type"), ident, EOL, star(type_field), K("end"), K("type")))
ZV_NODE(type_field, seq(ident, K("as"), type_name, EOL))
ZV_NODE(dim_stmt, seq(W("dim"), dim_decl, star(seq(L(","), dim_decl))))
ZV_NODE(redim_stmt, seq(W("redim"), dim_decl, star(seq(L(","), dim_decl))))
ZV_NODE(dim_decl, seq(ident, opt(array_bounds), K("as"), type_name))
ZV_NODE(array_bounds, seq(L("("), bound_spec, star(seq(L(","), bound_spec)), L(")")))
ZV_NODE(bound_spec, seq(expression, opt(seq(K("to"), expression))))
ZV_NODE(const_stmt, seq(kw_const, ident, L("="), expression))
ZV_NODE(erase_stmt, seq(W("erase"), ident, star(seq(L(","), ident))))
ZV_NODE(swap_stmt, seq(W("swap"), ident, L(","), ident))
ZV_NODE(push_stmt, seq(W("push"), ident, L(","), expression))
ZV_NODE(queue_stmt, seq(W("queue"), ident, L(","), expression))

// ----- console output, input and RANDOMIZE -----
ZV_NODE(io_stmt, alt(print_stmt, input_stmt, randomize_stmt))
ZV_NODE(print_stmt, seq(kw_print, opt(print_words), opt(print_rate), opt(print_list), opt(print_sep)))
ZV_NODE(print_words, W("words"))
ZV_NODE(print_rate, seq(K("rate"), L("("), expression, L(")")))
ZV_NODE(print_list, seq(expression, star(seq(print_sep, expression))))
ZV_NODE(print_sep, alt(L(","), L(";")))
ZV_NODE(input_stmt,
        seq(W("input"), opt(input_with_cursor), opt(input_prompt), ident, star(seq(L(","), ident))))
ZV_NODE(input_with_cursor, seq(K("with"), K("cursor"), L("("), string, L(")")))
// The prompt ends with ";" or ",": both show it exactly as written.
ZV_NODE(input_prompt, seq(string, alt(L(";"), L(","))))
ZV_NODE(randomize_stmt, seq(kw_randomize, opt(expression)))

// ----- control flow -----
ZV_NODE(control_stmt, alt(if_stmt, while_stmt, do_loop_stmt, for_sprites_stmt, for_collisions_stmt,
                          for_mapdata_stmt, for_stmt, select_case_stmt, cooldown_stmt, exit_stmt, goto_stmt,
                          label_stmt, pause_stmt, delay_stmt, yield_stmt, debugger_stmt))
ZV_NODE(goto_stmt, seq(W("goto"), ident))
ZV_NODE(label_stmt, seq(ident, L(":")))
ZV_NODE(if_stmt, alt(if_multiline, if_singleline))
ZV_NODE(if_multiline,
        seq(W("if"), expression, K("then"), EOL, block, star(elseif_clause), opt(else_clause), end_if))
ZV_NODE(if_singleline,
        seq(W("if"), expression, K("then"), inline_statement, opt(seq(K("else"), inline_statement))))
ZV_NODE(inline_statement,
        alt(exit_stmt, return_stmt, assignment, call_basic_stmt, io_stmt, graphics_stmt, audio_stmt))
ZV_NODE(elseif_clause, seq(K("elseif"), expression, K("then"), EOL, block))
ZV_NODE(else_clause, seq(K("else"), EOL, block))
ZV_ATOMIC(end_if, seq(K("end"), opt(L(" ")), K("if")))
ZV_NODE(while_stmt, seq(W("while"), expression, EOL, block, K("wend")))
ZV_NODE(do_loop_stmt, seq(K("do"), opt(alt(do_while_cond, do_until_cond)), EOL, block, K("loop"),
                          opt(alt(loop_while_cond, loop_until_cond))))
ZV_NODE(do_while_cond, seq(K("while"), expression))
ZV_NODE(do_until_cond, seq(K("until"), expression))
ZV_NODE(loop_while_cond, seq(K("while"), expression))
ZV_NODE(loop_until_cond, seq(K("until"), expression))
ZV_NODE(for_stmt, seq(W("for"), ident, L("="), expression, K("to"), expression,
                      opt(seq(K("step"), expression)), EOL, block, K("next"), opt(ident)))
ZV_NODE(for_sprites_stmt,
        seq(K("for"), W("sprites"), ident, L(","), expression, EOL, block, K("next"), K("sprite")))
ZV_NODE(for_collisions_stmt, seq(K("for"), W("collisions"), ident, L(","), ident, opt(seq(L(","), ident)),
                                 EOL, block, K("next"), K("collision")))
ZV_NODE(for_mapdata_stmt,
        seq(K("for"), W("mapdata"), opt(for_mapdata_layer), expression, K("as"), ident, L(","), ident, L(","),
            ident, opt(seq(L(","), ident)), EOL, block, K("next"), K("mapdata")))
ZV_NODE(for_mapdata_layer, seq(W("layer"), alt(number, ident)))
ZV_NODE(select_case_stmt,
        seq(K("select"), W("case"), expression, EOL, star(case_clause), opt(case_else_clause), end_select))
ZV_NODE(case_clause, seq(W("case"), neg(W("else")), case_expr_list, opt(L(":")), EOL, block))
ZV_NODE(case_expr_list, seq(case_expr, star(seq(L(","), case_expr))))
ZV_NODE(case_expr, alt(case_range, case_is, expression))
ZV_NODE(case_range, seq(expression, K("to"), expression))
ZV_NODE(case_is, seq(K("is"), compare_op, expression))
ZV_NODE(compare_op, alt(L("<="), L(">="), L("<>"), L("<"), L(">"), L("=")))
ZV_NODE(case_else_clause, seq(K("case"), W("else"), opt(L(":")), EOL, block))
ZV_ATOMIC(end_select, seq(K("end"), opt(L(" ")), K("select")))
ZV_NODE(pause_stmt, seq(K("pause"), word_boundary))
ZV_NODE(delay_stmt, seq(W("delay"), expression))
ZV_NODE(yield_stmt, seq(K("yield"), word_boundary))
ZV_NODE(debugger_stmt, seq(K("debugger"), word_boundary))
ZV_NODE(cooldown_stmt, seq(W("cooldown"), expression, EOL, block, end_cooldown))
ZV_ATOMIC(end_cooldown, seq(K("end"), opt(L(" ")), K("cooldown")))
ZV_NODE(exit_stmt, alt(exit_for, exit_do, exit_while, exit_sub, exit_function))
ZV_NODE(exit_for, seq(K("exit"), W("for")))
ZV_NODE(exit_do, seq(K("exit"), W("do")))
ZV_NODE(exit_while, seq(K("exit"), W("while")))
ZV_NODE(exit_sub, seq(K("exit"), W("sub")))
ZV_NODE(exit_function, seq(K("exit"), W("function")))

// ----- timers, threads, render and event calls -----
ZV_NODE(runtime_stmt, alt(set_state_stmt, stop_timer_stmt, stop_thread_stmt, stop_render_stmt, event_stmt))
ZV_NODE(set_state_stmt, seq(K("set"), W("state"), expression))
ZV_NODE(call_timer_stmt,
        seq(K("call"), K("timer"), ident, arg_parens, timer_mode, expression, time_unit, K("as"), string))
ZV_NODE(timer_mode, alt(K("every"), K("after")))
ZV_NODE(time_unit, alt(K("milliseconds"), K("seconds"), K("second"), K("minutes"), K("minute")))
ZV_NODE(call_thread_stmt, seq(K("call"), K("thread"), ident, arg_parens, K("as"), string))
ZV_NODE(call_render_stmt, seq(K("call"), K("render"), ident, arg_parens, K("as"), string))
ZV_NODE(call_event_stmt, seq(K("call"), K("event"), ident, arg_parens, K("as"), string))
ZV_NODE(stop_timer_stmt, seq(K("stop"), W("timer"), opt(string)))
ZV_NODE(stop_thread_stmt, seq(K("stop"), W("thread"), opt(string)))
ZV_NODE(stop_render_stmt, seq(K("stop"), W("render"), opt(string)))
ZV_NODE(event_stmt, seq(W("event"), string))

// ----- SUB and FUNCTION definitions, declarations and calls -----
ZV_NODE(function_stmt, alt(define_function_stmt, define_sub_stmt, declare_function_stmt, declare_sub_stmt,
                           function_def, sub_def, return_stmt, call_stmt))
ZV_NODE(define_function_stmt,
        seq(K("define"), W("function"), ident, param_parens, opt(seq(K("as"), type_name))))
ZV_NODE(define_sub_stmt, seq(K("define"), W("sub"), ident, param_parens))
ZV_NODE(declare_function_stmt,
        seq(K("declare"), W("function"), ident, param_parens, opt(seq(K("as"), type_name))))
ZV_NODE(declare_sub_stmt, seq(K("declare"), W("sub"), ident, param_parens))
ZV_NODE(function_def,
        seq(W("function"), ident, opt(param_parens), opt(seq(K("as"), type_name)), EOL, block, end_function))
ZV_ATOMIC(end_function, seq(K("end"), opt(L(" ")), K("function")))
ZV_NODE(sub_def, seq(W("sub"), ident, opt(param_parens), EOL, block, end_sub))
ZV_ATOMIC(end_sub, seq(K("end"), opt(L(" ")), K("sub")))
ZV_NODE(param_list, seq(param, star(seq(L(","), param))))
ZV_NODE(param, seq(opt(param_mode), ident, opt(seq(K("as"), type_name))))
ZV_NODE(param_mode, alt(W("byref"), W("byval")))
ZV_NODE(return_stmt, seq(kw_return, opt(expression)))
ZV_NODE(call_stmt, alt(call_timer_stmt, call_thread_stmt, call_render_stmt, call_event_stmt, call_basic_stmt))
ZV_NODE(call_basic_stmt, seq(W("call"), ident, arg_parens))

// ----- DATA blocks and file statements -----
ZV_NODE(data_stmt, alt(data_block, open_stmt, read_stmt, line_input_stmt, print_file_stmt, close_stmt,
                       restore_stmt, savetext_stmt, savejson_stmt))
ZV_NODE(data_block, seq(W("data"), string, NL, data_lines, K("end"), K("data")))
// A DATA block's values are counted line by line, each line once however often the parse passes it
// (`data_end` is where the last line counted ends), when its line break is read: an expression read
// where no value is (the END of END DATA) does not count. A line that takes the count past the
// bound stops the parse at the first value too many, like the nesting guard.
bool data_value(Parser& p) {
  // Taken before the expression is read, because afterwards p.pos is already past the value, and
  // an error about too many values has to point at where the value begins.
  const std::size_t start = p.pos;
  // A failed read leaves the count as it was, so a comma with no value after it adds nothing.
  if (!expression(p)) return false;
  // The increment happens first, so the sum includes this value. Testing for equality rather than
  // "greater than" records just the first value too many. With a bound of 5 and 4 values already
  // counted, the line `7, 8, 9` gives 5, 6 and 7: the position of 8 is kept and 9 does not
  // overwrite it.
  if (p.data_values + ++p.line_data_values == p.max_data_values + 1) p.line_data_over = start;
  // Going past the bound is not a failure here. The line may still turn out not to be a data line,
  // so the verdict waits for data_line_end, once the line break has been matched.
  return true;
}
// Runs as the last step of each round of data_lines, after NL, and consumes no input itself: it
// only books the finished line's values or stops the parse. As p.pos is then past the line break,
// it serves as the mark of which line has been counted.
bool data_line_end(Parser& p) {
  // Takes the line's count and sets it back to zero in one step, ahead of the early return below,
  // so a line that is passed again does not leave its count behind either.
  const std::size_t values = std::exchange(p.line_data_values, 0);
  // When the parser backtracks and reads the block again, the same line ends at or before data_end
  // and its values are already in the total. If data_end is 40, a line ending at 40 adds nothing
  // the second time, while the next one, ending at 52, is counted.
  if (p.pos <= p.data_end) return true;
  // Moves only forward, because smaller or equal positions returned above. It must be set together
  // with the total below: if one changed without the other, a line would be counted twice or
  // skipped.
  p.data_end = p.pos;
  p.data_values += values;
  // The bound itself is allowed: with a bound of 5, a total of 5 passes and 6 does not.
  if (p.data_values <= p.max_data_values) return true;
  // Both flags are set since too_deep is shared with the nesting guard; this one tells the two
  // causes apart.
  p.too_many_data_values = true;
  p.too_deep = true;
  // line_data_over was set while this very line was read. The total was within the bound when the
  // line began and rises by one per value, so on its way past the bound it must hit the bound plus
  // one, which is the case data_value records.
  p.too_deep_pos = p.line_data_over;
  // Failing ends the repetition in data_lines, just as an ordinary mismatch would; only the flags
  // set above show that the bound was the cause.
  return false;
}
// Each line of a DATA block starts with an empty expression memo, as a statement does: a block's
// lines count their values one by one.
bool data_line(Parser& p) {
  // Built on the first call and shared by all later ones, so it must hold nothing that belongs to
  // one parse; the counts live in the Parser. It uses data_value instead of arg_list so that each
  // value is counted. A value must follow every comma: in `1, 2,` the last comma stays unread, and
  // the NL that data_lines expects next does not match.
  static const auto body = seq(data_value, star(seq(L(","), data_value)));
  // Cleared only here at the start, so results for nested parentheses are still reused within the
  // line. Counting does not suffer from reuse, as data_value adds to the count outside the
  // memoised expression.
  p.clear_memo();
  // A line given up before its line break never reaches data_line_end, so its count is still
  // standing. The END of END DATA, for example, is read as a name and leaves a count of 1, which
  // without this reset would be added to the first line of the next DATA block.
  p.line_data_values = 0;
  // Fails on a blank line, which the opt around it in data_lines accepts; the count is then
  // already zero, so data_line_end adds nothing for that line.
  return p.normal(Rule::data_line, body);
}
// The order matters: data_line collects the count, NL proves that the line is complete, and
// data_line_end then books it. On END DATA the word END is first read as a value, but DATA is no
// line break, so the round fails, the position goes back to before END, and data_block matches the
// two closing keywords itself. A block with no lines at all is accepted too. Each successful round
// consumes at least its line break, so the repetition moves forward every time.
ZV_NODE(data_lines, star(seq(opt(data_line), NL, data_line_end)))
ZV_ATOMIC(file_handle, seq(L("#"), plus(R('0', '9'))))
ZV_NODE(open_stmt, alt(open_data_stmt, open_file_stmt))
ZV_NODE(open_data_stmt, seq(K("open"), W("data"), string, K("as"), file_handle))
ZV_NODE(open_file_stmt, seq(W("open"), expression, K("for"), file_mode, K("as"), file_handle))
ZV_NODE(file_mode, alt(K("input"), K("output"), K("append")))
ZV_NODE(read_stmt, seq(W("read"), file_handle, L(","), ident, star(seq(L(","), ident))))
ZV_NODE(line_input_stmt, seq(K("line"), W("input"), file_handle, L(","), ident))
ZV_NODE(print_file_stmt, seq(W("print"), file_handle, L(","), print_list))
// A bare CLOSE closes every handle the code running it opened; `close(1) = 2` stays a store into an
// array of that name.
ZV_NODE(close_stmt, seq(W("close"), alt(seq(file_handle, star(seq(L(","), file_handle))), neg(L("(")))))
ZV_NODE(restore_stmt, seq(W("restore"), opt(file_handle)))
ZV_NODE(savetext_stmt, seq(W("savetext"), expression, L(","), expression))
ZV_NODE(savejson_stmt, seq(W("savejson"), expression, L(","), expression))

}  // namespace zv::grammar::rules
