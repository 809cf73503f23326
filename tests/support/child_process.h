// Child processes for tests: start a program with an argument vector (never a shell), its standard
// streams sent to files or /dev/null, variables removed from or added to its environment; wait for
// it with or without a time limit, or kill it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/slurp.h"

namespace zv::testing {

struct ChildOptions {
  std::vector<std::string> args;      // after the program's own name
  std::set<std::string> unset;        // variables left out of the child's environment
  std::vector<std::string> set;       // "NAME=value" entries that replace or add to it
  // Where the standard streams go; nothing keeps the parent's stream (for stdin: /dev/null).
  std::string stdin_path = "/dev/null";
  std::optional<std::filesystem::path> stdout_path, stderr_path;
  std::vector<std::pair<int, int>> dup2;  // (parent fd, child fd) pairs handed over
  bool search_path = false;               // look the program up on PATH
};

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const std::string& program, const ChildOptions& options) { start(program, options); }
  ~ChildProcess() { kill_now(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool start(const std::string& program, const ChildOptions& o) {
    std::vector<std::string> arg_store{program};
    arg_store.insert(arg_store.end(), o.args.begin(), o.args.end());
    std::vector<char*> argv;
    for (auto& a : arg_store) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The environment less `unset` and less the names `set` gives again; then `set`, whose first
    // entry for a name is the one the child sees.
    std::set<std::string> replaced = o.unset;
    for (const std::string& entry : o.set) replaced.insert(entry.substr(0, entry.find('=')));
    std::vector<std::string> env_store;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (!replaced.count(entry.substr(0, entry.find('=')))) env_store.push_back(entry);
    }
    env_store.insert(env_store.end(), o.set.begin(), o.set.end());
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, o.stdin_path.c_str(), O_RDONLY, 0);
    const auto open_out = [&fa](int fd, const std::optional<std::filesystem::path>& path) {
      if (path)
        posix_spawn_file_actions_addopen(&fa, fd, path->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      else
        posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", O_WRONLY, 0);
    };
    open_out(1, o.stdout_path);
    open_out(2, o.stderr_path);
    for (auto [from, to] : o.dup2) posix_spawn_file_actions_adddup2(&fa, from, to);  // clears close-on-exec
    const int rc = o.search_path ? posix_spawnp(&pid_, program.c_str(), &fa, nullptr, argv.data(), envp.data())
                                 : posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) pid_ = 0;
    return pid_ > 0;
  }

  bool started() const { return pid_ > 0 || exit_code_.has_value(); }
  pid_t pid() const { return pid_; }

  // Waits for the end; the exit code (128 + signal when killed), or -1 when it never started.
  int wait() {
    if (exit_code_) return *exit_code_;
    if (pid_ <= 0) return -1;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0) {
    }
    return finish(status);
  }

  // Waits up to `limit`; the exit code, or nothing when it is still running.
  std::optional<int> wait_for(std::chrono::milliseconds limit) {
    if (exit_code_) return exit_code_;
    if (pid_ <= 0) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) return finish(status);
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // Asks the child to end (SIGTERM), waits up to `grace`, then kills it.
  void terminate(std::chrono::milliseconds grace) {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    if (!wait_for(grace)) kill_now();
  }

  void kill_now() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

 private:
  int finish(int status) {
    pid_ = 0;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return *exit_code_;
  }

  pid_t pid_ = 0;
  std::optional<int> exit_code_;
};

}  // namespace zv::testing
