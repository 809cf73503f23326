// The purchase server's client: one WebSocket connection to the endpoint a game's iap.json names,
// run on a thread of its own. It sends the purchase requests the main thread queues, applies the
// server's events to the purchase state and reports them on the system channel's event queue,
// and opens the server's checkout pages in the user's browser.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/channels.h"
#include "protocol/iap_messages.h"

namespace zv::net {

// One request from the main thread for the purchase server.
struct IapRequest {
  struct Login {
    std::optional<std::string> credential, username, password;
    friend bool operator==(const Login&, const Login&) = default;
  };
  struct Purchase {
    std::string product_id;
    friend bool operator==(const Purchase&, const Purchase&) = default;
  };
  struct Restore {
    friend bool operator==(const Restore&, const Restore&) = default;
  };
  struct Logout {
    friend bool operator==(const Logout&, const Logout&) = default;
  };
  using Variant = std::variant<Login, Purchase, Restore, Logout>;
  Variant v;
  friend bool operator==(const IapRequest&, const IapRequest&) = default;
};

struct IapClientShared;

// The sending end of the client's request queue: never blocks; false once the client has ended
// (the request is then dropped, and `end_reason` tells why the client ended).
class IapRequestSender {
 public:
  explicit IapRequestSender(std::shared_ptr<IapClientShared> shared) : shared_(std::move(shared)) {}
  bool send(IapRequest request) const;
  // Why the client ended ("Failed to connect to IAP server: ...", "Server closed connection", ...);
  // empty while it runs.
  std::string end_reason() const;

