// Where players send their notes: the synthesizer's handle in the player, a recorder in tests.
// Every operation only hands the note on; it never waits and never fails, and it may be called
// from several threads at once (background tunes each play on a thread of their own).
#pragma once

#include <cstdint>

namespace zv::audio {

class NoteSink {
 public:
  virtual ~NoteSink() = default;
  virtual void note_on(uint8_t channel, uint8_t note, double velocity, uint32_t instrument) = 0;
  virtual void note_off(uint8_t channel, uint8_t note) = 0;
  // Silences every voice at once.
  virtual void reset() = 0;
};

}  // namespace zv::audio
