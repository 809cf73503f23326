#include "player/startup_settings.h"

#include <algorithm>
#include <cstdlib>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zv::player {

void keep_frame_sized_blocks() {
#if defined(__GLIBC__)
  constexpr int kMiB = 1024 * 1024;
  // 32 MiB is the largest threshold the allocator accepts on 64-bit systems.
  (void)mallopt(M_MMAP_THRESHOLD, 32 * kMiB);
  (void)mallopt(M_TRIM_THRESHOLD, 64 * kMiB);
#endif
}

void bound_heap_holes() {
#if defined(__GLIBC__)
  static bool mapping = false;
  static std::size_t trimmed_at = 0;  // the holes when their pages were last given back
  if (mapping) return;
  const struct mallinfo2 info = mallinfo2();
  // Free bytes between the blocks in use (the free top, which the trim threshold bounds, aside).
  const std::size_t holes = info.fordblks - std::min(info.keepcost, info.fordblks);
  trimmed_at = std::min(trimmed_at, holes);  // holes filled again count from here
  if (holes >= kHeapHoleMapLimit) {
    mapping = true;
    (void)mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  } else if (holes < trimmed_at + kHeapHoleLimit) {
    return;
  }
  trimmed_at = holes;
  (void)malloc_trim(0);
#endif
}

void prefer_single_thread_rasteriser() { (void)setenv("LP_NUM_THREADS", "0", /*overwrite=*/0); }

}  // namespace zv::player
