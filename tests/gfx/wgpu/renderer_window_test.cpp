// The renderer with a real window on a private X server: window size and scale, presented
// frames captured byte for byte, a screenshot of the root window, resizing and adapting.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include "gfx/wgpu/renderer_test_util.h"
// Last: the X11 headers define macros (Status, None, Bool ...) that clash with other code.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status
#undef None
#undef Bool
#undef Success

namespace zv::gfx {
namespace {

using testing::Rgba;
using testing::solid;

// Runs WgpuRenderer against a real SDL window on a 1024 x 768 virtual X server that the tests of
// the suite share. Each test makes its own renderer, opens a window with create_window and checks
// the reported sizes, the captured bytes or the events from poll_events. The capture helper drives
// clear and render until a frame comes back, while screenshot reads the root window over its own
// Xlib connection, so the pixels on the screen are checked apart from the renderer's own readback.
// The server has to be up before a window is created.
class RendererWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { xvfb_ = new testing::Xvfb(1024, 768); }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }
  void SetUp() override {
    // A fatal failure in SetUp makes googletest skip the test body, so no test opens a window
    // without a server.
    ASSERT_TRUE(xvfb_ && xvfb_->ok()) << "Xvfb did not start";
    // A window goes through EGL on the X server, not the surfaceless platform.
    unsetenv("EGL_PLATFORM");
  }

  // Renders frames until one is captured (the first request is served by the next frame).
  static std::vector<std::uint8_t> capture(WgpuRenderer& r, Rgba clear) {
    (void)r.take_captured_frame();
    // The call above drops a frame left from earlier drawing. The loop is bounded, so a renderer
    // that delivers nothing yields an empty vector and a failed comparison instead of a hang.
    for (int i = 0; i < 5; ++i) {
      r.clear(clear[0], clear[1], clear[2], clear[3]);
      r.render();
      auto f = r.take_captured_frame();
      if (f.ok()) return f.value();
    }
    return {};
  }

  static testing::Xvfb* xvfb_;
};
testing::Xvfb* RendererWindow::xvfb_ = nullptr;

