/*
 * Keeps the named pattern definitions, each sprite's place in its pattern and the start and stop
 * of the playback thread. A tick copies a sprite's state with take_turn, plays on the copy without
 * locks and hands it back through finish_turn. A stored definition is not edited: defining its
 * name again swaps the pointer, and a turn in progress keeps the old one alive.
 */
#include "interpreter/pattern.h"

#include "syntax/graphics_statements.h"

namespace zv::interpreter {

using namespace syntax;

// ---------------------------------------------------------------------------------------------------
// Registry operations: each takes one lock.

void PatternRegistry::define(const std::string& name, std::vector<PatternStep> steps, bool looping,
                             std::shared_ptr<const void> keep_alive) {
  auto def = std::make_shared<RegisteredPattern>();
  def->name = name;
  def->steps = std::move(steps);
  def->looping = looping;
  def->keep_alive = std::move(keep_alive);
  // Dropping the last reference may free a whole program tree, which should not keep readers of
  // the definitions waiting.
  std::shared_ptr<const RegisteredPattern> old;
  std::unique_lock lock(defs_mu_);
  auto& slot = definitions_[name];
  old = std::move(slot);  // released after the lock
  slot = std::move(def);
  lock.unlock();
}

std::shared_ptr<const RegisteredPattern> PatternRegistry::lookup_steps(const std::string& name) const {
  std::shared_lock lock(defs_mu_);
  auto it = definitions_.find(name);
  return it == definitions_.end() ? nullptr : it->second;
}

void PatternRegistry::attach(std::uint16_t sprite, const std::string& name) {
  attach_with_params(sprite, name, {});
}

void PatternRegistry::attach_with_params(std::uint16_t sprite, const std::string& name,
                                         std::map<std::string, double> params) {
  // No operation removes a definition, so a name found here is still defined when the state is
  // stored below.
  if (!lookup_steps(name)) return;  // the definitions' lock is released before the states' lock
  SpritePatternState state;
  state.name = name;
  state.params = std::move(params);
  std::unique_lock lock(sprites_mu_);
  // Attaching the same name again also takes a new number, so a turn begun earlier cannot put its
  // old step index over the fresh state.
  state.generation = next_generation_++;
  sprite_patterns_[sprite] = std::move(state);
}

void PatternRegistry::detach(std::uint16_t sprite) {
  std::unique_lock lock(sprites_mu_);
  sprite_patterns_.erase(sprite);
}

bool PatternRegistry::has_pattern(std::uint16_t sprite) const {
  std::shared_lock lock(sprites_mu_);
  return sprite_patterns_.contains(sprite);
}

std::optional<std::string> PatternRegistry::pattern_name(std::uint16_t sprite) const {
  std::shared_lock lock(sprites_mu_);
  auto it = sprite_patterns_.find(sprite);
  if (it == sprite_patterns_.end()) return std::nullopt;
  return it->second.name;
}

std::vector<std::uint16_t> PatternRegistry::sprites_with_patterns() const {
  std::vector<std::uint16_t> ids;
  std::shared_lock lock(sprites_mu_);
  ids.reserve(sprite_patterns_.size());
  for (const auto& [id, state] : sprite_patterns_) ids.push_back(id);
  return ids;
}

std::optional<std::pair<SpritePatternState, std::shared_ptr<const RegisteredPattern>>> PatternRegistry::take_turn(
    std::uint16_t sprite) const {
  // Holding both locks pairs the state with the definition its name has at this moment.
  std::shared_lock defs(defs_mu_);
  std::unique_lock sprites(sprites_mu_);
  auto it = sprite_patterns_.find(sprite);
  if (it == sprite_patterns_.end()) return std::nullopt;
  auto d = definitions_.find(it->second.name);
  if (d == definitions_.end()) return std::nullopt;
  return std::pair{it->second, d->second};
}

void PatternRegistry::finish_turn(std::uint16_t sprite, SpritePatternState state) {
  std::unique_lock sprites(sprites_mu_);
  auto it = sprite_patterns_.find(sprite);
  // GOTO changes the name in the played copy but not its generation, so that move is still stored.
  if (it != sprite_patterns_.end() && it->second.generation == state.generation) it->second = std::move(state);
}

// ---------------------------------------------------------------------------------------------------
// The playback thread's start and stop

Result<bool> PatternRegistry::start_playback(ContextThreads& threads, std::function<void(StopSignal& stop)> loop) {
  // Test and set are one step, so of two callers at once only one goes on.
  if (started_.exchange(true, std::memory_order_acq_rel)) return false;
  // A fresh flag per start: a thread that was asked to stop never picks up a later start's flag.
  auto stop = std::make_shared<StopSignal>();
  {
    std::lock_guard lock(playback_mu_);
    // Published before the thread exists, so a stop that follows at once finds the flag.
    playback_stop_ = stop;
  }
  auto st = threads.spawn([stop, loop = std::move(loop)] {
    loop(*stop);
    stop->mark_finished();
  });
  if (!st.ok()) {
    // Lets a later call try again after a refusal.
    started_.store(false, std::memory_order_release);
    return err(st.error());
  }
  return true;
}

StopFlag PatternRegistry::stop_playback() {
  StopFlag stop;
  {
    std::lock_guard lock(playback_mu_);
    stop = playback_stop_;
  }
  if (stop) stop->set();
  // Cleared without waiting for the thread, so a caller that needs the thread gone must wait on
  // the returned flag.
  started_.store(false, std::memory_order_release);
  return stop;
}

}  // namespace zv::interpreter
