#include "util/late_replies.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace zv::util {
namespace {

using namespace std::chrono_literals;
using Jobs = LateJobs<std::string, int>;

// Takes finished jobs as (ticket, what was asked, result) until `count` have come, within a
// generous bound that catches a hang.
std::vector<std::tuple<std::uint64_t, std::string, int>> take_replies_until(Jobs& jobs, std::size_t count) {
  std::vector<std::tuple<std::uint64_t, std::string, int>> out;
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (out.size() < count && std::chrono::steady_clock::now() < give_up) {
    for (auto& f : jobs.take_finished()) out.emplace_back(f.ticket, f.pending, f.result);
    std::this_thread::sleep_for(1ms);
  }
  return out;
}

TEST(LateJobs, GivesEachResultWithWhatItsCommandAskedForInOrder) {
  struct Case {
    std::string name;
    std::uint64_t first_ticket;
  };
  // An engine whose own tickets count from 1 keeps its jobs' tickets far above them.
  for (const Case& c :
       std::vector<Case>{{"from one", 1}, {"above the engine's own", (std::uint64_t{1} << 62) + 1}}) {
    SCOPED_TRACE(c.name);
    Jobs jobs(c.first_ticket);
    const std::uint64_t a = jobs.queue("slow", [] {
      std::this_thread::sleep_for(20ms);
      return 1;
    });
    const std::uint64_t b = jobs.queue("fast", [] { return 2; });
    EXPECT_EQ(a, c.first_ticket);
    EXPECT_EQ(b, c.first_ticket + 1);
    EXPECT_EQ(jobs.waiting(), 2u);
    const auto done = take_replies_until(jobs, 2);
    using Row = std::tuple<std::uint64_t, std::string, int>;
    EXPECT_EQ(done, (std::vector<Row>{{a, "slow", 1}, {b, "fast", 2}}));
    EXPECT_EQ(jobs.waiting(), 0u);
    EXPECT_TRUE(jobs.take_finished().empty());
  }
}

TEST(LateJobs, DroppedJobsGiveNothingAndLaterOnesStillCome) {
  Jobs jobs;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  jobs.queue("running", [released] {
    released.wait();
    return 1;
  });
  jobs.queue("queued", [] { return 2; });
  jobs.drop();  // the run ended with a job under way and one behind it
  EXPECT_EQ(jobs.waiting(), 0u);
  const std::uint64_t next = jobs.queue("next run", [] { return 3; });
  EXPECT_EQ(next, 3u);  // tickets are never reused, so a dropped result cannot answer a new command
  release.set_value();
  const auto done = take_replies_until(jobs, 1);
  using Row = std::tuple<std::uint64_t, std::string, int>;
  EXPECT_EQ(done, (std::vector<Row>{{3, "next run", 3}}));
}

TEST(LateJobs, DestroyedWhileAJobRunsDoesNotWait) {
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  {
    Jobs jobs;
    jobs.queue("load", [&started, released] {
      started.set_value();
      released.wait();
      return 1;
    });
    started.get_future().wait();
  }
  release.set_value();  // reached only because the destruction above did not wait for the job
}

// A job under way that runs until it is told to stop: dropped, or let go of with its jobs, it is
// told; a job queued after a drop is not.
TEST(LateJobs, DroppedOrLetGoJobsAreToldToStop) {
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "let go of" : "dropped");
    auto started = std::make_shared<std::promise<void>>();
    auto stopped = std::make_shared<std::promise<void>>();
    auto jobs = std::make_unique<Jobs>();
    auto flag = jobs->stop_flag();
    jobs->queue("long decode", [flag, started, stopped] {
      started->set_value();
      while (!flag->load()) std::this_thread::sleep_for(1ms);
      stopped->set_value();
      return 0;
    });
    started->get_future().wait();
    if (destroy) {
      jobs.reset();
    } else {
      jobs->drop();
      EXPECT_FALSE(jobs->stop_flag()->load());  // the next run's jobs go on
    }
    EXPECT_EQ(stopped->get_future().wait_for(10s), std::future_status::ready);
  }
}

TEST(AnswerLateReplies, AnswersInOrderAndTakesEachWaiterOnce) {
  std::map<std::uint64_t, std::string> waiting = {{1, "first"}, {3, "third"}, {9, "still waiting"}};
  std::vector<std::pair<std::uint64_t, int>> replies = {{3, 30}, {2, 20}, {1, 10}};
  std::vector<std::pair<std::string, int>> answered;
  answer_late_replies(std::move(replies), waiting, [&](std::string* waiter, int reply) {
    answered.emplace_back(waiter ? *waiter : "nobody", reply);
  });
  EXPECT_EQ(answered,
            (std::vector<std::pair<std::string, int>>{{"third", 30}, {"nobody", 20}, {"first", 10}}));
  EXPECT_EQ(waiting, (std::map<std::uint64_t, std::string>{{9, "still waiting"}}));
  // A second reply under a ticket already answered finds nobody.
  answered.clear();
  answer_late_replies(
      std::vector<std::pair<std::uint64_t, int>>{{1, 11}}, waiting,
      [&](std::string* waiter, int reply) { answered.emplace_back(waiter ? *waiter : "nobody", reply); });
  EXPECT_EQ(answered, (std::vector<std::pair<std::string, int>>{{"nobody", 11}}));
}

}  // namespace
}  // namespace zv::util
