// The audio channel pair between the interpreter thread and the main thread: audio commands one
// way (unbounded: sounds never hold a program up), replies and finished-sound events back.
#pragma once

#include <cstddef>
#include <string_view>

#include "audio/commands.h"
#include "core/channel.h"

namespace zv::core {

inline constexpr std::string_view kAudioChannelName = "AudioChannel";
// The command queue is unbounded.
struct AudioChannelTraits : CommandChannelTraits<audio::AudioCommand, audio::AudioEvent, kAudioChannelName, 0> {};

using AudioChannel = ChannelEnd<AudioChannelTraits>;
using AudioChannelMain = ChannelMainEnd<AudioChannelTraits>;
using AudioRequest = AudioChannelTraits::Request;

}  // namespace zv::core
