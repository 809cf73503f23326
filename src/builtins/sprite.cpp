// The sprite module. Sprite questions go to the run's sprite world, which lives above this library:
// their bodies, like the map, scroll and mutation ones, come from the graphics library (installed as
// overrides); until they are installed they answer the catalogue's values for a missing sprite. The
// pattern questions are answered here through the host.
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

BuiltinFn sprite_builtin(std::string_view name) {
  if (name == "HASPATTERN") return has_pattern;
  if (name == "SPRITEPATTERN$") return pattern_name;
  return {};
}

}  // namespace zv::builtins
