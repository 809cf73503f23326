#include "builtins/modules.h"

namespace zv::builtins {

BuiltinFn input_builtin(std::string_view) { return {}; }

}  // namespace zv::builtins
