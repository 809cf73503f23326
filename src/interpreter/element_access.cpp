// Array elements read and written by the array variable's name: the registry lends the stored handle
// for the moment of the access instead of copying it (a copy costs two atomic count changes).
#include <optional>

#include "interpreter/exec.h"
#include "interpreter/exec_internal.h"

namespace zv::interpreter {

using core::ArrayRef;
using core::Value;

namespace {

// True when reading the index now rather than after the array variable makes no difference: a number,
// or a variable that is not a pseudo-variable (whose reader may change state each time it is read).
bool index_read_is_inert(const syntax::Expr& e, core::VariableRegistry& vars) {
  if (e.as<syntax::Expr::Number>()) return true;
  const auto* v = e.as<syntax::Expr::Variable>();
  return v && !vars.is_pseudo(core::NameKey(v->name, v->hash, v->symbol));
}

// The integer value of an inert index, as evaluating it would give.
std::int64_t inert_index_value(const syntax::Expr& e, Interpreter& in) {
  if (const auto* n = e.as<syntax::Expr::Number>()) return Value(n->value).to_integer();
  const auto& v = std::get<syntax::Expr::Variable>(e.node);
  const core::NameKey key(v.name, v.hash, v.symbol);
  if (auto stored = in.variables().stored_integer(key)) [[likely]]
    return *stored;
  return in.get_variable(key).to_integer();
}

}  // namespace

bool read_inert_indices(Interpreter& in, const syntax::ExprList& indices, IndexList& out) {
  core::VariableRegistry& vars = in.variables();
  for (const syntax::Expr* e : indices)
    if (!index_read_is_inert(*e, vars)) return false;
  out.clear();
  for (const syntax::Expr* e : indices) {
    out.push_back(inert_index_value(*e, in));
    if (in.has_ended()) [[unlikely]] {
      out.resize(indices.size(), 0);
      break;
    }
  }
  return true;
}

std::optional<Value> read_named_element(Interpreter& in, const core::NameKey& name,
                                        const syntax::ExprList& indices) {
  if (indices.empty() || indices.size() > 4) return std::nullopt;
  IndexList idx;
  if (!read_inert_indices(in, indices, idx)) return std::nullopt;
  if (in.has_ended()) [[unlikely]]
    return Value(std::int64_t{0});
  Value out;
  auto attempt = ArrayRef::Attempt::Busy;
  const bool bound = in.variables().visit_held(name, [&](const Value& v, bool held) {
    if (const ArrayRef* a = v.as_array()) attempt = a->try_get(unsigned_view(idx), out, held);
  });
  if (!bound || attempt == ArrayRef::Attempt::Busy) return std::nullopt;
  if (attempt == ArrayRef::Attempt::Missing) return Value(std::int64_t{0});
  return out;
}

bool store_named_element(Interpreter& in, const core::NameKey& name, const IndexList& idx, Value& value) {
  auto attempt = ArrayRef::Attempt::Busy;
  const bool bound = in.variables().visit_held(name, [&](const Value& v, bool held) {
    if (const ArrayRef* a = v.as_array()) attempt = a->try_set(unsigned_view(idx), value, held);
  });
  if (!bound || attempt != ArrayRef::Attempt::Done) return false;
  value = Value();  // the replaced element, released here outside every lock
  return true;
}

std::optional<Value> read_named_element_field(Interpreter& in, const core::NameKey& name, const IndexList& idx,
                                              std::string_view field) {
  Value out;
  auto attempt = ArrayRef::Attempt::Busy;
  const bool bound = in.variables().visit_held(name, [&](const Value& v, bool held) {
    if (const ArrayRef* a = v.as_array())
      attempt = core::try_element_field(*a, unsigned_view(idx), field, out, held);
  });
  if (!bound || attempt != ArrayRef::Attempt::Done) return std::nullopt;
  return out;
}

bool store_named_element_field(Interpreter& in, const core::NameKey& name, const IndexList& idx,
                               std::string_view field, Value& value) {
  auto attempt = ArrayRef::Attempt::Busy;
  const bool bound = in.variables().visit_held(name, [&](const Value& v, bool held) {
    if (const ArrayRef* a = v.as_array())
      attempt = core::try_set_element_field(*a, unsigned_view(idx), field, value, held);
  });
  if (!bound || attempt != ArrayRef::Attempt::Done) return false;
  value = Value();  // the field's old value, released here outside every lock
  return true;
}

}  // namespace zv::interpreter
