#include "util/ordered_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zv::util {
namespace {

using namespace std::chrono_literals;
using Done = std::vector<std::pair<std::uint64_t, int>>;

// Takes results until `count` have come (or a generous bound has passed, to catch a hang).
Done take_until(OrderedWorker<int>& worker, std::size_t count) {
  Done out;
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (out.size() < count && std::chrono::steady_clock::now() < give_up) {
    for (auto& done : worker.take_finished()) out.push_back(done);
    std::this_thread::sleep_for(1ms);
  }
  return out;
}

// Waits, within a generous bound, until `ready` holds.
template <typename Ready>
bool eventually(Ready ready) {
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(OrderedWorker, ResultsComeInQueueOrderWhateverEachJobTakes) {
  struct Case {
    std::string name;
    std::vector<int> job_ms;  // how long each job works, in the order queued
  };
  const std::vector<Case> cases = {
      {"fast only", {0, 0, 0}},
      {"slow first", {30, 0, 0}},
      {"slow last", {0, 0, 30}},
      {"slow and fast alternate", {15, 0, 15, 0, 15}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OrderedWorker<int> worker;
    const auto caller = std::this_thread::get_id();
    std::atomic<bool> ran_on_caller{false};
    for (std::size_t i = 0; i < c.job_ms.size(); ++i) {
      const std::uint64_t ticket = worker.queue([&, i, ms = c.job_ms[i]] {
        if (std::this_thread::get_id() == caller) ran_on_caller = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return static_cast<int>(i) * 10;
      });
      EXPECT_EQ(ticket, i + 1);
    }
    EXPECT_EQ(worker.outstanding(), c.job_ms.size());
    const Done done = take_until(worker, c.job_ms.size());
    ASSERT_EQ(done.size(), c.job_ms.size());
    for (std::size_t i = 0; i < done.size(); ++i) {
      EXPECT_EQ(done[i].first, i + 1);
      EXPECT_EQ(done[i].second, static_cast<int>(i) * 10);
    }
    EXPECT_EQ(worker.outstanding(), 0u);
    EXPECT_FALSE(ran_on_caller);
  }
}

// The done signal rings once a job's result can be taken: a waiter woken by it finds the result,
// with no polling.
TEST(OrderedWorker, TheDoneSignalComesOnceEachResultCanBeTaken) {
  OrderedWorker<int> worker;
  std::mutex mu;
  std::condition_variable cv;
  int rung = 0;
  worker.set_done_signal([&] {
    std::lock_guard lock(mu);
    ++rung;
    cv.notify_all();
  });
  for (int i = 0; i < 3; ++i) {
    worker.queue([i] { return i; });
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return rung == i + 1; }));
    lock.unlock();
    const auto done = worker.take_finished();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].second, i);
  }
}

TEST(OrderedWorker, AJobsBelongingsGoWhenItEnds) {
  // A job holds what it reads (a file's bytes and their room among the waiting bytes): that must be
  // let go once the job has ended, not when a later job comes or the worker goes.
  OrderedWorker<int> worker;
  auto held = std::make_shared<std::vector<std::uint8_t>>(1024);
  std::weak_ptr<std::vector<std::uint8_t>> watch = held;
  worker.queue([held = std::move(held)] { return static_cast<int>(held->size()); });
  EXPECT_EQ(take_until(worker, 1), (Done{{1, 1024}}));
  EXPECT_TRUE(eventually([&] { return watch.expired(); }));
}

TEST(OrderedWorker, DestroyedWhileAJobRunsNeitherWaitsNorRunsTheQueuedJobs) {
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto ran_after = std::make_shared<std::atomic<int>>(0);
  auto held = std::make_shared<int>(7);
  std::weak_ptr<int> watch = held;
  {
    OrderedWorker<int> worker;
    worker.queue([&started, released, held = std::move(held)] {
      started.set_value();
      released.wait();
      return *held;
    });
    worker.queue([ran_after] { return ++*ran_after; });
    started.get_future().wait();
    // The worker goes while its job still runs: this returns without the job having ended.
  }
  release.set_value();
  // The running job ends on its own thread and lets go of what it held; the queued one never runs.
  EXPECT_TRUE(eventually([&] { return watch.expired(); }));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(*ran_after, 0);
}

}  // namespace
}  // namespace zv::util
