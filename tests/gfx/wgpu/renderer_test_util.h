// Helpers of the renderer tests: an offscreen GPU renderer and a private X server.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gfx/wgpu/wgpu_renderer.h"
#include "support/xvfb.h"

extern char** environ;

namespace zv::gfx::testing {

// A renderer whose frames go to an offscreen image; OpenGL ES runs without a display this way.
inline std::unique_ptr<WgpuRenderer> make_offscreen(std::uint32_t w, std::uint32_t h,
                                                    WGPUTextureFormat format = WGPUTextureFormat_RGBA8Unorm) {
  setenv("EGL_PLATFORM", "surfaceless", 1);
  auto r = std::make_unique<WgpuRenderer>();
  Status s = r->init_offscreen(w, h, format);
  EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error());
  if (!s.ok()) return nullptr;
  return r;
}

inline std::array<std::uint8_t, 4> pixel_at(const std::vector<std::uint8_t>& px, std::uint32_t width,
                                            std::uint32_t x, std::uint32_t y) {
  const size_t i = (static_cast<size_t>(y) * width + x) * 4;
  return {px[i], px[i + 1], px[i + 2], px[i + 3]};
}

using Rgba = std::array<std::uint8_t, 4>;

inline std::vector<std::uint8_t> solid(std::uint32_t w, std::uint32_t h, Rgba c) {
  std::vector<std::uint8_t> v(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < v.size(); i += 4) std::copy(c.begin(), c.end(), v.begin() + static_cast<long>(i));
  return v;
}

using zv::testing::Xvfb;

}  // namespace zv::gfx::testing
