// The adapter's request dispatch and the client's translation of debugger events, with the frames
// read back from a pipe.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "dap_pipe.h"
#include "debug/dap_server.h"
#include "debug/dap_session.h"

namespace zv::debug::testing {
namespace {

// Plays both of the adapter's neighbours by hand. Requests go straight into the session as an
// editor's would, and what the session wants from the debugger collects in the client's command
// queue, where the tests take it out. Debugger events are handed to the client, which matches them
// to waiting requests or turns them into events of its own. Session and client write through one
// transport, so a single run of sequence numbers covers responses and events in the order written.
// The last two tests leave the session out and try the command queue between two threads and the
// output stream.
class SessionTest : public ::testing::Test {
 protected:
  SessionTest()
      : transport_(std::make_shared<DapTransport>(pipe_.write_fd())),
        client_(std::make_shared<DapClient>(transport_)),
        session_(transport_, client_) {}

  // Leaving `arguments` out passes JSON null, which stands for a request without arguments;
  // handlers that need a struct refuse it with "invalid type: null".
  void request(std::int64_t seq, const std::string& command, Json arguments = nullptr) {
    session_.handle_request(DapRequest{seq, "request", command, std::move(arguments)});
  }
  // Empties the pipe, so a second call in the same test sees just the frames written since the
  // first.
  std::vector<Json> messages() {
    std::vector<Json> out;
    for (const auto& f : pipe_.take_frames()) out.push_back(Json::parse(f));
    return out;
  }
  // Relies on next_command returning nothing, rather than blocking, once the queue is empty. The
  // queue is drained, so a later call gives only newer commands.
  std::vector<DebugCommand> commands() {
    std::vector<DebugCommand> out;
    while (auto c = client_->next_command()) out.push_back(std::move(*c));
    return out;
  }

  // Declaration order matters: the transport is built from the pipe's descriptor, and the session
  // from the transport and the client. Destruction runs backwards, so the pipe goes last.
  FramePipe pipe_;
  std::shared_ptr<DapTransport> transport_;
  std::shared_ptr<DapClient> client_;
  DapSession session_;
};

TEST_F(SessionTest, InitializeAnswersCapabilitiesThenInitialized) {
  request(1, "initialize", Json{{"adapterID", "x"}});
  // Compared as raw text, so key order counts: the envelope has its own fixed order, starting with
  // seq, while the keys inside the body are sorted by name.
  EXPECT_EQ(pipe_.take_frames(),
            (std::vector<std::string>{
                R"({"seq":1,"type":"response","request_seq":1,"success":true,"command":"initialize","body":)"
                R"({"exceptionBreakpointFilters":[],"supportsConditionalBreakpoints":false,)"
                R"("supportsConfigurationDoneRequest":true,"supportsEvaluateForHovers":true,)"
                R"("supportsFunctionBreakpoints":false,"supportsSetVariable":false,"supportsStepBack":false,)"
                R"("supportsTerminateRequest":true}})",
                R"({"seq":2,"type":"event","event":"initialized"})"}));
}

TEST_F(SessionTest, SetBreakpointsReplacesTheFilesLinesWithRunningIds) {
  request(1, "setBreakpoints",
          Json{{"source", {{"path", "/games/a/main.tivra"}}}, {"breakpoints", {{{"line", 3}}, {{"line", 7}}}}});
  request(2, "setBreakpoints",
          Json{{"source", {{"path", "/other/main.tivra"}}}, {"breakpoints", {{{"line", 5}}, {{"line", 9}}}}});
  // A missing breakpoints list counts as an empty one. No lines were set for this name before, so
  // both the clear and the set list come out empty, yet a command is still queued.
  request(3, "setBreakpoints", Json{{"source", {{"path", "lib.bas"}}}});
  request(4, "setBreakpoints", Json{{"source", Json::object()}, {"breakpoints", {{{"line", 1}}}}});
  auto m = messages();
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[0]["body"].dump(),
            R"({"breakpoints":[{"id":1,"line":3,"source":{"name":"main.tivra","path":"/games/a/main.tivra"},)"
            R"("verified":true},{"id":2,"line":7,"source":{"name":"main.tivra","path":"/games/a/main.tivra"},)"
            R"("verified":true}]})");
  // Ids run on across requests: 1 and 2 went to the first, so this one gets 3 and 4. Replaced
  // breakpoints do not give their ids back.
  EXPECT_EQ(m[1]["body"]["breakpoints"][0]["id"], 3);
  EXPECT_EQ(m[1]["body"]["breakpoints"][1]["id"], 4);
  EXPECT_EQ(m[2]["body"].dump(), R"({"breakpoints":[]})");
  EXPECT_EQ(m[3]["body"]["breakpoints"][0].dump(), R"({"id":5,"line":1,"source":{"name":""},"verified":true})");

