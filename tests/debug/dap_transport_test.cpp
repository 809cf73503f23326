// Framing: requests read from the bytes an editor sends, with the reasons logged when reading
// stops, and frames written back.
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

#include "dap_pipe.h"
#include "debug/dap_session.h"
#include "debug/dap_transport.h"
#include "support/peak_memory.h"
#include "support/sanitizers.h"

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
  while (auto r = read_message(reader, log))
    out.commands.push_back((r->unreadable ? "!" : "") + r->command + (r->arguments.is_null() ? "" : "+args"));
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
      {"the same length twice", "Content-Length: " + len + "\r\nContent-Length: +" + len + "\r\n\r\n" + body,
       {"threads"}, ""},
      {"two different lengths", "Content-Length: 3\r\nContent-Length: " + len + "\r\n\r\n" + body, {},
       "[dap] Reading stopped: a message has two different Content-Length headers\n"},
      {"two different lengths, the body's first", "Content-Length: " + len + "\r\nX: 1\r\nContent-Length: 3\r\n\r\n" + body,
       {}, "[dap] Reading stopped: a message has two different Content-Length headers\n"},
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
      // A whole body that is no request is handed on, marked, and reading goes on.
      {"empty body", "Content-Length: 0\r\n\r\n", {"!"}, "[dap] Failed to parse request: "},
      {"garbage after the value", frame(body + " x") + frame(body), {"!threads", "threads"},
       "[dap] Failed to parse request: trailing characters at line 1 column 48\n"},
      {"a bad request is marked and reading goes on", frame("{}") + frame(body), {"!", "threads"},
       "[dap] Failed to parse request: "},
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

// An editor that sends more than a reader should take, as a file: how far the reader got into it
// before it stopped (its offset), what it logged, and how long it took.
struct HostileOutcome {
  std::string log;
  size_t consumed = 0;
  double seconds = 0;
  bool read_a_request = false;
  std::optional<std::uint64_t> grew_kib;  // the rise of the peak resident memory while reading
};

