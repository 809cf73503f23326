// The purchase server's client: request bytes, event handling, and the connection against an
// in-process WebSocket peer on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <mutex>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <variant>

#include "core/purchase.h"
#include "iap_watch.h"
#include "net/iap_client.h"
#include "support/remote_frames.h"
#include "support/slurp.h"
#include "support/outside_address.h"
#include "support/ws_peer.h"
#include "util/console.h"
#include "util/temp_dir.h"

namespace zv::net {
namespace {

using Bytes = std::vector<uint8_t>;
using core::SystemEvent;
using namespace std::chrono_literals;

long line_count(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

Bytes server_frame(protocol::IapEventProto e, uint8_t flags = 0, uint32_t id = 0, uint8_t kind = kKindPurchase) {
  return RemoteFrame{flags, kind, id, protocol::encode_iap_event(e)}.encode();
}

TEST(IapClientEncode, RequestBytes) {
  const struct {
    IapRequest request;
    Bytes bytes;
  } cases[] = {
      {{IapRequest::Restore{}}, {0x00, 0x06, 0, 0, 0, 0, 0x02, 0, 0, 0, 0x12, 0x00}},
      {{IapRequest::Logout{}}, {0x00, 0x06, 0, 0, 0, 0, 0x02, 0, 0, 0, 0x22, 0x00}},
      {{IapRequest::Purchase{"gem"}}, {0x00, 0x06, 0, 0, 0, 0, 0x07, 0, 0, 0, 0x0A, 0x05, 0x0A, 0x03, 'g', 'e', 'm'}},
      {{IapRequest::Purchase{""}}, {0x00, 0x06, 0, 0, 0, 0, 0x02, 0, 0, 0, 0x0A, 0x00}},
      // A dialog confirmed with an empty password still carries the password field.
      {{IapRequest::Login{std::nullopt, "al", ""}},
       {0x00, 0x06, 0, 0, 0, 0, 0x08, 0, 0, 0, 0x1A, 0x06, 0x12, 0x02, 'a', 'l', 0x1A, 0x00}},
      {{IapRequest::Login{"c", std::nullopt, std::nullopt}},
       {0x00, 0x06, 0, 0, 0, 0, 0x05, 0, 0, 0, 0x1A, 0x03, 0x0A, 0x01, 'c'}},
  };
  for (const auto& c : cases) EXPECT_EQ(iap_client_encode_request(c.request), c.bytes);
}

TEST(IapClientDecode, OnlyPurchaseFramesThatDecode) {
  protocol::IapEventProto logout{protocol::LogoutCompleteEvent{true}};
  auto ok = iap_client_decode_frame(server_frame(logout, 0xFF, 7));
  ASSERT_TRUE(ok);
  EXPECT_TRUE(std::holds_alternative<protocol::LogoutCompleteEvent>(ok->event));
  EXPECT_FALSE(iap_client_decode_frame(server_frame(logout, 0, 0, kKindGfx)));
  EXPECT_FALSE(iap_client_decode_frame(Bytes{1, 2, 3}));
  EXPECT_FALSE(iap_client_decode_frame(RemoteFrame{0, kKindPurchase, 0, {0x1A, 0x05}}.encode()));  // truncated
  auto empty = iap_client_decode_frame(RemoteFrame{0, kKindPurchase, 0, {}}.encode());
  ASSERT_TRUE(empty);  // a message without an event still decodes
  EXPECT_TRUE(std::holds_alternative<std::monostate>(empty->event));
}

// The interpreter's end of a system channel, with the sink the client gets.
struct EventQueue {
  EventQueue() {
    auto [c, m] = core::SystemChannel::create();
    chan = c;
    main = std::move(m);
  }
  std::vector<SystemEvent> drain() {
    std::vector<SystemEvent> out;
    for (;;) {
      auto e = chan->try_recv_event();
      if (!e.ok() || !e->has_value()) return out;
      out.push_back(std::move(**e));
    }
  }
  std::optional<SystemEvent> wait(std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      auto e = chan->try_recv_event();
      if (e.ok() && e->has_value()) return std::move(**e);
      std::this_thread::sleep_for(2ms);
    }
    return std::nullopt;
  }
  std::shared_ptr<core::SystemChannel> chan;
  core::SystemChannelMain main;
};

class IapClientEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    purchase::reset_for_tests();
    purchase::set_products({{"a", "A", "", "1", false}, {"b", "B", "", "2", false}});
  }
  void TearDown() override { purchase::reset_for_tests(); }
  std::vector<SystemEvent> apply(protocol::IapEventProto e) {
    iap_client_apply_event(std::move(e), conversation, queue.main.event_sink(),
                           [this](const std::string& u) { opened.push_back(u); }, err);
    return queue.drain();
  }
  std::vector<bool> owned() { return {purchase::product_at(0)->purchased, purchase::product_at(1)->purchased}; }
  EventQueue queue;
  IapConversation conversation;
  IapAwaitedList& awaited = conversation.awaited;
  std::vector<std::string> opened;
  std::ostringstream err;
};

TEST_F(IapClientEvents, StateChangesThenQueuedEvents) {
  EXPECT_TRUE(apply({}).empty());

  awaited = {{IapAwaited::Restore, ""}};
  auto restored = apply({protocol::RestoreCompleteEvent{{"a", "b"}, true, std::nullopt}});
  EXPECT_EQ(owned(), (std::vector<bool>{true, true}));
  EXPECT_EQ(restored, (std::vector<SystemEvent>{SystemEvent::RestoreComplete{true, std::nullopt, {"a", "b"}}}));

  awaited = {{IapAwaited::Purchase, "c"}};
  auto refused = apply({protocol::PurchaseCompleteEvent{"c", false, "declined"}});
  EXPECT_EQ(refused, (std::vector<SystemEvent>{SystemEvent::PurchaseComplete{false, "declined", "c"}}));

  awaited = {{IapAwaited::Purchase, "a"}};
  EXPECT_EQ(apply({protocol::LoginRequiredEvent{"a"}}),
            (std::vector<SystemEvent>{SystemEvent::LoginRequired{"a"}}));

  awaited = {{IapAwaited::Login, ""}, {IapAwaited::Login, ""}, {IapAwaited::Logout, ""}};
  apply({protocol::LoginCompleteEvent{false, "x", "bad"}});
  EXPECT_FALSE(purchase::is_logged_in());
  apply({protocol::LoginCompleteEvent{true, "ann", std::nullopt}});
  EXPECT_EQ(purchase::user_name(), "ann");
  auto out = apply({protocol::LogoutCompleteEvent{false}});
  EXPECT_FALSE(purchase::is_logged_in());
  EXPECT_EQ(out, (std::vector<SystemEvent>{SystemEvent::LogoutComplete{false}}));
  EXPECT_TRUE(awaited.empty());

  EXPECT_TRUE(apply({protocol::ErrorEvent{"E1", "boom"}}).empty());
  EXPECT_EQ(err.str(), "[IAP] Server error: E1 - boom\n");

  auto products = apply({protocol::ProductsEvent{{{"p", "P", "d", "$1", true}}}});
  EXPECT_TRUE(purchase::is_available());
  ASSERT_EQ(purchase::product_count(), 1u);
  EXPECT_TRUE(purchase::product_at(0)->purchased);  // as the server sent it
  EXPECT_EQ(products,
            (std::vector<SystemEvent>{SystemEvent::Products{{core::ProductRecord{"p", "P", "d", "$1", true}}}}));
  conversation = IapConversation{};  // a connection whose first list is empty
  apply({protocol::ProductsEvent{}});
  EXPECT_EQ(purchase::product_count(), 0u);
}

