// GPRINT, SCREEN TEXT, SETFONT, LOADFONT, FONT RESET and, in graphics mode, LOCATE, WINDOW and COLOR.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "gfx/channel.h"
#include "util/result.h"

namespace zv::interpreter {
class GraphicsBus;
struct GraphicsRecords;
}  // namespace zv::interpreter

namespace zv::gfx_statements {

void install_text_statements();

// The interpreter's character cell of a font at a size: square cells for the fonts named so,
// 0.6 of the size wide otherwise; 1.25 of the size high.
std::pair<std::int32_t, std::int32_t> font_cell(std::string_view name, std::uint32_t size);

// SCREEN TEXT's request: a text window; its size in pixels (as the engine reported it, else columns x
// rows cells), which the input state reports from now on.
Result<std::pair<std::uint32_t, std::uint32_t>> create_text_window(interpreter::GraphicsBus& bus,
                                                                   interpreter::GraphicsRecords& records,
                                                                   std::uint32_t columns, std::uint32_t rows,
                                                                   float scale_x, float scale_y, bool modern);
// LOADFONT's request: a local game's font (its file's bytes), never through Base64 or the content
// hashes. The wait for the engine gives up with "The program has ended" when `stop` turns true.
Status load_local_font(const interpreter::GraphicsBus& bus, std::string name,
                       std::shared_ptr<gfx::LocalFont> font, const std::function<bool()>& stop);

}  // namespace zv::gfx_statements
