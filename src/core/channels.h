// The system channel pair between the interpreter thread and the main thread.
// `XChannel::create()` gives the shared interpreter-side end and the main-thread end. The graphics
// and audio pairs carry their engines' own records and live with them, in gfx/channel.h and
// audio/channel.h.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/channel.h"
#include "core/system_messages.h"

namespace zv::core {

// A system message sent with a one-shot reply sender.
struct SystemRequest {
  SystemMessage message;
  chan::ReplySender<SystemEvent> reply;
};

struct SystemChannelTraits {
  using Command = SystemMessage;
  using Event = SystemEvent;
  using Request = SystemRequest;
  static constexpr std::string_view name = "SystemChannel";
  static constexpr size_t command_capacity = 0;
  // Purchase outcomes, few and each read: none is dropped.
  static constexpr size_t event_window = 0;
  static constexpr bool system_pair = true;
  static Request make_request(chan::ReplySender<Event> reply, Command m) {
    return {std::move(m), std::move(reply)};
  }
};

using SystemChannel = ChannelEnd<SystemChannelTraits>;
using SystemChannelMain = ChannelMainEnd<SystemChannelTraits>;
using SystemEventSink = EventSink<SystemEvent>;

}  // namespace zv::core
