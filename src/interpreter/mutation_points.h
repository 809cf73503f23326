// MutationPoints: the points of each mutation variable as the engine last reported them
// (MutationUpdate), for MUTATIONPOINTX / MUTATIONPOINTY and the reads of a registered mutation. Names
// match exactly as written. One per run, shared by every context; one lock.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"

namespace zv::interpreter {

class MutationPoints {
 public:
  void replace(std::string name, std::vector<core::Coord2D> coords) {
    std::lock_guard lock(mu_);
    coords_.insert_or_assign(std::move(name), std::move(coords));
  }
  // The point at `index` (from 0) of the named list; none for an unknown name or an index past its end.
  std::optional<core::Coord2D> point(std::string_view name, std::uint64_t index) const {
    std::lock_guard lock(mu_);
    auto it = coords_.find(name);
    if (it == coords_.end() || index >= it->second.size()) return std::nullopt;
    return it->second[index];
  }
  std::optional<std::vector<core::Coord2D>> coords(std::string_view name) const {
    std::lock_guard lock(mu_);
    auto it = coords_.find(name);
    if (it == coords_.end()) return std::nullopt;
    return it->second;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::vector<core::Coord2D>, std::less<>> coords_;
};

}  // namespace zv::interpreter
