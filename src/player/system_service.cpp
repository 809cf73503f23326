#include "player/system_service.h"

#include <openssl/crypto.h>

#include "core/error_output.h"

namespace zv::player {

using core::SystemEvent;
using core::SystemMessage;

namespace {

void send_iap(const SystemServiceContext& ctx, IapRequest::Variant r) {
  (*ctx.iap)(IapRequest{std::move(r)});
}

// The dialog's copy of the password, once the request holds its own.
void wipe_password(LoginCredentials& c) {
  if (!c.password.empty()) OPENSSL_cleanse(c.password.data(), c.password.size());
  c.password.clear();
}

}  // namespace

void handle_system_message(SystemServiceContext& ctx, const SystemMessage& message) {
  if (const auto* exit = message.get<SystemMessage::Exit>()) {
    if (exit->code != 0) ctx.err << "[tivraplayer] Program exited with code " << exit->code << std::endl;
    ctx.quit.store(true);
    ctx.running = false;
  } else if (message.is<SystemMessage::ErrorReport>()) {
    (void)core::write_error_report(ctx.err, message);
  } else if (const auto* p = message.get<SystemMessage::Purchase>()) {
    if (ctx.iap) send_iap(ctx, IapRequest::Purchase{p->product_id});
  } else if (message.is<SystemMessage::Restore>()) {
    if (ctx.iap) send_iap(ctx, IapRequest::Restore{});
  } else if (const auto* login = message.get<SystemMessage::Login>()) {
    if (!ctx.iap) return;
    if (login->token) {
      send_iap(ctx, IapRequest::Login{login->token, std::nullopt, std::nullopt});
    } else if (ctx.engine) {
      if (std::optional<LoginCredentials> c = ctx.engine->run_login_dialog()) {
        send_iap(ctx, IapRequest::Login{std::nullopt, c->username, c->password});
        wipe_password(*c);
      }
    }
  } else if (message.is<SystemMessage::Logout>()) {
    if (ctx.iap) send_iap(ctx, IapRequest::Logout{});
  }
}

void handle_system_request(SystemServiceContext& ctx, core::SystemRequest request) {
  const SystemMessage& m = request.message;
  std::optional<SystemEvent> reply;
  if (const auto* p = m.get<SystemMessage::Purchase>()) {
    if (ctx.iap) {
      // Owned only once the server confirms the payment: its event reaches the program later.
      send_iap(ctx, IapRequest::Purchase{p->product_id});
      reply = SystemEvent::HandedToServer{};
    } else {
      reply = SystemEvent::PurchaseComplete{false, "In-app purchases not available", p->product_id};
    }
  } else if (m.is<SystemMessage::Restore>()) {
    if (ctx.iap) {
      send_iap(ctx, IapRequest::Restore{});
      reply = SystemEvent::RestoreComplete{true, std::nullopt, {}};
    } else {
      reply = SystemEvent::RestoreComplete{false, "Purchase restoration not available", {}};
    }
  } else if (const auto* login = m.get<SystemMessage::Login>()) {
    if (!ctx.iap) {
      reply = SystemEvent::LoginComplete{false, std::nullopt, "IAP Server login not available"};
    } else if (login->token) {
      send_iap(ctx, IapRequest::Login{login->token, std::nullopt, std::nullopt});
      reply = SystemEvent::HandedToServer{};
    } else if (!ctx.engine) {
      reply = SystemEvent::LoginComplete{false, std::nullopt, "Graphics engine not available"};
    } else if (std::optional<LoginCredentials> c = ctx.engine->run_login_dialog()) {
      send_iap(ctx, IapRequest::Login{std::nullopt, c->username, c->password});
      wipe_password(*c);
      reply = SystemEvent::HandedToServer{};
    } else {
      reply = SystemEvent::LoginComplete{false, std::nullopt, "Login cancelled"};
    }
  } else if (m.is<SystemMessage::Logout>()) {
    if (ctx.iap) send_iap(ctx, IapRequest::Logout{});
    reply = SystemEvent::LogoutComplete{true};
  }
  // Exit and error reports sent as requests get no answer: the sender is released unanswered.
  if (reply) (void)request.reply.send(std::move(*reply));
}

void serve_system_channel(SystemServiceContext& ctx) {
  for (const SystemMessage& m : ctx.channel.drain_messages()) handle_system_message(ctx, m);
  for (core::SystemRequest& r : ctx.channel.drain_requests()) handle_system_request(ctx, std::move(r));
}

}  // namespace zv::player
