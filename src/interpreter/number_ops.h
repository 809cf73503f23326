// The operators over two numbers, written once: the evaluator, the fast forms and the in-place updates
// all combine numbers here. Each answer is the one the general operator (eval.cpp) gives for the same
// two numbers; where that needs more than the two numbers (a zero or -1 divisor, which may raise or
// wrap, and AND/OR), the answer is none and the general operator decides.
#pragma once

#include <cstdint>

#include "core/value.h"
#include "syntax/ast.h"
// Inlining hints, here and in element_access.h: removing them costs +25 % on sieve.
// Its branch hints are of the interpreter's group, measured as a whole (interpreter.h).
#include "util/inline.h"

namespace zv::interpreter {

inline bool is_comparison(syntax::BinaryOp op) {
  return op >= syntax::BinaryOp::Equal && op <= syntax::BinaryOp::GreaterEqual;
}

// A comparison operator (is_comparison) over two numbers of one type.
template <typename T>
ZV_ALWAYS_INLINE inline bool compares(syntax::BinaryOp op, T a, T b) {
  switch (op) {
    case syntax::BinaryOp::Equal:
      return a == b;
    case syntax::BinaryOp::NotEqual:
      return !(a == b);
    case syntax::BinaryOp::Less:
      return a < b;
    case syntax::BinaryOp::LessEqual:
      return a <= b;
    case syntax::BinaryOp::Greater:
      return a > b;
    default:
      return a >= b;
  }
}

// A number as the fast ways carry it: an Integer, a Float, or none, when the general way must decide.
// Two words in all, passed and returned in registers; FastNumber{} is none.
struct FastNumber {
  enum class Kind : std::uint8_t { None, Integer, Float };
  union {
    std::int64_t integer;
    double real;
  };
  Kind kind;

