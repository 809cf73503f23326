// The audio engine's only way to the sound device: chunks of decoded samples known by small ids,
// played on mixer channels, and two post-mix callbacks that may change every mixed buffer. The
// SDL2_mixer implementation lives in audio/sdl; tests use a fake.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "util/result.h"

namespace zv::audio {

// Called on the mixer's thread with the mixed output (interleaved stereo, signed 16-bit; `count`
// counts 16-bit values). It must not wait, allocate or throw.
using PostMixCallback = void (*)(int16_t* samples, size_t count) noexcept;

// A device's decoding apart from its chunks, for an engine that decodes off its own thread: both
// functions may run on any thread and hold what they need.
struct SampleDecoder {
  // The bytes of samples the file's header says it decodes to; 0 when it does not say.
  std::function<uint64_t(std::span<const uint8_t>)> declared_bytes;
  // The file's samples in the device's format (the error as load_chunk words it).
  std::function<Result<std::vector<uint8_t>>(std::span<const uint8_t>)> decode;
};

class AudioBackend {
 public:
  virtual ~AudioBackend() = default;
  virtual Status open(int32_t sample_rate, int32_t channels) = 0;
  // Decodes encoded data (WAV, MP3, OGG, FLAC) into a new chunk; the data is not kept.
  virtual Result<uint32_t> load_chunk(std::span<const uint8_t> data) = 0;
  // An unknown or already freed id does nothing.
  virtual void free_chunk(uint32_t id) = 0;
  // How this device's sounds decode apart from load_chunk; none when only load_chunk decodes them.
  virtual std::optional<SampleDecoder> sample_decoder() { return std::nullopt; }
  // A new chunk of the samples a sample_decoder gave.
  virtual Result<uint32_t> add_chunk(std::vector<uint8_t> /*samples*/) { return err("no sample chunks"); }
  // The bytes of decoded samples a chunk holds (0 for an unknown id).
  virtual uint64_t chunk_bytes(uint32_t /*id*/) const { return 0; }
  // Starts the chunk on the first free mixer channel: loops 0 plays once, -1 repeats until halted.
  virtual Result<int32_t> play(uint32_t id, int32_t loops, float volume, float pan) = 0;
  virtual void halt(int32_t channel) = 0;
  virtual void halt_all() = 0;
  virtual void pause(int32_t channel) = 0;
  virtual void resume(int32_t channel) = 0;
  virtual void pause_all() = 0;
  virtual void resume_all() = 0;
  virtual void set_volume(int32_t channel, float volume) = 0;
  virtual void set_master_volume(float volume) = 0;
  virtual bool is_playing(int32_t channel) = 0;
  virtual Status set_post_mix_1(PostMixCallback callback) = 0;
  virtual void clear_post_mix_1() = 0;
  virtual Status set_post_mix_2(PostMixCallback callback) = 0;
  virtual void clear_post_mix_2() = 0;
  virtual void close() = 0;
};

}  // namespace zv::audio
