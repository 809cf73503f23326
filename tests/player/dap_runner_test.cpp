// `zovuveviduz --dap`: scripted editor sessions over pipes. Without a display: start-up failures,
// argument errors and odd headers. In a private X server: whole debugging sessions of a game.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "dap_peer.h"
#include "debug/dap_session.h"
#include "support/xvfb_suite.h"

namespace zv::player {
namespace {

using Json = nlohmann::json;
using testing::DapPeer;
using namespace std::chrono_literals;

// The message text with its "seq" value replaced by S, for comparing whole frames.
std::string without_seq(const std::string& raw) {
  // The frame text must begin with its "seq" member: everything up to the first comma is replaced
  // and the rest kept byte for byte. A frame {"seq":5,"type":"event"} becomes
  // {"seq":S,"type":"event"}. Text without a comma makes substr throw std::out_of_range.
  const auto comma = raw.find(',');
  return "{\"seq\":S" + raw.substr(comma);
}

// Finds the text a parsed message came from. Parsing sorts an object's keys, so dumping the
// message again would hide the order the adapter wrote them in; comparing whole frames needs the
// raw text. The sequence number inside each message tells otherwise equal frames apart. Gives an
// empty string when nothing matches.
std::string raw_of(const DapPeer& peer, const Json& message) {
  for (const std::string& r : peer.raw())
    if (Json::parse(r) == message) return r;
  return {};
}

// Each test gets a fresh, empty temporary folder; a test that needs a game file writes it there
// itself before starting the adapter.
class DapHeadless : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = TempDir::create("zv-dapgame-");
    ASSERT_TRUE(dir.ok());
    dir_.emplace(std::move(dir).value());
  }
  std::string folder() const { return dir_->path().string(); }
  // No window system at all: nothing may wait for one.
  std::unique_ptr<DapPeer> start() {
    // This set replaces the peer's default one rather than adding to it, so both defaults are
    // named again beside DISPLAY.
    return std::make_unique<DapPeer>(folder(), std::vector<std::string>{},
                                     std::set<std::string>{"DISPLAY", "WAYLAND_DISPLAY", "EGL_PLATFORM"});
  }
  std::optional<TempDir> dir_;
};

// The requests are sent in one go, before any reply is read. The input stays open throughout, so
// reaching the end of the output shows that the adapter leaves by itself after a failed start.
TEST_F(DapHeadless, NoMainFileReportsAndEndsWithOne) {
  auto peer = start();
  ASSERT_TRUE(peer->started());
  const int init = peer->send("initialize", Json::object());
  const int launch = peer->send("launch", Json{{"program", folder() + "/main.bas"}, {"stopOnEntry", true}});
  peer->send("configurationDone");
  peer->read_to_end();
  EXPECT_EQ(peer->wait_exit(20s), 1);
  const auto& m = peer->messages();
  // In order: the answer to initialize, the initialized event, the answer to launch, one message
  // not looked at here, the output event and terminated. The adapter numbers its messages from 1,
  // so raw()[4] carries seq 5.
  ASSERT_EQ(m.size(), 6u) << peer->err();
  EXPECT_EQ(m[0]["request_seq"], init);
  EXPECT_EQ(peer->raw()[1], R"({"seq":2,"type":"event","event":"initialized"})");
  EXPECT_EQ(m[2]["request_seq"], launch);
  // In the raw literal \n is a backslash and an n, as JSON escapes a line feed inside the frame.
  // The folder is inserted as it is, which holds as long as its path has no character that JSON
  // escapes.
  EXPECT_EQ(peer->raw()[4], R"({"seq":5,"type":"event","event":"output","body":{"category":"stderr","output":"No main.tivra or main.bas found in )" +
                                folder() + R"(\n"}})");
  EXPECT_EQ(peer->raw()[5], R"({"seq":6,"type":"event","event":"terminated"})");
  EXPECT_NE(peer->err().find("[tivraplayer] DAP initialization failed\n"), std::string::npos) << peer->err();
}

