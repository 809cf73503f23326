/*
 * Turns evaluated values into the fixed-width numbers that graphics commands carry, and passes
 * finished commands to the graphics bus. A value of the wrong kind becomes zero instead of raising
 * an error, so a statement gets a number either way. Points are built on the signed integer
 * conversion, and the collectors apply these conversions to expression lists until the interpreter
 * has ended. Both senders turn a failed bus status into a graphics error, but only one of them
 * manages a frame.
 */
#include "gfx_statements/convert.h"

#include <cmath>

#include "core/error.h"
#include "gfx/channel.h"
#include "interpreter/exec.h"
#include "interpreter/graphics_bus.h"
#include "interpreter/interpreter.h"

namespace zv::gfx_statements {

std::int32_t to_i32(double d) {
  if (std::isnan(d)) return 0;
  // Both limits are tested before the cast, since casting an out-of-range double to an integer is
  // undefined; 3e9 gives 2147483647.
  if (d <= -2147483648.0) return INT32_MIN;
  if (d >= 2147483647.0) return INT32_MAX;
  return static_cast<std::int32_t>(d);
}

std::int32_t to_i32(const core::Value& v) {
  if (const auto* f = v.as_float()) return to_i32(*f);
  // Wraps where a Float would saturate: Integer 4294967301 gives 5.
  if (const auto* i = v.as_integer()) return static_cast<std::int32_t>(static_cast<std::uint32_t>(*i));
  return 0;
}

std::uint32_t to_u32(const core::Value& v) {
  if (const auto* f = v.as_float()) {
    if (std::isnan(*f) || *f <= 0.0) return 0;
    if (*f >= 4294967295.0) return UINT32_MAX;
    return static_cast<std::uint32_t>(*f);
  }
  if (const auto* i = v.as_integer()) return static_cast<std::uint32_t>(*i);
  return 0;
}

float to_f32(const core::Value& v) {
  if (const auto* f = v.as_float()) return static_cast<float>(*f);
  if (const auto* i = v.as_integer()) return static_cast<float>(*i);
  return 0.0f;
}

float eval_f32(const syntax::Expr& e, interpreter::Interpreter& in) { return to_f32(interpreter::eval_expression(e, in)); }

double to_f64(const core::Value& v) {
  if (const auto* f = v.as_float()) return *f;
  if (const auto* i = v.as_integer()) return static_cast<double>(*i);
  return 0.0;
}

std::pair<std::int32_t, std::int32_t> point_i32(const core::Value& v) {
  const auto* c = v.as_coordinate();
  if (!c) return {0, 0};
  const auto& comp = c->components;
  return {comp.empty() ? 0 : to_i32(comp[0]), comp.size() < 2 ? 0 : to_i32(comp[1])};
}

std::pair<float, float> point_f32(const core::Value& v) {
  // Going through point_i32 drops fractions first, so (2.75, -1.5) becomes (2.0, -1.0).
  auto [x, y] = point_i32(v);
  return {static_cast<float>(x), static_cast<float>(y)};
}

std::vector<std::pair<float, float>> collect_point_values(const syntax::ExprList& exprs,
                                                          interpreter::Interpreter& in) {
  std::vector<std::pair<float, float>> out;
  out.reserve(exprs.size());
  for (const auto* e : exprs) {
    out.push_back(point_f32(interpreter::eval_expression(*e, in)));
    if (in.has_ended()) {  // a raise: the rest is not evaluated
      // Pads with zero points to one entry per expression: if the third of five raises, its value
      // is kept and two zeros follow.
      out.resize(exprs.size());
      break;
    }
  }
  return out;
}

std::vector<std::int32_t> collect_i32_values(const syntax::ExprList& exprs, interpreter::Interpreter& in) {
  std::vector<std::int32_t> out;
  out.reserve(exprs.size());
  for (const auto* e : exprs) {
    out.push_back(to_i32(interpreter::eval_expression(*e, in)));
    if (in.has_ended()) {  // a raise: the rest is not evaluated
      out.resize(exprs.size());
      break;
    }
  }
  return out;
}

void send_in_frame(interpreter::Interpreter& in, gfx::GfxCommand command) {
  auto& bus = in.graphics_bus();
  bool opened = false;
  if (!bus.in_frame()) {
    if (auto st = bus.begin_auto_frame(); !st.ok()) {
      core::raise_graphics_error(in, "Auto-frame begin", st.error());
      return;
    }
    opened = true;
  }
  if (auto st = bus.send(std::move(command)); !st.ok()) core::raise_graphics_error(in, "Draw", st.error());
  // A frame that was already open belongs to the caller and stays open; one opened here is ended
  // even when the send failed.
  if (!opened) return;
  if (auto st = bus.end_auto_frame(); !st.ok()) core::raise_graphics_error(in, "Auto-frame end", st.error());
}

bool send_or_raise(interpreter::Interpreter& in, gfx::GfxCommand command, std::string_view keyword) {
  if (auto st = in.graphics_bus().send(std::move(command)); !st.ok()) {
    core::raise_graphics_error(in, keyword, st.error());
    return false;
  }
  return true;
}

}  // namespace zv::gfx_statements
