// The client against an in-process WebSocket peer on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "net/remote_client.h"
#include "support/remote_frames.h"
#include "support/outside_address.h"
#include "support/ws_peer.h"

namespace zv::net {
namespace {

using testing::WsPeer;
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// Waits (bounded) for the next message the client has taken in.
std::optional<RemoteMessage> recv_within(RemoteClient& c, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (auto m = c.try_recv()) return m;
    std::this_thread::sleep_for(1ms);
  }
  return std::nullopt;
}

Bytes head(const std::string& message, size_t n) {
  return Bytes(message.begin(), message.begin() + static_cast<std::ptrdiff_t>(std::min(n, message.size())));
}

class RemoteClientPeer : public ::testing::Test {
 protected:
  std::unique_ptr<RemoteClient> connect(const std::optional<std::string>& token = std::nullopt,
                                        const std::optional<std::string>& name = std::nullopt) {
    RemoteClientOptions o;
    o.log = &log_;
    auto c = RemoteClient::connect(peer_.url(), token, name, o);
    EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error());
    return c.ok() ? std::move(c).value() : nullptr;
  }
  WsPeer peer_;
  std::ostringstream log_;
};

TEST_F(RemoteClientPeer, SendOperationsFrameTheirBytes) {
  auto client = connect();
  ASSERT_TRUE(client);
  client->send_ready(std::nullopt, std::nullopt, std::nullopt);
  client->send_event(gfx::GfxEvent(gfx::GfxEvent::MouseMove{5, 6}));
  client->send_response(gfx::GfxEvent(gfx::GfxEvent::Ack{}), 7);
  client->send_audio_response(audio::AudioEvent(audio::AudioEvent::MmlPlayingState{false}), 7);

  auto ready = peer_.next();
  ASSERT_TRUE(ready);
  EXPECT_TRUE(ready->text);
  EXPECT_EQ(ready->data, R"({"cache_manifest":null,"cart_game_id":null,"cart_version":null,"type":"ready"})");

  auto ev = peer_.next();
  ASSERT_TRUE(ev && !ev->text);
  EXPECT_EQ(head(ev->data, 6), (Bytes{0x04, 0x01, 0, 0, 0, 0}));
  auto f = testing::frame_of(ev->data);
  ASSERT_TRUE(f);
  auto decoded = protocol::decode_gfx_event(f->payload);
  ASSERT_TRUE(decoded.ok());
  auto* mm = std::get_if<gfx::GfxEvent::MouseMove>(&decoded->event);
  ASSERT_NE(mm, nullptr);
  EXPECT_EQ(mm->x, 5);
  EXPECT_EQ(mm->y, 6);

  auto resp = peer_.next();
  ASSERT_TRUE(resp);
  EXPECT_EQ(head(resp->data, 6), (Bytes{0x01, 0x01, 0x07, 0, 0, 0}));
  auto aresp = peer_.next();
  ASSERT_TRUE(aresp);
  EXPECT_EQ(head(aresp->data, 6), (Bytes{0x01, 0x02, 0x07, 0, 0, 0}));
  auto af = testing::frame_of(aresp->data);
  ASSERT_TRUE(af);
  auto adecoded = protocol::decode_audio_event(af->payload);
  ASSERT_TRUE(adecoded.ok());
}

TEST_F(RemoteClientPeer, TenThousandSendsArriveInOrder) {
  auto client = connect();
  ASSERT_TRUE(client);
  constexpr int kCount = 10000;
  for (int i = 0; i < kCount; ++i) client->send_event(gfx::GfxEvent(gfx::GfxEvent::MouseMove{i, -i}));
  for (int i = 0; i < kCount; ++i) {
    auto m = peer_.next();
    ASSERT_TRUE(m) << "message " << i;
    auto f = testing::frame_of(m->data);
    ASSERT_TRUE(f);
    auto e = protocol::decode_gfx_event(f->payload);
    ASSERT_TRUE(e.ok());
    auto* mm = std::get_if<gfx::GfxEvent::MouseMove>(&e->event);
    ASSERT_NE(mm, nullptr);
    ASSERT_EQ(mm->x, i);
  }
}

