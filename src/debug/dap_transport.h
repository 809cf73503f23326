// The byte level of the debug adapter: framed requests read from the editor ("Content-Length: N",
// an empty line, N bytes of JSON) and framed responses and events written back.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>

#include "debug/dap_records.h"

namespace zv::debug {

// Largest message body read; a longer announced length ends reading before anything is allocated
// or read.
inline constexpr std::uint64_t kMaxMessageBytes = std::uint64_t{64} << 20;
// Longest header line; a longer one is a framing error that ends reading.
inline constexpr std::size_t kMaxHeaderLineBytes = 4096;

// The descriptors the adapter talks over once standard output carries only its frames.
struct AdapterStreams {
  int input = -1;
  int output = -1;
  // Readable once the adapter should stop waiting for the editor (a quit signal); -1 for none.
  int wake = -1;
};

// Keeps private duplicates of standard input and output for the adapter, then points standard output
// at standard error and standard input at /dev/null, so nothing else in the process can write into
// the frames or read the editor's requests. Ignores SIGPIPE: writing to an editor that is gone fails
// instead of ending the process. The error is the system's reason.
Result<AdapterStreams, std::string> take_standard_streams();

// A buffered reader over a descriptor (8192 bytes). When `wake_fd` becomes readable, a wait for
// input ends as the end of input does.
class MessageReader {
 public:
  explicit MessageReader(int fd, int wake_fd = -1) : fd_(fd), wake_fd_(wake_fd) {}
  enum class Got { Data, End, Error, TooLong };
  // Bytes up to and including the next "\n", or up to the end of input; TooLong (the line dropped)
  // when more than `max` bytes come without one.
  Got read_line(std::string& line, std::size_t max = kMaxHeaderLineBytes);
  // Exactly `n` bytes; End when the input ends first. Memory is taken as bytes arrive.
  Got read_exact(std::size_t n, std::string& out);

 private:
  bool fill();  // false at the end of input or on a read error (error_ tells)
  int fd_;
  int wake_fd_;
  char buffer_[8192];
  std::size_t begin_ = 0, end_ = 0;
  bool error_ = false;
};

// Reads one framed request. Nothing at the end of input, on a read error, on a frame without a
// usable length and on a short body; each of these but a clean end of input writes its reason to
// `log`. A whole body that is not a request comes back marked `unreadable`, with the seq and command
// it seems to have, for the session to answer; its reason (not its text) is logged.
std::optional<DapRequest> read_message(MessageReader& reader, std::ostream& log);

// The output half, shared by every thread that writes to the editor.
class DapTransport {
 public:
  explicit DapTransport(int fd) : fd_(fd) {}

  // Frames and writes one message under the write lock. A failed write is ignored: the message is
  // lost, later ones are still tried.
  void write_message(std::string_view json);
  void send_event(std::string_view event, std::optional<Json> body = std::nullopt);
  void send_response(std::int64_t request_seq, std::string_view command, std::optional<Json> body = std::nullopt);
  void send_error_response(std::int64_t request_seq, std::string_view command, std::string_view message);
  // A successful response whose body `write_body` writes in pieces through `put` (called twice:
  // once to measure the body, once to send it, so it must write the same both times). A body as
  // large as a request's answer may be is never held whole.
  using BodyWriter = std::function<void(const std::function<void(std::string_view)>& put)>;
  void send_response_in_pieces(std::int64_t request_seq, std::string_view command, const BodyWriter& write_body);

 private:
  std::int64_t next_seq() { return seq_.fetch_add(1); }
  std::mutex mu_;
  int fd_;
  std::atomic<std::int64_t> seq_{1};
};

}  // namespace zv::debug
