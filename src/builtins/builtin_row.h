// One builtin function as its module declares it: a row beside the body, holding everything the
// catalogue and the interpreter need to know of it. A module exports its rows as one table; the run's
// catalogue (interpreter/builtin_catalogue.h) concatenates the modules' tables and registers them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "builtins/function.h"
#include "core/value.h"

namespace zv::builtins {

class BuiltinHost;

using BuiltinBody = core::Value (*)(BuiltinHost&, std::vector<core::Value>);

// What a builtin answers when what it asks about is not there (no sprite, map, file, input or
// playing music): the value a game reads before anything exists. None for a builtin that always
// computes its answer from its arguments.
enum class Neutral : std::uint8_t { None, Zero, MinusOne, One, FloatZero, Text, Origin };

struct BuiltinRow {
  std::string_view name;                      // upper case, as programs are matched
  std::array<std::string_view, 3> params{};   // the parameters' names; unused places stay empty
  BuiltinBody body = nullptr;
  Neutral neutral = Neutral::None;
  // The answer depends only on the arguments and the call changes nothing (no variable, array, file,
  // input or random state): calling it earlier or later beside other reads gives the same.
  bool pure = false;
  bool variadic = false;  // takes any number of arguments (params stays empty)

  std::vector<std::string_view> param_list() const;
};

// The value a game reads for `n` (Integer 0 for None and Zero).
core::Value neutral_value(Neutral n);

// Registers each row's body under its name, in the rows' order.
void register_rows(FunctionRegistry& registry, std::span<const BuiltinRow> rows);

// The body of the row named `name` (exact, upper case), or null when no row has it.
BuiltinBody body_of(std::span<const BuiltinRow> rows, std::string_view name);

}  // namespace zv::builtins
