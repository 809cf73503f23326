// Array elements read and written by the array variable's name: the registry lends the stored handle
// for the moment of the access instead of copying it (a copy costs two atomic count changes).
#include <array>
#include <optional>
#include <span>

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
std::uint64_t inert_index_value(const syntax::Expr& e, Interpreter& in) {
  if (const auto* n = e.as<syntax::Expr::Number>()) return static_cast<std::uint64_t>(Value(n->value).to_integer());
  const auto& v = std::get<syntax::Expr::Variable>(e.node);
  return static_cast<std::uint64_t>(in.get_variable(core::NameKey(v.name, v.hash, v.symbol)).to_integer());
}

}  // namespace

std::optional<Value> read_named_element(Interpreter& in, const core::NameKey& name,
                                        const syntax::ExprList& indices) {
  const std::size_t n = indices.size();
  if (n == 0 || n > 4) return std::nullopt;
  core::VariableRegistry& vars = in.variables();
  for (const syntax::Expr* e : indices)
    if (!index_read_is_inert(*e, vars)) return std::nullopt;
  std::array<std::uint64_t, 4> idx{};
  for (std::size_t k = 0; k < n; ++k) {
    idx[k] = inert_index_value(*indices[k], in);
    if (in.has_ended()) [[unlikely]]
      return Value(std::int64_t{0});
  }
  Value out;
  auto attempt = ArrayRef::Attempt::Busy;
  const bool bound = vars.visit_held(name, [&](const Value& v, bool held) {
    if (const ArrayRef* a = v.as_array())
      attempt = a->try_get(std::span<const std::uint64_t>(idx.data(), n), out, held);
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

bool read_inert_indices(const syntax::ExprList& indices, Interpreter& in, IndexList& out) {
  if (indices.empty()) return false;
  core::VariableRegistry& vars = in.variables();
  for (const syntax::Expr* e : indices)
    if (!index_read_is_inert(*e, vars)) return false;
  out.clear();
  for (const syntax::Expr* e : indices) {
    out.push_back(static_cast<std::int64_t>(inert_index_value(*e, in)));
    if (in.has_ended()) [[unlikely]] {
      out.resize(indices.size(), 0);
      break;
    }
  }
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
