// The argument-less builtins: names read like variables but computed on every read (RND, PI, TIME$,
// TIMER, INKEY$, ...). They live in the variable registry as readers and are answered before any
// variable of the same name.
#pragma once

#include <ctime>
#include <string>

#include "core/registry.h"

namespace zv::builtins {

// Registers the fifteen readers, in their fixed order: RND, PI, E, TRUE, FALSE, TIME$, DATE$, TIMER,
// INKEY$, MOUSEX, MOUSEY, SCREENWIDTH, SCREENHEIGHT, TYPING, INSTATE$.
void register_pseudo_variables(core::VariableRegistry& registry);

// The texts and the number that TIME$, DATE$ and TIMER give for a local time (`nanos` is the fraction
// of the second).
std::string time_text(const std::tm& local);
std::string date_text(const std::tm& local);
double seconds_since_midnight(const std::tm& local, long nanos);

}  // namespace zv::builtins
