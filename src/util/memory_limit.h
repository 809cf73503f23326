// How much memory the player may use, and how much it holds: for the few statements that could ask
// for more than the machine has in one go, which are refused before they allocate.
#pragma once

#include <cstdint>

namespace zv::util {

// The memory the player may use: the machine's memory, or less where the process is limited (its
// address-space and data-segment limits, the memory.max of its control group). Read once.
std::uint64_t memory_the_player_may_use();

// The bytes the process holds resident now; 0 when that cannot be read.
std::uint64_t resident_bytes();

}  // namespace zv::util
