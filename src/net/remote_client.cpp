#include "net/remote_client.h"

#include <pthread.h>

#include <atomic>
#include <boost/asio/compose.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <algorithm>
#include <array>
#include <deque>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <span>
#include <thread>

#include "net/remote_frame.h"
#include "net/remote_url.h"
#include "net/ws_handshake.h"
#include "protocol/audio_conversion.h"
#include "protocol/gfx_conversion.h"
#include "protocol/gfx_events.h"

namespace zv::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

bool on_this_computer(const asio::ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return a.to_v6().to_v4().is_loopback();
  return a.is_loopback();
}

}  // namespace

// The connection's stream: a TCP stream whose closing, after either side's close message or after
// a protocol error the WebSocket layer answers with its own close message, waits at most
// its linger for the server to end the connection (the library's own waits for ever).
class RemoteStream : public beast::tcp_stream {
 public:
  using beast::tcp_stream::tcp_stream;
  std::chrono::milliseconds linger = kRemoteCloseLinger;
};

namespace {

// Our half of the connection is shut; what the server still sends is read and dropped until it
// ends the connection or the time is up. Either way the closing has ended, and the WebSocket layer
// then reports the reason the connection was closing for.
struct BoundedTeardown {
  RemoteStream& stream;
  std::unique_ptr<std::array<char, 1024>> scratch = std::make_unique<std::array<char, 1024>>();
  bool started = false;

  template <class Self>
  void operator()(Self& self, beast::error_code ec = {}, std::size_t = 0) {
    if (!started) {
      started = true;
      beast::error_code ignored;
      stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
      stream.expires_after(stream.linger);
    } else if (ec) {
      beast::error_code ignored;
      stream.socket().close(ignored);
      return self.complete(beast::error_code{});
    }
    stream.async_read_some(asio::buffer(*scratch), std::move(self));
  }
};

}  // namespace

// Found by the WebSocket layer for its stream of RemoteStream.
template <class Handler>
void async_teardown(beast::role_type, RemoteStream& stream, Handler&& handler) {
  asio::async_compose<Handler, void(beast::error_code)>(BoundedTeardown{stream}, handler, stream);
}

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
  struct Received {
    RemoteMessage message;
    size_t bytes = 0;
  };
  std::deque<Received> incoming;  // under `mutex`, as the next two
  size_t incoming_bytes = 0;
  bool reading_held = false;  // the session stopped reading at the bound: taking messages resumes it
  size_t max_messages = kRemoteReceivedMessages, max_bytes = kRemoteReceivedBytes;
  std::atomic<bool> ended{false};  // the session is over: sends are dropped
  std::atomic<bool> abandoned{false};  // connect gave up waiting: the session stops connecting
  std::weak_ptr<RemoteSession> session;
  std::condition_variable done_cv;
  bool thread_done = false;  // under `mutex`

  // Queues a message `bytes` long on the wire; true when the queue has reached its bound, and the
  // session then holds its reading until the main thread has taken half of what waits.
  bool push(RemoteMessage m, size_t bytes = 0) {
    std::lock_guard lock(mutex);
    bytes += sizeof(Received);
    incoming.push_back({std::move(m), bytes});
    incoming_bytes += bytes;
    reading_held = incoming.size() >= max_messages || incoming_bytes >= max_bytes;
    return reading_held;
  }
};

using Shared = RemoteClient::Shared;

// The WebSocket session, on the client thread only: one read always pending, one write in flight
// from the queue, the close message once the main thread lets go.
class RemoteSession : public std::enable_shared_from_this<RemoteSession> {
 public:
  RemoteSession(std::shared_ptr<Shared> shared, std::string url, RemoteClientOptions options,
                std::promise<std::optional<std::string>> result, bool carries_token)
      : shared_(std::move(shared)),
        url_(std::move(url)),
        options_(options),
        carries_token_(carries_token),
        result_(std::move(result)),
        resolver_(shared_->ioc),
        ws_(shared_->ioc),
        deadline_(shared_->ioc),
        linger_(shared_->ioc) {
    beast::get_lowest_layer(ws_).linger = options_.close_linger;
  }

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