// The server answers only what the game asked: checkout pages, grants and replays, each case from
// its own list of waiting requests, checked by what it does (pages opened, products owned, events
// the game hears, requests left waiting) and the one log line of what is dropped.
TEST_F(IapClientEvents, OnlyWaitingRequestsAreAnswered) {
  using A = IapAwaited;
  using protocol::PurchaseCompleteEvent;
  using protocol::PurchaseStartedEvent;
  using protocol::RestoreCompleteEvent;
  const std::string page = "https://pay.example/c?x=1&y=2";
  const struct {
    const char* name;
    IapAwaitedList before;
    std::vector<protocol::IapEventProto> events;
    std::vector<std::string> opened;
    std::vector<bool> owned;
    std::vector<SystemEvent> heard;
    IapAwaitedList after;
    long log_lines;
  } cases[] = {
      {"page for a waiting purchase", {{A::Purchase, "a"}}, {{PurchaseStartedEvent{"a", page}}}, {page},
       {false, false}, {}, {{A::Purchase, "a", true}}, 0},
      {"page once per request",
       {{A::Purchase, "a"}},
       {{PurchaseStartedEvent{"a", page}}, {PurchaseStartedEvent{"a", page + "2"}}},
       {page}, {false, false}, {}, {{A::Purchase, "a", true}}, 1},
      {"two requests, two pages",
       {{A::Purchase, "a"}, {A::Purchase, "a"}},
       {{PurchaseStartedEvent{"a", page}}, {PurchaseStartedEvent{"a", page}}},
       {page, page}, {false, false}, {}, {{A::Purchase, "a", true}, {A::Purchase, "a", true}}, 0},
      {"page while nothing waits", {}, {{PurchaseStartedEvent{"a", page}}}, {}, {false, false}, {}, {}, 1},
      {"page for another product", {{A::Purchase, "b"}}, {{PurchaseStartedEvent{"a", page}}}, {}, {false, false}, {},
       {{A::Purchase, "b"}}, 1},
      {"page over http", {{A::Purchase, "a"}}, {{PurchaseStartedEvent{"a", "http://pay.example/c"}}}, {},
       {false, false}, {}, {{A::Purchase, "a"}}, 1},
      {"page of another scheme", {{A::Purchase, "a"}}, {{PurchaseStartedEvent{"a", "file:///etc/passwd"}}}, {},
       {false, false}, {}, {{A::Purchase, "a"}}, 1},
      {"HTTPS in capitals", {{A::Purchase, "a"}}, {{PurchaseStartedEvent{"a", "HTTPS://pay.example/c"}}},
       {"HTTPS://pay.example/c"}, {false, false}, {}, {{A::Purchase, "a", true}}, 0},
      {"purchase granted", {{A::Purchase, "a"}}, {{PurchaseCompleteEvent{"a", true, std::nullopt}}}, {},
       {true, false}, {SystemEvent::PurchaseComplete{true, std::nullopt, "a"}}, {}, 0},
      {"purchase declined", {{A::Purchase, "a"}}, {{PurchaseCompleteEvent{"a", false, "card declined"}}}, {},
       {false, false}, {SystemEvent::PurchaseComplete{false, "card declined", "a"}}, {}, 0},
      {"purchase never asked", {{A::Purchase, "a"}}, {{PurchaseCompleteEvent{"b", true, std::nullopt}}}, {},
       {false, false}, {}, {{A::Purchase, "a"}}, 1},
      {"purchase replayed",
       {{A::Purchase, "a"}},
       {{PurchaseCompleteEvent{"a", true, std::nullopt}}, {PurchaseCompleteEvent{"a", true, std::nullopt}}},
       {}, {true, false}, {SystemEvent::PurchaseComplete{true, std::nullopt, "a"}}, {}, 1},
      {"restore granted", {{A::Restore, ""}}, {{RestoreCompleteEvent{{"a", "b"}, true, std::nullopt}}}, {},
       {true, true}, {SystemEvent::RestoreComplete{true, std::nullopt, {"a", "b"}}}, {}, 0},
      {"restore failed", {{A::Restore, ""}}, {{RestoreCompleteEvent{{"a", "b"}, false, "card declined"}}}, {},
       {false, false}, {SystemEvent::RestoreComplete{false, "card declined", {}}}, {}, 0},
      {"restore never asked", {{A::Purchase, "a"}}, {{RestoreCompleteEvent{{"a", "b"}, true, std::nullopt}}}, {},
       {false, false}, {}, {{A::Purchase, "a"}}, 1},
      {"restore replayed",
       {{A::Restore, ""}},
       {{RestoreCompleteEvent{{"a"}, true, std::nullopt}}, {RestoreCompleteEvent{{"b"}, true, std::nullopt}}},
       {}, {true, false}, {SystemEvent::RestoreComplete{true, std::nullopt, {"a"}}}, {}, 1},
  };
  for (const auto& c : cases) {
    SetUp();
    conversation = IapConversation{};
    awaited = c.before;
    opened.clear();
    err.str("");
    std::vector<SystemEvent> heard;
    for (const auto& e : c.events)
      for (auto& h : apply(e)) heard.push_back(std::move(h));
    EXPECT_EQ(opened, c.opened) << c.name;
    EXPECT_EQ(owned(), c.owned) << c.name;
    EXPECT_EQ(heard, c.heard) << c.name;
    EXPECT_EQ(awaited, c.after) << c.name;
    EXPECT_EQ(line_count(err.str()), c.log_lines) << c.name << ": " << err.str();
    EXPECT_EQ(err.str().find("https://pay"), std::string::npos) << c.name;  // the address stays out of the log
  }
}

