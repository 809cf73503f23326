#include "player/display_check.h"

#include <SDL2/SDL.h>

#include <cstdlib>

namespace zv::player {

std::optional<std::string> missing_display_reason() {
  const char* current = SDL_GetCurrentVideoDriver();
  const std::string driver = current ? current : "";
  const char* wanted = std::getenv("SDL_VIDEODRIVER");
  if ((driver == "offscreen" || driver == "dummy") && !(wanted && driver == wanted))
    return "no display is available (neither DISPLAY nor WAYLAND_DISPLAY leads to a window system)";
  return std::nullopt;
}

}  // namespace zv::player