TEST_F(DapHeadless, StartFailuresAndArgumentErrors) {
  {
    // A game directory that cannot be entered.
    auto peer = start();
    // configurationDone goes before launch here and after it in the next block: the start must
    // work in either order. Without an initialize request there are four messages: two answers,
    // the output event and terminated.
    peer->send("configurationDone");
    peer->send("launch", Json{{"program", "main.bas"}, {"gameDir", folder() + "/none"}});
    peer->read_to_end();
    EXPECT_EQ(peer->wait_exit(20s), 1);
    ASSERT_EQ(peer->messages().size(), 4u);
    EXPECT_EQ(peer->messages()[2]["body"]["output"],
              "Failed to change to game directory " + folder() + "/none: No such file or directory\n");
    EXPECT_EQ(peer->messages()[3]["event"], "terminated");
  }
  {
    // A parse error: the friendly text.
    std::ofstream(dir_->path() / "main.bas") << "PRINT (\n";
    // The temporary stream above is closed at the end of its statement, so the source is complete
    // on disk before the adapter starts.
    auto peer = start();
    peer->send("launch", Json{{"program", "main.bas"}, {"gameDir", folder()}});
    peer->send("configurationDone");
    peer->read_to_end();
    EXPECT_EQ(peer->wait_exit(20s), 1);
    ASSERT_EQ(peer->messages().size(), 4u);
    EXPECT_EQ(peer->messages()[2]["body"]["category"], "stderr");
    // Only the presence of a text is required, so the wording of parse errors can change without
    // breaking this test.
    EXPECT_FALSE(peer->messages()[2]["body"]["output"].get<std::string>().empty());
    EXPECT_EQ(peer->messages()[3]["event"], "terminated");
  }
  {
    // Launch arguments that cannot be read are answered; the handshake goes on until the input ends.
    auto peer = start();
    // The key is misspelt on purpose, so the required `program` is missing; the next request has
    // it but gives a string where a boolean belongs.
    const int bad = peer->send("launch", Json{{"programme", "x"}});
    const int worse = peer->send("launch", Json{{"program", "x"}, {"stopOnEntry", "yes"}});
    const int unknown = peer->send("goto", Json{{"targetId", 1}});
    // No launch was accepted, so the handshake is still open; closing the input is what ends it.
    // The three requests get three answers and no terminated event follows.
    peer->close_input();
    peer->read_to_end();
    EXPECT_EQ(peer->wait_exit(20s), 1);
    ASSERT_EQ(peer->messages().size(), 3u);
    EXPECT_EQ(peer->raw()[0],
              R"({"seq":1,"type":"response","request_seq":)" + std::to_string(bad) +
                  R"(,"success":false,"command":"launch","message":"Invalid launch arguments: missing field `program`"})");
    EXPECT_EQ(peer->messages()[1]["message"],
              "Invalid launch arguments: invalid type: string \"yes\", expected a boolean");
    EXPECT_EQ(peer->messages()[1]["request_seq"], worse);
    EXPECT_EQ(peer->messages()[2]["message"], "Unsupported command: goto");
    EXPECT_EQ(peer->messages()[2]["request_seq"], unknown);
    EXPECT_NE(peer->err().find("[tivraplayer] DAP initialization failed"), std::string::npos);
  }
}

TEST_F(DapHeadless, OddHeaders) {
  auto peer = start();
  // Written by hand instead of through send(), so the test controls the header bytes; the answer
  // must carry this 7, not a number from the peer's own counter.
  const std::string body = R"({"seq":7,"type":"request","command":"initialize"})";
  // Extra headers and bare line feeds are fine.
  peer->write_raw("X-Editor: test\nContent-Length: " + std::to_string(body.size()) + "\nContent-Type: json\n\n" + body);
  auto first = peer->next();
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["request_seq"], 7);
  EXPECT_TRUE(peer->event("initialized"));
  // A length in lower case is no length: reading ends, and with it the adapter.
  peer->write_raw("content-length: 2\r\n\r\n{}");
  peer->read_to_end();
  EXPECT_EQ(peer->wait_exit(20s), 1);
  EXPECT_NE(peer->err().find("[dap] Reading stopped: a message's headers ended without a usable Content-Length\n"),
            std::string::npos)
      << peer->err();
}

