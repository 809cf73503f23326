// A sprite world with short-hands for defining, attaching and stepping.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "sprites/sprite_world.h"

namespace zv::sprites::testing {

using A = BehaviorAction;
using V = BehaviorValue;

class WorldTest : public ::testing::Test {
 protected:
  SpriteWorld w;

  // A visible sprite at (x, y).
  void make(std::uint16_t id, double x = 0, double y = 0, const std::string& image = "img") {
    w.create_sprite(id, x, y, image, std::nullopt);
    w.set_visible(id, true);
  }
  // Defines `name` as these actions and attaches it to the sprite.
  void attach(std::uint16_t id, const std::string& name, std::vector<BehaviorAction> actions,
              std::map<std::string, double> args = {}) {
    w.define_behavior(name, std::move(actions), {});
    ASSERT_TRUE(w.add_behavior(id, name, args));
  }
  BehaviorSprite get(std::uint16_t id) const {
    auto s = w.sprite_state(id);
    EXPECT_TRUE(s.has_value()) << "no sprite " << id;
    return s.value_or(BehaviorSprite{});
  }
  BehaviorStepResult tick() { return w.step(); }
  void ticks(int n) {
    for (int i = 0; i < n; ++i) (void)w.step();
  }
  // The first state of the sprite's behaviour.
  ActiveBehavior state(std::uint16_t id, const std::string& name) const {
    auto s = get(id);
    const auto* b = s.find_behavior(name);
    EXPECT_TRUE(b && !b->states.empty());
    return b && !b->states.empty() ? b->states.front() : ActiveBehavior{};
  }
};

}  // namespace zv::sprites::testing
