#include "builtins/modules.h"

namespace zv::builtins {

BuiltinFn audio_builtin(std::string_view) { return {}; }

}  // namespace zv::builtins
