#include "interpreter/expression_lists.h"

#include "gfx/channel.h"
#include "interpreter/exec.h"
#include "syntax/graphics_statements.h"

namespace zv::interpreter {

double plain_number(const core::Value& value) {
  if (const double* f = value.as_float()) return *f;
  if (const std::int64_t* i = value.as_integer()) return static_cast<double>(*i);
  return 0.0;
}

std::vector<std::pair<std::int64_t, std::int64_t>> eval_index_list(const std::vector<syntax::ExprPair>& pairs,
                                                                   Interpreter& in) {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  out.reserve(pairs.size());
  for (const auto& p : pairs) {
    const std::int64_t x = eval_expression(*p.first, in).to_integer();
    const std::int64_t y = in.has_ended() ? 0 : eval_expression(*p.second, in).to_integer();
    out.emplace_back(x, y);
    if (in.has_ended()) {  // a raise: the rest is not evaluated
      out.resize(pairs.size());
      break;
    }
  }
  return out;
}

std::vector<std::pair<double, double>> eval_expression_list(const std::vector<syntax::ExprPair>& pairs,
                                                            Interpreter& in) {
  std::vector<std::pair<double, double>> out;
  out.reserve(pairs.size());
  for (const auto& p : pairs) {
    const double x = plain_number(eval_expression(*p.first, in));
    const double y = in.has_ended() ? 0.0 : plain_number(eval_expression(*p.second, in));
    out.emplace_back(x, y);
    if (in.has_ended()) {  // a raise: the rest is not evaluated
      out.resize(pairs.size());
      break;
    }
  }
  return out;
}

std::map<std::string, double> eval_named_numbers(const std::vector<syntax::ShaderParamAssignment>& params,
                                                 Interpreter& in) {
  std::map<std::string, double> out;
  for (const auto& p : params) {
    out.insert_or_assign(p.name, plain_number(eval_expression(*p.value, in)));
    if (in.has_ended()) break;  // a raise: the rest is not evaluated
  }
  return out;
}

}  // namespace zv::interpreter
