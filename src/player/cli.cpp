#include "player/cli.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string_view>

#include "core/error_output.h"
#include "gfx/wgpu/wgpu_renderer.h"
#include "player/launcher.h"
#include "player/runners.h"
#include "util/quit_signal.h"
#include "util/self_path.h"
#include "util/text.h"

extern char** environ;

namespace zv::player {
namespace {

constexpr const char* kExampleServer = "ws://localhost:9005";
constexpr const char* kRuntimeErrorHeading = "The game stopped with an error";
constexpr const char* kStartErrorHeading = "The game could not start";
constexpr const char* kNotesHeading = "The game ran, with notes";
constexpr const char* kNotesTitle = "Notes from the game:";

const char* const kUsage[] = {
    "ZovuvEviduz - Native desktop player for Tivra BASIC games",
    "",
    "Usage: tivraplayer [options] <folder | file.vurorizar>",
    "       tivraplayer                  (opens GUI launcher)",
    "",
    "Options:",
    "  --help, -h              Show this help message",
    "  --debug, -d             Enable debug mode",
    "  --dap                   Run as DAP debug adapter (for VS Code)",
    "  --remote <url>          Connect to remote server as dumb terminal",
    "  --token <jwt>           JWT token for server authentication",
    "  --name <name>           Player name for remote connection",
    "  --window-size WxH       Force window size (e.g., 1280x720)",
    "  --fullscreen, -f        Start in fullscreen mode",
    "  --no-escape-exit        Disable Escape key exit prompt",
    "  --no-splash             Skip splash screen (for development)",
    "  --renderer <wgpu|sdl>   Select rendering backend (default: wgpu)",
    "",
    "Arguments:",
    "  folder                  Game folder containing main.tivra or main.bas",
    "  file.vurorizar          Encrypted VurorIzar game bundle",
    "",
    "Remote mode:",
    "  tivraplayer --remote ws://localhost:9005 game.vurorizar",
    "  tivraplayer --remote ws://host:port --token JWT game_folder",
};

std::optional<uint32_t> parse_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

OptionOutcome fail(int code) { return OptionOutcome{std::nullopt, code}; }

}  // namespace

void print_usage(std::ostream& out) {
  for (const char* line : kUsage) out << line << '\n';
  out.flush();
}

std::optional<WindowSize> parse_window_size(std::string_view text) {
  const size_t x = text.find('x');
  if (x == std::string_view::npos || text.find('x', x + 1) != std::string_view::npos) return std::nullopt;
  auto w = parse_u32(text.substr(0, x));
  auto h = parse_u32(text.substr(x + 1));
  if (!w || !h || *w == 0 || *h == 0) return std::nullopt;
  return WindowSize{*w, *h};
}

OptionOutcome parse_options(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  PlayerSettings s;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool has_value = i + 1 < args.size();
    if (a == "--help" || a == "-h") {
      print_usage(out);  // asked for: the answer, not an error
      return fail(0);
    } else if (a == "--debug" || a == "-d") {
      s.debug = true;
    } else if (a == "--dap") {
      s.dap = true;
    } else if (a == "--remote") {
      if (!has_value) {
        err << "--remote requires a WebSocket URL (e.g., " << kExampleServer << ")\n";
        return fail(2);
      }
      s.remote_url = args[++i];
    } else if (a == "--token") {
      if (!has_value) {
        err << "--token requires a JWT value\n";
        return fail(2);
      }
      s.token = args[++i];
    } else if (a == "--name") {
      if (!has_value) {
        err << "--name requires a player name\n";
        return fail(2);
      }
      s.player_name = args[++i];
    } else if (a == "--window-size") {
      if (!has_value) {
        err << "--window-size requires a value (e.g., 1280x720)\n";
        return fail(2);
      }
      const std::string& v = args[++i];
      auto size = parse_window_size(v);
      if (!size) {
        err << "Invalid window size format: " << v << " (expected WxH, e.g., 1280x720)\n";
        return fail(2);
      }
      s.window_size = *size;
    } else if (a == "--fullscreen" || a == "-f") {
      s.fullscreen = true;
    } else if (a == "--no-escape-exit") {
      s.escape_exit = false;
    } else if (a == "--no-splash") {
      s.no_splash = true;
    } else if (a == "--renderer") {
      if (!has_value) {
        err << "--renderer requires a value (wgpu or sdl)\n";
        return fail(2);
      }
      const std::string& v = args[++i];
      if (v == "sdl") {
        err << "Error: sdl backend not available (compile with --features sdl-backend)\n";
        return fail(2);
      }
      if (v != "wgpu") {
        err << "Error: Unknown renderer '" << v << "' (expected: wgpu, sdl)\n";
        return fail(2);
      }
    } else if (!a.empty() && a.front() == '-') {
      err << "Unknown option: " << a << '\n';
      print_usage(err);
      return fail(2);
    } else if (s.game_path) {
      err << "Too many arguments\n";
      print_usage(err);
      return fail(2);
    } else {
      s.game_path = std::filesystem::path(a);
    }
  }
  if (!s.game_path) {
    err << "Error: No folder or vurorizar file specified\n";
    print_usage(err);
    return fail(1);
  }
  return OptionOutcome{std::move(s), 0};
}

