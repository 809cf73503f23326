// The math module: numeric functions, MIN/MAX/MOD/CLAMP/LERP, RND and the array helpers.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_map>

#include "builtins/host.h"
#include "builtins/modules.h"
#include "core/value.h"

namespace zv::builtins {

namespace {

using core::Value;
using Args = std::vector<Value>;

// A float rounded already, made an Integer with saturation (NaN gives 0).
std::int64_t saturate(double d) {
  // NaN has to go first: it fails both range tests below and would reach the cast, where
  // converting it is undefined.
  if (std::isnan(d)) return 0;
  // The bound is 2^63, one above the largest Integer, because that largest value has no exact
  // double. Hence >= here, while -2^63 is itself a valid Integer and the lower test is a strict <.
  if (d >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (d < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

// Wraps a plain double function as a builtin body; the function is a template argument, so each
// row gets its own body without a stored pointer. It reads args[0] unchecked and needs at least
// one argument. Results outside the function's domain stay Floats, such as NaN for SQR(-1).
template <double (*F)(double)>
Value float_of(BuiltinHost&, Args args) {
  return Value(F(args[0].to_number()));
}

// Like float_of, but for functions that round: the result goes through saturate and becomes an
// Integer. INT(-2.5) gives -3, FIX(-2.5) gives -2 and CEIL(-2.5) gives -2.
template <double (*F)(double)>
Value integer_of(BuiltinHost&, Args args) {
  return Value(saturate(F(args[0].to_number())));
}

// These wrappers give each function a single double(double) signature to use as a template
// argument; the std names are overloaded.
double trunc_d(double d) { return std::trunc(d); }
double floor_d(double d) { return std::floor(d); }
double ceil_d(double d) { return std::ceil(d); }
double round_d(double d) { return std::round(d); }  // halves away from zero
double sqrt_d(double d) { return std::sqrt(d); }
double sin_d(double d) { return std::sin(d); }
double cos_d(double d) { return std::cos(d); }
double tan_d(double d) { return std::tan(d); }
double atan_d(double d) { return std::atan(d); }
double asin_d(double d) { return std::asin(d); }
double acos_d(double d) { return std::acos(d); }
double exp_d(double d) { return std::exp(d); }
double log_d(double d) { return std::log(d); }
double log10_d(double d) { return std::log10(d); }

// Euclidean length over however many components there are: (3, 4) gives 5, and no components give
// 0.
double magnitude(const core::Coordinate& c) {
  double sum = 0.0;
  for (double x : c.components) sum += x * x;
  return std::sqrt(sum);
}

Value abs_of(BuiltinHost&, Args args) {
  const Value& v = args[0];
  // An Integer stays an Integer. Negating in unsigned arithmetic avoids signed overflow for the
  // smallest Integer, which comes back unchanged because its positive counterpart does not fit 64
  // bits.
  if (const auto* i = v.as_integer())
    return Value(*i < 0 ? static_cast<std::int64_t>(std::uint64_t{0} - static_cast<std::uint64_t>(*i)) : *i);
  if (const auto* f = v.as_float()) return Value(std::fabs(*f));
  return Value(std::fabs(v.to_number()));
}

Value sgn_of(BuiltinHost&, Args args) {
  const double d = args[0].to_number();
  // NaN fails both comparisons and gives 0.
  return Value(std::int64_t{d < 0 ? -1 : d > 0 ? 1 : 0});
}

// The first argument is y, and the signs of both select the quadrant: ATN2(1, -1) is three
// quarters of pi, where ATN(1 / -1) would give minus a quarter.
Value atn2_of(BuiltinHost&, Args args) { return Value(std::atan2(args[0].to_number(), args[1].to_number())); }
Value pow_of(BuiltinHost&, Args args) { return Value(std::pow(args[0].to_number(), args[1].to_number())); }

// A tie or a NaN on either side gives b.
Value min_of(BuiltinHost&, Args args) {
  // The comparison is made on doubles, but the chosen argument itself is returned and keeps its
  // type: MIN(2, 2.5) is the Integer 2.
  return args[0].to_number() < args[1].to_number() ? std::move(args[0]) : std::move(args[1]);
}
// Argument order matters with NaN: MAX(NaN, 5) is 5, while MAX(5, NaN) is NaN.
Value max_of(BuiltinHost&, Args args) {
  return args[0].to_number() > args[1].to_number() ? std::move(args[0]) : std::move(args[1]);
}

Value mod_of(BuiltinHost&, Args args) {
  const auto* ia = args[0].as_integer();
  const auto* ib = args[1].as_integer();
  // Two Integers are kept out of floating point so that large values stay exact. An Integer
  // divisor of zero falls through and gives NaN below.
  if (ia && ib && *ib != 0) return Value(*core::integer_modulo(*ia, *ib));  // MIN MOD -1 is 0, no trap
  const double b = args[1].to_number();
  if (b == 0.0) return Value(std::numeric_limits<double>::quiet_NaN());
  // fmod takes the sign of the dividend: -7.5 MOD 2 is -1.5.
  return Value(std::fmod(args[0].to_number(), b));
}

Value mag_of(BuiltinHost&, Args args) {
  if (const auto* c = args[0].as_coordinate()) return Value(magnitude(*c));
  return Value(std::fabs(args[0].to_number()));
}

Value clamp_of(BuiltinHost& host, Args args) {
  const double v = args[0].to_number(), lo = args[1].to_number(), hi = args[2].to_number();
  // Written as a negation so that a NaN bound is refused as well; `lo > hi` would let it through.
  // After the error is raised the value is returned unclamped.
  if (!(lo <= hi)) {
    host.raise_runtime_error(
        "CLAMP",
        "CLAMP needs min <= max, but min is " + Value(lo).display() + " and max is " + Value(hi).display(),
        "Pass the smaller bound second and the larger one third: CLAMP(value, min, max)");
    return Value(v);
  }
  if (std::isnan(v)) return Value(v);
  // The result is a Float even when all arguments are Integers.
  return Value(std::min(std::max(v, lo), hi));
}

Value lerp_of(BuiltinHost&, Args args) {
  const double t = args[2].to_number();
  const auto* ca = args[0].as_coordinate();
  const auto* cb = args[1].as_coordinate();
  // Coordinates are blended per component, the shorter one padded with zeros: (0, 10) and (10, 20,
  // 30) at t = 0.5 give (5, 15, 15). Unless both ends are coordinates, the numeric path below is
  // taken.
  if (ca && cb) {
    const std::size_t n = std::max(ca->components.size(), cb->components.size());
    core::Coordinate out;
    out.components.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      const double a = i < ca->components.size() ? ca->components[i] : 0.0;
      const double b = i < cb->components.size() ? cb->components[i] : 0.0;
      out.components.push_back((b - a) * t + a);
    }
    return Value(std::move(out));
  }
  const double a = args[0].to_number(), b = args[1].to_number();
  // t is not limited to 0..1, so values outside extrapolate: LERP(0, 10, 1.5) is 15.
  return Value(t * (b - a) + a);
}

// Draws from the host's generator, so repeated calls may differ and the row is not marked pure.
Value rnd_of(BuiltinHost& host, Args) { return Value(host.random_f64()); }

Value lbound_of(BuiltinHost&, Args) { return Value(std::int64_t{0}); }

// Looks at the first dimension alone: a size of 10 gives 9, matching the lower bound of 0 from
// LBOUND. An empty array or a value that is no array gives -1, which leaves an empty index range.
Value ubound_of(BuiltinHost&, Args args) {
  if (const auto* a = args[0].as_array()) {
    const auto dims = a->dimensions();
    return Value(dims.empty() ? std::int64_t{-1} : static_cast<std::int64_t>(dims.front()) - 1);
  }
  return Value(std::int64_t{-1});
}

// An empty array and a value that is no array both give Integer 0, so a caller cannot tell these
// from a stored 0 by the result.
Value pop_of(BuiltinHost&, Args args) {
  if (const auto* a = args[0].as_array()) return a->pop().value_or(Value(std::int64_t{0}));
  return Value(std::int64_t{0});
}

// Falls back to 0 in the same cases as POP.
Value dequeue_of(BuiltinHost&, Args args) {
  if (const auto* a = args[0].as_array()) return a->dequeue().value_or(Value(std::int64_t{0}));
  return Value(std::int64_t{0});
}

// RANDOMIZE in function form: Integer 0, nothing reseeded (the RANDOMIZE statement reseeds).
Value randomize_value(BuiltinHost&, Args) { return Value(std::int64_t{0}); }

}  // namespace

// The rows are static, so the returned span stays valid after the call. A row's params must cover
// every index its body reads from args. Rows marked pure here also appear in the list in
// is_pure_builtin, so keep the two in step.
std::span<const BuiltinRow> math_builtins() {
  static constexpr BuiltinRow kRows[] = {
      {.name = "ABS", .params = {"n"}, .body = abs_of, .pure = true},
      {.name = "SGN", .params = {"n"}, .body = sgn_of, .pure = true},
      {.name = "INT", .params = {"n"}, .body = integer_of<floor_d>, .pure = true},
      {.name = "FIX", .params = {"n"}, .body = integer_of<trunc_d>, .pure = true},
      {.name = "FLOOR", .params = {"n"}, .body = integer_of<floor_d>, .pure = true},
      {.name = "CEIL", .params = {"n"}, .body = integer_of<ceil_d>, .pure = true},
      {.name = "ROUND", .params = {"n"}, .body = integer_of<round_d>, .pure = true},
      {.name = "SQR", .params = {"n"}, .body = float_of<sqrt_d>, .pure = true},
      {.name = "SIN", .params = {"n"}, .body = float_of<sin_d>, .pure = true},
      {.name = "COS", .params = {"n"}, .body = float_of<cos_d>, .pure = true},
      {.name = "TAN", .params = {"n"}, .body = float_of<tan_d>, .pure = true},
      {.name = "ATN", .params = {"n"}, .body = float_of<atan_d>, .pure = true},
      {.name = "ATN2", .params = {"y", "x"}, .body = atn2_of, .pure = true},
      {.name = "ASIN", .params = {"n"}, .body = float_of<asin_d>, .pure = true},
      {.name = "ACOS", .params = {"n"}, .body = float_of<acos_d>, .pure = true},
      {.name = "EXP", .params = {"n"}, .body = float_of<exp_d>, .pure = true},
      {.name = "LOG", .params = {"n"}, .body = float_of<log_d>, .pure = true},
      {.name = "LOG10", .params = {"n"}, .body = float_of<log10_d>, .pure = true},
      {.name = "POW", .params = {"base", "exp"}, .body = pow_of, .pure = true},
      {.name = "MIN", .params = {"a", "b"}, .body = min_of, .pure = true},
      {.name = "MAX", .params = {"a", "b"}, .body = max_of, .pure = true},
      {.name = "MOD", .params = {"a", "b"}, .body = mod_of, .pure = true},
      {.name = "MAG", .params = {"value"}, .body = mag_of},
      {.name = "CLAMP", .params = {"value", "min", "max"}, .body = clamp_of, .pure = true},
      {.name = "LERP", .params = {"a", "b", "t"}, .body = lerp_of, .pure = true},
      {.name = "RANDOMIZE", .body = randomize_value},
      {.name = "RND", .body = rnd_of},
      {.name = "LBOUND", .params = {"arr"}, .body = lbound_of},
      {.name = "UBOUND", .params = {"arr"}, .body = ubound_of},
      {.name = "POP", .params = {"arr"}, .body = pop_of},
      {.name = "DEQUEUE", .params = {"arr"}, .body = dequeue_of},
  };
  return kRows;
}

}  // namespace zv::builtins
