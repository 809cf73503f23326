/*
 * Requests enter through handle_request, which answers some at once and turns those that need the
 * program's state into debugger commands. Such a request is first booked in the client under its
 * seq and command name, and only then is its command queued. The debugger takes commands with
 * next_command and hands results to on_event, which answers the oldest request booked under the
 * matching name. end_run closes that book, so waiting and later requests get an error. The session
 * also keeps each file's last breakpoint lines, the launch arguments and the quit flag, each under
 * its own mutex.
 */
#include "debug/dap_session.h"

#include <algorithm>
#include <utility>

#include "core/error.h"

namespace zv::debug {

namespace {

// Merges the call operators of several lambdas into one overload set, so std::visit picks the
// handler by the event's type. There is no catch-all handler in on_event, so an event type without
// one does not compile.
template <class... F>
struct Visitor : F... {
  using F::operator()...;
};
template <class... F>
Visitor(F...) -> Visitor<F...>;

// The last normal component of a path; nothing for a root, "..", or an empty path.
std::optional<std::string> path_file_name(std::string_view path) {
  // A view into `path`, copied to a string only on return. "/a/b/" gives "b" and "a/." gives "a",
  // since empty and "." parts are skipped; "a/.." gives nothing, since ".." stays as the last
  // part.
  std::optional<std::string_view> last;
  std::size_t pos = 0;
  // With `<=` an empty path still makes one pass; after the last part pos becomes size + 1, which
  // ends the loop.
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = path.substr(pos, slash - pos);
    if (!part.empty() && part != ".") last = part;
    pos = slash + 1;
  }
  if (!last || *last == "..") return std::nullopt;
  return std::string(*last);
}

}  // namespace

std::string breakpoint_file_key(const std::optional<std::string>& path) {
  // "/src/main.x" becomes "main.x", while "/" has no last component and stays "/".
  if (!path) return {};
  return path_file_name(*path).value_or(*path);
}

// ---------------------------------------------------------------------------------------------------
// The client

void DapClient::send_command(DebugCommand command) {
  std::lock_guard lock(queue_mu_);
  queue_.push_back(std::move(command));
  pending_.store(true, std::memory_order_release);
}

std::optional<DebugCommand> DapClient::next_command() {
  std::lock_guard lock(queue_mu_);
  if (queue_.empty()) {
    // The flag drops only when a call finds the queue empty, so after the last command is taken it
    // stays set until one more call.
    pending_.store(false, std::memory_order_release);
    return std::nullopt;
  }
  DebugCommand c = std::move(queue_.front());
  queue_.pop_front();
  return c;
}

bool DapClient::register_pending(std::int64_t seq, const std::string& command) {
  std::lock_guard lock(by_seq_mu_);
  // Tested under the lock that end_run holds while it sets the flag: a request is either booked
  // before the book is emptied, and answered there, or refused here.
  if (ended_.load()) return false;
  pending_by_seq_[seq] = command;
  // Taken while by_seq_mu_ is held, the same order as in end_run. Code that needs both locks at
  // once must keep this order, or two threads can deadlock.
  std::lock_guard lock2(by_command_mu_);
  pending_by_command_[command].push_back(seq);
  return true;
}

// Results carry no seq, so they are matched by command name, first in, first out. With "variables"
// requests 7 and 9 waiting, the first Variables event answers 7 and the next one 9; this relies on
// results coming in the order of the commands.
std::optional<std::int64_t> DapClient::take_pending(const std::string& command) {
  std::int64_t seq = 0;
  {
    std::lock_guard lock(by_command_mu_);
    auto it = pending_by_command_.find(command);
    if (it == pending_by_command_.end() || it->second.empty()) return std::nullopt;
    seq = it->second.front();
    it->second.pop_front();
  }
  // The first lock is already released here, so taking the two in the opposite order to
  // register_pending cannot deadlock.
  std::lock_guard lock(by_seq_mu_);
  pending_by_seq_.erase(seq);
  return seq;
}

