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
  if (!lookup_steps(name)) return;  // the definitions' lock is released before the states' lock
  SpritePatternState state;
  state.name = name;
  state.params = std::move(params);
  std::unique_lock lock(sprites_mu_);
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

std::optional<SpritePatternState> PatternRegistry::state_of(std::uint16_t sprite) const {
  std::shared_lock lock(sprites_mu_);
  auto it = sprite_patterns_.find(sprite);
  if (it == sprite_patterns_.end()) return std::nullopt;
  return it->second;
}

void PatternRegistry::stop_playback() {
  StopFlag stop;
  {
    std::lock_guard lock(playback_mu_);
    stop = playback_stop_;
  }
  if (stop) stop->set();
  started_.store(false, std::memory_order_release);
}

}  // namespace zv::interpreter
