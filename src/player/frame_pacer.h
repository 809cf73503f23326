// Keeps the frame loop at the display's pace when presenting a frame does not wait for the display
// (software renderers, virtual machines, remote desktops, some drivers). Turns are spaced by the
// refresh period on a steady clock: each deadline is the previous one plus one period, so the
// pace does not drift, and a turn that ends early sleeps until its deadline. Where presenting does
// wait for the display, it already sets the pace and the pacer keeps out of the way.
#pragma once

#include <chrono>
#include <optional>

namespace zv::player {

class FramePacer {
 public:
  using Clock = std::chrono::steady_clock;

  // The refresh period for a refresh rate in hertz; 60 Hz when the rate is unknown (0) or absurd.
  static Clock::duration period_for(double refresh_hz) {
    if (!(refresh_hz >= 1.0 && refresh_hz <= 1000.0)) refresh_hz = 60.0;
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / refresh_hz));
  }

  // Called once per turn, right after the present: `now` is when it returned and `present_took`
  // how long the present call lasted. The time to sleep until before the next turn, if any.
  std::optional<Clock::time_point> after_present(Clock::time_point now, Clock::duration present_took,
                                                 double refresh_hz) {
    const Clock::duration period = period_for(refresh_hz);
    // A present that waited half a period or more was held for the display: that is the pace.
    if (present_took * 2 >= period) {
      next_.reset();
      return std::nullopt;
    }
    if (!next_) {
      next_ = now + period;
      return next_;
    }
    *next_ += period;
    if (now < *next_) return next_;
    // Late: a turn that overran by more than a period starts a new schedule instead of hurrying
    // through the frames it missed.
    if (now - *next_ > period) next_ = now;
    return std::nullopt;
  }

  void reset() { next_.reset(); }

 private:
  std::optional<Clock::time_point> next_;
};

}  // namespace zv::player
