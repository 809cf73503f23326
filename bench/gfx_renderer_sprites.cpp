// Frames of textured, alpha-blended sprites through the WebGPU renderer on whatever GPU the
// machine offers (OpenGL ES over llvmpipe without one). Reports milliseconds per frame.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "gfx/wgpu/wgpu_loader.h"
#include "gfx/wgpu/wgpu_renderer.h"

namespace {

using zv::gfx::WgpuRenderer;

// Cuts the program's own path at its last slash, so the library is found whatever the working
// directory is. If the link can't be read the result is empty.
std::string program_dir() {
  char buf[PATH_MAX + 1] = {};
  const ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
  std::string p(buf, n > 0 ? static_cast<size_t>(n) : 0);
  return p.substr(0, p.rfind('/'));
}

struct Scene {
  std::unique_ptr<WgpuRenderer> r;
  zv::gfx::TextureId sheet = 0, probe = 0;
  std::string error;
};

// The set-up runs once, on the first call; the runs for the different sprite counts share the
// renderer and the sheet. An early return leaves the texture ids at 0 and the reason in error.
Scene& scene() {
  static Scene s = [] {
    Scene sc;
    setenv("EGL_PLATFORM", "surfaceless", 0);
    // Next to the program, or where the build unpacked it.
    if (!zv::gfx::wgpu::load_webgpu().ok()) {
      (void)zv::gfx::wgpu::load_webgpu(program_dir() + "/../_deps/dawn-npm/package/libwebgpu_wrapper.so");
    }
    sc.r = std::make_unique<WgpuRenderer>();
    if (auto st = sc.r->init_offscreen(640, 480, WGPUTextureFormat_RGBA8Unorm); !st) {
      sc.error = st.error();
      return sc;
    }
    // A 256 x 256 sheet of 32 x 32 sprites with soft alpha.
    std::vector<std::uint8_t> px(256 * 256 * 4);
    // Alpha runs from 64 to 191, so no pixel is fully clear or fully opaque and each one has to be
    // blended. At x = 100, y = 60 it is 64 + (160 & 127) = 96.
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x) {
        auto* p = &px[(y * 256 + x) * 4];
        p[0] = static_cast<std::uint8_t>(x);
        p[1] = static_cast<std::uint8_t>(y);
        p[2] = static_cast<std::uint8_t>(x ^ y);
        p[3] = static_cast<std::uint8_t>(64 + ((x + y) & 127));
      }
    sc.sheet = sc.r->create_texture(256, 256, px).value();
    sc.probe = sc.r->create_render_target(1, 1).value();
    return sc;
  }();
  return s;
}

void BM_SpriteFrame(benchmark::State& state) {
  Scene& s = scene();
  if (!s.r || !s.error.empty()) {
    state.SkipWithError(("no GPU renderer: " + s.error).c_str());
    return;
  }
  const int sprites = static_cast<int>(state.range(0));
  // A fixed start gives each run the same sequence of sprites and places, so results can be
  // compared.
  std::uint32_t seed = 12345;
  // A linear congruential generator that relies on unsigned wrap-around. Its low bits repeat after
  // a short period, so they are shifted out before the remainder is taken; m must not be 0.
  auto rnd = [&seed](std::uint32_t m) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % m;
  };
  for (auto _ : state) {
    s.r->clear(20, 20, 40, 255);
    for (int i = 0; i < sprites; ++i) {
      // The sheet holds 8 x 8 sprites: frame 19 is column 3, row 2, at pixel (96, 64). Subtracting
      // 16 from the position lets sprites hang over the left and top edges as well as the right
      // and bottom ones.
      const auto frame = static_cast<std::int32_t>(rnd(64));
      (void)s.r->draw_texture(s.sheet,
                              zv::gfx::SourceRect::region((frame % 8) * 32, (frame / 8) * 32, 32, 32),
                              zv::gfx::DestRect{static_cast<std::int32_t>(rnd(640)) - 16,
                                                static_cast<std::int32_t>(rnd(480)) - 16, 32, 32});
    }
    // The frame has to be submitted before the read below, or that read would not wait for it.
    s.r->render();
    // Wait until the GPU has finished the frame.
    auto px = s.r->read_pixels(s.probe, zv::gfx::PixelRegion{0, 0, 1, 1});
    benchmark::DoNotOptimize(px);
  }
  state.counters["sprites"] = sprites;
}

// Three counts show how the frame time grows with the sprites; real time counts the wait for the
// GPU too.
BENCHMARK(BM_SpriteFrame)->Arg(200)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
