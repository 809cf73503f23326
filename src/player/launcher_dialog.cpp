// The launcher's open-file dialog: a separate dialog program started with an argument vector
// (never a shell) that prints the chosen path on its standard output.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>

#include "player/launcher.h"
#include "util/text.h"

extern char** environ;

namespace zv::player {

// Blocks until the dialog program exits: its standard output is read through a pipe to the end,
// then its exit status decides whether that text counts as a path.
std::optional<std::string> choose_game_file(std::ostream& err) {
  int fds[2];
  // Close-on-exec keeps both original pipe ends out of the dialog program; the copy that dup2
  // makes on its standard output stays open.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    err << "Browse...: cannot open the file dialog: " << util::errno_text(errno) << std::endl;
    return std::nullopt;
  }
  std::vector<std::string> arg_store{kFileDialogProgram,
                                     "--file-selection",
                                     "--title",
                                     "Select Game",
                                     "--file-filter",
                                     "VurorIzar | *.vurorizar",
                                     "--file-filter",
                                     "Tivra BASIC | *.tivra *.bas",
                                     "--file-filter",
                                     "All Files | *"};
  std::vector<char*> argv;
  // These pointers go into the strings of arg_store, which must stay unchanged until the spawn
  // call returns.
  for (auto& a : arg_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, kFileDialogProgram, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end has to go before the read loop, or read would never report end of file.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    // posix_spawnp returns the error number itself, so rc is tested here and not errno.
    if (rc == ENOENT) {
      err << "Browse...: the file dialog needs the program '" << kFileDialogProgram
          << "', which was not found; drop a game file or folder on the window instead" << std::endl;
    } else {
      err << "Browse...: cannot start '" << kFileDialogProgram << "': " << util::errno_text(rc) << std::endl;
    }
    return std::nullopt;
  }

  std::string out;
  char buf[4096];
  // Reading to the end comes before waitpid, so the child cannot stall on a full pipe; an
  // interrupted read is retried.
  for (;;) {
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  // Exit status 0 with a path: chosen; anything else (1 is "cancelled"): nothing changes.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  // Just one newline is dropped: "/g/a.bas\n" becomes "/g/a.bas".
  if (!out.empty() && out.back() == '\n') out.pop_back();
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace zv::player
