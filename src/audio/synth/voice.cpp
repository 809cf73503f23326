/*
 * Turns an instrument definition and a note into stereo samples. start() copies the definition
 * into the voice with its ranges clamped, trigger() sets the note and sets the envelopes, sweeps
 * and LFOs going, and render_sample() then moves them on by one sample per call. start() has to
 * come before trigger(), as it overwrites the gain and puts the sweeps back to waiting. After
 * release() the voice sounds on until its amplitude envelope reaches Off, and the next render call
 * makes it idle.
 */
#include "audio/synth/voice.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zv::audio {

// Twelve notes double the frequency: 57 gives 220 Hz, 69 gives 440 and 81 gives 880.
double note_frequency(int note) { return 440.0 * std::exp2((note - 69) / 12.0); }

// ---- pitch sweep ----

void PitchSweep::configure(const std::optional<PitchEnvelope>& env, double rate) {
  if (!env) {
    // Absent, unlike Idle, means there is no sweep at all: trigger() and reset() pass over it and
    // apply() returns its input.
    state = SweepState::Absent;
    return;
  }
  start = env->start;
  end = env->end;
  // The floor keeps the division by time in step() away from zero.
  time = std::max(env->time, 0.001);
  elapsed = 0.0;
  sample_rate = rate;
  absolute = env->absolute.value_or(false);
  state = SweepState::Idle;
}

double PitchSweep::step() {
  // Time moves first, so the first value is already one sample into the sweep.
  elapsed += 1.0 / sample_rate;
  const double t = std::min(elapsed / time, 1.0);
  double v;
  // Two positive ends sweep by equal ratios, which the ear hears as an even glide: from 1 to 4 the
  // halfway value is 2, not 2.5. An end of 0 or below has no such ratio and gets a straight line;
  // a start of 0 or below goes to the end value at once.
  if (start > 0.0 && end > 0.0) {
    v = start * std::pow(end / start, t);
  } else if (start > 0.0) {
    v = start + (end - start) * t;
  } else {
    v = end;
  }
  if (t >= 1.0) state = SweepState::Idle;
  return v;
}

double PitchSweep::apply(double f) {
  switch (state) {
    case SweepState::Running: {
      const double v = step();
      return absolute ? v : f * v;
    }
    case SweepState::Idle:
      // Once over, an absolute sweep holds its end frequency, while a relative one leaves f
      // unscaled.
      return absolute ? end : f;
    case SweepState::Absent:
      break;
  }
  return f;
}

// ---- LFO ----

void Lfo::configure(const std::optional<LFODefinition>& def) {
  if (!def) {
    enabled = false;
    return;
  }
  rate = std::clamp(def->rate, 0.01, 50.0);
  depth = def->depth;
  delay = std::max(def->delay.value_or(0.0), 0.0);
  enabled = true;
}

bool Lfo::step(double& fade, double& sine) {
  const double dt = 1.0 / sample_rate;
  time += dt;
  // During the delay fade and sine stay unwritten, so the caller must not use them after a false.
  if (delay > time) return false;
  // The modulation fades in over 50 ms after the delay: 10 ms in, fade is 0.2.
  const double ramp = (time - delay) / 0.05;
  fade = ramp < 1.0 ? ramp : 1.0;
  phase += rate * dt;
  while (phase >= 1.0) phase -= 1.0;
  sine = std::sin(2.0 * std::numbers::pi * phase);
  return true;
}

// ---- envelopes ----

double AmpEnvelope::step() {
  const double dt = 1.0 / sample_rate;
  switch (stage) {
    case EnvelopeStage::Attack:
      // The attack time is that of a full rise from 0 to 1; a voice that starts at 0.5 needs half
      // of it.
      level += dt / attack;
      if (level >= 1.0) {
        level = 1.0;
        stage = EnvelopeStage::Decay;
      }
      break;
    case EnvelopeStage::Decay:
      // With a sustain of 1 the step is 0, and the test below moves on to Sustain at the first
      // sample.
      level -= (1.0 - sustain) * dt / decay;
      if (level <= sustain) {
        level = sustain;
        stage = EnvelopeStage::Sustain;
      }
      break;
    case EnvelopeStage::Sustain:
      level = sustain;
      break;
    case EnvelopeStage::Release:
      // The slope scales with the level at release, so a fall from 0.3 takes as long as one from
      // 1.
      level -= release_level * dt / release;
      if (level <= 0.0) {
        level = 0.0;
        stage = EnvelopeStage::Off;
      }
      break;
    case EnvelopeStage::Idle:
    case EnvelopeStage::Off:
      level = 0.0;
      break;
  }
  return level;
}

