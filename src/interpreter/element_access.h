// The accesses by one index that the statement and expression code make in place: the index read as
// read_inert_index reads it, then the array borrowed from its variable for the moment of the access.
// Each answers Done; General when the general path must decide, the index read into `at`; NotInert
// with nothing read; Ended when reading the index ended the program.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "interpreter/exec_internal.h"
#include "interpreter/interpreter.h"

namespace zv::interpreter {

namespace element_access {

// An index is inert when reading it now rather than after the array variable makes no difference: a
// number, or a variable that is not a pseudo-variable (whose reader may change state each time it is
// read). Reading an inert index has no effect, so one pass reads each index as it finds it inert; an
// index that is not inert leaves the caller to evaluate them all, in order.
[[gnu::always_inline]] inline IndexRead inert_index(Interpreter& in, const syntax::Expr* e,
                                                    std::int64_t& out) {
  if (const auto* n = e->as<syntax::Expr::Number>()) {
    out = core::Value::float_to_integer(n->value);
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

// The body of read_named_element_field, also made in place by the one-index read below: true with the
// field in `out`. `field_tag`: the name's util::name_tag when it is known to be plain upper-case ASCII,
// else 0.
[[gnu::always_inline]] inline bool read_element_field(Interpreter& in, const core::NameKey& name,
                                                      std::span<const std::uint64_t> idx, std::string_view field,
                                                      std::uint64_t field_tag, core::Value& out) {
  auto attempt = core::ArrayRef::Attempt::Busy;
  const bool bound = in.variables().visit_held(name, [&](const core::Value& v, bool held) {
    const core::ArrayRef* a = v.as_array();
    if (!a) return;
    if (idx.size() != 1)
      attempt = core::try_element_field(*a, idx, field, out, held);
    else if (field_tag != 0)
      attempt = core::try_plain_element_field_at(*a, idx[0], field, field_tag, out, held);
    else
      attempt = core::try_element_field_at(*a, idx[0], field, out, held);
  });
  return bound && attempt == core::ArrayRef::Attempt::Done;
}

// The bodies of store_named_element and store_named_element_field, also made in place by the
// one-index stores below.
[[gnu::always_inline]] inline bool store_element(Interpreter& in, const core::NameKey& name,
                                                 std::span<const std::uint64_t> idx, core::Value& value) {
  auto attempt = core::ArrayRef::Attempt::Busy;
  const bool bound = in.variables().visit_held(name, [&](const core::Value& v, bool held) {
    if (const core::ArrayRef* a = v.as_array()) attempt = a->try_set(idx, value, held);
  });
  if (!bound || attempt != core::ArrayRef::Attempt::Done) return false;
  value = core::Value();  // the replaced element, released here outside every lock
  return true;
}

[[gnu::always_inline]] inline bool store_element_field(Interpreter& in, const core::NameKey& name,
                                                       std::span<const std::uint64_t> idx,
                                                       std::string_view field, std::uint64_t field_tag,
                                                       core::Value& value) {
  auto attempt = core::ArrayRef::Attempt::Busy;
  const bool bound = in.variables().visit_held(name, [&](const core::Value& v, bool held) {
    const core::ArrayRef* a = v.as_array();
    if (!a) return;
    if (idx.size() != 1)
      attempt = core::try_set_element_field(*a, idx, field, value, held);
    else if (field_tag != 0)
      attempt = core::try_set_plain_element_field_at(*a, idx[0], field, field_tag, value, held);
    else
      attempt = core::try_set_element_field_at(*a, idx[0], field, value, held);
  });
  if (!bound || attempt != core::ArrayRef::Attempt::Done) return false;
  value = core::Value();  // the field's old value, released here outside every lock
  return true;
}

// Reads the one index as read_inert_index does and, when it is read, makes the `attempt` with it.
template <typename Attempt>
[[gnu::always_inline]] inline OneIndex at_inert_index(Interpreter& in, const syntax::Expr* index,
                                                      std::int64_t& at, Attempt&& attempt) {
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

}  // namespace element_access

// The member read `m` of the element `c`, a call form with one index: its field, into `out`.
[[gnu::always_inline]] inline OneIndex read_named_element_field_at(Interpreter& in,
                                                                   const syntax::Expr::Call& c,
                                                                   const syntax::Expr::Member& m,
                                                                   core::Value& out, std::int64_t& at) {
  const core::NameKey name(c.name, c.hash, c.symbol);
  const std::string_view field = m.key.empty() ? m.member : m.key;
  return element_access::at_inert_index(in, c.args[0], at, [&](std::uint64_t i) {
    return element_access::read_element_field(in, name, {&i, 1}, field, m.key_tag, out);
  });
}

// The store into the field of `target`, a member of `base(index)`.
[[gnu::always_inline]] inline OneIndex store_named_element_field_at(Interpreter& in,
                                                                    const syntax::LValue::Variable& base,
                                                                    const syntax::Expr* index,
                                                                    const syntax::LValue::Member& target,
                                                                    core::Value& value, std::int64_t& at) {
  const core::NameKey name(base.name, base.hash, base.symbol);
  return element_access::at_inert_index(in, index, at, [&](std::uint64_t i) {
    return element_access::store_element_field(in, name, {&i, 1}, target.field, target.field_tag, value);
  });
}

}  // namespace zv::interpreter
