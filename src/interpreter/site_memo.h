// What a site of the tree found when it last asked the function registry, remembered per thread: a call
// site's function, an expression's freedom from side effects. An answer holds while the registry it was
// found in has seen no registration since (a SUB or FUNCTION defined later changes what a name reaches).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "builtins/function.h"

namespace zv::interpreter {

template <typename Answer>
class SiteMemo {
 public:
  // The answer for `site`, from memory while still valid, else `find()` remembered.
  template <typename Find>
  const Answer& get(const void* site, const builtins::FunctionRegistry& registry, Find&& find) {
    // The generation is read before `find` runs: a registration meanwhile makes the answer miss.
    const std::uint64_t generation = registry.generation();
    Entry& e = entries_[(reinterpret_cast<std::uintptr_t>(site) >> kShift) % kSize];
    if (e.site == site && e.registry == registry.serial() && e.generation == generation) return e.answer;
    return refill(e, site, registry, generation, find);
  }
  // The answer for `site` from memory while still valid; null otherwise, for the caller to find it and
  // remember() it.
  const Answer* recall(const void* site, const builtins::FunctionRegistry& registry) const {
    const Entry& e = entries_[(reinterpret_cast<std::uintptr_t>(site) >> kShift) % kSize];
    if (e.site == site && e.registry == registry.serial() && e.generation == registry.generation())
      return &e.answer;
    return nullptr;
  }
  // Remembers `answer` for `site`, found after the registry's generation was `generation`.
  const Answer& remember(const void* site, const builtins::FunctionRegistry& registry, std::uint64_t generation,
                         Answer answer) {
    Entry& e = entries_[(reinterpret_cast<std::uintptr_t>(site) >> kShift) % kSize];
    e = Entry{site, registry.serial(), generation, std::move(answer)};
    return e.answer;
  }

 private:
  // Sites are tree nodes (an expression, or the argument list inside one), each far larger than 16
  // bytes and at least 8-aligned: the address's low four bits tell no two sites apart, the next ones do.
  static constexpr unsigned kShift = 4;
  static constexpr std::size_t kSize = 256;
  struct Entry {
    const void* site = nullptr;
    std::uint64_t registry = 0;  // the registry's serial
    std::uint64_t generation = 0;
    Answer answer{};
  };
  std::array<Entry, kSize> entries_;

  // A miss: the answer found, then remembered.
  template <typename Find>
  const Answer& refill(Entry& e, const void* site, const builtins::FunctionRegistry& registry,
                       std::uint64_t generation, Find& find) {
    Answer answer = find();
    e = Entry{site, registry.serial(), generation, std::move(answer)};
    return e.answer;
  }
};

}  // namespace zv::interpreter
