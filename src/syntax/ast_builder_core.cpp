// Builders of the core-language statements: assignment and declarations, control flow, procedures,
// calls, timers and threads, text and file statements, and the loops over the sprite world (FOR
// SPRITES, FOR COLLISIONS) with BOUNDARY CLEAR.
#include "syntax/ast_builder_internal.h"
#include "syntax/core_statements.h"

#include <cstdint>

namespace zv::syntax::ast_builder {

// Used for children the grammar guarantees, here and by the behaviour builders. A missing one
// means that grammar and builder disagree, so it ends in an internal error naming the rule, not in
// a half-built statement.
Node required_child(Node n, size_t index) {
  Node c = n.child(index);
  if (!c.valid()) internal_error("internal error: missing child in " + std::string(n.name()));
  return c;
}

namespace {

// The first child of `rule` built as an expression, or null.
OptExpr first_expression(Node n) {
  Node e = n.find(Rule::expression);
  return e.valid() ? build_expression(e) : nullptr;
}

// Replaces a missing expression, so the result is never null. The fallback is built by the caller
// before the call, whether or not it is needed.
ExprRef first_expression_or(Node n, ExprRef fallback) {
  OptExpr e = first_expression(n);
  return e ? e : fallback;
}

// Upper-cases the name, as the builders here do for variables, labels and procedures, so that
// `Loop1` and `LOOP1` end up equal. Gives an empty string if there is no ident.
std::string first_ident(Node n) {
  Node id = n.find(Rule::ident);
  return id.valid() ? upper(id.text()) : std::string();
}

// Keeps "no string" apart from an empty one, which matters to the STOP statements and to the
// prompt and cursor of INPUT.
std::optional<std::string> first_string(Node n) {
  Node s = n.find(Rule::string);
  if (!s.valid()) return std::nullopt;
  return unquote_string(s.text());
}

// Union of what definitions and declarations of SUB and FUNCTION can contain. Each builder moves
// out the parts its statement has and leaves the rest.
struct ProcedureParts {
  std::string name;
  std::vector<Param> params;
  Body body;
  std::optional<TypeKind> result_type;
};

ProcedureParts procedure_parts(Node n) {
  ProcedureParts p;
  bool named = false;
  for (Node c : n.children()) {
    switch (c.rule()) {
      case Rule::ident:
        // Only the first ident is the name. The comma joins both assignments into one statement,
        // so `named` too is set under the `if`.
        if (!named) p.name = upper(c.text()), named = true;
        break;
      case Rule::param_list:
        p.params = build_param_list(c);
        break;
      case Rule::block:
        p.body = build_block(c);
        break;
      case Rule::type_name:
        p.result_type = parse_type_name(c.text());
        break;
      default:
        break;
    }
  }
  return p;
}

// Union of the parts of the timer, thread, render and event calls. The last three fields are of
// use to the timer form alone.
struct CallParts {
  std::string sub_name;
  ExprList args;
  std::string as_name;
  bool after = false;
  // Null until an interval is read; build_call_stmt replaces a null one when it makes a timer
  // call.
  ExprRef interval = nullptr;
  TimeUnit unit = TimeUnit::Seconds;
};

// Parts are found by rule, so the clauses may come in any order. The first ident is the
// procedure's name and later ones are ignored.
CallParts call_parts(Node n) {
  CallParts p;
  bool named = false;
  for (Node c : n.children()) {
    switch (c.rule()) {
      case Rule::ident:
        if (!named) p.sub_name = upper(c.text()), named = true;
        break;
      case Rule::string:
        p.as_name = unquote_string(c.text());
        break;
      case Rule::arg_list:
        p.args = build_arg_list(c);
        break;
      case Rule::expression:
        p.interval = build_expression(c);
        break;
      case Rule::timer_mode:
        // AFTER sets the flag and any other mode word clears it.
        p.after = upper(c.text()) == "AFTER";
        break;
      case Rule::time_unit: {
        const std::string u = upper(c.text());
        if (u == "MILLISECONDS")
          p.unit = TimeUnit::Milliseconds;
        else if (u == "MINUTES" || u == "MINUTE")
          p.unit = TimeUnit::Minutes;
        else
          p.unit = TimeUnit::Seconds;
        break;
      }
      default:
        break;
    }
  }
  return p;
}

// Shared by the four loop conditions. The caller passes the kind, since the node's rule has
// already been tested there.
DoCondition do_condition(Node cond, DoConditionKind kind) {
  Node e = cond.find(Rule::expression);
  if (!e.valid()) internal_error("internal error: loop condition without an expression");
  return DoCondition{kind, build_expression(e)};
}

// The two expressions of SAVETEXT / SAVEJSON, taken from the end.
std::pair<ExprRef, ExprRef> path_and_content(Node n) {
  // The content is the last expression and the path the one before it. For two expressions "a.txt"
  // and x, content is x and path is "a.txt". With a single expression that one is the content and
  // the path becomes an empty string.
  ExprList e = collect_expressions(n.children());
  ExprRef content = nullptr, path = nullptr;
  // The comma keeps the pop under the `if`, so an empty list is not popped. The pop makes the next
  // line see the expression before this one.
  if (!e.empty()) content = e.back(), e.pop_back();
  if (!e.empty()) path = e.back(), e.pop_back();
  return {path ? path : string_expr(""), content ? content : string_expr("")};
}

}  // namespace

// ----- assignment and declarations -----

StatementKind build_assignment(Node n) {
  Node lv = required_child(n, 0);
  Node base = required_child(lv, 0);
  // Starts the chain with the plain variable. The nodes are made in the arena because the
  // statement keeps a pointer to them after this function has returned.
  const LValue* target = arena().make<LValue>(LValue{LValue::Variable{upper(base.text())}});
  // Each postfix wraps the target built so far, so the last one written ends up outermost. For
  // P.ITEMS(3) the chain grows from Variable P to Member ITEMS of it and then to Index 3 of that.
  // Reading it from the outside in therefore goes from right to left in the source.
  for (Node c : lv.children()) {
    if (c.rule() != Rule::lvalue_postfix) continue;
    Node step = first_child(c);
    if (step.rule() == Rule::lvalue_member) {
      Node field = step.find(Rule::ident);
      if (!field.valid()) internal_error("internal error: member step without a name");
      target = arena().make<LValue>(LValue{LValue::Member{target, upper(field.text())}});
    } else if (step.rule() == Rule::lvalue_subscript) {
      target = arena().make<LValue>(LValue{LValue::Index{target, build_lvalue_postfix(step)}});
    }
  }
  return stmt::Assignment{target, build_expression(required_child(n, 1))};
}

// Takes the name and value by position. The CONST keyword is itself a child, so it is skipped
// before counting; if it counted, the keyword would be stored as the name.
StatementKind build_const_stmt(Node n) {
  stmt::Const out;
  int seen = 0;
  for (Node c : n.children()) {
    if (c.rule() == Rule::kw_const) continue;
    if (seen == 0)
      out.name = upper(c.text());
    else if (seen == 1)
      out.value = build_expression(c);
    ++seen;
  }
  // Catches both a missing name and a missing value.
  if (seen < 2) internal_error("internal error: missing child in const_stmt");
  return out;
}

StatementKind build_dim_stmt(Node n) { return stmt::Dim{collect_dim_decls(n.children())}; }
StatementKind build_redim_stmt(Node n) { return stmt::Redim{collect_dim_decls(n.children())}; }
StatementKind build_erase_stmt(Node n) { return stmt::Erase{collect_identifiers(n.children())}; }

// Both operands are bare names, stored as upper-case text and not as expressions.
StatementKind build_swap_stmt(Node n) {
  return stmt::Swap{upper(required_child(n, 0).text()), upper(required_child(n, 1).text())};
}

StatementKind build_push_stmt(Node n) {
  return stmt::Push{upper(required_child(n, 0).text()), build_expression(required_child(n, 1))};
}

StatementKind build_queue_stmt(Node n) {
  return stmt::Queue{upper(required_child(n, 0).text()), build_expression(required_child(n, 1))};
}

StatementKind build_type_def(Node n) { return stmt::TypeDef{first_ident(n)}; }

// ----- text and files -----

StatementKind build_print_stmt(Node n) {
  stmt::Print out;
  for (Node c : n.children()) {
    switch (c.rule()) {
      case Rule::print_words:
        out.words = true;
        break;
      case Rule::print_rate:
        // Assigned only when the rate clause holds an expression, so an empty clause does not
        // overwrite the field with null.
        if (OptExpr r = first_expression(c)) out.rate = r;
        break;
      case Rule::print_list:
        for (Node e : c.children())
          if (e.rule() == Rule::expression) out.items.push_back(build_expression(e));
        break;
      case Rule::print_sep:
        out.trailing_separator = true;
        break;
      default:
        break;
    }
  }
  return out;
}

// Collects the variables in the order written, which is the order they are to be filled in. Prompt
// and cursor stay unset if their clause is absent or holds no string.
StatementKind build_input_stmt(Node n) {
  stmt::Input out;
  for (Node c : n.children()) {
    switch (c.rule()) {
      case Rule::ident:
        out.names.push_back(upper(c.text()));
        break;
      case Rule::input_with_cursor:
        if (auto s = first_string(c)) out.cursor = std::move(s);
        break;
      case Rule::input_prompt:
        if (auto s = first_string(c)) out.prompt = std::move(s);
        break;
      default:
        break;
    }
  }
  return out;
}

// Flattens the lines into one list, so line breaks in the block leave no trace: a line with 1, 2
// followed by a line with 3 gives the values 1, 2, 3.
StatementKind build_data_block(Node n) {
  stmt::DataBlock out;
  for (Node c : n.children()) {
    if (c.rule() == Rule::string) {
      out.name = unquote_string(c.text());
    } else if (c.rule() == Rule::data_lines) {
      for (Node line : c.children()) {
        if (line.rule() != Rule::data_line) continue;
        for (Node e : line.children())
          if (e.rule() == Rule::expression) out.values.push_back(build_expression(e));
      }
    }
  }
  return out;
}

StatementKind build_open_data_stmt(Node n) {
  stmt::OpenData out;
  for (Node c : n.children()) {
    if (c.rule() == Rule::string)
      out.name = unquote_string(c.text());
    else if (c.rule() == Rule::file_handle)
      out.handle = parse_file_handle(c.text());
  }
  return out;
}

StatementKind build_open_file_stmt(Node n) {
  stmt::OpenFile out;
  for (Node c : n.children()) {
    if (c.rule() == Rule::expression) {
      out.path = build_expression(c);
    } else if (c.rule() == Rule::file_handle) {
      out.handle = parse_file_handle(c.text());
    } else if (c.rule() == Rule::file_mode) {
      const std::string m = upper(c.text());
      // Only OUTPUT and APPEND are tested for; any other mode word gives Input.
      out.mode = m == "OUTPUT" ? FileMode::Output : m == "APPEND" ? FileMode::Append : FileMode::Input;
    }
  }
  if (!out.path) out.path = string_expr("");
  return out;
}

// The names stay in source order, since values are assigned to them in turn.
StatementKind build_read_stmt(Node n) {
  stmt::Read out;
  for (Node c : n.children()) {
    if (c.rule() == Rule::ident)
      out.names.push_back(upper(c.text()));
    else if (c.rule() == Rule::file_handle)
      out.handle = parse_file_handle(c.text());
  }
  return out;
}

StatementKind build_line_input_stmt(Node n) {
  stmt::LineInput out;
  for (Node c : n.children()) {
    if (c.rule() == Rule::file_handle)
      out.handle = parse_file_handle(c.text());
    else if (c.rule() == Rule::ident)
      out.variable = upper(c.text());
  }
  return out;
}

StatementKind build_print_file_stmt(Node n) {
  stmt::PrintFile out;
  for (Node c : n.children()) {
    if (c.rule() == Rule::file_handle) {
      out.handle = parse_file_handle(c.text());
    } else if (c.rule() == Rule::print_list) {
      for (Node e : c.children())
        if (e.rule() == Rule::expression) out.items.push_back(build_expression(e));
    }
  }
  return out;
}

StatementKind build_close_stmt(Node n) { return stmt::Close{collect_file_handles(n.children())}; }

// The handle is optional and keeps its default when none is written.
StatementKind build_restore_stmt(Node n) {
  stmt::Restore out;
  Node h = n.find(Rule::file_handle);
  if (h.valid()) out.handle = parse_file_handle(h.text());
  return out;
}

StatementKind build_savetext_stmt(Node n) {
  auto [path, content] = path_and_content(n);
  return stmt::SaveText{path, content};
}

StatementKind build_savejson_stmt(Node n) {
  auto [path, content] = path_and_content(n);
  return stmt::SaveJson{path, content};
}

// ----- control flow -----

StatementKind build_if_stmt(Node n) {
  Node form = first_child(n);
  stmt::If out;
  if (form.rule() == Rule::if_multiline) {
    out.condition = build_expression(required_child(form, 0));
    out.then_body = build_block(required_child(form, 1));
    size_t index = 0;
    for (Node c : form.children()) {
      // The first two children are the condition and the then block, already read above. They are
      // skipped by position, and the rest are sorted by rule, with the ELSEIF clauses staying in
      // source order.
      if (index++ < 2) continue;
      if (c.rule() == Rule::elseif_clause) {
        out.elseif_clauses.push_back(
            ElseIfClause{build_expression(required_child(c, 0)), build_block(required_child(c, 1))});
      } else if (c.rule() == Rule::else_clause) {
        out.else_body = build_block(required_child(c, 0));
      }
    }
  } else if (form.rule() == Rule::if_singleline) {
    out.condition = build_expression(required_child(form, 0));
    // A one-line branch is a bare statement, so it is wrapped in a body of one. Only `kind` is
    // filled in; the other members of the Statement keep their defaults.
    Statement then_stmt;
    then_stmt.kind = build_inline_statement(required_child(form, 1));
    out.then_body.push_back(std::move(then_stmt));
    if (Node e = form.child(2); e.valid()) {
      Statement else_stmt;
      else_stmt.kind = build_inline_statement(e);
      // else_body is optional and has to be given an empty body first, because appending through
      // an empty optional is undefined. Without an ELSE it stays empty, which differs from an ELSE
      // with nothing in it.
      out.else_body = Body{};
      out.else_body->push_back(std::move(else_stmt));
    }
  } else {
    unreachable("Unexpected if variant: ", form.rule());
  }
  return out;
}

// Builds the statement after THEN or ELSE of a one-line IF. Returns, plain calls and assignments
// go straight to their builders; a rule not listed here is a programming error, so a statement
// newly allowed inline by the grammar needs a case.
StatementKind build_inline_statement(Node inline_statement) {
  Node c = first_child(inline_statement);
  switch (c.rule()) {
    case Rule::return_stmt:
      return build_return_stmt(c);
    case Rule::call_basic_stmt:
      return build_plain_call(c);
    case Rule::assignment:
      return build_assignment(c);
    case Rule::io_stmt:
    case Rule::exit_stmt:
    case Rule::graphics_stmt:
    case Rule::audio_stmt:
      // These rules are wrappers around the actual statement, hence the extra first_child. The
      // zeros stand in for line and column, which are not known here; only the kind is kept from
      // the result.
      return build_statement(first_child(c), 0, 0).kind;
    default:
      unreachable("Unexpected inline statement: ", c.rule());
  }
}

StatementKind build_while_stmt(Node n) {
  return stmt::While{build_expression(required_child(n, 0)), build_block(required_child(n, 1))};
}

// The condition before the body and the one after it have separate fields, and WHILE or UNTIL is
// kept as the kind. If neither is written both stay empty and the loop has no condition of its
// own.
StatementKind build_do_loop_stmt(Node n) {
  stmt::DoLoop out;
  for (Node c : n.children()) {
    switch (c.rule()) {
      case Rule::do_while_cond:
        out.pre_condition = do_condition(c, DoConditionKind::While);
        break;
      case Rule::do_until_cond:
        out.pre_condition = do_condition(c, DoConditionKind::Until);
        break;
      case Rule::loop_while_cond:
        out.post_condition = do_condition(c, DoConditionKind::While);
        break;
      case Rule::loop_until_cond:
        out.post_condition = do_condition(c, DoConditionKind::Until);
        break;
      case Rule::block:
        out.body = build_block(c);
        break;
      default:
        break;
    }
  }
  return out;
}

StatementKind build_for_stmt(Node n) {
  stmt::For out;
  bool named = false;
  ExprList exprs;
  for (Node c : n.children()) {
    if (c.rule() == Rule::ident) {
      // The first ident is the counter; a further one does not replace it.
      if (!named) out.counter = upper(c.text()), named = true;
    } else if (c.rule() == Rule::expression) {
      exprs.push_back(build_expression(c));
    } else if (c.rule() == Rule::block) {
      out.body = build_block(c);
    }
  }
  // The expressions are start, end and step by position: 1, 10, 2 gives start 1, end 10, step 2.
  // Start and end are mandatory. A missing step is left unset, not replaced by 1, so later stages
  // must supply it.
  if (exprs.size() < 2) internal_error("internal error: FOR without its start and end");
  out.start = exprs[0];
  out.end = exprs[1];
  if (exprs.size() > 2) out.step = exprs[2];
  return out;
}

namespace {

// Translates the operator of a CASE IS test. The length decides which group is compared, and any
// text that matches none of them, "=" included, gives Equal.
BinaryOp case_compare_op(std::string_view t) {
  if (t.size() == 2) {
    if (t == "<=") return BinaryOp::LessEqual;
    if (t == ">=") return BinaryOp::GreaterEqual;
    if (t == "<>") return BinaryOp::NotEqual;
  } else if (t.size() == 1) {
    if (t == "<") return BinaryOp::Less;
    if (t == ">") return BinaryOp::Greater;
  }
  return BinaryOp::Equal;
}

// Makes one test of a CASE list: a value, a range, or a comparison. Missing operands become 0, so
// the expressions in a test are never null.
CaseTest case_test(Node test) {
  switch (test.rule()) {
    case Rule::expression:
      return CaseTest{CaseTest::Value{build_expression(test)}};
    case Rule::case_range: {
      ExprList e = collect_expressions(test.children());
      // The bounds are counted from the end of the list. For 1 and 5 the upper bound is 5 and the
      // lower 1; with just one expression, that one is the upper bound and the lower is 0.
      ExprRef upper_bound = e.size() >= 1 ? e[e.size() - 1] : number_expr(0);
      ExprRef lower_bound = e.size() >= 2 ? e[e.size() - 2] : number_expr(0);
      return CaseTest{CaseTest::Range{lower_bound, upper_bound}};
    }
    case Rule::case_is: {
      // Starts as Equal with no value. The null marks the value as unread, and the check after the
      // loop replaces it with 0.
      CaseTest::Is is{BinaryOp::Equal, nullptr};
      for (Node c : test.children()) {
        if (c.rule() == Rule::compare_op)
          is.op = case_compare_op(c.text());
        else if (c.rule() == Rule::expression)
          is.value = build_expression(c);
      }
      if (!is.value) is.value = number_expr(0);
      return CaseTest{is};
    }
    default:
      return CaseTest{CaseTest::Value{number_expr(0)}};
  }
}

}  // namespace

// Clauses and the tests within them keep their source order, on which choosing the first match
// depends. The CASE ELSE body is stored apart from the clauses and stays unset without a block.
StatementKind build_select_case_stmt(Node n) {
  stmt::SelectCase out;
  for (Node c : n.children()) {
    if (c.rule() == Rule::expression) {
      out.subject = build_expression(c);
    } else if (c.rule() == Rule::case_clause) {
      CaseClause clause;
      for (Node part : c.children()) {
        if (part.rule() == Rule::case_expr_list) {
          for (Node e : part.children())
            if (e.rule() == Rule::case_expr) clause.tests.push_back(case_test(first_child(e)));
        } else if (part.rule() == Rule::block) {
          clause.body = build_block(part);
        }
      }
      out.clauses.push_back(std::move(clause));
    } else if (c.rule() == Rule::case_else_clause) {
      Node block = c.find(Rule::block);
      if (block.valid()) out.else_body = build_block(block);
    }
  }
  if (!out.subject) out.subject = number_expr(0);
  return out;
}

// A null expression stands for a RETURN without a value.
StatementKind build_return_stmt(Node n) { return stmt::Return{first_expression(n)}; }

StatementKind build_goto_stmt(Node n) { return stmt::Goto{first_ident(n)}; }
StatementKind build_label_stmt(Node n) { return stmt::Label{first_ident(n)}; }
StatementKind build_delay_stmt(Node n) { return stmt::Delay{first_expression_or(n, number_expr(0))}; }
StatementKind build_set_state_stmt(Node n) { return stmt::SetState{first_expression_or(n, string_expr(""))}; }
StatementKind build_event_stmt(Node n) { return stmt::Event{first_string(n).value_or(std::string())}; }

StatementKind build_randomize_stmt(Node n) {
  for (Node c : n.children())
    if (c.rule() != Rule::kw_randomize) return stmt::Randomize{build_expression(c)};
  return stmt::Randomize{};
}

// Also stores its position in the source, which the caller has to pass in, since the other
// builders in this group do not take one.
StatementKind build_cooldown_stmt(Node n, uint64_t line, uint64_t column) {
  return stmt::Cooldown{build_expression(required_child(n, 0)), build_block(required_child(n, 1)), line,
                        column};
}

// The name is optional: nullopt means none was written, which is not the same as an empty name.
// The next two behave alike.
StatementKind build_stop_timer_stmt(Node n) { return stmt::StopTimer{first_string(n)}; }
StatementKind build_stop_thread_stmt(Node n) { return stmt::StopThread{first_string(n)}; }
StatementKind build_stop_render_stmt(Node n) { return stmt::StopRender{first_string(n)}; }

// ----- procedures -----

StatementKind build_function_def(Node n) {
  auto p = procedure_parts(n);
  return stmt::FunctionDef{std::move(p.name), std::move(p.params), std::move(p.body)};
}

StatementKind build_sub_def(Node n) {
  auto p = procedure_parts(n);
  return stmt::SubDef{std::move(p.name), std::move(p.params), std::move(p.body)};
}

// A declaration has no body, so only the name and the parameters are passed on.
StatementKind build_define_sub_stmt(Node n) {
  auto p = procedure_parts(n);
  return stmt::DeclareSub{std::move(p.name), std::move(p.params)};
}

StatementKind build_define_function_stmt(Node n) {
  auto p = procedure_parts(n);
  // The one place where result_type is used; it stays empty if no type is written. It is copied
  // here, while the name and parameters are moved out of `p`.
  return stmt::DeclareFunction{std::move(p.name), std::move(p.params), p.result_type};
}

// ----- calls -----

StatementKind build_plain_call(Node n) {
  stmt::Call out;
  out.name = upper(first_child(n).text());
  Node args = n.find(Rule::arg_list);
  if (args.valid()) out.args = build_arg_list(args);
  return out;
}

// Picks the builder by the form of the call. Timer, thread, render and event calls all read their
// parts through call_parts and differ in which of them they keep.
StatementKind build_call_stmt(Node n) {
  Node c = first_child(n);
  switch (c.rule()) {
    case Rule::call_basic_stmt:
      return build_plain_call(c);
    case Rule::call_timer_stmt: {
      auto p = call_parts(c);
      // An interval that is not written becomes 1. Together with the unit's default of seconds, a
      // timer call with neither runs on an interval of one second. The parts are moved out, so `p`
      // must not be used afterwards.
      return stmt::CallTimer{
          std::move(p.sub_name), std::move(p.args), p.after, p.interval ? p.interval : number_expr(1), p.unit,
          std::move(p.as_name)};
    }
    case Rule::call_thread_stmt: {
      auto p = call_parts(c);
      return stmt::CallThread{std::move(p.sub_name), std::move(p.args), std::move(p.as_name)};
    }
    case Rule::call_render_stmt: {
      auto p = call_parts(c);
      return stmt::CallRender{std::move(p.sub_name), std::move(p.args), std::move(p.as_name)};
    }
    case Rule::call_event_stmt: {
      auto p = call_parts(c);
      return stmt::CallEvent{std::move(p.sub_name), std::move(p.args), std::move(p.as_name)};
    }
    default:
      unreachable("Unexpected call variant: ", c.rule());
  }
}

StatementKind build_for_sprites_stmt(Node n) {
  stmt::ForSprites s;
  for (Node c : n.children()) {
    // The empty name doubles as the "not yet named" flag, so the first ident is the loop variable
    // and later ones are ignored.
    if (c.rule() == Rule::ident && s.variable.empty())
      s.variable = upper(c.text());
    else if (c.rule() == Rule::expression)
      s.tag = build_expression(c);
    else if (c.rule() == Rule::block)
      s.body = build_block(c);
  }
  // Ensures that later stages find a tag expression even if none was written.
  if (!s.tag) s.tag = string_expr("");
  return s;
}

StatementKind build_boundary_clear_stmt(Node) { return stmt::BoundaryClear{}; }

// The idents are gathered first and then given out by position: first variable, second variable,
// boundary variable. With two names the boundary variable keeps its default, and names after the
// third are ignored.
StatementKind build_for_collisions_stmt(Node n) {
  stmt::ForCollisions s;
  std::vector<std::string> names;
  for (Node c : n.children()) {
    if (c.rule() == Rule::ident)
      names.push_back(upper(c.text()));
    else if (c.rule() == Rule::block)
      s.body = build_block(c);
  }
  if (names.size() > 0) s.first_variable = names[0];
  if (names.size() > 1) s.second_variable = names[1];
  if (names.size() > 2) s.boundary_variable = names[2];
  return s;
}

}  // namespace zv::syntax::ast_builder
