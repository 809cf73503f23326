/*
 * Serves the system channel for the frame loop: plain messages first, then requests whose sender
 * waits for a reply. Messages stop the run, write reports or pass purchase traffic to the client,
 * and a failed hand-over is dropped because a message has no reply to carry it. Requests pass on
 * the same traffic but turn the outcome into an event for the sender. The context refers to state
 * owned by the caller, so a change to quit or running is seen there at once.
 */
#include "player/system_service.h"

#include <openssl/crypto.h>

#include "core/error_output.h"

namespace zv::player {

using core::SystemEvent;
using core::SystemMessage;

namespace {

// Nothing when the client took the request, else why it could not.
std::optional<std::string> send_iap(const SystemServiceContext& ctx, IapRequest::Variant r) {
  // ctx.iap must not be null here; the handlers test it before they call.
  return (*ctx.iap)(IapRequest{std::move(r)});
}

// The dialog's copy of the password, once the request holds its own.
void wipe_password(LoginCredentials& c) {
  // OPENSSL_cleanse is used because the compiler may drop a plain memset of a buffer that is not
  // read again. It has to run before clear(), which sets the size to 0.
  if (!c.password.empty()) OPENSSL_cleanse(c.password.data(), c.password.size());
  c.password.clear();
}

// An empty argument means that the client took the login, not that the server accepted it.
SystemEvent login_handed_over(std::optional<std::string> failed) {
  if (failed) return SystemEvent::LoginComplete{false, std::nullopt, std::move(*failed)};
  return SystemEvent::HandedToServer{};
}

}  // namespace

void handle_system_message(SystemServiceContext& ctx, const SystemMessage& message) {
  if (const auto* exit = message.get<SystemMessage::Exit>()) {
    // A finished run ends the player with status 0 whatever the program's code: the line says so.
    if (exit->code != 0)
      ctx.err << "[tivraplayer] Program exited with code " << exit->code << " (the player's exit status is 0)"
              << std::endl;
    // The quit flag is atomic, so other threads can read it; running is a plain bool for the
    // loop's own thread.
    ctx.quit.store(true);
    ctx.running = false;
  } else if (message.is<SystemMessage::ErrorReport>()) {
    (void)core::write_error_report(ctx.err, message);
  } else if (const auto* note = message.get<SystemMessage::Note>()) {
    core::write_note(ctx.err, note->text);
  } else if (const auto* p = message.get<SystemMessage::Purchase>()) {
    if (ctx.iap) (void)send_iap(ctx, IapRequest::Purchase{p->product_id});
  } else if (message.is<SystemMessage::Restore>()) {
    if (ctx.iap) (void)send_iap(ctx, IapRequest::Restore{});
  } else if (const auto* login = message.get<SystemMessage::Login>()) {
    if (!ctx.iap) return;
    if (login->token) {
      (void)send_iap(ctx, IapRequest::Login{login->token, std::nullopt, std::nullopt});
    } else if (ctx.engine) {
      // A dialog without a result sends nothing, and a login that brings a token never opens the
      // dialog.
      if (std::optional<LoginCredentials> c = ctx.engine->run_login_dialog()) {
        (void)send_iap(ctx, IapRequest::Login{std::nullopt, c->username, c->password});
        wipe_password(*c);
      }
    }
  } else if (message.is<SystemMessage::Logout>()) {
    if (ctx.iap) (void)send_iap(ctx, IapRequest::Logout{});
  }
}

// The branches only fill reply and the one send at the end delivers it, so a request gets at most
// one answer.
void handle_system_request(SystemServiceContext& ctx, core::SystemRequest request) {
  const SystemMessage& m = request.message;
  std::optional<SystemEvent> reply;
  if (const auto* p = m.get<SystemMessage::Purchase>()) {
    if (ctx.iap) {
      // Owned only once the server confirms the payment: its event reaches the program later.
      if (auto failed = send_iap(ctx, IapRequest::Purchase{p->product_id}))
        reply = SystemEvent::PurchaseComplete{false, std::move(*failed), p->product_id};
      else
        reply = SystemEvent::HandedToServer{};
    } else {
      reply = SystemEvent::PurchaseComplete{false, "In-app purchases not available", p->product_id};
    }
  } else if (m.is<SystemMessage::Restore>()) {
    if (ctx.iap) {
      // Success here means only that the client took the request, so the last field stays empty.
      if (auto failed = send_iap(ctx, IapRequest::Restore{}))
        reply = SystemEvent::RestoreComplete{false, std::move(*failed), {}};
      else
        reply = SystemEvent::RestoreComplete{true, std::nullopt, {}};
    } else {
      reply = SystemEvent::RestoreComplete{false, "Purchase restoration not available", {}};
    }
  } else if (const auto* login = m.get<SystemMessage::Login>()) {
    // The client is tested before the dialog opens, so nobody is asked for a password that could
    // not be sent.
    if (!ctx.iap) {
      reply = SystemEvent::LoginComplete{false, std::nullopt, "IAP Server login not available"};
    } else if (login->token) {
      reply = login_handed_over(send_iap(ctx, IapRequest::Login{login->token, std::nullopt, std::nullopt}));
    } else if (!ctx.engine) {
      reply = SystemEvent::LoginComplete{false, std::nullopt, "Graphics engine not available"};
    } else if (std::optional<LoginCredentials> c = ctx.engine->run_login_dialog()) {
      // The result is kept while the password is wiped, so the wipe happens whether or not the
      // hand-over worked.
      auto failed = send_iap(ctx, IapRequest::Login{std::nullopt, c->username, c->password});
      wipe_password(*c);
      reply = login_handed_over(std::move(failed));
    } else {
      reply = SystemEvent::LoginComplete{false, std::nullopt, "Login cancelled"};
    }
  } else if (m.is<SystemMessage::Logout>()) {
    if (ctx.iap) (void)send_iap(ctx, IapRequest::Logout{});  // logged out at home either way
    reply = SystemEvent::LogoutComplete{true};
  }
  // Exit and error reports sent as requests get no answer: the sender is released unanswered.
  if (reply) (void)request.reply.send(std::move(*reply));
}

void serve_system_channel(SystemServiceContext& ctx) {
  // An Exit does not cut the pass short: the messages after it and the waiting requests are still
  // handled.
  for (const SystemMessage& m : ctx.channel.drain_messages()) handle_system_message(ctx, m);
  for (core::SystemRequest& r : ctx.channel.drain_requests()) handle_system_request(ctx, std::move(r));
}

}  // namespace zv::player
