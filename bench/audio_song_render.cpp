// Offline song rendering: a two-minute song of four tracks (lead, bass, chords, a second voice)
// rendered to its WAV image. The counter "x_realtime" is how many seconds of song one second of
// rendering produces; a song is rendered once, before it first plays, while the frame loop waits.
#include <benchmark/benchmark.h>

#include <string>

#include "audio/music_manager.h"

namespace {

using namespace zv::audio;

std::string two_minute_bank() {
  // Eight eighth notes per track at 120 bpm: 1.75 s per repetition, 69 repetitions = 120.75 s.
  return R"({"songs":{"bench":{"name":"bench","tempo":120,"patterns":{"p":{"tracks":[
    [1, 0, 100, 0, "L8 O4 C D E F G A B > C"],
    [2, 33, 100, 0, "L8 O2 C C G G A A G G"],
    [3, 48, 80, 0, "L8 O3 [CEG] [CEG] [FAC] [FAC] [GB] [GB] [CEG] R"],
    [4, 73, 90, 0, "L8 O5 E D C D E E E R"]]}},
    "arrangement":[{"pattern":"p","repeat":69}]}}})";
}

void BM_RenderTwoMinuteFourTrackSong(benchmark::State& state) {
  auto instruments = std::make_shared<SharedInstrumentBank>();
  BankMusicManager music(SynthHandle(std::make_shared<SynthQueue>()), instruments);
  if (!music.load_bank(two_minute_bank()).ok()) {
    state.SkipWithError("bank did not load");
    return;
  }
  size_t bytes = 0;
  for (auto _ : state) {
    auto wav = music.render_song("bench");
    if (!wav.ok()) {
      state.SkipWithError(wav.error().c_str());
      return;
    }
    bytes = wav->size();
    benchmark::DoNotOptimize(wav->data());
  }
  const double song_seconds = static_cast<double>(bytes - 44) / 176400.0;
  state.counters["song_seconds"] = song_seconds;
  state.counters["x_realtime"] =
      benchmark::Counter(song_seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderTwoMinuteFourTrackSong)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
