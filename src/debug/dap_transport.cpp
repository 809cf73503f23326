#include "debug/dap_transport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iostream>

#include "core/error_text.h"
#include "util/quit_signal.h"
#include "util/text.h"
#include "util/utf8.h"

namespace zv::debug {

namespace {

constexpr std::string_view kLengthHeader = "Content-Length: ";

// The value of a "Content-Length: " line: an optional "+" and decimal digits that fit in 64 bits.
std::optional<std::uint64_t> length_of(std::string_view line) {
  if (line.substr(0, kLengthHeader.size()) != kLengthHeader) return std::nullopt;
  std::string_view digits = line.substr(kLengthHeader.size());
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// Writes the two parts one after the other (in one call where the system takes them whole).
bool write_all(int fd, std::string_view first, std::string_view second = {}) {
  while (!first.empty() || !second.empty()) {
    iovec parts[2] = {{const_cast<char*>(first.data()), first.size()},
                      {const_cast<char*>(second.data()), second.size()}};
    const ssize_t n = first.empty() ? ::writev(fd, parts + 1, 1) : ::writev(fd, parts, 2);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    std::size_t done = static_cast<std::size_t>(n);
    const std::size_t from_first = std::min(done, first.size());
    first.remove_prefix(from_first);
    second.remove_prefix(done - from_first);
  }
  return true;
}

// The text with invalid UTF-8 sequences replaced by U+FFFD, in place when it has none.
void make_valid_utf8(std::string& bytes) {
  if (utf8::valid(bytes)) return;
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) utf8::append(out, utf8::decode(bytes, pos));
  bytes.swap(out);
}

// The longest reason of a refused body that is logged and answered.
constexpr std::size_t kMaxReasonBytes = 200;

// The "seq" and "command" of a body that is no request, as far as they can be read in place: the
// answer then goes to the request the editor waits on.
DapRequest what_can_be_made_out(std::string_view body) {
  DapRequest r;
  JsonView(body).for_each_member([&](std::string_view key, const JsonView& value) {
    if (key == "seq" && value.kind() == JsonView::Kind::Number && value.text().size() <= 32) {
      const Json seq = value.scalar();
      if (seq.is_number_integer() && !seq.is_number_unsigned()) r.seq = seq.get<std::int64_t>();
      if (seq.is_number_unsigned() && seq.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
        r.seq = static_cast<std::int64_t>(seq.get<std::uint64_t>());
    } else if (key == "command" && value.kind() == JsonView::Kind::String) {
      r.command = echo_prefix(value);
    }
    return true;
  });
  return r;
}

}  // namespace

Result<AdapterStreams, std::string> take_standard_streams() {
  ::signal(SIGPIPE, SIG_IGN);
  std::cout.flush();
  std::fflush(stdout);
  AdapterStreams s;
  s.input = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  if (s.input < 0) return err(util::errno_text(errno));
  s.output = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (s.output < 0) {
    const int e = errno;
    ::close(s.input);
    return err(util::errno_text(e));
  }
  if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return err(util::errno_text(errno));
  const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_fd < 0) return err(util::errno_text(errno));
  if (::dup2(null_fd, STDIN_FILENO) < 0) {
    const int e = errno;
    ::close(null_fd);
    return err(util::errno_text(e));
  }
  ::close(null_fd);
  std::cin.clear();
  std::clearerr(stdin);
  s.wake = util::quit_signal_fd();
  return s;
}

// ---------------------------------------------------------------------------------------------------
// Reading

bool MessageReader::fill() {
  begin_ = end_ = 0;
  for (;;) {
    if (wake_fd_ >= 0) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        error_ = true;
        return false;
      }
      if (fds[1].revents != 0) return false;  // woken: as the end of input
    }
    const ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error_ = true;
    if (n <= 0) return false;
    end_ = static_cast<std::size_t>(n);
    return true;
  }
}

MessageReader::Got MessageReader::read_line(std::string& line, std::size_t max) {
  line.clear();
  for (;;) {
    if (begin_ == end_ && !fill()) {
      if (error_) return Got::Error;
      return line.empty() ? Got::End : Got::Data;
    }
    std::string_view avail(buffer_ + begin_, end_ - begin_);
    const auto nl = avail.find('\n');
    const std::size_t take = nl == std::string_view::npos ? avail.size() : nl + 1;
    line.append(avail.substr(0, take));
    begin_ += take;
    // The line without its ending ("\n" or "\r\n"); an unfinished one may still end in "\r".
    std::size_t ending = 1;
    if (nl != std::string_view::npos) ending = line.size() >= 2 && line[line.size() - 2] == '\r' ? 2 : 1;
    if (line.size() > max + ending) {
      line.clear();
      return Got::TooLong;
    }
    if (nl != std::string_view::npos) return Got::Data;
  }
}

MessageReader::Got MessageReader::read_exact(std::size_t n, std::string& out) {
  out.clear();
  // One buffer's worth first; past it, room for the whole body at once. The room's pages that no
  // byte has reached take no memory, so a length with no body behind it costs nothing, and the
  // body is never copied from a smaller room to a larger one as it grows (each copy would leave
  // its old room behind in the heap).
  out.reserve(std::min<std::size_t>(n, sizeof buffer_));
  while (out.size() < n) {
    if (begin_ == end_ && !fill()) return error_ ? Got::Error : Got::End;
    const std::size_t take = std::min(n - out.size(), end_ - begin_);
    if (out.size() + take > out.capacity()) out.reserve(n);
    out.append(buffer_ + begin_, take);
    begin_ += take;
  }
  return Got::Data;
}

