// The sprite world as the interpreter sees it; the world itself lives in sprites/.
#pragma once

#include "sprites/behavior_world.h"
#include "sprites/sprite_world.h"

namespace zv::interpreter {

using sprites::BehaviorEvent;
using sprites::BehaviorStepResult;
using sprites::BehaviorWorld;
using sprites::CollisionEntry;
using sprites::EmptyBehaviorWorld;
using sprites::ShaderParamUpdate;
using sprites::SpriteStateChange;
using sprites::SpriteWorld;

}  // namespace zv::interpreter
