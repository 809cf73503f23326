// The instrument model: one instrument as the synthesizer plays it. The records hold exactly the
// fields of the instrument definition format, in its order; the JSON reader fills them and the
// voice clamps what it takes (see voice.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zv::audio {

enum class Waveform : uint8_t { Sine = 0, Square = 1, Triangle = 2, Sawtooth = 3, Pulse = 4, Noise = 5, Custom = 6 };
enum class LFOType : uint8_t { Vibrato = 0, Tremolo = 1, Pwm = 2, Filter = 3 };
enum class FilterType : uint8_t { Lowpass = 0, Highpass = 1, Bandpass = 2, Notch = 3 };

// A pitch glide from `start` to `end` over `time` seconds: multipliers of the frequency it applies
// to, or frequencies in Hz when `absolute`.
struct PitchEnvelope {
  double start = 1.0;
  double end = 1.0;
  double time = 0.0;
  std::optional<bool> absolute;
};

struct InstrumentLayer {
  Waveform wave = Waveform::Sine;
  double volume = 1.0;
  double detune = 0.0;  // cents
  double octave = 0.0;  // octaves, fractions allowed
  std::optional<double> duty_cycle;
  std::optional<std::vector<double>> harmonics;
  std::optional<PitchEnvelope> pitch_envelope;
};

struct ADSREnvelope {
  double attack = 0.0;
  double decay = 0.0;
  double sustain = 0.0;
  double release = 0.0;
};

// Scales the filter's cutoff during a note: 1 → peak → sustain, back to 1 after note off.
struct FilterEnvelope {
  double attack = 0.0;
  double decay = 0.0;
  double sustain = 0.0;
  double release = 0.0;
  std::optional<double> peak;
};

struct FilterDefinition {
  FilterType type = FilterType::Lowpass;
  double cutoff = 1000.0;  // Hz
  double resonance = 1.0;  // Q
  std::optional<FilterEnvelope> envelope;
};

// The slot decides what an LFO modulates (vibrato: pitch in cents, tremolo: level); `type` is
// carried but not consulted.
struct LFODefinition {
  LFOType type = LFOType::Vibrato;
  double rate = 5.0;  // Hz
  double depth = 0.0;
  std::optional<double> delay;
};

struct InstrumentDefinition {
  std::string name;
  std::vector<InstrumentLayer> layers;
  ADSREnvelope envelope;
  std::optional<FilterDefinition> filter;
  std::optional<LFODefinition> vibrato;
  std::optional<LFODefinition> tremolo;
  std::optional<PitchEnvelope> pitch_envelope;
  // Stored but never heard: the note's velocity replaces it as the voice's gain.
  std::optional<double> volume;
  std::optional<double> pan;
  bool percussion = false;
  std::optional<double> fixed_frequency;  // Hz, only with `percussion`

  // The starting point of every built-in instrument: "Unnamed", one full-volume square layer,
  // ADSR 0.01/0.1/0.7/0.2, volume 1, pan 0.
  static InstrumentDefinition make_default();
};

}  // namespace zv::audio
