/*
 * Checks the voice filter from two sides: its stored coefficients and clamped settings against
 * exact numbers, and its effect on sine waves. configure() sets type, cutoff and resonance and
 * switches the filter on; process() then takes one sample at a time and carries its history from
 * call to call, so gain is measured only after that history has settled.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "audio/signal.h"
#include "audio/synth/voice_filter.h"

namespace zv::audio {
namespace {

TEST(VoiceFilter, NewFilterIsADisabledThousandHertzLowpass) {
  VoiceFilter f;
  EXPECT_FALSE(f.enabled);
  EXPECT_EQ(f.type, FilterType::Lowpass);
  EXPECT_DOUBLE_EQ(f.b0, 0.0047304174129274516);
  EXPECT_DOUBLE_EQ(f.b1, 0.009460834825854903);
  EXPECT_DOUBLE_EQ(f.b2, f.b0);
  EXPECT_DOUBLE_EQ(f.a1, -1.8484969161333196);
  EXPECT_DOUBLE_EQ(f.a2, 0.8674185857850293);

  // Configuring 1000 Hz and resonance 1 must reproduce the default coefficients bit for bit; only
  // enabled differs.
  VoiceFilter g;
  g.configure({FilterType::Lowpass, 1000, 1, {}});
  EXPECT_TRUE(g.enabled);
  EXPECT_EQ(g.b0, f.b0);
  EXPECT_EQ(g.a1, f.a1);
  EXPECT_EQ(g.a2, f.a2);
}

TEST(VoiceFilter, CutoffAndResonanceAreClamped) {
  struct Case {
    double cutoff, resonance, want_cutoff, want_q;
  };
  // Cutoff is kept within 20 to 21950 Hz, the top being 100 Hz below half of 44100, and resonance
  // within 0.1 to 30.
  const Case cases[] = {{5, 1, 20, 1}, {30000, 1, 21950, 1}, {1000, 0, 1000, 0.1}, {1000, 100, 1000, 30}};
  for (const Case& c : cases) {
    VoiceFilter f;
    f.configure({FilterType::Bandpass, c.cutoff, c.resonance, {}});
    EXPECT_EQ(f.cutoff, c.want_cutoff);
    EXPECT_EQ(f.q, c.want_q);
  }
  VoiceFilter f;
  f.configure({FilterType::Highpass, 1000, 100, {}});
  // Moving the cutoff alone goes through the same clamp and must keep the resonance and type set
  // before.
  f.set_cutoff(50000);
  EXPECT_EQ(f.cutoff, 21950);
  EXPECT_EQ(f.q, 30);
  EXPECT_EQ(f.type, FilterType::Highpass);
}

TEST(VoiceFilter, TinyOutputReadsAsZeroButStaysInTheHistory) {
  VoiceFilter f;
  f.enabled = true;
  f.b0 = 1.0;
  // With b0 at 1 and the rest at 0 the output equals the input, so only the treatment of tiny
  // values shows: 1e-16 is returned as 0, 2e-15 passes.
  f.b1 = f.b2 = f.a1 = f.a2 = 0.0;
  EXPECT_EQ(f.process(1e-16), 0.0);
  EXPECT_EQ(f.y1, 1e-16);
  EXPECT_EQ(f.process(2e-15), 2e-15);
}

// Gain of the filter for a sine at f once the history has settled.
double settled_gain(FilterType type, double centre, double q, double f) {
  VoiceFilter filt;
  filt.configure({type, centre, q, {}});
  double in_sq = 0.0, out_sq = 0.0;
  const int n = 44100;
  for (int i = 0; i < n; ++i) {
    const double x = std::sin(2 * std::numbers::pi * f * i / testing::kFs);
    const double y = filt.process(x);
    // Only the second half is summed, which keeps the start-up transient out of the ratio.
    if (i >= n / 2) in_sq += x * x, out_sq += y * y;
  }
  return std::sqrt(out_sq / in_sq);
}

TEST(VoiceFilter, NotchRemovesItsCentreAndBandpassPassesIt) {
  EXPECT_LT(settled_gain(FilterType::Notch, 1000, 2, 1000), 0.01);
  EXPECT_NEAR(settled_gain(FilterType::Notch, 1000, 2, 4000), 1.0, 0.05);
  EXPECT_NEAR(settled_gain(FilterType::Bandpass, 1000, 2, 1000), 1.0, 0.01);
  EXPECT_LT(settled_gain(FilterType::Bandpass, 1000, 5, 8000), 0.1);
  // Resonance 0.7071 gives a flat pass band without a peak. A decade beyond the cutoff a two-pole
  // slope leaves about 0.01, hence the bound of 0.02.
  EXPECT_NEAR(settled_gain(FilterType::Lowpass, 1000, 0.7071, 100), 1.0, 0.01);
  EXPECT_LT(settled_gain(FilterType::Lowpass, 1000, 0.7071, 10000), 0.02);
  EXPECT_NEAR(settled_gain(FilterType::Highpass, 1000, 0.7071, 10000), 1.0, 0.01);
  EXPECT_LT(settled_gain(FilterType::Highpass, 1000, 0.7071, 100), 0.02);
}

}  // namespace
}  // namespace zv::audio