// A whole body that is no request is answered as an error, its reason logged without its text,
// and the adapter reads on.
TEST_F(DapHeadless, UnparsableRequestIsAnsweredAndReadingGoesOn) {
  auto peer = start();
  // The 12 bytes are the 11 of {"seq":1.5} and the stray x. The length is right although the body
  // is not JSON, so the adapter can find where the next frame begins.
  peer->write_raw("Content-Length: 12\r\n\r\n{\"seq\":1.5}x");
  auto answer = peer->next();
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["success"], false);
  // No usable sequence number could be read from the body, so the answer refers to request 0.
  EXPECT_EQ((*answer)["request_seq"], 0);
  // rfind with position 0 looks only at the start of the text, so this checks the prefix and
  // leaves the parser's own reason open.
  EXPECT_EQ((*answer)["message"].get<std::string>().rfind("Failed to parse request: ", 0), 0u) << *answer;
  const std::string body = R"({"seq":2,"type":"request","command":"initialize"})";
  peer->write_raw("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  auto second = peer->next();
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["request_seq"], 2);
  EXPECT_EQ((*second)["success"], true);
  peer->close_input();
  peer->read_to_end();
  EXPECT_EQ(peer->wait_exit(20s), 1);
  EXPECT_NE(peer->err().find("[dap] Failed to parse request: "), std::string::npos) << peer->err();
  EXPECT_EQ(peer->err().find("{\"seq\":1.5}"), std::string::npos) << peer->err();
}

TEST(DapCommandLine, StillNeedsAFolder) {
  DapPeer peer("--no-splash");  // the only argument is an option: no folder
  peer.read_to_end();
  EXPECT_EQ(peer.wait_exit(20s), 1);
  // The complaint goes to standard error alone: a line of plain text on standard output would not
  // be a valid frame for an editor.
  EXPECT_TRUE(peer.messages().empty());
  EXPECT_NE(peer.err().find("Error: No folder or vurorizar file specified"), std::string::npos) << peer.err();
}

// ---------------------------------------------------------------------------------------------------
// Under a private X server

class DapPlayerWindow : public testing::XvfbSuite {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_ok()) << "Xvfb did not start";
    auto dir = TempDir::create("zv-dapwin-");
    ASSERT_TRUE(dir.ok());
    dir_.emplace(std::move(dir).value());
    // The game sits one level below the temporary folder, so a file written to ".." would land
    // where a test can look for it and is still removed with the folder.
    game_ = dir_->path() / "game";
    std::filesystem::create_directories(game_);
  }

  // Starts a session on a game with this source: initialize, launch (stopping on entry), the
  // breakpoints, configurationDone; returns once the program stopped at its first statement.
  // When the player could not reach the X server (many starting at once), it is started again.
  std::unique_ptr<DapPeer> start(const std::string& source, const std::vector<int>& breakpoints) {
    std::ofstream(game_ / "main.bas") << source;
    std::unique_ptr<DapPeer> peer;
    for (int attempt = 0; attempt < 4; ++attempt) {
      // The command line gets the parent folder, while launch names the game's own file; the
      // session has to follow launch. Assigning the new peer destroys the one of a failed attempt,
      // which kills its process.
      peer = std::make_unique<DapPeer>(dir_->path().string());
      peer->send("initialize", Json{{"adapterID", "zovuveviduz"}});
      peer->send("launch", Json{{"program", (game_ / "main.bas").string()}, {"stopOnEntry", true}});
      Json lines = Json::array();
      for (int l : breakpoints) lines.push_back(Json{{"line", l}});
      // Sent before configurationDone, so the breakpoints are known before the program is let go.
      peer->send("setBreakpoints", Json{{"source", {{"path", (game_ / "main.bas").string()}}}, {"breakpoints", lines}});
      peer->send("configurationDone");
      // The debugger's own entry stop carries the statement's place; the runner's report does not.
      auto first = peer->wait_for([](Json m) {
        // terminated is accepted too, so a failed start ends the wait at once instead of using up
        // the whole limit.
        return m["type"] == "event" &&
               (m["event"] == "terminated" || (m["event"] == "stopped" && m["body"].contains("text")));
      });
      if (first && (*first)["event"] == "stopped") return peer;
      // Only a missing display is worth another attempt; a different failure would repeat itself
      // and is reported straight away.
      if (peer->err().find("no display is available") == std::string::npos) break;
    }
    ADD_FAILURE() << "the program did not stop on entry: " << peer->err();
    return peer;
  }

  std::optional<TempDir> dir_;
  std::filesystem::path game_;
};

