// Turning lists of syntax-tree items into plain values in one pass: mutation-literal points, behaviour
// coordinate pairs and named numeric parameters. Every helper evaluates strictly in list order (x before
// y) and never stops early: an error raised by one evaluation ends the run, and the helper still finishes
// with whatever the evaluations returned.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/value.h"
#include "syntax/ast.h"

namespace zv::syntax {
struct ShaderParamAssignment;  // syntax/graphics_statements.h
}

namespace zv::interpreter {

// The per-sprite copy of a behaviour's command list, its parameter references bound to the values of
// the attachment, is sprites::collect_resolved_behavior_commands (the world makes it when it attaches).

class Interpreter;

// A Float as it is, an Integer converted; every other kind (a String too, even one holding digits) is 0.0.
double plain_number(const core::Value& value);

// (x, y) of each pair, through Value::to_integer.
std::vector<std::pair<std::int64_t, std::int64_t>> eval_index_list(const std::vector<syntax::ExprPair>& pairs,
                                                                   Interpreter& in);
// (x, y) of each pair, through plain_number.
std::vector<std::pair<double, double>> eval_expression_list(const std::vector<syntax::ExprPair>& pairs,
                                                            Interpreter& in);
// Name to plain_number of the value; a later parameter of the same name replaces an earlier one.
std::map<std::string, double> eval_named_numbers(const std::vector<syntax::ShaderParamAssignment>& params,
                                                 Interpreter& in);

}  // namespace zv::interpreter