  // One command per request: the debugger swaps a file's lines in one step.
  std::vector<std::string> seen;
  for (const DebugCommand& c : commands()) {
    auto* r = std::get_if<command::ReplaceBreakpoints>(&c);
    // Stops the test here on another kind of command, since the lines below dereference the
    // pointer.
    ASSERT_NE(r, nullptr);
    std::string text = *r->file + " clear";
    for (auto line : r->clear) text += " " + std::to_string(line);
    text += " set";
    for (auto line : r->set) text += " " + std::to_string(line);
    seen.push_back(text);
  }
  // The second entry shows the swap: the lines remembered from request 1 are cleared and the new
  // ones set in the same command. The last entry starts with a blank because its file name is
  // empty.
  EXPECT_EQ(seen, (std::vector<std::string>{"main.tivra clear set 3 7", "main.tivra clear 3 7 set 5 9",
                                            "lib.bas clear set", " clear set 1"}));
}

TEST_F(SessionTest, ImmediateAnswersAndErrors) {
  request(1, "scopes");
  // Reference 3 is neither Locals (1) nor Globals (2), so the answer is an empty list at once,
  // without asking the debugger.
  request(2, "variables", Json{{"variablesReference", 3}});
  request(3, "variables", Json{{"variablesReference", "x"}});
  request(4, "launch", Json{{"gameDir", "x"}});
  request(5, "launch");
  // An array is read as the struct's fields in order, so an empty one fails on its length and not
  // on its type.
  request(6, "evaluate", Json::array());
  // An explicit null is refused, unlike a missing list, which is taken as empty.
  request(7, "setBreakpoints", Json{{"source", {{"path", "a"}}}, {"breakpoints", nullptr}});
  request(8, "stepBack");
  request(9, "continue");
  request(10, "next");
  request(11, "setExceptionBreakpoints", Json{{"filters", Json::array()}});
  std::vector<std::string> frames = pipe_.take_frames();
  // One frame per request in the order sent, so frames[i] answers request i + 1.
  ASSERT_EQ(frames.size(), 11u);
  EXPECT_EQ(frames[0],
            R"({"seq":1,"type":"response","request_seq":1,"success":true,"command":"scopes","body":{"scopes":)"
            R"([{"expensive":false,"name":"Locals","variablesReference":1},)"
            R"({"expensive":false,"name":"Globals","variablesReference":2}]}})");
  EXPECT_EQ(frames[1], R"({"seq":2,"type":"response","request_seq":2,"success":true,"command":"variables","body":{"variables":[]}})");
  EXPECT_EQ(frames[2],
            R"({"seq":3,"type":"response","request_seq":3,"success":false,"command":"variables",)"
            R"("message":"Invalid arguments: invalid type: string \"x\", expected i64"})");
  EXPECT_EQ(Json::parse(frames[3])["message"], "Invalid launch arguments: missing field `program`");
  EXPECT_EQ(Json::parse(frames[4])["message"], "Invalid launch arguments: invalid type: null, expected struct LaunchArguments");
  EXPECT_EQ(Json::parse(frames[5])["message"],
            "Invalid arguments: invalid length 0, expected struct EvaluateArguments with 3 elements");
  EXPECT_EQ(Json::parse(frames[6])["message"], "Invalid arguments: invalid type: null, expected a sequence");
  EXPECT_EQ(frames[7], R"({"seq":8,"type":"response","request_seq":8,"success":false,"command":"stepBack","message":"Unsupported command: stepBack"})");
  EXPECT_EQ(frames[8], R"({"seq":9,"type":"response","request_seq":9,"success":true,"command":"continue","body":{"allThreadsContinued":true}})");
  EXPECT_EQ(frames[9], R"({"seq":10,"type":"response","request_seq":10,"success":true,"command":"next"})");
  EXPECT_EQ(commands().size(), 2u);  // continue and next; nothing for the others
}

