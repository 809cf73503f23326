// The diagnostic text of an engine event, as error messages quote it: the variant name and, for a
// variant with fields, " { name: value, ... }" (texts quoted, optional values as None or Some(value)).
#pragma once

#include <string>

#include "gfx/events.h"

namespace zv::interpreter {

std::string event_debug_text(const gfx::GfxEvent& event);

}  // namespace zv::interpreter
