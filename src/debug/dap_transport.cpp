#include "debug/dap_transport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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

std::string lossy_utf8(std::string_view bytes) {
  if (utf8::valid(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) utf8::append(out, utf8::decode(bytes, pos));
  return out;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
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
  // Room for what has arrived, not for what was announced: a length with no body behind it costs
  // nothing.
  out.reserve(std::min<std::size_t>(n, sizeof buffer_));
  while (out.size() < n) {
    if (begin_ == end_ && !fill()) return error_ ? Got::Error : Got::End;
    const std::size_t take = std::min(n - out.size(), end_ - begin_);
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
  std::string body;
  const MessageReader::Got got = reader.read_exact(static_cast<std::size_t>(*length), body);
  if (got != MessageReader::Got::Data) {
    if (got == MessageReader::Got::Error)
      log << "[dap] Reading stopped: standard input could not be read" << std::endl;
    else
      log << "[dap] Reading stopped: the input ended after " << body.size() << " of " << *length
          << " body bytes" << std::endl;
    return std::nullopt;
  }
  const std::string text = lossy_utf8(body);
  auto request = read_request(text);
  if (!request) {
    // What the editor sent is shown escaped, each on one line: a body's line breaks or control
    // characters could otherwise write lines that read as the player's own.
    log << "[dap] Failed to parse request: " << util::printable(request.error()) << "\n";
    log << "[dap] Raw JSON: " << util::printable(text) << "\n";
    log.flush();
    return std::nullopt;
  }
  return std::move(request).value();
}

// ---------------------------------------------------------------------------------------------------
// Writing

void DapTransport::write_message(std::string_view json) {
  std::string frame;
  frame.reserve(json.size() + 32);
  frame += kLengthHeader;
  frame += std::to_string(json.size());
  frame += "\r\n\r\n";
  frame += json;
  std::lock_guard lock(mu_);
  (void)write_all(fd_, frame);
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
