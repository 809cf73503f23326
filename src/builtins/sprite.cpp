#include "builtins/modules.h"

namespace zv::builtins {

BuiltinFn sprite_builtin(std::string_view) { return {}; }

}  // namespace zv::builtins