// A product list is taken as sent only as the first list of the connection. While a restore the
// game asked for waits, a later one is held for it (nothing changes yet); any other later list is
// dropped whole, whatever it shows, with one line: it neither grants nor takes away, nor renames.
TEST_F(IapClientEvents, OnlyTheFirstProductListIsTakenAtOnce) {
  using A = IapAwaited;
  const auto list = [](bool a_owned, bool with_b) {
    std::vector<protocol::IapProductProto> products = {{"a", "A2", "", "$9", a_owned}};
    if (with_b) products.push_back({"b", "B2", "", "$8", false});
    return protocol::IapEventProto{protocol::ProductsEvent{std::move(products)}};
  };
  const struct {
    const char* name;
    bool heard_before;
    IapAwaitedList waiting;
    bool a_owned_before;
    protocol::IapEventProto event;
    std::size_t count_after;
    bool a_owned_after;
    const char* a_price_after;
    std::size_t heard;
    bool held;
    long log_lines;
  } cases[] = {
      {"the first list grants", false, {}, false, list(true, true), 2, true, "$9", 1, false, 0},
      {"the first list is taken as sent", false, {}, true, list(false, false), 1, false, "$9", 1, false, 0},
      {"a later list grants nothing", true, {}, false, list(true, true), 2, false, "1", 0, false, 1},
      {"a later list takes nothing away", true, {}, true, list(false, false), 2, true, "1", 0, false, 1},
      {"a list while a restore waits is held", true, {{A::Restore, ""}}, false, list(true, true), 2, false, "1", 0,
       true, 0},
      {"a list while a purchase waits is dropped", true, {{A::Purchase, "a"}}, false, list(true, true), 2, false, "1",
       0, false, 1},
  };
  for (const auto& c : cases) {
    SetUp();
    if (c.a_owned_before) purchase::mark_purchased("a");
    conversation = IapConversation{};
    conversation.catalogue_heard = c.heard_before;
    awaited = c.waiting;
    err.str("");
    auto heard = apply(c.event);
    EXPECT_EQ(purchase::product_count(), c.count_after) << c.name;
    EXPECT_EQ(purchase::product_at(0)->purchased, c.a_owned_after) << c.name;
    EXPECT_EQ(purchase::product_at(0)->price, c.a_price_after) << c.name;
    EXPECT_EQ(heard.size(), c.heard) << c.name;
    EXPECT_EQ(conversation.held_catalogue.has_value(), c.held) << c.name;
    EXPECT_EQ(line_count(err.str()), c.log_lines) << c.name << ": " << err.str();
    EXPECT_TRUE(conversation.catalogue_heard) << c.name;
    EXPECT_EQ(awaited, c.waiting) << c.name;  // a list answers no request
  }
}

// Requests past their time are given up: each fires its failure event with the reason, oldest
// first (a logout, which the game heard of at home, fires nothing); those still in time stay, and
// the earliest of their deadlines is the next to watch. A late answer to a given-up request is
// dropped with one line for its kind, a login's too.
TEST_F(IapClientEvents, RequestsPastTheirTimeAreGivenUpAndTheirLateAnswersDropped) {
  using A = IapAwaited;
  const auto t0 = std::chrono::steady_clock::now();
  conversation.answer_time_limit = 30s;
  conversation.checkout_time_limit = 15min;
  awaited = {{A::Purchase, "a", false, t0 - 1ms}, {A::Restore, "", false, t0 + 5s}, {A::Login, "", false, t0},
             {A::Purchase, "b", true, t0 - 1s}, {A::Logout, "", false, t0}, {A::Purchase, "a", false, t0 + 2s}};
  const auto next = iap_client_expire(conversation, t0, queue.main.event_sink(), err);
  EXPECT_EQ(next, t0 + 2s);
  EXPECT_EQ(awaited, (IapAwaitedList{{A::Restore, ""}, {A::Purchase, "a"}}));
  const std::string no_answer = "the purchase server did not answer within 30 s";
  EXPECT_EQ(queue.drain(),
            (std::vector<SystemEvent>{
                SystemEvent::PurchaseComplete{false, no_answer, "a"},
                SystemEvent::LoginComplete{false, std::nullopt, no_answer},
                SystemEvent::PurchaseComplete{
                    false, "the purchase was not completed within 15 min of its checkout page opening", "b"}}));
  EXPECT_EQ(err.str(),
            "[IAP] The purchase of a got no answer within 30 s\n"
            "[IAP] The login got no answer within 30 s\n"
            "[IAP] The purchase of b was not completed within 15 min\n"
            "[IAP] The logout got no answer within 30 s\n");
  err.str("");
  // The late answers: the login's is dropped, and so is the purchase of b's; the one waiting
  // purchase of a is still answered.
  EXPECT_TRUE(apply({protocol::LoginCompleteEvent{true, "ann", std::nullopt}}).empty());
  EXPECT_FALSE(purchase::is_logged_in());
  EXPECT_TRUE(apply({protocol::PurchaseCompleteEvent{"b", true, std::nullopt}}).empty());
  EXPECT_EQ(owned(), (std::vector<bool>{false, false}));
  EXPECT_EQ(line_count(err.str()), 2) << err.str();
  EXPECT_EQ(apply({protocol::PurchaseCompleteEvent{"a", true, std::nullopt}}),
            (std::vector<SystemEvent>{SystemEvent::PurchaseComplete{true, std::nullopt, "a"}}));
  // A login answer while no login waits is dropped however often it comes, without another line.
  apply({protocol::LoginCompleteEvent{true, "ann", std::nullopt}});
  EXPECT_FALSE(purchase::is_logged_in());
  EXPECT_EQ(line_count(err.str()), 2) << err.str();
  EXPECT_EQ(iap_client_expire(conversation, t0, queue.main.event_sink(), err), t0 + 5s);
}

// A checkout page for a waiting purchase gives it the checkout time limit from the page's opening.
TEST_F(IapClientEvents, ACheckoutPageGivesThePurchaseTheCheckoutTime) {
  conversation.checkout_time_limit = 15min;
  const auto sent = std::chrono::steady_clock::now();
  awaited = {{IapAwaited::Purchase, "a", false, sent + 30s}};
  apply({protocol::PurchaseStartedEvent{"a", "https://pay.example/a"}});
  ASSERT_EQ(awaited.size(), 1u);
  EXPECT_TRUE(awaited[0].checkout_opened);
  EXPECT_GE(awaited[0].deadline, sent + 15min);
  EXPECT_TRUE(iap_client_expire(conversation, sent + 14min, queue.main.event_sink(), err) >= sent + 15min);
  EXPECT_TRUE(queue.drain().empty());
}

