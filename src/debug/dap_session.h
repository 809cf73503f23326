// The debug adapter's logic between the editor and the debugger: DapSession answers requests (on
// the main thread during the handshake, on the reader thread afterwards) and turns those only the
// program can answer into debugger commands; DapClient is the debugger's client on the interpreter
// threads, turning its events into DAP events and into the answers of waiting requests.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "debug/dap_records.h"
#include "debug/dap_transport.h"
#include "debug/debugger.h"

namespace zv::debug {

// The answer to requests that wait for the program once it has ended.
inline constexpr std::string_view kProgramEnded = "Program has ended";
// The most breakpoints one "setBreakpoints" may set in a source (a person sets a few; a source of
// this many lines is rare): more are refused before they are kept or answered, so neither the
// adapter nor the debugger holds, nor the answer repeats, more than this many per source.
inline constexpr std::size_t kMaxBreakpointsPerSource = 10'000;
// The longest source path a breakpoint may name (the longest path the system opens); each
// breakpoint's answer repeats it.
inline constexpr std::size_t kMaxSourcePathBytes = 4096;

class DapClient final : public DebugClient {
 public:
  explicit DapClient(std::shared_ptr<DapTransport> transport) : transport_(std::move(transport)) {}

  // Queues a command for the debugger. The pending flag is set under the queue's lock, so a command
  // is never left queued with the flag cleared.
  void send_command(DebugCommand command);

  // Records a request that a debugger result will answer; false (nothing recorded) once the
  // program has ended.
  bool register_pending(std::int64_t seq, const std::string& command);
  // The oldest waiting request of that command, removed from the book.
  std::optional<std::int64_t> take_pending(const std::string& command);

  // The program has ended: every waiting request, and every later one, is answered with success
  // false and "Program has ended".
  void end_run();

  void on_event(DebugEvent event) override;
  std::optional<DebugCommand> next_command() override;
  bool has_pending_command() override { return pending_.load(std::memory_order_acquire); }
  const std::atomic<bool>* pending_flag() const override { return &pending_; }

 private:
  std::shared_ptr<DapTransport> transport_;
  std::mutex queue_mu_;
  std::deque<DebugCommand> queue_;
  std::mutex by_seq_mu_;
  std::map<std::int64_t, std::string> pending_by_seq_;
  std::mutex by_command_mu_;
  std::map<std::string, std::deque<std::int64_t>> pending_by_command_;
  std::atomic<bool> pending_{false};
  std::atomic<bool> ended_{false};  // written under by_seq_mu_
};

class DapSession {
 public:
  DapSession(std::shared_ptr<DapTransport> transport, std::shared_ptr<DapClient> client)
      : transport_(std::move(transport)), client_(std::move(client)) {}

  void handle_request(DapRequest request);
  std::optional<LaunchArguments> take_launch_arguments();
  bool configuration_done() const { return configuration_done_.load(); }

  // The run's quit flag: "disconnect" and "terminate" set it (also when they came before the run
  // started), so the run ends wherever the program waits.
  void attach_run(std::shared_ptr<std::atomic<bool>> quit_flag);
  // Ends the run as "disconnect" does (the editor is gone or sent what cannot be framed).
  void end_run_requested();

  const std::shared_ptr<DapClient>& client() const { return client_; }

 private:
  void set_breakpoints(DapRequest& request);
  // Registers the request and queues its command; answers at once when the program has ended.
  void ask_debugger(const DapRequest& request, DebugCommand command);
  void terminate();

  std::shared_ptr<DapTransport> transport_;
  std::shared_ptr<DapClient> client_;
  std::mutex lines_mu_;
  std::map<std::string, std::vector<std::int64_t>> breakpoint_lines_;
  std::mutex id_mu_;
  std::uint64_t next_breakpoint_id_ = 1;
  std::mutex launch_mu_;
  std::optional<LaunchArguments> launch_arguments_;
  std::atomic<bool> configuration_done_{false};
  std::mutex run_mu_;
  std::shared_ptr<std::atomic<bool>> quit_flag_;
  bool terminate_requested_ = false;
};

// The file key of a breakpoint source: the last component of its path, the whole path when it has
// none, the empty text without a path.
std::string breakpoint_file_key(const std::optional<std::string>& path);

}  // namespace zv::debug
