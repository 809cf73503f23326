#pragma once

#include <optional>
#include <string>

namespace zv::player {

// Without any display SDL's video subsystem falls back to drivers that show nothing (offscreen,
// dummy). A window of the player accepts them only when SDL_VIDEODRIVER asks for them by name.
// Call after SDL_InitSubSystem(SDL_INIT_VIDEO); answers the reason when no window can be seen.
std::optional<std::string> missing_display_reason();

}  // namespace zv::player
