// The accesses of array elements and their fields by the array variable's name that the fast forms make
// in place. The registry lends the stored handle for the moment of the access instead of copying it (a
// copy costs two atomic count changes), and the indices are read first, before the array: an index
// that is a number or a variable can be read at any moment without anything to see. Each access answers
// false, having changed nothing a program can see, when the general way must decide.
#pragma once

#include <bit>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/array.h"
#include "core/value_cells.h"
#include "interpreter/interpreter.h"
#include "interpreter/number_ops.h"
#include "syntax/ast.h"
// Inlining hints, here and in number_ops.h: removing them costs +25 % on sieve.
// Its branch hints are of the interpreter's group, measured as a whole (interpreter.h).
#include "util/inline.h"

namespace zv::interpreter::element_access {

// A variable's number read where it is stored; none for a pseudo-variable, another kind of value or a
// name bound nowhere.
ZV_ALWAYS_INLINE inline FastNumber variable_number(Symbol symbol, Interpreter& in) {
  return in.variables().number_at_as<FastNumber>(symbol, FastNumber::of_integer, FastNumber::of_float);
}

// A code of CodeShape::VariableLiteral (`n - 1`, `n < 2`) made in place: the variable's number read
// where it is stored, combined with the literal; none when the variable holds no number or the general
// operator must answer.
ZV_ALWAYS_INLINE inline FastNumber variable_with_literal(const syntax::NumberCode& code, Interpreter& in) {
  const syntax::NumberStep* s = code.first;
  const FastNumber x = variable_number(s->symbol, in);
  return x ? with_literal(s[1].op(), x, s[1].number(), static_cast<std::int64_t>(s[1].tag)) : FastNumber{};
}

// The integer of an index of form Number or Variable; false for any other index, and for a variable
// that holds no number or is a pseudo-variable (whose reader may change state each time it is read).
ZV_ALWAYS_INLINE inline bool index_of(Interpreter& in, const syntax::Expr& e, std::uint64_t& out) {
  if (e.form == syntax::ExprForm::Number) {
    out = static_cast<std::uint64_t>(core::Value::float_to_integer(std::get<syntax::Expr::Number>(e.node).value));
    return true;
  }
  if (e.form != syntax::ExprForm::Variable) return false;
  const FastNumber stored = variable_number(std::get<syntax::Expr::Variable>(e.node).symbol, in);
  if (!stored) [[unlikely]]
    return false;
  out = static_cast<std::uint64_t>(stored.to_integer());
  return true;
}

// The element `array(idx)`, `array` the symbol of the array's variable, into `out` (Integer 0 where the
// indices address no element, as the general read gives it).
ZV_ALWAYS_INLINE inline bool element(Interpreter& in, Symbol array, std::span<const std::uint64_t> idx,
                                           core::Value& out) {
  auto attempt = core::ArrayRef::Attempt::Busy;
  const bool bound = in.variables().visit_held_at(array, [&](const core::Value& v, bool held) ZV_ALWAYS_INLINE {
    if (const core::ArrayRef* a = v.as_array()) {
      attempt = core::compact_get(*a, idx, held, out);
      if (attempt == core::ArrayRef::Attempt::Busy) attempt = a->try_get(idx, out, held);
    }
  });
  if (!bound || attempt == core::ArrayRef::Attempt::Busy) return false;
  if (attempt == core::ArrayRef::Attempt::Missing) out = core::Value(std::int64_t{0});
  return true;
}

// element() of a number; none for any other value.
ZV_NOINLINE inline FastNumber element_number_by_value(Interpreter& in, Symbol array,
                                                           std::span<const std::uint64_t> idx) {
  core::Value v;
  if (!element(in, array, idx, v) || !v.is_number()) return {};
  return FastNumber::of(v);
}

// element() of a number, which a compact array gives without making a Value; none for any other value.
ZV_ALWAYS_INLINE inline FastNumber element_number(Interpreter& in, Symbol array,
                                                       std::span<const std::uint64_t> idx) {
  std::int64_t bits = 0;
  auto read = core::CompactRead::Busy;
  const bool bound = in.variables().visit_held_at(array, [&](const core::Value& v, bool held) ZV_ALWAYS_INLINE {
    if (const core::ArrayRef* a = v.as_array()) read = core::compact_number(*a, idx, held, bits);
  });
  if (bound) {
    switch (read) {
      case core::CompactRead::Integer:
        return FastNumber::of_integer(bits);
      case core::CompactRead::Float:
        return FastNumber::of_float(std::bit_cast<double>(bits));
      case core::CompactRead::Missing:
        return FastNumber::of_integer(0);
      case core::CompactRead::Busy:
        break;
    }
  }
  return element_number_by_value(in, array, idx);
}

// The field of the object at `array(index)` into `out`; `field` plain upper case, `tag` its
// util::name_tag.
ZV_ALWAYS_INLINE inline bool element_field(Interpreter& in, Symbol array, std::uint64_t index,
                                                 std::string_view field, std::uint64_t tag, core::Value& out) {
  auto attempt = core::ArrayRef::Attempt::Busy;
  const bool bound = in.variables().visit_held_at(array, [&](const core::Value& v, bool held) ZV_ALWAYS_INLINE {
    if (const core::ArrayRef* a = v.as_array())
      attempt = core::try_plain_element_field_at(*a, index, field, tag, out, held);
  });
  return bound && attempt == core::ArrayRef::Attempt::Done;
}

// Stores `value` into `array(idx)`; the replaced element is released here, outside every lock.
ZV_ALWAYS_INLINE inline bool store_element(Interpreter& in, Symbol array, std::span<const std::uint64_t> idx,
                                                 core::Value& value) {
  auto attempt = core::ArrayRef::Attempt::Busy;
  const bool bound = in.variables().visit_held_at(array, [&](const core::Value& v, bool held) ZV_ALWAYS_INLINE {
    if (const core::ArrayRef* a = v.as_array()) {
      attempt = core::compact_set(*a, idx, held, value);
      if (attempt == core::ArrayRef::Attempt::Busy) attempt = a->try_set(idx, value, held);
    }
  });
  if (!bound || attempt != core::ArrayRef::Attempt::Done) return false;
  value = core::Value();
  return true;
}

// store_element of a number, without a Value: false also where the array keeps numbers of that kind
// another way (the general store then decides).
ZV_ALWAYS_INLINE inline bool store_number(Interpreter& in, Symbol array, std::span<const std::uint64_t> idx,
                                                FastNumber number) {
  auto attempt = core::ArrayRef::Attempt::Busy;
  const bool bound = in.variables().visit_held_at(array, [&](const core::Value& v, bool held) ZV_ALWAYS_INLINE {
    if (const core::ArrayRef* a = v.as_array())
      attempt = number.is_integer() ? core::compact_set_bits(*a, idx, held, number.integer, false)
                                    : core::compact_set_bits(*a, idx, held, std::bit_cast<std::int64_t>(number.real), true);
  });
  return bound && attempt == core::ArrayRef::Attempt::Done;
}

// What update_number did.
enum class Update : std::uint8_t {
  Declined,  // nothing read or made: the general way decides
  Made,      // the number was made but not stored in place (an Integer among Floats, or the first Float)
  Stored,    // the number was made and stored in place
};
// Reads the number at `array(pos)`, a list of numbers as element_number reads it, and stores in its place
// what `make` makes of it (`make(FastNumber) -> FastNumber`, none to decline), in one look at the array;
// `made` is the number made. Stored as store_number would store it.
template <typename Make>
ZV_ALWAYS_INLINE inline Update update_number(Interpreter& in, Symbol array, std::uint64_t pos, Make&& make,
                                             FastNumber& made) {
  Update done = Update::Declined;
  in.variables().visit_held_at(array, [&](const core::Value& v, bool held) ZV_ALWAYS_INLINE {
    const core::ArrayRef* ref = v.as_array();
    if (!ref) return;
    core::ArrayCell& cell = core::detail::CellAccess::cell(*ref);
    if (!cell.held_alone(held) || cell.poisoned.load(std::memory_order_relaxed)) return;
    core::Array& a = cell.contents;
    if (!a.compact || a.dimensions.size() != 1 || pos >= a.numbers.size() || pos >= a.dimensions[0]) return;
    const bool floats = !a.floats.empty();
    const bool was_float = floats && a.floats.test(pos);
    const std::int64_t bits = a.numbers[pos];
    made = make(was_float ? FastNumber::of_float(std::bit_cast<double>(bits)) : FastNumber::of_integer(bits));
    if (!made) return;
    done = Update::Made;
    if (made.is_integer() == floats) return;  // an Integer among Floats, or the first Float
    if (made.is_integer()) {
      a.numbers[pos] = made.integer;
    } else {
      a.numbers[pos] = std::bit_cast<std::int64_t>(made.real);
      if (!was_float) a.floats[pos] = true;
    }
    done = Update::Stored;
  });
  return done;
}

// Stores `value` into the field of the object at `array(index)`, as element_field finds it; the field's
// old value is released here, outside every lock.
ZV_ALWAYS_INLINE inline bool store_element_field(Interpreter& in, Symbol array, std::uint64_t index,
                                                       std::string_view field, std::uint64_t tag,
                                                       core::Value& value) {
  auto attempt = core::ArrayRef::Attempt::Busy;
  const bool bound = in.variables().visit_held_at(array, [&](const core::Value& v, bool held) ZV_ALWAYS_INLINE {
    if (const core::ArrayRef* a = v.as_array())
      attempt = core::try_set_plain_element_field_at(*a, index, field, tag, value, held);
  });
  if (!bound || attempt != core::ArrayRef::Attempt::Done) return false;
  value = core::Value();
  return true;
}

}  // namespace zv::interpreter::element_access
