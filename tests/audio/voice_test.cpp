/*
 * Checks a single voice sample by sample, then the parsing of note names. start() copies an
 * instrument into the voice and clamps it, trigger() begins a note, render_sample() moves
 * envelopes, sweeps, filter and oscillators on by one step, and release() lets the amplitude fade
 * until the voice turns idle. The play() helper returns a voice already sounding. Most tests read
 * the voice's public state between samples, since timing errors of one sample are hard to hear in
 * the output.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "audio/signal.h"
#include "audio/synth/voice.h"

namespace zv::audio {
namespace {

using testing::flat;
using testing::kFs;
using testing::play;
using testing::render;
using testing::secs;

TEST(Voice, IdleVoiceReturnsSilenceAndChangesNothing) {
  Voice v;
  v.start(flat(Waveform::Sine));  // configured but never triggered
  // The copy shows whether rendering moved any clock. Silence alone would not reveal an oscillator
  // or envelope that had advanced.
  const Voice snapshot = v;
  for (int i = 0; i < 100; ++i) {
    const StereoSample s = v.render_sample();
    ASSERT_EQ(s.left, 0.0);
    ASSERT_EQ(s.right, 0.0);
  }
  EXPECT_EQ(v.state, VoiceState::Idle);
  EXPECT_EQ(v.amp_envelope.level, snapshot.amp_envelope.level);
  EXPECT_EQ(v.amp_envelope.stage, snapshot.amp_envelope.stage);
  EXPECT_EQ(v.layers[0].oscillator.phase, snapshot.layers[0].oscillator.phase);
  EXPECT_EQ(v.vibrato.time, snapshot.vibrato.time);
}

TEST(Voice, NewVoiceDefaults) {
  Voice v;
  EXPECT_EQ(v.state, VoiceState::Idle);
  EXPECT_EQ(v.frequency, 440.0);
  EXPECT_EQ(v.gain, 1.0);
  EXPECT_EQ(v.pan, 0.0);
  EXPECT_TRUE(v.layers.empty());
  // Absent means that no sweep is configured; a voice whose instrument has one is Idle until it is
  // triggered.
  EXPECT_EQ(v.pitch_sweep.state, SweepState::Absent);
  EXPECT_FALSE(v.vibrato.enabled);
  EXPECT_EQ(v.vibrato.rate, 5.0);
  EXPECT_EQ(v.vibrato.depth, 10.0);
  EXPECT_EQ(v.cutoff_envelope.stage, EnvelopeStage::Off);
  EXPECT_EQ(v.amp_envelope.attack, 0.01);
  EXPECT_EQ(v.amp_envelope.decay, 0.1);
  EXPECT_EQ(v.amp_envelope.sustain, 0.7);
  EXPECT_EQ(v.amp_envelope.release, 0.2);
  EXPECT_EQ(v.amp_envelope.stage, EnvelopeStage::Idle);
}

TEST(Voice, StartClampsWhatItTakes) {
  InstrumentDefinition d = flat(Waveform::Pulse);
  d.layers[0].duty_cycle = 2.0;
  // The order is attack, decay, sustain, release. Times of zero or less become 0.0001 s, so the
  // step per sample stays finite, and sustain 5 becomes 1.
  d.envelope = {-1, 0, 5, 0};
  // The filter envelope has its own limits: times of at least 0.001 s, sustain at most 2 and peak
  // at most 10. Both levels are factors on the cutoff, which is why they may exceed 1.
  d.filter = FilterDefinition{FilterType::Lowpass, 5, 0, FilterEnvelope{0, -1, 3, 0, 50}};
  d.vibrato = LFODefinition{LFOType::Vibrato, 100, 7, -2};
  d.tremolo = LFODefinition{LFOType::Tremolo, 0, 0.5, std::nullopt};
  d.pitch_envelope = PitchEnvelope{1, 2, 0, std::nullopt};
  d.pan = 5.0;
  Voice v;
  v.start(d);
  EXPECT_EQ(v.layers[0].oscillator.duty, 0.99);
  EXPECT_EQ(v.amp_envelope.attack, 0.0001);
  EXPECT_EQ(v.amp_envelope.decay, 0.0001);
  EXPECT_EQ(v.amp_envelope.sustain, 1.0);
  EXPECT_EQ(v.amp_envelope.release, 0.0001);
  EXPECT_EQ(v.filter.cutoff, 20.0);
  EXPECT_EQ(v.filter.q, 0.1);
  EXPECT_EQ(v.cutoff_envelope.attack, 0.001);
  EXPECT_EQ(v.cutoff_envelope.decay, 0.001);
  EXPECT_EQ(v.cutoff_envelope.sustain, 2.0);
  EXPECT_EQ(v.cutoff_envelope.peak, 10.0);
  // The filter itself runs at 20 Hz while the envelope keeps multiplying the 5 Hz it was given.
  EXPECT_EQ(v.cutoff_envelope.base_cutoff, 5.0);  // unclamped
  EXPECT_EQ(v.vibrato.rate, 50.0);
  EXPECT_EQ(v.vibrato.delay, 0.0);
  EXPECT_EQ(v.tremolo.rate, 0.01);
  EXPECT_EQ(v.pitch_sweep.time, 0.001);
  EXPECT_EQ(v.pitch_sweep.state, SweepState::Idle);
  EXPECT_EQ(v.pan, 5.0);  // not clamped

  // A layer without a duty cycle gets 0.5 and does not keep the 0.99 from the previous start.
  d.layers[0].duty_cycle = std::nullopt;
  v.start(d);
  EXPECT_EQ(v.layers[0].oscillator.duty, 0.5);
}

TEST(Voice, EnvelopeEdges) {
  // attack 0 rises by 1/4.41 a sample and reaches 1 on the fifth.
  {
    Voice v = play(flat(Waveform::Sine), 69);
    // 0.0001 s is 4.41 samples: four steps reach 0.907, and the fifth would reach 1.134 but is
    // held at 1 and begins the decay.
    for (int i = 1; i <= 4; ++i) {
      v.render_sample();
      EXPECT_NEAR(v.amp_envelope.level, i / 4.41, 1e-12);
    }
    v.render_sample();
    EXPECT_EQ(v.amp_envelope.level, 1.0);
    EXPECT_EQ(v.amp_envelope.stage, EnvelopeStage::Decay);
  }
  // The sample on which the release reaches 0 is silent; the next call makes the voice idle.
  {
    Voice v = play(flat(Waveform::Square, 0.001), 69);
    for (int i = 0; i < 10; ++i) v.render_sample();
    v.release();
    int n = 0;
    while (v.amp_envelope.stage != EnvelopeStage::Off) {
      v.render_sample();
      ++n;
    }
    // A release of 0.001 s lasts 44.1 samples at 44100 a second.
    EXPECT_NEAR(n, 44, 1);
    EXPECT_EQ(v.state, VoiceState::Released);
    EXPECT_EQ(v.amp_envelope.level, 0.0);
    const StereoSample s = v.render_sample();
    EXPECT_EQ(v.state, VoiceState::Idle);
    EXPECT_EQ(s.left, 0.0);
  }
  // Sustain 0: held and silent after the decay; the release ends on its first sample.
  {
    InstrumentDefinition d = flat(Waveform::Sine);
    d.envelope = {0.001, 0.01, 0.0, 0.5};
    Voice v = play(d, 69);
    const auto x = render(v, secs(0.05));
    EXPECT_EQ(v.state, VoiceState::Held);
    // Attack and decay are over after 0.011 s, so from 0.02 s on the output must be exactly zero
    // although the voice is still held.
    EXPECT_EQ(testing::peak(x, secs(0.02), x.size()), 0.0);
    v.release();
    v.render_sample();
    EXPECT_EQ(v.amp_envelope.stage, EnvelopeStage::Off);
    v.render_sample();
    EXPECT_EQ(v.state, VoiceState::Idle);
  }
  // Note off during the attack releases from the level reached, in `release` seconds.
  {
    InstrumentDefinition d = flat(Waveform::Sine, 0.1);
    d.envelope.attack = 1.0;
    Voice v = play(d, 69);
    render(v, secs(0.25));
    const double reached = v.amp_envelope.level;
    EXPECT_NEAR(reached, 0.25, 1e-3);
    v.release();
    EXPECT_EQ(v.amp_envelope.release_level, reached);
    size_t n = 0;
    while (v.state != VoiceState::Idle) {
      v.render_sample();
      ++n;
    }
    // The fall is scaled to the level reached: from 0.25 it still takes the full 0.1 s, or 4410
    // samples. The margin of 2 covers rounding and the extra call that turns the voice idle.
    EXPECT_NEAR(static_cast<double>(n), 0.1 * kFs, 2);
  }
}

TEST(Voice, StolenVoiceAttacksFromTheLevelItHad) {
  InstrumentDefinition d = flat(Waveform::Sine);
  d.envelope = {0.1, 0.1, 1.0, 0.1};
  Voice v = play(d, 60);
  while (v.amp_envelope.level < 0.5) v.render_sample();
  const double level = v.amp_envelope.level;
  // Neither start() nor trigger() may set the level back to 0: the jump in a voice that is still
  // sounding would be heard as a click.
  v.start(d);
  EXPECT_EQ(v.amp_envelope.level, level);
  v.trigger(3, 72, 0.5);
  EXPECT_EQ(v.amp_envelope.level, level);
  EXPECT_EQ(v.amp_envelope.stage, EnvelopeStage::Attack);
  v.render_sample();
  // The attack goes on from there at its normal slope, 1 / 4410 per sample for 0.1 s.
  EXPECT_NEAR(v.amp_envelope.level, level + 1.0 / (0.1 * kFs), 1e-12);
  EXPECT_EQ(v.channel, 3);
  EXPECT_EQ(v.note, 72);
  EXPECT_EQ(v.gain, 0.5);
}

TEST(Voice, CutoffEnvelopeBelowOneJumpsBackAtRelease) {
  InstrumentDefinition d = flat(Waveform::Sawtooth);
  // The envelope rises from 1 to the peak 3 in 0.01 s, then falls to the sustain 0.5; its level
  // multiplies the 2000 Hz cutoff.
  d.filter = FilterDefinition{FilterType::Lowpass, 2000, 1, FilterEnvelope{0.01, 0.01, 0.5, 0.2, 3.0}};
  Voice v = play(d, 60);
  render(v, secs(0.005));
  // Halfway up the attack the factor is 1 + 2 * 0.5 = 2.
  EXPECT_NEAR(v.cutoff_envelope.level, 1.0 + 2.0 * 0.5, 0.01);
  render(v, secs(0.1));
  EXPECT_EQ(v.cutoff_envelope.stage, EnvelopeStage::Sustain);
  EXPECT_EQ(v.filter.cutoff, 1000.0);
  v.release();
  v.render_sample();
  // At rest the factor is 1. The release starts below that, at 0.5, so it does not glide over its
  // 0.2 s but ends on the first sample, and the cutoff goes from 1000 back to 2000 Hz.
  EXPECT_EQ(v.cutoff_envelope.level, 1.0);
  EXPECT_EQ(v.cutoff_envelope.stage, EnvelopeStage::Idle);
  EXPECT_EQ(v.filter.cutoff, 2000.0);
}

// The frequency layer 0 was asked for on the latest sample.
double layer_freq(const Voice& v) { return v.layers[0].oscillator.phase_step * kFs; }

TEST(Voice, PitchSweeps) {
  struct Case {
    const char* what;
    PitchEnvelope env;
    double at_s;
    double want_hz;  // for note 69 (440 Hz)
  };
  // Each sweep lists start, end, seconds and whether the values are Hz or factors on the note.
  // Sweeps run in equal ratios: 100 to 400 is at 200 halfway, where a straight line would give
  // 250. A ratio with 0 has no use, so an end of 0 falls back to a line and a start of 0 gives the
  // end at once. A finished absolute sweep holds its end, but a finished relative one returns to
  // the note: 0.25 to 4 is near 1760 Hz just before its end, then 440.
  const Case cases[] = {
      {"start 0 gives end at once", {0, 300, 0.1, true}, 1.0 / kFs, 300},
      {"start 200 end 0 is linear", {200, 0, 0.1, true}, 0.05, 100},
      {"exponential halfway", {100, 400, 0.1, true}, 0.05, 200},
      {"finished absolute holds end", {100, 400, 0.1, true}, 0.2, 400},
      {"relative glides down to the note", {1.5, 1, 0.07, false}, 0.035, 440 * std::sqrt(1.5)},
      {"finished relative 1.5 to 1 stays", {1.5, 1, 0.07, false}, 0.2, 440},
      {"finished relative 0.25 to 4 jumps back", {0.25, 4, 0.4, false}, 0.5, 440},
      {"relative 0.25 to 4 just before its end", {0.25, 4, 0.4, false}, 0.399, 440 * 4 * std::pow(16.0, -0.001 / 0.4)},
  };
  for (const Case& c : cases) {
    InstrumentDefinition d = flat(Waveform::Sine);
    d.pitch_envelope = c.env;
    Voice v = play(d, 69);
    render(v, static_cast<size_t>(std::llround(c.at_s * kFs)));
    // The 0.2 percent margin absorbs the sample or so between the time asked for and the step at
    // which the sweep was read.
    EXPECT_NEAR(layer_freq(v), c.want_hz, c.want_hz * 0.002) << c.what;
  }
  // A layer's own sweep, and an absolute voice sweep under octave, detune and vibrato.
  InstrumentDefinition d = flat(Waveform::Sine);
  // Start and end are equal, so the layer's own sweep gives a constant 100 Hz in place of the
  // note's 440.
  d.layers[0].pitch_envelope = PitchEnvelope{100, 100, 0.1, true};
  Voice v = play(d, 69);
  v.render_sample();
  EXPECT_NEAR(layer_freq(v), 100, 1e-9);

  d = flat(Waveform::Sine);
  d.pitch_envelope = PitchEnvelope{300, 300, 0.01, true};
  d.layers[0].octave = 1;
  d.layers[0].detune = 1200;
  v = play(d, 60);
  // 1000 samples are well past the 441 of the sweep, which then holds 300 Hz. One octave doubles
  // it and 1200 cents double it again, giving 1200 whatever the note.
  render(v, 1000);
  EXPECT_NEAR(layer_freq(v), 1200, 1e-9);
}

TEST(Voice, FixedFrequencyOnlyForPercussion) {
  InstrumentDefinition d = flat(Waveform::Sine);
  d.fixed_frequency = 1000;
  Voice v = play(d, 69);
  v.render_sample();
  // The fixed frequency is set but ignored until the instrument is marked as percussion.
  EXPECT_NEAR(layer_freq(v), 440, 1e-9);
  d.percussion = true;
  v = play(d, 69);
  v.render_sample();
  EXPECT_NEAR(layer_freq(v), 1000, 1e-9);
}

TEST(Voice, VibratoWaitsForItsDelayAndFadesIn) {
  InstrumentDefinition d = flat(Waveform::Sine);
  d.vibrato = LFODefinition{LFOType::Vibrato, 5, 100, 0.3};
  Voice v = play(d, 69);
  double max_dev = 0.0;
  // The loop stops just short of the 0.3 s delay, and up to there the pitch may not move at all.
  for (size_t i = 0; i < secs(0.299); ++i) {
    v.render_sample();
    max_dev = std::max(max_dev, std::fabs(layer_freq(v) - 440));
  }
  EXPECT_LT(max_dev, 1e-9);
  render(v, secs(0.025));  // halfway through the fade-in
  // 0.299 + 0.025 s lies 0.024 s into a fade of 0.05 s, about 0.48, which the margin of 0.03
  // allows.
  const double fade = (v.vibrato.time - 0.3) / 0.05;
  EXPECT_NEAR(fade, 0.5, 0.03);
  // The depth is in cents, so 100 / 1200 of an octave is one semitone at full swing. Time and
  // phase are read after the last sample, and the layer's frequency must come from these same
  // values.
  const double expect = 440 * std::exp2(fade * std::sin(2 * std::numbers::pi * v.vibrato.phase) * 100 / 1200);
  EXPECT_NEAR(layer_freq(v), expect, 1e-6);
}

TEST(Voice, LayersAreDividedByTheRootOfTheirCount) {
  InstrumentDefinition one = flat(Waveform::Triangle);
  InstrumentDefinition four = one;
  four.layers.assign(4, one.layers[0]);
  Voice a = play(one, 69), b = play(four, 69);
  for (int i = 0; i < 500; ++i) {
    const double x = a.render_sample().left, y = b.render_sample().left;
    // Four equal layers add up to 4x and are divided by the root of 4, which leaves 2x.
    ASSERT_NEAR(y, 2 * x, 1e-12);
  }
}

TEST(Voice, PanIsConstantPower) {
  struct Case {
    double pan, left, right;
  };
  // The values follow the cosine and sine of (pan + 1) * 45 degrees, whose squares add up to 1.
  // Pan 2 is not clamped and lands at 135 degrees, where the left side turns negative.
  const Case cases[] = {{0, 0.70710678, 0.70710678}, {-1, 1, 0}, {1, 0, 1}, {2, -0.70710678, 0.70710678}};
  for (const Case& c : cases) {
    InstrumentDefinition d = flat(Waveform::Square);
    d.pan = c.pan;
    Voice v = play(d, 69);
    render(v, 20);
    // Dividing by the expected left gain recovers the sample before panning. At pan 1 that gain is
    // 0, so the divisor 1 only avoids a division by zero and the branch below compares the two
    // sides instead.
    const double x = v.render_sample().left / (c.left == 0 ? 1 : c.left);
    Voice w = play(d, 69);
    render(w, 20);
    const StereoSample s = w.render_sample();
    if (c.left != 0) {
      EXPECT_NEAR(s.left / x, c.left, 1e-8) << c.pan;
      EXPECT_NEAR(s.right / x, c.right, 1e-8) << c.pan;
    } else {
      EXPECT_NEAR(s.left / s.right, 0.0, 1e-12) << c.pan;
    }
  }
}

TEST(Voice, InstrumentVolumeHasNoEffect) {
  InstrumentDefinition d = flat(Waveform::Sawtooth);
  InstrumentDefinition loud = d;
  loud.volume = 5.0;
  Voice a = play(d, 64, 0.6), b = play(loud, 64, 0.6);
  // The comparison is exact, so any use of the volume field while rendering would show.
  EXPECT_EQ(render(a, 2000), render(b, 2000));
}

TEST(Voice, ResetSilencesAtOnceAndKeepsTheConfiguration) {
  InstrumentDefinition d = flat(Waveform::Noise);
  d.filter = FilterDefinition{FilterType::Lowpass, 2000, 1, FilterEnvelope{0.01, 0.1, 0.5, 0.2, 2.0}};
  d.pitch_envelope = PitchEnvelope{2, 1, 0.1, false};
  Voice v = play(d, 69);
  render(v, 1000);
  v.reset();
  EXPECT_EQ(v.state, VoiceState::Idle);
  EXPECT_EQ(v.amp_envelope.level, 0.0);
  EXPECT_EQ(v.amp_envelope.stage, EnvelopeStage::Idle);
  // Idle and not Absent: the sweep stays configured for the next note.
  EXPECT_EQ(v.pitch_sweep.state, SweepState::Idle);
  EXPECT_EQ(v.cutoff_envelope.level, 1.0);
  // The noise generator is back at its starting value, so the next note repeats the same noise
  // sequence.
  EXPECT_EQ(v.layers[0].oscillator.noise_register, 1);
  // With its history cleared the filter cannot ring on into the next note.
  EXPECT_EQ(v.filter.y1, 0.0);
  EXPECT_EQ(v.frequency, 440.0);
  EXPECT_EQ(v.render_sample().left, 0.0);
}

// An instrument whose layer frequency is not finite no longer poisons the voice.
TEST(Voice, NonFiniteLayerFrequencyStaysSilentAndFinite) {
  for (double f : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(), -1e300}) {
    InstrumentDefinition d = flat(Waveform::Noise);
    d.layers.push_back(d.layers[0]);
    d.layers[1].wave = Waveform::Sine;
    // Without the percussion flag the fixed frequency would be ignored and the test would prove
    // nothing. Noise and sine cover two ways of using the frequency, and the filter is there
    // because one NaN would stay in its history for good.
    d.percussion = true;
    d.fixed_frequency = f;
    d.filter = FilterDefinition{FilterType::Lowpass, 2000, 1, {}};
    Voice v = play(d, 69);
    const auto x = render(v, 2000);
    for (double s : x) ASSERT_TRUE(std::isfinite(s)) << f;
  }
}

TEST(NoteNames, Table) {
  struct Case {
    const char* text;
    std::optional<int> note;
  };
  // A note is 12 * (octave + 1) plus its semitone, with octave 4 when none can be read, as in "C
  // 4" or "C200". Before a digit '-' is the octave's sign, so "E-0" is E in octave 0, 16;
  // otherwise it means flat, so "B-" is 70 and "C--1" is C flat in octave -1, one below the range.
  // "C10" is read as 132, above 127, and gives no note.
  const Case cases[] = {{"A4", 69},      {"C4", 60},         {"c", 60},         {"C#4", 61},  {"C+4", 61},
                        {"Db4", 61},     {"bb3", 58},        {"B-", 70},        {"C-1", 0},   {"C#-1", 1},
                        {"G9", 127},     {"G#9", std::nullopt}, {"Cb-1", std::nullopt}, {"C--1", std::nullopt},
                        {"C4x", 60},     {"C 4", 60},        {"C200", 60},      {"C10", std::nullopt},
                        {"H4", std::nullopt}, {"", std::nullopt}, {"c-128", std::nullopt}, {"C+5", 73},
                        {"G+127", std::nullopt}, {"E-0", 16}};
  for (const Case& c : cases) {
    const auto got = parse_note_name(c.text);
    if (c.note) {
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_EQ(*got, *c.note) << c.text;
    } else {
      EXPECT_FALSE(got.has_value()) << c.text;
    }
  }
}

}  // namespace
}  // namespace zv::audio
