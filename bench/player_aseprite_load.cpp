// Loading a 64-frame Aseprite file as LOADPNG does before the upload: reading and composing its
// frames into one sheet, then encoding the sheet as PNG. Reports files per second.
#include <benchmark/benchmark.h>

#include "gfx/aseprite.h"
#include "gfx/aseprite_writer.h"

namespace {

using namespace zv::gfx;

// 64 frames of 32 x 32 on two layers: a compressed background cel per frame, and a smaller
// compressed cel above it on every other frame, linked on the rest.
std::vector<std::uint8_t> sixty_four_frames() {
  auto spec = ase_testing::pattern_spec(64, 32, 32, ase_testing::CelKind::Compressed);
  spec.layers.push_back(ase_testing::LayerSpec{1, 0, 0, 200, "top"});
  for (std::uint32_t f = 0; f < 64; ++f) {
    ase_testing::CelSpec c;
    c.frame = f;
    c.layer = 1;
    c.x = static_cast<std::int16_t>(f % 16);
    c.y = 8;
    if (f % 2 == 0) {
      c.kind = ase_testing::CelKind::Compressed;
      c.width = c.height = 12;
      c.pixels.assign(12 * 12 * 4, static_cast<std::uint8_t>(f * 3));
    } else {
      c.kind = ase_testing::CelKind::Linked;
      c.link = static_cast<std::uint16_t>(f - 1);
    }
    spec.cels.push_back(std::move(c));
  }
  return ase_testing::write_aseprite(spec);
}

void BM_AsepriteSheet(benchmark::State& state) {
  const auto file = sixty_four_frames();
  for (auto _ : state) {
    auto sheet = read_aseprite_sheet(file);
    if (!sheet.ok()) {
      state.SkipWithError(sheet.error().c_str());
      return;
    }
    auto png = encode_png_rgba(sheet->sheet_width(), sheet->canvas_height, sheet->rgba);
    benchmark::DoNotOptimize(png);
  }
  state.counters["files_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(file.size()) * state.iterations());
}
BENCHMARK(BM_AsepriteSheet)->Unit(benchmark::kMillisecond);

// The reader alone, without the PNG encoding.
void BM_AsepriteCompose(benchmark::State& state) {
  const auto file = sixty_four_frames();
  for (auto _ : state) benchmark::DoNotOptimize(read_aseprite_sheet(file));
  state.counters["files_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AsepriteCompose)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
