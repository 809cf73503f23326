// Storage for big blocks of plain numbers (a large number array's elements). A block of several
// megabytes is placed on a 2 MB boundary and the kernel is asked to back it with huge pages where it
// offers them on request: first touching the block then costs one page fault per 2 MB instead of one
// per 4 KB page, and walking it misses the TLB far less often. Smaller blocks come from the ordinary
// heap. Only for trivially copyable element types.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>

namespace zv {

template <typename T>
struct LargeBlockAllocator {
  static_assert(std::is_trivially_copyable_v<T>);
  using value_type = T;
  static constexpr std::size_t kHugePage = std::size_t{2} << 20;
  static constexpr std::size_t kLargeBlock = std::size_t{4} << 20;  // from this size on

  LargeBlockAllocator() = default;
  template <typename U>
  LargeBlockAllocator(const LargeBlockAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    // No object may be larger than PTRDIFF_MAX bytes, the rounding up included.
    constexpr auto kMaxBytes = static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) - kHugePage;
    if (n > kMaxBytes / sizeof(T)) throw std::bad_array_new_length();
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kLargeBlock) return std::allocator<T>{}.allocate(n);
    const std::size_t rounded = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    void* block = std::aligned_alloc(kHugePage, rounded);
    if (!block) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    // A hint (without huge pages the block still works), for the whole huge pages the elements fill: the
    // last, partly filled stretch keeps small pages, so no more memory is used than the elements need.
    (void)::madvise(block, bytes & ~(kHugePage - 1), MADV_HUGEPAGE);
#endif
    return static_cast<T*>(block);
  }
  void deallocate(T* block, std::size_t n) noexcept {
    if (n * sizeof(T) < kLargeBlock) {
      std::allocator<T>{}.deallocate(block, n);
      return;
    }
    std::free(block);
  }
  friend bool operator==(const LargeBlockAllocator&, const LargeBlockAllocator&) noexcept { return true; }
};

}  // namespace zv