HostileOutcome feed_hostile(const std::string& head, size_t filler, char fill) {
  char name[] = "/tmp/zv-dap-hostile-XXXXXX";
  const int fd = mkstemp(name);
  EXPECT_GE(fd, 0);
  unlink(name);
  EXPECT_EQ(write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  if (filler > 0) {
    EXPECT_EQ(ftruncate(fd, static_cast<off_t>(head.size() + filler)), 0);
  }
  if (filler > 0 && fill != 0) {
    const std::string chunk(1 << 20, fill);
    for (size_t done = 0; done < filler; done += chunk.size())
      (void)!pwrite(fd, chunk.data(), std::min(chunk.size(), filler - done), static_cast<off_t>(head.size() + done));
  }
  lseek(fd, 0, SEEK_SET);
  HostileOutcome out;
  std::ostringstream log;
  const auto start = std::chrono::steady_clock::now();
  out.grew_kib = zv::testing::peak_growth_kib([&] {
    MessageReader reader(fd);
    out.read_a_request = read_message(reader, log).has_value();
  });
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  out.consumed = static_cast<size_t>(lseek(fd, 0, SEEK_CUR));
  close(fd);
  out.log = log.str();
  return out;
}

TEST(DapFraming, HostileShapesStopEarlyWithTheirReason) {
  const std::string pad(kMaxHeaderLineBytes - 7, 'a');  // "X-Pad: " and the rest: the longest line
  struct Row {
    const char* name;
    std::string head;
    size_t filler;
    char fill;
    bool reads;
    std::string log;
    size_t most_consumed;
  } rows[] = {
      {"a header line of 64 MiB without a line feed", "X-Pad: ", size_t{64} << 20, 'a', false,
       "[dap] Reading stopped: a header line is longer than 4096 bytes\n", 16 * 1024},
      {"the longest header line allowed", "X-Pad: " + pad + "\r\n" + frame(kThreads), 0, 0, true, "", 16 * 1024},
      {"one byte longer", "X-Pad: " + pad + "a\r\n" + frame(kThreads), 0, 0, false,
       "[dap] Reading stopped: a header line is longer than 4096 bytes\n", 16 * 1024},
      {"a length announced and never sent", "Content-Length: 67108864\r\n\r\n{", 0, 0, false,
       "[dap] Reading stopped: the input ended after 1 of 67108864 body bytes\n", 1024},
  };
  for (const Row& r : rows) {
    HostileOutcome got = feed_hostile(r.head, r.filler, r.fill);
    EXPECT_EQ(got.read_a_request, r.reads) << r.name;
    EXPECT_EQ(got.log, r.log) << r.name;
    EXPECT_LE(got.consumed, r.most_consumed) << r.name;
    EXPECT_LT(got.seconds, 10.0) << r.name;
    if (got.grew_kib) {
      EXPECT_LT(*got.grew_kib, 8u * 1024) << r.name;  // a line of 64 MiB once grew until memory ran out
    }
  }
}

// The bodies of the frames in `bytes` (each with the exact header form).
std::vector<std::string> frames_in(std::string_view bytes) {
  std::vector<std::string> out;
  const std::string_view head = "Content-Length: ";
  while (bytes.substr(0, head.size()) == head) {
    const auto end = bytes.find("\r\n\r\n");
    if (end == std::string_view::npos) break;
    const size_t len = std::stoul(std::string(bytes.substr(head.size(), end - head.size())));
    out.emplace_back(bytes.substr(end + 4, len));
    bytes.remove_prefix(std::min(bytes.size(), end + 4 + len));
  }
  EXPECT_TRUE(bytes.empty()) << "not a frame: " << bytes.substr(0, 80);
  return out;
}

// A request costs a few times its size while it is read and answered, whatever its shape and
// whatever answers it: a long list the adapter never reads, more breakpoints than a source may
// have, as many as it may have (each answered), a command nobody knows (long, and longer than a
// request's text may be), an expression longer than a name and one longer than any text, a text
// where a number belongs, a number longer than any, and a stray byte after the request. The refusals answer with a short
// prefix of what they refuse. (Each layer once held its own copy: about 80 bytes for each
// byte sent; later a long list of breakpoints, an unknown command and an expression still cost
// 12 to 15 times their size, and a stray byte ended the session.)
TEST(DapFraming, EveryRequestCostsAFewTimesItsSizeAnswerIncluded) {
  constexpr size_t kSize = size_t{2} << 20;
  const auto padded = [](std::string head, const std::string& item, const std::string& tail) {
    head += item.substr(1);
    while (head.size() < kSize) head += item;
    return head + tail;
  };
  std::string most_breakpoints = R"({"seq":1,"type":"request","command":"setBreakpoints","arguments":{"breakpoints":[)";
  for (size_t i = 1; i <= kMaxBreakpointsPerSource; ++i)
    most_breakpoints += (i > 1 ? "," : "") + std::string(R"({"line":)") + std::to_string(i) + "}";
  most_breakpoints += R"(],"source":{"path":"/g/main.bas"},"pad":[0)";
  while (most_breakpoints.size() < kSize) most_breakpoints += ",0";
  most_breakpoints += "]}}";
  const std::string x64(64, 'x');
  const std::string cut = x64 + "\u2026";  // what an answer repeats of a long text
  const struct {
    const char* name;
    std::string body;
    std::vector<std::string> answers;  // the frames written, each whole or, ending in "*", its start
  } rows[] = {
      {"a long list nobody reads",
       padded(R"({"seq":1,"type":"request","command":"threads","arguments":{"pad":[)", ",0", "]}}"), {}},
      {"more breakpoints than a source may have",
       padded(R"({"seq":1,"type":"request","command":"setBreakpoints","arguments":{"source":{"path":"main.bas"},"breakpoints":[)",
              R"(,{"line":12345})", "]}}"),
       {R"({"seq":1,"type":"response","request_seq":1,"success":false,"command":"setBreakpoints","message":)"
        R"("Invalid arguments: more than 10000 breakpoints in one source"})"}},
      {"as many breakpoints as a source may have, each answered", most_breakpoints,
       {R"({"seq":1,"type":"response","request_seq":1,"success":true,"command":"setBreakpoints","body":{"breakpoints":[)"
        R"({"id":1,"line":1,"source":{"name":"main.bas","path":"/g/main.bas"},"verified":true},*)"}},
      {"a command nobody knows", padded(R"({"seq":1,"type":"request","command":")" + std::string(1000, 'x') +
                                            R"(","arguments":{"pad":[)", ",0", "]}}"),
       {R"({"seq":1,"type":"response","request_seq":1,"success":false,"command":")" + cut +
        R"(","message":"Unsupported command: )" + cut + "\"}"}},
      {"a long command nobody knows", R"({"seq":1,"type":"request","command":")" + std::string(kSize, 'x') + "\"}",
       {R"({"seq":1,"type":"response","request_seq":1,"success":false,"command":")" + cut +
        R"(","message":"Failed to parse request: a text longer than 65536 bytes at line 1 column 37"})"}},
      {"an expression longer than a name",
       padded(R"({"seq":1,"type":"request","command":"evaluate","arguments":{"expression":")" + std::string(5000, 'x') +
                  R"(","pad":[)",
              ",0", "]}}"),
       {R"({"seq":1,"type":"response","request_seq":1,"success":false,"command":"evaluate","message":"Invalid )"
        R"(arguments: invalid length: an expression of more than 4096 bytes, expected a variable name"})"}},
      {"one long expression",
       R"({"seq":1,"type":"request","command":"evaluate","arguments":{"expression":")" + std::string(kSize, 'x') + "\"}}",
       {R"({"seq":1,"type":"response","request_seq":1,"success":false,"command":"evaluate","message":"Failed to )"
        R"(parse request: a text longer than 65536 bytes at line 1 column 74"})"}},
      {"a text where a number belongs",
       padded(R"({"seq":")" + std::string(1000, 'x') + R"(","type":"request","command":"threads","arguments":{"pad":[)",
              ",0", "]}}"),
       {R"({"seq":1,"type":"response","request_seq":0,"success":false,"command":"threads","message":"Failed to )"
        R"(parse request: invalid type: string \")" + cut + R"(\", expected i64 at line 1 column 1009"})"}},
      {"a long number where the seq belongs",
       R"({"seq":)" + std::string(kSize, '1') + R"(,"type":"request","command":"threads"})",
       {R"({"seq":1,"type":"response","request_seq":0,"success":false,"command":"threads","message":"Failed to )"
        R"(parse request: a number longer than 65536 bytes at line 1 column 8"})"}},
      {"a stray byte after the request",
       padded(R"({"seq":7,"type":"request","command":"threads","arguments":{"pad":[)", ",0", "]}}") + "x",
       {R"({"seq":1,"type":"response","request_seq":7,"success":false,"command":"threads","message":"Failed to )"
        R"(parse request: trailing characters at line 1 column *)"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    char name[] = "/tmp/zv-dap-request-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    unlink(name);
    const std::string input = frame(r.body);
    ASSERT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    lseek(fd, 0, SEEK_SET);
    char out_name[] = "/tmp/zv-dap-answer-XXXXXX";
    const int out_fd = mkstemp(out_name);
    ASSERT_GE(out_fd, 0);
    unlink(out_name);
    auto transport = std::make_shared<DapTransport>(out_fd);
    auto client = std::make_shared<DapClient>(transport);
    DapSession session(transport, client);
    std::ostringstream log;
    bool read = false;
    (void)malloc_trim(0);  // what earlier rows freed is not there to be taken again unseen
    const auto grew = zv::testing::peak_growth_kib([&] {
      MessageReader reader(fd);
      auto request = read_message(reader, log);
      read = request.has_value();
      if (request) session.handle_request(std::move(*request));
    });
    close(fd);
    EXPECT_TRUE(read) << log.str();
    EXPECT_LT(log.str().size(), 300u) << log.str().substr(0, 300);  // a reason at most, never the body
    std::string written(static_cast<size_t>(lseek(out_fd, 0, SEEK_END)), '\0');
    ASSERT_EQ(pread(out_fd, written.data(), written.size(), 0), static_cast<ssize_t>(written.size()));
    close(out_fd);
    const std::vector<std::string> answers = frames_in(written);
    ASSERT_EQ(answers.size(), r.answers.size());
    for (size_t i = 0; i < answers.size(); ++i) {
      const std::string& want = r.answers[i];
      if (want.ends_with("*"))
        EXPECT_EQ(answers[i].substr(0, want.size() - 1), want.substr(0, want.size() - 1));
      else
        EXPECT_EQ(answers[i], want);
      EXPECT_LT(answers[i].size(), kSize);  // an answer is never larger than what it answers
    }
    if (!grew) continue;
    // About four times the request, answer included. Under AddressSanitizer freed blocks stay
    // resident a while, so the bound is looser there.
    const std::uint64_t most = (ZV_ASAN ? 16 : 4) * kSize / 1024;
    EXPECT_LT(*grew, most);
  }
}

