// Frames of a full-screen scrolling tile map (640 x 480 of 16-pixel tiles on an 80 x 60 map, two
// animations) through the WebGPU renderer offscreen, without any frame pacing: the GPU tile-map pass
// against the same map drawn tile by tile from a tileset too wide for it. Milliseconds per frame.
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

// At 16 pixels a tile the map is 1280 x 960, twice the screen each way, so a scroll below 640 and
// 480 never shows anything outside it.
constexpr std::uint32_t kMapW = 80, kMapH = 60;

std::string bench_dir() {
  char buf[PATH_MAX + 1] = {};
  const ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
  std::string p(buf, n > 0 ? static_cast<size_t>(n) : 0);
  return p.substr(0, p.rfind('/'));
}

// ids stays on the CPU side for draw_tiles, while map holds the same numbers as a texture for the
// GPU pass.
struct MapScene {
  std::unique_ptr<WgpuRenderer> r;
  zv::gfx::TextureId small_set = 0, wide_set = 0, map = 0, probe = 0;
  std::vector<std::int32_t> ids;
  std::string error;
};

// One row of w / 16 opaque tiles. Blue carries the tile's index, so neighbouring tiles differ
// although red starts again every 256 pixels.
std::vector<std::uint8_t> tileset(std::uint32_t w) {
  std::vector<std::uint8_t> px(static_cast<size_t>(w) * 16 * 4);
  for (std::uint32_t y = 0; y < 16; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      auto* p = &px[(y * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y * 16);
      p[2] = static_cast<std::uint8_t>(x / 16);
      p[3] = 255;
    }
  return px;
}

MapScene& map_scene() {
  static MapScene s = [] {
    MapScene sc;
    setenv("EGL_PLATFORM", "surfaceless", 0);
    if (!zv::gfx::wgpu::load_webgpu().ok()) {
      (void)zv::gfx::wgpu::load_webgpu(bench_dir() + "/../_deps/dawn-npm/package/libwebgpu_wrapper.so");
    }
    sc.r = std::make_unique<WgpuRenderer>();
    if (auto st = sc.r->init_offscreen(640, 480, WGPUTextureFormat_RGBA8Unorm); !st) {
      sc.error = st.error();
      return sc;
    }
    // The first 256 columns of both sets hold the same pixels, and the map uses only tiles 1 to
    // 16, so both ways of drawing take the same tile pictures.
    sc.small_set = sc.r->create_texture(256, 16, tileset(256)).value();
    sc.wide_set = sc.r->create_texture(1024, 16, tileset(1024)).value();
    // Row by row, the order in which draw_tiles indexes them. The numbers start at 1: cell (2, 1)
    // gets 13 % 16 + 1 = 14.
    for (std::uint32_t y = 0; y < kMapH; ++y)
      for (std::uint32_t x = 0; x < kMapW; ++x)
        sc.ids.push_back(static_cast<std::int32_t>((x * 5 + y * 3) % 16 + 1));
    sc.map = sc.r->create_texture_from_colors(kMapW, kMapH, sc.ids).value();
    sc.probe = sc.r->create_render_target(1, 1).value();
    return sc;
  }();
  return s;
}

// Must agree with the two animations written out in draw_tiles: tile 1 steps through 1, 2, 3 every
// 100 units of time, and tile 4 through 4, 5 every 250.
const std::vector<float> kAnims = {1, 100, 3, 1, 2, 3, 0, 0, 4, 250, 2, 4, 5, 0, 0, 0};

// The map's visible cells one by one, as the frame builder does when the GPU pass refuses a map.
void draw_tiles(MapScene& s, std::int32_t sx, std::int32_t sy, std::uint32_t t) {
  // Starts at the cell under the top left corner, even if it is partly scrolled off, and stops at
  // the first one beyond the far edge. With sx = 10 that is columns 0 to 40, 41 instead of 40. The
  // casts need sx and sy to be non-negative.
  for (std::uint32_t y = static_cast<std::uint32_t>(sy) / 16;
       y < kMapH && y * 16 < static_cast<std::uint32_t>(sy) + 480; ++y)
    for (std::uint32_t x = static_cast<std::uint32_t>(sx) / 16;
         x < kMapW && x * 16 < static_cast<std::uint32_t>(sx) + 640; ++x) {
      std::int32_t n = s.ids[y * kMapW + x];
      // At t = 250 tile 1 shows as 1 + 250 / 100 = 3. The result is at most 3, so the test for
      // tile 4 below can't catch it again.
      if (n == 1) n = static_cast<std::int32_t>(1 + (t % 300) / 100);
      if (n == 4) n = static_cast<std::int32_t>(4 + (t % 500) / 250);
      // Tile numbers count from 1 but the tileset from 0: tile 14 begins at pixel 208.
      const auto k = static_cast<std::int32_t>(n - 1);
      (void)s.r->draw_texture(s.wide_set, zv::gfx::SourceRect::region(k * 16, 0, 16, 16),
                              zv::gfx::DestRect{static_cast<std::int32_t>(x * 16) - sx,
                                                static_cast<std::int32_t>(y * 16) - sy, 16, 16});
    }
}

void BM_TilemapFrame(benchmark::State& state) {
  MapScene& s = map_scene();
  if (!s.r || !s.error.empty()) {
    state.SkipWithError(("no GPU renderer: " + s.error).c_str());
    return;
  }
  // Argument 0 is the GPU pass and 1 the loop over tiles, in line with the argument's name,
  // tile_by_tile.
  const bool gpu = state.range(0) == 0;
  std::int32_t frame = 0;
  for (auto _ : state) {
    ++frame;
    // One pixel to the right each frame and one down every second frame, wrapping after a screen's
    // length: frame 1000 is at (360, 20). Both ways of drawing get the same scroll and time for
    // the same frame number.
    const std::int32_t sx = frame % 640, sy = (frame / 2) % 480;
    const auto t = static_cast<std::uint32_t>(frame) * 16;
    s.r->clear(0, 0, 0, 255);
    if (gpu) {
      (void)s.r->draw_tilemap(s.small_set, s.map, kMapW, kMapH, 16, 16, 256, 16, sx, sy,
                              zv::gfx::DestRect{0, 0, 640, 480}, t, kAnims, false, false);
    } else {
      draw_tiles(s, sx, sy, t);
    }
    // Both ways only queue their draws up to here, so the cost of submitting and finishing them is
    // timed alike.
    s.r->render();
    auto px = s.r->read_pixels(s.probe, zv::gfx::PixelRegion{0, 0, 1, 1});  // wait for the GPU
    benchmark::DoNotOptimize(px);
  }
  state.SetLabel(gpu ? "gpu pass" : "tile by tile");
}

BENCHMARK(BM_TilemapFrame)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("tile_by_tile")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
