// A music bank's songs played in turn, each rendered by the engine's own music manager and held by
// a device that keeps every chunk's samples in memory: the counters give the decoded sound held
// after the last song (`held_MB`, within the 512 MiB sound budget), the renderings kept (`kept`),
// how many renderings ran and the process's peak resident memory (`peak_MB`). Arguments: songs,
// seconds per song.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine.h"

namespace {

using namespace zv::audio;
using zv::Result;
using zv::Status;

// Keeps each chunk's bytes as a device would keep its samples.
struct HoldingBackend : AudioBackend {
  std::map<uint32_t, std::vector<uint8_t>> chunks;
  uint32_t next = 0;
  Status open(int32_t, int32_t) override { return {}; }
  Result<uint32_t> load_chunk(std::span<const uint8_t> d) override {
    chunks[next] = std::vector<uint8_t>(d.begin() + std::min<size_t>(d.size(), 44), d.end());
    return next++;
  }
  void free_chunk(uint32_t id) override { chunks.erase(id); }
  uint64_t chunk_bytes(uint32_t id) const override {
    auto it = chunks.find(id);
    return it == chunks.end() ? 0 : it->second.size();
  }
  Result<int32_t> play(uint32_t, int32_t, float, float) override { return 0; }
  void halt(int32_t) override {}
  void halt_all() override {}
  void pause(int32_t) override {}
  void resume(int32_t) override {}
  void pause_all() override {}
  void resume_all() override {}
  void set_volume(int32_t, float) override {}
  void set_master_volume(float) override {}
  bool is_playing(int32_t) override { return true; }
  Status set_post_mix_1(PostMixCallback) override { return {}; }
  void clear_post_mix_1() override {}
  Status set_post_mix_2(PostMixCallback) override { return {}; }
  void clear_post_mix_2() override {}
  void close() override {}
};

// `songs` songs of one track of whole notes, each `seconds` long (a pattern of 8 s repeated).
std::string bank(int songs, int seconds) {
  std::string json = R"({"songs":{)";
  for (int i = 0; i < songs; ++i) {
    if (i) json += ",";
    json += "\"S" + std::to_string(i) + R"(":{"name":"s","tempo":120,"patterns":{"p":{"tracks":[[1,0,100,0,"L1 O4 C D E F"]]}},)" +
            R"("arrangement":[{"pattern":"p","repeat":)" + std::to_string(seconds / 8) + "}]}";
  }
  return json + "}}";
}

void BM_SongsPlayedInTurn(benchmark::State& state) {
  const int songs = static_cast<int>(state.range(0));
  const int seconds = static_cast<int>(state.range(1));
  uint64_t held = 0;
  size_t kept = 0;
  for (auto _ : state) {
    auto engine = AudioEngine::create(std::make_unique<HoldingBackend>());
    if (!engine.ok()) {
      state.SkipWithError(engine.error().c_str());
      return;
    }
    AudioEngine& e = **engine;
    if (e.handle_command(AudioCommand::LoadMusicBank{bank(songs, seconds)}).reply) {
      state.SkipWithError("the bank did not load");
      return;
    }
    for (int i = 0; i < songs; ++i) {
      if (auto reply = e.handle_command(AudioCommand::PlayMusic{"S" + std::to_string(i)}).reply) {
        state.SkipWithError("a song did not play");
        return;
      }
      while (e.music_waiting()) {
        for (const AudioEvent& ev : e.update())
          if (ev.is<AudioEvent::Error>()) state.SkipWithError(ev.get<AudioEvent::Error>()->message.c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    held = e.held_sound_bytes();
    kept = 0;
    for (const auto& [name, id] : e.sounds()) kept += name.rfind(kMusicPrefix, 0) == 0;
  }
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  state.counters["held_MB"] = static_cast<double>(held) / 1e6;
  state.counters["kept"] = static_cast<double>(kept);
  state.counters["peak_MB"] = static_cast<double>(use.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_SongsPlayedInTurn)
    ->Args({8, 32})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
