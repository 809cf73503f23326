// Frames drawn through game shaders by the WebGPU renderer (OpenGL ES over llvmpipe without a
// GPU): many sprites each with its own shader instance, and one full-screen layer shader.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "gfx/wgpu/wgpu_loader.h"
#include "gfx/wgpu/wgpu_renderer.h"
#include "shaders/builtin_shaders.h"

namespace {

using zv::gfx::WgpuRenderer;

// A tint by one parameter, in the form the SHADER statement generates.
std::string tint_wgsl() {
  // The mix weight swings between 0 and amount as the sine runs from -1 to 1: with amount 0.5 a
  // pixel moves between its own colour and halfway to opaque red. VertexOutput, the sampler and
  // uniforms are not declared here, so the prelude must come first.
  return zv::shaders::layer_shader_prelude() + R"(@fragment
fn fs_main(in: VertexOutput) -> @location(0) vec4<f32> {
    let IMAGE = textureSample(sprite_texture, sprite_sampler, in.uv);
    let amount = uniforms.params[0].x;
    return mix(IMAGE, vec4<f32>(1.0, 0.0, 0.0, 1.0), amount * (0.5 + 0.5 * sin(uniforms.time)));
}
)";
}

// readlink writes no terminating zero, so the string takes its length from n. A failed call gives
// an empty string, and substr then returns it empty as well.
std::string program_dir() {
  char buf[PATH_MAX + 1] = {};
  const ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
  std::string p(buf, n > 0 ? static_cast<size_t>(n) : 0);
  return p.substr(0, p.rfind('/'));
}

struct Scene {
  std::unique_ptr<WgpuRenderer> r;
  zv::gfx::TextureId sprite = 0, screen = 0, probe = 0;
  std::string error;
};

// Built once, on the first call, and shared by both benchmarks, so whatever one of them sets on
// the renderer is still there for the next.
Scene& scene() {
  static Scene s = [] {
    Scene sc;
    // The last argument 0 keeps a value the user has already set. This comes before the library is
    // loaded and the device is made, so that EGL can see it.
    setenv("EGL_PLATFORM", "surfaceless", 0);
    if (!zv::gfx::wgpu::load_webgpu().ok()) {
      (void)zv::gfx::wgpu::load_webgpu(program_dir() + "/../_deps/dawn-npm/package/libwebgpu_wrapper.so");
    }
    sc.r = std::make_unique<WgpuRenderer>();
    if (auto st = sc.r->init_offscreen(640, 480, WGPUTextureFormat_RGBA8Unorm); !st) {
      sc.error = st.error();
      return sc;
    }
    // Both benchmarks find the shader by this name. AMOUNT is given index 0, the slot the WGSL
    // reads as params[0].x.
    if (auto st = sc.r->create_shader("Tint", tint_wgsl(), {{"AMOUNT", 0}}, {}, {}); !st) {
      sc.error = st.error();
      return sc;
    }
    // All four channels get 200, alpha included, so the sprite is partly transparent.
    std::vector<std::uint8_t> px(32 * 32 * 4, 200);
    sc.sprite = sc.r->create_texture(32, 32, px).value();
    std::vector<std::uint8_t> full(640 * 480 * 4, 120);
    sc.screen = sc.r->create_texture(640, 480, full).value();
    sc.probe = sc.r->create_render_target(1, 1).value();
    return sc;
  }();
  return s;
}

// Reading back needs the finished result, so the time covers the GPU's work and not just the
// queueing. One pixel keeps the copy itself small.
void finish_frame(Scene& s) {
  s.r->render();
  auto px = s.r->read_pixels(s.probe, zv::gfx::PixelRegion{0, 0, 1, 1});  // waits for the GPU
  benchmark::DoNotOptimize(px);
}

// The shader instances are made before the timed loop, so a frame pays only for refreshing and
// drawing them.
void BM_SpriteShaderInstances(benchmark::State& state) {
  Scene& s = scene();
  if (!s.error.empty()) {
    state.SkipWithError(("no GPU renderer: " + s.error).c_str());
    return;
  }
  // The number serves as instance id and draw tag, both 16 bits wide, so an argument above 65535
  // would be cut.
  const auto sprites = static_cast<std::uint16_t>(state.range(0));
  for (std::uint16_t i = 0; i < sprites; ++i)
    (void)s.r->set_sprite_shader(i, "Tint", {{"AMOUNT", static_cast<float>(i % 10) / 10.0f}}, {});
  for (auto _ : state) {
    s.r->clear(20, 20, 40, 255);
    // As the engine does every frame: refresh each instance's uniforms, then queue the sprites.
    for (std::uint16_t i = 0; i < sprites; ++i) (void)s.r->update_sprite_shader_params(i, {}, 0);
    // The tag has to be set before the draw it belongs to. The moduli are 640 - 32 and 480 - 32,
    // which keeps each sprite fully on the screen: sprite 20 lands at (740 % 608, 1060 % 448) =
    // (132, 164).
    for (std::uint16_t i = 0; i < sprites; ++i) {
      s.r->set_draw_tag16(i);
      (void)s.r->draw_texture(s.sprite, zv::gfx::SourceRect::whole(),
                              zv::gfx::DestRect{(i * 37) % 608, (i * 53) % 448, 32, 32});
    }
    s.r->set_draw_tag16(std::nullopt);
    finish_frame(s);
  }
  // The renderer outlives this call, so the instances are taken off again before another run or
  // benchmark uses it.
  for (std::uint16_t i = 0; i < sprites; ++i) (void)s.r->set_sprite_shader(i, std::nullopt, {}, {});
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// One draw covers all 307,200 pixels, so the cost lies in the fragment shader rather than in the
// number of draws.
void BM_FullScreenLayerShader(benchmark::State& state) {
  Scene& s = scene();
  if (!s.error.empty()) {
    state.SkipWithError(("no GPU renderer: " + s.error).c_str());
    return;
  }
  (void)s.r->set_layer_shader(1, "Tint", {{"AMOUNT", 1.0f}}, {});
  for (auto _ : state) {
    s.r->clear(0, 0, 0, 255);
    (void)s.r->update_layer_shader_params(1, {}, 0);
    // Must equal the layer number given to set_layer_shader above.
    s.r->set_draw_tag8(1);
    (void)s.r->draw_texture(s.screen, zv::gfx::SourceRect::whole(), zv::gfx::DestRect{0, 0, 640, 480});
    s.r->set_draw_tag8(std::nullopt);
    finish_frame(s);
  }
  (void)s.r->set_layer_shader(1, std::nullopt, {}, {});
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Wall-clock time, because waiting for the GPU uses little processor time in this thread; the fps
// rate is divided by the same clock.
BENCHMARK(BM_SpriteShaderInstances)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FullScreenLayerShader)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
