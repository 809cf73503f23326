#include "syntax/compile.h"

#include "core/block_errors.h"
#include "core/friendly_error.h"
#include "grammar/parse_tree.h"
#include "syntax/ast_builder.h"
#include "syntax/builtin_names.h"
#include "syntax/unstored_reads.h"

#include <utility>

namespace zv::syntax {

namespace {

// The refusal of a store into a name a program can't store into (`store.line` and `file`: where it is).
std::string refusal_of(const BuiltinStore& store, std::string_view file) {
  switch (store.why) {
    case BuiltinStore::Why::BuiltinValue:
      return core::friendly_builtin_store_error(file, store.line, store.column, store.builtin->name,
                                                store.builtin->value);
    case BuiltinStore::Why::Keyword:
      return core::friendly_keyword_store_error(file, store.line, store.column, store.keyword);
    case BuiltinStore::Why::FunctionArray:
      return core::friendly_function_array_error(file, store.line, store.column, store.keyword);
    case BuiltinStore::Why::KeywordFunction:
      return core::friendly_keyword_function_error(file, store.line, store.column, store.keyword);
    case BuiltinStore::Why::ByRefConstant:
      return core::friendly_byref_constant_error(file, store.line, store.column, store.keyword,
                                                 store.procedure);
  }
  return {};
}

// The last steps of building: a builtin written bare becomes its call, then, for the fast ways, each
// statement and expression gets its form.
void finish_fast(Body& statements, Arena& arena) {
  call_bare_builtins(statements, arena);
  choose_forms(statements, arena);
}
void finish_general(Body& statements, Arena& arena) { call_bare_builtins(statements, arena); }

}  // namespace

Result<std::shared_ptr<const Program>, CompileError> compile(std::string_view source, const LineMap& line_map,
                                                             Ways ways) {
  auto tree = grammar::parse_program(source);
  if (!tree.ok()) {
    // A store into a keyword's element or field (`pause(3) = 1`) is that word's refusal, not the syntax
    // error of the statement the grammar took it for.
    if (auto store = keyword_store_at(source, tree.error().line, tree.error().column)) {
      const LineMapEntry* at = line_map_lookup(line_map, store->line);
      if (at) store->line = at->line;
      const std::string_view file = at && at->file ? std::string_view(*at->file) : "";
      return err(CompileError{CompileError::Stage::Check, refusal_of(*store, file)});
    }
    const std::string report = tree.error().render();
    // A block left open, or a scene form that doesn't exist, is named as such.
    if (auto named = core::friendly_block_error(source, report, line_map))
      return err(CompileError{CompileError::Stage::Parse, std::move(*named)});
    return err(CompileError{CompileError::Stage::Parse, core::friendly_parse_error(report, line_map)});
  }
  // The tree is handed over and let go as soon as the statements are built, before the forms are chosen.
  const bool fast = ways == Ways::Fast;
  auto built = build_program_with_line_map(std::move(*tree), line_map, fast ? finish_fast : finish_general);
  if (!built.ok()) return err(CompileError{CompileError::Stage::Build, std::move(built).error()});
  built.value().fast_ways = fast;
  if (const auto store = find_builtin_store(built.value().statements)) {
    const std::string_view file = store->file ? std::string_view(*store->file) : "";
    return err(CompileError{CompileError::Stage::Check, refusal_of(*store, file)});
  }
  return std::make_shared<const Program>(std::move(built).value());
}

}  // namespace zv::syntax
