#include "player/display_check.h"

#include <SDL2/SDL.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace zv::player {
namespace {

constexpr auto kRetryFor = std::chrono::seconds(2);
constexpr auto kRetryPause = std::chrono::milliseconds(50);

std::string environment(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The local socket of an X display (":N", ":N.S", "unix:N"); nothing for a display on another host.
std::optional<std::string> x11_socket(const std::string& display) {
  std::string rest;
  if (display.starts_with(":"))
    rest = display.substr(1);
  else if (display.starts_with("unix:"))
    rest = display.substr(5);
  else
    return std::nullopt;
  const std::string number = rest.substr(0, rest.find('.'));
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return "/tmp/.X11-unix/X" + number;
}

// The socket of a Wayland display: its name taken from XDG_RUNTIME_DIR unless it is a full path.
std::optional<std::string> wayland_socket(const std::string& name) {
  if (name.starts_with("/")) return name;
  const std::string runtime = environment("XDG_RUNTIME_DIR");
  if (runtime.empty()) return std::nullopt;
  return runtime + "/" + name;
}

// 0 when a stream socket at `path` accepts a connection, otherwise the error of connecting.
int connect_error(const std::string& path, bool abstract) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const size_t offset = abstract ? 1 : 0;  // an abstract name starts with a zero byte
  if (path.size() + offset >= sizeof address.sun_path) return ENAMETOOLONG;
  std::memcpy(address.sun_path + offset, path.data(), path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
  const int error = connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 ? 0 : errno;
  close(fd);
  return error;
}

// Why the server of one display variable could not be reached, as far as its socket tells; `gone` is
// set when no server is there at all (nothing to wait for).
struct SocketState {
  std::string text;
  bool gone = false;
};

SocketState probe(const std::optional<std::string>& path, const char* unknown) {
  if (!path) return {unknown, false};
  // An X server on Linux also listens under the abstract name, which a missing /tmp does not hide.
  if (path->starts_with("/tmp/.X11-unix/") && connect_error(*path, true) == 0)
    return {"its socket accepts connections", false};
  const int error = connect_error(*path, false);
  if (error == 0) return {"its socket accepts connections", false};
  return {"cannot connect to " + *path + ": " + std::strerror(error), error == ENOENT};
}

bool shows_nothing(const char* wanted) {
  const char* current = SDL_GetCurrentVideoDriver();
  const std::string driver = current ? current : "";
  return (driver == "offscreen" || driver == "dummy") && !(wanted && driver == wanted);
}

// SDL's video subsystem started with the driver `name`; SDL's error otherwise. (When the subsystem is
// running already, starting it again only counts one more user of the driver it has.)
std::optional<std::string> start_named(const char* name) {
  SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, name, SDL_HINT_OVERRIDE);
  const bool started = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
  const std::string error = started ? "" : SDL_GetError();
  SDL_ResetHint(SDL_HINT_VIDEODRIVER);
  if (!started) return error;
  if (!shows_nothing(nullptr)) return std::nullopt;
  const char* current = SDL_GetCurrentVideoDriver();
  const std::string running = current ? current : "";
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  return "the video subsystem already runs on " + running;
}

}  // namespace

std::string no_window_reason(const std::string& what, const std::string& x11_sdl_error,
                             const std::string& wayland_sdl_error) {
  auto describe = [](const char* variable, const std::string& value, const SocketState& socket,
                     const std::string& sdl_error) {
    if (value.empty()) return std::string(variable) + " is not set";
    std::string out = std::string(variable) + " is \"" + value + "\" (" + socket.text;
    if (!sdl_error.empty()) out += "; SDL: " + sdl_error;
    return out + ")";
  };
  const std::string display = environment("DISPLAY");
  const std::string wayland = environment("WAYLAND_DISPLAY");
  const SocketState x11 =
      display.empty() ? SocketState{} : probe(x11_socket(display), "a display on another host");
  const SocketState way =
      wayland.empty() ? SocketState{} : probe(wayland_socket(wayland), "XDG_RUNTIME_DIR is not set");
  return what + ": " + describe("DISPLAY", display, x11, x11_sdl_error) + ", " +
         describe("WAYLAND_DISPLAY", wayland, way, wayland_sdl_error);
}

std::optional<std::string> start_video_subsystem() {
  const char* wanted = std::getenv("SDL_VIDEODRIVER");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return no_window_reason(SDL_GetError());
  if (!shows_nothing(wanted)) return std::nullopt;
  SDL_QuitSubSystem(SDL_INIT_VIDEO);

  const std::string display = environment("DISPLAY");
  const std::string wayland = environment("WAYLAND_DISPLAY");
  if (display.empty() && wayland.empty()) return no_window_reason(kNoDisplay);
  // A server that is there may let SDL in a moment later; a display whose socket does not exist will
  // not come by waiting.
  const bool may_come = (!display.empty() && !probe(x11_socket(display), "").gone) ||
                        (!wayland.empty() && !probe(wayland_socket(wayland), "").gone);
  std::string x11_error, wayland_error;
  const auto deadline = std::chrono::steady_clock::now() + kRetryFor;
  for (;;) {
    if (!display.empty()) {
      auto error = start_named("x11");
      if (!error) return std::nullopt;
      x11_error = *error;
    }
    if (!wayland.empty()) {
      auto error = start_named("wayland");
      if (!error) return std::nullopt;
      wayland_error = *error;
    }
    if (!may_come || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kRetryPause);
  }
  return no_window_reason(kNoDisplay, x11_error, wayland_error);
}

}  // namespace zv::player