TEST_F(SessionTest, HandshakeState) {
  EXPECT_FALSE(session_.configuration_done());
  request(1, "launch", Json{{"program", "main.bas"}});
  // A second launch replaces the stored arguments of the first; neither one counts as the end of
  // configuration.
  request(2, "launch", Json{{"program", "b.bas"}, {"stopOnEntry", true}});
  EXPECT_FALSE(session_.configuration_done());
  request(3, "configurationDone");
  EXPECT_TRUE(session_.configuration_done());
  auto taken = session_.take_launch_arguments();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->program, "b.bas");
  EXPECT_TRUE(taken->stop_on_entry);
  // Taking the arguments moves them out, so they can start one run at most.
  EXPECT_FALSE(session_.take_launch_arguments());
}

TEST_F(SessionTest, DelayedAnswersGoToTheOldestWaitingRequest) {
  request(1, "stackTrace");
  request(2, "stackTrace");
  request(3, "evaluate", Json{{"expression", "x"}});
  request(4, "threads");
  // Reference 2 is Globals, whose values the debugger has to supply, so this request waits where
  // reference 3 would be answered at once.
  request(5, "variables", Json{{"variablesReference", 2}});
  EXPECT_TRUE(pipe_.take_frames().empty());
  EXPECT_EQ(commands().size(), 5u);

  // The two stackTrace requests wait in line, so this event answers request 1 and the next one
  // request 2. Frame ids are positions in the list, and a frame without a file gets no source.
  client_->on_event(event::StackTrace{{DebugFrame{"INNER", std::nullopt, 0, 0}, DebugFrame{"OUTER", "main.bas", 4, 0}}});
  client_->on_event(event::StackTrace{{}});
  // The final false means the variable was not found, which turns the answer into an error. Its
  // message uses the event's name "X", not the "x" that was asked for.
  client_->on_event(event::EvaluateResult{"X", "0", "INTEGER", false});
  client_->on_event(event::Threads{{}});
  client_->on_event(event::Variables{{DebugVariable{"A", "\"x\"", "STRING"}}});
  client_->on_event(event::Variables{{}});  // nobody waits: dropped
  auto m = messages();
  ASSERT_EQ(m.size(), 5u);
  EXPECT_EQ(m[0]["request_seq"], 1);
  EXPECT_EQ(m[0]["body"]["stackFrames"][0].dump(), R"({"column":1,"id":0,"line":0,"name":"INNER"})");
  EXPECT_EQ(m[0]["body"]["stackFrames"][1]["id"], 1);
  EXPECT_EQ(m[0]["body"]["stackFrames"][1]["source"]["name"], "main.bas");
  EXPECT_TRUE(m[0]["body"]["stackFrames"][1]["source"]["path"].get<std::string>().starts_with("/"));
  EXPECT_EQ(m[0]["body"]["totalFrames"], 2);
  EXPECT_EQ(m[1]["request_seq"], 2);
  EXPECT_EQ(m[2].dump(), R"({"command":"evaluate","message":"Variable 'X' not found","request_seq":3,"seq":3,"success":false,"type":"response"})");
  // The debugger's thread list was empty, but the answer still names one thread, with the id 1
  // that stopped and continued events carry.
  EXPECT_EQ(m[3]["body"].dump(), R"({"threads":[{"id":1,"name":"Main"}]})");
  EXPECT_EQ(m[4]["body"].dump(), R"({"variables":[{"name":"A","type":"STRING","value":"\"x\"","variablesReference":0}]})");
}

TEST_F(SessionTest, DebuggerEventsBecomeDapEvents) {
  client_->on_event(event::Stopped{StopReason::Breakpoint, "main.bas", 12});
  // Without a file there is no place to name, so the frame has no "text" although a line is given.
  client_->on_event(event::Stopped{StopReason::Entry, std::nullopt, 3});
  client_->on_event(event::Continued{});
  client_->on_event(event::Terminated{});
  client_->on_event(event::EvaluateResult{"X", "1", "INTEGER", true});  // nobody waits
  EXPECT_EQ(pipe_.take_frames(),
            (std::vector<std::string>{
                R"({"seq":1,"type":"event","event":"stopped","body":{"allThreadsStopped":true,"reason":"breakpoint","text":"main.bas:12","threadId":1}})",
                R"({"seq":2,"type":"event","event":"stopped","body":{"allThreadsStopped":true,"reason":"entry","threadId":1}})",
                R"({"seq":3,"type":"event","event":"continued","body":{"allThreadsContinued":true,"threadId":1}})",
                R"({"seq":4,"type":"event","event":"terminated"})"}));
}

