// ScrollOffsets: each layer's scroll offset as SET SCROLL last stored it, for GETSCROLL and the
// screen-to-tile conversions. One per run, shared by every context; one lock.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

namespace zv::interpreter {

class ScrollOffsets {
 public:
  void store(std::uint8_t layer, std::int32_t x, std::int32_t y) {
    std::lock_guard lock(mu_);
    offsets_.insert_or_assign(layer, std::pair{x, y});
  }
  // The layer has gone: it scrolls from (0, 0) again, as the engine's new layer of that number would.
  void forget(std::uint8_t layer) {
    std::lock_guard lock(mu_);
    offsets_.erase(layer);
  }
  // (0, 0) for a layer never stored.
  std::pair<std::int32_t, std::int32_t> of(std::uint8_t layer) const {
    std::lock_guard lock(mu_);
    auto it = offsets_.find(layer);
    return it == offsets_.end() ? std::pair<std::int32_t, std::int32_t>{0, 0} : it->second;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::uint8_t, std::pair<std::int32_t, std::int32_t>> offsets_;
};

}  // namespace zv::interpreter
