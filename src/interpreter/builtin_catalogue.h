// The builtin catalogue: the 120 builtin functions every run starts with. Each module exports its rows
// (builtins/builtin_row.h: name, parameters, body, neutral value, pure flag), each beside its body;
// the catalogue is their concatenation, module after module.
//
// Adding a builtin function: write its body in its module's file and one row beside it in that
// module's table; add its name to syntax::kBuiltinFunctionNames (the syntax side's list, which its
// test holds equal to this catalogue).
#pragma once

#include <span>
#include <vector>

#include "builtins/builtin_row.h"

namespace zv::interpreter {

// The sprite world's questions (SPRITEX … GETSPRITEMETA) and the map, scroll and mutation-point
// questions, answered from the interpreter's sprite world and graphics records (never the engine).
std::span<const builtins::BuiltinRow> sprite_builtins();
std::span<const builtins::BuiltinRow> map_builtins();

// Every row, in registration order: audio, files, input, math, sprites, maps, patterns, strings.
const std::vector<const builtins::BuiltinRow*>& builtin_catalogue();

// Registers the whole catalogue into a run's function registry.
void register_all_builtins(builtins::FunctionRegistry& registry);

}  // namespace zv::interpreter
