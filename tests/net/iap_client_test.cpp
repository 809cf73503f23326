// The purchase server's client: request bytes, event handling, and the connection against an
// in-process WebSocket peer on 127.0.0.1.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/purchase.h"
#include "net/iap_client.h"
#include "support/remote_frames.h"
#include "support/slurp.h"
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
    iap_client_apply_event(std::move(e), queue.main.event_sink(), [this](const std::string& u) { opened.push_back(u); },
                           err);
    return queue.drain();
  }
  EventQueue queue;
  std::vector<std::string> opened;
  std::ostringstream err;
};

TEST_F(IapClientEvents, StateChangesThenQueuedEvents) {
  EXPECT_TRUE(apply({}).empty());

  auto restored = apply({protocol::RestoreCompleteEvent{{"a", "b"}, false, std::nullopt}});
  EXPECT_TRUE(purchase::product_at(0)->purchased);  // whatever success says
  EXPECT_TRUE(purchase::product_at(1)->purchased);
  EXPECT_EQ(restored, (std::vector<SystemEvent>{SystemEvent::RestoreComplete{false, std::nullopt, {"a", "b"}}}));

  auto refused = apply({protocol::PurchaseCompleteEvent{"c", false, "declined"}});
  EXPECT_EQ(refused, (std::vector<SystemEvent>{SystemEvent::PurchaseComplete{false, "declined", "c"}}));

  auto started = apply({protocol::PurchaseStartedEvent{"a", "https://pay/c?x=1&y=2"}});
  EXPECT_TRUE(started.empty());
  EXPECT_EQ(opened, (std::vector<std::string>{"https://pay/c?x=1&y=2"}));

  EXPECT_EQ(apply({protocol::LoginRequiredEvent{"a"}}),
            (std::vector<SystemEvent>{SystemEvent::LoginRequired{"a"}}));

  apply({protocol::LoginCompleteEvent{false, "x", "bad"}});
  EXPECT_FALSE(purchase::is_logged_in());
  apply({protocol::LoginCompleteEvent{true, "ann", std::nullopt}});
  EXPECT_EQ(purchase::user_name(), "ann");
  auto out = apply({protocol::LogoutCompleteEvent{false}});
  EXPECT_FALSE(purchase::is_logged_in());
  EXPECT_EQ(out, (std::vector<SystemEvent>{SystemEvent::LogoutComplete{false}}));

  EXPECT_TRUE(apply({protocol::ErrorEvent{"E1", "boom"}}).empty());
  EXPECT_EQ(err.str(), "[IAP] Server error: E1 - boom\n");

  auto products = apply({protocol::ProductsEvent{{{"p", "P", "d", "$1", true}}}});
  EXPECT_TRUE(purchase::is_available());
  ASSERT_EQ(purchase::product_count(), 1u);
  EXPECT_TRUE(purchase::product_at(0)->purchased);  // as the server sent it
  EXPECT_EQ(products,
            (std::vector<SystemEvent>{SystemEvent::Products{{core::ProductRecord{"p", "P", "d", "$1", true}}}}));
  apply({protocol::ProductsEvent{}});
  EXPECT_EQ(purchase::product_count(), 0u);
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
  EXPECT_EQ(read_locked(out_), "[IAP] Connected to " + peer_.url() + "/iap?token=<redacted>&game=1\n");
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
  EXPECT_EQ(out_.str(), "[IAP] Connected to " + peer_.url() + "/iap?token=<redacted>&game=1\n"
                        "[IAP] Server closed connection\n");
  EXPECT_EQ(err_.str(), "");
  EXPECT_FALSE(sender.send({IapRequest::Logout{}}));  // the queue is closed once the client has ended
  EXPECT_TRUE(queue_.drain().empty());  // the kind-1 frame brought nothing
}

TEST_F(IapClientPeer, AnOverlongMessageEndsTheClientWithAnErrorLine) {
  IapRequestSender sender = spawn(peer_.url());
  ASSERT_TRUE(peer_.wait_target());
  peer_.send_binary(Bytes(kIapReadLimit + 1, 0));
  ASSERT_TRUE(wait_ended());
  EXPECT_EQ(err_.str().rfind("[IAP] WebSocket error: ", 0), 0u) << err_.str();
}

TEST(IapClientConnect, FailuresWriteTheClientErrorLineOnly) {
  const struct {
    std::string endpoint, starts;
  } cases[] = {
      {"wss://127.0.0.1:1/", "[IAP] Client error: Failed to connect to IAP server: TLS support is not available"},
      {"http://127.0.0.1/", "[IAP] Client error: Failed to connect to IAP server: "},
      {"ws://127.0.0.1:1/", "[IAP] Client error: Failed to connect to IAP server: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    std::ostringstream out, err;
    std::atomic<bool> ended{false};
    EventQueue queue;
    IapClientOptions o;
    o.out = &out;
    o.err = &err;
    o.on_end = [&] { ended = true; };
    IapRequestSender sender = spawn_iap_client(c.endpoint, queue.main.event_sink(), o);
    (void)sender.send({IapRequest::Purchase{"gem"}});
    for (int i = 0; i < 5000 && !ended; ++i) std::this_thread::sleep_for(2ms);
    ASSERT_TRUE(ended);
    EXPECT_EQ(err.str().rfind(c.starts, 0), 0u) << err.str();
    EXPECT_EQ(line_count(err.str()), 1);
    EXPECT_EQ(out.str(), "");
    EXPECT_FALSE(sender.send({IapRequest::Restore{}}));
  }
}

TEST(IapClientRedaction, SecretsNeverPrinted) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"ws://h:1/p", "ws://h:1/p"},
      {"ws://user:pw@h/p?token=t&Password=x&name=n#f", "ws://<redacted>@h/p?token=<redacted>&Password=<redacted>&name=n#f"},
      {"ws://h/?api_key=k;key=v&flag", "ws://h/?api_key=<redacted>;key=<redacted>&flag"},
      {"ws://h/@x", "ws://h/@x"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_endpoint(c.in), c.out);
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
