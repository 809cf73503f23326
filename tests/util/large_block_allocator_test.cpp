#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "util/large_block_allocator.h"

namespace zv {
namespace {

using Numbers = std::vector<std::int64_t, LargeBlockAllocator<std::int64_t>>;
constexpr std::size_t kLargeCount = LargeBlockAllocator<std::int64_t>::kLargeBlock / sizeof(std::int64_t);

bool on_huge_page_boundary(const void* p) {
  return reinterpret_cast<std::uintptr_t>(p) % LargeBlockAllocator<std::int64_t>::kHugePage == 0;
}

// Blocks on both sides of the size where large blocks begin: a large one starts on a huge-page
// boundary, every one holds what was written into it, and each is given back the way it was taken
// (the sanitizer build reports a block freed through the wrong call).
TEST(LargeBlockAllocator, BlocksOnBothSidesOfTheThreshold) {
  for (std::size_t count : {std::size_t{1}, kLargeCount - 1, kLargeCount, kLargeCount + 1, 3 * kLargeCount}) {
    SCOPED_TRACE(count);
    Numbers numbers(count, 7);
    if (count >= kLargeCount) {
      EXPECT_TRUE(on_huge_page_boundary(numbers.data()));
    }
    EXPECT_EQ(numbers.back(), 7);
    for (std::size_t i = 0; i < count; ++i) numbers[i] = static_cast<std::int64_t>(i) - 2;
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < count; ++i) wrong += numbers[i] != static_cast<std::int64_t>(i) - 2;
    EXPECT_EQ(wrong, 0u);
  }
}

// Growing one element at a time moves the contents from small blocks into large ones and back out
// when shrunk, keeping every element.
TEST(LargeBlockAllocator, GrowingAndShrinkingAcrossTheThresholdKeepsTheElements) {
  Numbers numbers;
  for (std::size_t i = 0; i < kLargeCount + 1000; ++i) numbers.push_back(static_cast<std::int64_t>(i * 3));
  EXPECT_TRUE(on_huge_page_boundary(numbers.data()));
  numbers.resize(10);
  numbers.shrink_to_fit();
  ASSERT_EQ(numbers.size(), 10u);
  for (std::size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], static_cast<std::int64_t>(i * 3));
  Numbers copy = Numbers(kLargeCount, 1);
  copy = numbers;
  EXPECT_EQ(copy, numbers);
}

}  // namespace
}  // namespace zv
