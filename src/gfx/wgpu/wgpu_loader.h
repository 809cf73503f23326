// Loads the WebGPU library at run time. Until load_webgpu() has succeeded no wgpu* function may
// be called; a missing or unloadable library is an error text, not a crash.
#pragma once

#include <string>

#include "util/result.h"

namespace zv::gfx::wgpu {

// File name of the library; it is looked for next to the running program first.
inline constexpr const char* kLibraryName = "libwebgpu_wrapper.so";

// Loads the library; once it has loaded, later calls succeed at once. A failed load may be
// retried. An empty path searches next to the program, then the system's library path.
Status load_webgpu(const std::string& path = {});

// Whether a load has succeeded.
bool webgpu_loaded();

}  // namespace zv::gfx::wgpu