// The answer to "setBreakpoints" is written a piece at a time; its bytes are those of the whole
// message the records would write.
TEST(DapWriting, BreakpointsAreAnsweredAsTheWholeMessageWouldBe) {
  FramePipe pipe;
  auto transport = std::make_shared<DapTransport>(pipe.write_fd());
  auto client = std::make_shared<DapClient>(transport);
  DapSession session(transport, client);
  const std::string path = "/g/\"q\"/\xC3\xA9\x01/main.bas";
  session.handle_request(DapRequest{4, "request", "setBreakpoints",
                                    Json{{"source", {{"path", path}}}, {"breakpoints", {{{"line", 3}}, {{"line", -7}}}}}});
  session.handle_request(DapRequest{5, "request", "setBreakpoints", Json{{"source", Json::object()}}});
  DapResponse first;
  first.seq = 1;
  first.request_seq = 4;
  first.command = "setBreakpoints";
  SetBreakpointsResponseBody body;
  body.breakpoints.push_back(Breakpoint{1, true, 3, Source{"main.bas", path, std::nullopt}, std::nullopt});
  body.breakpoints.push_back(Breakpoint{2, true, -7, Source{"main.bas", path, std::nullopt}, std::nullopt});
  first.body = to_json(body);
  DapResponse second = first;
  second.seq = 2;
  second.request_seq = 5;
  second.body = to_json(SetBreakpointsResponseBody{});
  EXPECT_EQ(pipe.take_frames(), (std::vector<std::string>{write_message(first), write_message(second)}));
}