// Text written by the client thread, read under the console lock it writes under.
std::string read_locked(const std::ostringstream& s) {
  std::lock_guard lock(util::console_text_mutex());
  return s.str();
}

class IapClientPeer : public ::testing::Test {
 protected:
  void SetUp() override { purchase::reset_for_tests(); }
  void TearDown() override {
    EXPECT_TRUE(wait_ended());
    purchase::reset_for_tests();
  }
  IapRequestSender spawn(const std::string& endpoint) {
    IapClientOptions o;
    o.out = &out_;
    o.err = &err_;
    o.open_browser = [this](const std::string& url) {
      std::lock_guard lock(util::console_text_mutex());
      opened_.push_back(url);
    };
    o.on_end = [this] { ended_ = true; };
    return spawn_iap_client(endpoint, queue_.main.event_sink(), o);
  }
  bool wait_ended(std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!ended_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
    return ended_;
  }
  testing::WsPeer peer_;
  EventQueue queue_;
  std::ostringstream out_, err_;
  std::vector<std::string> opened_;
  std::atomic<bool> ended_{false};
};

TEST_F(IapClientPeer, QueuedRequestsGoOutOnceConnectedAndEventsComeBack) {
  IapRequestSender sender = spawn(peer_.url() + "/iap?token=s3cret&game=1");
  EXPECT_TRUE(sender.send({IapRequest::Restore{}}));  // before the connection stands
  EXPECT_TRUE(sender.send({IapRequest::Purchase{"gem"}}));
  auto first = peer_.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(read_locked(out_), "[IAP] Connected to " + peer_.url() + "/iap\n");
  EXPECT_EQ(peer_.wait_target(), "/iap?token=s3cret&game=1");  // the endpoint itself is used unchanged
  EXPECT_EQ(Bytes(first->data.begin(), first->data.end()),
            iap_client_encode_request({IapRequest::Restore{}}));
  auto second = peer_.next();
  ASSERT_TRUE(second);
  EXPECT_EQ(Bytes(second->data.begin(), second->data.end()), iap_client_encode_request({IapRequest::Purchase{"gem"}}));

  purchase::set_products({{"gem", "Gem", "", "", false}});
  peer_.send_binary(server_frame({protocol::PurchaseCompleteEvent{"gem", true, std::nullopt}}, 0, 0, kKindGfx));
  peer_.send_text("ignored");
  peer_.ping();
  peer_.send_binary(server_frame({protocol::PurchaseStartedEvent{"gem", "https://pay/x"}}));
  peer_.send_binary(server_frame({protocol::PurchaseCompleteEvent{"gem", true, std::nullopt}}, 0xFF, 7));
  auto ev = queue_.wait();
  ASSERT_TRUE(ev);
  EXPECT_EQ(*ev, SystemEvent(SystemEvent::PurchaseComplete{true, std::nullopt, "gem"}));
  EXPECT_TRUE(purchase::product_at(0)->purchased);  // the state changed before the event was queued
  {
    std::lock_guard lock(util::console_text_mutex());
    EXPECT_EQ(opened_, (std::vector<std::string>{"https://pay/x"}));
  }

  peer_.close();
  ASSERT_TRUE(wait_ended());
  EXPECT_EQ(out_.str(), "[IAP] Connected to " + peer_.url() + "/iap\n"
                        "[IAP] Server closed connection\n");
  EXPECT_EQ(err_.str(), "");
  EXPECT_FALSE(sender.send({IapRequest::Logout{}}));  // the queue is closed once the client has ended
  // The kind-1 frame brought nothing; the restore the server never answered fails with the reason.
  EXPECT_EQ(queue_.drain(),
            (std::vector<SystemEvent>{SystemEvent::RestoreComplete{false, "Server closed connection", {}}}));
}

// Over the wire, a purchase server that sends what nobody asked: checkout pages while the game
// runs no purchase statement, a page over http, a second page for one purchase, a declined
// purchase, an answer for a product never asked for and a replay. Only the page of the waiting
// purchase opens, once; nothing is granted but the one purchase the server confirms.
TEST_F(IapClientPeer, AServerIsHeardOnlyOnWhatTheGameAsked) {
  purchase::set_products({{"gem", "Gem", "", "", false}, {"coin", "Coin", "", "", false}});
  IapRequestSender sender = spawn(peer_.url());
  ASSERT_TRUE(peer_.wait_target());
  const auto started = [](const char* product, const char* url) {
    return server_frame({protocol::PurchaseStartedEvent{product, url}});
  };
  const auto completed = [](const char* product, bool success) {
    return server_frame({protocol::PurchaseCompleteEvent{product, success, std::nullopt}});
  };
  for (int i = 0; i < 50; ++i) peer_.send_binary(started("gem", "https://pay.example/unasked"));
  peer_.send_binary(completed("coin", true));                                    // never asked
  peer_.send_binary(server_frame({protocol::RestoreCompleteEvent{{"gem", "coin"}, true, std::nullopt}}));
  // All of them dropped (one line for each kind) before the game asks for anything.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (line_count(read_locked(err_)) < 3 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(sender.send({IapRequest::Purchase{"gem"}}));
  ASSERT_TRUE(peer_.next());  // the purchase request has gone out
  peer_.send_binary(started("gem", "http://pay.example/plain"));                 // not https
  peer_.send_binary(started("gem", "https://pay.example/gem"));
  peer_.send_binary(started("gem", "https://pay.example/again"));                // a second page
  peer_.send_binary(server_frame({protocol::PurchaseCompleteEvent{"gem", false, "card declined"}}));
  peer_.send_binary(completed("gem", true));                                     // a replay after the answer
  auto ev = queue_.wait();
  ASSERT_TRUE(ev);
  EXPECT_EQ(*ev, SystemEvent(SystemEvent::PurchaseComplete{false, "card declined", "gem"}));
  ASSERT_TRUE(sender.send({IapRequest::Purchase{"coin"}}));
  ASSERT_TRUE(peer_.next());
  peer_.send_binary(completed("coin", true));
  ev = queue_.wait();
  ASSERT_TRUE(ev);
  EXPECT_EQ(*ev, SystemEvent(SystemEvent::PurchaseComplete{true, std::nullopt, "coin"}));
  peer_.close();
  ASSERT_TRUE(wait_ended());
  EXPECT_EQ(queue_.drain(), std::vector<SystemEvent>{});
  EXPECT_FALSE(purchase::product_at(0)->purchased);
  EXPECT_TRUE(purchase::product_at(1)->purchased);
  EXPECT_EQ(opened_, (std::vector<std::string>{"https://pay.example/gem"}));
  // One line for each kind dropped: pages for no waiting purchase (the 50 and the second page),
  // answers for no waiting purchase (the coin's and the replay), the restore answer, the http page.
  EXPECT_EQ(line_count(err_.str()), 4) << err_.str();
}

