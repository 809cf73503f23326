/*
 * Caps glibc's malloc arenas at kThreadHeaps; without glibc the call does nothing.
 */
#include "util/thread_heaps.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zv::util {

void bound_thread_heaps() {
#if defined(__GLIBC__)
  (void)mallopt(M_ARENA_MAX, kThreadHeaps);
#endif
}

}  // namespace zv::util
