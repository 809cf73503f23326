#include "builtins/modules.h"

namespace zv::builtins {

BuiltinFn math_builtin(std::string_view) { return {}; }

}  // namespace zv::builtins
