// A game putting 1,000 images per frame (a loaded PNG, every tenth one scaled and turned) through the
// whole player into a window on a private X server. Reports the game's frames per second and the
// images drawn per second.
#include <fstream>

#include "gfx/aseprite.h"
#include "player_frames.h"

namespace {

using namespace zv;

// Sets both the script's loop and the rate counters, so the reported rates stay right when the
// value changes.
constexpr int kFrames = 240;
constexpr int kImagesPerFrame = 1000;

// Each image moves one pixel right per frame and wraps at 620, while its row stays fixed: for i =
// 10 and f = 1 it lands at (371, 110). That one is also scaled and turned, as are 100 of the
// 1,000.
std::string putimage_source() {
  return "SCREEN 640, 480\n"
         "LOADPNG \"ball.png\", \"ball\"\n"
         "FOR f = 1 TO " +
         std::to_string(kFrames) +
         "\n"
         "  BEGIN FRAME\n"
         "  CLS 0\n"
         "  FOR i = 0 TO " +
         std::to_string(kImagesPerFrame - 1) +
         "\n"
         "    IF i MOD 10 = 0 THEN\n"
         "      PUTIMAGE ((i * 37 + f) MOD 620, (i * 11) MOD 460), \"ball\" SCALE(1.5, 1.5) ROTATE(f)\n"
         "    ELSE\n"
         "      PUTIMAGE ((i * 37 + f) MOD 620, (i * 11) MOD 460), \"ball\"\n"
         "    END IF\n"
         "  NEXT\n"
         "  END FRAME\n"
         "NEXT\n"
         "END\n";
}

// The file name must match the one the script loads. If encoding fails, no file is written.
void write_ball(const std::filesystem::path& dir) {
  std::vector<std::uint8_t> px;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      // A disc around (8, 8): (8, 1) has squared distance 49 and is opaque, (0, 8) has 64 and gets
      // alpha 0.
      const bool inside = (x - 8) * (x - 8) + (y - 8) * (y - 8) < 56;
      px.insert(px.end(), {static_cast<std::uint8_t>(x * 16), 200, static_cast<std::uint8_t>(y * 16),
                           static_cast<std::uint8_t>(inside ? 255 : 0)});
    }
  auto png = gfx::encode_png_rgba(16, 16, px);
  if (png.ok())
    std::ofstream(dir / "ball.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
}

void BM_PlayerPutImageFrames(benchmark::State& state) {
  auto times = bench_support::run_window_game(state, putimage_source(), write_ball);
  if (!times) return;
  // Frames of all iterations together, 2 x 240 = 480, to set against the measured seconds.
  const double frames = kFrames * static_cast<double>(state.iterations());
  state.counters["game_fps"] = benchmark::Counter(frames / times->seconds);
  state.counters["presented_fps"] = benchmark::Counter(times->presents / times->seconds);
  state.counters["images_per_s"] = benchmark::Counter(frames * kImagesPerFrame / times->seconds);
}
BENCHMARK(BM_PlayerPutImageFrames)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
