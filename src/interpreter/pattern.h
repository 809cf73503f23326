// Sprite patterns.
//
// PatternRegistry holds the PATTERN definitions, the pattern playing on each sprite and the playback
// thread's bookkeeping. The playback thread (one per run, started by the first SCREEN; playback.h) runs
// 60 ticks a second; each tick steps the sprite world, the mutation variables, the patterns and the
// CALL RENDER callbacks (run_behavior_tick).
//
// Lock order. The only nested locks of a run are these, always taken in this order:
//   1. the definitions' lock (read),
//   2. the sprite states' lock (write),
//   3. the sprite world's own locks.
// The pattern phase holds 1 and 2 only while it copies a sprite's state and its definition, and again
// while it writes the state back; it evaluates WHEN conditions and DURATION expressions, runs actions
// on the world and fires events with no pattern lock held, so an expression that asks HASPATTERN or
// attaches a pattern does not wait on the tick's own locks. Every other operation takes one lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "interpreter/runtime.h"
#include "util/result.h"

namespace zv::syntax {
struct PatternStep;  // syntax/graphics_statements.h
}

namespace zv::interpreter {

struct RegisteredPattern {
  std::string name;
  std::vector<syntax::PatternStep> steps;  // included patterns' steps first
  bool looping = false;
  std::shared_ptr<const void> keep_alive;  // the program tree the steps' expressions point into
};

struct SpritePatternState {
  std::string name;
  std::map<std::size_t, std::uint8_t> when_states;  // 1 false, 2 true at the last evaluation
  std::map<std::size_t, std::string> when_behaviors;
  std::map<std::string, double> params;
  std::size_t step_index = 0;
  std::uint64_t countdown = 0;
  bool waiting = false;
  std::uint64_t generation = 0;  // which attach made this state
};

class PatternRegistry {
 public:
  static constexpr std::uint64_t kTicksPerSecond = 60;

  // Stores a definition under `name`, replacing an earlier one; sprites playing that name use the new
  // steps from their next tick on, at their current step index.
  void define(const std::string& name, std::vector<syntax::PatternStep> steps, bool looping,
              std::shared_ptr<const void> keep_alive);
  std::shared_ptr<const RegisteredPattern> lookup_steps(const std::string& name) const;
  // Attaching an undefined name does nothing (the sprite keeps its pattern).
  void attach(std::uint16_t sprite, const std::string& name);
  void attach_with_params(std::uint16_t sprite, const std::string& name,
                          std::map<std::string, double> params);
  void detach(std::uint16_t sprite);
  bool has_pattern(std::uint16_t sprite) const;
  std::optional<std::string> pattern_name(std::uint16_t sprite) const;

  // Playback ticks run so far (COOLDOWN counts these).
  std::uint64_t tick_count() const { return ticks_.load(std::memory_order_acquire); }
  std::uint64_t add_tick() { return ticks_.fetch_add(1, std::memory_order_acq_rel) + 1; }

  // Starts the playback thread among `threads` unless one is running: it runs `loop` with a stop flag
  // of its own, which stop_playback sets. False when none was started (`loop` is then dropped). An
  // error text when the system refuses the thread.
  Result<bool> start_playback(ContextThreads& threads, std::function<void(StopSignal& stop)> loop);
  // Sets the playback thread's flag; the flag, to wait for its end (none when none was started).
  StopFlag stop_playback();
  bool playback_started() const { return started_.load(std::memory_order_acquire); }

  // The pattern phase's turns. The sprites that have a pattern, in id order.
  std::vector<std::uint16_t> sprites_with_patterns() const;
  // A copy of the sprite's state and its pattern's definition, taken under the locks (definitions
  // first); none when the sprite has no pattern or its pattern is not defined.
  std::optional<std::pair<SpritePatternState, std::shared_ptr<const RegisteredPattern>>> take_turn(
      std::uint16_t sprite) const;
  // Writes a played state back, unless a statement detached or re-attached the sprite's pattern since
  // take_turn.
  void finish_turn(std::uint16_t sprite, SpritePatternState state);

 private:
  mutable std::shared_mutex defs_mu_;
  std::unordered_map<std::string, std::shared_ptr<const RegisteredPattern>> definitions_;
  mutable std::shared_mutex sprites_mu_;
  std::map<std::uint16_t, SpritePatternState> sprite_patterns_;
  std::uint64_t next_generation_ = 1;  // under sprites_mu_
  std::atomic<std::uint64_t> ticks_{0};
  std::atomic<bool> started_{false};
  std::mutex playback_mu_;
  StopFlag playback_stop_;  // under playback_mu_
};

}  // namespace zv::interpreter