// The tests below refer to these line numbers in breakpoints and expected stops, so an added or
// removed line has to be followed there. SHOW receives 10 and saves 10 * 2 = 20.
constexpr const char* kSessionGame =
    "SUB show(n)\n"                       // 1
    "  total = n * 2\n"                   // 2
    "  SAVETEXT \"out.txt\", STR$(total)\n"  // 3
    "END SUB\n"                           // 4
    "score = 10\n"                        // 5
    "CALL show(score)\n"                  // 6
    "score = 11\n"                        // 7
    "PRINT score\n"                       // 8
    "done = 1\n";                         // 9

bool stopped_at(Json m, const std::string& reason, int line) {
  return m["type"] == "event" && m["event"] == "stopped" && m["body"]["reason"] == reason &&
         m["body"]["text"] == "main.bas:" + std::to_string(line);
}

TEST_F(DapPlayerWindow, FullSession) {
  auto peer = start(kSessionGame, {6, 9});
  ASSERT_TRUE(peer);
  // Both entry stops: the runner's report and the debugger's own.
  bool report = false;
  for (Json m : peer->messages()) {
    if (m["type"] == "event" && m["event"] == "stopped" && !m["body"].contains("text")) {
      report = true;
      EXPECT_EQ(without_seq(raw_of(*peer, m)),
                R"({"seq":S,"type":"event","event":"stopped","body":{"allThreadsStopped":true,"description":"Paused on entry","reason":"entry","threadId":1}})");
    }
  }
  // The two entry stops may come in either order. If start() already read the report, it is among
  // the messages and waiting for another would run into the limit; otherwise it is still to come.
  if (!report) report = peer->wait_for([](Json m) { return m["event"] == "stopped" && !m["body"].contains("text"); }).has_value();
  EXPECT_TRUE(report);
  // The breakpoints were answered with ids 1 and 2.
  bool breakpoints = false;
  for (Json m : peer->messages())
    if (m["command"] == "setBreakpoints")
      breakpoints = m["body"]["breakpoints"].size() == 2 && m["body"]["breakpoints"][1]["id"] == 2 &&
                    m["body"]["breakpoints"][0]["source"]["name"] == "main.bas";
  EXPECT_TRUE(breakpoints);

  int seq = peer->send("threads");
  auto threads = peer->response_to(seq);
  ASSERT_TRUE(threads);
  EXPECT_EQ((*threads)["success"], true);
  ASSERT_FALSE((*threads)["body"]["threads"].empty());
  EXPECT_EQ((*threads)["body"]["threads"][0]["id"], 1);

  peer->send("continue");
  // Takes the first stop of whatever kind, so a stop at a wrong place fails the comparison below
  // instead of being skipped.
  auto at6 = peer->wait_for([](Json m) { return m["event"] == "stopped"; });
  ASSERT_TRUE(at6);
  EXPECT_EQ(without_seq(raw_of(*peer, *at6)),
            R"({"seq":S,"type":"event","event":"stopped","body":{"allThreadsStopped":true,"reason":"breakpoint","text":"main.bas:6","threadId":1}})");

  peer->send("stepIn");
  ASSERT_TRUE(peer->wait_for([](Json m) { return stopped_at(m, "step", 2); }));

  seq = peer->send("stackTrace", Json{{"threadId", 1}});
  auto stack = peer->response_to(seq);
  ASSERT_TRUE(stack);
  // dump() writes keys in alphabetical order, so this compares content and not the adapter's key
  // order. The frame's line is expected as 0; the current statement is checked through the text of
  // the stop events.
  EXPECT_EQ((*stack)["body"].dump(), R"({"stackFrames":[{"column":1,"id":0,"line":0,"name":"SHOW"}],"totalFrames":1})");

  seq = peer->send("scopes", Json{{"frameId", 0}});
  auto scopes = peer->response_to(seq);
  ASSERT_TRUE(scopes);
  EXPECT_EQ((*scopes)["body"]["scopes"].size(), 2u);

  seq = peer->send("variables", Json{{"variablesReference", 1}});
  auto locals = peer->response_to(seq);
  ASSERT_TRUE(locals);
  EXPECT_NE((*locals)["body"]["variables"].dump().find(R"({"name":"N","type":"FLOAT","value":"10","variablesReference":0})"),
            std::string::npos)
      << *locals;
  seq = peer->send("variables", Json{{"variablesReference", 2}});
  auto globals = peer->response_to(seq);
  ASSERT_TRUE(globals);
  EXPECT_NE((*globals)["body"]["variables"].dump().find(R"("name":"SCORE")"), std::string::npos) << *globals;

  // Asked while stopped inside SHOW, so the lookup must reach a global from there, and accept the
  // name in lower case.
  seq = peer->send("evaluate", Json{{"expression", "score"}, {"context", "hover"}});
  auto found = peer->response_to(seq);
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)["body"].dump(), R"({"result":"10","type":"FLOAT","variablesReference":0})");
  seq = peer->send("evaluate", Json{{"expression", "nope"}});
  auto missing = peer->response_to(seq);
  ASSERT_TRUE(missing);
  EXPECT_EQ((*missing)["success"], false);
  EXPECT_EQ((*missing)["message"], "Variable 'NOPE' not found");

  peer->send("next");
  ASSERT_TRUE(peer->wait_for([](Json m) { return stopped_at(m, "step", 3); }));
  peer->send("stepOut");
  ASSERT_TRUE(peer->wait_for([](Json m) { return stopped_at(m, "step", 7); }));
  peer->send("continue");
  ASSERT_TRUE(peer->wait_for([](Json m) { return stopped_at(m, "breakpoint", 9); }));
  peer->send("continue");

  auto terminated = peer->event("terminated", 60s);
  ASSERT_TRUE(terminated);
  // next() takes the very next message, so exited has to follow terminated directly.
  auto exited = peer->next();
  ASSERT_TRUE(exited);
  EXPECT_EQ(without_seq(raw_of(*peer, *exited)), R"({"seq":S,"type":"event","event":"exited","body":{"exitCode":0}})");
  EXPECT_EQ(testing::slurp(game_ / "out.txt"), "20");

  // The process waits for the editor to leave.
  EXPECT_FALSE(peer->wait_exit(300ms));
  seq = peer->send("disconnect", Json{{"restart", false}});
  auto bye = peer->response_to(seq);
  ASSERT_TRUE(bye);
  EXPECT_EQ(without_seq(raw_of(*peer, *bye)),
            R"({"seq":S,"type":"response","request_seq":)" + std::to_string(seq) +
                R"(,"success":true,"command":"disconnect"})");
  peer->read_to_end();
  EXPECT_EQ(peer->wait_exit(20s), 0);
}

