#include "net/iap_client.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

#include "core/purchase.h"
#include "net/remote_frame.h"
#include "net/remote_url.h"
#include "net/ws_handshake.h"
#include "util/console.h"
#include "util/text.h"

extern char** environ;

namespace zv::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

void wipe(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

void log_line(std::ostream& out, const std::string& line) { util::write_console_line(out, line); }

core::ProductRecord to_record(const protocol::IapProductProto& p) {
  return {p.id, p.name, p.description, p.price, p.purchased};
}

}  // namespace

struct IapClientShared;

// The connection as the request queue sees it.
class IapConnection {
 public:
  virtual ~IapConnection() = default;
  virtual void start() = 0;
  // A request was queued: sent at once when connected and idle.
  virtual void on_request() = 0;
};

namespace {

// The client threads still running. When the process exits they are stopped and waited for
// (briefly) before the static objects of the program and its libraries are destroyed, so none of
// them wakes up among destroyed objects.
struct LiveClients {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::weak_ptr<IapClientShared>> clients;  // under `mu`
  std::size_t running = 0;                              // under `mu`
};

LiveClients& live_clients() {
  static LiveClients* live = new LiveClients();  // never destroyed
  return *live;
}

void stop_clients_at_exit();

void register_client(const std::shared_ptr<IapClientShared>& shared) {
  static const bool hooked = std::atexit(stop_clients_at_exit) == 0;
  (void)hooked;
  LiveClients& live = live_clients();
  std::lock_guard lock(live.mu);
  std::erase_if(live.clients, [](const auto& w) { return w.expired(); });
  live.clients.push_back(shared);
  ++live.running;
}

void client_thread_done() {
  LiveClients& live = live_clients();
  {
    std::lock_guard lock(live.mu);
    --live.running;
  }
  live.cv.notify_all();
}

bool carries_secret(const IapRequest& request) {
  const auto* login = std::get_if<IapRequest::Login>(&request.v);
  return login && (login->password || login->credential);
}

void wipe_secrets(IapRequest& request) {
  if (auto* login = std::get_if<IapRequest::Login>(&request.v)) {
    if (login->password) wipe(*login->password);
    if (login->credential) wipe(*login->credential);
  }
}

// TLS 1.2 or later, the peer's certificate checked against the system's certificates (and
// `extra_ca_pem`, when given). A failure leaves `error` set; the session then reports it.
std::unique_ptr<asio::ssl::context> client_tls_context(const std::string& extra_ca_pem, std::string& error) {
  std::unique_ptr<asio::ssl::context> ctx;
  try {
    ctx = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
  } catch (const std::exception& e) {
    error = std::string("TLS setup failed: ") + e.what();
    return ctx;
  }
  SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
  beast::error_code ec;
  ctx->set_default_verify_paths(ec);
  if (ec) error = "TLS setup failed: the system's certificates cannot be read: " + ec.message();
  ctx->set_verify_mode(asio::ssl::verify_peer, ec);
  if (!extra_ca_pem.empty()) {
    ctx->add_certificate_authority(asio::buffer(extra_ca_pem), ec);
    if (ec) error = "TLS setup failed: " + ec.message();
  }
  return ctx;
}

bool is_loopback(const asio::ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return a.to_v6().to_v4().is_loopback();
  return a.is_loopback();
}

using Clock = std::chrono::steady_clock;

std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() >= 60'000 && d.count() % 60'000 == 0) return std::to_string(d.count() / 60'000) + " min";
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

IapAwaited awaits_answer(const IapRequest& request) {
  if (const auto* p = std::get_if<IapRequest::Purchase>(&request.v))
    return IapAwaited{IapAwaited::Purchase, p->product_id};
  if (std::holds_alternative<IapRequest::Restore>(request.v)) return IapAwaited{IapAwaited::Restore, {}};
  if (std::holds_alternative<IapRequest::Login>(request.v)) return IapAwaited{IapAwaited::Login, {}};
  return IapAwaited{IapAwaited::Logout, {}};
}

// The failure event that answers a request the client could not carry through (a logout was
// answered at home: the game hears nothing more of it).
void answer_failed(const IapAwaited& u, const std::string& why, const core::SystemEventSink& sink) {
  switch (u.kind) {
    case IapAwaited::Logout:
      return;
    case IapAwaited::Purchase:
      return sink(core::SystemEvent::PurchaseComplete{false, why, u.product_id});
    case IapAwaited::Restore:
      return sink(core::SystemEvent::RestoreComplete{false, why, {}});
    case IapAwaited::Login:
      return sink(core::SystemEvent::LoginComplete{false, std::nullopt, why});
  }
}

}  // namespace

