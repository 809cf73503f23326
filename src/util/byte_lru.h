// What the player keeps for a run besides the files a game loads: the caches and stores that grow
// with what a game draws or defines. Each one counts bytes against a budget of its own (the table
// below, which the README's limits state); a cache gives room back least recently used first, and
// what it cannot give back is refused by its owner with a message naming the statement and the bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <unordered_map>
#include <utility>

namespace zv::util {

// The budgets of what a run keeps.
// Glyph bitmaps of every font at every size, together.
inline constexpr std::uint64_t kGlyphCacheBytes = std::uint64_t{32} << 20;
// Pictures of the colour emoji font at the sizes drawn.
inline constexpr std::uint64_t kEmojiCacheBytes = std::uint64_t{32} << 20;
// The pixels a text statement makes at once (of the part of its text that falls on its target).
inline constexpr std::uint64_t kTextPiecePixels = std::uint64_t{4} << 20;
// Shaders a game may define under different names (each keeps two compiled pipelines).
inline constexpr std::size_t kUserShaderCount = 64;

// The bookkeeping each entry costs besides its own bytes (the list node and the index slot).
inline constexpr std::uint64_t kCacheEntryOverhead = 96;

// A cache that keeps values while their bytes fit in a budget, giving room back least recently used
// first. Values are shared: one found or put stays valid for its holder after the cache lets it go,
// so a caller may keep the values of one piece of work while the cache makes room for others. A value
// larger than the whole budget is handed back without being kept.
template <typename Key, typename Value, typename Hash = std::hash<Key>>
class ByteLru {
 public:
  using Ptr = std::shared_ptr<const Value>;

  explicit ByteLru(std::uint64_t budget) : budget_(budget) {}
  ByteLru(const ByteLru&) = delete;
  ByteLru& operator=(const ByteLru&) = delete;

  // The value kept under the key, now the most recently used; null when none is.
  Ptr find(const Key& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second);
    return it->second->value;
  }

  // Keeps the value under the key (replacing one kept there), counting `bytes` for it besides the
  // entry's bookkeeping, and gives room back until everything kept fits the budget.
  Ptr put(const Key& key, Value value, std::uint64_t bytes) {
    auto shared = std::make_shared<const Value>(std::move(value));
    erase(key);
    const std::uint64_t cost = bytes + kCacheEntryOverhead;
    if (cost > budget_) return shared;
    while (held_ + cost > budget_ && !order_.empty()) drop(std::prev(order_.end()));
    order_.push_front(Entry{key, shared, cost});
    index_.emplace(key, order_.begin());
    held_ += cost;
    return shared;
  }

  void erase(const Key& key) {
    if (auto it = index_.find(key); it != index_.end()) drop(it->second);
  }

  // Forgets every entry whose key the predicate accepts.
  template <typename Pred>
  void erase_if(Pred&& pred) {
    for (auto it = order_.begin(); it != order_.end();) {
      auto next = std::next(it);
      if (pred(it->key)) drop(it);
      it = next;
    }
  }

  void clear() {
    order_.clear();
    index_.clear();
    held_ = 0;
  }

  // Bytes the kept entries count, their bookkeeping included; never above the budget.
  std::uint64_t held_bytes() const { return held_; }
  std::uint64_t budget() const { return budget_; }
  std::size_t size() const { return index_.size(); }

 private:
  struct Entry {
    Key key;
    Ptr value;
    std::uint64_t cost = 0;
  };
  using Order = std::list<Entry>;

  void drop(typename Order::iterator it) {
    held_ -= it->cost;
    index_.erase(it->key);
    order_.erase(it);
  }

  std::uint64_t budget_;
  std::uint64_t held_ = 0;
  Order order_;  // most recently used first
  std::unordered_map<Key, typename Order::iterator, Hash> index_;
};

}  // namespace zv::util