TEST(DapFraming, AWakeEndsAWaitForInputAsTheEndOfInputDoes) {
  int input[2], wake[2];
  ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(wake, O_CLOEXEC), 0);
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    (void)!write(wake[1], "x", 1);
  });
  MessageReader reader(input[0], wake[0]);
  std::ostringstream log;
  EXPECT_FALSE(read_message(reader, log));  // the editor stays connected and silent
  EXPECT_EQ(log.str(), "");
  waker.join();
  for (int fd : {input[0], input[1], wake[0], wake[1]}) close(fd);
}

// A body that is no request: its reason is logged, escaped on one line and cut short, and never
// its text.
TEST(DapFraming, UnreadableBodyLogsOnlyItsReason) {
  struct Case {
    std::string body, reason;
  };
  const Case cases[] = {
      {R"({"seq":1,"type":"request"})", "missing field `command`"},
      {"{\"seq\":1,\n\"type\":\"request\",\"x\":\"\n[dap] Session ended\xe2\x80\xae\x1b[2J\"}", "parse error at line 3"},
      {R"({"seq":1,"type":"request","command":)" + std::string(100000, '[') , "recursion limit exceeded"},
  };
  for (const Case& c : cases) {
    ReadOutcome got = read_all(frame(c.body));
    EXPECT_EQ(got.commands.size(), 1u);
    EXPECT_EQ(got.log.rfind("[dap] Failed to parse request: " + c.reason, 0), 0u) << got.log;
    EXPECT_EQ(std::count(got.log.begin(), got.log.end(), '\n'), 1) << got.log;
    EXPECT_EQ(got.log.find("Session ended"), std::string::npos) << got.log;
    EXPECT_EQ(got.log.find("Raw JSON"), std::string::npos) << got.log;
  }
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
