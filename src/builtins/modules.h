// The builtin modules. Each exports its builtins as one table of rows, each row beside its body in the
// module's file; the run's catalogue concatenates the tables.
#pragma once

#include <span>

#include "builtins/builtin_row.h"
#include "core/value.h"

namespace zv::builtins {

// A builtin's yes/no answer: 1 or 0.
inline core::Value flag(bool b) { return core::Value(std::int64_t{b ? 1 : 0}); }

std::span<const BuiltinRow> audio_builtins();
std::span<const BuiltinRow> file_builtins();
std::span<const BuiltinRow> input_builtins();
std::span<const BuiltinRow> math_builtins();
// HASPATTERN and SPRITEPATTERN$, answered through the host; the sprite world's own questions are the
// interpreter's (interpreter/sprite_builtins.cpp).
std::span<const BuiltinRow> pattern_builtins();
std::span<const BuiltinRow> string_builtins();

}  // namespace zv::builtins
