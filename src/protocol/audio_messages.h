// The audio messages of remote mode: AudioCommandProto (39 command arms, decoded) and
// AudioEventProto (13 event arms, encoded as replies), one arm per line of ZV_AUDIO_COMMANDS and
// ZV_AUDIO_EVENTS. Commands and events are their own messages (tables in audio_messages.cpp);
// the two commands whose wire shape differs have a message of their own below.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "audio/commands.h"
#include "protocol/schema.h"

namespace zv::protocol {

struct LoadAudioDataCmd {
  std::string name;
  std::optional<std::string> data;
  int32_t format = 0;  // AudioFormat as sent: Wav 0, Mp3 1, Ogg 2, Flac 3
  std::optional<std::string> hash;
};
struct PlayWavCmd {
  std::string name;
  bool looping = false;
  float volume = 0.0f;
  std::optional<float> pan_x, pan_y;
};

// The message of audio command T on the wire: T itself, or the message of its own where the
// shapes differ (converted in audio_conversion.cpp).
template <typename T>
struct AudioWire {
  using type = T;
};
template <>
struct AudioWire<audio::AudioCommand::LoadAudioData> {
  using type = LoadAudioDataCmd;
};
template <>
struct AudioWire<audio::AudioCommand::PlayWav> {
  using type = PlayWavCmd;
};

// The message that rides on field N of each envelope, from ZV_AUDIO_COMMANDS and ZV_AUDIO_EVENTS
// (the numbers of each run from 1 without a gap). Events are their own messages.
template <uint32_t N>
struct AudioCommandArm;
template <uint32_t N>
struct AudioEventArm;
#define ZV_AUDIO_COMMAND_ARM(name, arm)                          \
  template <>                                                    \
  struct AudioCommandArm<arm> {                                  \
    using type = AudioWire<audio::AudioCommand::name>::type;     \
  };
ZV_AUDIO_COMMANDS(ZV_AUDIO_COMMAND_ARM)
#undef ZV_AUDIO_COMMAND_ARM
#define ZV_AUDIO_EVENT_ARM(name, arm) \
  template <>                         \
  struct AudioEventArm<arm> {         \
    using type = audio::AudioEvent::name; \
  };
ZV_AUDIO_EVENTS(ZV_AUDIO_EVENT_ARM)
#undef ZV_AUDIO_EVENT_ARM

// Alternative n rides on field n (1 to 39).
struct AudioCommandProto {
  decltype(arms_by_number<AudioCommandArm>(
      std::make_index_sequence<std::variant_size_v<audio::AudioCommand::Variant>>{})) command;
};

// Alternative n rides on field n (1 to 13; CacheMiss on 13).
struct AudioEventProto {
  decltype(arms_by_number<AudioEventArm>(std::make_index_sequence<std::variant_size_v<audio::AudioEvent::Variant>>{}))
      event;
};

Result<AudioCommandProto, DecodeError> decode_audio_command(std::span<const uint8_t> payload);
std::vector<uint8_t> encode_audio_command(const AudioCommandProto& msg);
// AudioEventProto::encode_to_vec and ::encode_event (appends to a buffer, growing it once).
std::vector<uint8_t> encode_audio_event(const AudioEventProto& msg);
void encode_audio_event(const AudioEventProto& msg, std::vector<uint8_t>& out);
Result<AudioEventProto, DecodeError> decode_audio_event(std::span<const uint8_t> payload);

#define ZV_AUDIO_ARM_DECLARE(name, arm) ZV_PROTO_MESSAGE(AudioWire<audio::AudioCommand::name>::type);
ZV_AUDIO_COMMANDS(ZV_AUDIO_ARM_DECLARE)
#undef ZV_AUDIO_ARM_DECLARE
ZV_PROTO_MESSAGE(AudioCommandProto);
#define ZV_AUDIO_EVENT_DECLARE(name, arm) ZV_PROTO_MESSAGE(audio::AudioEvent::name);
ZV_AUDIO_EVENTS(ZV_AUDIO_EVENT_DECLARE)
#undef ZV_AUDIO_EVENT_DECLARE
ZV_PROTO_MESSAGE(AudioEventProto);

}  // namespace zv::protocol
