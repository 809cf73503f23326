// The number conversions every graphics statement applies to evaluated values, and the automatic frame
// around a drawing command.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "core/value.h"
#include "gfx/commands.h"
#include "syntax/ast.h"

namespace zv::interpreter {
class Interpreter;
}

namespace zv::gfx_statements {

// Signed 32-bit: a Float truncated toward zero and saturated (NaN gives 0); an Integer's low 32 bits;
// any other kind 0.
std::int32_t to_i32(const core::Value& v);
std::int32_t to_i32(double d);
// Unsigned 32-bit: a Float truncated toward zero, negative gives 0, saturated (NaN gives 0); an
// Integer's low 32 bits; any other kind 0.
std::uint32_t to_u32(const core::Value& v);
// Single: a Float or an Integer as a 32-bit float; any other kind 0.
float to_f32(const core::Value& v);
// Double: a Float unchanged, an Integer converted; any other kind 0.
double to_f64(const core::Value& v);
// to_f32 of the expression's value.
float eval_f32(const syntax::Expr& e, interpreter::Interpreter& in);

// A Coordinate's first two components by to_i32 (a missing one is 0); any other kind (0, 0).
std::pair<std::int32_t, std::int32_t> point_i32(const core::Value& v);
// The same point as floats.
std::pair<float, float> point_f32(const core::Value& v);

// Evaluates each expression in order: its point_f32, or its to_i32.
std::vector<std::pair<float, float>> collect_point_values(const syntax::ExprList& exprs,
                                                          interpreter::Interpreter& in);
std::vector<std::int32_t> collect_i32_values(const syntax::ExprList& exprs, interpreter::Interpreter& in);

// Sends a drawing command inside an automatic frame: when no frame is open one is opened around the
// command. Failures raise "Graphics error in Auto-frame begin/Draw/Auto-frame end".
void send_in_frame(interpreter::Interpreter& in, gfx::GfxCommand command);
// Sends a configuring command without a frame; a failure raises the graphics error with `keyword`.
// Returns whether it was sent.
bool send_or_raise(interpreter::Interpreter& in, gfx::GfxCommand command, std::string_view keyword);

}  // namespace zv::gfx_statements
