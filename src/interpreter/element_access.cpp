// Array elements read and written by the array variable's name: the registry lends the stored handle
// for the moment of the access instead of copying it (a copy costs two atomic count changes).
#include <optional>

#include "interpreter/exec.h"
#include "interpreter/exec_internal.h"

namespace zv::interpreter {

using core::ArrayRef;
using core::Value;

// An index is inert when reading it now rather than after the array variable makes no difference: a
// number, or a variable that is not a pseudo-variable (whose reader may change state each time it is
// read). Reading an inert index has no effect, so one pass reads each index as it finds it inert; an
// index that is not inert leaves the caller to evaluate them all, in order.
namespace {

[[gnu::always_inline]] inline IndexRead inert_index(Interpreter& in, const syntax::Expr* e, std::int64_t& out) {
  if (const auto* n = e->as<syntax::Expr::Number>()) {
    out = Value::float_to_integer(n->value);
    return IndexRead::Read;
  }
  const auto* v = e->as<syntax::Expr::Variable>();
  if (!v) return IndexRead::NotInert;
  core::VariableRegistry& vars = in.variables();
  const core::NameKey key(v->name, v->hash, v->symbol);
  if (vars.is_pseudo(key)) [[unlikely]]
    return IndexRead::NotInert;
  if (auto stored = vars.stored_integer(key)) [[likely]] {
    out = *stored;
    return IndexRead::Read;
  }
  out = in.get_variable(key).to_integer();
  return in.has_ended() ? IndexRead::Ended : IndexRead::Read;
}

}  // namespace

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
  auto attempt = ArrayRef::Attempt::Busy;
  const bool bound = in.variables().visit_held(name, [&](const Value& v, bool held) {
    if (const ArrayRef* a = v.as_array()) attempt = core::try_element_field(*a, idx, field, out, held);
  });
  if (!bound || attempt != ArrayRef::Attempt::Done) return std::nullopt;
  return out;
}

namespace {

// The bodies of store_named_element and store_named_element_field, also made in place by the
// one-index stores below.
[[gnu::always_inline]] inline bool store_element(Interpreter& in, const core::NameKey& name,
                                                std::span<const std::uint64_t> idx, Value& value) {
  auto attempt = ArrayRef::Attempt::Busy;
  const bool bound = in.variables().visit_held(name, [&](const Value& v, bool held) {
    if (const ArrayRef* a = v.as_array()) attempt = a->try_set(idx, value, held);
  });
  if (!bound || attempt != ArrayRef::Attempt::Done) return false;
  value = Value();  // the replaced element, released here outside every lock
  return true;
}

[[gnu::always_inline]] inline bool store_element_field(Interpreter& in, const core::NameKey& name,
                                                      std::span<const std::uint64_t> idx, std::string_view field,
                                                      bool field_plain, Value& value) {
  auto attempt = ArrayRef::Attempt::Busy;
  const bool bound = in.variables().visit_held(name, [&](const Value& v, bool held) {
    const ArrayRef* a = v.as_array();
    if (!a) return;
    if (idx.size() != 1)
      attempt = core::try_set_element_field(*a, idx, field, value, held);
    else if (field_plain)
      attempt = core::try_set_plain_element_field_at(*a, idx[0], field, value, held);
    else
      attempt = core::try_set_element_field_at(*a, idx[0], field, value, held);
  });
  if (!bound || attempt != ArrayRef::Attempt::Done) return false;
  value = Value();  // the field's old value, released here outside every lock
  return true;
}

// Reads the one index as read_inert_index does and, when it is read, makes the `attempt` with it.
template <typename Attempt>
[[gnu::always_inline]] inline OneIndex at_inert_index(Interpreter& in, const syntax::Expr* index, std::int64_t& at,
                                                      Attempt&& attempt) {
  switch (inert_index(in, index, at)) {
    case IndexRead::Read:
      return attempt(static_cast<std::uint64_t>(at)) ? OneIndex::Done : OneIndex::General;
    case IndexRead::NotInert:
      return OneIndex::NotInert;
    case IndexRead::Ended:
      break;
  }
  return OneIndex::Ended;
}

}  // namespace

bool store_named_element(Interpreter& in, const core::NameKey& name, std::span<const std::uint64_t> idx,
                         Value& value) {
  return store_element(in, name, idx, value);
}

bool store_named_element_field(Interpreter& in, const core::NameKey& name, std::span<const std::uint64_t> idx,
                               std::string_view field, bool field_plain, Value& value) {
  return store_element_field(in, name, idx, field, field_plain, value);
}

OneIndex read_named_element_field_at(Interpreter& in, const syntax::Expr::Call& c, const syntax::Expr::Member& m,
                                     Value& out, std::int64_t& at) {
  const core::NameKey name(c.name, c.hash, c.symbol);
  const std::string_view field = m.key.empty() ? m.member : m.key;
  const bool field_plain = m.plain_key;
  return at_inert_index(in, c.args[0], at, [&](std::uint64_t i) {
    auto attempt = ArrayRef::Attempt::Busy;
    const bool bound = in.variables().visit_held(name, [&](const Value& v, bool held) {
      if (const ArrayRef* a = v.as_array())
        attempt = field_plain ? core::try_plain_element_field_at(*a, i, field, out, held)
                              : core::try_element_field_at(*a, i, field, out, held);
    });
    return bound && attempt == ArrayRef::Attempt::Done;
  });
}

OneIndex store_named_element_at(Interpreter& in, const core::NameKey& name, const syntax::Expr* index, Value& value,
                                std::int64_t& at) {
  return at_inert_index(in, index, at, [&](std::uint64_t i) { return store_element(in, name, {&i, 1}, value); });
}

OneIndex store_named_element_field_at(Interpreter& in, const syntax::LValue::Variable& base,
                                      const syntax::Expr* index, const syntax::LValue::Member& target,
                                      Value& value, std::int64_t& at) {
  const core::NameKey name(base.name, base.hash, base.symbol);
  return at_inert_index(in, index, at, [&](std::uint64_t i) {
    return store_element_field(in, name, {&i, 1}, target.field, target.plain_field, value);
  });
}

}  // namespace zv::interpreter
