// Settings of the C library's memory allocator for the player process.
#pragma once

namespace zv::player {

// Keeps blocks of up to 32 MiB in the heap and the heap's free top of up to 64 MiB in the process,
// instead of handing them back to the system on every free. The GPU library makes and drops a
// window-sized image every frame; without this, each frame maps fresh memory and pays a page fault
// for every page of it. Call once at start-up, before other threads exist.
void keep_frame_sized_blocks();

}  // namespace zv::player
