// The audio channel pair between the interpreter thread and the main thread: audio commands one
// way (unbounded: sounds never hold a program up), replies and finished-sound events back.
#pragma once

#include <cstddef>
#include <string_view>

#include "audio/commands.h"
#include "core/channel.h"

namespace zv::core {

struct AudioChannelTraits {
  using Command = audio::AudioCommand;
  using Event = audio::AudioEvent;
  using Request = ChannelRequest<Command, Event>;
  static constexpr std::string_view name = "AudioChannel";
  static constexpr size_t command_capacity = 0;  // unbounded
  static constexpr bool system_pair = false;
  static Request make_request(chan::ReplySender<Event> reply, Command c) {
    return {std::move(reply), std::move(c)};
  }
};

using AudioChannel = ChannelEnd<AudioChannelTraits>;
using AudioChannelMain = ChannelMainEnd<AudioChannelTraits>;
using AudioRequest = AudioChannelTraits::Request;

}  // namespace zv::core
