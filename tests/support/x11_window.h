// Reading a window's pixels back from the X server (screenshots) for window tests, and the one
// place the tests of the player include the X11 headers (XTest too, for synthetic input). Include it
// after every other header: Xlib defines macros that clash with other code. The worst of them
// (Status, None, Bool, Success) are taken back at the end of this header, so that the files compiled
// after it in the same unity batch do not see them; the X11 headers are all included here, before
// that, since they use those macros themselves.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

namespace zv::testing {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const Rgb& c) {
  return os << "(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ")";
}

// The contents of the first mapped top-level window of the given size, as rows of pixels.
struct Shot {
  int width = 0, height = 0;
  std::vector<Rgb> pixels;
  Rgb at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
  // Whether the colour appears within `radius` pixels of (x, y).
  bool near(int x, int y, Rgb c, int radius = 1) const {
    for (int dy = -radius; dy <= radius; ++dy)
      for (int dx = -radius; dx <= radius; ++dx) {
        const int px = x + dx, py = y + dy;
        if (px >= 0 && py >= 0 && px < width && py < height && at(px, py) == c) return true;
      }
    return false;
  }
};

// A window can go away between being listed and being asked about (a game ending, the launcher
// handing over to its game). Xlib's default handler ends the whole test program on that BadWindow;
// this one, installed when a test program that includes this header starts, lets the call that failed
// return its failure, which every window lookup of the tests treats as "not there".
inline int ignore_x_error(Display*, XErrorEvent*) { return 0; }
inline const bool kToleratesVanishingWindows = (XSetErrorHandler(ignore_x_error), true);

// The first mapped top-level window of the given size, or 0.
inline ::Window find_window(Display* d, int width, int height) {
  ::Window found = 0;
  ::Window root_ret = 0, parent_ret = 0, *children = nullptr;
  unsigned int n = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root_ret, &parent_ret, &children, &n)) {
    for (unsigned int i = 0; i < n && !found; ++i) {
      XWindowAttributes a;
      if (!XGetWindowAttributes(d, children[i], &a)) continue;
      if (a.map_state == IsViewable && a.width == width && a.height == height) found = children[i];
    }
    if (children) XFree(children);
  }
  return found;
}

inline std::optional<Shot> window_shot(int width, int height) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return std::nullopt;
  std::optional<Shot> out;
  if (::Window w = find_window(d, width, height)) {
    if (XImage* img = XGetImage(d, w, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes,
                                ZPixmap)) {
      Shot s;
      s.width = width;
      s.height = height;
      s.pixels.reserve(static_cast<size_t>(width) * height);
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          const unsigned long p = XGetPixel(img, x, y);
          s.pixels.push_back({static_cast<std::uint8_t>((p & img->red_mask) >> 16),
                              static_cast<std::uint8_t>((p & img->green_mask) >> 8),
                              static_cast<std::uint8_t>(p & img->blue_mask)});
        }
      XDestroyImage(img);
      out = std::move(s);
    }
  }
  XCloseDisplay(d);
  return out;
}

}  // namespace zv::testing

#undef Status
#undef None
#undef Bool
#undef Success
