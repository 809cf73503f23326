// Process-wide settings the player makes at start-up, before other threads exist, and the bound the
// frame loop keeps on what one of them costs.
#pragma once

#include <cstddef>

namespace zv::player {

// Keeps blocks of up to 32 MiB in the heap and the heap's free top of up to 64 MiB in the process,
// instead of handing them back to the system on every free. The GPU library makes and drops a
// window-sized image every frame; without this, each frame maps fresh memory and pays a page fault
// for every page of it.
void keep_frame_sized_blocks();

// The free memory between heap blocks in use whose pages bound_heap_holes gives back, and the
// free memory past which it gives up keeping frame-sized blocks in the heap: a few window-sized
// blocks (four of 3840 x 2160, sixteen of 1920 x 1080). Holes whose pages went back still take
// address space, which a container's or `ulimit -v` limit counts.
inline constexpr std::size_t kHeapHoleLimit = std::size_t{64} << 20;
inline constexpr std::size_t kHeapHoleMapLimit = std::size_t{128} << 20;

// Called by the frame loop now and then. The window-sized blocks kept in the heap are aligned
// ones, and the C library's aligned allocation never reuses the hole of an equal block: when small
// blocks that stay (a game loading and keeping pictures as it runs) come to lie between them, every
// frame leaves a window-sized hole. Each time the holes grow by kHeapHoleLimit their pages go back
// to the system, so the memory in use stays bounded while frames keep their fast blocks; past
// kHeapHoleMapLimit large blocks are mapped again (each frame then pays its page faults, as without
// keep_frame_sized_blocks), so the heap stops growing too. Nothing happens while the holes stay small.
void bound_heap_holes();

// The software rasteriser of Mesa (used where there is no GPU: virtual machines, remote desktops,
// the tests' virtual display) renders on the calling thread instead of waking a worker per CPU for
// every pass: a frame of the player costs a fraction of the CPU time that way, measured at window
// sizes up to 1920 x 1440. A value the user set in `LP_NUM_THREADS` is kept. No effect on a GPU.
void prefer_single_thread_rasteriser();

}  // namespace zv::player