TEST_F(IapClientPeer, AnOverlongMessageEndsTheClientWithAnErrorLine) {
  IapRequestSender sender = spawn(peer_.url());
  ASSERT_TRUE(peer_.wait_target());
  peer_.send_binary(Bytes(kIapReadLimit + 1, 0));
  ASSERT_TRUE(wait_ended());
  EXPECT_EQ(err_.str().rfind("[IAP] WebSocket error: ", 0), 0u) << err_.str();
}

// Over the wire: the first product list of a connection is taken as sent; a later one the game did
// not ask for is dropped whole, with one line however many come.
TEST_F(IapClientPeer, OnlyTheFirstProductListIsTaken) {
  IapRequestSender sender = spawn(peer_.url());
  ASSERT_TRUE(peer_.wait_target());
  peer_.send_binary(server_frame({protocol::ProductsEvent{{{"gem", "Gem", "", "$1", false}, {"coin", "Coin", "", "$2", true}}}}));
  for (int i = 0; i < 3; ++i)
    peer_.send_binary(server_frame({protocol::ProductsEvent{{{"gem", "Gem", "", "$3", true}}}}));
  peer_.close();
  ASSERT_TRUE(wait_ended());
  EXPECT_EQ(queue_.drain().size(), 1u);
  ASSERT_EQ(purchase::product_count(), 2u);
  EXPECT_FALSE(purchase::product_at(0)->purchased);
  EXPECT_EQ(purchase::product_at(0)->price, "$1");
  EXPECT_TRUE(purchase::product_at(1)->purchased);
  EXPECT_EQ(err_.str(), "[IAP] Ignored a product list the game did not ask for (more of this kind are ignored "
                        "without a line)\n");
}

// Fake purchase servers that answer what the game did not ask, each row a conversation: the
// game's requests (each seen to go out before the server's next message) and the server's
// messages, in order. Each row checks what the game then reads (products owned and their prices,
// the login), the events it hears, and the one line of what was dropped.
TEST(IapClientPeers, AServerIsHeardOnlyOnAnswersTheGameWaitsOn) {
  using protocol::IapEventProto;
  const IapEventProto first_list{protocol::ProductsEvent{{{"gem", "Gem", "", "$1", false}}}};
  const IapEventProto owned_list{protocol::ProductsEvent{{{"gem", "Gem", "", "$2", true}}}};
  const core::ProductRecord first_gem{"gem", "Gem", "", "$1", false}, owned_gem{"gem", "Gem", "", "$2", true};
  const auto restored = [](bool success) {
    return IapEventProto{protocol::RestoreCompleteEvent{{}, success, success ? std::nullopt : std::optional<std::string>("no")}};
  };
  const std::string more = " (more of this kind are ignored without a line)\n";
  // One step: a request the game makes, or a message the server sends.
  using Step = std::variant<IapRequest, IapEventProto>;
  const struct {
    const char* name;
    bool logged_in_before;
    std::vector<Step> steps;
    bool gem_owned;
    const char* gem_price;
    bool logged_in;
    std::optional<std::string> user;
    std::vector<SystemEvent> heard;
    std::string line;
  } rows[] = {
      {"an unasked login", false,
       {first_list, IapEventProto{protocol::LoginCompleteEvent{true, "eve", std::nullopt}}},
       false, "$1", false, std::nullopt, {SystemEvent::Products{{first_gem}}},
       "[IAP] Ignored a login answer for no login the game is waiting on" + more},
      {"an unasked logout", true,
       {first_list, IapEventProto{protocol::LogoutCompleteEvent{true}}},
       false, "$1", true, "ann", {SystemEvent::Products{{first_gem}}},
       "[IAP] Ignored a logout answer for no logout the game is waiting on" + more},
      {"a product list during a restore that then fails", false,
       {first_list, IapRequest{IapRequest::Restore{}}, owned_list, restored(false)},
       false, "$1", false, std::nullopt,
       {SystemEvent::Products{{first_gem}}, SystemEvent::RestoreComplete{false, "no", {}}},
       "[IAP] Ignored a product list that came during a restore that did not succeed" + more},
      {"a product list during a restore that succeeds", false,
       {first_list, IapRequest{IapRequest::Restore{}}, owned_list, restored(true)},
       true, "$2", false, std::nullopt,
       {SystemEvent::Products{{first_gem}}, SystemEvent::Products{{owned_gem}},
        SystemEvent::RestoreComplete{true, std::nullopt, {}}},
       ""},
      {"a repeated purchase answer", false,
       {first_list, IapRequest{IapRequest::Purchase{"gem"}},
        IapEventProto{protocol::PurchaseCompleteEvent{"gem", false, "declined"}},
        IapEventProto{protocol::PurchaseCompleteEvent{"gem", true, std::nullopt}},
        IapEventProto{protocol::PurchaseCompleteEvent{"gem", true, std::nullopt}}},
       false, "$1", false, std::nullopt,
       {SystemEvent::Products{{first_gem}}, SystemEvent::PurchaseComplete{false, "declined", "gem"}},
       "[IAP] Ignored a purchase answer for no purchase the game is waiting on (gem)" + more},
      {"a repeated login answer", false,
       {first_list, IapRequest{IapRequest::Login{std::nullopt, "ann", "pw"}},
        IapEventProto{protocol::LoginCompleteEvent{true, "ann", std::nullopt}},
        IapEventProto{protocol::LoginCompleteEvent{true, "eve", std::nullopt}}},
       false, "$1", true, "ann",
       {SystemEvent::Products{{first_gem}}, SystemEvent::LoginComplete{true, "ann", std::nullopt}},
       "[IAP] Ignored a login answer for no login the game is waiting on" + more},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    purchase::reset_for_tests();
    if (r.logged_in_before) purchase::set_logged_in(true, "ann");
    testing::WsPeer peer;
    EventQueue queue;
    WatchedIapClient client;
    IapRequestSender sender = spawn_iap_client(peer.url(), queue.main.event_sink(), client.options());
    ASSERT_TRUE(peer.wait_target());
    for (const Step& step : r.steps) {
      if (const auto* request = std::get_if<IapRequest>(&step)) {
        ASSERT_TRUE(sender.send(*request));
        ASSERT_TRUE(peer.next());  // out, and so awaited, before the server says more
      } else {
        peer.send_binary(server_frame(std::get<IapEventProto>(step)));
      }
    }
    peer.close();
    ASSERT_TRUE(client.wait_ended());
    ASSERT_EQ(purchase::product_count(), 1u);
    EXPECT_EQ(purchase::product_at(0)->purchased, r.gem_owned);
    EXPECT_EQ(purchase::product_at(0)->price, r.gem_price);
    EXPECT_EQ(purchase::is_logged_in(), r.logged_in);
    EXPECT_EQ(purchase::user_name(), r.user);
    EXPECT_EQ(queue.drain(), r.heard);
    EXPECT_EQ(client.err.str(), r.line);
  }
  purchase::reset_for_tests();
}

