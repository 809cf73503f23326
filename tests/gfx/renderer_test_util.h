// Helpers of the renderer tests: an offscreen GPU renderer and a private X server.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gfx/wgpu_renderer.h"

// Gives renderer tests somewhere to draw without a real screen: a WgpuRenderer aimed at an
// offscreen image, or an Xvfb child process that windowed code reaches through DISPLAY. Images are
// byte vectors of tightly packed RGBA rows, which solid builds and pixel_at reads. Both
// make_offscreen and Xvfb change the environment of the whole process, so order matters: an Xvfb
// object has to exist before the code that opens its display, and outlive it.
extern char** environ;

namespace zv::gfx::testing {

// A renderer whose frames go to an offscreen image; OpenGL ES runs without a display this way.
inline std::unique_ptr<WgpuRenderer> make_offscreen(std::uint32_t w, std::uint32_t h,
                                                    WGPUTextureFormat format = WGPUTextureFormat_RGBA8Unorm) {
  // Set before init_offscreen so that EGL sees it when it is initialised; it stays set after this
  // function returns.
  setenv("EGL_PLATFORM", "surfaceless", 1);
  auto r = std::make_unique<WgpuRenderer>();
  Status s = r->init_offscreen(w, h, format);
  // EXPECT records the failure without ending the test, so the caller still has to check for null.
  EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error());
  if (!s.ok()) return nullptr;
  return r;
}

inline std::array<std::uint8_t, 4> pixel_at(const std::vector<std::uint8_t>& px, std::uint32_t width,
                                            std::uint32_t x, std::uint32_t y) {
  // Widening y first keeps the product out of 32 bits. With width 4, pixel (1, 2) starts at byte
  // (2 * 4 + 1) * 4 = 36.
  const size_t i = (static_cast<size_t>(y) * width + x) * 4;
  return {px[i], px[i + 1], px[i + 2], px[i + 3]};
}

using Rgba = std::array<std::uint8_t, 4>;

inline std::vector<std::uint8_t> solid(std::uint32_t w, std::uint32_t h, Rgba c) {
  std::vector<std::uint8_t> v(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < v.size(); i += 4) std::copy(c.begin(), c.end(), v.begin() + static_cast<long>(i));
  return v;
}

// Xvfb on a free display number for the life of the object; DISPLAY points at it meanwhile.
class Xvfb {
 public:
  Xvfb(int width = 1024, int height = 768) {
    for (int n = 91; n < 160; ++n) {
      const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
      const std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
      struct stat st;
      // Either file marks the number as taken, even one left by a server that has gone.
      if (stat(lock.c_str(), &st) == 0 || stat(sock.c_str(), &st) == 0) continue;
      const std::string disp = ":" + std::to_string(n);
      const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
      std::vector<std::string> args = {"Xvfb", disp, "-screen", "0", screen, "-nolisten", "tcp"};
      // These pointers lead into the strings of args, which must stay unchanged until the spawn;
      // the list ends with a null.
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      posix_spawn_file_actions_t fa;
      posix_spawn_file_actions_init(&fa);
      posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
      pid_t pid = 0;
      const int rc = posix_spawnp(&pid, "Xvfb", &fa, nullptr, argv.data(), environ);
      posix_spawn_file_actions_destroy(&fa);
      if (rc != 0) return;
      // Bounded wait for the server's socket.
      for (int i = 0; i < 200; ++i) {
        // At most 200 polls 25 ms apart, about 5 seconds for each number.
        if (stat(sock.c_str(), &st) == 0) {
          pid_ = pid;
          display_ = disp;
          break;
        }
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) break;  // it exited: try the next number
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
      if (pid_ > 0) break;
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (pid_ > 0) {
      if (const char* d = getenv("DISPLAY")) old_display_ = d;
      setenv("DISPLAY", display_.c_str(), 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ~Xvfb() {
    // Without a server the constructor never touched DISPLAY, so there is nothing to restore.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 200; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        // Zero marks the child as reaped, which keeps the SIGKILL below from a process id that may
        // be reused.
        pid_ = 0;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (old_display_.empty())
      unsetenv("DISPLAY");
    else
      setenv("DISPLAY", old_display_.c_str(), 1);
  }
  // A copy would stop and reap the same process twice.
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  bool ok() const { return pid_ > 0; }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = 0;
  std::string display_;
  std::string old_display_;
};

}  // namespace zv::gfx::testing
