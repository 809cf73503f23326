// Text building without temporaries: cat("a", b, "c") appends every piece to one string.
#pragma once

#include <string>
#include <string_view>

namespace zv::core::detail {

template <typename... Parts>
std::string cat(const Parts&... parts) {
  std::string out;
  out.reserve((std::string_view(parts).size() + ... + 0));
  (out.append(std::string_view(parts)), ...);
  return out;
}

}  // namespace zv::core::detail
