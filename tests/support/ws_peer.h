// An in-process WebSocket server on 127.0.0.1 for tests and benchmarks: it accepts one
// connection on a port of its own, records the request target of the opening handshake, queues
// every message it receives and sends what the test hands it, in order. In silent mode it
// accepts the TCP connection and never answers; in no-read mode it completes the handshake and
// then reads nothing (a server that has stopped reading, which answers no ping either).
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zv::testing {

class WsPeer {
 public:
  enum class Mode { WebSocket, Silent, NoRead };
  struct Message {
    bool text = false;
    std::string data;
    bool raw = false;  // already framed: written to the socket as it is
  };

  // Listens on `address` (a local one), on a port of its own.
  explicit WsPeer(Mode mode = Mode::WebSocket, const std::string& address = "127.0.0.1")
      : mode_(mode), address_(address), acceptor_(ioc_) {
    namespace asio = boost::asio;
    using tcp = asio::ip::tcp;
    tcp::endpoint ep(asio::ip::make_address(address), 0);
    acceptor_.open(ep.protocol());
    acceptor_.bind(ep);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    acceptor_.async_accept([this](boost::beast::error_code ec, tcp::socket s) { on_accept(ec, std::move(s)); });
    thread_ = std::thread([this] { ioc_.run(); });
  }

  ~WsPeer() {
    work_.reset();
    boost::asio::post(ioc_, [this] {
      boost::beast::error_code ignored;
      acceptor_.close(ignored);
      if (ws_) boost::beast::get_lowest_layer(*ws_).socket().close(ignored);
      if (raw_) raw_->close(ignored);
    });
    thread_.join();
  }
  WsPeer(const WsPeer&) = delete;
  WsPeer& operator=(const WsPeer&) = delete;

  uint16_t port() const { return port_; }
  std::string url() const { return "ws://" + address_ + ":" + std::to_string(port_); }

  // The request target once the handshake has been made, nothing if none came in time.
  std::optional<std::string> wait_target(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, limit, [&] { return handshaken_; })) return std::nullopt;
    return target_;
  }
  // Whether a TCP connection has been accepted.
  bool wait_accepted(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return accepted_; });
  }

  // The next message received, nothing when the connection has ended or none came in time.
  std::optional<Message> next(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, limit, [&] { return !received_.empty() || ended_; });
    if (received_.empty()) return std::nullopt;
    Message m = std::move(received_.front());
    received_.pop_front();
    return m;
  }

  // Adds a header to the answer of the opening handshake (call before the client connects).
  void answer_handshake_with(std::string name, std::string value) {
    std::lock_guard lock(mutex_);
    handshake_headers_.emplace_back(std::move(name), std::move(value));
  }

  // Waits until the read side has ended; true when it ended with the client's close message.
  bool wait_closed_by_client(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, limit, [&] { return ended_; });
    return close_received_;
  }

  void send_binary(const std::vector<uint8_t>& bytes) { send({false, std::string(bytes.begin(), bytes.end())}); }
  // Many binary messages in one write to the socket (framed here, as a server's unmasked frames),
  // so that a benchmark measures the client rather than this peer.
  void send_binary_burst(const std::vector<std::vector<uint8_t>>& messages) {
    Message m;
    m.raw = true;
    for (const auto& b : messages) {
      m.data += static_cast<char>(0x82);
      if (b.size() < 126) {
        m.data += static_cast<char>(b.size());
      } else if (b.size() < 65536) {
        m.data += static_cast<char>(126);
        m.data += static_cast<char>(b.size() >> 8);
        m.data += static_cast<char>(b.size() & 0xFF);
      } else {
        m.data += static_cast<char>(127);
        for (int i = 7; i >= 0; --i) m.data += static_cast<char>((static_cast<uint64_t>(b.size()) >> (8 * i)) & 0xFF);
      }
      m.data.append(b.begin(), b.end());
    }
    send(std::move(m));
  }
  void send_text(std::string text) { send({true, std::move(text)}); }
  void send(Message m) {
    boost::asio::post(ioc_, [this, m = std::move(m)]() mutable {
      out_.push_back(std::move(m));
      if (!writing_) write_next();
    });
  }
  void ping() {
    boost::asio::post(ioc_, [this] {
      if (ws_) ws_->async_ping({}, [](boost::beast::error_code) {});
    });
  }
  // Sends the close message once everything queued before it has gone out.
  void close() {
    boost::asio::post(ioc_, [this] {
      close_after_writes_ = true;
      if (!writing_) write_next();
    });
  }
  // Sends a close message (code 1000) after everything queued before it, written straight to the
  // socket, and then keeps the TCP connection open whatever the client does: a server that lingers,
  // as RFC 6455 allows. Meant for no-read mode, where nothing answers the client's close.
  void close_and_hold() { send(Message{false, std::string("\x88\x02\x03\xE8", 4), true}); }
  // Messages sent so far (the benchmarks pace themselves by it).
  size_t sent_count() {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  void on_accept(boost::beast::error_code ec, boost::asio::ip::tcp::socket s) {
    if (ec) return;
    {
      std::lock_guard lock(mutex_);
      accepted_ = true;
    }
    cv_.notify_all();
    if (mode_ == Mode::Silent) {
      raw_.emplace(std::move(s));
      return;
    }
    boost::beast::error_code ignored;
    s.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
    ws_.emplace(std::move(s));
    ws_->read_message_max(0);
    std::vector<std::pair<std::string, std::string>> headers;
    {
      std::lock_guard lock(mutex_);
      headers = handshake_headers_;
    }
    if (!headers.empty())
      ws_->set_option(boost::beast::websocket::stream_base::decorator(
          [headers](boost::beast::websocket::response_type& answer) {
            for (const auto& [name, value] : headers) answer.set(name, value);
          }));
    boost::beast::http::async_read(ws_->next_layer(), buffer_, request_, [this](boost::beast::error_code ec, size_t) {
      if (ec) return end(false);
      ws_->async_accept(request_, [this](boost::beast::error_code ec) {
        if (ec) return end(false);
        {
          std::lock_guard lock(mutex_);
          target_ = std::string(request_.target());
          handshaken_ = true;
        }
        cv_.notify_all();
        if (mode_ != Mode::NoRead) read_next();
        if (!writing_) write_next();
      });
    });
  }

  void read_next() {
    ws_->async_read(buffer_, [this](boost::beast::error_code ec, size_t) {
      if (ec) return end(ec == boost::beast::websocket::error::closed);
      const auto data = buffer_.cdata();
      {
        std::lock_guard lock(mutex_);
        received_.push_back({ws_->got_text(), std::string(static_cast<const char*>(data.data()), data.size())});
      }
      buffer_.consume(buffer_.size());
      cv_.notify_all();
      read_next();
    });
  }

  void write_next() {
    if (!ws_ || !handshaken_unlocked()) return;
    if (out_.empty()) {
      if (close_after_writes_ && !closing_) {
        closing_ = true;
        ws_->async_close(boost::beast::websocket::close_code::normal, [](boost::beast::error_code) {});
      }
      return;
    }
    writing_ = true;
    auto done = [this](boost::beast::error_code ec, size_t) {
      writing_ = false;
      out_.pop_front();
      {
        std::lock_guard lock(mutex_);
        ++sent_;
      }
      if (ec) {
        out_.clear();
        return;
      }
      write_next();
    };
    if (out_.front().raw) {
      boost::asio::async_write(ws_->next_layer(), boost::asio::buffer(out_.front().data), done);
      return;
    }
    ws_->text(out_.front().text);
    ws_->async_write(boost::asio::buffer(out_.front().data), done);
  }

  bool handshaken_unlocked() {
    std::lock_guard lock(mutex_);
    return handshaken_;
  }

  void end(bool by_close) {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
      close_received_ = by_close;
    }
    cv_.notify_all();
  }

  Mode mode_;
  std::string address_;
  boost::asio::io_context ioc_;
  // Keeps the thread serving while nothing is pending (in no-read mode, between writes).
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{ioc_.get_executor()};
  boost::asio::ip::tcp::acceptor acceptor_;
  uint16_t port_ = 0;
  std::optional<boost::beast::websocket::stream<boost::beast::tcp_stream>> ws_;
  std::optional<boost::asio::ip::tcp::socket> raw_;
  boost::beast::flat_buffer buffer_;
  boost::beast::http::request<boost::beast::http::empty_body> request_;
  std::deque<Message> out_;  // I/O thread only
  bool writing_ = false, close_after_writes_ = false, closing_ = false;

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Message> received_;
  std::string target_;
  std::vector<std::pair<std::string, std::string>> handshake_headers_;
  bool accepted_ = false, handshaken_ = false, ended_ = false, close_received_ = false;
  size_t sent_ = 0;  // messages written so far
  std::thread thread_;  // last: started once everything above exists
};

}  // namespace zv::testing
