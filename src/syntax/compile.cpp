#include "syntax/compile.h"

#include "core/friendly_error.h"
#include "grammar/parse_tree.h"
#include "syntax/ast_builder.h"

namespace zv::syntax {

Result<std::shared_ptr<const Program>, CompileError> compile(std::string_view source, const LineMap& line_map) {
  auto tree = grammar::parse_program(source);
  if (!tree.ok())
    return err(CompileError{CompileError::Stage::Parse, core::friendly_parse_error(tree.error().render(), line_map)});
  auto built = build_program_with_line_map(*tree, line_map);
  *tree = grammar::ParseTree();  // the built program keeps nothing of it: let it go before the forms are chosen
  if (!built.ok()) return err(CompileError{CompileError::Stage::Build, std::move(built).error()});
  choose_forms(*built);
  return std::make_shared<const Program>(std::move(built).value());
}

}  // namespace zv::syntax
