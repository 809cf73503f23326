// ThreadId: a process-wide thread identifier, never 0 and never reused.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace zv::core {

struct ThreadId {
  std::uint64_t value = 0;

  // The calling thread's identifier, assigned on first use and cached for the thread's life.
  static ThreadId current();
  // "ThreadId(" followed by the number and ")".
  std::string text() const;

  friend bool operator==(ThreadId, ThreadId) = default;
};

}  // namespace zv::core

template <>
struct std::hash<zv::core::ThreadId> {
  std::size_t operator()(zv::core::ThreadId id) const noexcept {
    return std::hash<std::uint64_t>{}(id.value);
  }
};