// The root window's pixels as R, G, B.
std::vector<std::uint8_t> screenshot(int& w, int& h) {
  Display* d = XOpenDisplay(nullptr);
  // w and h are written only once the display is open; on this path they keep the caller's values.
  if (!d) return {};
  Window root = DefaultRootWindow(d);
  XWindowAttributes attr;
  XGetWindowAttributes(d, root, &attr);
  w = attr.width;
  h = attr.height;
  XImage* img =
      XGetImage(d, root, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
  std::vector<std::uint8_t> out;
  // A null image leaves the result empty, which the caller has to check before indexing into it.
  if (img) {
    out.reserve(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const unsigned long p = XGetPixel(img, x, y);
        // The shifts expect red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7: a pixel of
        // 0x0A141E gives 10, 20, 30.
        out.push_back(static_cast<std::uint8_t>((p & img->red_mask) >> 16));
        out.push_back(static_cast<std::uint8_t>((p & img->green_mask) >> 8));
        out.push_back(static_cast<std::uint8_t>(p & img->blue_mask));
      }
    XDestroyImage(img);
  }
  XCloseDisplay(d);
  return out;
}

TEST_F(RendererWindow, WindowAtRequestedSizeAndScalePresentsExactFrames) {
  WgpuRenderer r;
  EXPECT_FALSE(r.has_window());
  auto m = r.create_window(320, 200, 2.0f, 2.0f, "Game", false);
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_TRUE(r.has_window());
  EXPECT_EQ(m.value().surface_width, 640u);
  EXPECT_EQ(m.value().surface_height, 400u);
  EXPECT_FLOAT_EQ(m.value().scale, 2.0f);
  EXPECT_FLOAT_EQ(m.value().offset_x, 0.0f);
  EXPECT_FLOAT_EQ(m.value().offset_y, 0.0f);
  EXPECT_EQ(r.surface_size(), std::make_pair(640u, 400u));
  EXPECT_FALSE(r.adapter_summary().empty());
  EXPECT_EQ(r.adapter_summary().find("Null"), std::string::npos);

  const auto frame = capture(r, {10, 20, 30, 255});
  EXPECT_EQ(frame, solid(640, 400, {10, 20, 30, 255}));

  // The presented frame is on the screen.
  int sw = 0, sh = 0;
  const auto shot = screenshot(sw, sh);
  ASSERT_FALSE(shot.empty());
  int found_x = -1, found_y = -1;
  // The window's place on the screen is not known, so a row by row scan looks for the first pixel
  // of the frame's colour, taken as its top left corner. The break leaves only the inner loop;
  // found_x ends the outer one.
  for (int y = 0; y < sh && found_x < 0; ++y)
    for (int x = 0; x < sw; ++x) {
      const size_t i = (static_cast<size_t>(y) * sw + x) * 3;
      if (shot[i] == 10 && shot[i + 1] == 20 && shot[i + 2] == 30) {
        found_x = x;
        found_y = y;
        break;
      }
    }
  ASSERT_GE(found_x, 0) << "the frame's colour is not on the screen";
  // These bounds keep the sample reads below inside the screenshot.
  ASSERT_LE(found_x + 640, sw);
  ASSERT_LE(found_y + 400, sh);
  for (int y : {0, 199, 399})
    for (int x : {0, 319, 639}) {
      const size_t i = (static_cast<size_t>(found_y + y) * sw + found_x + x) * 3;
      EXPECT_EQ(shot[i], 10);
      EXPECT_EQ(shot[i + 1], 20);
      EXPECT_EQ(shot[i + 2], 30);
    }
  EXPECT_EQ(r.gpu_error_count(), 0u) << r.last_gpu_error();
}

TEST_F(RendererWindow, ResizingReconfiguresTheSurfaceAndAdaptingKeepsTheWindow) {
  WgpuRenderer r;
  auto m = r.create_window(320, 200, 1.0f, 1.0f, "Resize", false);
  ASSERT_TRUE(m.ok()) << m.error();
  SDL_Window* win = r.sdl_window();
  SDL_SetWindowSize(win, 640, 200);
  bool resized = false;
  // The X server answers a resize asynchronously, so events are polled for up to 200 x 10 ms,
  // about two seconds. Comparing the size skips Resized events that carry another one.
  for (int i = 0; i < 200 && !resized; ++i) {
    for (const auto& e : r.poll_events()) {
      if (e.kind == RawWindowEvent::Kind::Resized && e.width == 640 && e.height == 200) resized = true;
    }
    SDL_Delay(10);
  }
  ASSERT_TRUE(resized);
  EXPECT_EQ(r.surface_size(), std::make_pair(640u, 200u));
  // The letterbox follows: a 320 x 200 game centred in 640 x 200.
  EXPECT_EQ(r.viewport(), (Letterbox{160.0f, 0.0f, 1.0f}));
  // The clear colour covers the whole surface, including the 160 pixel bars on both sides of the
  // game.
  const auto frame = capture(r, {200, 100, 50, 255});
  EXPECT_EQ(frame.size(), 640u * 200 * 4);
  EXPECT_EQ(frame, solid(640, 200, {200, 100, 50, 255}));

  // Asking again adapts the same window.
  auto again = r.create_window(320, 240, 2.0f, 2.0f, "Again", false);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(r.sdl_window(), win);
  EXPECT_EQ(r.logical_size(), std::make_pair(320u, 240u));
  // The new surface is the logical size times the scale: 320 x 2 = 640 and 240 x 2 = 480.
  EXPECT_EQ(again.value().surface_width, 640u);
  EXPECT_EQ(again.value().surface_height, 480u);
  EXPECT_EQ(capture(r, {1, 2, 3, 255}).size(), 640u * 480 * 4);
  r.set_title("Renamed");
  EXPECT_STREQ(SDL_GetWindowTitle(win), "Renamed");
  EXPECT_EQ(r.gpu_error_count(), 0u) << r.last_gpu_error();
}

TEST_F(RendererWindow, PointerMovesArriveInGamePixels) {
  WgpuRenderer r;
  ASSERT_TRUE(r.create_window(320, 200, 2.0f, 2.0f, "Pointer", false).ok());
  (void)r.poll_events();
  // The warp is in window pixels; at scale 2 the event must carry 64 / 2 = 32 and 40 / 2 = 20. The
  // queue was emptied just before, so events from opening the window are not mistaken for this
  // move.
  SDL_WarpMouseInWindow(r.sdl_window(), 64, 40);
  std::optional<RawWindowEvent> move;
  for (int i = 0; i < 200 && !move; ++i) {
    for (const auto& e : r.poll_events()) {
      if (e.kind == RawWindowEvent::Kind::MouseMove) move = e;
    }
    SDL_Delay(10);
  }
  ASSERT_TRUE(move.has_value());
  EXPECT_EQ(move->x, 32);
  EXPECT_EQ(move->y, 20);
}

}  // namespace
}  // namespace zv::gfx
