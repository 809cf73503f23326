// The live synthesizer: 32 voices that the mixer's thread adds to every mixed buffer. Other
// threads reach it only through SynthHandle, whose sends never wait for the mixer. The render side
// lives in one process-wide slot that the mixer only tries to take, so it never waits either;
// instrument definitions are shared immutable, so starting a note copies and allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "audio/backend.h"
#include "audio/synth/instrument.h"
#include "audio/synth/note_sink.h"
#include "audio/synth/voice_pool.h"
#include "util/result.h"

namespace zv::audio {

inline constexpr size_t kSynthVoices = 32;
inline constexpr double kDefaultSynthVolume = 0.8;

// The game's instruments before the built-in ones. Definitions are immutable once stored; a
// replaced one stays alive with the bank, so no other thread ever frees the last reference.
class SharedInstrumentBank {
 public:
  SharedInstrumentBank();
  std::shared_ptr<const InstrumentDefinition> get(uint32_t number) const;
  void insert(uint32_t number, InstrumentDefinition def);

 private:
  mutable std::mutex lock_;
  std::unordered_map<uint32_t, std::shared_ptr<const InstrumentDefinition>> game_;
  std::unordered_map<uint32_t, std::shared_ptr<const InstrumentDefinition>> builtin_;
  std::vector<std::shared_ptr<const InstrumentDefinition>> retired_;
};

struct SynthMessage {
  enum class Kind : uint8_t { NoteOn, NoteOff, AllNotesOff, Reset, SetVolume, Shutdown };
  Kind kind = Kind::Reset;
  uint8_t channel = 0;
  uint8_t note = 0;
  double value = 0.0;  // velocity of NoteOn, volume of SetVolume
  std::shared_ptr<const InstrumentDefinition> instrument;
};

// The message queue between the senders and the render side.
struct SynthQueue {
  std::mutex lock;
  std::vector<SynthMessage> pending;
  bool open = true;  // false once the synthesizer was shut down or replaced: sends are dropped
  std::shared_ptr<SharedInstrumentBank> bank;
};

// The sending end: cheap to copy, usable from any thread; sends never fail loudly.
class SynthHandle : public NoteSink {
 public:
  explicit SynthHandle(std::shared_ptr<SynthQueue> queue) : queue_(std::move(queue)) {}
  // A note for an instrument that neither the game nor the built-in bank defines is dropped.
  void note_on(uint8_t channel, uint8_t note, double velocity, uint32_t instrument) override;
  void note_off(uint8_t channel, uint8_t note) override;
  void all_notes_off(uint8_t channel);
  void reset() override;
  void set_volume(double volume);
  // Later notes of that number use the new definition; sounding ones keep theirs.
  void define_instrument(uint32_t number, InstrumentDefinition def);

 private:
  friend class Synthesizer;
  void send(SynthMessage m);
  std::shared_ptr<SynthQueue> queue_;
};

// The render side: what the mixer's thread owns while it holds the slot.
struct SynthState {
  explicit SynthState(std::shared_ptr<SynthQueue> q);
  std::shared_ptr<SynthQueue> queue;
  VoicePool voices;
  std::vector<SynthMessage> inbox;  // swapped with the queue's pending list
  double volume = kDefaultSynthVolume;

  // Applies one message to the voices.
  void apply(const SynthMessage& m) noexcept;
  // Takes the queued messages without waiting (none when a sender holds the queue) and applies them.
  void drain() noexcept;
};

// Adds the voices to `count` interleaved 16-bit values, one stereo frame at a time; an odd last
// value is left as it is (its frame still advances the voices).
void mix_voices(VoicePool& voices, double volume, int16_t* samples, size_t count) noexcept;
// Below 0.5 unchanged, above it bends towards ±1.
double soft_clip(double x) noexcept;
// The mixer's sample plus `value` at full scale 32767, clamped to the 16-bit range.
int16_t add_and_clamp(int16_t sample, double value) noexcept;

class Synthesizer {
 public:
  // Fills the process-wide slot with a new render state (replacing an older one) and installs
  // the render as the back end's post-mix callback 1.
  static Result<std::unique_ptr<Synthesizer>> create(AudioBackend& backend);
  ~Synthesizer();
  Synthesizer(const Synthesizer&) = delete;
  Synthesizer& operator=(const Synthesizer&) = delete;

  SynthHandle handle() const { return SynthHandle(queue_); }
  const std::shared_ptr<SharedInstrumentBank>& instrument_bank() const { return queue_->bank; }
  // Silences and drops the render state; later sends through any handle are dropped. Twice does
  // nothing.
  void shutdown();

  // The post-mix render: takes the slot without waiting; a busy or empty slot leaves the buffer.
  static void render(int16_t* samples, size_t count) noexcept;

 private:
  explicit Synthesizer(std::shared_ptr<SynthQueue> q) : queue_(std::move(q)) {}
  std::shared_ptr<SynthQueue> queue_;
  bool active_ = true;
};

}  // namespace zv::audio
