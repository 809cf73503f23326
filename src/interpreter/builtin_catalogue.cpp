/*
 * Joins the builtin rows of eight modules into one list, built on first use, and registers them
 * into a run's function registry.
 */
#include "interpreter/builtin_catalogue.h"

#include "builtins/modules.h"

namespace zv::interpreter {

namespace {

std::span<const builtins::BuiltinRow> (*const kModules[])() = {
    builtins::audio_builtins, builtins::file_builtins,    builtins::input_builtins,
    builtins::math_builtins,  sprite_builtins,             map_builtins,
    builtins::pattern_builtins, builtins::string_builtins,
};

}  // namespace

const std::vector<const builtins::BuiltinRow*>& builtin_catalogue() {
  static const std::vector<const builtins::BuiltinRow*> rows = [] {
    std::vector<const builtins::BuiltinRow*> out;
    // Rows are kept by address, so each module's table must outlive the list, which lasts until
    // the program exits.
    for (auto module : kModules)
      for (const builtins::BuiltinRow& row : module()) out.push_back(&row);
    return out;
  }();
  return rows;
}

void register_all_builtins(builtins::FunctionRegistry& registry) {
  for (auto module : kModules) builtins::register_rows(registry, module());
}

}  // namespace zv::interpreter