std::string relay_game_path(const std::string& path) {
  namespace fs = std::filesystem;
  const fs::path p(path);
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return path;
  const std::string ext = util::ascii_lower(p.extension().string());
  if (ext != ".tivra" && ext != ".bas") return path;
  const fs::path folder = p.parent_path();
  return folder.empty() ? std::string(".") : folder.string();
}

std::vector<std::string> relaunch_arguments(const LaunchChoice& choice) {
  std::vector<std::string> args{relay_game_path(choice.game_path)};
  if (choice.window_size) {
    args.push_back("--window-size");
    args.push_back(std::to_string(choice.window_size->width) + "x" + std::to_string(choice.window_size->height));
  }
  if (choice.fullscreen) args.push_back("--fullscreen");
  return args;
}

ChildOutcome spawn_and_wait(const std::string& program, const std::vector<std::string>& args, std::ostream& err) {
  ChildOutcome out;
  std::vector<std::string> argv_store;
  argv_store.reserve(args.size() + 1);
  argv_store.push_back(program);
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The child's end of the report socket is inherited; this end is not passed on.
  int sv[2] = {-1, -1};
  const bool reports = ::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0;
  if (reports) {
    ::fcntl(sv[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(sv[0], F_SETFL, ::fcntl(sv[0], F_GETFL) | O_NONBLOCK);
  }
  const std::string prefix = std::string(kErrorReportFdVariable) + "=";
  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).rfind(prefix, 0) != 0) env_store.emplace_back(*e);
  if (reports) env_store.push_back(prefix + std::to_string(sv[1]));
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data());
  if (reports) ::close(sv[1]);
  if (rc != 0) {
    if (reports) ::close(sv[0]);
    err << "[tivraplayer] Failed to spawn game process: " << util::errno_text(rc) << '\n';
    return out;
  }

  std::string received;
  auto drain = [&] {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(sv[0], buf, sizeof buf);
      if (n > 0) {
        received.append(buf, static_cast<size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        return;  // nothing more now, or the end
      }
    }
  };
  // A quit signal is passed on to the child, which ends as its window's closing would; this
  // process waits for it and ends with its status.
  util::ForcedExitHold hold;
  bool passed_on = false;
  int status = 0;
  bool ended = false;
  while (!ended) {
    if (!passed_on && util::quit_signalled()) {
      passed_on = true;
      (void)::kill(pid, util::quit_signal_number());
    }
    if (reports) {
      // Reports are read as they come; the child's end is looked for at least every 20 ms.
      pollfd p{sv[0], POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) drain();
    } else {
      ::usleep(20000);
    }
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      ended = true;
    } else if (r < 0 && errno != EINTR) {
      break;  // the child cannot be waited for: nothing to report
    }
  }
  if (reports) {
    drain();
    ::close(sv[0]);
  }
  size_t start = 0;
  for (size_t nl = received.find('\n'); nl != std::string::npos; nl = received.find('\n', start)) {
    if (nl > start) out.reports.push_back(received.substr(start, nl - start));
    start = nl + 1;
  }
  if (!ended) return out;
  if (WIFEXITED(status)) out.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) out.status = 128 + WTERMSIG(status);
  return out;
}

