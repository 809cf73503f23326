// A filter that rules names out by their hash (name_hash) without a lock.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

// Its inlining hint is of core's group, measured as a whole (registry.h).
#include "util/inline.h"
#include "util/symbols.h"

namespace zv::core {

using zv::name_hash;

// A set of names that answers "certainly not present" without a lock; names are only ever added.
// Two bits per name in 8 Kbit keep false answers rare with a few hundred names.
class NameFilter {
 public:
  void add(std::size_t hash) {
    words_[index(hash)].fetch_or(bit(hash), std::memory_order_release);
    words_[index(hash >> 20)].fetch_or(bit(hash >> 20), std::memory_order_release);
  }
  ZV_ALWAYS_INLINE bool may_contain(std::size_t hash) const {
    return (words_[index(hash)].load(std::memory_order_acquire) & bit(hash)) != 0 &&
           (words_[index(hash >> 20)].load(std::memory_order_acquire) & bit(hash >> 20)) != 0;
  }

 private:
  static constexpr std::size_t kWords = 128;
  static std::uint64_t bit(std::size_t hash) { return std::uint64_t{1} << (hash & 63); }
  static std::size_t index(std::size_t hash) { return (hash >> 6) % kWords; }
  mutable std::array<std::atomic<std::uint64_t>, kWords> words_{};
};

}  // namespace zv::core