void DapClient::end_run() {
  std::map<std::int64_t, std::string> waiting;
  {
    std::lock_guard lock(by_seq_mu_);
    ended_.store(true);
    waiting.swap(pending_by_seq_);
    std::lock_guard lock2(by_command_mu_);
    pending_by_command_.clear();
  }
  // The entries were swapped out first, so no book lock is held during these writes, which may
  // block on the editor.
  for (const auto& [seq, command] : waiting) transport_->send_error_response(seq, command, kProgramEnded);
}

void DapClient::on_event(DebugEvent event) {
  std::visit(
      Visitor{
          [&](event::Stopped& e) {
            StoppedEventBody body;
            body.reason = std::string(stop_reason_text(e.reason));
            if (e.file) body.text = *e.file + ":" + std::to_string(e.line);
            // The program is shown as one stop of all threads under id 1, the id the "threads"
            // answer gives its first entry.
            body.thread_id = 1;
            body.all_threads_stopped = true;
            transport_->send_event("stopped", to_json(body));
          },
          [&](event::Continued&) {
            transport_->send_event("continued", to_json(ContinuedEventBody{1, true}));
          },
          [&](event::EvaluateResult& e) {
            auto seq = take_pending("evaluate");
            // With no request waiting for it, the result is dropped.
            if (!seq) return;
            if (e.found)
              transport_->send_response(*seq, "evaluate", to_json(EvaluateResponseBody{e.value, e.type, 0}));
            else
              transport_->send_error_response(*seq, "evaluate",
                                              "Variable '" + echo_prefix(e.expression) + "' not found");
          },
          [&](event::Variables& e) {
            auto seq = take_pending("variables");
            if (!seq) return;
            VariablesResponseBody body;
            for (DebugVariable& v : e.variables)
              body.variables.push_back(Variable{std::move(v.name), std::move(v.value), std::move(v.type), 0});
            transport_->send_response(*seq, "variables", to_json(body));
          },
          [&](event::StackTrace& e) {
            auto seq = take_pending("stackTrace");
            if (!seq) return;
            std::vector<core::CallFrame> frames;
            frames.reserve(e.frames.size());
            for (DebugFrame& f : e.frames)
              frames.push_back(core::CallFrame{std::move(f.name), std::move(f.file), f.line, f.column});
            StackTraceResponseBody body;
            for (core::StackFrameRecord& r : core::collect_absolute_paths(frames, 0)) {
              StackFrame frame;
              frame.id = static_cast<std::int64_t>(r.id);
              frame.name = std::move(r.name);
              if (r.source) frame.source = Source{std::move(r.source->name), std::move(r.source->path), std::nullopt};
              frame.line = static_cast<std::int64_t>(r.line);
              frame.column = static_cast<std::int64_t>(r.column);
              body.stack_frames.push_back(std::move(frame));
            }
            // Counts the frames built above, not those in the event.
            body.total_frames = static_cast<std::int64_t>(body.stack_frames.size());
            transport_->send_response(*seq, "stackTrace", to_json(body));
          },
          [&](event::Threads& e) {
            auto seq = take_pending("threads");
            if (!seq) return;
            ThreadsResponseBody body;
            for (std::size_t i = 0; i < e.threads.size(); ++i)
              body.threads.push_back(Thread{static_cast<std::int64_t>(i + 1), std::move(e.threads[i].name)});
            // An empty result still yields one thread, under the id that stopped and continued
            // events name.
            if (body.threads.empty()) body.threads.push_back(Thread{1, "Main"});
            transport_->send_response(*seq, "threads", to_json(body));
          },
          [&](event::Terminated&) { transport_->send_event("terminated"); },
      },
      event);
}

// ---------------------------------------------------------------------------------------------------
// The session

