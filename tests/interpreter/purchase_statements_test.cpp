// The purchase statements, FOR PURCHASE and PURCHASE against a fake main thread that answers each
// request with a scripted reply, and the reader of the purchase server's outcomes.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

#include "core/purchase.h"
#include "interpreter/exec.h"
#include "interpreter/headless.h"
#include "interpreter/purchase_statements.h"
#include "interpreter/runtime.h"

namespace zv::interpreter {
namespace {

using core::SystemEvent;
using core::SystemMessage;
using core::Value;
using namespace std::chrono_literals;

// Answers every system request with `answer` (nothing: the reply sender is dropped unanswered).
class FakeMainThread {
 public:
  using Answer = std::function<std::optional<SystemEvent>(const SystemMessage&)>;
  // The thread starts last in the body, once `main` holds its end of the channel, because the loop
  // uses it at once. `answer_` runs on that thread, so whatever an answer captures by reference
  // must outlive this object.
  explicit FakeMainThread(Answer answer) : answer_(std::move(answer)) {
    auto [c, m] = core::SystemChannel::create();
    channel = c;
    main = std::move(m);
    server_ = std::thread([this] {
      while (!stop_) {
        for (core::SystemRequest& r : main.drain_requests()) {
          {
            // The lock covers only the record, not the answer. Recording comes before the reply,
            // so a statement that has received its reply is sure to find its request in `seen()`.
            std::lock_guard lock(mu_);
            seen_.push_back(r.message);
          }
          // With no answer the request goes away with the drained batch, its reply unsent, and the
          // waiting statement gets the closed-channel failure. The result of the send is ignored.
          if (auto reply = answer_(r.message)) (void)r.reply.send(std::move(*reply));
        }
        std::this_thread::sleep_for(1ms);
      }
    });
  }
  // `stop_` is checked only between batches, so a batch already drained is still answered. The
  // join must come before the members go, since the thread uses them and a joinable `std::thread`
  // may not be destroyed.
  ~FakeMainThread() {
    stop_ = true;
    server_.join();
  }
  // Returns a copy made under the lock, so the caller can compare it while the thread goes on
  // recording.
  std::vector<SystemMessage> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  std::shared_ptr<core::SystemChannel> channel;
  core::SystemChannelMain main;

 private:
  Answer answer_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<SystemMessage> seen_;
  // Declared last, so the flag, the mutex and the list the thread uses are initialised before it
  // and destroyed after it.
  std::thread server_;
};

// A program's handlers record each firing as "args|args|..;" in LOG$.
constexpr const char* kHandlers = R"(LOG$ = ""
SUB ONPURCHASE(ID$, OK, MSG$)
  LOG$ = LOG$ + "purchase:" + ID$ + "|" + STR$(OK) + "|" + MSG$ + ";"
END SUB
SUB ONLOGIN(OK, USER$, MSG$)
  LOG$ = LOG$ + "login:" + STR$(OK) + "|" + USER$ + "|" + MSG$ + ";"
END SUB
SUB ONLOGOUT(OK)
  LOG$ = LOG$ + "logout:" + STR$(OK) + ";"
END SUB
CALL EVENT ONPURCHASE() AS "purchase"
CALL EVENT ONLOGIN() AS "login"
CALL EVENT ONLOGOUT() AS "logout"
)";

// One interpreter that runs several sources in turn, keeping its variables and handlers between
// them. In the tests it is declared after the fake main thread, so it is destroyed first and its
// last requests can still be answered.
class PurchaseProgram {
 public:
  explicit PurchaseProgram(std::shared_ptr<core::SystemChannel> channel) {
    InterpreterOptions o;
    o.system_channel = std::move(channel);
    in = Interpreter::create(std::move(o));
    // The handlers are registered before any purchase statement can run, and LOG$ starts empty.
    run(kHandlers);
  }
  // The quit flag is raised before the threads are stopped and waited for, because handlers run on
  // context threads that use this interpreter. The wait is limited to 5 seconds.
  ~PurchaseProgram() {
    in->quit_flag().store(true);
    in->stop_threads();
    (void)in->shared().context_threads->wait_idle(5s);
  }
  // Runs the top-level statements one by one on the calling thread. A source that does not load
  // ends only this method, as ASSERT returns from the function it stands in; the test itself goes
  // on with a recorded failure.
  void run(const std::string& source) {
    auto program = load_program(source, "main.bas");
    ASSERT_TRUE(program.ok()) << program.error();
    // Each loaded program is held until the object goes, so the SUBs of an earlier source stay
    // valid while later sources run.
    programs_.push_back(*program);
    in->set_program_keep_alive(*program);
    for (const auto& st : (*program)->statements) execute_lone_statement(st, *in);
  }
  // LOG$ once every handler started so far has finished.
  std::string log() {
    // Handlers run on their own threads, so LOG$ read without this wait could miss a firing.
    EXPECT_TRUE(in->shared().context_threads->wait_idle(5s));
    return in->get_variable("LOG$").display();
  }
  // Evaluates an expression by storing it in the scratch variable R__$, which each call
  // overwrites.
  std::string text(const std::string& expr) {
    run("R__$ = " + expr);
    return in->get_variable("R__$").display();
  }
  std::unique_ptr<Interpreter> in;

