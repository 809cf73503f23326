#include "audio/synth/oscillator.h"

#include <array>
#include <cmath>
#include <numbers>

namespace zv::audio {
namespace {

constexpr uint32_t kNoisePeriod = 32767;

constexpr uint16_t shift_once(uint16_t r) {
  return static_cast<uint16_t>((r >> 1) | (((r ^ (r >> 1)) & 1u) << 14));
}

// The register's cycle from the start value 1: the state at each position and the position of
// each state, so a long run of shifts becomes one table step.
struct NoiseCycle {
  std::array<uint16_t, kNoisePeriod> state{};
  std::array<uint16_t, 1u << 15> position{};
};

constexpr NoiseCycle build_noise_cycle() {
  NoiseCycle c;
  uint16_t r = 1;
  for (uint32_t i = 0; i < kNoisePeriod; ++i) {
    c.state[i] = r;
    c.position[r] = static_cast<uint16_t>(i);
    r = shift_once(r);
  }
  return c;
}

constexpr NoiseCycle kNoiseCycle = build_noise_cycle();
static_assert(shift_once(kNoiseCycle.state[kNoisePeriod - 1]) == 1, "the register repeats after 32767 shifts");

// Shifts below this count run one at a time; longer runs take the table.
constexpr double kDirectShifts = 16.0;

double noise_step(Oscillator& osc, double s) {
  osc.noise_clock += s;
  if (osc.noise_clock < 1.0) return osc.noise_value;
  // Subtracting whole cycles one at a time is exact, so removing them all at once gives the same
  // clock; the register only needs the count modulo its period.
  const double whole = std::floor(osc.noise_clock);
  osc.noise_clock -= whole;
  if (osc.noise_clock >= 1.0) osc.noise_clock = 0.0;
  if (whole < kDirectShifts) {
    for (int n = static_cast<int>(whole); n > 0; --n) osc.noise_register = shift_once(osc.noise_register);
  } else {
    osc.noise_register =
        advance_noise_register(osc.noise_register, static_cast<uint64_t>(std::fmod(whole, double(kNoisePeriod))));
  }
  osc.noise_value = (osc.noise_register & 1u) ? 1.0 : -1.0;
  return osc.noise_value;
}

}  // namespace

uint16_t advance_noise_register(uint16_t reg, uint64_t count) {
  reg &= 0x7fff;
  if (reg == 0) return 0;  // not on the cycle: the all-zero register never changes
  const uint64_t pos = (kNoiseCycle.position[reg] + count % kNoisePeriod) % kNoisePeriod;
  return kNoiseCycle.state[pos];
}

double poly_blep(double t, double s) {
  if (t < s) {
    const double x = t / s;
    return 2.0 * x - x * x - 1.0;
  }
  if (t > 1.0 - s) {
    const double x = (t - 1.0) / s;
    return x * x + 2.0 * x + 1.0;
  }
  return 0.0;
}

double render_oscillator(Oscillator& osc, double frequency) {
  const double s = frequency / osc.sample_rate;
  osc.phase_step = s;
  if (!std::isfinite(s)) return 0.0;
  const double p = osc.phase;
  double out = 0.0;
  switch (osc.wave) {
    case Waveform::Sine:
      out = std::sin(2.0 * std::numbers::pi * p);
      break;
    case Waveform::Square:
      out = p < 0.5 ? 1.0 : -1.0;
      if (s > 0.0) out = out + poly_blep(p, s) - poly_blep(std::fmod(p + 0.5, 1.0), s);
      break;
    case Waveform::Triangle:
      if (p < 0.25) {
        out = 4.0 * p;
      } else if (p < 0.75) {
        out = 2.0 - 4.0 * p;
      } else {
        out = 4.0 * p - 4.0;
      }
      break;
    case Waveform::Sawtooth:
      out = 2.0 * p - 1.0;
      if (s > 0.0) out -= poly_blep(p, s);
      break;
    case Waveform::Pulse:
      out = p < osc.duty ? 1.0 : -1.0;
      if (s > 0.0) out = out + poly_blep(p, s) - poly_blep(std::fmod(p + 1.0 - osc.duty, 1.0), s);
      break;
    case Waveform::Noise:
      return noise_step(osc, s);
    case Waveform::Custom:
      if (osc.harmonics.empty()) {
        out = std::sin(2.0 * std::numbers::pi * p);
      } else {
        const size_t n = osc.harmonics.size();
        for (size_t k = 1; k <= n; ++k)
          out += osc.harmonics[k - 1] * std::sin(2.0 * std::numbers::pi * static_cast<double>(k) * p);
      }
      break;
  }
  // The phase stays in [0, 1) for any finite step. One floor step equals subtracting whole cycles
  // one at a time (every such subtraction is exact), and it also brings negative phases back up.
  double next = p + s;
  if (next >= 1.0 || next < 0.0) {
    next -= std::floor(next);
    if (next >= 1.0) next = 0.0;  // a tiny negative phase rounds up to 1
  }
  osc.phase = next;
  return out;
}

}  // namespace zv::audio
