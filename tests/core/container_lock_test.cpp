// The containers' read-write lock under contention: writers exclude everyone, readers share, and no
// waiter is left asleep when the holder it waits for lets go.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "core/value_cells.h"

namespace zv::core::detail {
namespace {

TEST(ContainerLock, WritersExcludeAndNoWaiterIsLost) {
  ContainerLock mu;
  // Two halves that a writer changes together: a reader that ever sees them differ saw a write in
  // progress. Plain atomics with relaxed order, so only the lock can keep them in step.
  std::atomic<std::int64_t> a{0}, b{0};
  std::atomic<bool> torn{false};
  constexpr int kWrites = 20000;
  std::vector<std::thread> threads;
  for (int w = 0; w < 3; ++w)
    threads.emplace_back([&] {
      for (int i = 0; i < kWrites; ++i) {
        if (i % 2) {
          std::unique_lock lock(mu);
          a.store(a.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
          b.store(b.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        } else {
          while (!mu.try_lock()) std::this_thread::yield();
          std::unique_lock lock(mu, std::adopt_lock);
          a.store(a.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
          b.store(b.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        }
      }
    });
  for (int r = 0; r < 3; ++r)
    threads.emplace_back([&, r] {
      for (int i = 0; i < kWrites; ++i) {
        if ((i + r) % 2) {
          std::shared_lock lock(mu);
          if (a.load(std::memory_order_relaxed) != b.load(std::memory_order_relaxed)) torn = true;
        } else if (mu.try_lock_shared()) {
          std::shared_lock lock(mu, std::adopt_lock);
          if (a.load(std::memory_order_relaxed) != b.load(std::memory_order_relaxed)) torn = true;
        }
      }
    });
  for (auto& t : threads) t.join();  // a lost wake-up hangs here
  EXPECT_FALSE(torn.load());
  EXPECT_EQ(a.load(), 3 * kWrites);
  EXPECT_EQ(b.load(), 3 * kWrites);
  // Free again: both kinds of holder get in at once.
  EXPECT_TRUE(mu.try_lock());
  mu.unlock();
  EXPECT_TRUE(mu.try_lock_shared());
  EXPECT_FALSE(mu.try_lock());
  mu.unlock_shared();
}

}  // namespace
}  // namespace zv::core::detail
