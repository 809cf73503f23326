// The handler table: where a statement kind finds what it means. The executor runs a statement's fast
// form when it has one (forms.cpp), else, for the hot kinds (kHotKinds below: FOR, IF, RETURN),
// its meaning in exec.cpp without a call between, else the handler installed here for its kind.
// Every other kind is installed the same way, `set_statement_handler(KindIndex::X, exec_x)` with a named
// function: the interpreter's own kinds (exec.cpp, text and files, timers and threads, audio,
// purchases, networked play) once per process, by the first interpreter created or by
// gfx_statements::install_graphics, which installs them before the graphics and sprite kinds; so its
// SCENE and FREE, which also know images and layers, replace the interpreter's and stay.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>

#include "syntax/ast.h"

namespace zv::interpreter {

class Interpreter;

using StatementHandler = void (*)(const syntax::Statement&, Interpreter&);

namespace detail {
// Read without a lock while programs run; written only before they do.
extern std::array<std::atomic<StatementHandler>, syntax::kStatementKindCount> g_statement_handlers;
}  // namespace detail

// Installs (or replaces) the handler of one statement kind. Call before programs run. A hot kind takes
// no handler: installing one throws std::invalid_argument.
void set_statement_handler(syntax::KindIndex kind, StatementHandler handler);

// The handler of a statement that does nothing when it runs (DECLARE, comments, TYPE, labels, and
// TIVRANET blocks and SYNC without a network state).
void exec_nothing(const syntax::Statement&, Interpreter&);

// The hot kinds: the executor (exec.cpp, run_unchecked) runs what they mean itself, without a call
// through the table, so the table holds no handler for them.
inline constexpr std::array kHotKinds{syntax::KindIndex::For, syntax::KindIndex::If, syntax::KindIndex::Return};
constexpr bool is_hot_kind(syntax::KindIndex kind) {
  return std::find(kHotKinds.begin(), kHotKinds.end(), kind) != kHotKinds.end();
}

// The installed handler, or null.
inline StatementHandler statement_handler(syntax::KindIndex kind) {
  return detail::g_statement_handlers[static_cast<std::size_t>(kind)].load(std::memory_order_acquire);
}

// What a kind that nothing installed does: "… is not available yet in this player".
void not_available(const syntax::Statement& s, Interpreter& in);

// Runs the handler of the statement's kind.
inline void run_handler(const syntax::Statement& s, Interpreter& in) {
  if (const StatementHandler h = statement_handler(s.kind_index())) return h(s, in);
  not_available(s, in);
}

// FREE as the interpreter knows it: a sound; any other kind is "not available yet". The graphics
// statements' FREE frees images and layers and hands the rest here.
void exec_free(const syntax::Statement& s, Interpreter& in);

// ---- the interpreter's own statement kinds, installed into the handler table ----
void install_core_statements();       // exec.cpp: assignment, declarations, control flow
void install_text_file_statements();  // text_file_statements.cpp
void install_runtime_statements();    // runtime_statements.cpp
void install_scene_statements();      // scene_statements.cpp
void install_audio_statements();      // audio_statements.cpp
void install_purchase_statements();   // purchase_statements.cpp
void install_net_statements();        // net_statements.cpp

// Installs the interpreter's own kinds, once per process. Called before the graphics statements
// install theirs, which replace SCENE and FREE with handlers that also know images and layers.
void install_interpreter_statements();

}  // namespace zv::interpreter
