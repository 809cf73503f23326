// Framing: requests read from the bytes an editor sends, with the reasons logged when reading
// stops, and frames written back.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "dap_pipe.h"
#include "debug/dap_transport.h"

namespace zv::debug::testing {
namespace {

std::string frame(const std::string& body) { return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body; }

const std::string kThreads = R"({"seq":1,"type":"request","command":"threads"})";

struct ReadOutcome {
  std::vector<std::string> commands;  // of the requests read, until reading stopped
  std::string log;
};

// Feeds `input` to read_message until it gives nothing.
ReadOutcome read_all(const std::string& input) {
  int fds[2];
  EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
  std::thread writer([&] {
    std::string_view rest = input;
    while (!rest.empty()) {
      const ssize_t n = write(fds[1], rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<size_t>(n));
    }
    close(fds[1]);
  });
  ReadOutcome out;
  std::ostringstream log;
  MessageReader reader(fds[0]);
  while (auto r = read_message(reader, log)) out.commands.push_back(r->command + (r->arguments.is_null() ? "" : "+args"));
  writer.join();
  close(fds[0]);
  out.log = log.str();
  return out;
}

TEST(DapFraming, HeaderTolerance) {
  const std::string body = kThreads;
  const std::string len = std::to_string(body.size());
  struct Row {
    const char* name;
    std::string input;
    std::vector<std::string> commands;
    std::string log;  // the start of what is logged ("" for nothing)
  } rows[] = {
      {"plain", frame(body), {"threads"}, ""},
      {"extra headers around", "X-A: 1\r\nContent-Length: " + len + "\r\nContent-Type: json\r\n\r\n" + body, {"threads"}, ""},
      {"bare line feeds", "Content-Length: " + len + "\n\n" + body, {"threads"}, ""},
      {"blank-filled empty line", "Content-Length: " + len + "\r\n \t \r\n" + body, {"threads"}, ""},
      {"plus sign", "Content-Length: +" + len + "\r\n\r\n" + body, {"threads"}, ""},
      {"second length counts", "Content-Length: 3\r\nContent-Length: " + len + "\r\n\r\n" + body, {"threads"}, ""},
      {"back to back", frame(body) + frame(body), {"threads", "threads"}, ""},
      {"trailing white space in the body", frame(body + " \r\n\t"), {"threads"}, ""},
      {"clean end of input", "", {}, ""},
      {"no space after the colon", "Content-Length:" + len + "\r\n\r\n" + body, {},
       "[dap] Reading stopped: a message's headers ended without a usable Content-Length\n"},
      {"lower case", "content-length: " + len + "\r\n\r\n" + body, {}, "[dap] Reading stopped: a message's headers"},
      {"two spaces", "Content-Length:  " + len + "\r\n\r\n" + body, {}, "[dap] Reading stopped: a message's headers"},
      {"minus sign", "Content-Length: -5\r\n\r\n" + body, {}, "[dap] Reading stopped: a message's headers"},
      {"text after the digits", "Content-Length: " + len + "x\r\n\r\n" + body, {}, "[dap] Reading stopped: a message's headers"},
      {"too large for 64 bits", "Content-Length: 99999999999999999999\r\n\r\n" + body, {},
       "[dap] Reading stopped: a message's headers"},
      {"above the limit", "Content-Length: 67108865\r\n\r\n", {},
       "[dap] Reading stopped: Content-Length 67108865 is above the limit of 67108864 bytes\n"},
      {"short body", "Content-Length: 100\r\n\r\n" + body, {},
       "[dap] Reading stopped: the input ended after " + len + " of 100 body bytes\n"},
      {"end inside the headers", "Content-Length: 5\r\n", {}, "[dap] Reading stopped: the input ended inside"},
      {"empty body", "Content-Length: 0\r\n\r\n", {}, "[dap] Failed to parse request: "},
      {"garbage after the value", frame(body + " x"), {}, "[dap] Failed to parse request: "},
      {"a bad request ends reading", frame("{}") + frame(body), {}, "[dap] Failed to parse request: "},
  };
  for (const Row& r : rows) {
    ReadOutcome got = read_all(r.input);
    EXPECT_EQ(got.commands, r.commands) << r.name;
    if (r.log.empty())
      EXPECT_EQ(got.log, "") << r.name;
    else
      EXPECT_EQ(got.log.substr(0, r.log.size()), r.log) << r.name << ": " << got.log;
  }
}

TEST(DapFraming, UnreadableBodyLogsTheErrorAndTheText) {
  ReadOutcome got = read_all(frame(R"({"seq":1,"type":"request"})"));
  EXPECT_TRUE(got.commands.empty());
  EXPECT_NE(got.log.find("[dap] Failed to parse request: missing field `command`"), std::string::npos) << got.log;
  EXPECT_NE(got.log.find("\n[dap] Raw JSON: {\"seq\":1,\"type\":\"request\"}\n"), std::string::npos) << got.log;
}

TEST(DapFraming, InvalidUtf8InABodyBecomesReplacementCharacters) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  const std::string input = frame("{\"seq\":1,\"type\":\"request\",\"command\":\"a\xFF\"}");
  ASSERT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(fds[1]);
  MessageReader reader(fds[0]);
  std::ostringstream log;
  auto r = read_message(reader, log);
  close(fds[0]);
  ASSERT_TRUE(r) << log.str();
  EXPECT_EQ(r->command, "a\xEF\xBF\xBD");
}

TEST(DapWriting, SequenceNumbersAndEscaping) {
  FramePipe pipe;
  DapTransport t(pipe.write_fd());
  t.send_response(4, "continue", Json{{"allThreadsContinued", true}});
  t.send_event("output", Json{{"category", "stdout"}, {"output", "a\nb\tc\x01\x7f/\xC3\xA9\"\\\b\f\r"}});
  t.send_error_response(9, "evaluate", "Variable 'X' not found");
  t.send_event("terminated");
  t.send_event("output", Json{{"category", "stdout"}, {"output", "bad \xFF byte"}});
  EXPECT_EQ(pipe.take_frames(),
            (std::vector<std::string>{
                R"({"seq":1,"type":"response","request_seq":4,"success":true,"command":"continue","body":{"allThreadsContinued":true}})",
                "{\"seq\":2,\"type\":\"event\",\"event\":\"output\",\"body\":{\"category\":\"stdout\",\"output\":"
                "\"a\\nb\\tc\\u0001\x7f/\xC3\xA9\\\"\\\\\\b\\f\\r\"}}",
                R"({"seq":3,"type":"response","request_seq":9,"success":false,"command":"evaluate","message":"Variable 'X' not found"})",
                R"({"seq":4,"type":"event","event":"terminated"})",
                "{\"seq\":5,\"type\":\"event\",\"event\":\"output\",\"body\":{\"category\":\"stdout\",\"output\":"
                "\"bad \xEF\xBF\xBD byte\"}}"}));
}

TEST(DapWriting, AGoneReaderLosesTheMessageQuietly) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  close(fds[0]);
  auto old = signal(SIGPIPE, SIG_IGN);
  DapTransport t(fds[1]);
  t.send_event("terminated");  // fails with EPIPE: nothing thrown, nothing reported
  t.send_event("exited", Json{{"exitCode", 0}});
  signal(SIGPIPE, old);
  close(fds[1]);
}

}  // namespace
}  // namespace zv::debug::testing
