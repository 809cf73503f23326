// An editor's side of a debug-adapter session: starts `zovuveviduz --dap`, writes framed requests
// to its standard input and reads every frame of its standard output. Anything on standard output
// that is not a well-formed frame holding JSON fails the test.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/slurp.h"
#include "util/temp_dir.h"

namespace zv::testing {

class DapPeer {
 public:
  using Json = nlohmann::json;

  // `folder` is the command line's (ignored) folder argument; `env` adds "NAME=value" entries.
  DapPeer(const std::string& folder, const std::vector<std::string>& env = {},
          const std::set<std::string>& unset = {"EGL_PLATFORM", "WAYLAND_DISPLAY"}) {
    auto dir = TempDir::create("zv-dap-");
    if (!dir.ok()) return;
    dir_.emplace(std::move(dir).value());
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    ChildOptions o;
    o.args = {"--dap", folder};
    o.set = env;
    o.set.push_back("SDL_AUDIODRIVER=dummy");
    o.unset = unset;
    o.stderr_path = dir_->path() / "err";
    o.dup2 = {{in[0], 0}, {out[1], 1}};
    child_.start(std::string(ZV_BINARY_DIR) + "/zovuveviduz", o);
    close(in[0]);
    close(out[1]);
    to_child_ = in[1];
    from_child_ = out[0];
  }
  ~DapPeer() {
    if (to_child_ >= 0) close(to_child_);
    if (from_child_ >= 0) close(from_child_);
    child_.kill_now();
  }

  bool started() const { return child_.started() && to_child_ >= 0; }

  // Writes raw bytes to the adapter.
  void write_raw(const std::string& bytes) {
    std::string_view rest = bytes;
    while (!rest.empty() && to_child_ >= 0) {
      const ssize_t n = write(to_child_, rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<size_t>(n));
    }
  }
  // Sends a request with the next sequence number; returns that number.
  int send(const std::string& command, const Json& arguments = nullptr) {
    Json r = {{"seq", next_seq_}, {"type", "request"}, {"command", command}};
    if (!arguments.is_null()) r["arguments"] = arguments;
    const std::string body = r.dump();
    write_raw("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    return next_seq_++;
  }
  void close_input() {
    if (to_child_ >= 0) close(to_child_);
    to_child_ = -1;
  }

  // The next message, waiting up to `limit`; nothing when none came (or the output ended).
  std::optional<Json> next(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto body = take_frame()) {
        raw_.push_back(*body);
        Json j = Json::parse(*body, nullptr, false);
        EXPECT_FALSE(j.is_discarded()) << "not JSON: " << *body;
        messages_.push_back(j);
        return j;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || eof_) return std::nullopt;
      pollfd p{from_child_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 200))) <= 0) continue;
      char buf[65536];
      const ssize_t n = read(from_child_, buf, sizeof buf);
      if (n <= 0) {
        eof_ = true;
        continue;
      }
      pending_.append(buf, static_cast<size_t>(n));
    }
  }

  // Reads messages until one satisfies `match`; it, or nothing after `limit`.
  std::optional<Json> wait_for(const std::function<bool(const Json&)>& match,
                               std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto m = next(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
      if (!m) return std::nullopt;
      if (match(*m)) return m;
    }
    return std::nullopt;
  }
  std::optional<Json> response_to(int seq, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return wait_for([seq](Json m) { return m["type"] == "response" && m["request_seq"] == seq; }, limit);
  }
  std::optional<Json> event(const std::string& name, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return wait_for([name](Json m) { return m["type"] == "event" && m["event"] == name; }, limit);
  }

  // Reads the rest of standard output (until the adapter closes it).
  void read_to_end(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    while (next(limit)) {
    }
    EXPECT_TRUE(pending_.empty()) << "bytes outside any frame: " << pending_;
  }

  std::optional<int> wait_exit(std::chrono::milliseconds limit) { return child_.wait_for(limit); }
  // Sends `sig` to the adapter; false when it is not running.
  bool send_signal(int sig) { return child_.pid() > 0 && ::kill(child_.pid(), sig) == 0; }
  std::string err() const { return dir_ ? slurp(dir_->path() / "err") : std::string(); }
  const std::vector<Json>& messages() const { return messages_; }
  const std::vector<std::string>& raw() const { return raw_; }

 private:
  // One complete frame's body from what was read; a malformed header fails the test.
  std::optional<std::string> take_frame() {
    static const std::string head = "Content-Length: ";
    if (pending_.empty()) return std::nullopt;
    if (pending_.compare(0, std::min(head.size(), pending_.size()), head, 0, std::min(head.size(), pending_.size())) !=
        0) {
      ADD_FAILURE() << "bytes outside any frame: " << pending_;
      pending_.clear();
      return std::nullopt;
    }
    const auto end = pending_.find("\r\n\r\n");
    if (end == std::string::npos) return std::nullopt;
    const std::string digits = pending_.substr(head.size(), end - head.size());
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << digits;
    const size_t len = std::stoul(digits);
    if (pending_.size() < end + 4 + len) return std::nullopt;
    std::string body = pending_.substr(end + 4, len);
    pending_.erase(0, end + 4 + len);
    return body;
  }

  std::optional<TempDir> dir_;
  ChildProcess child_;
  int to_child_ = -1, from_child_ = -1;
  int next_seq_ = 1;
  bool eof_ = false;
  std::string pending_;
  std::vector<Json> messages_;
  std::vector<std::string> raw_;
};

}  // namespace zv::testing
