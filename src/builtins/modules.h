// The builtin modules. Each answers the body of one of its builtins by (upper-case) name, or an empty
// function when the name is not one of its own; the catalogue pairs the bodies with the names and
// parameter lists it registers.
#pragma once

#include <string_view>

#include "builtins/function.h"
#include "core/value.h"

namespace zv::builtins {

// A builtin's yes/no answer: 1 or 0.
inline core::Value flag(bool b) { return core::Value(std::int64_t{b ? 1 : 0}); }

BuiltinFn audio_builtin(std::string_view name);
BuiltinFn fileio_builtin(std::string_view name);
BuiltinFn input_builtin(std::string_view name);
BuiltinFn math_builtin(std::string_view name);
BuiltinFn sprite_builtin(std::string_view name);
BuiltinFn string_builtin(std::string_view name);

}  // namespace zv::builtins