TEST_F(RemoteClientPeer, ServerMessagesDecodedDroppedAndEndedOnce) {
  auto client = connect();
  ASSERT_TRUE(client);
  ASSERT_TRUE(peer_.wait_target());
  peer_.send_binary(Bytes{1, 2, 3});  // no frame
  peer_.send_binary(RemoteFrame{0x02, 6, 4, {}}.encode());  // purchase kind on the remote connection
  peer_.send_binary(RemoteFrame{0x02, kKindGfx, 5, {0xFF, 0xFF}}.encode());  // no command inside
  peer_.ping();
  peer_.send_binary(testing::server_gfx_frame({protocol::ClsCmd{}}, 0x02, 9));
  peer_.send_text("hello");
  peer_.close();

  auto m1 = recv_within(*client);
  ASSERT_TRUE(m1);
  auto* g = std::get_if<RemoteGfx>(&*m1);
  ASSERT_NE(g, nullptr) << "index " << m1->index();
  EXPECT_EQ(g->request_id, 9u);
  EXPECT_TRUE(g->expects_reply);
  EXPECT_TRUE(g->command.is<gfx::GfxCommand::Cls>());

  auto m2 = recv_within(*client);
  ASSERT_TRUE(m2);
  auto* t = std::get_if<RemoteControl>(&*m2);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->text, "hello");

  auto m3 = recv_within(*client);
  ASSERT_TRUE(m3);
  EXPECT_TRUE(std::holds_alternative<RemoteDisconnected>(*m3));
  EXPECT_FALSE(recv_within(*client, 200ms));
  client->send_event(gfx::GfxEvent(gfx::GfxEvent::Ack{}));  // dropped without failing
  EXPECT_FALSE(client->try_recv());
  EXPECT_EQ(log_.str(), "[remote] Connected to server\n[remote] Server disconnected\n");
}

TEST_F(RemoteClientPeer, DroppingTheClientSendsTheCloseMessageAfterQueuedMessages) {
  auto client = connect();
  ASSERT_TRUE(client);
  client->send_text("last words");
  client.reset();
  auto m = peer_.next();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->data, "last words");
  EXPECT_TRUE(peer_.wait_closed_by_client());
}

TEST_F(RemoteClientPeer, TokenNeverLoggedAndNameCannotSplitTheRequest) {
  auto client = connect(std::string("SECRET"), std::string("A B\r\nX-Evil: 1&k"));
  ASSERT_TRUE(client);
  auto target = peer_.wait_target();
  ASSERT_TRUE(target);
  EXPECT_EQ(*target, "/?token=SECRET&name=A%20B%0D%0AX-Evil:%201&k");
  EXPECT_EQ(log_.str().find("SECRET"), std::string::npos) << log_.str();
  // The runner names the server it connects to; the client does not name it a second time.
  EXPECT_EQ(log_.str().find(peer_.url()), std::string::npos) << log_.str();
}

TEST(RemoteClientLimits, OversizeMessageEndsTheSessionLikeAReadError) {
  WsPeer peer;
  std::ostringstream log;
  RemoteClientOptions o;
  o.log = &log;
  o.read_limit = 1024;
  auto client = RemoteClient::connect(peer.url(), std::nullopt, std::nullopt, o);
  ASSERT_TRUE(client.ok());
  ASSERT_TRUE(peer.wait_target());
  peer.send_binary(Bytes(4096, 0));
  auto m = recv_within(**client);
  ASSERT_TRUE(m);
  EXPECT_TRUE(std::holds_alternative<RemoteDisconnected>(*m));
  EXPECT_NE(log.str().find("[remote] WebSocket error: "), std::string::npos) << log.str();
}

// RFC 6455 lets a server send its close message and keep the connection open: reading ends at
// once anyway, and the client lets go of the connection itself.
TEST(RemoteClientEnd, ACloseMessageEndsReadingAtOnceWhileTheServerHoldsTheConnection) {
  WsPeer peer(WsPeer::Mode::NoRead);
  std::ostringstream log;
  RemoteClientOptions o;
  o.log = &log;
  auto client = RemoteClient::connect(peer.url(), std::nullopt, std::nullopt, o);
  ASSERT_TRUE(client.ok());
  ASSERT_TRUE(peer.wait_target());
  peer.send_binary(testing::server_gfx_frame({protocol::ClsCmd{}}));
  peer.close_and_hold();
  const auto start = std::chrono::steady_clock::now();
  auto first = recv_within(**client);
  ASSERT_TRUE(first) << log.str();
  EXPECT_TRUE(std::holds_alternative<RemoteGfx>(*first));
  auto second = recv_within(**client);
  ASSERT_TRUE(second);
  EXPECT_TRUE(std::holds_alternative<RemoteDisconnected>(*second));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  client.value()->shutdown(2s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);  // the held connection is not waited for
  EXPECT_FALSE(client.value()->try_recv());
  EXPECT_EQ(log.str(), "[remote] Connected to server\n[remote] Server disconnected\n");
}

