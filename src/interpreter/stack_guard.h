// How much of the calling thread's stack is left: calls check it besides their count, because a
// call's share of the stack grows with the blocks nested inside it.
#pragma once

namespace zv::interpreter {

// True when less than an eighth of this thread's stack (at least 1 MiB) is left below the caller.
bool stack_nearly_full();

}  // namespace zv::interpreter