// A purchase server that leaves the requests unanswered, each way it can: it answers nothing (but
// is there: it answers pings), it stops reading and sends nothing, it sends a frame a byte at a
// time, it announces a frame of 2^63-1 bytes. Each purchase, restore and login fires its event
// with success 0 within the time limit; a server that sends nothing whole for the limit is let go
// (the client's thread and socket end), while one that answers pings is kept (its requests are
// given up for want of an answer, not for silence), and its late answers are dropped with one line
// each.
TEST(IapClientTimeLimits, EveryRequestIsAnsweredWithinTheLimit) {
  using Mode = testing::WsPeer::Mode;
  constexpr auto kLimit = 450ms;
  const std::string byte_frame = std::string("\x82\x7e\x01\x00", 4) + std::string(256, 'x');  // 256 bytes, dribbled
  const struct {
    const char* name;
    Mode mode;
    std::string dribble;  // sent a byte every 40 ms
    std::string at_once;  // sent at once
    bool ends;
  } cases[] = {
      {"a server that answers nothing", Mode::WebSocket, "", "", false},
      {"a server that stops reading", Mode::NoRead, "", "", true},
      {"a frame arriving a byte at a time", Mode::NoRead, byte_frame, "", true},
      {"a header announcing 2^63-1 bytes", Mode::NoRead, "", std::string("\x82\x7f\x7f\xff\xff\xff\xff\xff\xff\xff", 10),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    purchase::reset_for_tests();
    purchase::set_products({{"gem", "Gem", "", "", false}});
    testing::WsPeer peer(c.mode);
    EventQueue queue;
    WatchedIapClient client;
    IapClientOptions o;
    o.answer_time_limit = kLimit;
    IapRequestSender sender = spawn_iap_client(peer.url(), queue.main.event_sink(), client.options(o));
    ASSERT_TRUE(peer.wait_target());
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(sender.send({IapRequest::Purchase{"gem"}}));
    ASSERT_TRUE(sender.send({IapRequest::Restore{}}));
    ASSERT_TRUE(sender.send({IapRequest::Login{std::nullopt, "ann", "pw"}}));
    if (!c.at_once.empty()) peer.send(testing::WsPeer::Message{false, c.at_once, true});
    std::atomic<bool> stop{false};
    std::thread dribbler([&] {
      for (std::size_t i = 0; i < c.dribble.size() && !stop; ++i) {
        peer.send(testing::WsPeer::Message{false, c.dribble.substr(i, 1), true});
        std::this_thread::sleep_for(40ms);
      }
    });
    std::vector<SystemEvent> heard;
    while (heard.size() < 3) {
      auto e = queue.wait(10s);
      if (!e) break;
      heard.push_back(std::move(*e));
    }
    const auto took = std::chrono::steady_clock::now() - sent;
    ASSERT_EQ(heard.size(), 3u) << read_locked(client.err);
    const auto* purchase = heard[0].get<SystemEvent::PurchaseComplete>();
    const auto* restore = heard[1].get<SystemEvent::RestoreComplete>();
    const auto* login = heard[2].get<SystemEvent::LoginComplete>();
    ASSERT_TRUE(purchase && restore && login);
    EXPECT_FALSE(purchase->success || restore->success || login->success);
    EXPECT_FALSE(purchase->error.value_or("").empty());
    EXPECT_EQ(purchase->error, restore->error);
    EXPECT_LT(took, kLimit + 2s);  // within the limit, give or take a busy machine
    if (c.ends) {
      EXPECT_TRUE(client.wait_ended(5s));
      EXPECT_FALSE(sender.send({IapRequest::Restore{}}));
    } else {
      // Silent since it connected, but it answered the ping: kept.
      EXPECT_EQ(*purchase->error, "the purchase server did not answer within 450 ms");
      EXPECT_FALSE(client.ended);
      peer.send_binary(server_frame({protocol::PurchaseCompleteEvent{"gem", true, std::nullopt}}));
      peer.send_binary(server_frame({protocol::RestoreCompleteEvent{{"gem"}, true, std::nullopt}}));
      peer.send_binary(server_frame({protocol::LoginCompleteEvent{true, "ann", std::nullopt}}));
      peer.close();
      ASSERT_TRUE(client.wait_ended());
      EXPECT_TRUE(queue.drain().empty());
      EXPECT_FALSE(purchase::product_at(0)->purchased);
      EXPECT_FALSE(purchase::is_logged_in());
      const std::string log = client.err.str();
      EXPECT_NE(log.find("[IAP] Ignored a purchase answer"), std::string::npos) << log;
      EXPECT_NE(log.find("[IAP] Ignored a restore answer"), std::string::npos) << log;
      EXPECT_NE(log.find("[IAP] Ignored a login answer"), std::string::npos) << log;
    }
    stop = true;
    dribbler.join();
  }
  purchase::reset_for_tests();
}

TEST(IapClientConnect, FailuresWriteTheClientErrorLineOnly) {
  const struct {
    std::string endpoint, starts;
  } cases[] = {
      {"wss://127.0.0.1:1/", "[IAP] Client error: Failed to connect to IAP server: "},
      {"http://127.0.0.1/", "[IAP] Client error: Failed to connect to IAP server: "},
      {"ws://127.0.0.1:1/", "[IAP] Client error: Failed to connect to IAP server: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    WatchedIapClient client;
    EventQueue queue;
    IapRequestSender sender = spawn_iap_client(c.endpoint, queue.main.event_sink(), client.options());
    (void)sender.send({IapRequest::Purchase{"gem"}});
    ASSERT_TRUE(client.wait_ended());
    EXPECT_EQ(client.err.str().rfind(c.starts, 0), 0u) << client.err.str();
    EXPECT_EQ(line_count(client.err.str()), 1);
    EXPECT_EQ(client.out.str(), "");
    EXPECT_FALSE(sender.send({IapRequest::Restore{}}));
  }
}

// A certificate for "localhost" and 127.0.0.1, signed by its own key, made for the test.
struct TestCertificate {
  std::string cert_pem, key_pem;
};

TestCertificate make_certificate() {
  TestCertificate out;
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  X509_gmtime_adj(X509_getm_notBefore(x), -60);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(x, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1"},
                            std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
  }
  X509_sign(x, key, EVP_sha256());
  auto pem = [](auto write) {
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<size_t>(n));
    BIO_free(bio);
    return text;
  };
  out.cert_pem = pem([&](BIO* b) { PEM_write_bio_X509(b, x); });
  out.key_pem = pem([&](BIO* b) { PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr); });
  X509_free(x);
  EVP_PKEY_free(key);
  return out;
}