struct IapClientShared {
  asio::io_context ioc{1};
  std::mutex mu;
  std::deque<IapRequest> queue;  // under `mu`
  bool ended = false;            // under `mu`: the client is gone, sends fail
  std::string end_reason;        // under `mu`: why it ended
  std::weak_ptr<IapConnection> session;
};

// The connection, on the client's thread only: one read always pending once connected, one write
// at a time from the request queue. `Tls` sessions speak wss:// over OpenSSL, verifying the
// server's certificate against the system's certificates (and its name against the endpoint's
// host); the others speak plain ws://.
template <bool Tls>
class IapSession : public IapConnection, public std::enable_shared_from_this<IapSession<Tls>> {
  using Stream = std::conditional_t<Tls, websocket::stream<beast::ssl_stream<beast::tcp_stream>>,
                                    websocket::stream<beast::tcp_stream>>;

 public:
  IapSession(std::shared_ptr<IapClientShared> shared, std::string endpoint, core::SystemEventSink sink,
             IapClientOptions options, std::unique_ptr<asio::ssl::context> tls, std::string setup_error)
      : shared_(std::move(shared)),
        endpoint_(std::move(endpoint)),
        sink_(std::move(sink)),
        options_(std::move(options)),
        setup_error_(std::move(setup_error)),
        tls_(std::move(tls)),
        resolver_(shared_->ioc),
        deadline_(shared_->ioc),
        watch_(shared_->ioc),
        ws_(make_stream()) {
    if (!options_.open_browser) {
      std::ostream* err = options_.err;
      options_.open_browser = [err](const std::string& url) { open_in_browser(url, *err); };
    }
    options_.answer_time_limit = std::max(options_.answer_time_limit, std::chrono::milliseconds(2));
    conversation_.answer_time_limit = options_.answer_time_limit;
    conversation_.checkout_time_limit = options_.checkout_time_limit;
  }

  void start() override {
    if (!setup_error_.empty()) return fail(setup_error_);
    auto target = parse_websocket_url(endpoint_);
    if (!target.ok()) return fail(target.error());
    target_ = std::move(target).value();
    if (target_.scheme != (Tls ? "wss" : "ws")) return fail("unsupported URL scheme");
    start_step("connecting");
    resolver_.async_resolve(target_.host, target_.port,
                            [self = this->shared_from_this()](beast::error_code ec, tcp::resolver::results_type r) {
                              if (self->finished_) return;
                              if (ec) return self->fail(ec.message());
                              self->connect(std::move(r));
                            });
  }

  void on_request() override {
    if (connected_ && !writing_ && !finished_) write_next();
  }

 private:
  Stream make_stream() {
    if constexpr (Tls)
      return Stream(shared_->ioc, *tls_);
    else
      return Stream(shared_->ioc);
  }

  void connect(tcp::resolver::results_type results) {
    beast::get_lowest_layer(ws_).async_connect(
        results, [self = this->shared_from_this()](beast::error_code ec, const tcp::endpoint& peer) {
          if (self->finished_) return;
          if (ec) return self->fail(ec.message());
          // A password goes only where nobody can read it on the way: over TLS, or to this computer.
          self->secrets_allowed_ = Tls || is_loopback(peer.address());
          self->secure();
        });
  }

  void secure() {
    if constexpr (Tls) {
      auto& tls = ws_.next_layer();
      // The server's name is sent for the certificate it should present, and checked against it.
      if (!SSL_set_tlsext_host_name(tls.native_handle(), target_.host.c_str()))
        return fail("TLS setup failed: the server name cannot be set");
      tls.set_verify_callback(asio::ssl::host_name_verification(target_.host));
      start_step("TLS handshake");
      tls.async_handshake(asio::ssl::stream_base::client, [self = this->shared_from_this()](beast::error_code ec) {
        if (self->finished_) return;
        if (ec) return self->fail("TLS handshake failed: " + ec.message());
        self->handshake();
      });
    } else {
      handshake();
    }
  }

