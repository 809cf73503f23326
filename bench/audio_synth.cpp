// Voice rendering cost: voice-samples per second for a sine voice, "Strings" (four layers and
// vibrato), "Explosion" (a cutoff envelope recomputing the filter on every sample) and a noise
// voice, and the share of one core that a full live pool of 32 voices takes.
#include <benchmark/benchmark.h>

#include "audio/synth/instrument_bank.h"
#include "audio/synth/voice.h"
#include "audio/synth/voice_pool.h"

namespace {

using namespace zv::audio;

const InstrumentBank& bank() {
  static const InstrumentBank b = InstrumentBank::new_default();
  return b;
}

InstrumentDefinition noise_voice() {
  InstrumentDefinition d = InstrumentDefinition::make_default();
  d.name = "Noise";
  d.layers[0].wave = Waveform::Noise;
  return d;
}

void report(benchmark::State& state, double voice_samples) {
  state.counters["voice_samples_per_s"] = benchmark::Counter(voice_samples, benchmark::Counter::kIsRate);
  state.counters["voices_at_44100"] = benchmark::Counter(voice_samples / 44100.0, benchmark::Counter::kIsRate);
  state.counters["voices_at_48000"] = benchmark::Counter(voice_samples / 48000.0, benchmark::Counter::kIsRate);
}

void render_voice(benchmark::State& state, const InstrumentDefinition& def) {
  constexpr int kBlock = 1024;
  Voice v;
  v.start(def);
  v.trigger(0, 60, 0.8);
  double sink = 0.0;
  for (auto _ : state) {
    for (int i = 0; i < kBlock; ++i) sink += v.render_sample().left;
    benchmark::DoNotOptimize(sink);
  }
  report(state, static_cast<double>(state.iterations()) * kBlock);
}

void BM_SineVoice(benchmark::State& state) { render_voice(state, *bank().get(0)); }
void BM_Strings14(benchmark::State& state) { render_voice(state, *bank().get(14)); }
void BM_Explosion41(benchmark::State& state) { render_voice(state, *bank().get(41)); }
void BM_NoiseVoice(benchmark::State& state) { render_voice(state, noise_voice()); }

// A live pool with every voice sounding one instrument; core_share is the CPU time per second
// of 44100 Hz output (0.25 = a quarter of one core).
void pool_of_32(benchmark::State& state, uint32_t instrument) {
  constexpr int kBlock = 1024;
  VoicePool pool(32);
  for (int i = 0; i < 32; ++i) pool.note_on(0, static_cast<uint8_t>(40 + i), 0.5, *bank().get(instrument));
  double sink = 0.0;
  for (auto _ : state) {
    for (int i = 0; i < kBlock; ++i) sink += pool.render_frame().left;
    benchmark::DoNotOptimize(sink);
  }
  const double frames = static_cast<double>(state.iterations()) * kBlock;
  report(state, frames * 32);
  state.counters["core_share_at_44100"] =
      benchmark::Counter(frames / 44100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["core_share_at_48000"] =
      benchmark::Counter(frames / 48000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Pool32Strings14(benchmark::State& state) { pool_of_32(state, 14); }
void BM_Pool32Explosion41(benchmark::State& state) { pool_of_32(state, 41); }

}  // namespace

BENCHMARK(BM_SineVoice);
BENCHMARK(BM_Strings14);
BENCHMARK(BM_Explosion41);
BENCHMARK(BM_NoiseVoice);
BENCHMARK(BM_Pool32Strings14);
BENCHMARK(BM_Pool32Explosion41);

BENCHMARK_MAIN();
