/*
 * Carries purchase requests from the program to the main thread over the run's system channel and
 * turns the answers into program events. A statement blocks until its reply comes, and on success
 * updates the purchase state before it fires the event, so a handler that reads PURCHASE finds the
 * new state. Outcomes a reply leaves to the server reach a polling thread, which fires the same
 * events from a forked context without writing the purchase state itself.
 */
#include "interpreter/purchase_statements.h"

#include <chrono>
#include <iostream>
#include <thread>

#include "core/purchase.h"
#include "interpreter/exec.h"
#include "interpreter/interpreter.h"
#include "interpreter/purchase_object.h"
#include "interpreter/runtime.h"
#include "interpreter/runtime_statements.h"
#include "interpreter/statement_handlers.h"
#include "syntax/audio_net_statements.h"

namespace zv::interpreter {

using core::SystemEvent;
using core::SystemMessage;
using core::Value;

namespace {

constexpr const char* kUnexpectedReply = "Unexpected response from system service";

// The reply to one purchase request, or the channel's failure text; nothing when the run has
// already failed and keeps no channel.
std::optional<Result<SystemEvent>> ask_main_thread(Interpreter& in, SystemMessage message) {
  core::SystemChannel* channel = in.system_channel();
  if (!channel) return std::nullopt;
  return channel->send_blocking(std::move(message));
}

}  // namespace

void exec_for_purchase(const syntax::Statement& statement, Interpreter& in) {
  const auto& s = *statement.as<syntax::stmt::ForPurchase>();
  // An exit flag left over from before would end this loop ahead of its first body.
  in.clear_exit_for();
  const std::size_t count = purchase::product_count();
  for (std::size_t i = 0; i < count; ++i) {
    if (in.should_stop()) break;
    if (in.is_exiting_for()) break;
    // Set before the body runs because PURCHASE looks the product up by this index at each read.
    // With three products the bodies see 0, 1 and 2.
    in.set_purchase_index(static_cast<std::int32_t>(i));
    execute_block(s.body, in);
    // A return or a pending goto ends the loop but stays set, so the code that called this handler
    // can still act on it.
    if (in.should_stop() || in.is_returning() || in.pending_goto()) break;
  }
  // Each break lands here. Clearing the flag uses up the exit, so it cannot also end an enclosing
  // loop, and index -1 empties PURCHASE's product fields again.
  in.clear_exit_for();
  in.set_purchase_index(-1);
}

void exec_purchase_new(const syntax::Statement& s, Interpreter& in) {
  const syntax::Expr& product = *s.as<syntax::stmt::PurchaseNew>()->product;
  const std::string id = eval_expression(product, in).display();
  // Evaluating the product expression can itself end the program, and then no request may go out.
  if (in.has_ended()) return;
  auto reply = ask_main_thread(in, SystemMessage::Purchase{id});
  if (!reply) return;
  // A failed send still fires the event, with the id that was asked for: an error "x" arrives as
  // the id, 0 and "Purchase error: x".
  if (!reply->ok()) {
    fire_event("purchase", {Value(id), purchase_flag(false), Value("Purchase error: " + reply->error())}, in);
    return;
  }
  const SystemEvent& ev = reply->value();
  if (ev.is<SystemEvent::HandedToServer>()) return;  // the server's outcome comes as an event
  if (const auto* done = ev.get<SystemEvent::PurchaseComplete>()) {
    // From here on the id is the one in the reply, used for both the state and the event.
    if (done->success) purchase::mark_purchased(done->product_id);
    fire_event("purchase",
               {Value(done->product_id), purchase_flag(done->success), Value(done->error.value_or(""))}, in);
    return;
  }
  fire_event("purchase", {Value(id), purchase_flag(false), Value(kUnexpectedReply)}, in);
}

void exec_purchase_restore(const syntax::Statement&, Interpreter& in) {
  auto reply = ask_main_thread(in, SystemMessage::Restore{});
  if (!reply) return;
  if (!reply->ok()) {
    // A restore request names no product, so its failures carry an empty id.
    fire_event("purchase", {Value(""), purchase_flag(false), Value("Restore error: " + reply->error())}, in);
    return;
  }
  const auto* done = reply->value().get<SystemEvent::RestoreComplete>();
  if (!done) {
    fire_event("purchase", {Value(""), purchase_flag(false), Value(kUnexpectedReply)}, in);
    return;
  }
  if (!done->success) {
    fire_event("purchase", {Value(""), purchase_flag(false), Value(done->error.value_or("Restore failed"))}, in);
    return;
  }
  // Fires one event per restored product, each after its own product is marked: two ids give two
  // events, and an empty list gives none.
  for (const std::string& id : done->restored_ids) {
    purchase::mark_purchased(id);
    fire_event("purchase", {Value(id), purchase_flag(true), Value("")}, in);
  }
}

void exec_purchase_login(const syntax::Statement&, Interpreter& in) {
  auto reply = ask_main_thread(in, SystemMessage::Login{std::nullopt});
  if (!reply) return;
  if (!reply->ok()) {
    fire_event("login", {purchase_flag(false), Value(""), Value("Login error: " + reply->error())}, in);
    return;
  }
  const SystemEvent& ev = reply->value();
  if (ev.is<SystemEvent::HandedToServer>()) return;  // logged in once the server says so
  if (const auto* done = ev.get<SystemEvent::LoginComplete>()) {
    // Only a successful login changes the state; a failed one leaves any earlier login in place
    // and is just reported.
    if (done->success) purchase::set_logged_in(true, done->username);
    fire_event("login",
               {purchase_flag(done->success), Value(done->username.value_or("")), Value(done->error.value_or(""))},
               in);
    return;
  }
  fire_event("login", {purchase_flag(false), Value(""), Value(kUnexpectedReply)}, in);
}

void exec_purchase_logout(const syntax::Statement&, Interpreter& in) {
  auto reply = ask_main_thread(in, SystemMessage::Logout{});
  if (!reply) return;
  // Comes before the reply is examined, so the local login is dropped even when the channel
  // reports an error.
  purchase::clear_login();
  if (!reply->ok()) {
    std::cerr << "[purchase] Logout error: " << reply->error() << std::endl;
    fire_event("logout", {purchase_flag(true)}, in);
    return;
  }
  const auto* done = reply->value().get<SystemEvent::LogoutComplete>();
  fire_event("logout", {purchase_flag(done && done->success)}, in);
}

void start_purchase_event_reader(Interpreter& in) {
  std::shared_ptr<core::SystemChannel> channel = in.shared().system_channel;
  if (!channel) return;
  // The thread gets its own context, and the lambda holds shared pointers to it and to the
  // channel, so both outlive this call and the thread does not depend on `in`.
  std::shared_ptr<Interpreter> cx = in.fork_context();
  cx->set_context_name("purchase-events");
  (void)in.shared().context_threads->spawn([cx, channel] {
    RunShared& run = cx->shared();
    // Tested between drains, so with an empty queue a quit or a failure is noticed after about one
    // 10 ms sleep.
    while (!run.quit_flag->load() && !run.failed.load()) {
      bool drained = true;
      for (;;) {
        auto ev = channel->try_recv_event();
        // Two cases leave the inner loop. An empty queue is a successful receive without a value,
        // so drained stays true and polling goes on; a failed receive makes it false and ends the
        // thread.
        if (!ev.ok() || !ev->has_value()) {
          drained = ev.ok();
          break;
        }
        const SystemEvent& e = **ev;
        if (const auto* p = e.get<SystemEvent::PurchaseComplete>()) {
          fire_event("purchase", {Value(p->product_id), purchase_flag(p->success), Value(p->error.value_or(""))}, *cx);
        } else if (const auto* l = e.get<SystemEvent::LoginComplete>()) {
          fire_event("login",
                     {purchase_flag(l->success), Value(l->username.value_or("")), Value(l->error.value_or(""))}, *cx);
        } else if (const auto* r = e.get<SystemEvent::RestoreComplete>(); r && !r->success) {
          // A restore that failed (also one the purchase client could not carry through); a
          // restore that worked shows in the products' state.
          fire_event("purchase", {Value(""), purchase_flag(false), Value(r->error.value_or("Restore failed"))}, *cx);
        }
      }
      if (!drained) break;  // the main thread's end is gone: nothing more can come
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
}

// Binds each purchase statement kind to its handler; the event reader is started separately.
void install_purchase_statements() {
  set_statement_handler(syntax::KindIndex::ForPurchase, exec_for_purchase);
  set_statement_handler(syntax::KindIndex::PurchaseNew, exec_purchase_new);
  set_statement_handler(syntax::KindIndex::PurchaseRestore, exec_purchase_restore);
  set_statement_handler(syntax::KindIndex::PurchaseLogin, exec_purchase_login);
  set_statement_handler(syntax::KindIndex::PurchaseLogout, exec_purchase_logout);
}

}  // namespace zv::interpreter
