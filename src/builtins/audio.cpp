// The audio module's builtins. The player's music queries are answered by the audio engine's events,
// which these builtins do not wait for: MUSICPLAYING, MUSICPOSITION and MUSICLENGTH report Integer 0
// and change nothing. RANDOMIZE in function form shares the same body (the RANDOMIZE statement is what
// reseeds the generator).
#include "builtins/modules.h"

namespace zv::builtins {

namespace {
core::Value quiet_zero(BuiltinHost&, std::vector<core::Value>) { return core::Value(std::int64_t{0}); }
}  // namespace

BuiltinFn audio_builtin(std::string_view name) {
  if (name == "MUSICPLAYING" || name == "MUSICPOSITION" || name == "MUSICLENGTH") return quiet_zero;
  return {};
}

}  // namespace zv::builtins