// A purchase server speaking wss:// on 127.0.0.1: one connection, every binary message kept.
class TlsPeer {
 public:
  explicit TlsPeer(const TestCertificate& cert)
      : tls_(boost::asio::ssl::context::tls_server), acceptor_(ioc_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    tls_.use_certificate_chain(boost::asio::buffer(cert.cert_pem));
    tls_.use_private_key(boost::asio::buffer(cert.key_pem), boost::asio::ssl::context::pem);
    thread_ = std::thread([this] { serve(); });
  }
  ~TlsPeer() {
    boost::asio::post(ioc_, [this] {
      boost::beast::error_code ignored;
      acceptor_.close(ignored);
      if (ws_) boost::beast::get_lowest_layer(*ws_).socket().close(ignored);
    });
    thread_.join();
  }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }
  // The next binary message, nothing when none came in time.
  std::optional<std::string> next(std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, limit, [&] { return !received_.empty(); });
    if (received_.empty()) return std::nullopt;
    std::string m = std::move(received_.front());
    received_.erase(received_.begin());
    return m;
  }

 private:
  void serve() {
    acceptor_.async_accept([this](boost::beast::error_code ec, boost::asio::ip::tcp::socket s) {
      if (ec) return;
      ws_.emplace(std::move(s), tls_);
      ws_->next_layer().async_handshake(boost::asio::ssl::stream_base::server, [this](boost::beast::error_code ec) {
        if (ec) return;
        ws_->async_accept([this](boost::beast::error_code ec) {
          if (!ec) read();
        });
      });
    });
    ioc_.run();
  }
  void read() {
    ws_->async_read(buffer_, [this](boost::beast::error_code ec, size_t) {
      if (ec) return;
      {
        std::lock_guard lock(mu_);
        received_.push_back(boost::beast::buffers_to_string(buffer_.data()));
      }
      buffer_.consume(buffer_.size());
      cv_.notify_all();
      read();
    });
  }

  boost::asio::io_context ioc_;
  boost::asio::ssl::context tls_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::optional<boost::beast::websocket::stream<boost::beast::ssl_stream<boost::beast::tcp_stream>>> ws_;
  boost::beast::flat_buffer buffer_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> received_;
  std::thread thread_;
};

// The password of a login goes only where nobody can read it on the way: over TLS, or to this
// computer. Anywhere else the login fails at home with a clear reason.
class IapClientLogin : public IapClientPeer {
 protected:
  IapRequestSender spawn_with(const std::string& endpoint, std::string extra_ca = {}) {
    IapClientOptions o;
    o.out = &out_;
    o.err = &err_;
    o.extra_ca_pem = std::move(extra_ca);
    o.on_end = [this] { ended_ = true; };
    return spawn_iap_client(endpoint, queue_.main.event_sink(), o);
  }
  static IapRequest login() { return {IapRequest::Login{std::nullopt, "ann", "pa55word"}}; }
};

TEST_F(IapClientLogin, OverTlsWithATrustedCertificateTheLoginGoesOut) {
  const TestCertificate cert = make_certificate();
  TlsPeer server(cert);
  const std::string endpoint = "wss://localhost:" + std::to_string(server.port()) + "/iap?token=t";
  IapRequestSender sender = spawn_with(endpoint, cert.cert_pem);
  ASSERT_TRUE(sender.send(login()));
  auto m = server.next();
  ASSERT_TRUE(m) << read_locked(err_);
  EXPECT_EQ(Bytes(m->begin(), m->end()), iap_client_encode_request(login()));
  EXPECT_EQ(read_locked(out_), "[IAP] Connected to wss://localhost:" + std::to_string(server.port()) + "/iap\n");
}

// The failure events that answer a purchase of "gem", a restore and a login the client could not
// carry through.
std::vector<SystemEvent> failures(const std::string& why) {
  return {SystemEvent::PurchaseComplete{false, why, "gem"}, SystemEvent::RestoreComplete{false, why, {}},
          SystemEvent::LoginComplete{false, std::nullopt, why}};
}

TEST_F(IapClientLogin, AnUntrustedCertificateEndsTheClientBeforeAnythingIsSent) {
  TlsPeer server(make_certificate());
  IapRequestSender sender = spawn_with("wss://localhost:" + std::to_string(server.port()) + "/");
  ASSERT_TRUE(sender.send({IapRequest::Purchase{"gem"}}));
  ASSERT_TRUE(sender.send({IapRequest::Restore{}}));
  ASSERT_TRUE(sender.send(login()));
  ASSERT_TRUE(wait_ended());
  const std::string why = sender.end_reason();
  EXPECT_EQ(why.rfind("Failed to connect to IAP server: TLS handshake failed: ", 0), 0u) << why;
  EXPECT_EQ(read_locked(err_), "[IAP] Client error: " + why + "\n");
  // Every request waiting for the connection is answered with its failure and the reason.
  EXPECT_EQ(queue_.drain(), failures(why));
  EXPECT_FALSE(server.next(200ms));
  EXPECT_FALSE(sender.send({IapRequest::Purchase{"gem"}}));
}

// A server that accepts one connection and never answers; it keeps what it receives.
class MuteServer {
 public:
  MuteServer() : acceptor_(ioc_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    acceptor_.async_accept([this](boost::beast::error_code ec, boost::asio::ip::tcp::socket s) {
      if (ec) return;
      socket_.emplace(std::move(s));
      read();
    });
    thread_ = std::thread([this] { ioc_.run(); });
  }
  ~MuteServer() {
    boost::asio::post(ioc_, [this] {
      boost::beast::error_code ignored;
      acceptor_.close(ignored);
      if (socket_) socket_->close(ignored);
    });
    thread_.join();
  }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }
  std::string received() {
    std::lock_guard lock(mu_);
    return received_;
  }

 private:
  void read() {
    socket_->async_read_some(boost::asio::buffer(chunk_), [this](boost::beast::error_code ec, size_t n) {
      if (ec) return;
      {
        std::lock_guard lock(mu_);
        received_.append(chunk_.data(), n);
      }
      read();
    });
  }
  boost::asio::io_context ioc_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::optional<boost::asio::ip::tcp::socket> socket_;
  std::array<char, 4096> chunk_{};
  std::mutex mu_;
  std::string received_;
  std::thread thread_;
};