double CutoffEnvelope::step() {
  const double dt = 1.0 / sample_rate;
  switch (stage) {
    case EnvelopeStage::Attack:
      // The level here is a factor on the base cutoff and rises from 1, not 0. A peak of 1 or less
      // is taken over at the first sample.
      level += (peak - 1.0) * dt / attack;
      if (level >= peak) {
        level = peak;
        stage = EnvelopeStage::Decay;
      }
      break;
    case EnvelopeStage::Decay:
      level -= (peak - sustain) * dt / decay;
      if (level <= sustain) {
        level = sustain;
        stage = EnvelopeStage::Sustain;
      }
      break;
    case EnvelopeStage::Sustain:
      level = sustain;
      break;
    case EnvelopeStage::Release:
      // The fall aims at 0 but stops at 1, the plain cutoff: from a level of 2 it ends after half
      // the release time.
      level -= release_level * dt / release;
      if (level <= 1.0) {
        level = 1.0;
        stage = EnvelopeStage::Idle;
      }
      break;
    case EnvelopeStage::Idle:
    case EnvelopeStage::Off:
      break;
  }
  return level;
}

// ---- voice ----

Voice::Voice(double rate) : sample_rate(rate), filter(rate) {
  pitch_sweep.sample_rate = rate;
  // start() does not pass a rate to the LFOs or the amplitude envelope, so they rely on the one
  // set here.
  vibrato.sample_rate = rate;
  tremolo.sample_rate = rate;
  cutoff_envelope.sample_rate = rate;
  amp_envelope.sample_rate = rate;
  set_pan(0.0);
}

void Voice::set_pan(double p) {
  pan = p;
  // Maps -1..1 to a quarter circle, so the squares of both gains add up to 1: centre gives about
  // 0.707 on each side, -1 gives left only.
  const double angle = (pan + 1.0) * std::numbers::pi / 4.0;
  pan_left_ = std::cos(angle);
  pan_right_ = std::sin(angle);
}

void Voice::reserve(size_t max_layers, size_t max_harmonics) {
  layers.reserve(max_layers);
  spare_layers_.reserve(max_layers);
  // Active and spare layers count together, since start() only moves layers between the two lists.
  while (layers.size() + spare_layers_.size() < max_layers) {
    VoiceLayer layer;
    layer.oscillator.harmonics.reserve(max_harmonics);
    spare_layers_.push_back(std::move(layer));
  }
  for (VoiceLayer& layer : layers) layer.oscillator.harmonics.reserve(max_harmonics);
}

void Voice::start(const InstrumentDefinition& def) {
  // Layers. Unused layers move to the spare list with their storage and come back from it, so
  // only an instrument larger than any before grows anything.
  while (layers.size() > def.layers.size()) {
    // A layer is kept only while the spare list has room, so retiring one never allocates; without
    // reserve() it may be dropped with its storage.
    if (spare_layers_.size() < spare_layers_.capacity()) spare_layers_.push_back(std::move(layers.back()));
    layers.pop_back();
  }
  while (layers.size() < def.layers.size()) {
    if (spare_layers_.empty()) {
      layers.emplace_back();
    } else {
      layers.push_back(std::move(spare_layers_.back()));
      spare_layers_.pop_back();
    }
  }
  for (size_t i = 0; i < def.layers.size(); ++i) {
    const InstrumentLayer& src = def.layers[i];
    VoiceLayer& layer = layers[i];
    Oscillator& osc = layer.oscillator;
    osc.wave = src.wave;
    osc.duty = std::clamp(src.duty_cycle.value_or(0.5), 0.01, 0.99);
    // assign() and clear() both keep the vector's capacity, which is what makes recycled layers
    // worth having.
    if (src.harmonics) osc.harmonics.assign(src.harmonics->begin(), src.harmonics->end());
    else osc.harmonics.clear();
    osc.sample_rate = sample_rate;
    osc.restart();
    layer.pitch_sweep.configure(src.pitch_envelope, sample_rate);
    layer.volume = src.volume;
    layer.detune = src.detune;
    layer.octave = src.octave;
    layer.octave_factor = std::exp2(src.octave);
    // Detune is in cents, 1200 to the octave. Both powers are taken here once instead of at every
    // sample.
    layer.detune_factor = std::exp2(src.detune / 1200.0);
  }

  // Amplitude envelope; level and stage carry over, so a stolen voice attacks from where it was.
  amp_envelope.attack = std::max(def.envelope.attack, 0.0001);
  // The floors on the times keep the divisions in AmpEnvelope::step() finite.
  amp_envelope.decay = std::max(def.envelope.decay, 0.0001);
  amp_envelope.sustain = std::clamp(def.envelope.sustain, 0.0, 1.0);
  amp_envelope.release = std::max(def.envelope.release, 0.0001);

  pitch_sweep.configure(def.pitch_envelope, sample_rate);

  if (!def.filter) {
    filter.enabled = false;
    cutoff_envelope.stage = EnvelopeStage::Off;
  } else {
    filter.configure(*def.filter);
    // Otherwise the last samples of the voice's previous note would ring into this one.
    filter.clear_history();
    if (!def.filter->envelope) {
      // Off marks a filter without an envelope; trigger(), release() and reset() leave that stage
      // alone, so the cutoff stays put.
      cutoff_envelope.stage = EnvelopeStage::Off;
    } else {
      const FilterEnvelope& fe = *def.filter->envelope;
      cutoff_envelope.attack = std::max(fe.attack, 0.001);
      cutoff_envelope.decay = std::max(fe.decay, 0.001);
      cutoff_envelope.release = std::max(fe.release, 0.001);
      cutoff_envelope.sustain = std::clamp(fe.sustain, 0.0, 2.0);
      cutoff_envelope.peak = std::clamp(fe.peak.value_or(1.0), 0.1, 10.0);
      // Kept unclamped, because set_cutoff() clamps the product of base and level at each sample.
      cutoff_envelope.base_cutoff = def.filter->cutoff;
      cutoff_envelope.level = 1.0;
      cutoff_envelope.release_level = 1.0;
      cutoff_envelope.sample_rate = sample_rate;
      cutoff_envelope.stage = EnvelopeStage::Idle;
    }
  }

  vibrato.configure(def.vibrato);
  tremolo.configure(def.tremolo);
  set_pan(def.pan.value_or(0.0));
  percussion = def.percussion;
  fixed_frequency = def.fixed_frequency;
  // The note's velocity replaces this in trigger().
  gain = def.volume.value_or(1.0);
}

