// How much of the calling thread's stack is left: calls check it besides their count, because a
// call's share of the stack grows with the blocks nested inside it.
#pragma once

#include <cstdint>

namespace zv::interpreter {

namespace detail {
// The address below which this thread's stack counts as nearly full; 0 until first asked, 1 when the
// stack's extent is unknown (then it never does).
constinit inline thread_local std::uintptr_t t_stack_floor = 0;
std::uintptr_t find_stack_floor();
}  // namespace detail

// True when less than an eighth of this thread's stack (at least 1 MiB) is left below the caller.
inline bool stack_nearly_full() {
  std::uintptr_t floor = detail::t_stack_floor;
  if (floor == 0) floor = detail::find_stack_floor();
  return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) < floor;
}

}  // namespace zv::interpreter
