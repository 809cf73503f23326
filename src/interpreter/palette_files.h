// Palette files ("colors" arrays of colour texts) and the palette changes the engine must hear of:
// each entry that changes is sent as SetPalette on the graphics bus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "builtins/filesystem.h"
#include "interpreter/palette.h"
#include "util/result.h"

namespace zv::interpreter {

class GraphicsBus;

// A palette file holds at most this many bytes; its values may take at most this much once read and
// nest at most this deep (far past 256 colours written any way).
inline constexpr std::uint64_t kMaxPaletteFileBytes = std::uint64_t{1} << 20;
inline constexpr std::uint64_t kMaxPaletteDocumentBytes = std::uint64_t{64} << 20;
inline constexpr std::size_t kMaxPaletteDepth = 1000;

// Loads "default.tvp" from the game folder when it exists; a failure only writes a warning.
void load_default_palette(Palette& palette, const GraphicsBus& bus, const builtins::FileSystemRef& fs);
Status load_palette_file(Palette& palette, const GraphicsBus& bus, const builtins::FileSystemRef& fs,
                         std::string_view path);
// Applies the "colors" of a palette file to the palette and the engine.
Status apply_palette_json(Palette& palette, const GraphicsBus& bus, std::string_view text);
// Puts the palette back to `saved` and sends SetPalette for every entry that changes.
void restore_palette(Palette& palette, const GraphicsBus& bus, const PaletteColours& saved);

}  // namespace zv::interpreter
