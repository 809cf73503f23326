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

inline constexpr std::string_view kGfxChannelName = "GfxChannel";
using GfxChannelTraits = CommandChannelTraits<gfx::GfxCommand, gfx::GfxEvent, kGfxChannelName, 256>;

using GfxChannel = ChannelEnd<GfxChannelTraits>;
using GfxChannelMain = ChannelMainEnd<GfxChannelTraits>;
using GfxRequest = GfxChannelTraits::Request;

}  // namespace zv::core
