// Keeps the frame loop at the display's pace when presenting a frame does not wait for the display
// (software renderers, virtual machines, remote desktops, some drivers), or waits only for its own
// slow work. Turns are spaced by the refresh period on a steady clock: each deadline is the previous
// one plus one period, so the pace does not drift, and a turn that ends early sleeps until its
// deadline. Where presenting does wait for the display, it already sets the pace and the pacer keeps
// out of the way.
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
    // A present held for the display waits half a period or more, and the turn it ends, counted
    // from the end of the last present or of the rest after it, lasts about a period: that is the
    // pace. A slow present alone is not (a software renderer may take most of a period to show a
    // frame and still return long before the display's next refresh).
    const bool long_present = present_took * 2 >= period;
    const bool held = long_present && (!turn_began_ || (now - *turn_began_) * 10 >= period * 9);
    if (held) {
      next_.reset();
      turn_began_ = now;
      return std::nullopt;
    }
    if (!next_) {
      next_ = now + period;
    } else {
      *next_ += period;
      // Late: a turn that overran by more than a period starts a new schedule instead of hurrying
      // through the frames it missed.
      if (now >= *next_) {
        if (now - *next_ > period) next_ = now;
        turn_began_ = now;
        return std::nullopt;
      }
    }
    turn_began_ = next_;
    return next_;
  }

  void reset() {
    next_.reset();
    turn_began_.reset();
  }

 private:
  std::optional<Clock::time_point> next_;
  std::optional<Clock::time_point> turn_began_;  // when the turn now under way began
};

}  // namespace zv::player
