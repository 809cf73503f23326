// The pattern questions of the sprite builtins, answered through the host: which pattern a sprite
// plays. The questions the sprite world answers are the interpreter's, which holds the world.
#include <cstdint>

#include "builtins/host.h"
#include "builtins/modules.h"

namespace zv::builtins {

namespace {

// Sprite ids are 16-bit: the argument's integer modulo 65536.
std::uint16_t sprite_id(const core::Value& v) { return static_cast<std::uint16_t>(v.to_integer()); }

core::Value has_pattern(BuiltinHost& host, std::vector<core::Value> args) {
  return core::Value(std::int64_t{host.sprite_has_pattern(sprite_id(args[0])) ? 1 : 0});
}

core::Value pattern_name(BuiltinHost& host, std::vector<core::Value> args) {
  return core::Value(host.sprite_pattern_name(sprite_id(args[0])).value_or(std::string()));
}

}  // namespace

std::span<const BuiltinRow> pattern_builtins() {
  static constexpr BuiltinRow kRows[] = {
      {.name = "HASPATTERN", .params = {"spriteId"}, .body = has_pattern, .neutral = Neutral::Zero},
      {.name = "SPRITEPATTERN$", .params = {"spriteId"}, .body = pattern_name, .neutral = Neutral::Text},
  };
  return kRows;
}

}  // namespace zv::builtins
