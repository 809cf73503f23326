/*
 * Takes a debug session from the editor's first message to a loaded program, then serves requests
 * while that program runs. Initialization reads messages on the calling thread until the launch is
 * complete, enters the game directory, picks and loads the main file, and builds a debugger
 * sharing one client with the session. The message reader stays in the server until the reader
 * thread takes it over, so that thread can be started once, after initialization. Program output
 * is gathered in a stream buffer and sent through the transport on each flush.
 */
#include "debug/dap_server.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "util/text.h"

namespace zv::debug {

namespace fs = std::filesystem;

namespace {

// With an error code passed, a path that cannot be examined counts as missing instead of throwing.
bool file_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// The directory the game runs in: "gameDir", else the folder part of "program", else ".".
std::string game_directory(const LaunchArguments& launch) {
  if (launch.game_dir) return *launch.game_dir;
  // "games/a/demo.bas" gives "games/a"; a bare "demo.bas" has an empty parent, which chdir would
  // reject, hence ".".
  const std::string parent = fs::path(launch.program).parent_path().string();
  return parent.empty() ? std::string(".") : parent;
}

void report_start_failure(DapTransport& transport, const std::string& message) {
  transport.send_event("output", to_json(OutputEventBody{"stderr", message}));
  transport.send_event("terminated");
}

}  // namespace

std::unique_ptr<DapServer> DapServer::initialize(AdapterStreams streams, const ProgramLoader& load,
                                                 std::ostream& log) {
  std::unique_ptr<DapServer> server(new DapServer());
  server->transport_ = std::make_shared<DapTransport>(streams.output);
  server->reader_ = std::make_unique<MessageReader>(streams.input, streams.wake);
  auto client = std::make_shared<DapClient>(server->transport_);
  server->session_ = std::make_shared<DapSession>(server->transport_, client);
  DapSession& session = *server->session_;

  // The handshake: "launch" and "configurationDone", in either order; everything else is answered
  // as usual and the commands it queues wait for the program.
  std::optional<LaunchArguments> launch;
  while (!launch) {
    std::optional<DapRequest> request = read_message(*server->reader_, log);
    if (!request) return nullptr;
    session.handle_request(std::move(*request));
    // Arguments are taken only after configuration is done; if that came before "launch", the
    // result is empty and the loop reads on.
    if (session.configuration_done()) launch = session.take_launch_arguments();
  }
  server->launch_ = std::move(*launch);
  DapTransport& transport = *server->transport_;

  const std::string dir = game_directory(server->launch_);
  // The working directory belongs to the whole process: the relative file checks and the loader
  // below depend on this having happened first.
  if (::chdir(dir.c_str()) != 0) {
    report_start_failure(transport,
                         "Failed to change to game directory " + dir + ": " + util::errno_text(errno) + "\n");
    return nullptr;
  }
  std::error_code ec;
  server->game_dir_ = fs::current_path(ec);
  if (ec) server->game_dir_ = fs::path(dir);

  std::string main_file;
  if (file_exists("main.tivra")) {
    main_file = "main.tivra";
  } else if (file_exists("main.bas")) {
    main_file = "main.bas";
  } else {
    const fs::path program(server->launch_.program);
    // Only the last part is looked up, since the game directory is already current:
    // "games/a/demo.bas" becomes "demo.bas". A path ending in a slash has no last part, so its
    // whole text is tried.
    std::string name = program.filename().string();
    if (name.empty()) name = server->launch_.program;
    if (!name.empty() && file_exists(name)) {
      main_file = name;
    } else {
      report_start_failure(transport, "No main.tivra or main.bas found in " + dir + "\n");
      return nullptr;
    }
  }

  auto loaded = load(main_file);
  if (!loaded) {
    report_start_failure(transport, loaded.error() + "\n");
    return nullptr;
  }
  server->program_ = std::move(loaded.value().program);
  server->line_map_ = std::move(loaded.value().line_map);

  server->debugger_ = std::make_shared<Debugger>(DebugMode::Programmatic, client);
  server->debugger_->set_line_map(server->line_map_);
  // Set before the server is returned, so the request is in place before the caller can run the
  // program.
  server->debugger_->request_pause(server->launch_.stop_on_entry);
  return server;
}

std::thread DapServer::spawn_reader_thread(std::ostream& log) {
  if (!reader_) {
    log << "DAP reader already consumed" << std::endl;
    std::abort();
  }
  // The thread shares ownership of reader and session, so both may outlive the server; `log` is
  // captured by reference and must outlive the thread.
  std::shared_ptr<MessageReader> reader(std::move(reader_));
  std::shared_ptr<DapSession> session = session_;
  try {
    return std::thread([reader, session, &log] {
      pthread_setname_np(pthread_self(), "dap-reader");
      for (;;) {
        std::optional<DapRequest> request = read_message(*reader, log);
        if (!request) {
          // Nobody is left to drive the run (or to understand it): end it as "disconnect" would.
          session->end_run_requested();
          return;
        }
        // Worked out before the request is moved away. An unreadable body may still carry the
        // command "disconnect", and must not end the reading.
        const bool disconnect = !request->unreadable && request->command == "disconnect";
        session->handle_request(std::move(*request));
        if (disconnect) return;
      }
    });
  } catch (const std::system_error&) {
    log << "Failed to spawn DAP reader thread" << std::endl;
    std::abort();
  }
}

// Only tells the editor; the pause itself was requested during initialization.
void DapServer::report_stopped_on_entry() {
  if (!launch_.stop_on_entry) return;
  StoppedEventBody body;
  body.reason = "entry";
  body.description = "Paused on entry";
  body.thread_id = 1;
  body.all_threads_stopped = true;
  transport_->send_event("stopped", to_json(body));
}

void DapServer::report_exit(std::int64_t exit_code) {
  session_->client()->end_run();
  transport_->send_event("terminated");
  transport_->send_event("exited", to_json(ExitedEventBody{exit_code}));
}

// ---------------------------------------------------------------------------------------------------
// Game output

DapOutputStream::DapOutputStream(std::shared_ptr<DapTransport> transport, std::string category)
    : std::ostream(nullptr), buffer_(std::move(transport), std::move(category)) {
  // The base is constructed before `buffer_` exists, so it starts with no buffer and in a bad
  // state; attaching one here also clears that state.
  rdbuf(&buffer_);
}

DapOutputStream::~DapOutputStream() { buffer_.pubsync(); }

// No put area is set, so single characters arrive here. The result must differ from eof even when
// `c` is eof, or the stream would take it as a failure.
DapOutputStream::Buffer::int_type DapOutputStream::Buffer::overflow(int_type c) {
  if (!traits_type::eq_int_type(c, traits_type::eof())) pending_ += traits_type::to_char_type(c);
  return traits_type::not_eof(c);
}

std::streamsize DapOutputStream::Buffer::xsputn(const char* s, std::streamsize n) {
  pending_.append(s, static_cast<std::size_t>(n));
  return n;
}

int DapOutputStream::Buffer::sync() {
  if (pending_.empty()) return 0;
  transport_->send_event("output", to_json(OutputEventBody{category_, std::move(pending_)}));
  // A moved-from string has unspecified contents; clearing it keeps sent text out of the next
  // event.
  pending_.clear();
  return 0;
}

}  // namespace zv::debug
