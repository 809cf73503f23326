// The second-order filter every voice carries: low-pass, high-pass, band-pass (0 dB peak) or
// notch, in direct form I, with coefficients that can follow a moving cutoff.
#pragma once

#include "audio/synth/instrument.h"
#include "audio/synth/oscillator.h"

namespace zv::audio {

class VoiceFilter {
 public:
  // A never-configured filter: a disabled low-pass at 1000 Hz, q 1.
  explicit VoiceFilter(double sample_rate = kSampleRate);

  // Type, cutoff (clamped to 20 .. fs/2 - 100) and resonance (clamped to 0.1 .. 30) from the
  // definition; enables the filter. The history is left alone.
  void configure(const FilterDefinition& def);
  // New cutoff (clamped), same type and q; the history stays so the filter sweeps smoothly.
  void set_cutoff(double cutoff);
  double process(double x);
  void clear_history() { x1 = x2 = y1 = y2 = 0.0; }

  double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
  double cutoff = 1000.0;
  double q = 1.0;
  double sample_rate;
  double b0 = 0.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
  FilterType type = FilterType::Lowpass;
  bool enabled = false;

 private:
  double clamp_cutoff(double f) const;
  void compute_coefficients();
};

}  // namespace zv::audio
