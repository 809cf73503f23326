/*
 * Resolves the /proc/self/exe link without throwing; a failed read gives an empty path.
 */
#include "util/self_path.h"

#include <system_error>

namespace zv {

std::filesystem::path self_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
}

}  // namespace zv
