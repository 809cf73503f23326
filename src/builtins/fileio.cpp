#include "builtins/modules.h"

namespace zv::builtins {

BuiltinFn fileio_builtin(std::string_view) { return {}; }

}  // namespace zv::builtins
