#include "util/byte_lru.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zv::util {
namespace {

constexpr std::uint64_t kEntry = kCacheEntryOverhead;

// Entries of many shapes put in turn: what is held never passes the budget, the newest entries stay
// and the least recently used go first.
TEST(ByteLru, HoldsAtMostItsBudgetOverShapes) {
  struct Shape {
    std::uint64_t budget;
    std::uint64_t entry_bytes;
    int count;
    std::size_t kept;  // entries left at the end
  };
  const std::vector<Shape> shapes = {
      {10 * (100 + kEntry), 100, 1000, 10},          // many small entries: the last ten stay
      {10 * (100 + kEntry), 100, 5, 5},              // fewer than fit: all stay
      {1 << 20, (1 << 20) - kEntry, 50, 1},          // each one takes the whole budget
      {1 << 20, 1 << 20, 50, 0},                     // each larger than the budget: none kept
      {std::uint64_t{32} << 20, 3000 * 3000, 300, 3},  // glyph-sized pictures of a zooming title
  };
  for (const auto& s : shapes) {
    ByteLru<int, std::vector<std::uint8_t>> cache(s.budget);
    for (int i = 0; i < s.count; ++i) {
      auto kept = cache.put(i, std::vector<std::uint8_t>(1), s.entry_bytes);
      ASSERT_TRUE(kept);  // the value is handed back whether or not it is kept
      ASSERT_LE(cache.held_bytes(), s.budget);
    }
    EXPECT_EQ(cache.size(), s.kept) << s.budget << " " << s.entry_bytes;
    EXPECT_EQ(cache.held_bytes(), s.kept * (s.entry_bytes + kEntry));
    for (std::size_t k = 0; k < s.kept; ++k) EXPECT_TRUE(cache.find(s.count - 1 - static_cast<int>(k)));
  }
}

TEST(ByteLru, FindingAnEntryKeepsItAndTheLeastRecentlyUsedGoes) {
  ByteLru<std::string, int> cache(3 * (10 + kEntry));
  cache.put("a", 1, 10);
  cache.put("b", 2, 10);
  cache.put("c", 3, 10);
  ASSERT_TRUE(cache.find("a"));  // now b is the least recently used
  cache.put("d", 4, 10);
  EXPECT_FALSE(cache.find("b"));
  EXPECT_TRUE(cache.find("a"));
  EXPECT_TRUE(cache.find("c"));
  EXPECT_EQ(*cache.find("d"), 4);
  // Replacing an entry counts only the new one.
  cache.put("d", 5, 20);
  EXPECT_EQ(*cache.find("d"), 5);
  EXPECT_LE(cache.held_bytes(), cache.budget());
  EXPECT_EQ(cache.size(), 2u);  // the larger d left room for two
}

TEST(ByteLru, AValueHeldOutsideOutlivesItsEviction) {
  ByteLru<int, std::vector<int>> cache(100 + kEntry);
  auto first = cache.put(1, std::vector<int>(25, 7), 100);
  cache.put(2, std::vector<int>(25, 8), 100);  // evicts 1
  EXPECT_FALSE(cache.find(1));
  ASSERT_EQ(first->size(), 25u);
  EXPECT_EQ((*first)[24], 7);
}

TEST(ByteLru, ErasesByKeyAndByPredicate) {
  ByteLru<int, int> cache(1000 * (1 + kEntry));
  for (int i = 0; i < 100; ++i) cache.put(i, i, 1);
  cache.erase_if([](int k) { return k % 2 == 0; });
  EXPECT_EQ(cache.size(), 50u);
  EXPECT_EQ(cache.held_bytes(), 50 * (1 + kEntry));
  cache.erase(1);
  EXPECT_FALSE(cache.find(1));
  EXPECT_TRUE(cache.find(3));
  cache.clear();
  EXPECT_EQ(cache.held_bytes(), 0u);
  EXPECT_EQ(cache.size(), 0u);
}

}  // namespace
}  // namespace zv::util
