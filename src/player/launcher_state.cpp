/*
 * Turns the user's picks into a launch choice: a dropped path enables launching, and launch()
 * copies the path and display mode before requesting the close.
 */
#include <filesystem>

#include "player/launcher.h"
#include "util/utf8.h"

namespace zv::player {

void LauncherState::drop(const std::vector<std::string>& paths) {
  if (!paths.empty()) selected_path_ = paths.front();
}

void LauncherState::set_window_size_index(size_t index) {
  // An index out of range is ignored, so launch() can index the presets unchecked.
  if (index < kWindowSizePresets.size()) window_size_index_ = index;
}

std::string LauncherState::game_label() const {
  static const std::string kNone = "No file selected";
  if (!selected_path_) return kNone;
  // The last named component; "." steps are skipped and a path that ends at its root or at ".."
  // has none.
  std::string last;
  // "/games/foo/" yields "/", "games", "foo" and an empty part, leaving "foo".
  for (const auto& part : std::filesystem::path(*selected_path_)) {
    const std::string& text = part.native();
    if (text.empty() || text == ".") continue;
    last = text;
  }
  if (last.empty() || last == "/" || last == "..") return kNone;
  return utf8::encode(utf8::decode_all(last));
}

void LauncherState::launch() {
  if (!launch_enabled()) return;
  LaunchChoice c;
  c.game_path = *selected_path_;
  c.fullscreen = fullscreen_;
  // With full screen chosen, window_size stays empty.
  if (!fullscreen_) {
    const WindowSizePreset& p = kWindowSizePresets[window_size_index_];
    c.window_size = WindowSize{p.width, p.height};
  }
  choice_ = std::move(c);
  close_requested_ = true;
}

}  // namespace zv::player
