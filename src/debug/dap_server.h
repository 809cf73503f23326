// The debug adapter's start and end: the handshake with the editor, the game directory and main
// file, the debugger for the run, the reader thread that serves requests while the program runs,
// and the reports of the entry stop and of the end of the run.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>

#include "debug/dap_records.h"
#include "debug/dap_session.h"
#include "debug/dap_transport.h"
#include "debug/debugger.h"
#include "syntax/ast.h"
#include "util/line_map.h"

namespace zv::debug {

// A program ready to run: its statements, each mapped back to its file and line, and the line map.
struct LoadedProgram {
  std::shared_ptr<const syntax::Program> program;
  std::shared_ptr<const LineMap> line_map;
};

// Reads the main file (relative to the current directory) with its imports and builds the program;
// the error is the friendly message to show (import or parse error).
using ProgramLoader = std::function<Result<LoadedProgram, std::string>(const std::string& main_file)>;

class DapServer {
 public:
  // Runs the handshake over `streams` until both "launch" and "configurationDone" have come, moves
  // into the game directory and loads the program. Nothing when the editor went away first or the
  // start failed (the reason is then reported to the editor as "output" and "terminated").
  static std::unique_ptr<DapServer> initialize(AdapterStreams streams, const ProgramLoader& load,
                                               std::ostream& log);

  // Starts the "dap-reader" thread, which reads and answers requests until the input ends, a
  // message cannot be framed (both end the run as "disconnect" does) or "disconnect" is handled. A
  // whole body that is no request is answered as an error and reading goes on.
  std::thread spawn_reader_thread(std::ostream& log);
  void report_stopped_on_entry();
  // The program has ended: waiting requests are answered, then "terminated" and "exited".
  void report_exit(std::int64_t exit_code);

  const std::shared_ptr<const syntax::Program>& program() const { return program_; }
  const std::shared_ptr<Debugger>& debugger() const { return debugger_; }
  const std::shared_ptr<DapSession>& session() const { return session_; }
  const std::shared_ptr<DapTransport>& transport() const { return transport_; }
  const std::filesystem::path& game_dir() const { return game_dir_; }

 private:
  DapServer() = default;

  std::shared_ptr<const syntax::Program> program_;
  LaunchArguments launch_;
  std::shared_ptr<Debugger> debugger_;
  std::shared_ptr<const LineMap> line_map_;
  std::shared_ptr<DapTransport> transport_;
  std::shared_ptr<DapSession> session_;
  std::filesystem::path game_dir_;
  std::unique_ptr<MessageReader> reader_;
};

// An output stream whose text goes to the editor as "output" events of one category, one event per
// flush (nothing for an empty flush).
class DapOutputStream : public std::ostream {
 public:
  DapOutputStream(std::shared_ptr<DapTransport> transport, std::string category);
  ~DapOutputStream() override;

 private:
  class Buffer : public std::streambuf {
   public:
    Buffer(std::shared_ptr<DapTransport> transport, std::string category)
        : transport_(std::move(transport)), category_(std::move(category)) {}

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

   private:
    std::shared_ptr<DapTransport> transport_;
    std::string category_;
    std::string pending_;
  };
  Buffer buffer_;
};

}  // namespace zv::debug
