// Two of the three channel pairs between the interpreter thread and the main thread: audio and
// system. `XChannel::create()` gives the shared interpreter-side end and the main-thread end. The
// graphics pair carries the engine's own records and lives with them, in gfx/channel.h.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/channel.h"
#include "core/channel_audio_types.h"
#include "core/system_messages.h"

namespace zv::core {

inline constexpr std::string_view kAudioChannelName = "AudioChannel";
// The audio command queue is unbounded.
struct AudioChannelTraits : CommandChannelTraits<audio::AudioCommand, audio::AudioEvent, kAudioChannelName, 0> {};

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
  static constexpr bool system_pair = true;
  static Request make_request(chan::ReplySender<Event> reply, Command m) {
    return {std::move(m), std::move(reply)};
  }
};

using AudioChannel = ChannelEnd<AudioChannelTraits>;
using AudioChannelMain = ChannelMainEnd<AudioChannelTraits>;
using AudioRequest = AudioChannelTraits::Request;
using SystemChannel = ChannelEnd<SystemChannelTraits>;
using SystemChannelMain = ChannelMainEnd<SystemChannelTraits>;
using SystemEventSink = EventSink<SystemEvent>;

}  // namespace zv::core