  ZV_ALWAYS_INLINE static FastNumber of_integer(std::int64_t i) {
    FastNumber n{};
    n.integer = i;
    n.kind = Kind::Integer;
    return n;
  }
  ZV_ALWAYS_INLINE static FastNumber of_float(double d) {
    FastNumber n{};
    n.real = d;
    n.kind = Kind::Float;
    return n;
  }
  // `v` is a number.
  ZV_ALWAYS_INLINE static FastNumber of(const core::Value& v) {
    return v.is_integer() ? of_integer(*v.as_integer()) : of_float(*v.as_float());
  }
  ZV_ALWAYS_INLINE explicit operator bool() const { return kind != Kind::None; }
  ZV_ALWAYS_INLINE bool is_integer() const { return kind == Kind::Integer; }
  ZV_ALWAYS_INLINE double to_number() const { return kind == Kind::Integer ? static_cast<double>(integer) : real; }
  ZV_ALWAYS_INLINE std::int64_t to_integer() const {
    return kind == Kind::Integer ? integer : core::Value::float_to_integer(real);
  }
  // Value::is_truthy of the number.
  ZV_ALWAYS_INLINE bool truthy() const { return kind == Kind::Integer ? integer != 0 : real != 0.0; }
  ZV_ALWAYS_INLINE core::Value value() const { return kind == Kind::Integer ? core::Value(integer) : core::Value(real); }
};

inline std::int64_t wrapping(std::uint64_t v) { return static_cast<std::int64_t>(v); }

// a \ d or a MOD d (`remainder`), d neither 0 nor -1. When both fit in 32 bits the division is made in
// 32 bits, which many processors do several times faster than one in 64.
ZV_ALWAYS_INLINE inline std::int64_t divided(bool remainder, std::int64_t a, std::int64_t d) {
  auto fits = [](std::int64_t v) { return static_cast<std::uint64_t>(v) + 0x80000000u <= 0xFFFFFFFFu; };
  if (fits(a) && fits(d)) [[likely]] {
    const auto a32 = static_cast<std::int32_t>(a), d32 = static_cast<std::int32_t>(d);
    return remainder ? a32 % d32 : a32 / d32;
  }
  return remainder ? a % d : a / d;
}

// The comparison operators over two numbers of one type: 1 or 0; none for any other operator.
template <typename T>
ZV_ALWAYS_INLINE inline FastNumber compared_numbers(syntax::BinaryOp op, T a, T b) {
  if (!is_comparison(op)) return {};
  return FastNumber::of_integer(compares(op, a, b));
}

// Two Integers.
ZV_ALWAYS_INLINE inline FastNumber integer_numbers(syntax::BinaryOp op, std::int64_t a, std::int64_t b) {
  const auto ua = static_cast<std::uint64_t>(a), ub = static_cast<std::uint64_t>(b);
  switch (op) {
    case syntax::BinaryOp::Add:
      return FastNumber::of_integer(wrapping(ua + ub));
    case syntax::BinaryOp::Subtract:
      return FastNumber::of_integer(wrapping(ua - ub));
    case syntax::BinaryOp::Multiply:
      return FastNumber::of_integer(wrapping(ua * ub));
    case syntax::BinaryOp::IntDivide:
    case syntax::BinaryOp::Modulo:
      if (b == 0 || b == -1) return {};
      return FastNumber::of_integer(divided(op == syntax::BinaryOp::Modulo, a, b));
    case syntax::BinaryOp::Divide:
      if (b == 0) return {};
      return FastNumber::of_float(static_cast<double>(a) / static_cast<double>(b));
    default:
      return compared_numbers(op, a, b);
  }
}

// A literal as the right operand of an operator: a Float whose integer value, for \ and MOD, is worked
// out beforehand. It answers what a FastNumber operand answers, so that one table serves both.
struct LiteralOperand {
  double real;
  std::int64_t integer;
  ZV_ALWAYS_INLINE double to_number() const { return real; }
  ZV_ALWAYS_INLINE std::int64_t to_integer() const { return integer; }
};

// The operators over two numbers of which at least one is a Float, `right` a FastNumber or a
// LiteralOperand. One switch over every operator: the comparisons are cases like the rest.
template <typename Right>
ZV_ALWAYS_INLINE inline FastNumber mixed_numbers(syntax::BinaryOp op, FastNumber left, Right right) {
  switch (op) {
    case syntax::BinaryOp::Add:
      return FastNumber::of_float(left.to_number() + right.to_number());
    case syntax::BinaryOp::Subtract:
      return FastNumber::of_float(left.to_number() - right.to_number());
    case syntax::BinaryOp::Multiply:
      return FastNumber::of_float(left.to_number() * right.to_number());
    case syntax::BinaryOp::Divide:
      if (right.to_number() == 0.0) return {};
      return FastNumber::of_float(left.to_number() / right.to_number());
    case syntax::BinaryOp::IntDivide:
    case syntax::BinaryOp::Modulo: {
      const std::int64_t d = right.to_integer();
      if (d == 0 || d == -1) return {};
      return FastNumber::of_integer(divided(op == syntax::BinaryOp::Modulo, left.to_integer(), d));
    }
    case syntax::BinaryOp::Equal:
      return FastNumber::of_integer(left.to_number() == right.to_number());
    case syntax::BinaryOp::NotEqual:
      return FastNumber::of_integer(!(left.to_number() == right.to_number()));
    case syntax::BinaryOp::Less:
      return FastNumber::of_integer(left.to_number() < right.to_number());
    case syntax::BinaryOp::LessEqual:
      return FastNumber::of_integer(left.to_number() <= right.to_number());
    case syntax::BinaryOp::Greater:
      return FastNumber::of_integer(left.to_number() > right.to_number());
    case syntax::BinaryOp::GreaterEqual:
      return FastNumber::of_integer(left.to_number() >= right.to_number());
    default:
      return {};
  }
}

// Any two numbers under any operator.
ZV_ALWAYS_INLINE inline FastNumber combined_numbers(syntax::BinaryOp op, FastNumber left, FastNumber right) {
  return left.is_integer() && right.is_integer() ? integer_numbers(op, left.integer, right.integer)
                                                 : mixed_numbers(op, left, right);
}

// combined_numbers of two Values, when both are numbers.
ZV_ALWAYS_INLINE inline FastNumber combined_values(syntax::BinaryOp op, const core::Value& left,
                                                         const core::Value& right) {
  if (!left.is_number() || !right.is_number()) return {};
  return combined_numbers(op, FastNumber::of(left), FastNumber::of(right));
}

// combined_numbers of `left` and a literal, a Float, whose integer value `right_integer` is worked out
// beforehand.
ZV_ALWAYS_INLINE inline FastNumber with_literal(syntax::BinaryOp op, FastNumber left, double right,
                                                std::int64_t right_integer) {
  return mixed_numbers(op, left, LiteralOperand{right, right_integer});
}

// Value::neg of a number.
ZV_ALWAYS_INLINE inline FastNumber negated(FastNumber n) {
  return n.is_integer() ? FastNumber::of_integer(wrapping(0 - static_cast<std::uint64_t>(n.integer)))
                        : FastNumber::of_float(-n.real);
}

// AND and OR over two numbers: 1 or 0, as the general operator gives them (both sides were read).
ZV_ALWAYS_INLINE inline FastNumber logic_numbers(syntax::BinaryOp op, FastNumber left, FastNumber right) {
  const bool r = op == syntax::BinaryOp::And ? left.truthy() && right.truthy() : left.truthy() || right.truthy();
  return FastNumber::of_integer(r);
}

}  // namespace zv::interpreter
