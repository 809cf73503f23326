// The handler table: every statement kind that neither a fast form nor the executor's own switch
// (exec.cpp: assignment, declarations, control flow) runs has its handler here. The interpreter installs
// its own such kinds (text and files, timers and threads, audio, purchases, networked play) when the
// first interpreter is created; the libraries built on top of it (graphics, sprites) install theirs at
// start-up. The executor calls the installed handler for a statement of that kind.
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

// Installs `Handler`, a function of the statement's payload, as the handler of the payload's kind.
template <typename Payload, void (*Handler)(const Payload&, Interpreter&)>
void set_payload_handler() {
  set_statement_handler(syntax::KindIndexOf<Payload>::value,
                        [](const syntax::Statement& s, Interpreter& in) { Handler(*s.as<Payload>(), in); });
}

// FREE of a sound and FREE of an image or a layer belong to different libraries: each installs the
// handler of its own kinds here, and FREE's handler (installed with the first of them) calls the one
// of the statement's kind; a kind that none installed is "not available yet".
void set_free_handler(syntax::FreeKind kind, StatementHandler handler);

// Installs the interpreter's own kinds, once per process; a kind another library installed first
// (SCENE, which the graphics statements also handle) keeps that handler.
void install_interpreter_statements();

}  // namespace zv::interpreter
