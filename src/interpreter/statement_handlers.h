// Statement kinds whose handlers live in libraries built on top of the interpreter (graphics, sprites,
// audio, network, purchases). Each such library installs its handlers once at start-up, before any
// program runs; the executor calls the installed handler for a statement of that kind.
#pragma once

#include "syntax/ast.h"

namespace zv::interpreter {

class Interpreter;

using StatementHandler = void (*)(const syntax::Statement&, Interpreter&);

// Installs (or replaces) the handler of one statement kind. Call before programs run: the table is read
// without a lock while they do.
void set_statement_handler(syntax::KindIndex kind, StatementHandler handler);
// The installed handler, or null.
StatementHandler statement_handler(syntax::KindIndex kind);

// FREE of a sound and FREE of an image or a layer belong to different libraries: each installs the
// handler of its own kinds here, and FREE's handler (installed with the first of them) calls the one
// of the statement's kind; a kind that none installed is "not available yet".
void set_free_handler(syntax::FreeKind kind, StatementHandler handler);

}  // namespace zv::interpreter
