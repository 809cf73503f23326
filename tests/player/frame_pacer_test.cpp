// Pacing the frame loop to the display when presenting returns at once.
#include "player/frame_pacer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <vector>

namespace zv::player {
namespace {

using namespace std::chrono_literals;
using PacerClock = FramePacer::Clock;

TEST(FramePacer, PeriodFromTheRefreshRate) {
  const struct {
    double hz;
    PacerClock::duration period;
  } cases[] = {
      {60, 16666666ns}, {144, 6944444ns}, {0, 16666666ns}, {-5, 16666666ns}, {1e9, 16666666ns}, {30, 33333333ns},
  };
  for (const auto& c : cases) {
    const auto d = FramePacer::period_for(c.hz) - c.period;
    EXPECT_LE(d < 0ns ? -d : d, 1ns) << c.hz;
  }
  EXPECT_EQ(FramePacer::period_for(std::numeric_limits<double>::quiet_NaN()), FramePacer::period_for(60));
}

// A simulated run: each turn works `work`, presents in `present`, then sleeps as told.
// Returns the times at which each present returned.
std::vector<PacerClock::time_point> simulate(std::vector<PacerClock::duration> work,
                                             PacerClock::duration present, double hz) {
  FramePacer pacer;
  PacerClock::time_point t{};
  std::vector<PacerClock::time_point> out;
  for (auto w : work) {
    t += w + present;
    out.push_back(t);
    if (auto until = pacer.after_present(t, present, hz)) {
      EXPECT_GT(*until, t);
      t = *until;
    }
  }
  return out;
}

TEST(FramePacer, FastPresentsAreSpacedByThePeriodWithoutDrift) {
  // Uneven light turns: the presents land one period apart, and 600 turns take 600 periods.
  std::vector<PacerClock::duration> work;
  for (int i = 0; i < 601; ++i) work.push_back(std::chrono::microseconds(200 + (i * 37) % 3000));
  auto t = simulate(work, 100us, 60);
  const auto period = FramePacer::period_for(60);
  for (size_t i = 2; i < t.size(); ++i) {
    const auto gap = t[i] - t[i - 1];
    EXPECT_GT(gap, period - 4ms) << i;
    EXPECT_LT(gap, period + 4ms) << i;
  }
  const auto total = t.back() - t[1];
  const auto d = total - 599 * period;
  EXPECT_LT(d < 0ns ? -d : d, 4ms) << "drift over 600 turns";
}

TEST(FramePacer, BlockingPresentsAndSlowTurnsAreNotDelayed) {
  FramePacer pacer;
  PacerClock::time_point t{};
  // A present held for the display (most of a period, the turns a period apart): never a sleep on
  // top.
  for (int i = 0; i < 5; ++i) {
    t += 16ms;
    EXPECT_FALSE(pacer.after_present(t, 14ms, 60).has_value());
  }
  // Then fast presents again: pacing resumes from a fresh schedule.
  t += 1ms;
  auto until = pacer.after_present(t, 0ms, 60);
  ASSERT_TRUE(until.has_value());
  EXPECT_EQ(*until - t, FramePacer::period_for(60));
  t = *until;
  // A turn that overruns by several periods is not followed by a burst of unpaced turns.
  t += 100ms;
  EXPECT_FALSE(pacer.after_present(t, 0ms, 60).has_value());
  t += 1ms;
  until = pacer.after_present(t, 0ms, 60);
  ASSERT_TRUE(until.has_value());
  EXPECT_GT(*until - t, 10ms);
}

// A software renderer's present may take more than half a period and still return long before the
// display's next refresh: the turns are spaced by the period all the same, not run as fast as the
// presents allow (10 ms presents and 2.5 ms of work would otherwise make 80 frames a second).
TEST(FramePacer, SlowPresentsThatDoNotWaitForTheDisplayArePacedToo) {
  const struct {
    PacerClock::duration present;
    PacerClock::duration work;
  } cases[] = {{10ms, 2500us}, {9ms, 0ms}, {12ms, 2ms}, {8500us, 5ms}};
  const auto period = FramePacer::period_for(60);
  for (const auto& c : cases) {
    auto t = simulate(std::vector<PacerClock::duration>(121, c.work), c.present, 60);
    const auto total = t.back() - t[2];  // the first present is taken for one held for the display
    const auto d = total - 118 * period;
    EXPECT_LT(d < 0ns ? -d : d, 4ms) << "present " << c.present.count() << " ns, work " << c.work.count();
  }
}

}  // namespace
}  // namespace zv::player
