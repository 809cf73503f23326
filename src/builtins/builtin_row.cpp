/*
 * Turns a module's table of rows into registered functions and answers lookups on rows and neutral
 * values.
 */
#include "builtins/builtin_row.h"

namespace zv::builtins {

std::vector<std::string_view> BuiltinRow::param_list() const {
  std::vector<std::string_view> out;
  // Empty places are skipped, so a row with only "song" gives one name, not three.
  for (std::string_view p : params)
    if (!p.empty()) out.push_back(p);
  return out;
}

core::Value neutral_value(Neutral n) {
  switch (n) {
    case Neutral::MinusOne:
      return core::Value(std::int64_t{-1});
    case Neutral::One:
      return core::Value(std::int64_t{1});
    case Neutral::FloatZero:
      return core::Value(0.0);
    case Neutral::Text:
      return core::Value(std::string());
    case Neutral::Origin:
      return core::Value(core::Coordinate{{0.0, 0.0}});
    case Neutral::None:
    case Neutral::Zero:
      break;
  }
  return core::Value(std::int64_t{0});
}

void register_rows(FunctionRegistry& registry, std::span<const BuiltinRow> rows) {
  for (const BuiltinRow& row : rows) {
    BuiltinFunction f = BuiltinFunction::make(row.name, row.param_list(), row.body, row.variadic);
    // Set separately because make is not given it, and before the move hands f to the registry.
    f.pure = row.pure;
    registry.register_builtin(std::move(f));
  }
}

// Scans from the front, so the first of two rows with one name wins.
BuiltinBody body_of(std::span<const BuiltinRow> rows, std::string_view name) {
  for (const BuiltinRow& row : rows)
    if (row.name == name) return row.body;
  return nullptr;
}

}  // namespace zv::builtins
