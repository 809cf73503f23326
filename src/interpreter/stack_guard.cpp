#include "interpreter/stack_guard.h"

#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace zv::interpreter {

namespace {

struct StackBounds {
  std::uintptr_t low = 0;  // the lowest usable address; the stack grows down towards it
  std::size_t size = 0;    // 0 when unknown
};

StackBounds this_thread_stack() {
  StackBounds bounds;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return bounds;
  void* addr = nullptr;
  std::size_t size = 0;
  if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
    bounds.low = reinterpret_cast<std::uintptr_t>(addr);
    bounds.size = size;
  }
  pthread_attr_destroy(&attr);
  return bounds;
}

}  // namespace

bool stack_nearly_full() {
  thread_local const StackBounds bounds = this_thread_stack();
  if (bounds.size == 0) return false;
  const std::size_t reserve = std::max<std::size_t>(bounds.size / 8, std::size_t{1} << 20);
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  return here < bounds.low + reserve;
}

}  // namespace zv::interpreter
