// Large pictures and sounds loaded while a game thread draws frame after frame, through the whole
// player into a window on a private X server (sounds on SDL's silent driver). Reports the frames per
// second shown while the loads run, the longest time between two shown frames, and the peak memory
// of the process (run one benchmark per process, --benchmark_filter, for a peak of its own).
//
//   FramesDuringLoads: three 4096 x 4096 PNG files and two four-minute stereo FLAC files.
//   LongFlac: one legal ten-minute FLAC of 192 kHz and eight channels.
//   FlacUnderThirtyNames: a 16 KB FLAC of 599 seconds at 8 kHz loaded under thirty names (the game
//   ends with the first load refused).
//   EightThreadsLoading: eight game threads each load the same 4096 x 4096 PNG (about 50 MB of busy
//   colours) under one name at once, while the spinning thread draws; their files wait for room
//   among the bytes waiting for the decoder.
#include <sys/resource.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "audio/sdl/sound_files.h"
#include "gfx/aseprite.h"
#include "player_frames.h"

namespace {

using namespace zv;

// A game whose thread clears the screen to a new colour every frame while the main program loads.
std::string game(const std::string& loads) {
  return std::string("SCREEN 640, 480\n") + bench_support::kSpinningThread + "DELAY 300\n" +
         loads +
         "DELAY 300\n"
         "STOP THREAD\n"
         "END\n";
}

void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A side x side picture of busy colours, so that it takes its decoder a while.
void write_picture(const std::filesystem::path& path, std::uint32_t side) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(side) * side * 4);
  std::uint32_t seed = 12345;
  for (std::size_t i = 0; i < px.size(); i += 4) {
    seed = seed * 1103515245u + 12345u;
    px[i] = static_cast<std::uint8_t>(seed >> 24);
    px[i + 1] = static_cast<std::uint8_t>((i / 4) % side);
    px[i + 2] = static_cast<std::uint8_t>((i / 4) / side);
    px[i + 3] = 255;
  }
  auto png = gfx::encode_png_rgba(side, side, px);
  if (png.ok()) write_file(path, *png);
}

double peak_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void report(benchmark::State& state, const bench_support::WindowGameTimes& times) {
  state.counters["presented_fps"] = benchmark::Counter(times.presents / times.seconds);
  state.counters["longest_gap_ms"] = benchmark::Counter(times.longest_gap * 1000.0);
  state.counters["peak_mib"] = benchmark::Counter(peak_mib());
}

void BM_FramesDuringLoads(benchmark::State& state) {
  std::string loads;
  for (int i = 0; i < 3; ++i)
    loads += "LOADPNG \"big" + std::to_string(i) + ".png\", \"big" + std::to_string(i) + "\"\n";
  for (int i = 0; i < 2; ++i)
    loads += "LOADWAV \"song" + std::to_string(i) + ".flac\", \"song" + std::to_string(i) + "\"\n";
  auto times = bench_support::run_window_game(
      state, game(loads),
      [](const std::filesystem::path& dir) {
        for (int i = 0; i < 3; ++i) write_picture(dir / ("big" + std::to_string(i) + ".png"), 4096);
        const auto song = audio::sound_files::encoded_sound(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000, 2, 48000L * 240);
        for (int i = 0; i < 2; ++i) write_file(dir / ("song" + std::to_string(i) + ".flac"), song);
      },
      true);
  if (times) report(state, *times);
}
BENCHMARK(BM_FramesDuringLoads)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_LongFlac(benchmark::State& state) {
  auto times = bench_support::run_window_game(
      state, game("LOADWAV \"long.flac\", \"long\"\n"),
      [](const std::filesystem::path& dir) {
        write_file(dir / "long.flac", audio::sound_files::encoded_sound(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 192000, 8,
                                                                       192000L * 600, true));
      },
      true);
  if (times) report(state, *times);
}
BENCHMARK(BM_LongFlac)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_FlacUnderThirtyNames(benchmark::State& state) {
  std::string loads;
  for (int i = 0; i < 30; ++i) loads += "LOADWAV \"quiet.flac\", \"q" + std::to_string(i) + "\"\n";
  auto times = bench_support::run_window_game(
      state, game(loads),
      [](const std::filesystem::path& dir) {
        write_file(dir / "quiet.flac", audio::sound_files::silent_flac(8000, 599));
      },
      true);
  if (times) report(state, *times);
}
BENCHMARK(BM_FlacUnderThirtyNames)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_EightThreadsLoading(benchmark::State& state) {
  std::string loads = "DIM D(9) AS INTEGER\nSUB LOADER(I)\n  LOADPNG \"big.png\", \"big\"\n  D(I) = 1\nEND SUB\n";
  for (int i = 1; i <= 8; ++i)
    loads += "CALL THREAD LOADER(" + std::to_string(i) + ") AS \"l" + std::to_string(i) + "\"\n";
  loads += "DO\n  DELAY 10\n  N = 0\n  FOR K = 1 TO 8\n    N = N + D(K)\n  NEXT K\nLOOP UNTIL N = 8\n";
  auto times = bench_support::run_window_game(
      state, game(loads), [](const std::filesystem::path& dir) { write_picture(dir / "big.png", 4096); });
  if (times) report(state, *times);
}
BENCHMARK(BM_EightThreadsLoading)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
