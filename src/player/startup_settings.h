// Process-wide settings the player makes at start-up, before other threads exist.
#pragma once

namespace zv::player {

// Keeps blocks of up to 32 MiB in the heap and the heap's free top of up to 64 MiB in the process,
// instead of handing them back to the system on every free. The GPU library makes and drops a
// window-sized image every frame; without this, each frame maps fresh memory and pays a page fault
// for every page of it.
void keep_frame_sized_blocks();

// The software rasteriser of Mesa (used where there is no GPU: virtual machines, remote desktops,
// the tests' virtual display) renders on the calling thread instead of waking a worker per CPU for
// every pass: a frame of the player costs a fraction of the CPU time that way, measured at window
// sizes up to 1920 x 1440. A value the user set in `LP_NUM_THREADS` is kept. No effect on a GPU.
void prefer_single_thread_rasteriser();

}  // namespace zv::player
