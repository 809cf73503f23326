// The C library's allocator gives each new thread a heap of its own, up to eight per core, and each
// heap reserves 64 MiB of address space: a game's hundreds of timers and threads would take 4 GiB
// of it (8 GiB on sixteen cores) besides their stacks, and within an address-space limit the next
// thread could not start. Bounded, the threads past kThreadHeaps share the heaps there are.
#pragma once

namespace zv::util {

inline constexpr int kThreadHeaps = 8;

// Call at start-up, before other threads exist.
void bound_thread_heaps();

}  // namespace zv::util
