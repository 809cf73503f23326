/*
 * Renders an event's variant through the shared variant formatter in core.
 */
#include "interpreter/gfx_event_text.h"

#include "core/message_text.h"

namespace zv::interpreter {

std::string event_debug_text(const gfx::GfxEvent& event) { return core::variant_text(event.v); }

}  // namespace zv::interpreter
