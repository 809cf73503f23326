/*
 * Spells out the scalar values of a message: strings through the debugger's quoting, booleans as
 * words, and both float widths through one template, so a float keeps its own shortest digits and
 * is not widened to double first.
 */
#include "core/message_text.h"

#include <charconv>
#include <cmath>

#include "core/value.h"

namespace zv::core {

std::string text_of(const std::string& s) { return debug_quote(s); }

std::string text_of(bool b) { return b ? "true" : "false"; }

namespace {

// Whole values keep ".0"; very small or large magnitudes take the exponent form ("1e20").
template <typename F>
std::string float_text(F f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "inf" : "-inf";
  char buf[64];
  const F mag = std::fabs(f);
  // Zero stays in the fixed form, giving "0.0", though it lies below the small limit.
  if (mag != F(0) && (mag < F(1e-5) || mag >= F(1e16))) {
    auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
    std::string s(buf, r.ptr);
    // to_chars writes 1e20 as "1e+20"; only the plus sign is erased.
    if (auto p = s.find("e+"); p != std::string::npos) s.erase(p + 1, 1);
    return s;
  }
  auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::string text_of(float f) { return float_text(f); }
std::string text_of(double d) { return float_text(d); }

}  // namespace zv::core