  void handshake() {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true), ignored);
    ws_.read_message_max(options_.read_limit);
    // Every whole frame from the server (pongs to the client's pings included) shows it is there.
    ws_.control_callback([this](websocket::frame_type, beast::string_view) { heard(); });
    start_step("WebSocket handshake");
    ws_.async_handshake(handshake_answer_, target_.host_header, target_.target,
                        [self = this->shared_from_this()](beast::error_code ec) {
                          if (self->finished_) return;
                          if (ec) return self->fail(ec.message());
                          if (auto why = unoffered_handshake_terms(self->handshake_answer_)) return self->fail(*why);
                          self->on_connected();
                        });
  }

  // Each step of connecting has its time limit; a step that overruns it ends the client, saying
  // which step it was. Starting the next step (or being connected) ends the previous one's.
  void start_step(const std::string& step) {
    const std::uint64_t id = ++step_;
    deadline_.expires_after(options_.step_time_limit);
    deadline_.async_wait([self = this->shared_from_this(), id, step](beast::error_code ec) {
      if (ec || id != self->step_ || self->finished_) return;
      self->fail(step + " timed out after " + duration_text(self->options_.step_time_limit));
    });
  }

  void on_connected() {
    ++step_;
    deadline_.cancel();
    connected_ = true;
    // A closing handshake (after a protocol error, say) waits no longer than a request would.
    ws_.set_option(websocket::stream_base::timeout{options_.answer_time_limit, websocket::stream_base::none(), false});
    log_line(*options_.out, "[IAP] Connected to " + printable_url(endpoint_));
    heard();
    read();
    write_next();
    watch();
  }

  void heard() {
    last_heard_ = Clock::now();
    pinged_ = false;
  }

  // Once connected, the server is held to time: a request it has not answered in its time is
  // given up (its event fires with success 0), and a connection on which nothing whole has come
  // for a third of the answer limit is pinged; for the whole limit, it is taken as gone. One timer
  // serves both, set for the earliest of them.
  void watch() {
    const Clock::time_point now = Clock::now();
    const std::chrono::milliseconds limit = options_.answer_time_limit;
    // A server gone silent answers for every request it holds, with that reason.
    if (now - last_heard_ >= limit) {
      const std::string why = "the purchase server sent nothing for " + duration_text(limit);
      log_line(*options_.err, "[IAP] Connection ended: " + why);
      return finish(why);
    }
    const Clock::time_point next_answer = iap_client_expire(conversation_, now, sink_, *options_.err);
    if (!pinged_ && now - last_heard_ >= limit / 3) {
      pinged_ = true;
      // One ping at a time: a ping still waiting behind a write that does not end is not repeated.
      if (!ping_in_flight_) {
        ping_in_flight_ = true;
        ws_.async_ping({}, [self = this->shared_from_this()](beast::error_code) { self->ping_in_flight_ = false; });
      }
    }
    watch_.expires_at(std::min(next_answer, last_heard_ + (pinged_ ? limit : limit / 3)));
    watch_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
      if (ec || self->finished_) return;
      self->watch();
    });
  }

  void fail(const std::string& why) {
    if (finished_) return;
    const std::string reason = "Failed to connect to IAP server: " + util::printable(why);
    log_line(*options_.err, "[IAP] Client error: " + reason);
    finish(reason);
  }

  void read() {
    ws_.async_read(buffer_, [self = this->shared_from_this()](beast::error_code ec, size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (finished_) return;
    if (ec) {
      if (ec == websocket::error::closed) {
        log_line(*options_.out, "[IAP] Server closed connection");
        return finish("Server closed connection");
      }
      log_line(*options_.err, "[IAP] WebSocket error: " + ec.message());
      return finish("WebSocket error: " + ec.message());
    }
    heard();
    if (!ws_.got_text()) {
      const auto data = buffer_.cdata();
      if (auto event = iap_client_decode_frame({static_cast<const uint8_t*>(data.data()), data.size()})) {
        iap_client_apply_event(std::move(*event), conversation_, sink_, options_.open_browser, *options_.err);
      }
    }
    buffer_.consume(buffer_.size());
    read();
  }

  void write_next() {
    for (;;) {
      std::optional<IapRequest> next;
      {
        std::lock_guard lock(shared_->mu);
        if (shared_->queue.empty()) return;
        next = std::move(shared_->queue.front());
        shared_->queue.pop_front();
      }
      if (secrets_allowed_ || !carries_secret(*next)) {
        send(std::move(*next));
        return;
      }
      // An open connection to another computer: the login fails here and its secret stays home.
      wipe_secrets(*next);
      log_line(*options_.err, "[IAP] Login refused: " + std::string(kLoginNeedsEncryption));
      sink_(core::SystemEvent::LoginComplete{false, std::nullopt, std::string(kLoginNeedsEncryption)});
    }
  }

  void send(IapRequest request) {
    writing_ = true;
    // Awaited from now on: the server may answer before the write is seen to have ended.
    IapAwaited awaited = awaits_answer(request);
    awaited.deadline = Clock::now() + options_.answer_time_limit;
    conversation_.awaited.push_back(std::move(awaited));
    out_ = iap_client_encode_request(std::move(request));
    ws_.binary(true);
    ws_.async_write(asio::buffer(out_), [self = this->shared_from_this()](beast::error_code ec, size_t) {
      self->writing_ = false;
      OPENSSL_cleanse(self->out_.data(), self->out_.size());  // a login's password rode in it
      if (self->finished_) return;
      if (ec) {
        log_line(*self->options_.err, "[IAP] Failed to send command: " + ec.message());
        return self->finish("Failed to send command: " + ec.message());
      }
      self->write_next();
    });
  }

  // The client has ended for `reason`: later sends fail, and every request not yet answered (sent,
  // being sent or still queued) is answered with its failure event; the socket is let go without
  // a closing handshake.
  void finish(const std::string& reason) {
    if (finished_) return;
    finished_ = true;
    std::deque<IapRequest> queued;
    {
      std::lock_guard lock(shared_->mu);
      shared_->ended = true;
      shared_->end_reason = reason;
      queued.swap(shared_->queue);
    }
    for (IapRequest& r : queued) {
      conversation_.awaited.push_back(awaits_answer(r));
      wipe_secrets(r);
    }
    for (const IapAwaited& u : conversation_.awaited) answer_failed(u, reason, sink_);
    conversation_.awaited.clear();
    conversation_.held_catalogue.reset();  // its restore has just failed
    ++step_;
    deadline_.cancel();
    watch_.cancel();
    resolver_.cancel();
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  std::shared_ptr<IapClientShared> shared_;  // first: released last, after the I/O objects
  std::string endpoint_;
  core::SystemEventSink sink_;
  IapClientOptions options_;
  std::string setup_error_;                  // the TLS context could not be made
  std::unique_ptr<asio::ssl::context> tls_;  // before the stream that uses it
  tcp::resolver resolver_;
  asio::steady_timer deadline_;  // the time limit of the step of connecting under way
  std::uint64_t step_ = 0;       // which step `deadline_` limits
  asio::steady_timer watch_;     // once connected: the answer limits and the connection's liveness
  Stream ws_;
  websocket::response_type handshake_answer_;
  WebSocketTarget target_;
  beast::flat_buffer buffer_;
  std::vector<uint8_t> out_;
  // The requests sent (or being sent) whose answers have not come, and what the server has said.
  IapConversation conversation_;
  Clock::time_point last_heard_;  // when the last whole frame came from the server
  bool connected_ = false, writing_ = false, finished_ = false;
  bool secrets_allowed_ = false;
  bool pinged_ = false, ping_in_flight_ = false;
};

namespace {

void stop_clients_at_exit() {
  LiveClients& live = live_clients();
  std::unique_lock lock(live.mu);
  for (const auto& w : live.clients)
    if (auto shared = w.lock()) shared->ioc.stop();
  live.cv.wait_for(lock, std::chrono::seconds(1), [&] { return live.running == 0; });
}

}  // namespace

std::string IapRequestSender::end_reason() const {
  std::lock_guard lock(shared_->mu);
  return shared_->end_reason;
}

bool IapRequestSender::send(IapRequest request) const {
  {
    std::lock_guard lock(shared_->mu);
    if (shared_->ended) return false;
    shared_->queue.push_back(std::move(request));
  }
  asio::post(shared_->ioc, [weak = shared_->session] {
    if (auto s = weak.lock()) s->on_request();
  });
  return true;
}

IapRequestSender spawn_iap_client(std::string endpoint, core::SystemEventSink sink, IapClientOptions options) {
  auto shared = std::make_shared<IapClientShared>();
  std::function<void()> on_end = options.on_end;
  const auto target = parse_websocket_url(endpoint);
  std::shared_ptr<IapConnection> session;
  if (target.ok() && target->scheme == "wss") {
    std::string setup_error;
    auto tls = client_tls_context(options.extra_ca_pem, setup_error);
    session = std::make_shared<IapSession<true>>(shared, std::move(endpoint), std::move(sink), std::move(options),
                                                 std::move(tls), std::move(setup_error));
  } else {
    session = std::make_shared<IapSession<false>>(shared, std::move(endpoint), std::move(sink), std::move(options),
                                                  nullptr, std::string());
  }
  shared->session = session;
  asio::post(shared->ioc, [session] { session->start(); });
  auto body = [shared, on_end]() mutable {
    pthread_setname_np(pthread_self(), "iap-client");
    try {
      shared->ioc.run();
    } catch (const std::exception&) {
    }
    {
      std::lock_guard lock(shared->mu);
      if (!shared->ended) shared->end_reason = "the purchase client was stopped";
      shared->ended = true;
      shared->queue.clear();
    }
    if (on_end) on_end();
    shared.reset();
    // OpenSSL frees this thread's own state (its random generators) when the thread exits, which can
    // come after the process has stopped waiting for it at exit: freed here, before the thread says
    // it is done, nothing of it is left behind.
    OPENSSL_thread_stop();
    client_thread_done();
  };
  register_client(shared);
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error&) {
    // No thread: the client never runs and the queue stays closed.
    client_thread_done();
    std::lock_guard lock(shared->mu);
    shared->ended = true;
    shared->end_reason = "the purchase client could not start";
  }
  return IapRequestSender(std::move(shared));
}

std::optional<protocol::IapEventProto> iap_client_decode_frame(std::span<const std::uint8_t> bytes) {
  auto frame = RemoteFrame::parse(bytes.data(), bytes.size());
  if (!frame || frame->kind != kKindPurchase) return std::nullopt;
  auto event = protocol::decode_iap_event(frame->payload);
  if (!event.ok()) return std::nullopt;
  return std::move(event).value();
}

namespace {

// The oldest waiting request of `kind` that `match` accepts, or the end.
template <class Match>
IapAwaitedList::iterator find_awaited(IapAwaitedList& awaited, IapAwaited::Kind kind, Match match) {
  return std::find_if(awaited.begin(), awaited.end(),
                      [&](const IapAwaited& a) { return a.kind == kind && match(a); });
}

bool awaits(IapAwaitedList& awaited, IapAwaited::Kind kind) {
  return find_awaited(awaited, kind, [](const IapAwaited&) { return true; }) != awaited.end();
}

bool is_https(std::string_view url) { return util::ascii_lower(url.substr(0, 8)) == "https://"; }

// A server can send what nobody asked as often as it likes: each kind of message dropped is told
// once, and the line says that more of its kind go without one.
void report_dropped(IapConversation& c, IapDropped kind, const std::string& what, std::ostream& err) {
  const unsigned bit = 1u << static_cast<unsigned>(kind);
  if (c.dropped_kinds & bit) return;
  c.dropped_kinds |= bit;
  log_line(err, "[IAP] Ignored " + what + " (more of this kind are ignored without a line)");
}

void take_products(std::vector<core::ProductRecord> records, const core::SystemEventSink& sink) {
  purchase::set_products(records);
  purchase::set_available(true);
  sink(core::SystemEvent::Products{std::move(records)});
}

// A product list held for a restore that can no longer succeed goes, unless another restore waits.
void drop_held_catalogue(IapConversation& c, std::ostream& err) {
  if (!c.held_catalogue || awaits(c.awaited, IapAwaited::Restore)) return;
  c.held_catalogue.reset();
  report_dropped(c, IapDropped::ProductListOfARestore, "a product list that came during a restore that did not succeed",
                 err);
}

}  // namespace

void iap_client_apply_event(protocol::IapEventProto event, IapConversation& c, const core::SystemEventSink& sink,
                            const BrowserOpener& open_browser, std::ostream& err) {
  using core::SystemEvent;
  IapAwaitedList& awaited = c.awaited;
  const auto any = [](const IapAwaited&) { return true; };
  std::visit(
      [&](auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, protocol::ProductsEvent>) {
          std::vector<core::ProductRecord> records;
          records.reserve(e.products.size());
          for (const auto& p : e.products) records.push_back(to_record(p));
          // The first list of the connection is the server's word on what is owned. Later ones may
          // only come with a restore the game asked for, and count only if that restore succeeds.
          if (!c.catalogue_heard) {
            c.catalogue_heard = true;
            return take_products(std::move(records), sink);
          }
          if (awaits(awaited, IapAwaited::Restore)) {
            c.held_catalogue = std::move(records);
            return;
          }
          report_dropped(c, IapDropped::ProductList, "a product list the game did not ask for", err);
        } else if constexpr (std::is_same_v<T, protocol::PurchaseStartedEvent>) {
          auto it = find_awaited(awaited, IapAwaited::Purchase, [&](const IapAwaited& a) {
            return a.product_id == e.product_id && !a.checkout_opened;
          });
          if (it == awaited.end())
            return report_dropped(c, IapDropped::CheckoutPage,
                                  "a checkout page for a purchase the game is not waiting on", err);
          if (!is_https(e.checkout_url))
            return report_dropped(c, IapDropped::PlainCheckoutPage, "a checkout page that is not an https address",
                                  err);
          it->checkout_opened = true;
          it->deadline = Clock::now() + c.checkout_time_limit;
          if (open_browser) open_browser(e.checkout_url);
        } else if constexpr (std::is_same_v<T, protocol::PurchaseCompleteEvent>) {
          auto it = find_awaited(awaited, IapAwaited::Purchase,
                                 [&](const IapAwaited& a) { return a.product_id == e.product_id; });
          if (it == awaited.end())
            return report_dropped(c, IapDropped::PurchaseAnswer,
                                  "a purchase answer for no purchase the game is waiting on (" +
                                      util::printable(e.product_id) + ")",
                                  err);
          awaited.erase(it);
          if (e.success) purchase::mark_purchased(e.product_id);
          sink(SystemEvent::PurchaseComplete{e.success, std::move(e.error_message), std::move(e.product_id)});
        } else if constexpr (std::is_same_v<T, protocol::RestoreCompleteEvent>) {
          auto it = find_awaited(awaited, IapAwaited::Restore, any);
          if (it == awaited.end())
            return report_dropped(c, IapDropped::RestoreAnswer, "a restore answer for no restore the game is waiting on",
                                  err);
          awaited.erase(it);
          if (e.success) {
            // The list that came with the restore first, then what the restore lists on top of it.
            if (c.held_catalogue)
              take_products(std::move(*std::exchange(c.held_catalogue, std::nullopt)), sink);
            for (const std::string& id : e.restored_ids) purchase::mark_purchased(id);
          } else {
            // A failed restore grants nothing, whatever it lists or brought along.
            e.restored_ids.clear();
            drop_held_catalogue(c, err);
          }
          sink(SystemEvent::RestoreComplete{e.success, std::move(e.error_message), std::move(e.restored_ids)});
        } else if constexpr (std::is_same_v<T, protocol::ErrorEvent>) {
          log_line(err, "[IAP] Server error: " + util::printable(e.code) + " - " + util::printable(e.message));
        } else if constexpr (std::is_same_v<T, protocol::LoginRequiredEvent>) {
          if (find_awaited(awaited, IapAwaited::Purchase,
                           [&](const IapAwaited& a) { return a.product_id == e.product_id; }) == awaited.end())
            return report_dropped(c, IapDropped::LoginRequired,
                                  "a login asked for a purchase the game is not waiting on", err);
          sink(SystemEvent::LoginRequired{std::move(e.product_id)});
        } else if constexpr (std::is_same_v<T, protocol::LoginCompleteEvent>) {
          auto it = find_awaited(awaited, IapAwaited::Login, any);
          if (it == awaited.end())
            return report_dropped(c, IapDropped::LoginAnswer, "a login answer for no login the game is waiting on",
                                  err);
          awaited.erase(it);
          if (e.success) purchase::set_logged_in(true, e.username);
          sink(SystemEvent::LoginComplete{e.success, std::move(e.username), std::move(e.error_message)});
        } else if constexpr (std::is_same_v<T, protocol::LogoutCompleteEvent>) {
          auto it = find_awaited(awaited, IapAwaited::Logout, any);
          if (it == awaited.end())
            return report_dropped(c, IapDropped::LogoutAnswer, "a logout answer for no logout the game is waiting on",
                                  err);
          awaited.erase(it);
          purchase::clear_login();
          sink(SystemEvent::LogoutComplete{e.success});
        }
      },
      event.event);
}

