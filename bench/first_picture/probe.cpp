// Times a player's first picture from the X server's side: starts the given command, waits for its
// first top-level window to be mapped, then for the first picture in that window: the first time,
// after the X server reports drawing into it (damage), that it holds a pixel that is not black.
// (Window systems and drivers paint a new window black before the program's first frame, so the
// games measured start with a coloured screen.) Prints one line of milliseconds:
//   map=<start to window mapped> first=<window mapped to first picture>
// Exit status 0 on a measurement, 1 when the command ended or the time ran out first.
// Usage: probe <timeout seconds> <program> [arguments...]   (DISPLAY names the X server)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// True when any pixel of the window (every fourth in each direction) is not black.
bool window_has_content(Display* d, Window w) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a) || a.width <= 0 || a.height <= 0) return false;
  XImage* img = XGetImage(d, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes,
                          ZPixmap);
  if (!img) return false;
  bool found = false;
  for (int y = 0; y < a.height && !found; y += 4)
    for (int x = 0; x < a.width && !found; x += 4) found = (XGetPixel(img, x, y) & 0xFFFFFF) != 0;
  XDestroyImage(img);
  return found;
}

// A window that goes away while it is looked at is no failure of the probe.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <timeout seconds> <program> [arguments...]\n", argv[0]);
    return 2;
  }
  const double timeout_s = std::atof(argv[1]);
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "probe: cannot open the X display\n");
    return 2;
  }
  XSetErrorHandler(ignore_x_error);
  int damage_event = 0, damage_error = 0;
  if (!XDamageQueryExtension(d, &damage_event, &damage_error)) {
    std::fprintf(stderr, "probe: the X server has no DAMAGE extension\n");
    return 2;
  }
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  XSync(d, False);

  pid_t pid = 0;
  const Clock::time_point start = Clock::now();
  if (posix_spawn(&pid, argv[2], nullptr, nullptr, argv + 2, environ) != 0) {
    std::fprintf(stderr, "probe: cannot start %s\n", argv[2]);
    return 2;
  }

  Window window = 0;
  Damage damage = 0;
  Clock::time_point mapped{}, first{};
  bool have_first = false;
  const Clock::time_point deadline = start + std::chrono::milliseconds(static_cast<long>(timeout_s * 1000));
  while (!have_first && Clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      pid = 0;
      break;
    }
    if (!XPending(d)) {
      pollfd p{ConnectionNumber(d), POLLIN, 0};
      poll(&p, 1, 5);
      continue;
    }
    XEvent ev;
    XNextEvent(d, &ev);
    if (ev.type == MapNotify && !window && !ev.xmap.override_redirect) {
      XWindowAttributes a;
      if (!XGetWindowAttributes(d, ev.xmap.window, &a) || a.width < 64 || a.height < 64) continue;
      mapped = Clock::now();
      window = ev.xmap.window;
      damage = XDamageCreate(d, window, XDamageReportNonEmpty);
      XSync(d, False);
      // A frame presented between the map and the watch is already there.
      if (window_has_content(d, window)) {
        first = Clock::now();
        have_first = true;
      }
    } else if (window && ev.type == damage_event + XDamageNotify) {
      const auto* de = reinterpret_cast<const XDamageNotifyEvent*>(&ev);
      if (de->drawable != window) continue;
      const Clock::time_point drawn = Clock::now();
      XDamageSubtract(d, damage, 0, 0);  // report the next drawing too
      if (window_has_content(d, window)) {
        first = drawn;
        have_first = true;
      }
    }
  }
  XCloseDisplay(d);  // releases the damage record with the connection
  if (pid > 0) {
    kill(pid, SIGTERM);
    int status = 0;
    const Clock::time_point give_up = Clock::now() + std::chrono::seconds(5);
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (Clock::now() > give_up) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      usleep(10000);
    }
  }
  if (!have_first) {
    std::fprintf(stderr, "probe: %s\n", window ? "no frame was presented in time" : "no window was mapped in time");
    return 1;
  }
  std::printf("map=%.0f first=%.0f\n", ms_between(start, mapped), ms_between(mapped, first));
  return 0;
}