int take_error_report_socket() {
  const char* value = std::getenv(kErrorReportFdVariable);
  if (!value) return -1;
  const std::string text = value;
  ::unsetenv(kErrorReportFdVariable);
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return -1;
  const int fd = std::stoi(text);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return -1;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

std::optional<LauncherMessage> launcher_message(const ChildOutcome& child) {
  std::optional<LauncherMessage> message;
  std::string notes;
  for (const std::string& line : child.reports) {
    if (auto note = core::parse_note_json(line)) {
      notes += *note + '\n';
    } else if (message) {
      continue;  // later reports follow from the first
    } else if (auto text = core::parse_start_error_json(line)) {
      message = LauncherMessage{kStartErrorHeading, *text};
    } else if (auto report = core::parse_error_report_json(line)) {
      message = LauncherMessage{kRuntimeErrorHeading, core::error_report_plain_text(*report)};
    }
  }
  if (!message && child.status != 0)
    message = LauncherMessage{kStartErrorHeading,
                              "The game ended with exit status " + std::to_string(child.status) +
                                  " before it could say why; its messages are on standard error.\n"};
  if (notes.empty()) return message;
  if (!message) return LauncherMessage{kNotesHeading, notes};
  message->text += std::string("\n") + kNotesTitle + "\n" + notes;
  return message;
}

int relay_launch(const std::string& program, const LauncherHooks& hooks, const ErrorViewHooks& error_hooks) {
  // Held until the message has been shown: a window system whose last client leaves resets, and
  // refuses connections meanwhile.
  WindowSystemHold hold;
  LauncherOutcome launched = run_launcher_window(hooks);
  if (!launched.choice) return launched.exit_code;
  std::ostringstream spawn_error;
  ChildOutcome child = spawn_and_wait(program, relaunch_arguments(*launched.choice), spawn_error);
  std::optional<LauncherMessage> message;
  if (!spawn_error.str().empty()) {
    std::cerr << spawn_error.str() << std::flush;
    message = LauncherMessage{kStartErrorHeading, spawn_error.str()};
  } else {
    message = launcher_message(child);
  }
  // A game that could not start or stopped with an error does not just vanish: its message stays, and
  // so do the notes it left (its standard error may be nowhere a person looks).
  if (message && !util::quit_signalled()) (void)show_launcher_error(message->heading, message->text, error_hooks);
  // The relay ends with its child's status so that a failed game is not reported as success.
  return child.status;
}

int program_entry(int argc, char** argv) {
  // Shared libraries that ship beside the player are found through the program's $ORIGIN run
  // path, so there is no search folder to set here.
  // SIGINT and SIGTERM end every mode as closing the window does: the player's own handlers note
  // them before any thread starts, and SDL is told to leave them alone (its handlers would turn
  // them into a quit event that only a window's event pump ever reads).
  ::setenv("SDL_NO_SIGNAL_HANDLERS", "1", 1);
  util::install_quit_signals();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

  if (args.empty()) {
    std::string program = self_path().string();
    if (program.empty()) program = argc > 0 ? argv[0] : "zovuveviduz";
    return relay_launch(program);
  }

  OptionOutcome outcome = parse_options(args, std::cout, std::cerr);
  if (!outcome.settings) return outcome.exit_code;
  // A runtime error's report is one JSON line on standard error for tools; a person at a terminal
  // also gets its friendly text, and a launcher that started this process a copy of the line. An
  // error that stops the game before it runs is printed as plain text on a terminal, and the
  // launcher gets a line of it too.
  core::ErrorReportEcho echo;
  echo.plain_text = ::isatty(STDERR_FILENO) == 1;
  echo.copy_fd = take_error_report_socket();
  core::set_error_report_echo(echo);
  const PlayerSettings& s = *outcome.settings;
  gfx::WgpuRenderer::show_library_log(s.debug);
  if (s.remote_url) return run_remote(s);
  if (s.dap) return run_dap(s);
  return run_local_game(s);
}

}  // namespace zv::player
