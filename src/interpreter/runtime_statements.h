// The statements that start and stop work beside a program's main line: CALL TIMER, CALL THREAD,
// CALL RENDER, CALL EVENT and EVENT, their STOP forms, and SET STATE. They keep what they start in the
// run's registries (runtime.h).
#pragma once

#include <string>
#include <vector>

#include "core/value.h"
#include "syntax/ast.h"

namespace zv::interpreter {

class Interpreter;

// ---- statement handlers ----
void exec_call_timer(const syntax::Statement& s, Interpreter& in);
void exec_call_thread(const syntax::Statement& s, Interpreter& in);
void exec_call_render(const syntax::Statement& s, Interpreter& in);
void exec_call_event(const syntax::Statement& s, Interpreter& in);
void exec_stop_timer(const syntax::Statement& s, Interpreter& in);
void exec_stop_thread(const syntax::Statement& s, Interpreter& in);
void exec_stop_render(const syntax::Statement& s, Interpreter& in);
void exec_set_state(const syntax::Statement& s, Interpreter& in);
void exec_event(const syntax::Statement& s, Interpreter& in);

// Fires an event: when a handler is registered, starts it on a thread of its own (with the event's
// arguments when CALL EVENT bound none) and returns at once; an unknown event does nothing.
void fire_event(const std::string& event, const std::vector<core::Value>& args, Interpreter& in);

}  // namespace zv::interpreter
