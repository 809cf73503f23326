/*
 * Evaluates each coordinate through eval_expression and asks has_ended after it, so a raise in x
 * already keeps y from running.
 */
#include "interpreter/expression_lists.h"

#include "interpreter/exec.h"

namespace zv::interpreter {

std::vector<std::pair<std::int64_t, std::int64_t>> eval_index_list(const std::vector<syntax::ExprPair>& pairs,
                                                                   Interpreter& in) {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  out.reserve(pairs.size());
  for (const auto& p : pairs) {
    const std::int64_t x = eval_expression(*p.first, in).to_integer();
    const std::int64_t y = in.has_ended() ? 0 : eval_expression(*p.second, in).to_integer();
    out.emplace_back(x, y);
    if (in.has_ended()) {  // a raise: the rest is not evaluated
      // With five pairs and a raise in the second, two entries exist here and three (0, 0) are
      // added.
      out.resize(pairs.size());
      break;
    }
  }
  return out;
}

}  // namespace zv::interpreter
