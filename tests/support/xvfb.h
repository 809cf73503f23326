// A private X server for tests that need a window. Xvfb picks a free display number itself
// (-displayfd), so tests that run at the same time never share a server.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "support/child_process.h"

namespace zv::testing {

class Xvfb {
 public:
  explicit Xvfb(int width = 1024, int height = 768) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    ChildOptions options;
    options.args = {"-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp"};
    options.dup2 = {{fds[1], 3}};
    options.search_path = true;
    const bool started = server_.start("Xvfb", options);
    close(fds[1]);
    if (!started) {
      close(fds[0]);
      return;
    }
    // The server writes its display number and a line feed once it accepts connections.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[16];
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, static_cast<size_t>(n));
      if (number.find('\n') != std::string::npos) break;
    }
    close(fds[0]);
    if (number.empty() || number.find('\n') == std::string::npos) {
      server_.kill_now();
      return;
    }
    number.erase(number.find('\n'));
    display_ = ":" + number;
    if (const char* d = getenv("DISPLAY")) old_display_ = d;
    setenv("DISPLAY", display_.c_str(), 1);
  }

  ~Xvfb() {
    if (display_.empty()) return;
    server_.terminate(std::chrono::seconds(5));
    if (old_display_.empty()) {
      unsetenv("DISPLAY");
    } else {
      setenv("DISPLAY", old_display_.c_str(), 1);
    }
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  bool ok() const { return !display_.empty(); }
  const std::string& display() const { return display_; }

 private:
  ChildProcess server_;
  std::string display_;
  std::string old_display_;
};

}  // namespace zv::testing
