// In-app purchases end to end: the player on a private X server with a game whose iap.json names
// a store provider, and one whose provider is a purchase server played by this test.
#include "player/player_window.h"
#include "protocol/iap_messages.h"
#include "net/iap_client.h"
#include "net/remote_frame.h"
#include "support/slurp.h"
#include "support/ws_peer.h"

namespace zv::player {
namespace {

using Bytes = std::vector<uint8_t>;

// Each test writes iap.json into the game folder before it calls start(), then judges the run by
// the file the game saved with SAVETEXT in that same folder and by the player's output.
class PlayerPurchases : public PlayerWindow {
 protected:
  // The stream is a temporary, so the file is closed and complete when this returns, before a
  // player can be started on it.
  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir_->path() / name, std::ios::binary) << text;
  }
  // A file the game has not saved yet has to read as empty text: the purchase test relies on that
  // to show that its handler has not run.
  std::string file(const std::string& name) const { return zv::testing::slurp(dir_->path() / name); }
};

TEST_F(PlayerPurchases, AStoreProvidersProductsAreListedByForPurchase) {
  // Amounts are in the currency's smallest unit: 499 in usd is listed as $4.99, while 120 in JPY,
  // which has no smaller unit, stays ¥120. "web" has no appleProductId and is left out, hence two
  // loaded products from three entries.
  write("iap.json", R"({"products":[
      {"id":"gem","name":"Gem","price":{"amount":499,"currency":"usd"},"appleProductId":"com.x.gem"},
      {"id":"web","name":"Web","price":{"amount":1,"currency":"USD"}},
      {"id":"yen","name":"Yen","price":{"amount":120,"currency":"JPY"},"appleProductId":""}],
    "providers":{"desktop":"Apple"}})");
  auto player = start(
      "SCREEN 640, 480\n"
      "R$ = STR$(PURCHASE.AVAILABLE) + \":\"\n"
      "FOR PURCHASE\n"
      "  R$ = R$ + PURCHASE.ID + \"=\" + PURCHASE.PRICE + \";\"\n"
      "NEXT PURCHASE\n"
      "SAVETEXT \"products.txt\", R$\n"
      "END\n");
  ASSERT_TRUE(player->started());
  const auto code = player->wait_for(std::chrono::seconds(60));
  ASSERT_TRUE(code) << "the player did not end; stderr:\n" << player->err();
  EXPECT_EQ(*code, 0) << player->err();
  EXPECT_EQ(file("products.txt"), "1:gem=$4.99;yen=¥120;");
  const std::string err = player->err();
  EXPECT_NE(err.find("[tivraplayer] IAP config loaded, platform: Desktop\n"
                     "[tivraplayer] IAP provider: Apple\n"
                     "[tivraplayer] Loaded 2 products for Apple\n"),
            std::string::npos)
      << err;
  // A store provider needs no purchase server, so no client may be started for it.
  EXPECT_EQ(err.find("Spawning IAP client"), std::string::npos) << err;
}

Bytes event_frame(protocol::IapEventProto e) {
  return net::RemoteFrame{0, net::kKindPurchase, 0, protocol::encode_iap_event(e)}.encode();
}

