// A full-screen tile map (640 x 480 of 16-pixel tiles, on a 80 x 60 map with two animations)
// scrolled one pixel per frame through the whole player into a window on a private X server.
// The argument is the tileset's width: 256 pixels takes the GPU tile-map pass, 1024 pixels is split
// into pieces and drawn tile by tile. Reports the game's frames per second.
#include <fstream>
#include <sstream>

#include "gfx/aseprite.h"
#include "gfx_statements/install.h"
#include "player_frames.h"

namespace {

using namespace zv;

constexpr int kFrames = 240;

std::string tilemap_source() {
  return "SCREEN 640, 480\n"
         "CREATE MAP(\"map.json\") AS LAYER 1\n"
         "SET LAYER 1\n"
         "FOR f = 1 TO " +
         std::to_string(kFrames) +
         "\n"
         "  SET SCROLL f, f \\ 2\n"
         "  YIELD\n"
         "NEXT\n"
         "END\n";
}

void write_map(const std::filesystem::path& dir, int tileset_width) {
  const int tiles = tileset_width / 16;
  std::vector<std::uint8_t> px;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < tileset_width; ++x)
      px.insert(px.end(), {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y * 16),
                           static_cast<std::uint8_t>(x / 16), 255});
  auto png = gfx::encode_png_rgba(static_cast<std::uint32_t>(tileset_width), 16, px);
  if (png.ok())
    std::ofstream(dir / "tiles.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  std::ostringstream map;
  map << R"({"mapWidth": 80, "mapHeight": 60, "tileWidth": 16, "tileHeight": 16, "tileset": "tiles.png",)"
      << R"( "tilesetAnimations": [{"baseTile": 1, "frames": [1, 2, 3], "frameTime": 100},)"
      << R"( {"baseTile": 4, "frames": [4, 5], "frameTime": 250}], "layers": [{"data": [)";
  for (int y = 0; y < 60; ++y) {
    map << (y ? ", [" : "[");
    for (int x = 0; x < 80; ++x) map << (x ? ", " : "") << (x * 5 + y * 3) % tiles + 1;
    map << "]";
  }
  map << "]}]}";
  std::ofstream(dir / "map.json") << map.str();
}

void BM_PlayerTilemapScroll(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  auto times = bench_support::run_window_game(
      state, tilemap_source(), [width](const std::filesystem::path& dir) { write_map(dir, width); });
  if (!times) return;
  const double frames = kFrames * static_cast<double>(state.iterations());
  state.counters["game_fps"] = benchmark::Counter(frames / times->seconds);
  state.counters["presented_fps"] = benchmark::Counter(times->presents / times->seconds);
}
BENCHMARK(BM_PlayerTilemapScroll)
    ->Arg(256)
    ->Arg(1024)
    ->ArgName("tileset_width")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
