/*
 * Filters one sample at a time from the last two inputs and outputs. Each change of type, cutoff
 * or resonance recomputes the coefficients, while the history stays until clear_history().
 * process() does not look at enabled; that is up to the caller.
 */
#include "audio/synth/voice_filter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zv::audio {

VoiceFilter::VoiceFilter(double rate) : sample_rate(rate) { compute_coefficients(); }

// Below 240 samples a second the range is empty; the lower bound then wins.
double VoiceFilter::clamp_cutoff(double f) const { return std::max(20.0, std::min(f, sample_rate / 2.0 - 100.0)); }

void VoiceFilter::configure(const FilterDefinition& def) {
  type = def.type;
  cutoff = clamp_cutoff(def.cutoff);
  q = std::clamp(def.resonance, 0.1, 30.0);
  enabled = true;
  compute_coefficients();
}

void VoiceFilter::set_cutoff(double f) {
  cutoff = clamp_cutoff(f);
  compute_coefficients();
}

void VoiceFilter::compute_coefficients() {
  const double w = 2.0 * std::numbers::pi * cutoff / sample_rate;
  const double c = std::cos(w);
  const double s = std::sin(w);
  // A higher q makes alpha smaller and the affected band narrower.
  const double alpha = s / (2.0 * q);
  const double a0 = 1.0 + alpha;
  double nb0 = 0.0, nb1 = 0.0, nb2 = 0.0;
  switch (type) {
    case FilterType::Lowpass:
      nb0 = (1.0 - c) / 2.0;
      nb1 = 1.0 - c;
      nb2 = (1.0 - c) / 2.0;
      break;
    case FilterType::Highpass:
      nb0 = (1.0 + c) / 2.0;
      nb1 = -(1.0 + c);
      nb2 = (1.0 + c) / 2.0;
      break;
    case FilterType::Bandpass:
      nb0 = alpha;
      nb1 = 0.0;
      nb2 = -alpha;
      break;
    case FilterType::Notch:
      nb0 = 1.0;
      nb1 = -2.0 * c;
      nb2 = 1.0;
      break;
  }
  const double na1 = -2.0 * c;
  const double na2 = 1.0 - alpha;
  // Dividing by a0 here saves process() a division per sample.
  b0 = nb0 / a0;
  b1 = nb1 / a0;
  b2 = nb2 / a0;
  a1 = na1 / a0;
  a2 = na2 / a0;
}

double VoiceFilter::process(double x) {
  const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
  // The older values must move first, or x1 and y1 would be lost.
  x2 = x1;
  x1 = x;
  y2 = y1;
  y1 = y;
  // Tiny results come out as zero, but the history keeps the exact value.
  return std::fabs(y) < 1e-15 ? 0.0 : y;
}

}  // namespace zv::audio
