#include "net/remote_client.h"

#include <pthread.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <span>
#include <thread>

#include "net/remote_frame.h"
#include "net/remote_url.h"
#include "protocol/audio_conversion.h"
#include "protocol/gfx_conversion.h"
#include "protocol/gfx_events.h"

namespace zv::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

std::optional<RemoteMessage> decode_remote_message(const uint8_t* data, size_t size) {
  auto frame = RemoteFrame::parse(data, size);
  if (!frame) return std::nullopt;
  const bool expects_reply = (frame->flags & kFrameExpectsReply) != 0;
  const std::span<const uint8_t> payload(frame->payload);
  if (frame->kind == kKindGfx) {
    auto msg = protocol::decode_gfx_command(payload);
    if (!msg.ok()) return std::nullopt;
    auto command = protocol::try_from_proto(std::move(msg).value());
    if (!command.ok()) return std::nullopt;
    return RemoteMessage(RemoteGfx{std::move(command).value(), frame->request_id, expects_reply});
  }
  if (frame->kind == kKindAudio) {
    auto msg = protocol::decode_audio_command(payload);
    if (!msg.ok()) return std::nullopt;
    auto command = protocol::try_from_proto(std::move(msg).value());
    if (!command.ok()) return std::nullopt;
    return RemoteMessage(RemoteAudio{std::move(command).value(), frame->request_id, expects_reply});
  }
  return std::nullopt;
}

