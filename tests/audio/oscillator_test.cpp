#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "audio/synth/oscillator.h"
#include "audio/signal.h"

namespace zv::audio {
namespace {

using testing::kFs;

Oscillator osc_of(Waveform w, double duty = 0.5) {
  Oscillator o;
  o.wave = w;
  o.duty = duty;
  return o;
}

std::vector<double> run(Oscillator& o, double f, size_t n) {
  std::vector<double> out(n);
  for (auto& s : out) s = render_oscillator(o, f);
  return out;
}

// The noise register after n samples at step s, shifting one cycle at a time.
uint16_t reference_noise(double s, int n, double* clock_out = nullptr) {
  uint16_t r = 1;
  double clock = 0.0;
  for (int i = 0; i < n; ++i) {
    clock += s;
    while (clock >= 1.0) {
      clock -= 1.0;
      r = static_cast<uint16_t>((r >> 1) | (((r ^ (r >> 1)) & 1u) << 14));
    }
  }
  if (clock_out) *clock_out = clock;
  return r;
}

// The phase wrap the oscillator is defined by: whole cycles subtracted one at a time.
double reference_wrap(double p, double s) {
  double next = p + s;
  while (next >= 1.0) next -= 1.0;
  return next;
}

TEST(Oscillator, EveryWaveSoundsAtItsFrequency) {
  struct Case {
    Waveform wave;
    double freq;
  };
  const Case cases[] = {{Waveform::Sine, 440},     {Waveform::Square, 261.63}, {Waveform::Triangle, 110},
                        {Waveform::Sawtooth, 1000}, {Waveform::Pulse, 523.25},  {Waveform::Custom, 330}};
  for (const Case& c : cases) {
    Oscillator o = osc_of(c.wave, 0.3);
    if (c.wave == Waveform::Custom) o.harmonics = {1.0, 0.3};
    // A falling-edge wave's mean is not zero for a pulse; measure it around its mean.
    std::vector<double> x = run(o, c.freq, testing::secs(0.5));
    double mean = 0.0;
    for (double v : x) mean += v;
    mean /= static_cast<double>(x.size());
    for (double& v : x) v -= mean;
    const double f = testing::crossing_frequency(x, 0, x.size());
    EXPECT_NEAR(f, c.freq, c.freq * 0.01) << static_cast<int>(c.wave);
  }
}

TEST(Oscillator, SquareEdgesAtStepOneHundredth) {
  // 441 Hz: s = 0.01. At phase 0 the square is +1 plus a correction of -1; at phase 0.5 it is -1
  // minus a correction of -1; far from the edges exactly ±1.
  Oscillator o = osc_of(Waveform::Square);
  const auto x = run(o, 441.0, 100);
  EXPECT_DOUBLE_EQ(x[0], 0.0);
  EXPECT_NEAR(x[50], 0.0, 1e-12);
  EXPECT_EQ(x[25], 1.0);
  EXPECT_EQ(x[75], -1.0);

  Oscillator pulse = osc_of(Waveform::Pulse, 0.5);
  Oscillator square = osc_of(Waveform::Square);
  const auto a = run(pulse, 777.7, 500), b = run(square, 777.7, 500);
  for (size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 1e-12) << i;  // p + 1 - duty rounds apart
}

TEST(Oscillator, CustomWithoutHarmonicsOrWithOneIsASine) {
  Oscillator sine = osc_of(Waveform::Sine);
  Oscillator bare = osc_of(Waveform::Custom);
  Oscillator one = osc_of(Waveform::Custom);
  one.harmonics = {1.0};
  const auto ref = run(sine, 523.25, 300);
  EXPECT_EQ(run(bare, 523.25, 300), ref);
  EXPECT_EQ(run(one, 523.25, 300), ref);
}

TEST(Oscillator, TriangleIsExactStraightLines) {
  Oscillator o = osc_of(Waveform::Triangle);
  for (int i = 0; i < 2000; ++i) {
    const double p = o.phase;
    const double expect = p < 0.25 ? 4 * p : p < 0.75 ? 2 - 4 * p : 4 * p - 4;
    ASSERT_EQ(render_oscillator(o, 20000.0), expect);
  }
}

TEST(Oscillator, ZeroFrequencyHoldsItsSample) {
  Oscillator o = osc_of(Waveform::Sawtooth);
  o.phase = 0.3;
  const auto x = run(o, 0.0, 10);
  for (double v : x) EXPECT_DOUBLE_EQ(v, 2 * 0.3 - 1);
  EXPECT_EQ(o.phase, 0.3);
}

TEST(Oscillator, NoiseShiftsOncePerCycleOfItsFrequency) {
  Oscillator o = osc_of(Waveform::Noise);
  const auto x = run(o, 441.0, 1000);
  for (int i = 0; i < 99; ++i) ASSERT_EQ(x[i], 0.0) << i;
  EXPECT_NE(x[99], 0.0);
  EXPECT_EQ(o.noise_register, reference_noise(441.0 / kFs, 1000));
  EXPECT_EQ(o.noise_register, advance_noise_register(1, 10));  // one shift per 100 samples

  Oscillator fast = osc_of(Waveform::Noise);
  render_oscillator(fast, 2 * kFs);  // step 2: two shifts in one sample
  EXPECT_EQ(fast.noise_register, advance_noise_register(1, 2));
  EXPECT_EQ(fast.noise_value, (fast.noise_register & 1) ? 1.0 : -1.0);
}

TEST(Oscillator, NoiseRegisterRepeatsAfter32767Shifts) {
  uint16_t r = 1;
  uint32_t n = 0;
  do {
    r = static_cast<uint16_t>((r >> 1) | (((r ^ (r >> 1)) & 1u) << 14));
    ++n;
  } while (r != 1 && n < 40000);
  EXPECT_EQ(n, 32767u);
  EXPECT_EQ(advance_noise_register(1, 32767), 1);
  EXPECT_EQ(advance_noise_register(1, 32767 * 5 + 3), advance_noise_register(1, 3));
}

// Fault mended: non-finite frequencies hung the wrap and noise loops or made every later sample
// not a number; negative ones let the phase run away below zero; huge finite ones looped for
// millions of cycles per sample.
TEST(Oscillator, ExtremeFrequenciesReturnAtOnceAndKeepThePhaseInRange) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Waveform waves[] = {Waveform::Sine,  Waveform::Square, Waveform::Triangle, Waveform::Sawtooth,
                            Waveform::Pulse, Waveform::Noise,  Waveform::Custom};
  for (Waveform w : waves) {
    for (double f : {inf, -inf, nan}) {
      Oscillator o = osc_of(w);
      o.phase = 0.25;
      o.noise_clock = 0.5;
      EXPECT_EQ(render_oscillator(o, f), 0.0);
      EXPECT_EQ(o.phase, 0.25);
      EXPECT_EQ(o.noise_clock, 0.5);
      EXPECT_EQ(o.noise_register, 1);
      // The next ordinary sample is unharmed.
      EXPECT_TRUE(std::isfinite(render_oscillator(o, 440.0)));
    }
    for (double f : {1e300, -1e300, 1e18, -1e18, -440.0, -3.3e7, 1e15 + 0.5}) {
      Oscillator o = osc_of(w);
      for (int i = 0; i < 1000; ++i) {
        const double s = render_oscillator(o, f);
        ASSERT_TRUE(std::isfinite(s)) << f;
        ASSERT_GE(o.phase, 0.0) << f;
        ASSERT_LT(o.phase, 1.0) << f;
      }
    }
  }
}

TEST(Oscillator, PhaseWrapEqualsTheOneCycleLoopForOrdinarySteps) {
  // Steps of up to a few cycles per sample, including frequencies above the sample rate.
  for (double f : {27.5, 440.0, 4186.0, 22050.0, 44100.0, 100000.0, 150001.3}) {
    Oscillator o = osc_of(Waveform::Sawtooth);
    double ref = 0.0;
    for (int i = 0; i < 5000; ++i) {
      render_oscillator(o, f);
      ref = reference_wrap(ref, f / kFs);
      ASSERT_EQ(o.phase, ref) << f << " at " << i;
    }
  }
}

TEST(Oscillator, HugeNoiseStepsAdvanceTheRegisterModuloItsPeriod) {
  // 32767 · 44100 Hz is exactly one period of shifts per sample; one more cycle is one shift.
  Oscillator o = osc_of(Waveform::Noise);
  render_oscillator(o, 32767.0 * kFs);
  EXPECT_EQ(o.noise_register, 1);
  EXPECT_EQ(o.noise_value, 1.0);
  render_oscillator(o, 32768.0 * kFs);
  EXPECT_EQ(o.noise_register, advance_noise_register(1, 1));
  EXPECT_EQ(o.noise_clock, 0.0);

  // The clock keeps its fraction like the one-shift-at-a-time loop.
  const double f = 37.3 * kFs;
  Oscillator a = osc_of(Waveform::Noise);
  for (int i = 0; i < 200; ++i) render_oscillator(a, f);
  double clock = 0.0;
  EXPECT_EQ(a.noise_register, reference_noise(f / kFs, 200, &clock));
  EXPECT_EQ(a.noise_clock, clock);
}

TEST(Oscillator, PolyBlepIsAQuadraticRampAroundTheEdge) {
  EXPECT_DOUBLE_EQ(poly_blep(0.0, 0.01), -1.0);
  EXPECT_DOUBLE_EQ(poly_blep(0.005, 0.01), 2 * 0.5 - 0.25 - 1);
  EXPECT_EQ(poly_blep(0.01, 0.01), 0.0);  // strict comparisons
  EXPECT_EQ(poly_blep(0.5, 0.01), 0.0);
  EXPECT_NEAR(poly_blep(0.995, 0.01), 0.25, 1e-12);
}

}  // namespace
}  // namespace zv::audio
