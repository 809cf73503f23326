// The builtin catalogue: the 120 builtin functions every program run starts with, their parameter
// lists and variadic flags, and the registration of their bodies into a run's function registry.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "builtins/function.h"

namespace zv::builtins {

// Registers all 120 builtins: the audio builtins, then the file, input, math, sprite and string
// modules, each in its catalogue order. A name with an override (below) gets the override's body.
void register_all_builtins(FunctionRegistry& registry);

void register_file_builtins(FunctionRegistry& registry);
void register_input_builtins(FunctionRegistry& registry);
void register_math_builtins(FunctionRegistry& registry);
void register_sprite_builtins(FunctionRegistry& registry);
void register_string_builtins(FunctionRegistry& registry);

// Replaces the body of a catalogue builtin for every later registration (name, parameters and the
// variadic flag stay those of the catalogue). Meant for libraries above the interpreter, installed once
// at start-up before any program runs; safe to call and read from any thread. Returns false (and
// installs nothing) for a name that is not in the catalogue or an empty body.
bool set_builtin_override(std::string_view name, BuiltinFn body);

// The catalogue as registered: one entry per builtin, in registration order.
struct CatalogueEntry {
  std::string_view name;
  std::vector<std::string_view> params;
  bool variadic = false;
};
const std::vector<CatalogueEntry>& builtin_catalogue();

// True for a builtin whose result depends only on its arguments and which changes nothing (no variable,
// array, file, input or random state): calling it earlier or later beside other reads gives the same.
bool is_pure_builtin(std::string_view name);

}  // namespace zv::builtins
