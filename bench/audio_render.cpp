// The live synthesizer's post-mix render: one mixer buffer of 1024 stereo frames with all 32
// voices sounding, in microseconds. The mixer asks for a buffer every 23.2 ms; the render must
// stay far below that.
#include <benchmark/benchmark.h>

#include <vector>

#include "audio/synthesizer.h"

namespace {

using namespace zv::audio;

// A device that only accepts the render callback.
struct NullBackend : AudioBackend {
  zv::Status open(int32_t, int32_t) override { return {}; }
  zv::Result<uint32_t> load_chunk(std::span<const uint8_t>) override { return zv::err("none"); }
  void free_chunk(uint32_t) override {}
  zv::Result<int32_t> play(uint32_t, int32_t, float, float) override { return zv::err("none"); }
  void halt(int32_t) override {}
  void halt_all() override {}
  void pause(int32_t) override {}
  void resume(int32_t) override {}
  void pause_all() override {}
  void resume_all() override {}
  void set_volume(int32_t, float) override {}
  void set_master_volume(float) override {}
  bool is_playing(int32_t) override { return false; }
  zv::Status set_post_mix_1(PostMixCallback) override { return {}; }
  void clear_post_mix_1() override {}
  zv::Status set_post_mix_2(PostMixCallback) override { return {}; }
  void clear_post_mix_2() override {}
  void close() override {}
};

void BM_SynthesizerRender1024Frames32Voices(benchmark::State& state) {
  NullBackend backend;
  auto synth = std::move(Synthesizer::create(backend)).value();
  SynthHandle handle = synth->handle();
  // Sustaining instruments, so every voice sounds for the whole run: piano, strings, organ...
  for (uint8_t i = 0; i < 32; ++i) handle.note_on(0, static_cast<uint8_t>(36 + i), 0.7, static_cast<uint32_t>(i % 20));
  std::vector<int16_t> buffer(2048, 0);
  Synthesizer::render(buffer.data(), buffer.size());
  for (auto _ : state) {
    Synthesizer::render(buffer.data(), buffer.size());
    benchmark::DoNotOptimize(buffer.data());
  }
}
BENCHMARK(BM_SynthesizerRender1024Frames32Voices)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