 private:
  std::vector<std::shared_ptr<const syntax::Program>> programs_;
};

// The channel's error when a reply sender is dropped. PURCHASE NEW, RESTORE and LOGIN put their
// own words before it, such as "Purchase error: "; LOGOUT does not show it and reports success.
std::string failure_text() { return "SystemChannel recv response failed: receiving on a closed channel"; }

// Each row gives a statement, the scripted reply, the expected LOG$ and the state left behind. For
// example, PURCHASE NEW "gem" answered by a successful PurchaseComplete logs "purchase:gem|1|;"
// and marks the product owned, while a LogoutComplete in its place logs a failure and leaves it
// unowned.
TEST(PurchaseStatements, EachReplyAppliedThenFired) {
  const struct {
    std::string statement;
    std::optional<SystemEvent> reply;  // nothing: the main thread drops the request
    std::string log;
    bool gem_owned, logged_in;
    std::string user;
  } cases[] = {
      {"PURCHASE NEW \"gem\"", SystemEvent::PurchaseComplete{false, "In-app purchases not available", "gem"},
       "purchase:gem|0|In-app purchases not available;", false, false, ""},
      {"PURCHASE NEW \"gem\"", SystemEvent::PurchaseComplete{true, std::nullopt, "gem"}, "purchase:gem|1|;", true,
       false, ""},
      // Handed to the purchase server: owned only once the server confirms, so nothing yet.
      {"PURCHASE NEW \"gem\"", SystemEvent::HandedToServer{}, "", false, false, ""},
      {"PURCHASE NEW \"gem\"", SystemEvent::LogoutComplete{true},
       "purchase:gem|0|Unexpected response from system service;", false, false, ""},
      {"PURCHASE NEW \"gem\"", std::nullopt, "purchase:gem|0|Purchase error: " + failure_text() + ";", false, false,
       ""},
      {"PURCHASE RESTORE", SystemEvent::RestoreComplete{false, std::nullopt, {}}, "purchase:|0|Restore failed;", false,
       false, ""},
      {"PURCHASE RESTORE", SystemEvent::RestoreComplete{false, "offline", {"gem"}}, "purchase:|0|offline;", false,
       false, ""},
      {"PURCHASE RESTORE", SystemEvent::RestoreComplete{true, "ignored", {}}, "", false, false, ""},
      {"PURCHASE RESTORE", SystemEvent::RestoreComplete{true, std::nullopt, {"gem"}}, "purchase:gem|1|;", true, false,
       ""},
      {"PURCHASE RESTORE", std::nullopt, "purchase:|0|Restore error: " + failure_text() + ";", false, false, ""},
      {"PURCHASE LOGIN", SystemEvent::HandedToServer{}, "", false, false, ""},
      {"PURCHASE LOGIN", SystemEvent::LoginComplete{false, std::nullopt, "Login cancelled"},
       "login:0||Login cancelled;", false, false, ""},
      {"PURCHASE LOGIN", SystemEvent::LoginComplete{true, "ann", std::nullopt}, "login:1|ann|;", false, true, "ann"},
      {"PURCHASE LOGIN", SystemEvent::PurchaseComplete{true, std::nullopt, "x"},
       "login:0||Unexpected response from system service;", false, false, ""},
      {"PURCHASE LOGIN", std::nullopt, "login:0||Login error: " + failure_text() + ";", false, false, ""},
      {"PURCHASE LOGOUT", SystemEvent::LogoutComplete{true}, "logout:1;", false, false, ""},
      {"PURCHASE LOGOUT", SystemEvent::PurchaseComplete{}, "logout:0;", false, false, ""},
      {"PURCHASE LOGOUT", std::nullopt, "logout:1;", false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement + " -> " + c.log);
    // Products and login live in state shared by the whole process, so every row starts from a
    // reset.
    purchase::reset_for_tests();
    // The one product starts unowned, so `product_at(0)` exists and a true `purchased` can only
    // come from the reply.
    purchase::set_products({{"gem", "Gem", "", "$1.00", false}});
    // Logout rows start logged in, so the checks below show that the statement ends the login even
    // when the reply is of the wrong kind ("logout:0;") or missing.
    if (c.statement == "PURCHASE LOGOUT") purchase::set_logged_in(true, "was");
    FakeMainThread main([&](const SystemMessage&) { return c.reply; });
    PurchaseProgram p(main.channel);
    p.run(c.statement);
    // Comes before the state checks because `log()` waits for the handlers to finish.
    EXPECT_EQ(p.log(), c.log);
    EXPECT_EQ(purchase::product_at(0)->purchased, c.gem_owned);
    EXPECT_EQ(purchase::is_logged_in(), c.logged_in);
    EXPECT_EQ(purchase::user_name().value_or(""), c.user);
  }
  purchase::reset_for_tests();
}

TEST(PurchaseStatements, RequestsCarryTheProductsDisplayText) {
  FakeMainThread main([](const SystemMessage&) { return SystemEvent::HandedToServer{}; });
  PurchaseProgram p(main.channel);
  p.run("PURCHASE NEW 42\nPURCHASE NEW \"g\" + \"em\"\nPURCHASE LOGIN\nPURCHASE RESTORE\nPURCHASE LOGOUT");
  // Each statement waits for its reply, so all five requests are recorded, in program order, by
  // the time `run` returns. The number 42 travels as the text "42", and "g" + "em" is joined
  // before it is sent.
  EXPECT_EQ(main.seen(), (std::vector<SystemMessage>{SystemMessage::Purchase{"42"}, SystemMessage::Purchase{"gem"},
                                                     SystemMessage::Login{std::nullopt}, SystemMessage::Restore{},
                                                     SystemMessage::Logout{}}));
}

TEST(PurchaseObject, ForPurchaseWalksTheListAndPurchaseShowsTheState) {
  purchase::reset_for_tests();
  FakeMainThread main([](const SystemMessage&) { return std::nullopt; });
  PurchaseProgram p(main.channel);
  p.run(R"(OUT$ = ""
FOR PURCHASE
  OUT$ = OUT$ + PURCHASE.ID + "=" + PURCHASE.NAME + "/" + PURCHASE.DESCRIPTION + "/" + PURCHASE.PRICE + "/" + STR$(PURCHASE.PURCHASED) + ";"
NEXT PURCHASE)");
  EXPECT_EQ(p.in->get_variable("OUT$").display(), "");  // nothing before the list is filled
  EXPECT_EQ(p.in->purchase_index(), -1);
  // Outside a pass the two flags read 0 and the user and ID read as empty text, which gives "00".
  EXPECT_EQ(p.text("STR$(PURCHASE.AVAILABLE) + STR$(PURCHASE.LOGGEDIN) + PURCHASE.USER$ + PURCHASE.ID"), "00");

  purchase::set_products({{"a", "A", "da", "$1.00", false}, {"b", "B", "", "¥5", true}, {"c", "C", "", "", false}});
  purchase::set_available(true);
  // Logged in without a name: LOGGEDIN reads 1 while USER$ stays empty.
  purchase::set_logged_in(true, std::nullopt);
  p.run(R"(OUT$ = ""
FOR PURCHASE
  OUT$ = OUT$ + PURCHASE.ID + "=" + PURCHASE.NAME + "/" + PURCHASE.DESCRIPTION + "/" + PURCHASE.PRICE + "/" + STR$(PURCHASE.PURCHASED) + ";"
  IF PURCHASE.ID = "b" THEN EXIT FOR
NEXT PURCHASE
AFTER$ = PURCHASE.ID + "|" + STR$(PURCHASE.PURCHASED) + "|" + STR$(PURCHASE.AVAILABLE) + STR$(PURCHASE.LOGGEDIN) + "|" + PURCHASE.USER$)");
  EXPECT_EQ(p.in->get_variable("OUT$").display(), "a=A/da/$1.00/0;b=B//¥5/1;");
  // EXIT FOR also ends the pass's position: PURCHASED reads 0 although "b", the last product
  // shown, is owned. AVAILABLE and LOGGEDIN do not depend on the position and give "11".
  EXPECT_EQ(p.in->get_variable("AFTER$").display(), "|0|11|");
  EXPECT_EQ(p.in->purchase_index(), -1);

  purchase::reset_for_tests();
}

TEST(PurchaseObject, AListShrunkDuringAPassShowsEmptyFields) {
  purchase::reset_for_tests();
  purchase::set_products({{"a", "A", "", "", false}, {"b", "B", "", "", false}, {"c", "C", "", "", false}});
  // The main thread's answer to the body's request replaces the list with a shorter one.
  FakeMainThread main([](const SystemMessage&) {
    // Runs before the reply is sent, so the list is already short when PURCHASE LOGOUT returns to
    // the loop body.
    purchase::set_products({{"z", "Z", "", "", false}});
    return SystemEvent::LogoutComplete{true};
  });
  PurchaseProgram p(main.channel);
  // The first pass shows "a", then the list shrinks to one product. The passes at positions 1 and
  // 2 lie past its end and show "[]", and "z" at position 0 is never shown.
  p.run(R"(OUT$ = ""
FOR PURCHASE
  OUT$ = OUT$ + "[" + PURCHASE.ID + "]"
  PURCHASE LOGOUT
NEXT PURCHASE)");
  EXPECT_EQ(p.in->get_variable("OUT$").display(), "[a][][]");  // the count was taken once
  purchase::reset_for_tests();
}

TEST(PurchaseEventReader, ServerOutcomesFireTheProgramsEvents) {
  purchase::reset_for_tests();
  FakeMainThread main([](const SystemMessage&) { return std::nullopt; });
  PurchaseProgram p(main.channel);
  start_purchase_event_reader(*p.in);
  // Events sent through the sink belong to no request, as outcomes that arrive later from the
  // purchase server do.
  core::SystemEventSink sink = main.main.event_sink();
  sink(SystemEvent::Products{});  // drained, nothing fired
  sink(SystemEvent::PurchaseComplete{false, "card declined", "gem"});
  // The reader is one of the run's threads, so the program's variable is watched instead.
  auto log_within = [&](const std::string& want) {
    std::string log;
    // At most 2500 waits of 2 ms, about 5 seconds. On a timeout the last text read is returned, so
    // the failed check shows what was logged.
    for (int i = 0; i < 2500 && log != want; ++i) {
      std::this_thread::sleep_for(2ms);
      log = p.in->get_variable("LOG$").display();
    }
    return log;
  };
  EXPECT_EQ(log_within("purchase:gem|0|card declined;"), "purchase:gem|0|card declined;");
  sink(SystemEvent::RestoreComplete{true, std::nullopt, {"gem"}});  // drained: a restore that worked fires nothing
  sink(SystemEvent::LoginComplete{true, "ann", std::nullopt});
  // The exact text also shows that the successful restore, sent before the login, added no entry
  // between the two.
  EXPECT_EQ(log_within("purchase:gem|0|card declined;login:1|ann|;"), "purchase:gem|0|card declined;login:1|ann|;");
  // A restore the purchase client could not carry through is answered with its failure.
  sink(SystemEvent::RestoreComplete{false, "Server closed connection", {}});
  const std::string want = "purchase:gem|0|card declined;login:1|ann|;purchase:|0|Server closed connection;";
  EXPECT_EQ(log_within(want), want);
  // Leaves time for an unwanted extra firing to show up before LOG$ is compared again.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(p.in->get_variable("LOG$").display(), want);
}

}  // namespace
}  // namespace zv::interpreter

