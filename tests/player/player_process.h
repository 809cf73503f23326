// Runs the player as a child process with a time limit: its output is captured to files, chosen
// environment variables are removed or set, and a child that outlives the limit is killed.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/run_program.h"
#include "util/temp_dir.h"

namespace zv::testing {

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
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> store{program};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_store;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (!unset.count(entry.substr(0, entry.find('=')))) env_store.push_back(entry);
    }
    env_store.insert(env_store.end(), set.begin(), set.end());
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&fa);
  }

  ~PlayerProcess() { kill_now(); }

  bool started() const { return pid_ > 0; }

  // Waits up to `limit` for the child's end; its exit code, or nothing when it is still running.
  std::optional<int> wait_for(std::chrono::milliseconds limit) {
    if (exit_code_) return exit_code_;
    if (pid_ <= 0) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return exit_code_;
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  void kill_now() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

  std::string out() const { return dir_ ? slurp(out_path_) : std::string(); }
  std::string err() const { return dir_ ? slurp(err_path_) : std::string(); }

 private:
  std::optional<TempDir> dir_;
  std::filesystem::path out_path_, err_path_;
  pid_t pid_ = 0;
  std::optional<int> exit_code_;
};

}  // namespace zv::testing