void Voice::trigger(uint8_t ch, uint8_t n, double velocity) {
  channel = ch;
  note = n;
  frequency = note_frequency(n);
  gain = velocity;
  state = VoiceState::Held;
  // Only the stage changes: the level is left as it is, so a voice taken over while sounding does
  // not drop to silence first.
  amp_envelope.stage = EnvelopeStage::Attack;
  if (pitch_sweep.state != SweepState::Absent) {
    pitch_sweep.elapsed = 0.0;
    pitch_sweep.state = SweepState::Running;
  }
  if (cutoff_envelope.stage != EnvelopeStage::Off) {
    cutoff_envelope.stage = EnvelopeStage::Attack;
    cutoff_envelope.level = 1.0;
  }
  vibrato.phase = vibrato.time = 0.0;
  tremolo.phase = tremolo.time = 0.0;
  for (VoiceLayer& layer : layers) {
    layer.oscillator.restart();
    if (layer.pitch_sweep.state != SweepState::Absent) {
      layer.pitch_sweep.elapsed = 0.0;
      layer.pitch_sweep.state = SweepState::Running;
    }
  }
}

void Voice::release() {
  state = VoiceState::Released;
  if (amp_envelope.stage != EnvelopeStage::Idle && amp_envelope.stage != EnvelopeStage::Off) {
    // The release slope is worked out from this level, so it must be stored as the stage changes.
    amp_envelope.release_level = amp_envelope.level;
    amp_envelope.stage = EnvelopeStage::Release;
  }
  if (cutoff_envelope.stage != EnvelopeStage::Off) {
    cutoff_envelope.release_level = cutoff_envelope.level;
    cutoff_envelope.stage = EnvelopeStage::Release;
  }
}

// Silences the voice at once, with no release phase, but keeps its instrument settings. The zero
// level makes the next note attack from silence.
void Voice::reset() {
  state = VoiceState::Idle;
  amp_envelope.stage = EnvelopeStage::Idle;
  amp_envelope.level = 0.0;
  amp_envelope.release_level = 0.0;
  if (pitch_sweep.state != SweepState::Absent) {
    pitch_sweep.elapsed = 0.0;
    pitch_sweep.state = SweepState::Idle;
  }
  for (VoiceLayer& layer : layers) {
    if (layer.pitch_sweep.state != SweepState::Absent) {
      layer.pitch_sweep.elapsed = 0.0;
      layer.pitch_sweep.state = SweepState::Idle;
    }
  }
  if (cutoff_envelope.stage != EnvelopeStage::Off) {
    cutoff_envelope.stage = EnvelopeStage::Idle;
    cutoff_envelope.level = 1.0;
  }
  vibrato.phase = vibrato.time = 0.0;
  tremolo.phase = tremolo.time = 0.0;
  for (VoiceLayer& layer : layers) layer.oscillator.restart();
  filter.clear_history();
}