// The game's "purchase" handler runs only once the server has decided, with the server's outcome,
// and PURCHASE.PURCHASED agrees with it.
TEST_F(PlayerPurchases, APurchaseIsOwnedOnlyOnceTheServerConfirmsIt) {
  zv::testing::WsPeer server;
  // One token sits in the endpoint's query and another in its own field. The log checks at the end
  // expect the address cut off before the "?" and neither token in any output.
  write("iap.json", R"({"products":[],"providers":{"desktop":"server"},
      "iapServer":{"endpoint":")" + server.url() + R"(/iap?token=t0ps3cret","token":"also-secret"}})");
  // ONP saves the file before it raises N, so both records are on disk when the last loop lets the
  // game end. The second purchase starts only after the first outcome was handled. The wait for
  // PURCHASE.AVAILABLE gives up after 3000 rounds of 10 ms, about 30 seconds.
  auto player = start(R"(SCREEN 640, 480
R$ = ""
N = 0
SUB ONP(ID$, OK, MSG$)
  OWNED = 0
  FOR PURCHASE
    IF PURCHASE.ID = ID$ THEN OWNED = PURCHASE.PURCHASED
  NEXT PURCHASE
  R$ = R$ + ID$ + "|" + STR$(OK) + "|" + MSG$ + "|" + STR$(OWNED) + ";"
  SAVETEXT "result.txt", R$
  N = N + 1
END SUB
CALL EVENT ONP() AS "purchase"
W = 0
DO WHILE PURCHASE.AVAILABLE = 0 AND W < 3000
  W = W + 1
  DELAY 10
LOOP
PURCHASE NEW "gem"
DO WHILE N < 1
  DELAY 10
LOOP
PURCHASE NEW "gem"
DO WHILE N < 2
  DELAY 10
LOOP
END
)");
  ASSERT_TRUE(player->started());
  ASSERT_TRUE(server.wait_target(std::chrono::seconds(60))) << player->err();
  // ONP looks up ownership by walking the product list, so "gem" must be in it; it starts as not
  // purchased.
  server.send_binary(event_frame({protocol::ProductsEvent{{{"gem", "Gem", "", "$1.00", false}}}}));

  const Bytes purchase_gem = net::iap_client_encode_request({net::IapRequest::Purchase{"gem"}});
  auto first = server.next(std::chrono::seconds(60));
  ASSERT_TRUE(first) << player->err();
  EXPECT_EQ(Bytes(first->data.begin(), first->data.end()), purchase_gem);
  // Gives a handler that runs too early time to write its file; without the pause the next check
  // could pass by luck.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(file("result.txt"), "") << "the handler ran before the server decided";
  server.send_binary(event_frame({protocol::PurchaseCompleteEvent{"gem", false, "card declined"}}));

  auto second = server.next(std::chrono::seconds(60));
  ASSERT_TRUE(second) << player->err();
  EXPECT_EQ(Bytes(second->data.begin(), second->data.end()), purchase_gem);
  server.send_binary(event_frame({protocol::PurchaseCompleteEvent{"gem", true, std::nullopt}}));

  const auto code = player->wait_for(std::chrono::seconds(60));
  ASSERT_TRUE(code) << "the player did not end; stderr:\n" << player->err();
  EXPECT_EQ(*code, 0) << player->err();
  // Each record is id, outcome, message and ownership. The declined purchase gives "gem|0|card
  // declined|0;", and the confirmed one, sent without a message, gives "gem|1||1;".
  EXPECT_EQ(file("result.txt"), "gem|0|card declined|0;gem|1||1;");
  const std::string out = player->out(), err = player->err();
  EXPECT_NE(out.find("[IAP] Connected to " + server.url() + "/iap\n"), std::string::npos) << out;
  EXPECT_NE(err.find("[tivraplayer] Spawning IAP client for endpoint: " + server.url() + "/iap\n"),
            std::string::npos)
      << err;
  EXPECT_EQ((out + err).find("t0ps3cret"), std::string::npos);
  EXPECT_EQ((out + err).find("also-secret"), std::string::npos);
}

// The login dialog in the default font: "Username:" and "Password:" end well before their fields
// begin (drawn first, a label running into its field would be cut off at the field's edge).
TEST_F(PlayerPurchases, TheLoginDialogsLabelsStayClearOfTheirFields) {
  zv::testing::WsPeer server;
  write("iap.json", R"({"products":[],"providers":{"desktop":"server"},
      "iapServer":{"endpoint":")" +
                        server.url() + R"(/iap","token":"t"}})");
  auto player = start("SCREEN 640, 480\nPURCHASE LOGIN\nDO\n  YIELD\nLOOP\n");
  ASSERT_TRUE(player->started());
  constexpr Rgb kDialog{40, 40, 50}, kField{30, 30, 40};
  // Both points must match in the same shot, so a dialog whose field is not drawn yet is not
  // measured.
  auto shot =
      wait_for(*player, [&](const Shot& s) { return s.at(320, 130) == kDialog && s.at(320, 200) == kField; });
  ASSERT_TRUE(shot) << "the login dialog did not show; stderr:\n" << player->err();
  keep_shot(*shot, "login_dialog");
  // Each field row: the field's left edge, and the right end of the label's pixels before it.
  for (const int row_y : {190, 237}) {
    SCOPED_TRACE(row_y);
    int field_left = -1;
    // Scans ten pixels below the row's top for the first pixel of the field's fill. With none
    // found, field_left stays -1 and the assertion below stops the test.
    for (int x = 0; x < 640 && field_left < 0; ++x)
      if (shot->at(x, row_y + 10) == kField) field_left = x - 1;  // its outline is one pixel to the left
    ASSERT_GT(field_left, 0);
    // Starting values outside the scanned range: the first label pixel replaces both, and a row
    // without one leaves label_right at -1.
    int label_left = 640, label_right = -1;
    for (int y = row_y; y < row_y + 33; ++y)
      for (int x = 0; x < field_left; ++x) {
        const Rgb c = shot->at(x, y);
        // The scan starts at the screen's left edge, so everything that is not label text must be
        // skipped by colour. A new colour drawn left of the field would count as label and spoil
        // both measurements.
        if (c == kDialog || c == Rgb{0, 0, 0} || c == Rgb{100, 100, 120}) continue;
        label_left = std::min(label_left, x);
        label_right = std::max(label_right, x);
      }
    ASSERT_GE(label_right, 0) << "no label";
    // A label cut at the field's edge could still look clear of it, so its width is checked as
    // well as its gap.
    EXPECT_GE(label_right - label_left, 130) << "the label is cut short";
    // With a field starting at 300, for example, the label's last pixel may be at 284 at most.
    EXPECT_LE(label_right, field_left - 16) << "the label reaches its field";
  }
}

}  // namespace
}  // namespace zv::player
