#include "builtins/modules.h"

namespace zv::builtins {

BuiltinFn string_builtin(std::string_view) { return {}; }

}  // namespace zv::builtins