StereoSample Voice::render_sample() {
  if (state == VoiceState::Idle) return {};
  // Tested before rendering, so the voice turns idle, and free for a new note, one call after its
  // envelope ended.
  if (amp_envelope.stage == EnvelopeStage::Off) {
    state = VoiceState::Idle;
    return {};
  }

  double f = (percussion && fixed_frequency) ? *fixed_frequency : frequency;
  // The order matters: voice sweep, vibrato, layer sweep, then octave and detune. An absolute
  // layer sweep therefore replaces the pitch found so far but is still shifted by the layer's
  // octave and detune.
  f = pitch_sweep.apply(f);
  double fade = 0.0, sine = 0.0;
  // A delayed vibrato's offset is 0 and 2^0 is exactly 1, so it skips the power.
  if (vibrato.enabled && vibrato.step(fade, sine)) {
    const double offset = fade * sine;
    // Depth is in cents: 1200 swings the pitch an octave up and down.
    f = f * std::exp2(offset * vibrato.depth / 1200.0);
  }

  double sum = 0.0;
  for (VoiceLayer& layer : layers) {
    double lf = layer.pitch_sweep.apply(f);
    lf = lf * layer.octave_factor * layer.detune_factor;
    sum += render_oscillator(layer.oscillator, lf) * layer.volume;
  }
  // Dividing by the root of the count keeps stacked layers from growing too loud: four layers are
  // halved.
  if (layers.size() >= 2) sum = sum / std::sqrt(static_cast<double>(layers.size()));

  double x = sum;
  if (filter.enabled) {
    if (cutoff_envelope.stage != EnvelopeStage::Off) {
      const double m = cutoff_envelope.step();
      filter.set_cutoff(cutoff_envelope.base_cutoff * m);
    }
    x = filter.process(sum);
  }

  x = x * amp_envelope.step();
  // Depth is a share of the volume: 0.5 swings it between 0.5 and 1.5. A delayed tremolo leaves
  // the vibrato's values in fade and sine, and the condition keeps them out.
  if (tremolo.enabled && tremolo.step(fade, sine)) x = x * (1.0 + tremolo.depth * fade * sine);
  x = x * gain;
  return {x * pan_left_, x * pan_right_};
}

// ---- note names ----

std::optional<uint8_t> parse_note_name(std::string_view text) {
  std::string up(text);
  for (char& c : up)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (up.empty()) return std::nullopt;
  // Semitones above C, as octaves begin at C while the letters begin at A.
  static constexpr int kSemitone[] = {9, 11, 0, 2, 4, 5, 7};  // A..G
  if (up[0] < 'A' || up[0] > 'G') return std::nullopt;
  const int semitone = kSemitone[up[0] - 'A'];

  size_t pos = 1;
  int accidental = 0;
  if (pos < up.size()) {
    const char c = up[pos];
    if (c == '#' || c == '+') {
      accidental = 1;
      // After the letter a B is always a flat, so "bb3" is B flat 3, note 58.
      ++pos;
    } else if (c == 'B') {
      accidental = -1;
      // A minus before a digit belongs to the octave: "C-1" is note 0, while "C-" is C flat 4,
      // note 59.
      ++pos;
    } else if (c == '-' && !(pos + 1 < up.size() && up[pos + 1] >= '0' && up[pos + 1] <= '9')) {
      accidental = -1;
      ++pos;
    }
  }

  // The octave: a signed 8-bit decimal, or 4 when empty or unreadable.
  int octave = 4;
  const std::string_view rest = std::string_view(up).substr(pos);
  if (!rest.empty()) {
    size_t i = 0;
    bool negative = false;
    if (rest[0] == '+' || rest[0] == '-') {
      negative = rest[0] == '-';
      i = 1;
    }
    bool ok = i < rest.size();
    long value = 0;
    for (; ok && i < rest.size(); ++i) {
      if (rest[i] < '0' || rest[i] > '9') {
        ok = false;
        break;
      }
      value = value * 10 + (rest[i] - '0');
      // Stopping here keeps a long row of digits from overflowing; 128 itself passes because -128
      // is allowed.
      if (value > 128) ok = false;
    }
    if (negative) value = -value;
    if (ok && value >= -128 && value <= 127) octave = static_cast<int>(value);
  }

  // C4 gives 12 * 5 + 0 = 60. G9 gives 127, the highest; G#9 and Cb-1 fall outside and give none.
  const int n = 12 * (octave + 1) + semitone + accidental;
  if (n < 0 || n > 127) return std::nullopt;
  return static_cast<uint8_t>(n);
}

}  // namespace zv::audio
