// The running program's own path.
#pragma once

#include <filesystem>

namespace zv {

// The full path of the running program, from /proc/self/exe; empty when unknown.
std::filesystem::path self_path();

}  // namespace zv
