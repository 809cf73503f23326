// The launcher window shown when the player starts without arguments.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "player/settings.h"

namespace zv::player {

// What the launcher hands back when the user picks a game.
struct LaunchChoice {
  std::string game_path;
  std::optional<WindowSize> window_size;  // absent when full screen was chosen
  bool fullscreen = false;
  friend bool operator==(const LaunchChoice&, const LaunchChoice&) = default;
};

struct LauncherOutcome {
  std::optional<LaunchChoice> choice;  // absent: nothing to start
  int exit_code = 0;                   // the process exit code when nothing is started
};

struct WindowSizePreset {
  uint32_t width;
  uint32_t height;
  const char* label;
};

inline constexpr std::array<WindowSizePreset, 6> kWindowSizePresets{{
    {640, 480, "640x480 (4:3)"},
    {800, 600, "800x600 (4:3)"},
    {1024, 768, "1024x768 (4:3)"},
    {1280, 720, "1280x720 (16:9)"},
    {1280, 960, "1280x960 (4:3)"},
    {1920, 1080, "1920x1080 (16:9)"},
}};

// What the user has picked so far; the window draws it and feeds the user's input into it.
class LauncherState {
 public:
  const std::optional<std::string>& selected_path() const { return selected_path_; }
  size_t window_size_index() const { return window_size_index_; }
  bool fullscreen() const { return fullscreen_; }
  bool close_requested() const { return close_requested_; }
  const std::optional<LaunchChoice>& choice() const { return choice_; }

  // A file picked in the file dialog.
  void choose(std::string path) { selected_path_ = std::move(path); }
  // Items dropped on the window in one frame: only the first counts, whatever its kind.
  void drop(const std::vector<std::string>& paths);
  void set_window_size_index(size_t index);
  void set_fullscreen(bool on) { fullscreen_ = on; }

  bool launch_enabled() const { return selected_path_.has_value(); }
  // The text of the game box: the last component of the path as UTF-8 (bytes that are not
  // UTF-8 shown as U+FFFD), or "No file selected".
  std::string game_label() const;
  // Launch: records the choice and asks the window to close. Does nothing while disabled.
  void launch();

 private:
  std::optional<std::string> selected_path_;
  size_t window_size_index_ = 0;
  bool fullscreen_ = false;
  bool close_requested_ = false;
  std::optional<LaunchChoice> choice_;
};

// Where a widget was drawn in the last frame, in window points.
struct WidgetRect {
  float left = 0, top = 0, right = 0, bottom = 0;
  bool contains(float x, float y) const { return x >= left && x < right && y >= top && y < bottom; }
};

struct LauncherLayout {
  WidgetRect game_box, browse, size_list, fullscreen, launch;
};

// Lets tests look at the launcher and inject input between frames; the player passes none.
struct LauncherHooks {
  // Runs on the main thread before each frame's events are read; `frame` counts from 0.
  std::function<void(int frame, LauncherState&, const LauncherLayout&)> before_frame;
};

// What the error view drew in one frame: its heading, its text and where its Close button is.
struct ErrorViewFrame {
  int frame = 0;
  const std::string& heading;
  const std::string& text;
  WidgetRect close;
};

// Lets tests look at the error view after each frame; returning true closes it as Close does.
struct ErrorViewHooks {
  std::function<bool(const ErrorViewFrame&)> after_frame;
};

// Keeps this process connected to the window system while it lives, across the windows it opens and
// closes: a window system whose last client leaves may reset and refuse connections for a while.
class WindowSystemHold {
 public:
  WindowSystemHold();
  ~WindowSystemHold();
  WindowSystemHold(const WindowSystemHold&) = delete;
  WindowSystemHold& operator=(const WindowSystemHold&) = delete;

 private:
  bool held_ = false;
};

// Shows `heading` and `text` in the launcher's window until the user dismisses them (Close, Enter,
// Escape or the window's close button). False when no window could be opened; the reason is
// written on standard error.
bool show_launcher_error(const std::string& heading, const std::string& text, const ErrorViewHooks& hooks = {});

// Opens the launcher window and runs it until it closes. Without a window or an OpenGL context
// it writes the reason on standard error and returns exit code 1.
LauncherOutcome run_launcher_window(const LauncherHooks& hooks);

// The program the file dialog runs, looked up on PATH.
inline constexpr const char* kFileDialogProgram = "zenity";

// Runs the modal file dialog and waits for it: the chosen file, or nothing when it was cancelled
// or could not be shown (then one line on `err` says why).
std::optional<std::string> choose_game_file(std::ostream& err);

}  // namespace zv::player