std::string ready_message_json(const std::optional<assets::CacheManifest>& index,
                               const std::optional<std::string>& game_id,
                               const std::optional<std::string>& version) {
  // The JSON object keeps its members sorted by key, which fixes the order of both levels.
  nlohmann::json msg = nlohmann::json::object();
  if (index) {
    nlohmann::json manifest = nlohmann::json::object();
    for (const auto& [hash, e] : *index)
      manifest[hash] = {{"cachedAt", e.cached_at}, {"name", e.name}, {"size", e.size}, {"type", e.type}};
    msg["cache_manifest"] = std::move(manifest);
  } else {
    msg["cache_manifest"] = nullptr;
  }
  msg["cart_game_id"] = game_id ? nlohmann::json(*game_id) : nlohmann::json(nullptr);
  msg["cart_version"] = version ? nlohmann::json(*version) : nlohmann::json(nullptr);
  msg["type"] = "ready";
  return msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// One message for the server, as queued by the main thread.
struct Outgoing {
  bool text = false;
  std::string bytes;
};

class RemoteSession;

// What the main thread and the client thread share: the I/O context, the incoming queue and the
// end of the session.
struct RemoteClient::Shared {
  asio::io_context ioc{1};
  std::mutex mutex;
  std::deque<RemoteMessage> incoming;
  std::atomic<bool> ended{false};  // the session is over: sends are dropped
  std::atomic<bool> abandoned{false};  // connect gave up waiting: the session stops connecting
  std::weak_ptr<RemoteSession> session;
  std::condition_variable done_cv;
  bool thread_done = false;  // under `mutex`

  void push(RemoteMessage m) {
    std::lock_guard lock(mutex);
    incoming.push_back(std::move(m));
  }
};

using Shared = RemoteClient::Shared;

// The WebSocket session, on the client thread only: one read always pending, one write in flight
// from the queue, the close message once the main thread lets go.
class RemoteSession : public std::enable_shared_from_this<RemoteSession> {
 public:
  RemoteSession(std::shared_ptr<Shared> shared, std::string url, RemoteClientOptions options,
          std::promise<std::optional<std::string>> result)
      : shared_(std::move(shared)),
        url_(std::move(url)),
        options_(options),
        result_(std::move(result)),
        resolver_(shared_->ioc),
        ws_(shared_->ioc),
        deadline_(shared_->ioc),
        linger_(shared_->ioc) {}

  void start() {
    if (shared_->abandoned) return fail(std::string(kConnectCancelled));
    auto target = parse_websocket_url(url_);
    if (!target.ok()) return fail(target.error());
    target_ = std::move(target).value();
    deadline_.expires_after(options_.connect_deadline);
    deadline_.async_wait([self = shared_from_this()](beast::error_code ec) { self->on_deadline(ec); });
    resolver_.async_resolve(target_.host, target_.port,
                            [self = shared_from_this()](beast::error_code ec, tcp::resolver::results_type r) {
                              self->on_resolve(ec, std::move(r));
                            });
  }

  void enqueue(Outgoing m) {
    if (finished_ || closing_ || peer_closed_) return;
    const bool stalled = writing_ && std::chrono::steady_clock::now() - write_started_ > options_.write_stall;
    if (stalled || out_.size() >= options_.queued_messages ||
        queued_bytes_ + m.bytes.size() > options_.queued_bytes) {
      // The message being sent has not gone for long, or so much waits behind it: the server no
      // longer reads. (Checked as messages come: while none do, nothing piles up.)
      log("[remote] The server has stopped reading (" + std::to_string(out_.size()) +
          " messages wait unsent); disconnecting");
      disconnect();
      return;
    }
    queued_bytes_ += m.bytes.size();
    out_.push_back(std::move(m));
    if (!writing_ && connected_) do_write();
  }

  void request_close() {
    close_requested_ = true;
    if (finished_ || closing_) return;
    // After the server's close message there is nothing left to say: the connection goes at once.
    if (peer_closed_) return finish();
    if (!writing_ && out_.empty()) do_close();
  }

  // connect no longer waits.
  void abandon() {
    if (!connected_) fail(std::string(kConnectCancelled));
  }

 private:
  void log(const std::string& line) {
    if (options_.log) *options_.log << line << "\n" << std::flush;
  }

  void on_deadline(beast::error_code ec) {
    if (ec || connected_ || reported_) return;
    timed_out_ = true;
    resolver_.cancel();
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  void on_resolve(beast::error_code ec, tcp::resolver::results_type results) {
    if (ec) return fail(ec.message());
    beast::get_lowest_layer(ws_).async_connect(
        results, [self = shared_from_this()](beast::error_code ec, const tcp::endpoint&) { self->on_connect(ec); });
  }

  void on_connect(beast::error_code ec) {
    if (ec) return fail(ec.message());
    if (timed_out_) return fail("timed out");
    // There is no TLS: a secure URL is refused once the connection is made, like any other.
    if (target_.scheme != "ws") return fail("TLS support is not available; only ws:// URLs can be used");
    // Replies and input events are small: send each at once instead of waiting to fill a segment.
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true), ignored);
    ws_.read_message_max(options_.read_limit);
    // The server's close message ends reading at once: the main thread hears of it now, not when
    // the server gets round to dropping the connection.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::close) on_close_message();
    });
    ws_.async_handshake(target_.host_header, target_.target,
                        [self = shared_from_this()](beast::error_code ec) { self->on_handshake(ec); });
  }

  void on_handshake(beast::error_code ec) {
    if (ec) return fail(ec.message());
    if (timed_out_) return fail("timed out");
    connected_ = true;
    deadline_.cancel();
    // No keep-alive messages and no idle limit; the closing handshake is bounded.
    ws_.set_option(websocket::stream_base::timeout{std::chrono::seconds(2), websocket::stream_base::none(), false});
    log("[remote] Connected to server");
    reported_ = true;
    result_.set_value(std::nullopt);
    do_read();
    if (!out_.empty() && !writing_) do_write();
  }

  void fail(const std::string& why) {
    if (reported_) return;
    reported_ = true;
    finished_ = true;
    shared_->ended = true;
    deadline_.cancel();
    resolver_.cancel();
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    result_.set_value("WebSocket connection failed: " + (timed_out_ ? std::string("timed out") : why));
  }

  void do_read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) { self->on_read(ec); });
  }

  void on_close_message() {
    if (peer_closed_ || delivered_disconnect_) return;
    peer_closed_ = true;
    log("[remote] Server disconnected");
    deliver_disconnect();
    // The stream answers the close message and waits for the server to drop the connection; it
    // waits no longer than this.
    linger_.expires_after(kRemoteCloseLinger);
    linger_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->finish();
    });
  }

  void on_read(beast::error_code ec) {
    if (ec) {
      if (closing_ || finished_ || peer_closed_) return finish();
      if (ec == websocket::error::closed || ec == asio::error::eof) {
        log("[remote] Server disconnected");
      } else {
        log("[remote] WebSocket error: " + ec.message());
      }
      disconnect();
      return;
    }
    const auto data = buffer_.cdata();
    const auto* bytes = static_cast<const uint8_t*>(data.data());
    if (ws_.got_text()) {
      shared_->push(RemoteControl{std::string(reinterpret_cast<const char*>(bytes), data.size())});
    } else if (auto msg = decode_remote_message(bytes, data.size())) {
      shared_->push(std::move(*msg));
    }
    buffer_.consume(buffer_.size());
    do_read();
  }

  void do_write() {
    if (peer_closed_) return;
    writing_ = true;
    write_started_ = std::chrono::steady_clock::now();
    Outgoing& m = out_.front();
    ws_.text(m.text);
    ws_.async_write(asio::buffer(m.bytes),
                    [self = shared_from_this()](beast::error_code ec, size_t) { self->on_write(ec); });
  }

  void on_write(beast::error_code ec) {
    writing_ = false;
    if (finished_) {
      out_.clear();
      return;
    }
    if (ec) {
      if (closing_ || finished_ || peer_closed_) return;
      disconnect();
      return;
    }
    queued_bytes_ -= out_.front().bytes.size();
    out_.pop_front();
    if (!out_.empty()) return do_write();
    if (close_requested_) do_close();
  }

  // The connection ended from the server's side or a write failed: the main thread hears of it
  // once, and the socket is let go.
  void disconnect() {
    deliver_disconnect();
    finish();
  }

  void deliver_disconnect() {
    if (delivered_disconnect_) return;
    delivered_disconnect_ = true;
    shared_->ended = true;
    shared_->push(RemoteDisconnected{});
  }

  void do_close() {
    closing_ = true;
    shared_->ended = true;
    ws_.async_close(websocket::close_code::normal, [self = shared_from_this()](beast::error_code) { self->finish(); });
  }

  void finish() {
    if (finished_) return;
    finished_ = true;
    shared_->ended = true;
    // A write in progress still reads the message at the front.
    out_.erase(writing_ && !out_.empty() ? out_.begin() + 1 : out_.begin(), out_.end());
    queued_bytes_ = 0;
    linger_.cancel();
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  std::shared_ptr<Shared> shared_;  // first: released last, after the I/O objects that use its context
  std::string url_;
  RemoteClientOptions options_;
  std::promise<std::optional<std::string>> result_;
  tcp::resolver resolver_;
  websocket::stream<beast::tcp_stream> ws_;
  asio::steady_timer deadline_;
  asio::steady_timer linger_;  // bounds the wait for the server after its close message
  WebSocketTarget target_;
  beast::flat_buffer buffer_;
  std::deque<Outgoing> out_;
  size_t queued_bytes_ = 0;
  std::chrono::steady_clock::time_point write_started_;
  bool writing_ = false, connected_ = false, reported_ = false, timed_out_ = false;
  bool close_requested_ = false, closing_ = false, finished_ = false, delivered_disconnect_ = false;
  bool peer_closed_ = false;  // the server's close message has come
};

