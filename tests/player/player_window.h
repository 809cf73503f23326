// The player on a private X server, for tests that look at its window: screenshots of the game's
// window read back from the X server, and a fixture that starts the player on a game folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "gfx/aseprite.h"
#include "player/player_process.h"
#include "support/child_process.h"
#include "support/xvfb.h"
// Last: the X11 headers define macros that clash with other code.
#include "support/x11_window.h"

namespace zv::player {

namespace fs = std::filesystem;

using testing::Rgb;
using testing::Shot;
using testing::window_shot;

// The palette colours the window tests look for.
inline constexpr Rgb kBlack{0, 0, 0};        // palette 0
inline constexpr Rgb kBlue{0, 0, 170};       // palette 1
inline constexpr Rgb kGreen{0, 170, 0};      // palette 2
inline constexpr Rgb kRed{170, 0, 0};        // palette 4
inline constexpr Rgb kWhite{255, 255, 255};  // palette 15

// Asks the first mapped top-level window of the given size to close, as a window manager's close
// button does (WM_DELETE_WINDOW). False when there is no such window.
inline bool request_window_close(int width, int height) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  bool sent = false;
  if (::Window w = testing::find_window(d, width, height)) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    sent = XSendEvent(d, w, False, NoEventMask, &ev) != 0;
  }
  XSync(d, False);
  XCloseDisplay(d);
  return sent;
}

// Writes a PNG whose pixel at (x, y) is colour(x, y).
template <typename F>
void write_png(const std::filesystem::path& path, std::uint32_t w, std::uint32_t h, F colour) {
  std::vector<std::uint8_t> px;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const Rgb c = colour(x, y);
      px.insert(px.end(), {c.r, c.g, c.b, 255});
    }
  auto png = gfx::encode_png_rgba(w, h, px);
  ASSERT_TRUE(png.ok()) << png.error();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
}

// Keeps a screenshot as a PNG file in the folder ZV_SHOT_DIR names, for a person to look at; does
// nothing when it is not set.
inline void keep_shot(const Shot& shot, const std::string& name) {
  const char* dir = std::getenv("ZV_SHOT_DIR");
  if (!dir || !*dir) return;
  write_png(std::filesystem::path(dir) / (name + ".png"), static_cast<std::uint32_t>(shot.width),
            static_cast<std::uint32_t>(shot.height), [&](std::uint32_t x, std::uint32_t y) {
              return shot.at(static_cast<int>(x), static_cast<int>(y));
            });
}

// Runs xdotool on the private X server; true when it ended with status 0.
inline bool xdotool(std::vector<std::string> args) {
  testing::ChildProcess child;
  testing::ChildOptions o;
  o.args = std::move(args);
  o.search_path = true;
  if (!child.start("xdotool", o)) return false;
  auto code = child.wait_for(std::chrono::seconds(20));
  return code && *code == 0;
}

class PlayerWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { xvfb_ = new testing::Xvfb(1024, 768); }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(xvfb_ && xvfb_->ok()) << "Xvfb did not start";
    ASSERT_TRUE(server_answers()) << "the private X server does not accept connections";
    auto dir = TempDir::create("zv-window-");
    ASSERT_TRUE(dir.ok());
    dir_.emplace(std::move(dir).value());
  }

  // Waits (up to ten seconds) until a client can connect to the private X server.
  static bool server_answers() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (Display* d = XOpenDisplay(nullptr)) {
        XCloseDisplay(d);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // Starts the player on a game with this source.
  std::unique_ptr<testing::PlayerProcess> start(const std::string& source, bool splash = false,
                                                const std::string& audio_driver = "dummy") {
    std::ofstream(dir_->path() / "main.bas") << source;
    std::vector<std::string> args;
    if (!splash) args.push_back("--no-splash");
    args.push_back(dir_->path().string());
    // When many X servers start at once, SDL in the child now and then fails to reach this one and
    // the player ends at once with its no-display error; start it again then (a few times at most).
    // The X server resets whenever its last client leaves and refuses connections meanwhile: a
    // connection of the test's own, held while the player starts, keeps that from happening then.
    Display* held = XOpenDisplay(nullptr);
    std::unique_ptr<testing::PlayerProcess> player;
    for (int attempt = 0; attempt < 4; ++attempt) {
      player =
          std::make_unique<testing::PlayerProcess>(std::string(ZV_BINARY_DIR) + "/zovuveviduz", args,
                                                   std::set<std::string>{"EGL_PLATFORM", "WAYLAND_DISPLAY"},
                                                   std::vector<std::string>{"SDL_AUDIODRIVER=" + audio_driver});
      if (!player->started() || !ended_at_start(*player, held) ||
          player->err().find("no display is available") == std::string::npos)
        break;
    }
    if (held) XCloseDisplay(held);
    return player;
  }

  // Whether the player ended within two seconds of its start. It has reached the X server once a
  // window of its own shows (SDL marks its windows with the process's id): that ends the wait early.
  static bool ended_at_start(testing::PlayerProcess& player, Display* d) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
      if (player.wait_for(std::chrono::milliseconds(0))) return true;
      if (d && shows_window_of(d, player.pid())) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return player.wait_for(std::chrono::milliseconds(0)).has_value();
  }

  // Whether a mapped top-level window belongs to process `pid` (its _NET_WM_PID).
  static bool shows_window_of(Display* d, pid_t pid) {
    const Atom wm_pid = XInternAtom(d, "_NET_WM_PID", False);
    bool found = false;
    ::Window root_ret = 0, parent_ret = 0, *children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root_ret, &parent_ret, &children, &n)) {
      for (unsigned int i = 0; i < n && !found; ++i) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, children[i], wm_pid, 0, 1, False, AnyPropertyType, &type, &format, &items, &after,
                               &data) == 0 &&
            data && format == 32 && items == 1)
          found = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid;
        if (data) XFree(data);
      }
      if (children) XFree(children);
    }
    return found;
  }

  // Takes screenshots of the game's window (of the size given) until `ready` holds for one (or time
  // runs out).
  static std::optional<Shot> wait_for(testing::PlayerProcess& player,
                                      const std::function<bool(const Shot&)>& ready,
                                      std::chrono::seconds limit = std::chrono::seconds(60), int width = 640,
                                      int height = 480) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::optional<Shot> last;
    while (std::chrono::steady_clock::now() < deadline) {
      if (player.wait_for(std::chrono::milliseconds(0))) break;  // the player ended
      last = window_shot(width, height);
      if (last && ready(*last)) return last;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return std::nullopt;
  }

  static inline testing::Xvfb* xvfb_ = nullptr;
  std::optional<TempDir> dir_;
};

// The fixture under the name the text tests derive from.
using PlayerWindowTest = PlayerWindow;

}  // namespace zv::player