// Messages for a server that reads none of them wait in a bounded queue; once it is full the
// session ends with a line that says why.
TEST(RemoteClientEnd, AServerThatStopsReadingIsDisconnected) {
  WsPeer peer(WsPeer::Mode::NoRead);
  std::ostringstream log;
  RemoteClientOptions o;
  o.log = &log;
  o.write_stall = 500ms;
  auto client = RemoteClient::connect(peer.url(), std::nullopt, std::nullopt, o);
  ASSERT_TRUE(client.ok());
  ASSERT_TRUE(peer.wait_target());
  const Bytes message(16 * 1024, 7);
  bool ended = false;
  const auto start = std::chrono::steady_clock::now();
  // The player goes on sending, as it does every frame, until the session gives up.
  for (int i = 0; !ended && std::chrono::steady_clock::now() - start < 30s; ++i) {
    client.value()->send_binary(message);
    if (i % 16 == 0) std::this_thread::sleep_for(2ms);
    while (auto m = client.value()->try_recv()) ended = ended || std::holds_alternative<RemoteDisconnected>(*m);
  }
  EXPECT_TRUE(ended);
  EXPECT_NE(log.str().find("[remote] The server has stopped reading ("), std::string::npos) << log.str();
  EXPECT_NE(log.str().find(" messages wait unsent); disconnecting\n"), std::string::npos) << log.str();
}

TEST(RemoteClientConnect, AnAbandonedConnectReturnsAtOnce) {
  WsPeer silent(WsPeer::Mode::Silent);
  std::ostringstream log;
  RemoteClientOptions o;
  o.log = &log;
  std::atomic<bool> give_up{false};
  o.cancelled = [&] { return give_up.load(); };
  std::thread quitter([&] {
    silent.wait_accepted();
    give_up = true;
  });
  const auto start = std::chrono::steady_clock::now();
  auto r = RemoteClient::connect(silent.url(), std::nullopt, std::nullopt, o);
  quitter.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kConnectCancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // the deadline is 30 s
}

