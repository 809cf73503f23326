// The one way from source text to a program ready to run: parse, build the tree, then choose the
// forms (syntax/forms.h). The runners and the tools that run programs use it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "syntax/ast.h"
#include "util/line_map.h"
#include "util/result.h"

namespace zv::syntax {

struct CompileError {
  // Check: the program was built but stores into a builtin value's name (syntax/builtin_names.h).
  enum class Stage : std::uint8_t { Parse, Build, Check };
  Stage stage = Stage::Parse;
  // For a parse or check error, its friendly text with the file, line and column; for a build error,
  // the builder's text.
  std::string message;
};

// The ways a program runs: Fast, its forms chosen (syntax/forms.h) and the interpreter's own fast ways
// used; General, every node kept General and the run using none of its own fast ways either (the run
// checks Program::fast_ways), for a test that runs a program both ways and compares.
enum class Ways : std::uint8_t { Fast, General };

// `source` is the combined source; `line_map` gives each of its lines the file and line it was
// written in.
Result<std::shared_ptr<const Program>, CompileError> compile(std::string_view source, const LineMap& line_map,
                                                             Ways ways = Ways::Fast);

// Chooses the forms of a program's statements and of the expressions in `arena`, while the builder
// still holds the arena alone (compile has the builder call it).
void choose_forms(Body& statements, Arena& arena);

}  // namespace zv::syntax