RemoteClient::RemoteClient(std::shared_ptr<Shared> shared, std::thread thread)
    : shared_(std::move(shared)), thread_(std::move(thread)) {}

Result<std::unique_ptr<RemoteClient>> RemoteClient::connect(const std::string& url,
                                                            const std::optional<std::string>& token,
                                                            const std::optional<std::string>& name,
                                                            RemoteClientOptions options) {
  std::string final_url = build_remote_url(url, token, name);
  std::shared_ptr<Shared> shared;
  try {
    shared = std::make_shared<Shared>();
  } catch (const std::exception& e) {
    return err(std::string("Failed to start the network runtime: ") + e.what());
  }
  std::promise<std::optional<std::string>> promise;
  auto result = promise.get_future();
  std::thread thread;
  try {
    thread = std::thread([shared, final_url = std::move(final_url), options,
                          promise = std::move(promise)]() mutable {
      pthread_setname_np(pthread_self(), "remote-client");
      {
        std::shared_ptr<RemoteSession> session;
        try {
          session = std::make_shared<RemoteSession>(shared, std::move(final_url), options,
                                              std::move(promise));
        } catch (const std::exception&) {
          // The promise went with the failed construction: connect hears that the thread died.
        }
        if (session) {
          shared->session = session;
          asio::post(shared->ioc, [session] { session->start(); });
          session.reset();
          try {
            shared->ioc.run();
          } catch (const std::exception&) {
          }
        }
      }
      {
        std::lock_guard lock(shared->mutex);
        shared->ended = true;
        shared->thread_done = true;
      }
      shared->done_cv.notify_all();
    });
  } catch (const std::system_error& e) {
    return err(std::string("Failed to spawn background thread: ") + e.code().message());
  }
  const auto cancelled = options.cancelled;
  while (result.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    if (!cancelled || !cancelled()) continue;
    shared->abandoned = true;
    asio::post(shared->ioc, [weak = std::weak_ptr<Shared>(shared)] {
      if (auto sh = weak.lock())
        if (auto session = sh->session.lock()) session->abandon();
    });
    // A name lookup in progress cannot be stopped; the thread is not waited for beyond a moment.
    RemoteClient(shared, std::move(thread)).shutdown(std::chrono::milliseconds(200));
    return err(std::string(kConnectCancelled));
  }
  std::optional<std::string> outcome;
  try {
    outcome = result.get();
  } catch (const std::future_error&) {
    outcome = "Background thread died before connecting";
  }
  if (outcome) {
    thread.join();
    return err(std::move(*outcome));
  }
  return std::make_unique<RemoteClient>(std::move(shared), std::move(thread));
}

