// Array elements read and written by the array variable's name: the registry lends the stored handle
// for the moment of the access instead of copying it (a copy costs two atomic count changes).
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

}  // namespace zv::interpreter
