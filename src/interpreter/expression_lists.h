// Turning a list of syntax-tree coordinate pairs (a mutation literal's points) into plain values in
// one pass, strictly in list order (x before y). An error raised by one evaluation ends the run: the
// rest is not evaluated, and the list keeps its length with zeros in their place.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "syntax/ast.h"

namespace zv::interpreter {

class Interpreter;

// (x, y) of each pair, through Value::to_integer.
std::vector<std::pair<std::int64_t, std::int64_t>> eval_index_list(const std::vector<syntax::ExprPair>& pairs,
                                                                   Interpreter& in);

}  // namespace zv::interpreter