TEST(RemoteClientConnect, FailuresReportWithinTheDeadline) {
  // A port nobody listens on: bind one, learn it, close it.
  uint16_t closed_port = 0;
  {
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::acceptor a(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
    closed_port = a.local_endpoint().port();
  }
  WsPeer plain;
  WsPeer silent(WsPeer::Mode::Silent);
  const std::string closed = "ws://127.0.0.1:" + std::to_string(closed_port);
  const std::string secure = "wss://127.0.0.1:" + std::to_string(plain.port());
  struct Case {
    const char* name;
    std::string url;
    std::string error;
  } cases[] = {
      {"closed port", closed, "WebSocket connection failed: "},
      {"wss", secure, "WebSocket connection failed: TLS support is not available"},
      {"silent server", silent.url(), "WebSocket connection failed: timed out"},
      {"other scheme", "http://127.0.0.1:1/", "WebSocket connection failed: URL error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream log;
    RemoteClientOptions o;
    o.log = &log;
    o.connect_deadline = 500ms;
    auto r = RemoteClient::connect(c.url, std::string("SECRET"), std::nullopt, o);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
    EXPECT_EQ(r.error().find("SECRET"), std::string::npos);
    EXPECT_EQ(log.str().find("SECRET"), std::string::npos);
  }
  EXPECT_TRUE(silent.wait_accepted());
}


// A server that breaks the protocol and then holds the connection open, answering nothing: the
// session still ends within its closing bound, and says why.
TEST(RemoteClientHostile, ProtocolErrorsEndTheSessionWithinTheClosingBound) {
  const struct {
    const char* name;
    std::string frame;  // written to the socket as it is
  } cases[] = {
      {"reserved bit", std::string("\xC2\x01x", 3)},
      {"invalid UTF-8 in a text message", std::string("\x81\x02\xff\xfe", 4)},
      {"masked frame from the server", std::string("\x82\x81\x01\x02\x03\x04\x05", 7)},
  };
  for (const auto& c : cases) {
    WsPeer peer(WsPeer::Mode::NoRead);
    std::ostringstream log;
    RemoteClientOptions o;
    o.log = &log;
    o.close_linger = 300ms;
    auto client = RemoteClient::connect(peer.url(), std::nullopt, std::nullopt, o);
    ASSERT_TRUE(client.ok()) << c.name;
    ASSERT_TRUE(peer.wait_target());
    const auto start = std::chrono::steady_clock::now();
    peer.send(WsPeer::Message{false, c.frame, true});
    auto m = recv_within(**client, 5s);
    ASSERT_TRUE(m) << c.name << ": the session still runs\n" << log.str();
    EXPECT_TRUE(std::holds_alternative<RemoteDisconnected>(*m)) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << c.name;
    const std::string said = log.str();
    const std::string error_line = "[remote] Connected to server\n[remote] WebSocket error: ";
    EXPECT_EQ(said.substr(0, error_line.size()), error_line) << c.name;
    EXPECT_GT(said.size(), error_line.size() + 1) << c.name << ": no reason given";
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << c.name << ": " << said;
    EXPECT_FALSE(client.value()->try_recv()) << c.name;
  }
}

// What the server has sent and the player has not taken is bounded, by count (a flood of small
// drawing commands) or by bytes (an honest server sending large messages faster than they are
// taken): reading stops at the bound, so the rest waits in the connection and holds the server back;
// once the player takes them, everything arrives, in order.
TEST(RemoteClientHostile, WhatWaitsIsBoundedAndTheServerIsHeldBack) {
  const struct {
    const char* name;
    size_t count, size;  // messages the server sends, and the size of each (0: a small command)
    size_t max_messages, max_bytes;
    size_t held;  // the most that may wait
  } cases[] = {
      {"a flood of small commands", 3000, 0, 100, 16u << 20, 100},
      {"a busy server sending large messages", 200, 64 * 1024, 4096, 1u << 20, 16},
  };
  for (const auto& c : cases) {
    WsPeer peer;
    std::ostringstream log;
    RemoteClientOptions o;
    o.log = &log;
    o.received_messages = c.max_messages;
    o.received_bytes = c.max_bytes;
    auto connected = RemoteClient::connect(peer.url(), std::nullopt, std::nullopt, o);
    ASSERT_TRUE(connected.ok()) << c.name;
    RemoteClient& client = **connected;
    ASSERT_TRUE(peer.wait_target());
    if (c.size == 0) {
      peer.send_binary_burst(std::vector<Bytes>(c.count, testing::server_gfx_frame({protocol::ClsCmd{}})));
    } else {
      for (size_t i = 0; i < c.count; ++i) {
        std::string text = std::to_string(i) + " ";
        text.resize(c.size, 'x');
        peer.send_text(std::move(text));
      }
    }
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (client.waiting_messages() < c.held && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(100ms);  // time to read on, were reading not held
    EXPECT_EQ(client.waiting_messages(), c.held) << c.name;
    if (c.size != 0) {
      EXPECT_LT(peer.sent_count(), c.count) << c.name << ": the server was not held back";
    }
    size_t taken = 0;
    bool in_order = true;
    while (taken < c.count) {
      auto m = recv_within(client, 5s);
      if (!m) break;
      if (const auto* t = std::get_if<RemoteControl>(&*m))
        in_order = in_order && t->text.rfind(std::to_string(taken) + " ", 0) == 0;
      else
        in_order = in_order && std::holds_alternative<RemoteGfx>(*m);
      ++taken;
    }
    EXPECT_EQ(taken, c.count) << c.name;
    EXPECT_TRUE(in_order) << c.name;
    EXPECT_EQ(log.str(), "[remote] Connected to server\n") << c.name;
  }
}

// The token rides readably in the opening request of a ws:// connection: it goes only to a server
// on this computer, and elsewhere the connection stops before the request, saying why.
TEST(RemoteClientConnect, ATokenGoesOnlyToThisComputer) {
  const auto outward = testing::outside_address();
  if (!outward) GTEST_SKIP() << "no address other than loopback";
  const struct {
    std::string address;
    std::optional<std::string> token;
    bool sent;
  } cases[] = {{"127.0.0.1", "SECRET", true}, {*outward, "SECRET", false}, {*outward, std::nullopt, true}};
  for (const auto& c : cases) {
    WsPeer peer(WsPeer::Mode::WebSocket, c.address);
    std::ostringstream log;
    RemoteClientOptions o;
    o.log = &log;
    auto client = RemoteClient::connect(peer.url(), c.token, std::string("Bob"), o);
    EXPECT_EQ(client.ok(), c.sent) << c.address;
    if (c.sent) {
      EXPECT_TRUE(peer.wait_target()) << c.address;
    } else {
      EXPECT_EQ(client.error(), "WebSocket connection failed: " + std::string(kTokenNeedsLoopback));
      EXPECT_FALSE(peer.wait_target(300ms)) << "the opening request went out";
    }
    EXPECT_EQ(log.str().find("SECRET"), std::string::npos) << log.str();
    if (!client.ok()) {
      EXPECT_EQ(client.error().find("SECRET"), std::string::npos);
    }
  }
}


// A manual measurement, not run by default (scripts/remote_memory.sh runs it): the resident memory
// of this process while an in-process server on 127.0.0.1 floods small drawing commands, or sends
// 24,000 a second honestly, and a player takes them as the remote loop does, drawing 40 frames a
// second. "unbounded" lifts the client's bound on what waits and takes 500 a frame (as the player
// did before); "bounded" keeps the bound and takes messages for the loop's time slice.
long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

TEST(RemoteClientMemory, DISABLED_FloodAndBusyServer) {
  const auto seconds = std::chrono::seconds(std::getenv("ZV_MEASURE_SECONDS") ? std::atoi(std::getenv("ZV_MEASURE_SECONDS")) : 8);
  const Bytes cls = testing::server_gfx_frame({protocol::ClsCmd{}});
  for (const bool bounded : {false, true}) {
    for (const bool flood : {true, false}) {
      WsPeer peer;
      std::ostringstream log;
      RemoteClientOptions o;
      o.log = &log;
      if (!bounded) {
        o.received_messages = SIZE_MAX;
        o.received_bytes = SIZE_MAX;
      }
      auto connected = RemoteClient::connect(peer.url(), std::nullopt, std::nullopt, o);
      ASSERT_TRUE(connected.ok());
      RemoteClient& client = **connected;
      ASSERT_TRUE(peer.wait_target());
      const long before = rss_kib();
      std::atomic<bool> stop{false};
      std::atomic<size_t> offered{0};
      // The server: a flood keeps a burst of 20,000 waiting to be written; the honest one offers 240
      // every 10 ms and, like any server that waits for its writes, sends no more while they wait.
      std::thread server([&] {
        size_t posted = 0;
        const size_t burst = flood ? 20'000 : 240;
        while (!stop) {
          if (peer.sent_count() + 1 >= posted) {
            peer.send_binary_burst(std::vector<Bytes>(burst, cls));
            ++posted;
            offered += burst;
          }
          std::this_thread::sleep_for(flood ? 1ms : 10ms);
        }
      });
      size_t taken = 0;
      long peak = before;
      const auto start = std::chrono::steady_clock::now();
      while (std::chrono::steady_clock::now() - start < seconds && peak - before < 800'000) {
        const auto frame = std::chrono::steady_clock::now();
        if (bounded) {
          while (std::chrono::steady_clock::now() - frame < 12'500us && client.try_recv()) ++taken;
        } else {
          for (int i = 0; i < 500 && client.try_recv(); ++i) ++taken;
        }
        std::this_thread::sleep_until(frame + 25ms);
        peak = std::max(peak, rss_kib());
      }
      stop = true;
      server.join();
      const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::printf("%-9s %-12s %5.1f s: RSS %6.1f -> peak %7.1f MB (+%.1f MB, %.2f MB/s); offered %zu, taken %zu, waiting %zu\n",
                  bounded ? "bounded" : "unbounded", flood ? "flood" : "busy 24k/s", secs, before / 1024.0,
                  peak / 1024.0, (peak - before) / 1024.0, (peak - before) / 1024.0 / secs, offered.load(), taken,
                  client.waiting_messages());
      client.shutdown(200ms);
    }
  }
}

}  // namespace
}  // namespace zv::net