std::optional<LaunchArguments> DapSession::take_launch_arguments() {
  std::lock_guard lock(launch_mu_);
  // Leaves the member empty, so the arguments are handed out once per launch.
  return std::exchange(launch_arguments_, std::nullopt);
}

void DapSession::attach_run(std::shared_ptr<std::atomic<bool>> quit_flag) {
  std::lock_guard lock(run_mu_);
  quit_flag_ = std::move(quit_flag);
  // A terminate that came before the run had a flag is remembered and applied now. Both sides hold
  // run_mu_, so neither order loses the request.
  if (terminate_requested_ && quit_flag_) quit_flag_->store(true);
}

void DapSession::terminate() {
  std::lock_guard lock(run_mu_);
  terminate_requested_ = true;
  if (quit_flag_) quit_flag_->store(true);
}

void DapSession::end_run_requested() {
  client_->send_command(command::Terminate{});
  terminate();
}

void DapSession::ask_debugger(const DapRequest& request, DebugCommand command) {
  // Booked before the command is queued: the interpreter thread could otherwise deliver the result
  // before the request is in the book, and it would be dropped.
  if (!client_->register_pending(request.seq, request.command)) {
    transport_->send_error_response(request.seq, request.command, kProgramEnded);
    return;
  }
  client_->send_command(std::move(command));
}

void DapSession::set_breakpoints(DapRequest& request) {
  // The breakpoints are taken one by one from the request's text: only their lines are kept, and
  // the answer is written from them a piece at a time, so a long list costs its lines and no more.
  std::vector<std::int64_t> lines;
  auto source = read_set_breakpoints_arguments(request.arguments.view(), [&](const SourceBreakpoint& b) -> Status {
    // Tested before the push, so 10,000 lines are kept and one more fails the whole request.
    if (lines.size() == kMaxBreakpointsPerSource)
      return err("more than " + std::to_string(kMaxBreakpointsPerSource) + " breakpoints in one source");
    lines.push_back(b.line);
    return {};
  });
  // Frees the request's text before the answer is built.
  request.arguments = {};
  if (source && source.value().path && source.value().path->size() > kMaxSourcePathBytes)
    source = err("a source path longer than " + std::to_string(kMaxSourcePathBytes) + " bytes");
  if (!source) {
    transport_->send_error_response(request.seq, request.command, "Invalid arguments: " + source.error());
    return;
  }
  const std::optional<std::string>& path = source.value().path;
  const std::string key = breakpoint_file_key(path);
  // One command for the whole change: the debugger swaps the file's lines in one step.
  command::ReplaceBreakpoints change;
  change.file = key;
  {
    std::lock_guard lock(lines_mu_);
    // The lines set by the previous request for this file; on the first request there are none to
    // clear.
    if (auto it = breakpoint_lines_.find(key); it != breakpoint_lines_.end()) change.clear = it->second;
  }
  std::uint64_t first_id = 0;
  {
    std::lock_guard lock(id_mu_);
    first_id = next_breakpoint_id_;
    // Reserves a block of ids in one step. With the next id at 5 and three lines, the breakpoints
    // get 5, 6 and 7, and the next request starts at 8.
    next_breakpoint_id_ += lines.size();
  }
  // Copied, not moved, because the answer and the stored lines still need them.
  change.set = lines;
  client_->send_command(std::move(change));
  // Each breakpoint as to_json(Breakpoint) writes it: verified, at its line, in the request's file.
  const std::string source_json = ",\"source\":" + write_json(to_json(Source{key, path, std::nullopt}));
  // This writer runs twice, to measure and to send, so it only reads what it captures and keeps
  // its buffer local.
  transport_->send_response_in_pieces(request.seq, request.command, [&](const auto& put) {
    put("{\"breakpoints\":[");
    std::string item;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      item.clear();
      if (i > 0) item += ',';
      item += "{\"id\":";
      item += std::to_string(static_cast<std::int64_t>(first_id + i));
      item += ",\"line\":";
      item += std::to_string(lines[i]);
      item += source_json;
      item += ",\"verified\":true}";
      put(item);
    }
    put("]}");
  });
  std::lock_guard lock(lines_mu_);
  // Moved last, once the answer has been written from `lines`. An empty list is stored too, so the
  // next change has nothing to clear.
  breakpoint_lines_[key] = std::move(lines);
}

