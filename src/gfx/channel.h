// The graphics channel pair between the interpreter thread and the main thread: engine commands
// one way, engine events back. The command queue is bounded, so a program drawing faster than the
// main thread renders waits for it.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/channel.h"
#include "gfx/commands.h"
#include "gfx/events.h"

namespace zv::core {

struct GfxChannelTraits {
  using Command = gfx::GfxCommand;
  using Event = gfx::GfxEvent;
  using Request = ChannelRequest<Command, Event>;
  static constexpr std::string_view name = "GfxChannel";
  static constexpr size_t command_capacity = 256;
  static constexpr bool system_pair = false;
  static Request make_request(chan::ReplySender<Event> reply, Command c) {
    return {std::move(reply), std::move(c)};
  }
};

using GfxChannel = ChannelEnd<GfxChannelTraits>;
using GfxChannelMain = ChannelMainEnd<GfxChannelTraits>;
using GfxRequest = GfxChannelTraits::Request;

}  // namespace zv::core