  // The main thread has taken enough: reading goes on.
  void resume_reading() {
    auto self = std::move(held_self_);  // released at the end of this call
    hold_work_.reset();
    if (held_ && !finished_ && !closing_ && !peer_closed_) {
      held_ = false;
      do_read();
    }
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
        results,
        [self = shared_from_this()](beast::error_code ec, const tcp::endpoint& peer) { self->on_connect(ec, peer); });
  }

  void on_connect(beast::error_code ec, const tcp::endpoint& peer) {
    if (ec) return fail(ec.message());
    if (carries_token_ && !on_this_computer(peer.address())) return fail(std::string(kTokenNeedsLoopback));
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
    ws_.async_handshake(handshake_answer_, target_.host_header, target_.target,
                        [self = shared_from_this()](beast::error_code ec) { self->on_handshake(ec); });
  }

  void on_handshake(beast::error_code ec) {
    if (ec) return fail(ec.message());
    if (timed_out_) return fail("timed out");
    if (auto why = unoffered_handshake_terms(handshake_answer_)) return fail(*why);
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
    linger_.expires_after(options_.close_linger);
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
    bool full = false;
    if (ws_.got_text()) {
      full = shared_->push(RemoteControl{std::string(reinterpret_cast<const char*>(bytes), data.size())}, data.size());
    } else if (auto msg = decode_remote_message(bytes, data.size())) {
      full = shared_->push(std::move(*msg), data.size());
    }
    buffer_.consume(buffer_.size());
    if (buffer_.capacity() > kKeptReadBuffer) buffer_.shrink_to_fit();  // one large message keeps no memory
    // At the bound no read is pending: the server's further messages wait in the connection (and
    // then in the server), not here.
    if (full) {
      held_ = true;
      // Nothing else may be pending meanwhile: the session and its I/O context are kept.
      hold_work_.emplace(shared_->ioc.get_executor());
      held_self_ = shared_from_this();
    } else {
      do_read();
    }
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
    hold_work_.reset();
    // Released once this call ends (the caller holds the session meanwhile).
    asio::post(shared_->ioc, [self = std::move(held_self_)] {});
    linger_.cancel();
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  std::shared_ptr<Shared> shared_;  // first: released last, after the I/O objects that use its context
  std::string url_;
  RemoteClientOptions options_;
  bool carries_token_;  // the URL holds a token: it goes only to this computer
  std::promise<std::optional<std::string>> result_;
  tcp::resolver resolver_;
  websocket::stream<RemoteStream> ws_;
  websocket::response_type handshake_answer_;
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
  bool held_ = false;         // reading stopped at the bound of what may wait for the main thread
  // Keeps the I/O context running while reading is held (and nothing else may be pending).
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> hold_work_;
  std::shared_ptr<RemoteSession> held_self_;
  static constexpr size_t kKeptReadBuffer = 64 * 1024;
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
    shared->max_messages = std::max<size_t>(options.received_messages, 1);
    shared->max_bytes = std::max<size_t>(options.received_bytes, 1);
  } catch (const std::exception& e) {
    return err(std::string("Failed to start the network runtime: ") + e.what());
  }
  std::promise<std::optional<std::string>> promise;
  auto result = promise.get_future();
  std::thread thread;
  try {
    thread = std::thread([shared, final_url = std::move(final_url), options, carries_token = token.has_value(),
                          promise = std::move(promise)]() mutable {
      pthread_setname_np(pthread_self(), "remote-client");
      {
        std::shared_ptr<RemoteSession> session;
        try {
          session = std::make_shared<RemoteSession>(shared, std::move(final_url), options, std::move(promise),
                                                    carries_token);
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

size_t RemoteClient::waiting_messages() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->incoming.size();
}

std::optional<RemoteMessage> RemoteClient::try_recv() {
  std::lock_guard lock(shared_->mutex);
  auto& sh = *shared_;
  if (sh.incoming.empty()) return std::nullopt;
  RemoteMessage m = std::move(sh.incoming.front().message);
  sh.incoming_bytes -= sh.incoming.front().bytes;
  sh.incoming.pop_front();
  if (sh.reading_held && sh.incoming.size() <= sh.max_messages / 2 && sh.incoming_bytes <= sh.max_bytes / 2) {
    sh.reading_held = false;
    asio::post(sh.ioc, [weak = sh.session] {
      if (auto s = weak.lock()) s->resume_reading();
    });
  }
  return m;
}

}  // namespace zv::net
