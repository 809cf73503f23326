// One layer's oscillator: seven waves at a frequency that may change on every sample. Square,
// pulse and sawtooth soften their edges with a polynomial band-limited step; noise is a 15-bit
// shift register clocked at the note's frequency.
#pragma once

#include <cstdint>
#include <vector>

#include "audio/synth/instrument.h"

namespace zv::audio {

inline constexpr double kSampleRate = 44100.0;

struct Oscillator {
  Waveform wave = Waveform::Sine;
  double phase = 0.0;       // cycles, 0 <= phase < 1
  double phase_step = 0.0;  // cycles per sample of the latest call
  double sample_rate = kSampleRate;
  double duty = 0.5;
  std::vector<double> harmonics;  // amplitude of harmonic 1, 2, 3, ...
  uint16_t noise_register = 1;
  double noise_clock = 0.0;
  double noise_value = 0.0;

  // Back to the state of a note start: phase 0, noise register 1, no noise output yet.
  void restart() {
    phase = 0.0;
    noise_clock = 0.0;
    noise_value = 0.0;
    noise_register = 1;
  }
};

// One sample at `frequency` Hz (belonging to the phase before the step), then one sample period
// on. A frequency that is infinite or not a number gives 0.0 and leaves the oscillator as it was.
double render_oscillator(Oscillator& osc, double frequency);

// Edge correction for phase t in [0, 1) and step s: a quadratic ramp within one step of the edge.
double poly_blep(double t, double s);

// The noise register after `count` shifts (the register repeats every 32767 shifts).
uint16_t advance_noise_register(uint16_t reg, uint64_t count);

}  // namespace zv::audio
