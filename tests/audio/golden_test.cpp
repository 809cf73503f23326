// Rendered buffers checked by what can be measured in them: pitch, envelope timing, levels,
// modulation depth and silence.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio/signal.h"
#include "audio/synth/instrument_bank.h"
#include "audio/synth/voice.h"

namespace zv::audio {
namespace {

using testing::crossing_frequency;
using testing::flat;
using testing::kFs;
using testing::play;
using testing::render;
using testing::rms;
using testing::secs;

const InstrumentBank& bank() {
  static const InstrumentBank b = InstrumentBank::new_default();
  return b;
}

// Renders a note for `hold_s`, releases it and renders `after_s` more.
struct Take {
  std::vector<double> x;
  size_t release_at = 0;
  Voice voice;
};
Take note_take(const InstrumentDefinition& d, uint8_t note, double hold_s, double after_s) {
  Take t;
  t.voice = play(d, note);
  t.x = render(t.voice, secs(hold_s));
  t.release_at = t.x.size();
  t.voice.release();
  const auto tail = render(t.voice, secs(after_s));
  t.x.insert(t.x.end(), tail.begin(), tail.end());
  return t;
}

// The first sample from which the voice is silent for good.
size_t silent_from(const std::vector<double>& x) {
  size_t i = x.size();
  while (i > 0 && x[i - 1] == 0.0) --i;
  return i;
}

// Per-cycle frequencies from successive rising crossings.
std::vector<double> cycle_frequencies(const std::vector<double>& x, size_t from, size_t to) {
  const auto t = testing::rising_crossings(x, from, to);
  std::vector<double> f;
  for (size_t i = 1; i < t.size(); ++i) f.push_back(kFs / (t[i] - t[i - 1]));
  return f;
}

TEST(Golden, EveryWaveformSoundsAtTheNotesPitch) {
  const Waveform waves[] = {Waveform::Sine, Waveform::Square, Waveform::Triangle,
                            Waveform::Sawtooth, Waveform::Pulse, Waveform::Custom};
  for (Waveform w : waves) {
    for (uint8_t n : {33, 69, 93}) {
      InstrumentDefinition d = flat(w);
      d.layers[0].duty_cycle = 0.25;
      if (w == Waveform::Custom) d.layers[0].harmonics = std::vector<double>{1.0, 0.5, 0.25};
      Voice v = play(d, n);
      auto x = render(v, secs(0.5));
      double mean = 0.0;
      for (double s : x) mean += s;
      mean /= static_cast<double>(x.size());
      for (double& s : x) s -= mean;
      const double want = note_frequency(n);
      EXPECT_NEAR(crossing_frequency(x, secs(0.01), x.size()), want, want * 0.01)
          << static_cast<int>(w) << " note " << int(n);
    }
  }
}

TEST(Golden, NoiseIsClockedAtTheNotesFrequency) {
  // Noise that holds each value for one cycle of f has a spectral null at f.
  Voice v = play(flat(Waveform::Noise), 81);  // 880 Hz
  const auto x = render(v, secs(1.0));
  const double at_f = testing::dft_magnitude(x, 0, x.size(), 880.0);
  const double below = testing::dft_magnitude(x, 0, x.size(), 300.0);
  EXPECT_LT(at_f, 0.1 * below);
}

TEST(Golden, BasicBeep) {
  const Take t = note_take(*bank().get(0), 69, 0.5, 0.2);  // sine, ADSR 0.005/0.1/0.7/0.1
  const auto& x = t.x;
  EXPECT_NEAR(crossing_frequency(x, secs(0.2), secs(0.5)), 440.0, 4.4);
  // Attack: the level peaks 5 ms in.
  size_t best = 0;
  double best_rms = 0.0;
  for (size_t i = 0; i + 100 < secs(0.05); i += 5) {
    const double r = rms(x, i, i + 100);
    if (r > best_rms) best_rms = r, best = i + 50;
  }
  EXPECT_NEAR(static_cast<double>(best) / kFs, 0.005, 0.0025);
  EXPECT_NEAR(best_rms, 0.70710678 / std::sqrt(2.0), 0.02);
  // Sustain 0.7, centre pan, sine RMS.
  const double sustain = rms(x, secs(0.2), secs(0.5));
  EXPECT_NEAR(sustain, 0.7 * 0.70710678 / std::sqrt(2.0), 0.0035);
  // Release: half-way down after 50 ms, silent after 100 ms.
  EXPECT_NEAR(rms(x, t.release_at + secs(0.045), t.release_at + secs(0.055)), sustain / 2, sustain * 0.05);
  EXPECT_NEAR(static_cast<double>(silent_from(x) - t.release_at) / kFs, 0.1, 0.001);
  EXPECT_EQ(t.voice.state, VoiceState::Idle);
}

TEST(Golden, Square50) {
  const Take t = note_take(*bank().get(1), 60, 0.4, 0.2);  // square 0.8, ADSR 0.003/0.08/0.85/0.08
  EXPECT_NEAR(crossing_frequency(t.x, secs(0.1), secs(0.4)), 261.63, 2.6);
  EXPECT_NEAR(rms(t.x, secs(0.1), secs(0.4)), 0.8 * 0.85 * 0.70710678, 0.01);
  EXPECT_NEAR(static_cast<double>(silent_from(t.x) - t.release_at) / kFs, 0.08, 0.001);
  // The attack is over in 3 ms: the first 3 ms stay below the decayed level's peak.
  EXPECT_LT(testing::peak(t.x, 0, secs(0.002)), 0.8 * 0.70710678 * 0.7);
}

TEST(Golden, Piano) {
  // Four layers: triangle + sines an octave, two and three above; ADSR 0.002/1.2/0.15/0.4.
  const Take t = note_take(*bank().get(10), 60, 1.6, 0.6);
  EXPECT_NEAR(testing::peak_frequency(t.x, secs(0.1), secs(0.6), 200, 320), 261.63, 2.6);
  // The layers an octave up are there too.
  EXPECT_NEAR(testing::peak_frequency(t.x, secs(0.1), secs(0.6), 470, 570), 523.25, 5.2);
  // Decay is a straight line from 1 to 0.15 over 1.2 s; the ratio of two windows shows it.
  auto level = [](double s) { return 1.0 - 0.85 * (s - 0.002) / 1.2; };
  const double early = rms(t.x, secs(0.29), secs(0.31));
  const double late = rms(t.x, secs(0.89), secs(0.91));
  EXPECT_NEAR(late / early, level(0.9) / level(0.3), 0.02);
  EXPECT_NEAR(rms(t.x, secs(1.3), secs(1.5)) / early, 0.15 / level(0.3), 0.01);
  EXPECT_NEAR(static_cast<double>(silent_from(t.x) - t.release_at) / kFs, 0.4, 0.001);
}

TEST(Golden, KickDrumSweepsDownAndDiesWhileHeld) {
  const InstrumentDefinition& kick = *bank().get(30);  // 165 → 45 Hz over 0.06 s, sustain 0
  Voice v = play(kick, 36);
  const auto x = render(v, secs(0.4));
  // During the sweep each cycle sits at the swept frequency of its middle.
  const auto t = testing::rising_crossings(x, 0, secs(0.06));
  ASSERT_GE(t.size(), 4u);
  for (size_t i = 1; i < t.size(); ++i) {
    const double mid = (t[i] + t[i - 1]) / 2 / kFs;
    const double want = 165.0 * std::pow(45.0 / 165.0, mid / 0.06);
    EXPECT_NEAR(kFs / (t[i] - t[i - 1]), want, want * 0.01) << mid;
  }
  // Then it holds the sweep's end.
  EXPECT_NEAR(crossing_frequency(x, secs(0.065), secs(0.175)), 45.0, 0.45);
  // Decay to 0 over 0.18 s: silent from then on though the note is still held.
  EXPECT_NEAR(static_cast<double>(silent_from(x)) / kFs, 0.181, 0.001);
  EXPECT_EQ(v.state, VoiceState::Held);
}

TEST(Golden, ExplosionFollowsItsSweepAndCutoffEnvelope) {
  const InstrumentDefinition& boom = *bank().get(41);
  Voice v = play(boom, 60);
  std::vector<double> x;
  double top_cutoff = 0.0;
  for (size_t i = 1; i <= secs(0.6); ++i) {
    x.push_back(v.render_sample().left);
    const double s = static_cast<double>(i) / kFs;
    if (i % 441 == 0 && s < 0.4) {
      // The fixed 200 Hz swept to 30 Hz over 0.4 s, heard on the triangle layer.
      const double want = 200.0 * std::pow(30.0 / 200.0, s / 0.4);
      ASSERT_NEAR(v.layers[0].oscillator.phase_step * kFs, want, want * 0.01) << s;
    }
    if (i <= secs(0.005)) top_cutoff = std::max(top_cutoff, v.filter.cutoff);
    if (i == secs(0.35)) {
      EXPECT_NEAR(v.filter.cutoff, 600.0, 1e-9);  // sustain 0.2 × 3000
    }
  }
  EXPECT_EQ(top_cutoff, 4500.0);  // peak 1.5 × 3000 after the 1 ms attack
  // The brighter start has more of its energy in fast changes than the darker end of the decay.
  auto brightness = [&](size_t a, size_t b) {
    std::vector<double> d;
    for (size_t i = a + 1; i < b; ++i) d.push_back(x[i] - x[i - 1]);
    return rms(d, 0, d.size()) / rms(x, a, b);
  };
  EXPECT_GT(brightness(secs(0.005), secs(0.05)), 2.0 * brightness(secs(0.35), secs(0.45)));
  // Decay 0.5 s to sustain 0: silent from then on, still held.
  EXPECT_NEAR(static_cast<double>(silent_from(x)) / kFs, 0.501, 0.001);
  EXPECT_EQ(v.state, VoiceState::Held);
}

TEST(Golden, VibratoDepth) {
  InstrumentDefinition d = flat(Waveform::Sine);
  d.vibrato = LFODefinition{LFOType::Vibrato, 5, 100, std::nullopt};
  Voice v = play(d, 69);
  const auto x = render(v, secs(1.1));
  const auto f = cycle_frequencies(x, secs(0.1), x.size());
  double lo = 1e9, hi = 0.0;
  for (double c : f) lo = std::min(lo, c), hi = std::max(hi, c);
  EXPECT_NEAR(hi / 440.0, std::exp2(100.0 / 1200), 0.01 * std::exp2(100.0 / 1200));
  EXPECT_NEAR(440.0 / lo, std::exp2(100.0 / 1200), 0.01 * std::exp2(100.0 / 1200));

  // "FM Synth": 40 cents at 6 Hz.
  Voice fm = play(*bank().get(20), 69);
  const auto y = render(fm, secs(1.1));
  const auto g = cycle_frequencies(y, secs(0.1), y.size());
  double top = 0.0;
  for (double c : g) top = std::max(top, c);
  EXPECT_NEAR(1200.0 * std::log2(top / 440.0), 40.0, 3.0);
}

TEST(Golden, TremoloDepth) {
  InstrumentDefinition d = flat(Waveform::Sine);
  d.tremolo = LFODefinition{LFOType::Tremolo, 4, 0.5, std::nullopt};
  Voice v = play(d, 81);
  const auto x = render(v, secs(1.0));
  double lo = 1e9, hi = 0.0;
  for (size_t i = secs(0.1); i + 100 < x.size(); i += 50) {
    const double r = rms(x, i, i + 100);  // 880 Hz: two cycles
    lo = std::min(lo, r), hi = std::max(hi, r);
  }
  EXPECT_NEAR(hi / lo, 1.5 / 0.5, 0.1);
}

}  // namespace
}  // namespace zv::audio
