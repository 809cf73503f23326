// A fixed pool of voices and the rules that map notes onto them; the live synthesizer keeps 32,
// the offline song renderer 64. The pool is sized once and never grows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/synth/instrument.h"
#include "audio/synth/voice.h"

namespace zv::audio {

class VoicePool {
 public:
  explicit VoicePool(size_t size, double sample_rate = kSampleRate);

  // The voice a new note takes: the first idle one, else the first released one, else voice 0.
  size_t choose_voice() const;
  // Starts the chosen voice with `instrument` and triggers it; a voice taken from a sounding
  // note cuts that note and attacks from the level it had reached. Returns the voice's index.
  size_t note_on(uint8_t channel, uint8_t note, double velocity, const InstrumentDefinition& instrument);
  // Releases the first held voice, in pool order, that plays this channel and note.
  void note_off(uint8_t channel, uint8_t note);
  // Releases every held voice, whatever its channel.
  void all_notes_off();
  // Silences every voice at once, without a release.
  void reset();
  // One frame: the sums of all voices' left and right samples, in pool order.
  StereoSample render_frame();

  size_t size() const { return voices_.size(); }
  Voice& operator[](size_t i) { return voices_[i]; }
  const Voice& operator[](size_t i) const { return voices_[i]; }

 private:
  std::vector<Voice> voices_;
};

}  // namespace zv::audio
