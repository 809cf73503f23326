#pragma once

#include <optional>
#include <string>

namespace zv::player {

// The text every start without a window begins with; the details that follow name what was seen.
inline constexpr const char* kNoDisplay =
    "no display is available (neither DISPLAY nor WAYLAND_DISPLAY leads to a window system)";

// Starts SDL's video subsystem on a window system; answers why no window can be seen otherwise, with
// the subsystem left stopped. Without any display SDL falls back to drivers that show nothing
// (offscreen, dummy); a window of the player accepts them only when SDL_VIDEODRIVER asks for them by
// name. When DISPLAY or WAYLAND_DISPLAY names a server that is there but did not let SDL in (an X
// server refuses connections for a moment while it resets after its last client left), SDL is asked
// again by the window system's name for a short while before giving up.
std::optional<std::string> start_video_subsystem();

// The reason text of a start without a window: `what` (SDL's error, or kNoDisplay), then the values of
// DISPLAY and WAYLAND_DISPLAY and, for each one set, why its server could not be reached (the system's
// error for its socket, then SDL's error when it was asked for that window system by name).
std::string no_window_reason(const std::string& what, const std::string& x11_sdl_error = {},
                             const std::string& wayland_sdl_error = {});

}  // namespace zv::player
