/*
 * Keeps 256 colours as 0xAARRGGBB words behind a reader-writer lock, builds the default table and
 * turns colour texts into such words. Readers share the lock while a single store or a whole
 * restore takes it alone, so a snapshot cannot show half a restore. Colour texts go from the JSON
 * element to the text parser and on to the hexadecimal or decimal reader. None of these reports an
 * error: a text of unknown form gives opaque black, and an unreadable component gives that
 * component's fallback.
 */
#include "interpreter/palette.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/value.h"
#include "util/text.h"

namespace zv::interpreter {

void Palette::set_entry(std::uint32_t index, std::uint32_t colour) {
  std::unique_lock lock(mu_);
  colours_[index % 256] = colour;
}

std::uint32_t Palette::entry(std::uint8_t index) const {
  std::shared_lock lock(mu_);
  return colours_[index];
}

PaletteColours Palette::snapshot() const {
  std::shared_lock lock(mu_);
  return colours_;
}

std::vector<std::uint8_t> Palette::restore(const PaletteColours& colours) {
  std::vector<std::uint8_t> changed;
  std::unique_lock lock(mu_);
  for (std::size_t i = 0; i < colours.size(); ++i) {
    // Compared before the next line overwrites the old colour, and under the same lock, so the
    // indices are exact. i stays below 256, so the cast loses nothing.
    if (colours_[i] != colours[i]) changed.push_back(static_cast<std::uint8_t>(i));
    colours_[i] = colours[i];
  }
  return changed;
}

namespace {

// Each part must already be at most 255: nothing is masked, so a larger one would spill into the
// next channel.
constexpr std::uint32_t rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a = 255) {
  return (a << 24) | (r << 16) | (g << 8) | b;
}

PaletteColours build_default() {
  PaletteColours p{};
  constexpr std::uint32_t base[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                      0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                      0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
  for (int i = 0; i < 16; ++i) p[i] = 0xFF000000u | base[i];
  constexpr std::uint32_t level[6] = {0x00, 0x5F, 0x87, 0xAF, 0xD7, 0xFF};
  // The cube fills 16 to 231: r = 5, g = 0, b = 0 lands at 16 + 180 = 196 as 0xFFFF0000.
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b) p[16 + 36 * r + 6 * g + b] = rgb(level[r], level[g], level[b]);
  // The greys fill 232 to 255, from 8 up to 8 + 10 * 23 = 238.
  for (int k = 0; k < 24; ++k) {
    const auto v = static_cast<std::uint32_t>(8 + 10 * k);
    p[232 + k] = rgb(v, v, v);
  }
  return p;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An unsigned hexadecimal byte of up to two digits, a leading plus sign allowed ("+F" is 15).
std::optional<std::uint32_t> hex_byte(std::string_view s) {
  // The sign uses up one of the two characters, and a "+" alone is refused.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : s) {
    const int d = hex_digit(c);
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  return v;
}

// An unsigned decimal number 0 to 255, a leading plus sign allowed.
std::optional<std::uint32_t> dec_byte(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so a long run of digits stops before v can overflow.
    if (v > 255) return std::nullopt;
  }
  return v;
}

// A bad pair of digits costs only its own channel: "12zz56" gives red 0x12, green 0 and blue 0x56.
std::uint32_t hex_colour(std::string_view digits) {
  // "#abc" doubles each digit; "#rrggbb" and "#rrggbbaa" are read as they stand.
  char expanded[8];
  std::size_t n = 0;
  if (digits.size() == 3) {
    for (char c : digits) {
      expanded[n++] = c;
      expanded[n++] = c;
    }
  } else if (digits.size() == 6 || digits.size() == 8) {
    for (char c : digits) expanded[n++] = c;
  } else {
    return rgb(0, 0, 0);
  }
  const std::string_view d(expanded, n);
  const auto byte_at = [&](std::size_t i, std::uint32_t fallback) {
    return hex_byte(d.substr(i, 2)).value_or(fallback);
  };
  // An unreadable alpha falls back to opaque, where a colour channel falls back to 0.
  const std::uint32_t alpha = n == 8 ? byte_at(6, 255) : 255;
  return rgb(byte_at(0, 0), byte_at(2, 0), byte_at(4, 0), alpha);
}

std::uint32_t decimal_colour(std::string_view text, bool with_alpha) {
  // The caller has matched a prefix that ends in '(', so it is found. A missing ')' is tolerated.
  const auto open = text.find('(');
  std::string_view inner = text.substr(open + 1);
  if (const auto close = inner.find(')'); close != std::string_view::npos) inner = inner.substr(0, close);
  std::vector<std::string_view> parts;
  for (;;) {
    const auto comma = inner.find(',');
    // Empty parts are kept in place: "rgb(1,,3)" has three parts and its green reads as 0.
    parts.push_back(util::trim_ascii_space(inner.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    inner.remove_prefix(comma + 1);
  }
  const std::size_t needed = with_alpha ? 4 : 3;
  if (parts.size() < needed) return rgb(0, 0, 0);
  std::uint32_t alpha = 255;
  if (with_alpha) {
    const std::string_view a = parts[3];
    if (a.empty()) {
      alpha = 255;
    } else if (a.find('.') != std::string_view::npos) {
      // A dot marks a fraction of full opacity: "0.5" gives round(127.5) = 128, while "1" without
      // a dot is the byte 1.
      if (auto f = core::parse_float(a)) {
        const double scaled = std::round(*f * 255.0);
        // NaN is taken out first, because converting it to an integer is undefined.
        alpha = std::isnan(scaled) ? 0 : static_cast<std::uint32_t>(std::clamp(scaled, 0.0, 255.0));
      }
    } else {
      alpha = dec_byte(a).value_or(255);
    }
  }
  return rgb(dec_byte(parts[0]).value_or(0), dec_byte(parts[1]).value_or(0), dec_byte(parts[2]).value_or(0),
             alpha);
}

}  // namespace

const PaletteColours& default_palette_colours() {
  // Built on the first call; the language makes this initialisation happen once even when threads
  // race for it.
  static const PaletteColours colours = build_default();
  return colours;
}

// The prefixes are case-sensitive and must open the text, so a leading space gives black.
std::uint32_t parse_colour_text(std::string_view text) {
  if (text.starts_with('#')) return hex_colour(text.substr(1));
  if (text.starts_with("rgba(")) return decimal_colour(text, true);
  if (text.starts_with("rgb(")) return decimal_colour(text, false);
  return rgb(0, 0, 0);
}

std::uint32_t palette_file_colour(const nlohmann::json& element) {
  if (!element.is_string()) return rgb(0, 0, 0);
  return parse_colour_text(element.get_ref<const std::string&>());
}

}  // namespace zv::interpreter
