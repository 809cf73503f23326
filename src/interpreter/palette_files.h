// Palette files ("colors" arrays of colour texts) and the palette changes the engine must hear of:
// each entry that changes is sent as SetPalette on the graphics bus.
#pragma once

#include <string_view>

#include "builtins/filesystem.h"
#include "interpreter/palette.h"
#include "util/result.h"

namespace zv::interpreter {

class GraphicsBus;

// Loads "default.tvp" from the game folder when it exists; a failure only writes a warning.
void load_default_palette(Palette& palette, const GraphicsBus& bus, const builtins::FileSystemRef& fs);
Status load_palette_file(Palette& palette, const GraphicsBus& bus, const builtins::FileSystemRef& fs,
                         std::string_view path);
// Applies the "colors" of a palette file to the palette and the engine.
Status apply_palette_json(Palette& palette, const GraphicsBus& bus, std::string_view text);
// Puts the palette back to `saved` and sends SetPalette for every entry that changes.
void restore_palette(Palette& palette, const GraphicsBus& bus, const PaletteColours& saved);

}  // namespace zv::interpreter