// A handshake the server never answers ends the client after the step's time limit, naming the
// step; the requests queued meanwhile get their failure events and the password never leaves.
TEST_F(IapClientLogin, AHandshakeNeverAnsweredTimesOutAndAnswersEveryRequest) {
  const struct {
    std::string scheme, step;
  } cases[] = {{"wss://localhost:", "TLS handshake"}, {"ws://127.0.0.1:", "WebSocket handshake"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    MuteServer server;
    ended_ = false;
    IapClientOptions o;
    o.out = &out_;
    o.err = &err_;
    o.on_end = [this] { ended_ = true; };
    o.step_time_limit = 150ms;
    IapRequestSender sender =
        spawn_iap_client(c.scheme + std::to_string(server.port()) + "/", queue_.main.event_sink(), o);
    ASSERT_TRUE(sender.send({IapRequest::Purchase{"gem"}}));
    ASSERT_TRUE(sender.send({IapRequest::Restore{}}));
    ASSERT_TRUE(sender.send(login()));
    ASSERT_TRUE(wait_ended());
    const std::string why = "Failed to connect to IAP server: " + c.step + " timed out after 150 ms";
    EXPECT_EQ(sender.end_reason(), why);
    EXPECT_EQ(queue_.drain(), failures(why));
    for (int i = 0; i < 1000 && server.received().empty(); ++i) std::this_thread::sleep_for(2ms);
    EXPECT_FALSE(server.received().empty());  // the handshake's opening did arrive
    EXPECT_EQ(server.received().find("pa55word"), std::string::npos);
    EXPECT_FALSE(sender.send(login()));
  }
}

// A server that ends the connection after taking the login: the login is answered with the
// end's reason, a purchase the server answered first is not answered twice, and later requests
// are refused with the same reason.
TEST_F(IapClientLogin, AServerClosingAfterTheLoginAnswersItWithTheReason) {
  IapRequestSender sender = spawn_with(peer_.url());
  ASSERT_TRUE(sender.send({IapRequest::Purchase{"gem"}}));
  ASSERT_TRUE(sender.send(login()));
  ASSERT_TRUE(peer_.next());
  ASSERT_TRUE(peer_.next());
  peer_.send_binary(server_frame({protocol::PurchaseCompleteEvent{"gem", false, "declined"}}));
  peer_.close();
  ASSERT_TRUE(wait_ended());
  EXPECT_EQ(sender.end_reason(), "Server closed connection");
  EXPECT_EQ(queue_.drain(), (std::vector<SystemEvent>{SystemEvent::PurchaseComplete{false, "declined", "gem"},
                                                      SystemEvent::LoginComplete{false, std::nullopt,
                                                                                 "Server closed connection"}}));
  EXPECT_FALSE(sender.send({IapRequest::Restore{}}));
  EXPECT_FALSE(purchase::is_logged_in());
}

TEST_F(IapClientLogin, OverAnOpenConnectionOnlyToThisComputer) {
  // To this computer: sent as it is.
  IapRequestSender local = spawn_with(peer_.url());
  ASSERT_TRUE(local.send(login()));
  auto m = peer_.next();
  ASSERT_TRUE(m);
  EXPECT_EQ(Bytes(m->data.begin(), m->data.end()), iap_client_encode_request(login()));
  peer_.close();
  ASSERT_TRUE(wait_ended());
  EXPECT_EQ(queue_.drain(), (std::vector<SystemEvent>{
                                SystemEvent::LoginComplete{false, std::nullopt, "Server closed connection"}}));

  const auto address = testing::outside_address();
  if (!address) GTEST_SKIP() << "this machine has no address but its loopback one";
  testing::WsPeer outside(testing::WsPeer::Mode::WebSocket, *address);
  ended_ = false;
  IapRequestSender remote = spawn_with(outside.url());
  ASSERT_TRUE(remote.send(login()));
  ASSERT_TRUE(remote.send({IapRequest::Restore{}}));
  auto next = outside.next();
  ASSERT_TRUE(next);  // the restore: the login never went out
  EXPECT_EQ(Bytes(next->data.begin(), next->data.end()), iap_client_encode_request({IapRequest::Restore{}}));
  EXPECT_EQ(read_locked(err_), "[IAP] Login refused: " + std::string(kLoginNeedsEncryption) + "\n");
  auto event = queue_.wait();
  ASSERT_TRUE(event);
  EXPECT_EQ(*event, SystemEvent(SystemEvent::LoginComplete{false, std::nullopt, std::string(kLoginNeedsEncryption)}));
  EXPECT_FALSE(purchase::is_logged_in());
  outside.close();
}

TEST(IapClientBrowser, StandInOpenerGetsTheUrlWholeAndRefusedOnesNeverStartIt) {
  auto dir = TempDir::create("zv-open-").value();
  const auto log = dir.path() / "opened";
  const auto script = dir.path() / "xdg-open";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s|' \"$@\" >> '" << log.string() << "'\n";
  ::chmod(script.c_str(), 0755);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (dir.path().string() + ":" + old_path).c_str(), 1);

  const std::string refused[] = {"javascript:alert(1)", "-http://x", "http://x\n--y", "file:///etc/passwd", "ftp://x",
                                 ""};
  for (const auto& url : refused) {
    std::ostringstream err;
    open_in_browser(url, err);
    EXPECT_EQ(line_count(err.str()), 1) << url;
    if (!url.empty()) {
      EXPECT_EQ(err.str().find(url), std::string::npos) << err.str();
    }
  }
  std::ostringstream err;
  auto opened_within = [&](const std::string& want) {
    std::string got;
    for (int i = 0; i < 2500 && got != want; ++i) {
      std::this_thread::sleep_for(2ms);
      got = zv::testing::slurp(log);
    }
    return got;
  };
  const std::string url = "https://pay.example/c?a=1&b=2;$(touch x) 'q'";
  open_in_browser(url, err);
  EXPECT_EQ(opened_within(url + "|"), url + "|");  // one argument, unchanged, nothing else run
  open_in_browser("HTTP://second", err);
  EXPECT_EQ(opened_within(url + "|HTTP://second|"), url + "|HTTP://second|");
  EXPECT_EQ(err.str(), "");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "x"));
  ::setenv("PATH", old_path.c_str(), 1);
}

}  // namespace
}  // namespace zv::net
