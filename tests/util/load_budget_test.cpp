#include "util/load_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace zv::util {
namespace {

using namespace std::chrono_literals;

TEST(ByteBudget, TakesRoomUntilFullAndALoneLoadAlwaysGoes) {
  ByteBudget budget(100);
  auto a = budget.take(60, nullptr);
  ASSERT_TRUE(a);
  auto b = budget.take(40, nullptr);
  ASSERT_TRUE(b);
  EXPECT_EQ(budget.held(), 100u);
  // No room for one more byte: a stopped wait gives up at once and takes nothing.
  EXPECT_FALSE(budget.take(1, [] { return true; }));
  EXPECT_EQ(budget.held(), 100u);
  a.reset();
  b->resize(10);  // a file that turned out shorter gives the rest back
  EXPECT_EQ(budget.held(), 10u);
  b.reset();
  // Larger than the whole budget, but nothing else waits: it goes rather than waiting for ever.
  auto huge = budget.take(1000, nullptr);
  ASSERT_TRUE(huge);
  EXPECT_EQ(budget.held(), 1000u);
  ByteBudget::Hold moved = std::move(*huge);
  huge.reset();
  EXPECT_EQ(budget.held(), 1000u);  // the moved-from hold gave back nothing
  moved.release();
  EXPECT_EQ(budget.held(), 0u);
}

TEST(ByteBudget, AWaitEndsWhenRoomIsGivenBackOrWhenStopped) {
  ByteBudget budget(100);
  auto full = budget.take(100, nullptr);
  ASSERT_TRUE(full);
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    auto h = budget.take(50, nullptr);
    got = h.has_value();
  });
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(got.load());  // still waiting for room
  full.reset();
  waiter.join();
  EXPECT_TRUE(got.load());
  EXPECT_EQ(budget.held(), 0u);  // the waiter's hold went with it

  auto again = budget.take(100, nullptr);
  std::atomic<bool> stop{false};
  std::optional<ByteBudget::Hold> stopped;
  std::thread giving_up([&] { stopped = budget.take(1, [&] { return stop.load(); }); });
  stop = true;
  giving_up.join();  // ends within a few milliseconds of the stop, without room
  EXPECT_FALSE(stopped);
  EXPECT_EQ(budget.held(), 100u);
}

}  // namespace
}  // namespace zv::util
