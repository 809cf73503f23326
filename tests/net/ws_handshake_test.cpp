// Both clients fail the connection on a handshake answer that selects what they never offered (an
// extension or a subprotocol), saying which; a header left blank, or another header, selects
// nothing and the connection stands.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "iap_watch.h"
#include "net/iap_client.h"
#include "net/remote_client.h"
#include "support/ws_peer.h"

namespace zv::net {
namespace {

struct HandshakeTerms {
  const char* header;
  const char* value;
  // Has to be tested for null before it is made into a std::string, which both tests do by
  // handling accepted rows first.
  const char* refused;  // the reason; nullptr: accepted
};

// The reason quotes the header value whole, parameters included, as "x-custom; level=2" shows.
const HandshakeTerms kHandshakeTerms[] = {
    {"Sec-WebSocket-Extensions", "permessage-deflate",
     "the server agreed to a WebSocket extension the client did not offer (permessage-deflate)"},
    {"Sec-WebSocket-Extensions", "x-custom; level=2",
     "the server agreed to a WebSocket extension the client did not offer (x-custom; level=2)"},
    {"Sec-WebSocket-Protocol", "chat", "the server chose a WebSocket subprotocol the client did not offer (chat)"},
    {"Sec-WebSocket-Extensions", "", nullptr},
    {"X-Server", "anything", nullptr},
};

// Here the handshake finishes inside connect(), so a refusal comes back as its error. Accepted
// rows also send a text and read it at the peer, showing that the connection is usable and not
// merely open.
TEST(WebSocketHandshake, RemotePlayFailsOnTermsItDidNotOffer) {
  for (const HandshakeTerms& t : kHandshakeTerms) {
    SCOPED_TRACE(std::string(t.header) + ": " + t.value);
    testing::WsPeer peer;
    // Set before connecting, because it shapes the answer to the handshake.
    peer.answer_handshake_with(t.header, t.value);
    // Declared before the client, which is given a pointer to it, so it is destroyed after the
    // client.
    std::ostringstream log;
    RemoteClientOptions o;
    o.log = &log;
    auto client = RemoteClient::connect(peer.url(), std::nullopt, std::nullopt, o);
    if (!t.refused) {
      ASSERT_TRUE(client.ok()) << client.error();
      client.value()->send_text("hello");
      auto m = peer.next();
      ASSERT_TRUE(m);
      EXPECT_EQ(m->data, "hello");
      continue;
    }
    ASSERT_FALSE(client.ok());
    EXPECT_EQ(client.error(), "WebSocket connection failed: " + std::string(t.refused));
  }
}

// Unlike connect(), spawn_iap_client hands back a sender rather than a result, so the outcome is
// read from the end reason, the two output streams and the event channel.
TEST(WebSocketHandshake, PurchasesFailOnTermsTheyDidNotOffer) {
  for (const HandshakeTerms& t : kHandshakeTerms) {
    SCOPED_TRACE(std::string(t.header) + ": " + t.value);
    testing::WsPeer peer;
    peer.answer_handshake_with(t.header, t.value);
    auto [chan, main_end] = core::SystemChannel::create();
    WatchedIapClient client;
    IapRequestSender sender = spawn_iap_client(peer.url(), main_end.event_sink(), client.options());
    // The refused rows need this request: the failed PurchaseComplete expected at the end names
    // its "gem".
    ASSERT_TRUE(sender.send({IapRequest::Purchase{"gem"}}));
    if (!t.refused) {
      // Waiting for the purchase before closing keeps the close from overtaking it. The close then
      // gives an accepted client its reason to end, which the wait below relies on.
      EXPECT_TRUE(peer.next());  // the purchase went out
      peer.close();
    }
    // The end reason and the captured output are read only after the client has ended, when they
    // are final.
    ASSERT_TRUE(client.wait_ended());
    if (!t.refused) {
      EXPECT_EQ(sender.end_reason(), "Server closed connection");
      continue;
    }
    const std::string why = "Failed to connect to IAP server: " + std::string(t.refused);
    EXPECT_EQ(sender.end_reason(), why);
    EXPECT_EQ(client.err.str(), "[IAP] Client error: " + why + "\n");
    EXPECT_EQ(client.out.str(), "");  // never connected
    auto event = chan->try_recv_event();
    // Two layers are checked, that the receive worked and that an event was there, before the
    // double dereference below unwraps both.
    ASSERT_TRUE(event.ok() && event->has_value());
    EXPECT_EQ(**event, core::SystemEvent(core::SystemEvent::PurchaseComplete{false, why, "gem"}));
  }
}

}  // namespace
}  // namespace zv::net