void RemoteClient::shutdown(std::chrono::milliseconds limit) {
  if (!thread_.joinable()) return;
  asio::post(shared_->ioc, [weak = shared_->session] {
    if (auto s = weak.lock()) s->request_close();
  });
  bool done = false;
  {
    std::unique_lock lock(shared_->mutex);
    done = shared_->done_cv.wait_for(lock, limit, [&] { return shared_->thread_done; });
  }
  if (done)
    thread_.join();
  else
    thread_.detach();
}

RemoteClient::~RemoteClient() { shutdown(std::chrono::seconds(2)); }

void RemoteClient::send_binary(std::vector<uint8_t> bytes) {
  if (shared_->ended) return;
  asio::post(shared_->ioc, [weak = shared_->session, m = Outgoing{false, std::string(bytes.begin(), bytes.end())}]() mutable {
    if (auto s = weak.lock()) s->enqueue(std::move(m));
  });
}

void RemoteClient::send_text(std::string text) {
  if (shared_->ended) return;
  asio::post(shared_->ioc, [weak = shared_->session, m = Outgoing{true, std::move(text)}]() mutable {
    if (auto s = weak.lock()) s->enqueue(std::move(m));
  });
}

void RemoteClient::send_ready(std::optional<assets::CacheManifest> index, std::optional<std::string> game_id,
                              std::optional<std::string> version) {
  send_text(ready_message_json(index, game_id, version));
}

namespace {

std::vector<uint8_t> gfx_frame(const gfx::GfxEvent& event, uint8_t flags, uint32_t request_id) {
  RemoteFrame frame;
  frame.flags = flags;
  frame.kind = kKindGfx;
  frame.request_id = request_id;
  frame.payload = protocol::encode_gfx_event(protocol::gfx_event_to_proto(gfx::GfxEvent(event)));
  return frame.encode();
}

}  // namespace

void RemoteClient::send_event(const gfx::GfxEvent& event) { send_binary(gfx_frame(event, kFrameEvent, 0)); }

void RemoteClient::send_response(const gfx::GfxEvent& event, uint32_t request_id) {
  send_binary(gfx_frame(event, kFrameResponse, request_id));
}

void RemoteClient::send_audio_response(const audio::AudioEvent& event, uint32_t request_id) {
  RemoteFrame frame;
  frame.flags = kFrameResponse;
  frame.kind = kKindAudio;
  frame.request_id = request_id;
  frame.payload = protocol::encode_audio_event(audio::AudioEvent(event));
  send_binary(frame.encode());
}

std::optional<RemoteMessage> RemoteClient::try_recv() {
  std::lock_guard lock(shared_->mutex);
  if (shared_->incoming.empty()) return std::nullopt;
  RemoteMessage m = std::move(shared_->incoming.front());
  shared_->incoming.pop_front();
  return m;
}

}  // namespace zv::net
