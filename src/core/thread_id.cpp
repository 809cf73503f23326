/*
 * Hands out thread numbers from one shared atomic counter that starts at 1, caches each per
 * thread, and formats them.
 */
#include "core/thread_id.h"

#include <atomic>

namespace zv::core {

ThreadId ThreadId::current() {
  static std::atomic<std::uint64_t> next{1};
  thread_local const ThreadId id{next.fetch_add(1, std::memory_order_relaxed)};
  return id;
}

std::string ThreadId::text() const {
  std::string out = "ThreadId(";
  out += std::to_string(value);
  out += ')';
  return out;
}

}  // namespace zv::core