TEST_F(DapPlayerWindow, RequestsWhileRunningAreAnswered) {
  // The loop has no end of its own, so the run can finish only through the terminate request
  // below.
  auto peer = start("DO\n  x = x + 1\n  YIELD\nLOOP\n", {});
  ASSERT_TRUE(peer);
  peer->send("continue");
  ASSERT_TRUE(peer->event("continued"));
  std::this_thread::sleep_for(200ms);
  const int threads = peer->send("threads");
  const int stack = peer->send("stackTrace");
  const int eval = peer->send("evaluate", Json{{"expression", "X"}});
  const int locals = peer->send("variables", Json{{"variablesReference", 2}});
  // The answers must come in the order of the requests: response_to() drops the messages it passes
  // over, so an answer that overtook an earlier one would be lost and its own wait would fail.
  for (int seq : {threads, stack, eval, locals}) {
    auto r = peer->response_to(seq, 20s);
    ASSERT_TRUE(r) << seq;
    EXPECT_EQ((*r)["success"], true) << *r;
  }
  // Terminate while running ends the run, and every later question is answered too.
  const int term = peer->send("terminate");
  ASSERT_TRUE(peer->response_to(term));
  ASSERT_TRUE(peer->event("exited", 20s));
  // After exited the adapter still serves the editor, refusing with a reason rather than leaving
  // the question open. Closing the input then releases the process, as a disconnect would.
  const int late = peer->send("threads");
  auto r = peer->response_to(late);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["message"], "Program has ended");
  peer->close_input();
  peer->read_to_end();
  EXPECT_EQ(peer->wait_exit(20s), 0);
}

