// Runs the player as a child process with a time limit: its output is captured to files, chosen
// environment variables are removed or set, and a child that outlives the limit is killed.
#pragma once

#include <signal.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/sanitizers.h"
#include "util/temp_dir.h"

namespace zv::testing {

// A player built with the sanitizers scans its whole heap for leaks as it exits, which takes a few
// hundred milliseconds more (and longer on a loaded machine) with the GPU library loaded: limits
// on how soon it ends are stretched by this factor there.
#if ZV_ASAN
inline constexpr int kSlowExitFactor = 5;
#else
inline constexpr int kSlowExitFactor = 1;
#endif

class PlayerProcess {
 public:
  // `unset` names variables left out of the child's environment; `set` entries are "NAME=value".
  PlayerProcess(const std::string& program, const std::vector<std::string>& args,
                const std::set<std::string>& unset = {}, const std::vector<std::string>& set = {}) {
    auto dir = TempDir::create("zv-player-");
    if (!dir.ok()) return;
    dir_.emplace(std::move(dir).value());
    out_path_ = dir_->path() / "out";
    err_path_ = dir_->path() / "err";
    ChildOptions options;
    options.args = args;
    options.unset = unset;
    options.set = set;
    options.stdout_path = out_path_;
    options.stderr_path = err_path_;
    child_.start(program, options);
  }

  bool started() const { return child_.started(); }
  pid_t pid() const { return child_.pid(); }

  // Waits up to `limit` for the child's end; its exit code, or nothing when it is still running.
  std::optional<int> wait_for(std::chrono::milliseconds limit) { return child_.wait_for(limit); }

  void kill_now() { child_.kill_now(); }
  // Sends `sig` to the player; false when it is not running.
  bool send_signal(int sig) { return child_.pid() > 0 && ::kill(child_.pid(), sig) == 0; }

  std::string out() const { return dir_ ? slurp(out_path_) : std::string(); }
  std::string err() const { return dir_ ? slurp(err_path_) : std::string(); }

 private:
  std::optional<TempDir> dir_;
  std::filesystem::path out_path_, err_path_;
  ChildProcess child_;  // declared last: killed before the folder of its output is removed
};

}  // namespace zv::testing
