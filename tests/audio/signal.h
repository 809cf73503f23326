// Measuring rendered buffers: pitch by zero crossings or by a scanned DFT, RMS and peaks.
#pragma once

#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

#include "audio/synth/voice.h"

namespace zv::audio::testing {

inline constexpr double kFs = 44100.0;

// Renders `frames` samples of a voice; left channel only unless `right` is given.
inline std::vector<double> render(Voice& v, size_t frames, std::vector<double>* right = nullptr) {
  std::vector<double> out(frames);
  if (right) right->resize(frames);
  for (size_t i = 0; i < frames; ++i) {
    const StereoSample s = v.render_sample();
    out[i] = s.left;
    if (right) (*right)[i] = s.right;
  }
  return out;
}

inline size_t secs(double s) { return static_cast<size_t>(s * kFs); }

// Times (in samples, interpolated) of rising zero crossings within [from, to).
inline std::vector<double> rising_crossings(const std::vector<double>& x, size_t from, size_t to) {
  std::vector<double> t;
  for (size_t i = std::max<size_t>(from, 1); i < to && i < x.size(); ++i) {
    if (x[i - 1] < 0.0 && x[i] >= 0.0) t.push_back(static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]));
  }
  return t;
}

// Frequency from the first and last rising crossing in the window.
inline double crossing_frequency(const std::vector<double>& x, size_t from, size_t to) {
  const auto t = rising_crossings(x, from, to);
  if (t.size() < 2) return 0.0;
  return static_cast<double>(t.size() - 1) * kFs / (t.back() - t.front());
}

// Magnitude of the Hann-windowed DFT of x[from, to) at frequency f.
inline double dft_magnitude(const std::vector<double>& x, size_t from, size_t to, double f) {
  const double w = 2.0 * std::numbers::pi * f / kFs;
  const double coeff = 2.0 * std::cos(w);
  double s1 = 0.0, s2 = 0.0;
  const double n = static_cast<double>(to - from);
  for (size_t i = from; i < to; ++i) {
    const double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i - from) / n);
    const double s = x[i] * hann + coeff * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return std::sqrt(s1 * s1 + s2 * s2 - coeff * s1 * s2);
}

// The frequency in [lo, hi] where the windowed spectrum peaks (1 Hz scan, then 0.02 Hz).
inline double peak_frequency(const std::vector<double>& x, size_t from, size_t to, double lo, double hi) {
  double best = lo, best_mag = -1.0;
  for (double f = lo; f <= hi; f += 1.0) {
    const double m = dft_magnitude(x, from, to, f);
    if (m > best_mag) best_mag = m, best = f;
  }
  const double centre = best;
  for (double f = centre - 1.0; f <= centre + 1.0; f += 0.02) {
    const double m = dft_magnitude(x, from, to, f);
    if (m > best_mag) best_mag = m, best = f;
  }
  return best;
}

inline double rms(const std::vector<double>& x, size_t from, size_t to) {
  double sum = 0.0;
  for (size_t i = from; i < to; ++i) sum += x[i] * x[i];
  return std::sqrt(sum / static_cast<double>(to - from));
}

inline double peak(const std::vector<double>& x, size_t from, size_t to) {
  double m = 0.0;
  for (size_t i = from; i < to; ++i) m = std::max(m, std::fabs(x[i]));
  return m;
}

// A one-instrument voice, started and triggered.
inline Voice play(const InstrumentDefinition& def, uint8_t note, double velocity = 1.0) {
  Voice v;
  v.start(def);
  v.trigger(0, note, velocity);
  return v;
}

// An instrument of one layer of `wave` with a flat envelope (instant attack, full sustain).
inline InstrumentDefinition flat(Waveform wave, double release = 0.1) {
  InstrumentDefinition d;
  d.name = "test";
  InstrumentLayer l;
  l.wave = wave;
  l.volume = 1.0;
  d.layers.push_back(l);
  d.envelope = {0.0, 0.0, 1.0, release};
  return d;
}

}  // namespace zv::audio::testing
