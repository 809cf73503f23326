// GPRINT, SCREEN TEXT, SETFONT, LOADFONT, FONT RESET and, in graphics mode, LOCATE, WINDOW and COLOR.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

namespace zv::gfx_statements {

void install_text_statements();

// The interpreter's character cell of a font at a size: square cells for the fonts named so,
// 0.6 of the size wide otherwise; 1.25 of the size high.
std::pair<std::int32_t, std::int32_t> font_cell(std::string_view name, std::uint32_t size);

}  // namespace zv::gfx_statements