namespace zv::interpreter {
namespace {

// The headless runner has no purchase client: it answers as a player without one, so a purchase
// statement reports its failure instead of waiting for ever.
TEST(PurchaseHeadless, AnsweredAsWithoutAClient) {
  purchase::reset_for_tests();
  // SETTLE waits until LOG$ has grown past the given length, for at most 1000 delays of 5 ms.
  // Called after every statement, it lets each handler write its entry before the next request,
  // which keeps the order in the log fixed.
  auto program = load_program(std::string(kHandlers) + R"(
SUB SETTLE(BEFORE)
  N = 0
  DO WHILE LEN(LOG$) = BEFORE AND N < 1000
    N = N + 1
    DELAY 5
  LOOP
END SUB
PURCHASE NEW "gem"
CALL SETTLE(0)
L = LEN(LOG$)
PURCHASE RESTORE
CALL SETTLE(L)
L = LEN(LOG$)
PURCHASE LOGIN
CALL SETTLE(L)
L = LEN(LOG$)
PURCHASE LOGOUT
CALL SETTLE(L)
PRINT LOG$
)",
                              "main.bas");
  ASSERT_TRUE(program.ok()) << program.error();
  std::istringstream in;
  std::ostringstream out, err;
  auto run = run_headless(*program, ".", in, out, err);
  EXPECT_TRUE(run.error_reports.empty()) << err.str();
  const std::string log = out.str();
  // One exact text checks all four answers and their order. Only the logout succeeds, and the
  // final newline comes from PRINT.
  EXPECT_EQ(log,
            "purchase:gem|0|In-app purchases not available;purchase:|0|Purchase restoration not available;"
            "login:0||IAP Server login not available;logout:1;\n");
}

}  // namespace
}  // namespace zv::interpreter