TEST_F(SessionTest, TerminateSetsTheRunsQuitFlagAndWaitingRequestsEndWithTheRun) {
  request(1, "terminate");  // before the run started: remembered
  auto quit = std::make_shared<std::atomic<bool>>(false);
  // The earlier terminate had no flag to set yet; attaching one has to apply it, or the run would
  // start as if nobody had asked it to end.
  session_.attach_run(quit);
  EXPECT_TRUE(quit->load());
  auto cmds = commands();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<command::Terminate>(cmds[0]));
  EXPECT_EQ(pipe_.take_frames(),
            (std::vector<std::string>{R"({"seq":1,"type":"response","request_seq":1,"success":true,"command":"terminate"})"}));

  request(2, "threads");
  request(3, "evaluate", Json{{"expression", "x"}});
  // Requests 2 and 3 are still waiting, and no event will answer them now. Ending the run fails
  // them in the order they were sent.
  client_->end_run();
  // Arrives after the end, so it must be refused at once instead of joining a queue nobody serves.
  // The disconnect after it still succeeds.
  request(4, "stackTrace");
  request(5, "disconnect");
  auto m = messages();
  ASSERT_EQ(m.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(m[i]["success"], false);
    EXPECT_EQ(m[i]["message"], "Program has ended");
  }
  EXPECT_EQ(m[0]["request_seq"], 2);
  EXPECT_EQ(m[1]["request_seq"], 3);
  EXPECT_EQ(m[2]["request_seq"], 4);
  EXPECT_EQ(m[3]["success"], true);
}

// Guards the race between queueing and draining: if the drain empties the queue and clears the
// flag just after the sender has queued another command and set it, that command would sit unseen.
// The sender's last command is the telling one, as no later send would raise the flag again.
TEST(DapClientQueue, ACommandIsNeverLeftQueuedWithTheFlagCleared) {
  FramePipe pipe;
  auto client = std::make_shared<DapClient>(std::make_shared<DapTransport>(pipe.write_fd()));
  constexpr int kCommands = 20000;
  std::thread sender([&] {
    for (int i = 0; i < kCommands; ++i) {
      client->send_command(command::GetThreads{});
      // Pausing now and then lets the receiver catch up, so the queue runs empty often, which is
      // when the flag is cleared.
      if (i % 64 == 0) std::this_thread::yield();
    }
  });
  int received = 0;
  // A lost command then shows as a count that is too low, not as a test that hangs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (received < kCommands && std::chrono::steady_clock::now() < deadline) {
    // The debugger's drain: only while the flag says so.
    while (client->has_pending_command())
      if (client->next_command()) ++received;
  }
  sender.join();
  EXPECT_EQ(received, kCommands);
}

TEST(DapGameOutput, EachFlushIsOneOutputEvent) {
  FramePipe pipe;
  auto transport = std::make_shared<DapTransport>(pipe.write_fd());
  {
    DapOutputStream out(transport, "stdout");
    // Four insertions and a line feed make one event: text gathers until the flush, and the line
    // feed does not send it early.
    out << "Hello" << ' ' << 42 << '\n';
    out.flush();
    out.flush();  // nothing new: no event
    out << "Name? ";
    out.flush();
    out << "left at the end";
  }
  EXPECT_EQ(pipe.take_frames(),
            (std::vector<std::string>{
                R"({"seq":1,"type":"event","event":"output","body":{"category":"stdout","output":"Hello 42\n"}})",
                R"({"seq":2,"type":"event","event":"output","body":{"category":"stdout","output":"Name? "}})",
                R"({"seq":3,"type":"event","event":"output","body":{"category":"stdout","output":"left at the end"}})"}));
}

}  // namespace
}  // namespace zv::debug::testing
