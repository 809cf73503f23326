/*
 * Checks how system messages and requests from a running program are handled, mostly by calling
 * the two handlers directly on a small rig. One-way messages go to handle_system_message and show
 * their effect in the rig's quit and running flags, its error text or its list of sent purchase
 * requests. Requests go through a real channel from a second thread, so the reply or its absence
 * can be compared too. The last test sends a request through the whole frame loop to show that the
 * loop serves this channel as well.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "frame_loop_fakes.h"
#include "player/system_service.h"

namespace zv::player::loop_testing {
namespace {

using core::SystemEvent;
using core::SystemMessage;

// Owns everything the handlers work on, so a rig must outlive each context taken from it. The
// tests set engine and iap_ptr before they call ctx().
struct ServiceRig {
  ServiceRig() {
    auto [c, m] = core::SystemChannel::create();
    chan = c;
    main = std::move(m);
  }
  // The handlers' changes to quit, running and err show up in the rig's own members, which is
  // where the tests look for results.
  SystemServiceContext ctx() { return {main, quit, running, engine, iap_ptr, err}; }

  // Sends a request from another thread and serves it; the reply, or nothing when dropped.
  std::optional<SystemEvent> request(SystemMessage m) {
    // Written by the sending thread and read here only after the join, so it needs no lock.
    std::optional<Result<SystemEvent>> got;
    // send_blocking holds its caller until the request is answered or dropped. This thread does
    // the serving, so sending from it would wait for ever.
    std::thread t([&] { got = chan->send_blocking(std::move(m)); });
    // The sender may not have queued its request yet, so draining is repeated until something
    // arrives.
    std::vector<core::SystemRequest> reqs;
    while (reqs.empty()) reqs = main.drain_requests();
    auto c = ctx();
    // Each request is moved into the handler, which either replies or lets it go. Both release the
    // sender, and without that the join below would hang.
    for (auto& r : reqs) handle_system_request(c, std::move(r));
    t.join();
    // A failed result means the request was let go without a reply, as the Exit and ErrorReport
    // rows further down expect.
    if (!got->ok()) return std::nullopt;
    return got->value();
  }

  std::shared_ptr<core::SystemChannel> chan;
  core::SystemChannelMain main;
  std::atomic<bool> quit{false};
  bool running = true;
  GfxEngineApi* engine = nullptr;
  std::vector<IapRequest> sent;
  std::optional<std::string> ended;  // set: the client has ended for this reason
  // Stands in for the purchase client: no value means the request was taken, a string is the
  // reason it was refused. A refused request is not recorded in sent. The lambda captures this, so
  // it is tied to this one rig object.
  IapCommandSender iap = [this](IapRequest r) -> std::optional<std::string> {
    if (ended) return ended;
    sent.push_back(std::move(r));
    return std::nullopt;
  };
  // Null means there is no purchase client; a test that wants one points this at iap.
  const IapCommandSender* iap_ptr = nullptr;
  std::ostringstream err;
};

TEST(SystemServiceMessages, ExitCodesAndReports) {
  const struct {
    int32_t code;
    std::string printed;
  } cases[] = {{0, ""},
               {1, "[tivraplayer] Program exited with code 1 (the player's exit status is 0)\n"},
               {-1, "[tivraplayer] Program exited with code -1 (the player's exit status is 0)\n"}};
  for (const auto& c : cases) {
    // Each code needs a new rig, because an exit leaves quit set and running false, and err keeps
    // its text.
    ServiceRig rig;
    auto ctx = rig.ctx();
    handle_system_message(ctx, SystemMessage::Exit{c.code});
    EXPECT_EQ(rig.err.str(), c.printed);
    EXPECT_TRUE(rig.quit.load());
    EXPECT_FALSE(rig.running);
  }
  ServiceRig rig;
  auto ctx = rig.ctx();
  core::RuntimeErrorReport r;
  r.message = "Division by zero";
  r.keyword = "";
  r.line = 2;
  r.column = 5;
  handle_system_message(ctx, SystemMessage::ErrorReport{r});
  // A note is written as a line of its own, and the game goes on.
  handle_system_message(ctx, SystemMessage::Note{"main.bas, line 3: a note"});
  // Both outputs are compared as one string, which also fixes their order and the newline that
  // ends each.
  EXPECT_EQ(rig.err.str(),
            "{\"type\":\"runtime_error\",\"message\":\"Division by zero\",\"line\":2,\"column\":5}\n"
            "Note: main.bas, line 3: a note\n");
  EXPECT_TRUE(rig.running);
  EXPECT_FALSE(rig.quit.load());
}

TEST(SystemServiceMessages, PurchaseTrafficGoesToTheClient) {
  auto log = std::make_shared<CallLog>();
  FakeGfxEngine engine(log);
  ServiceRig rig;
  rig.iap_ptr = &rig.iap;
  rig.engine = &engine;
  engine.login_answer = LoginCredentials{"ann", "pw"};
  auto ctx = rig.ctx();
  handle_system_message(ctx, SystemMessage::Purchase{"gem"});
  handle_system_message(ctx, SystemMessage::Restore{});
  handle_system_message(ctx, SystemMessage::Login{std::string("tok")});
  handle_system_message(ctx, SystemMessage::Login{std::nullopt});
  engine.login_answer.reset();
  handle_system_message(ctx, SystemMessage::Login{std::nullopt});  // cancelled: nothing
  handle_system_message(ctx, SystemMessage::Logout{});
  // Six messages give five entries, in sending order. A login with a token fills only the first
  // field; one without fills the second and third from the dialog's answer.
  EXPECT_EQ(rig.sent, (std::vector<IapRequest>{{IapRequest::Purchase{"gem"}},
                                               {IapRequest::Restore{}},
                                               {IapRequest::Login{"tok", std::nullopt, std::nullopt}},
                                               {IapRequest::Login{std::nullopt, "ann", "pw"}},
                                               {IapRequest::Logout{}}}));
  // Without a client nothing happens and no dialog opens.
  ServiceRig bare;
  bare.engine = &engine;
  auto c2 = bare.ctx();
  handle_system_message(c2, SystemMessage::Login{std::nullopt});
  handle_system_message(c2, SystemMessage::Purchase{"gem"});
  // The two logins without a token that had a client opened the dialog, the cancelled one
  // included. The token login and the bare rig add none.
  EXPECT_EQ(std::count(log->calls.begin(), log->calls.end(), "login_dialog"), 2);
  EXPECT_TRUE(bare.running);
}

// The rows also fix which obstacle is named: a login without a client gets the same answer with or
// without an engine, and a missing engine matters only when a dialog is needed. Restore with a
// client is answered at once with success and an empty list, while purchase and token login are
// reported as handed over.
TEST(SystemServiceRequests, AnswersWithAndWithoutAPurchaseClient) {
  auto log = std::make_shared<CallLog>();
  FakeGfxEngine engine(log);
  const struct {
    bool with_client;
    bool with_engine;
    std::optional<LoginCredentials> login;
    SystemMessage request;
    // No value: the request is dropped and the sender gets no answer.
    std::optional<SystemEvent> reply;
    std::vector<IapRequest> sent;
  } cases[] = {
      {false,
       false,
       {},
       SystemMessage::Purchase{"gem"},
       SystemEvent::PurchaseComplete{false, "In-app purchases not available", "gem"},
       {}},
      {true,
       false,
       {},
       SystemMessage::Purchase{"gem"},
       SystemEvent::HandedToServer{},
       {{IapRequest::Purchase{"gem"}}}},
      {false,
       false,
       {},
       SystemMessage::Restore{},
       SystemEvent::RestoreComplete{false, "Purchase restoration not available", {}},
       {}},
      {true,
       false,
       {},
       SystemMessage::Restore{},
       SystemEvent::RestoreComplete{true, std::nullopt, {}},
       {{IapRequest::Restore{}}}},
      {false,
       true,
       {},
       SystemMessage::Login{},
       SystemEvent::LoginComplete{false, std::nullopt, "IAP Server login not available"},
       {}},
      {false,
       false,
       {},
       SystemMessage::Login{},
       SystemEvent::LoginComplete{false, std::nullopt, "IAP Server login not available"},
       {}},
      {true,
       false,
       {},
       SystemMessage::Login{},
       SystemEvent::LoginComplete{false, std::nullopt, "Graphics engine not available"},
       {}},
      {true,
       false,
       {},
       SystemMessage::Login{std::string("t")},
       SystemEvent::HandedToServer{},
       {{IapRequest::Login{"t", std::nullopt, std::nullopt}}}},
      {true,
       true,
       LoginCredentials{"u", "p"},
       SystemMessage::Login{},
       SystemEvent::HandedToServer{},
       {{IapRequest::Login{std::nullopt, "u", "p"}}}},
      {true,
       true,
       std::nullopt,
       SystemMessage::Login{},
       SystemEvent::LoginComplete{false, std::nullopt, "Login cancelled"},
       {}},
      {false, false, {}, SystemMessage::Logout{}, SystemEvent::LogoutComplete{true}, {}},
      {true, false, {}, SystemMessage::Logout{}, SystemEvent::LogoutComplete{true}, {{IapRequest::Logout{}}}},
      {true, true, {}, SystemMessage::Exit{0}, std::nullopt, {}},
      {true, true, {}, SystemMessage::ErrorReport{}, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    ServiceRig rig;
    if (c.with_client) rig.iap_ptr = &rig.iap;
    if (c.with_engine) rig.engine = &engine;
    // The engine is shared by all rows, so its answer is set anew each time; otherwise credentials
    // from one row would carry into the next.
    engine.login_answer = c.login;
    EXPECT_EQ(rig.request(c.request), c.reply);
    EXPECT_EQ(rig.sent, c.sent);
    EXPECT_TRUE(rig.running);  // a request never ends the loop
    EXPECT_FALSE(rig.quit.load());
  }
}

// A client that has ended takes nothing: each request is answered at once with its failure and
// the client's reason, never as handed over.
TEST(SystemServiceRequests, AnEndedClientsReasonAnswersTheRequest) {
  auto log = std::make_shared<CallLog>();
  FakeGfxEngine engine(log);
  const std::string why = "Failed to connect to IAP server: TLS handshake timed out after 10 s";
  // Logout is the exception: it reports success even though the client refuses it.
  const struct {
    SystemMessage request;
    SystemEvent reply;
  } cases[] = {
      {SystemMessage::Purchase{"gem"}, SystemEvent::PurchaseComplete{false, why, "gem"}},
      {SystemMessage::Restore{}, SystemEvent::RestoreComplete{false, why, {}}},
      {SystemMessage::Login{std::string("t")}, SystemEvent::LoginComplete{false, std::nullopt, why}},
      {SystemMessage::Login{}, SystemEvent::LoginComplete{false, std::nullopt, why}},
      {SystemMessage::Logout{}, SystemEvent::LogoutComplete{true}},
  };
  for (const auto& c : cases) {
    ServiceRig rig;
    rig.iap_ptr = &rig.iap;
    rig.engine = &engine;
    rig.ended = why;
    // The dialog would succeed, so the failure of the login without a token must come from the
    // client's reason and not from a cancelled dialog.
    engine.login_answer = LoginCredentials{"u", "p"};
    EXPECT_EQ(rig.request(c.request), c.reply);
    EXPECT_TRUE(rig.sent.empty());
  }
}

// No sender is passed to run(), so the loop gets a null client, and no window is opened, so there
// is no engine either. The answer must still arrive while the interpreter thread blocks on it.
TEST(SystemServiceLoop, PurchaseAnsweredInTheLoopWithoutAClient) {
  LoopRig rig;
  std::optional<SystemEvent> reply;
  rig.run([&](InterpreterChannels& ch, std::atomic<bool>&) {
    reply = *ch.system->send_blocking(SystemMessage::Purchase{"gem"});
  });
  EXPECT_EQ(reply,
            SystemEvent(SystemEvent::PurchaseComplete{false, "In-app purchases not available", "gem"}));
}

}  // namespace
}  // namespace zv::player::loop_testing