 private:
  std::shared_ptr<IapClientShared> shared_;
};

// Opens a checkout page; the default starts the desktop's URL handler.
using BrowserOpener = std::function<void(const std::string& url)>;

inline constexpr std::uint64_t kIapReadLimit = 4ull * 1024 * 1024;
// How long the server has to answer a purchase, restore or login; a connection on which nothing
// whole comes from the server for this long (the client pings it after a third) is taken as gone.
inline constexpr std::chrono::milliseconds kIapAnswerTimeLimit{30'000};
// How long a purchase whose checkout page has opened waits for the payment.
inline constexpr std::chrono::milliseconds kIapCheckoutTimeLimit{15 * 60'000};

// What a login that would send its password over an open connection to another computer fails
// with (the password stays home).
inline constexpr std::string_view kLoginNeedsEncryption =
    "the purchase server is reached over a connection that is not encrypted, so the password was not "
    "sent (use a wss:// endpoint)";

struct IapClientOptions {
  std::ostream* out = &std::cout;  // "[IAP] Connected to" and "[IAP] Server closed connection"
  std::ostream* err = &std::cerr;  // every other line
  std::uint64_t read_limit = kIapReadLimit;  // the largest server message; larger ends the client
  BrowserOpener open_browser;                // empty: open_in_browser
  // The time each step of connecting may take: reaching the server (name lookup and TCP), the TLS
  // handshake and the WebSocket handshake. A step that takes longer ends the client.
  std::chrono::milliseconds step_time_limit = std::chrono::seconds(10);
  // Once connected: the time the server has to answer each request, and the longest it may send
  // nothing whole; then the time a purchase whose checkout page opened waits for the payment.
  std::chrono::milliseconds answer_time_limit = kIapAnswerTimeLimit;
  std::chrono::milliseconds checkout_time_limit = kIapCheckoutTimeLimit;
  // Certificates (PEM) trusted beside the system's for a wss:// endpoint.
  std::string extra_ca_pem;
  // Called on the client's thread once the client has ended (tests wait for it).
  std::function<void()> on_end;
};

// Starts the client's thread and returns at once; whether the connection comes about only the
// client knows, and it reports it itself. A wss:// endpoint is reached over TLS, and a handshake
// answer that selects an extension or subprotocol the client did not offer fails the connection.
// A login's password (or credential) is sent only over TLS or to this computer; elsewhere the
// login fails with kLoginNeedsEncryption. Requests sent before the connection stands go out, in
// order, once it does. A purchase, restore or login the server has not answered within its time
// limit is answered on `sink` with its failure event and the reason; so is every one the client was
// given and the server has not answered when the client ends (the end's reason as its error
// text). A logout waits for its answer too, but the game has heard of it at home: one given up is
// only noted. The client ends when the server sends nothing whole for the answer time limit. The thread
// is not joined: it ends with the connection or the process.
IapRequestSender spawn_iap_client(std::string endpoint, core::SystemEventSink sink, IapClientOptions options = {});

// One binary WebSocket message as a server event: a frame of kind 6 (any flags and request id)
// whose payload decodes; nothing otherwise.
std::optional<protocol::IapEventProto> iap_client_decode_frame(std::span<const std::uint8_t> bytes);

// A request the game waits to hear about: a purchase, restore, login or logout the server has not
// answered yet. Only these can be answered.
struct IapAwaited {
  enum Kind { Purchase, Restore, Login, Logout } kind;
  std::string product_id;        // a purchase's product
  bool checkout_opened = false;  // a purchase's checkout page has been opened
  // When the request is given up as unanswered (its sending and the answer time limit, or the
  // checkout page's opening and the checkout time limit).
  std::chrono::steady_clock::time_point deadline{};
  friend bool operator==(const IapAwaited& a, const IapAwaited& b) {
    return a.kind == b.kind && a.product_id == b.product_id && a.checkout_opened == b.checkout_opened;
  }
};
using IapAwaitedList = std::deque<IapAwaited>;

// The kinds of server message the client drops; each is reported by one line, the first time.
enum class IapDropped : unsigned {
  ProductList,            // a product list after the first, while no restore waits
  ProductListOfARestore,  // a product list held for a restore that did not succeed
  CheckoutPage,           // a checkout page for no waiting purchase (or a second one)
  PlainCheckoutPage,      // a checkout page that is not an https address
  PurchaseAnswer,
  RestoreAnswer,
  LoginAnswer,
  LogoutAnswer,
  LoginRequired,  // a login asked for no waiting purchase
};

// What the client knows of its conversation with the server since the connection opened.
struct IapConversation {
  IapAwaitedList awaited;  // requests sent whose answers have not come, oldest first
  bool catalogue_heard = false;  // the first product list has come
  // The last product list that came while a restore waited: taken if the restore succeeds.
  std::optional<std::vector<core::ProductRecord>> held_catalogue;
  unsigned dropped_kinds = 0;  // the kinds of IapDropped already reported, one bit each
  std::chrono::milliseconds answer_time_limit = kIapAnswerTimeLimit;
  std::chrono::milliseconds checkout_time_limit = kIapCheckoutTimeLimit;
};

// Applies one event to the purchase state, then reports it through `sink` (server errors are
// written to `err`). The server is heard only on what `c.awaited` holds, oldest first, and each
// answer takes its request off the list: any answer for no waiting request (unasked, late, or a
// replay) is dropped, and so is a login asked for no waiting purchase. Only a successful answer
// grants (the purchase's product, or the products the restore lists). A checkout page goes to
// `open_browser` only for a waiting purchase of that product whose page has not been opened yet,
// and only when it is an https address (the purchase then waits up to the checkout time limit). A
// product list is taken as sent when it is the first since the connection opened; one that comes
// while a restore waits is held and taken, with the ownership it shows, only when the restore
// succeeds; any other is dropped. Each kind of message dropped is reported by one line on `err`,
// the first time (IapDropped).
void iap_client_apply_event(protocol::IapEventProto event, IapConversation& c, const core::SystemEventSink& sink,
                            const BrowserOpener& open_browser, std::ostream& err);

// Gives up every waiting request whose deadline has passed at `now`: each is answered through
// `sink` with its failure event and the reason (a logout, which the game heard of at home, with
// nothing), with one line on `err`; a product list held for a restore given up is dropped. Returns the earliest
// deadline still to come (the clock's maximum when nothing waits).
std::chrono::steady_clock::time_point iap_client_expire(IapConversation& c, std::chrono::steady_clock::time_point now,
                                                        const core::SystemEventSink& sink, std::ostream& err);

// One request as the bytes of one binary WebSocket message: a kind-6 frame, flags 0, id 0. The
// request's password is wiped once encoded.
std::vector<std::uint8_t> iap_client_encode_request(IapRequest request);

// Starts the desktop's URL handler for an http or https URL, with no shell in between, its output
// discarded and the child reaped; anything else, or a failure to start, writes one line (without
// the URL) to `err`.
void open_in_browser(const std::string& url, std::ostream& err = std::cerr);

}  // namespace zv::net
