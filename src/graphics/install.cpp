#include "graphics/install.h"

#include <mutex>

namespace zv::graphics {

void install_graphics() {
  static std::once_flag once;
  std::call_once(once, [] {});
}

}  // namespace zv::graphics
