// The audio back end on SDL2_mixer: sounds decoded within their limits (audio/sdl/sound_decoder.h)
// and played as chunks on SDL_mixer's channels, and the post-mix hook that runs the two callbacks on
// the mixer's thread. It holds the process's reference on SDL's audio subsystem only, so closing
// audio never closes the window.
#pragma once

#include <memory>
#include <vector>

#include "audio/backend.h"

struct Mix_Chunk;

namespace zv::audio {

class Sdl2MixerBackend : public AudioBackend {
 public:
  // Starts SDL's audio subsystem: "Failed to initialize SDL2: " and SDL's text on failure.
  static Result<std::unique_ptr<Sdl2MixerBackend>> create();
  ~Sdl2MixerBackend() override;

  Status open(int32_t sample_rate, int32_t channels) override;
  Result<uint32_t> load_chunk(std::span<const uint8_t> data) override;
  void free_chunk(uint32_t id) override;
  std::optional<SampleDecoder> sample_decoder() override;
  Result<uint32_t> add_chunk(std::vector<uint8_t> samples) override;
  uint64_t chunk_bytes(uint32_t id) const override;
  Result<int32_t> play(uint32_t id, int32_t loops, float volume, float pan) override;
  void halt(int32_t channel) override;
  void halt_all() override;
  void pause(int32_t channel) override;
  void resume(int32_t channel) override;
  void pause_all() override;
  void resume_all() override;
  void set_volume(int32_t channel, float volume) override;
  void set_master_volume(float volume) override;
  bool is_playing(int32_t channel) override;
  Status set_post_mix_1(PostMixCallback callback) override;
  void clear_post_mix_1() override;
  Status set_post_mix_2(PostMixCallback callback) override;
  void clear_post_mix_2() override;
  void close() override;

  bool device_open() const { return open_; }

 private:
  // A loaded sound: SDL_mixer's chunk and the samples it plays, which the chunk does not own.
  struct Chunk {
    Mix_Chunk* chunk = nullptr;
    std::vector<uint8_t> samples;
  };
  Sdl2MixerBackend() = default;
  bool guard() const;
  static void release(Chunk& c);
  std::vector<Chunk> chunks_;
  uint32_t next_id_ = 0;
  bool open_ = false;
};

// SDL_mixer's volume for a linear volume: ×128, truncated toward zero, saturating; NaN gives 0.
int mixer_volume(float volume);
// Left and right panning for a pan from -1 (left) to 1 (right); NaN counts as 0.
struct Panning {
  uint8_t left, right;
};
Panning mixer_panning(float pan);

}  // namespace zv::audio