// Also after the largest requests the adapter takes: as many breakpoints as a source may have,
// and more (refused).
TEST_F(DapPlayerWindow, DisconnectDuringALongDelayEndsPromptly) {
  auto peer = start("PRINT 1\nDELAY 600000\nPRINT 2\n", {});
  ASSERT_TRUE(peer);
  peer->send("continue");
  // The first count is exactly the limit and must be accepted; the second is four times as many
  // and must be refused. Most of these lines lie far beyond the three-line program, which is no
  // reason for refusal.
  for (const std::size_t count : {zv::debug::kMaxBreakpointsPerSource, 4 * zv::debug::kMaxBreakpointsPerSource}) {
    Json lines = Json::array();
    for (std::size_t i = 1; i <= count; ++i) lines.push_back(Json{{"line", i}});
    const int set = peer->send("setBreakpoints", Json{{"source", {{"path", "main.bas"}}}, {"breakpoints", lines}});
    auto answer = peer->response_to(set);
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["success"], count == zv::debug::kMaxBreakpointsPerSource);
  }
  // Gives the program time to be inside its DELAY when the disconnect arrives.
  std::this_thread::sleep_for(500ms);
  const auto t0 = std::chrono::steady_clock::now();
  const int seq = peer->send("disconnect");
  ASSERT_TRUE(peer->response_to(seq));
  ASSERT_TRUE(peer->event("terminated", 10s));
  ASSERT_TRUE(peer->event("exited", 10s));
  peer->read_to_end();
  EXPECT_EQ(peer->wait_exit(10s), 0);
  // Each wait above has its own limit; this one bounds them together, from the disconnect to the
  // end of the process.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
}

TEST_F(DapPlayerWindow, InputClosedAtABreakpointEndsPromptly) {
  auto peer = start("a = 1\nb = 2\nc = 3\n", {2});
  ASSERT_TRUE(peer);
  peer->send("continue");
  ASSERT_TRUE(peer->wait_for([](Json m) { return stopped_at(m, "breakpoint", 2); }));
  // Closes only the adapter's input. Its output is a separate pipe, so the exited event can still
  // be read; the paused program must not go on waiting for a command that can no longer come.
  peer->close_input();
  ASSERT_TRUE(peer->event("exited", 10s));
  peer->read_to_end();
  EXPECT_EQ(peer->wait_exit(10s), 0);
}

TEST_F(DapPlayerWindow, WritesStayInsideTheGameFolder) {
  auto peer = start("SAVETEXT \"../outside.txt\", \"x\"\nSAVETEXT \"inside.txt\", \"y\"\n", {});
  ASSERT_TRUE(peer);
  peer->send("continue");
  ASSERT_TRUE(peer->event("exited", 30s));
  // The process outlives the program until the editor leaves, so without this the wait for its
  // exit would fail.
  peer->send("disconnect");
  peer->read_to_end();
  EXPECT_EQ(peer->wait_exit(10s), 0);
  // From the game folder, "../outside.txt" is a file directly in the temporary folder. It must not
  // exist, and the attempt must show up as a runtime error in the log rather than pass unnoticed.
  EXPECT_FALSE(std::filesystem::exists(dir_->path() / "outside.txt"));
  EXPECT_NE(peer->err().find("runtime_error"), std::string::npos) << peer->err();
}

}  // namespace
}  // namespace zv::player
