// One sounding note: configured from an instrument (start), begun for a note (trigger), released,
// reset, and rendered one stereo sample at a time. Everything runs in f64 at a fixed sample rate.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "audio/synth/instrument.h"
#include "audio/synth/oscillator.h"
#include "audio/synth/voice_filter.h"

namespace zv::audio {

enum class VoiceState : uint8_t { Idle = 0, Held = 1, Released = 2 };
enum class EnvelopeStage : uint8_t { Idle = 0, Attack = 1, Decay = 2, Sustain = 3, Release = 4, Off = 5 };
enum class SweepState : uint8_t { Idle = 0, Running = 1, Absent = 2 };

struct StereoSample {
  double left = 0.0;
  double right = 0.0;
};

// 440 · 2^((note − 69) / 12) Hz.
double note_frequency(int note);

struct PitchSweep {
  double start = 1.0;
  double end = 1.0;
  double time = 0.001;
  double elapsed = 0.0;
  double sample_rate = kSampleRate;
  bool absolute = false;
  SweepState state = SweepState::Absent;

  void configure(const std::optional<PitchEnvelope>& env, double rate);
  // The sweep's value for one sample (advances `elapsed`; ends the sweep once it is through).
  double step();
  // The frequency after this sweep, from the frequency `f` it applies to.
  double apply(double f);
};

struct Lfo {
  double rate = 5.0;
  double depth = 10.0;
  double delay = 0.0;
  double phase = 0.0;
  double time = 0.0;
  double sample_rate = kSampleRate;
  bool enabled = false;

  void configure(const std::optional<LFODefinition>& def);
  // One sample: false while delayed (no modulation, the phase holds); otherwise the fade-in
  // factor and sin(2π·phase) after the phase step.
  bool step(double& fade, double& sine);
};

struct AmpEnvelope {
  double attack = 0.01;
  double decay = 0.1;
  double sustain = 0.7;
  double release = 0.2;
  double level = 0.0;
  double release_level = 0.0;
  double sample_rate = kSampleRate;
  EnvelopeStage stage = EnvelopeStage::Idle;

  double step();
};

struct CutoffEnvelope {
  double attack = 0.001;
  double decay = 0.001;
  double sustain = 1.0;
  double release = 0.001;
  double peak = 1.0;
  double base_cutoff = 1000.0;
  double level = 1.0;
  double release_level = 1.0;
  double sample_rate = kSampleRate;
  EnvelopeStage stage = EnvelopeStage::Off;

  double step();
};

struct VoiceLayer {
  Oscillator oscillator;
  PitchSweep pitch_sweep;
  double volume = 1.0;
  double detune = 0.0;
  double octave = 0.0;
  // 2^octave and 2^(detune/1200), fixed while the layer plays.
  double octave_factor = 1.0;
  double detune_factor = 1.0;
};

class Voice {
 public:
  explicit Voice(double sample_rate = kSampleRate);

  void start(const InstrumentDefinition& def);
  // Sizes the layer storage for instruments of up to `max_layers` layers with up to
  // `max_harmonics` custom harmonics, so that starting such notes later allocates nothing.
  void reserve(size_t max_layers, size_t max_harmonics);
  void trigger(uint8_t channel, uint8_t note, double velocity);
  void release();
  void reset();
  StereoSample render_sample();

  VoiceState state = VoiceState::Idle;
  uint8_t channel = 0;
  uint8_t note = 0;
  double frequency = 440.0;
  double gain = 1.0;
  double pan = 0.0;
  double sample_rate;
  bool percussion = false;
  std::optional<double> fixed_frequency;
  std::vector<VoiceLayer> layers;
  PitchSweep pitch_sweep;
  Lfo vibrato;
  Lfo tremolo;
  VoiceFilter filter;
  CutoffEnvelope cutoff_envelope;
  AmpEnvelope amp_envelope;

 private:
  void set_pan(double p);
  // cos and sin of the pan angle, fixed while the note plays.
  double pan_left_ = 0.0;
  double pan_right_ = 0.0;
  // Layers a smaller instrument left unused, kept with their storage for the next larger one.
  std::vector<VoiceLayer> spare_layers_;
};

// The note number of a name such as "C#4", "Db4", "bb3", "C-1" or "c" (octave 4), or none.
std::optional<uint8_t> parse_note_name(std::string_view text);

}  // namespace zv::audio
