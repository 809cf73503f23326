// The arithmetic operators on values. Integer arithmetic wraps around in two's complement: it is done
// on unsigned numbers, whose overflow is defined, and converted back.
#include <cmath>
#include <cstring>
#include <new>

#include "core/value.h"
#include "core/value_strings.h"

namespace zv::core {

using detail::cat;

namespace {

// Adding 1 to the largest int64 gives the smallest one, where a plain signed addition would be
// undefined behaviour.
std::int64_t wrap_add(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
std::int64_t wrap_sub(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}
// The low 64 bits of a product are the same for signed and unsigned factors, so the conversion
// back gives the right result for negative operands too: -2 times 3 is -6.
std::int64_t wrap_mul(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}

bool is_numeric(ValueKind k) { return k == ValueKind::Integer || k == ValueKind::Float; }

// Requires an Integer or a Float: any other kind would dereference the result of as_float()
// without a check. Integers beyond 2^53 in magnitude may be rounded.
double as_double(const Value& v) {
  return v.is_integer() ? static_cast<double>(*v.as_integer()) : *v.as_float();
}

// The result is as long as the longer input, and components missing from the shorter one count as
// zero: (1, 2, 3) minus (1) is (0, 2, 3).
std::vector<double> combine(const std::vector<double>& a, const std::vector<double>& b, double sign) {
  std::vector<double> out(std::max(a.size(), b.size()));
  for (std::size_t i = 0; i < out.size(); ++i) {
    double x = i < a.size() ? a[i] : 0.0;
    double y = i < b.size() ? b[i] : 0.0;
    // Only whether `sign` is positive matters; its magnitude is never multiplied in.
    out[i] = sign > 0 ? x + y : x - y;
  }
  return out;
}

Coordinate scaled(const Coordinate& c, double factor) {
  Coordinate out;
  out.components.reserve(c.components.size());
  for (double x : c.components) out.components.push_back(x * factor);
  return out;
}

// `text` repeated `count` times: one allocation of the final size, then doubling copies.
Result<std::string> repeat(const std::string& text, std::int64_t count) {
  // Negative counts must be gone before the cast below, which would turn them into huge unsigned
  // numbers.
  if (count < 1 || text.empty()) return std::string();
  std::uint64_t total = 0;
  // The overflow test comes first because a wrapped product could be small enough to pass the
  // limit.
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(count), text.size(), &total) ||
      total > kMaxRepeatBytes) {
    return err(cat("Text repeated too many times: ", std::to_string(count), " copies of ",
                   std::to_string(text.size()), " bytes would exceed the limit of ",
                   std::to_string(kMaxRepeatBytes), " bytes"));
  }
  std::string out;
  try {
    out.resize(static_cast<std::size_t>(total));
  } catch (const std::bad_alloc&) {
    return err(cat("Not enough memory to repeat a text ", std::to_string(count), " times"));
  }
  std::memcpy(out.data(), text.data(), text.size());
  std::size_t filled = text.size();
  // Each pass copies the filled prefix behind itself. The prefix is a whole number of copies, so
  // the pattern continues, and n never exceeds it, so source and destination do not overlap. For 3
  // bytes repeated 5 times, `filled` goes 3, 6, 12, 15.
  while (filled < out.size()) {
    std::size_t n = std::min(filled, out.size() - filled);
    std::memcpy(out.data() + filled, out.data(), n);
    filled += n;
  }
  return out;
}

std::int64_t repeat_count(const Value& v) { return v.to_integer(); }  // Integer itself, Float truncated

}  // namespace

// Empty for a zero divisor, so callers must test the result. The quotient is truncated toward
// zero: -7 by 2 gives -3.
std::optional<std::int64_t> integer_divide(std::int64_t dividend, std::int64_t divisor) {
  if (divisor == 0) return std::nullopt;
  // The smallest int64 divided by -1 does not fit and is undefined for the built-in operator; the
  // wrapping negation returns the smallest int64 itself.
  if (divisor == -1) return wrap_sub(0, dividend);
  return dividend / divisor;
}

std::optional<std::int64_t> integer_modulo(std::int64_t dividend, std::int64_t divisor) {
  if (divisor == 0) return std::nullopt;
  // The remainder by -1 is zero for every dividend, and answering here keeps the smallest int64
  // away from the same undefined case.
  if (divisor == -1) return 0;
  // The remainder takes the sign of the dividend: -7 by 3 gives -1.
  return dividend % divisor;
}

std::vector<double> coordinate_add(const std::vector<double>& a, const std::vector<double>& b) {
  return combine(a, b, 1.0);
}
std::vector<double> coordinate_sub(const std::vector<double>& a, const std::vector<double>& b) {
  return combine(a, b, -1.0);
}

std::string array_too_large_error() {
  return cat("Array is too large: more than ", std::to_string(kMaxArrayElements), " elements");
}

std::string text_too_long_error() {
  return cat("Text too long: the result would exceed the limit of ", std::to_string(kMaxRepeatBytes), " bytes");
}

