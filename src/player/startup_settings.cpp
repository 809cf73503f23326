#include "player/startup_settings.h"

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

void prefer_single_thread_rasteriser() { (void)setenv("LP_NUM_THREADS", "0", /*overwrite=*/0); }

}  // namespace zv::player
