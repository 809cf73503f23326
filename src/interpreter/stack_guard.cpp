/*
 * Finds the calling thread's stack limits through pthread and caches the floor that
 * stack_nearly_full compares with.
 */
#include "interpreter/stack_guard.h"

#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace zv::interpreter::detail {

std::uintptr_t find_stack_floor() {
  std::uintptr_t floor = 1;  // unknown: never nearly full
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* addr = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attr, &addr, &size) == 0 && size != 0) {
      // The address is the stack's lowest: 64 MiB keeps 8 MiB in reserve, 4 MiB keeps 1 MiB.
      const std::size_t reserve = std::max<std::size_t>(size / 8, std::size_t{1} << 20);
      floor = reinterpret_cast<std::uintptr_t>(addr) + reserve;
    }
    pthread_attr_destroy(&attr);
  }
  t_stack_floor = floor;
  return floor;
}

}  // namespace zv::interpreter::detail
