// The playback thread of a run and the tick it runs 60 times a second: the sprite world's step, the
// mutation variables, the sprite patterns (pattern.h), the network events and the CALL RENDER callbacks.
#pragma once

#include <string_view>

namespace zv::interpreter {

class Interpreter;

// Starts the run's playback thread on a new child of `in` (SCREEN and SCREEN TEXT call it); a second
// call while it runs does nothing. A refused thread is a runtime error with `keyword`.
void start_pattern_threads(Interpreter& in, std::string_view keyword);

// One playback tick on `cx`: world step, mutations, patterns, render callbacks.
void run_behavior_tick(Interpreter& cx);

}  // namespace zv::interpreter
