// The interpreter's copy of the engine's 256-colour palette, the default colours it starts from and the
// colour texts of palette files.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <shared_mutex>
#include <string_view>
#include <vector>

namespace zv::interpreter {

// 256 colours, each 0xAARRGGBB.
using PaletteColours = std::array<std::uint32_t, 256>;

class Palette {
 public:
  explicit Palette(const PaletteColours& colours) : colours_(colours) {}
  Palette(const Palette&) = delete;
  Palette& operator=(const Palette&) = delete;

  // Stores the colour at index modulo 256.
  void set_entry(std::uint32_t index, std::uint32_t colour);
  std::uint32_t entry(std::uint8_t index) const;
  PaletteColours snapshot() const;
  // Writes every colour and returns the indices whose colour changed, ascending.
  std::vector<std::uint8_t> restore(const PaletteColours& colours);

 private:
  mutable std::shared_mutex mu_;
  PaletteColours colours_;
};

// The sixteen base colours, the 6x6x6 colour cube and 24 greys, all opaque.
const PaletteColours& default_palette_colours();

// One element of a palette file's "colors" array as 0xAARRGGBB: "#RGB", "#RRGGBB", "#RRGGBBAA",
// "rgb(r, g, b)" or "rgba(r, g, b, a)"; anything else is opaque black.
std::uint32_t palette_file_colour(const nlohmann::json& element);
std::uint32_t parse_colour_text(std::string_view text);

}  // namespace zv::interpreter
