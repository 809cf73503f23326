#include "syntax/compile.h"

#include "core/block_errors.h"
#include "core/friendly_error.h"
#include "grammar/parse_tree.h"
#include "syntax/ast_builder.h"
#include "syntax/builtin_names.h"

#include <utility>

namespace zv::syntax {

Result<std::shared_ptr<const Program>, CompileError> compile(std::string_view source, const LineMap& line_map,
                                                             Ways ways) {
  auto tree = grammar::parse_program(source);
  if (!tree.ok()) {
    const std::string report = tree.error().render();
    // A block left open, or a scene form that doesn't exist, is named as such.
    if (auto named = core::friendly_block_error(source, report, line_map))
      return err(CompileError{CompileError::Stage::Parse, std::move(*named)});
    return err(CompileError{CompileError::Stage::Parse, core::friendly_parse_error(report, line_map)});
  }
  // The tree is handed over and let go as soon as the statements are built, before the forms are chosen.
  const bool fast = ways == Ways::Fast;
  auto built = build_program_with_line_map(std::move(*tree), line_map, fast ? choose_forms : nullptr);
  if (!built.ok()) return err(CompileError{CompileError::Stage::Build, std::move(built).error()});
  built.value().fast_ways = fast;
  if (const auto store = find_builtin_store(built.value().statements)) {
    const std::string_view file = store->file ? std::string_view(*store->file) : "";
    return err(CompileError{
        CompileError::Stage::Check,
        store->builtin ? core::friendly_builtin_store_error(file, store->line, store->column, store->builtin->name,
                                                            store->builtin->value)
                       : core::friendly_keyword_store_error(file, store->line, store->column, store->keyword)});
  }
  return std::make_shared<const Program>(std::move(built).value());
}

}  // namespace zv::syntax
