// The client against an in-process WebSocket peer on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "net/remote_client.h"
#include "support/remote_frames.h"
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

}  // namespace
}  // namespace zv::net
