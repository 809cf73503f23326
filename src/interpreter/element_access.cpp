// Array elements read and written by the array variable's name: the registry lends the stored handle
// for the moment of the access instead of copying it (a copy costs two atomic count changes).
#include <array>
#include <optional>

#include "interpreter/element_access.h"

#include "interpreter/exec.h"
#include "interpreter/exec_internal.h"

namespace zv::interpreter {

using core::ArrayRef;
using core::Value;
using element_access::inert_index;
using element_access::store_element;
using element_access::store_element_field;

IndexRead read_inert_index(Interpreter& in, const syntax::Expr* e, std::int64_t& out) {
  return inert_index(in, e, out);
}

bool read_inert_indices(Interpreter& in, const syntax::ExprList& indices, IndexList& out) {
  out.clear();
  for (const syntax::Expr* e : indices) {
    std::int64_t index = 0;
    switch (inert_index(in, e, index)) {
      case IndexRead::Read:
        out.push_back(index);
        break;
      case IndexRead::NotInert:
        return false;
      case IndexRead::Ended:
        out.resize(indices.size(), 0);
        return true;
    }
  }
  return true;
}

std::optional<Value> read_named_element(Interpreter& in, const core::NameKey& name,
                                        const syntax::ExprList& indices) {
  if (indices.empty() || indices.size() > 4) return std::nullopt;
  IndexList many;
  std::int64_t one = 0;
  std::span<const std::uint64_t> idx;
  if (indices.size() == 1) {  // the usual case: read without a list
    switch (read_inert_index(in, indices[0], one)) {
      case IndexRead::Read:
        break;
      case IndexRead::NotInert:
        return std::nullopt;
      case IndexRead::Ended:
        return Value(std::int64_t{0});
    }
    idx = {reinterpret_cast<const std::uint64_t*>(&one), 1};
  } else {
    if (!read_inert_indices(in, indices, many)) return std::nullopt;
    if (in.has_ended()) [[unlikely]]
      return Value(std::int64_t{0});
    idx = unsigned_view(many);
  }
  Value out;
  auto attempt = ArrayRef::Attempt::Busy;
  const bool bound = in.variables().visit_held(name, [&](const Value& v, bool held) {
    if (const ArrayRef* a = v.as_array()) attempt = a->try_get(idx, out, held);
  });
  if (!bound || attempt == ArrayRef::Attempt::Busy) return std::nullopt;
  if (attempt == ArrayRef::Attempt::Missing) return Value(std::int64_t{0});
  return out;
}

std::optional<Value> read_named_element_field(Interpreter& in, const core::NameKey& name,
                                              std::span<const std::uint64_t> idx, std::string_view field) {
  Value out;
  if (!element_access::read_element_field(in, name, idx, field, 0, out)) return std::nullopt;
  return out;
}

bool store_named_element(Interpreter& in, const core::NameKey& name, std::span<const std::uint64_t> idx,
                         Value& value) {
  return store_element(in, name, idx, value);
}

bool store_named_element_field(Interpreter& in, const core::NameKey& name, std::span<const std::uint64_t> idx,
                               std::string_view field, std::uint64_t field_tag, Value& value) {
  return store_element_field(in, name, idx, field, field_tag, value);
}

OneIndex store_named_element_at(Interpreter& in, const core::NameKey& name, const syntax::Expr* index, Value& value,
                                std::int64_t& at) {
  return element_access::at_inert_index(in, index, at,
                                        [&](std::uint64_t i) { return store_element(in, name, {&i, 1}, value); });
}

namespace {

using syntax::Expr;
using syntax::LValue;
using syntax::stmt::UpdateStep;
using syntax::stmt::kUpdateOperands;

// Reads, in order, the variables among the steps as numbers; false when one is not a number read where
// it is stored (a pseudo-variable, another kind of value, a name bound nowhere).
bool read_step_variables(const std::vector<UpdateStep>& steps, Interpreter& in, FastNumber* out) {
  std::size_t n = 0;
  for (const UpdateStep& step : steps) {
    if (step.kind != UpdateStep::Kind::Variable) continue;
    const auto& v = std::get<Expr::Variable>(step.operand->node);
    auto number = in.variables().stored_number_value(core::NameKey(v.name, v.hash, v.symbol));
    if (!number) return false;
    out[n++] = FastNumber::of(*number);
  }
  return true;
}

// The value the steps make over the element's fields, as the evaluator's fast path gives it (a missing
// field reads 0); none when a field holds no number or an operator needs the general path.
FastNumber run_steps(const std::vector<UpdateStep>& steps, const core::FieldMap& fields,
                     const FastNumber* variables) {
  FastNumber stack[kUpdateOperands];
  std::size_t top = 0;
  for (const UpdateStep& step : steps) {
    switch (step.kind) {
      case UpdateStep::Kind::Field: {
        const auto& m = std::get<Expr::Member>(step.operand->node);
        const auto it = fields.find(m.key, m.key_tag);
        if (it == fields.end()) {
          stack[top++] = FastNumber::of_integer(0);
        } else {
          if (!it->second.is_number()) return {};
          stack[top++] = FastNumber::of(it->second);
        }
        break;
      }
      case UpdateStep::Kind::Number:
        stack[top++] = FastNumber::of_float(std::get<Expr::Number>(step.operand->node).value);
        break;
      case UpdateStep::Kind::Variable:
        stack[top++] = *variables++;
        break;
      case UpdateStep::Kind::Operator: {
        --top;
        stack[top - 1] = combined_numbers(step.op, stack[top - 1], stack[top]);
        if (!stack[top - 1]) return {};
        break;
      }
    }
  }
  return stack[0];
}

// The update once the index is read: `variables` holds the variables among the steps, in order.
bool update_element_at(const syntax::stmt::Assignment& s, Interpreter& in, const LValue::Variable& array,
                       std::uint64_t index, const LValue::Member& target, const FastNumber* variables) {
  bool done = false;
  in.variables().visit_held(core::NameKey(array.name, array.hash, array.symbol), [&](const Value& v, bool held) {
    const core::ArrayRef* a = v.as_array();
    if (!a) return;
    core::FieldMap* fields = core::lone_element_fields(*a, index, held);
    if (!fields) return;
    const FastNumber result = run_steps(s.element_update, *fields, variables);
    if (!result) return;
    const auto it = fields->find(target.field, target.field_tag);
    if (it == fields->end() || !it->second.is_number()) return;  // a new field, or an old value to release
    it->second = result.value();
    done = true;
  });
  return done;
}

}  // namespace

bool update_element_fields(const syntax::stmt::Assignment& s, Interpreter& in) {
  const auto& target = std::get<LValue::Member>(s.target->node);
  const auto& element = std::get<LValue::Index>(target.base->node);
  const auto& array = std::get<LValue::Variable>(element.base->node);
  if (in.functions().may_have(array.hash)) return false;  // `A(index)` may call a function
  // Everything is read where it is stored, without raising: the index first, then the variables.
  std::uint64_t index = 0;
  const Expr& index_expr = *element.indices[0];
  if (const auto* n = index_expr.as<Expr::Number>()) {
    index = static_cast<std::uint64_t>(Value::float_to_integer(n->value));
  } else {
    const auto& v = std::get<Expr::Variable>(index_expr.node);
    auto number = in.variables().stored_number_value(core::NameKey(v.name, v.hash, v.symbol));
    if (!number) return false;
    index = static_cast<std::uint64_t>(number->to_integer());
  }
  if (!s.update_variables) return update_element_at(s, in, array, index, target, nullptr);
  FastNumber variables[kUpdateOperands];
  return read_step_variables(s.element_update, in, variables) &&
         update_element_at(s, in, array, index, target, variables);
}

}  // namespace zv::interpreter
