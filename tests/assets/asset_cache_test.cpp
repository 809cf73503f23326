/*
 * Exercises the set of content-hash keys an AssetCache holds: repeated inserts leave one entry,
 * lookups are exact, and replace_all swaps in a manifest's keys.
 */
#include "assets/asset_cache.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "assets/cache_entry.h"

namespace zv::assets {
namespace {

// 64 hex digits, the length of a SHA-256 written in hex.
const std::string kA(64, 'a');
const std::string kB(64, 'b');
const std::string kC(64, 'c');

TEST(AssetCache, InsertIsIdempotentAndExact) {
  AssetCache cache;
  EXPECT_FALSE(cache.contains(kA));
  cache.insert(kA);
  cache.insert(kA);
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_TRUE(cache.contains(kA));
  EXPECT_FALSE(cache.contains(std::string(64, 'A')));  // upper case never matches
}

TEST(AssetCache, ReplaceAllKeepsExactlyTheKeys) {
  AssetCache cache;
  cache.insert(kA);
  // Absent from the manifest, so it must be gone afterwards: replace_all does not merge.
  cache.insert(std::string(64, 'd'));
  CacheManifest manifest{{kA, CacheEntry{"a.png", "image", 1, 0}},
                         {kB, CacheEntry{"b.png", "image", 2, 0}},
                         {kC, CacheEntry{"c.wav", "audio", 3, 0}}};
  cache.replace_all(manifest);
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_TRUE(cache.contains(kA));
  EXPECT_TRUE(cache.contains(kB));
  EXPECT_TRUE(cache.contains(kC));
  EXPECT_FALSE(cache.contains(std::string(64, 'd')));

  cache.replace_all(CacheManifest{});
  EXPECT_EQ(cache.size(), 0u);
}

}  // namespace
}  // namespace zv::assets
