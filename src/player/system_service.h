// Serving the system channel inside each frame-loop pass: the program's exit code and runtime
// error reports, and the purchase traffic handed on to the purchase client.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <variant>

#include "core/channels.h"
#include "net/iap_client.h"
#include "player/frame_loop_engines.h"

namespace zv::player {

// Requests for the purchase client task.
using IapRequest = net::IapRequest;

// Sends one command to the purchase client without waiting. Nothing when it was handed over;
// once the client has ended, the command is discarded and the result is why the client ended.
using IapCommandSender = std::function<std::optional<std::string>(IapRequest)>;

using QuitFlag = std::shared_ptr<std::atomic<bool>>;

struct SystemServiceContext {
  core::SystemChannelMain& channel;
  std::atomic<bool>& quit;
  bool& running;
  GfxEngineApi* engine;         // for the login dialog; null while no engine exists
  const IapCommandSender* iap;  // null without a purchase client
  std::ostream& err;
};

// One system message: exit (prints a non-zero code, sets the quit flag, ends the loop), error
// report (one JSON line), purchase traffic (to the purchase client).
void handle_system_message(SystemServiceContext& ctx, const core::SystemMessage& message);
// One system request: answered at once with whether it could be handed over; a purchase, restore
// or login the ended client cannot take is answered with its failure and the client's reason.
void handle_system_request(SystemServiceContext& ctx, core::SystemRequest request);

// Frame-loop steps 6 and 7: every pending message, then every pending request.
void serve_system_channel(SystemServiceContext& ctx);

}  // namespace zv::player
