// Start-up settings built from the command line and handed to the runners.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace zv::player {

struct WindowSize {
  uint32_t width = 640;
  uint32_t height = 480;
  friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

struct PlayerSettings {
  std::optional<std::filesystem::path> game_path;
  std::optional<std::string> remote_url;
  std::optional<std::string> token;
  std::optional<std::string> player_name;
  bool dap = false;
  WindowSize window_size;  // always set: 640 by 480 unless --window-size gives another
  bool fullscreen = false;
  bool escape_exit = true;
  bool no_splash = false;
  bool debug = false;  // --debug: the GPU library's own log lines are shown
};

}  // namespace zv::player
