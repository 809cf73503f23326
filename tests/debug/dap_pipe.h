// A pipe that a transport writes frames into, and the frames read back from it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zv::debug::testing {

class FramePipe {
 public:
  FramePipe() {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    read_fd_ = fds[0];
    write_fd_ = fds[1];
    fcntl(write_fd_, F_SETFL, 0);  // the writer blocks as standard output would
  }
  ~FramePipe() {
    close(read_fd_);
    close(write_fd_);
  }
  int write_fd() const { return write_fd_; }

  // The bodies of the frames written so far (each must have the exact header form).
  std::vector<std::string> take_frames() {
    char buf[65536];
    for (ssize_t n; (n = read(read_fd_, buf, sizeof buf)) > 0;) pending_.append(buf, static_cast<size_t>(n));
    std::vector<std::string> out;
    for (;;) {
      const std::string head = "Content-Length: ";
      if (pending_.empty()) break;
      if (pending_.compare(0, head.size(), head) != 0) {
        ADD_FAILURE() << "not a frame: " << pending_;
        pending_.clear();
        break;
      }
      const auto end = pending_.find("\r\n\r\n");
      if (end == std::string::npos) break;
      const size_t len = std::stoul(pending_.substr(head.size(), end - head.size()));
      if (pending_.size() < end + 4 + len) break;
      out.push_back(pending_.substr(end + 4, len));
      pending_.erase(0, end + 4 + len);
    }
    return out;
  }

 private:
  int read_fd_ = -1, write_fd_ = -1;
  std::string pending_;
};

}  // namespace zv::debug::testing