void DapSession::handle_request(DapRequest request) {
  // A reference into `request`, valid throughout because the branches reset only its arguments,
  // never its command.
  const std::string& c = request.command;
  auto respond = [&](std::optional<Json> body = std::nullopt) {
    transport_->send_response(request.seq, c, std::move(body));
  };
  if (request.unreadable) {
    transport_->send_error_response(request.seq, c, "Failed to parse request: " + *request.unreadable);
  } else if (c == "initialize") {
    respond(to_json(adapter_capabilities()));
    transport_->send_event("initialized");
  } else if (c == "launch") {
    auto args = read_launch_arguments(request.arguments.view());
    if (!args) {
      transport_->send_error_response(request.seq, c, "Invalid launch arguments: " + args.error());
      return;
    }
    {
      std::lock_guard lock(launch_mu_);
      // Stored before the answer goes out, so an editor that has seen the answer can count on the
      // arguments being there.
      launch_arguments_ = std::move(args).value();
    }
    respond();
  } else if (c == "setBreakpoints") {
    set_breakpoints(request);
  } else if (c == "setExceptionBreakpoints") {
    respond();
  } else if (c == "configurationDone") {
    configuration_done_.store(true);
    respond();
  } else if (c == "threads") {
    ask_debugger(request, command::GetThreads{});
  } else if (c == "stackTrace") {
    ask_debugger(request, command::GetStackTrace{});
  } else if (c == "scopes") {
    ScopesResponseBody body;
    // The references 1 and 2 given here are the ones the "variables" branch tests for.
    body.scopes.push_back(Scope{"Locals", 1, false, std::nullopt});
    body.scopes.push_back(Scope{"Globals", 2, false, std::nullopt});
    respond(to_json(body));
  } else if (c == "variables") {
    auto args = read_variables_arguments(request.arguments.view());
    if (!args) {
      transport_->send_error_response(request.seq, c, "Invalid arguments: " + args.error());
      return;
    }
    const std::int64_t ref = args.value().variables_reference;
    if (ref == 1) {
      ask_debugger(request, command::GetLocals{});
    } else if (ref == 2) {
      ask_debugger(request, command::GetGlobals{});
    } else {
      // Any other reference gets an empty list as a success, without asking the debugger.
      respond(to_json(VariablesResponseBody{}));
    }
  } else if (c == "evaluate") {
    auto args = read_evaluate_arguments(request.arguments.view());
    request.arguments = {};  // the expression has its own copy
    if (!args) {
      transport_->send_error_response(request.seq, c, "Invalid arguments: " + args.error());
      return;
    }
    ask_debugger(request, command::Evaluate{std::move(args).value().expression});
  } else if (c == "continue") {
    // Resuming, stepping and pausing are answered as soon as the command is queued and are never
    // booked; their effect reaches the editor later as events.
    client_->send_command(command::Continue{});
    respond(to_json(ContinueResponseBody{true}));
  } else if (c == "next") {
    client_->send_command(command::Next{});
    respond();
  } else if (c == "stepIn") {
    client_->send_command(command::StepIn{});
    respond();
  } else if (c == "stepOut") {
    client_->send_command(command::StepOut{});
    respond();
  } else if (c == "pause") {
    client_->send_command(command::Pause{});
    respond();
  } else if (c == "disconnect" || c == "terminate") {
    client_->send_command(command::Terminate{});
    terminate();
    respond();
  } else {
    transport_->send_error_response(request.seq, echo_prefix(c), "Unsupported command: " + echo_prefix(c));
  }
}

}  // namespace zv::debug
