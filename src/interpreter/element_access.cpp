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
bool index_read_is_inert(const syntax::Expr& e, Interpreter& in) {
  if (e.as<syntax::Expr::Number>()) return true;
  const auto* v = e.as<syntax::Expr::Variable>();
  return v && !in.variables().is_pseudo(core::NameKey(v->name, v->hash, v->symbol));
}

}  // namespace

std::optional<Value> read_named_element(Interpreter& in, const core::NameKey& name,
                                        const syntax::ExprList& indices) {
  if (indices.empty() || indices.size() > 4) return std::nullopt;
  for (const syntax::Expr* e : indices)
    if (!index_read_is_inert(*e, in)) return std::nullopt;
  const IndexList idx = collect_index_values(indices, in);
  if (in.has_ended()) [[unlikely]]
    return Value(std::int64_t{0});
  Value out;
  auto attempt = ArrayRef::Attempt::Busy;
  const bool bound = in.variables().visit(name, [&](const Value& v) {
    if (const ArrayRef* a = v.as_array()) attempt = a->try_get(unsigned_view(idx), out);
  });
  if (!bound || attempt == ArrayRef::Attempt::Busy) return std::nullopt;
  if (attempt == ArrayRef::Attempt::Missing) return Value(std::int64_t{0});
  return out;
}

bool store_named_element(Interpreter& in, const core::NameKey& name, const IndexList& idx, Value& value) {
  auto attempt = ArrayRef::Attempt::Busy;
  const bool bound = in.variables().visit(name, [&](const Value& v) {
    if (const ArrayRef* a = v.as_array()) attempt = a->try_set(unsigned_view(idx), value);
  });
  if (!bound || attempt != ArrayRef::Attempt::Done) return false;
  value = Value();  // the replaced element, released here outside every lock
  return true;
}

bool indices_read_inert(const syntax::ExprList& indices, Interpreter& in) {
  for (const syntax::Expr* e : indices)
    if (!index_read_is_inert(*e, in)) return false;
  return true;
}

std::optional<Value> read_named_element_field(Interpreter& in, const core::NameKey& name, const IndexList& idx,
                                              std::string_view field) {
  Value out;
  auto attempt = ArrayRef::Attempt::Busy;
  const bool bound = in.variables().visit(name, [&](const Value& v) {
    if (const ArrayRef* a = v.as_array()) attempt = core::try_element_field(*a, unsigned_view(idx), field, out);
  });
  if (!bound || attempt != ArrayRef::Attempt::Done) return std::nullopt;
  return out;
}

bool store_named_element_field(Interpreter& in, const core::NameKey& name, const IndexList& idx,
                               std::string_view field, Value& value) {
  auto attempt = ArrayRef::Attempt::Busy;
  const bool bound = in.variables().visit(name, [&](const Value& v) {
    if (const ArrayRef* a = v.as_array()) attempt = core::try_set_element_field(*a, unsigned_view(idx), field, value);
  });
  if (!bound || attempt != ArrayRef::Attempt::Done) return false;
  value = Value();  // the field's old value, released here outside every lock
  return true;
}

}  // namespace zv::interpreter
