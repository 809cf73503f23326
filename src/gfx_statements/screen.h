// SCREEN's request: the game window, opened (or re-opened) at a size or natively.
#pragma once

#include <cstdint>
#include <string>

#include "util/result.h"

namespace zv::interpreter {
class GraphicsBus;
struct GraphicsRecords;
}  // namespace zv::interpreter

namespace zv::gfx_statements {

// Asks the engine for the window and waits for its Ready; the records take the window (its size as
// the engine reported it, else the one asked for). Any other reply is the failure, a WindowClosed too.
Status create_window(interpreter::GraphicsBus& bus, interpreter::GraphicsRecords& records,
                     std::uint32_t width, std::uint32_t height, float scale_x, float scale_y,
                     std::string title, bool native);

}  // namespace zv::gfx_statements