Clock::time_point iap_client_expire(IapConversation& c, Clock::time_point now, const core::SystemEventSink& sink,
                                    std::ostream& err) {
  Clock::time_point next = Clock::time_point::max();
  for (auto it = c.awaited.begin(); it != c.awaited.end();) {
    if (it->deadline > now) {
      next = std::min(next, it->deadline);
      ++it;
      continue;
    }
    const IapAwaited gone = std::move(*it);
    it = c.awaited.erase(it);
    std::string what = gone.kind == IapAwaited::Purchase  ? "The purchase of " + util::printable(gone.product_id)
                       : gone.kind == IapAwaited::Restore ? std::string("The restore")
                       : gone.kind == IapAwaited::Login   ? std::string("The login")
                                                          : std::string("The logout");
    std::string why;
    if (gone.checkout_opened) {
      why = "the purchase was not completed within " + duration_text(c.checkout_time_limit) +
            " of its checkout page opening";
      log_line(err, "[IAP] " + what + " was not completed within " + duration_text(c.checkout_time_limit));
    } else {
      why = "the purchase server did not answer within " + duration_text(c.answer_time_limit);
      log_line(err, "[IAP] " + what + " got no answer within " + duration_text(c.answer_time_limit));
    }
    answer_failed(gone, why, sink);
  }
  drop_held_catalogue(c, err);
  return next;
}

