// The program entry: command line, usage text and start-up exit codes.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "player/launcher.h"
#include "player/settings.h"

namespace zv::player {

// Writes the 25 usage lines to `out` (standard error in the player).
void print_usage(std::ostream& out);

// "WxH" with unsigned 32-bit decimal numbers, both non-zero; nothing when malformed.
std::optional<WindowSize> parse_window_size(std::string_view text);

// The outcome of the option loop: either settings to run with, or an exit code after the
// messages have been written.
struct OptionOutcome {
  std::optional<PlayerSettings> settings;
  int exit_code = 0;
};

// Runs the option loop over `args` (the arguments after the program itself), writing the help asked
// for to `out` and every other message to `err`. Also checks that a game path was given.
OptionOutcome parse_options(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The game argument the relaunch passes for a chosen path: a source file (a regular file whose
// extension is tivra or bas, in any letter case) is replaced by its folder, since the player
// starts games from folders and bundles; every other path is passed unchanged.
std::string relay_game_path(const std::string& path);

// The arguments (after the program) that the launcher's relaunch passes to the child.
std::vector<std::string> relaunch_arguments(const LaunchChoice& choice);

// The environment variable that hands a relaunched player the socket on which it copies its
// error reports and notes (one JSON line each) for the launcher.
inline constexpr const char* kErrorReportFdVariable = "ZOVUVEVIDUZ_ERROR_REPORT_FD";

// What a relaunched game left: its exit status (128 + signal number when a signal ended it) and
// the JSON lines of the error reports and notes it sent.
struct ChildOutcome {
  int status = 1;
  std::vector<std::string> reports;
};

// Starts `program` with `args`, inheriting the standard streams and given a socket for its error
// reports (named by kErrorReportFdVariable), and waits until it has ended; the wait ends with the
// child, whatever else still holds the socket. On a failure to start, writes
// "[tivraplayer] Failed to spawn game process: " and the reason to `err`; the status is then 1.
ChildOutcome spawn_and_wait(const std::string& program, const std::vector<std::string>& args, std::ostream& err);

// The report socket a launcher handed this process, or -1: the variable is read and removed, and a
// descriptor that is not a socket is not taken. The socket is closed on exec.
int take_error_report_socket();

// What the launcher shows after its game: a heading and a plain text.
struct LauncherMessage {
  std::string heading;
  std::string text;
  friend bool operator==(const LauncherMessage&, const LauncherMessage&) = default;
};

// What the launcher shows of a game that ended: the first report it sent (an error that stopped it
// before it ran, or a runtime error; later ones follow from the first), else, after a status other
// than 0, that status; then every note the game sent, one a line. Nothing after a clean end
// without notes.
std::optional<LauncherMessage> launcher_message(const ChildOutcome& child);

// The launcher relay: runs the launcher window, starts `program` with the chosen game, waits for it
// and shows what went wrong, and the notes the game left, in the launcher's window until it is
// dismissed. Returns the exit code: the game's status, or the launcher's own when nothing was
// started. The window system stays connected throughout, so the message's window can always be
// opened. The hooks are for tests.
int relay_launch(const std::string& program, const LauncherHooks& hooks = {}, const ErrorViewHooks& error_hooks = {});

int program_entry(int argc, char** argv);

}  // namespace zv::player