// Must be called on a String, since as_string() is dereferenced unchecked. Both error returns come
// before the text is touched, so a failed append leaves this value as it was.
Status Value::append_text(const Value& right) {
  // Declared outside the branch because `r` may point at it until the append is done.
  std::string shown;
  const std::string* r = right.as_string();
  if (!r) {
    auto text = right.display_within_limit();
    if (!text.ok()) return err(std::move(text).error());
    shown = std::move(text).value();
    r = &shown;
  }
  if (!text_fits(as_string()->size(), r->size())) return err(text_too_long_error());
  p_.text.unique_text() += *r;  // in place when unshared
  return {};
}

// The order of the cases decides the result: a String on the left takes in any right operand as
// text, and a String on the right turns whatever is left of it into text, before any numeric rule
// is tried.
Result<Value> Value::add(Value left, Value right) {
  ValueKind a = left.kind(), b = right.kind();
  if (a == ValueKind::String) {
    if (auto appended = left.append_text(right); !appended.ok()) return err(std::move(appended).error());
    return left;
  }
  if (a == ValueKind::Mutation && b == ValueKind::Mutation)
    return Value(Mutation::concat(std::move(*left.p_.mutation.get()), *right.as_mutation()));
  if (a == ValueKind::Coordinate && b == ValueKind::Coordinate)
    return Value(
        Coordinate{coordinate_add(left.as_coordinate()->components, right.as_coordinate()->components)});
  if (b == ValueKind::String) {
    auto shown = left.display_within_limit();
    if (!shown.ok()) return err(std::move(shown).error());
    std::string text = std::move(shown).value();
    if (!text_fits(text.size(), right.as_string()->size())) return err(text_too_long_error());
    return Value(text + *right.as_string());
  }
  // Two Integers are handled before the mixed case so that they never pass through double and lose
  // digits; 1 + 2.5 goes on to the next line and gives 3.5.
  if (a == ValueKind::Integer && b == ValueKind::Integer)
    return Value(wrap_add(*left.as_integer(), *right.as_integer()));
  if (is_numeric(a) && is_numeric(b)) return Value(as_double(left) + as_double(right));
  return Value(left.to_number() + right.to_number());
}

// Unlike add, there is no text case: a String operand reaches the last line and is converted by
// to_number().
Value Value::sub(Value left, Value right) {
  ValueKind a = left.kind(), b = right.kind();
  if (a == ValueKind::Integer && b == ValueKind::Integer)
    return Value(wrap_sub(*left.as_integer(), *right.as_integer()));
  if (is_numeric(a) && is_numeric(b)) return Value(as_double(left) - as_double(right));
  if (a == ValueKind::Coordinate && b == ValueKind::Coordinate)
    return Value(
        Coordinate{coordinate_sub(left.as_coordinate()->components, right.as_coordinate()->components)});
  return Value(left.to_number() - right.to_number());
}

Result<Value> Value::mul(Value left, Value right) {
  ValueKind a = left.kind(), b = right.kind();
  if (a == ValueKind::Coordinate && is_numeric(b))
    return Value(scaled(*left.as_coordinate(), right.to_number()));
  // Exactly one side is a String here. Two Strings match none of the special cases and are
  // multiplied through to_number().
  if ((is_numeric(a) && b == ValueKind::String) || (a == ValueKind::String && is_numeric(b))) {
    const Value& text = a == ValueKind::String ? left : right;
    Result<std::string> repeated =
        repeat(*text.as_string(), repeat_count(a == ValueKind::String ? right : left));
    if (!repeated.ok()) return err(std::move(repeated).error());
    return Value(std::move(repeated).value());
  }
  if (a == ValueKind::Integer && b == ValueKind::Integer)
    return Value(wrap_mul(*left.as_integer(), *right.as_integer()));
  if (is_numeric(a) && is_numeric(b)) return Value(as_double(left) * as_double(right));
  if (is_numeric(a) && b == ValueKind::Coordinate)
    return Value(scaled(*right.as_coordinate(), left.to_number()));
  return Value(left.to_number() * right.to_number());
}

// Both operands go through to_number(), Integers included, so 7 by 2 gives 3.5; integer_divide is
// the truncating form.
Value Value::div(Value left, Value right) {
  double divisor = right.to_number();
  // A zero divisor, negative zero included, gives NaN for every dividend, where the plain division
  // would give an infinity for a nonzero one.
  if (divisor == 0.0) return Value(std::nan(""));
  return Value(left.to_number() / divisor);
}

Value Value::neg(Value operand) {
  switch (operand.kind()) {
    case ValueKind::Integer:
      // The smallest int64 has no positive counterpart and comes back unchanged.
      return Value(wrap_sub(0, *operand.as_integer()));
    case ValueKind::Float:
      return Value(-*operand.as_float());
    case ValueKind::Coordinate:
      return Value(scaled(*operand.as_coordinate(), -1.0));
    default:
      return Value(-operand.to_number());
  }
}

}  // namespace zv::core
