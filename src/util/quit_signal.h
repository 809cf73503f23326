// SIGINT and SIGTERM as a request to end the program, the way closing its window does.
//
// The handlers only note the signal: they set a flag and make a pipe readable, and leave that pipe
// readable for good. The program's loops look at the flag, and its blocking waits poll the pipe
// beside their own descriptor. A watcher thread gives them a grace period: should the process
// still be running `kForcedExitGrace` after the first signal (a wait that nothing can wake, a slow
// start of the GPU library, a statement of the game that takes long), it runs the finishes and
// removes the folders registered below and ends the process with exit code 0, quietly, as a normal
// end would. The person
// ending the game in its window (closing it, Yes at the exit prompt) starts the same grace
// (`end_process_soon`).
#pragma once

#include <chrono>
#include <functional>
#include <filesystem>

namespace zv::util {

// Short enough that the end comes within half a second of the request, with time to spare for the
// forced exit itself: the system takes back a game's memory before the process is gone (about a
// fifth of a second for 2 GiB).
inline constexpr std::chrono::milliseconds kForcedExitGrace{200};

// Installs the handlers and starts the watcher; later calls do nothing. Call it before any other
// thread starts.
void install_quit_signals();

// A quit signal has come.
bool quit_signalled();
// The first quit signal's number, 0 before one came.
int quit_signal_number();
// Readable from the first quit signal on (never drained); -1 while the handlers are not installed.
int quit_signal_fd();

// The person has ended the program another way (its window closed, the exit prompt answered Yes, the
// display gone): the process ends within kForcedExitGrace as after a quit signal, whatever it is
// still doing, unless it ends by itself first. Nothing else changes: quit_signalled() stays false.
// Does nothing while the handlers are not installed (tests that run the frame loop in-process).
void end_process_soon();
// The same at once, without the grace (the display is gone: nothing more can be shown or asked): a
// file being written is still finished first. False, doing nothing, while the handlers are not
// installed; otherwise it does not return.
bool end_process_now();

// While one lives, the forced exit waits: the process waits for a child that ends by itself, or for
// a whole file being written (a save is not cut by a quit signal).
class ForcedExitHold {
 public:
  ForcedExitHold();
  ~ForcedExitHold();
  ForcedExitHold(const ForcedExitHold&) = delete;
  ForcedExitHold& operator=(const ForcedExitHold&) = delete;
};

// While one lives, a forced exit (after the grace, or end_process_now) first calls its `finish`, on the
// thread that ends the process, while the program's own threads may still be in the middle of what
// they do: what a stop would have done at its end and the forced exit would otherwise skip (the
// game's files still open are closed as at a stop). Each `finish` runs at most once; the destructor
// waits while it runs, so it may use what outlives the registration.
class ForcedExitFinish {
 public:
  explicit ForcedExitFinish(std::function<void()> finish);
  ~ForcedExitFinish();
  ForcedExitFinish(const ForcedExitFinish&) = delete;
  ForcedExitFinish& operator=(const ForcedExitFinish&) = delete;

 private:
  std::function<void()> finish_;
};

// Folders removed (with everything in them) before a forced exit.
void remove_at_forced_exit(const std::filesystem::path& folder);
void forget_at_forced_exit(const std::filesystem::path& folder);

}  // namespace zv::util