std::optional<DapRequest> read_message(MessageReader& reader, std::ostream& log) {
  std::optional<std::uint64_t> length;
  bool in_headers = false;
  std::string line;
  for (;;) {
    const MessageReader::Got got = reader.read_line(line);
    if (got == MessageReader::Got::Error) {
      log << "[dap] Reading stopped: standard input could not be read" << std::endl;
      return std::nullopt;
    }
    if (got == MessageReader::Got::TooLong) {
      log << "[dap] Reading stopped: a header line is longer than " << kMaxHeaderLineBytes << " bytes"
          << std::endl;
      return std::nullopt;
    }
    if (got == MessageReader::Got::End) {
      if (in_headers) log << "[dap] Reading stopped: the input ended inside a message's headers" << std::endl;
      return std::nullopt;
    }
    if (!utf8::valid(line)) {
      log << "[dap] Reading stopped: a header line is not valid UTF-8" << std::endl;
      return std::nullopt;
    }
    const std::string_view trimmed = core::trim(line);
    if (trimmed.empty()) break;
    in_headers = true;
    if (auto n = length_of(trimmed)) {
      // Two lengths that differ leave the body's end in doubt: the peer and we could read
      // different messages from here on.
      if (length && *length != *n) {
        log << "[dap] Reading stopped: a message has two different Content-Length headers" << std::endl;
        return std::nullopt;
      }
      length = n;
    }
  }
  if (!length) {
    log << "[dap] Reading stopped: a message's headers ended without a usable Content-Length" << std::endl;
    return std::nullopt;
  }
  if (*length > kMaxMessageBytes) {
    log << "[dap] Reading stopped: Content-Length " << *length << " is above the limit of " << kMaxMessageBytes
        << " bytes" << std::endl;
    return std::nullopt;
  }
  auto body = std::make_shared<std::string>();
  const MessageReader::Got got = reader.read_exact(static_cast<std::size_t>(*length), *body);
  if (got != MessageReader::Got::Data) {
    if (got == MessageReader::Got::Error)
      log << "[dap] Reading stopped: standard input could not be read" << std::endl;
    else
      log << "[dap] Reading stopped: the input ended after " << body->size() << " of " << *length
          << " body bytes" << std::endl;
    return std::nullopt;
  }
  // The request is read from the body itself: its arguments stay there, as text, until a command
  // reads them.
  make_valid_utf8(*body);
  auto request = read_request(std::shared_ptr<const std::string>(body));
  if (!request) {
    // The frame was whole, so the next one starts where it should: the request is answered as an
    // error and reading goes on. Only the reason is logged (escaped, on one line, cut short): the
    // body is the editor's, and a line break in it could write lines that read as the player's.
    DapRequest unreadable = what_can_be_made_out(*body);
    unreadable.unreadable = echo_prefix(request.error(), kMaxReasonBytes);
    log << "[dap] Failed to parse request: " << util::printable(*unreadable.unreadable) << std::endl;
    return unreadable;
  }
  return std::move(request).value();
}

// ---------------------------------------------------------------------------------------------------
// Writing

void DapTransport::write_message(std::string_view json) {
  const std::string header = std::string(kLengthHeader) + std::to_string(json.size()) + "\r\n\r\n";
  std::lock_guard lock(mu_);
  (void)write_all(fd_, header, json);
}

void DapTransport::send_response_in_pieces(std::int64_t request_seq, std::string_view command,
                                           const BodyWriter& write_body) {
  DapResponse r;
  r.seq = next_seq();
  r.request_seq = request_seq;
  r.success = true;
  r.command = std::string(command);
  std::string head = debug::write_response_head(r) + ",\"body\":";
  std::size_t body_size = 0;
  write_body([&](std::string_view piece) { body_size += piece.size(); });
  const std::size_t size = head.size() + body_size + 1;
  head.insert(0, std::string(kLengthHeader) + std::to_string(size) + "\r\n\r\n");
  constexpr std::size_t kFlushAt = 64 * 1024;
  std::string out = std::move(head);
  bool failed = false;
  std::lock_guard lock(mu_);
  const auto flush = [&] {
    if (!failed) failed = !write_all(fd_, out);
    out.clear();
  };
  write_body([&](std::string_view piece) {
    if (out.size() + piece.size() > kFlushAt) flush();
    if (piece.size() > kFlushAt) {
      if (!failed) failed = !write_all(fd_, piece);
    } else {
      out += piece;
    }
  });
  out += '}';
  flush();
}

void DapTransport::send_event(std::string_view event, std::optional<Json> body) {
  DapEvent e;
  e.seq = next_seq();
  e.event = std::string(event);
  e.body = std::move(body);
  write_message(debug::write_message(e));
}

void DapTransport::send_response(std::int64_t request_seq, std::string_view command, std::optional<Json> body) {
  DapResponse r;
  r.seq = next_seq();
  r.request_seq = request_seq;
  r.success = true;
  r.command = std::string(command);
  r.body = std::move(body);
  write_message(debug::write_message(r));
}

void DapTransport::send_error_response(std::int64_t request_seq, std::string_view command,
                                       std::string_view message) {
  DapResponse r;
  r.seq = next_seq();
  r.request_seq = request_seq;
  r.success = false;
  r.command = std::string(command);
  r.message = std::string(message);
  write_message(debug::write_message(r));
}

}  // namespace zv::debug