std::vector<std::uint8_t> iap_client_encode_request(IapRequest request) {
  protocol::IapRequestProto proto;
  std::visit(
      [&](auto& r) {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, IapRequest::Purchase>) {
          proto.request = protocol::PurchaseRequest{std::move(r.product_id)};
        } else if constexpr (std::is_same_v<T, IapRequest::Restore>) {
          proto.request = protocol::RestoreRequest{};
        } else if constexpr (std::is_same_v<T, IapRequest::Login>) {
          proto.request = protocol::LoginRequest{std::move(r.credential), std::move(r.username), std::move(r.password)};
        } else {
          proto.request = protocol::LogoutRequest{};
        }
      },
      request.v);
  RemoteFrame frame;
  frame.kind = kKindPurchase;
  frame.payload = protocol::encode_iap_request(proto);
  if (auto* login = std::get_if<protocol::LoginRequest>(&proto.request)) {
    if (login->password) wipe(*login->password);
    if (login->credential) wipe(*login->credential);
  }
  std::vector<std::uint8_t> bytes = frame.encode();
  OPENSSL_cleanse(frame.payload.data(), frame.payload.size());
  return bytes;
}

void open_in_browser(const std::string& url, std::ostream& err) {
  const std::string lower = util::ascii_lower(std::string_view(url).substr(0, 8));
  const bool web = lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
  bool controls = false;
  for (unsigned char c : url) controls = controls || c < 0x20 || c == 0x7F;
  if (!web || controls) {
    log_line(err, "[IAP] Refused to open a checkout page that is not a plain http or https address");
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string program = "xdg-open";
  std::string arg = url;
  char* argv[] = {program.data(), arg.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    log_line(err, "[IAP] Could not open the checkout page: " + util::errno_text(rc));
    return;
  }
  try {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
  }
}

}  // namespace zv::net
