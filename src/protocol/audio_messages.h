// The audio messages of remote mode: AudioCommandProto (39 command arms, decoded) and
// AudioEventProto (13 event arms, encoded as replies), one arm per line of ZV_AUDIO_COMMANDS and
// ZV_AUDIO_EVENTS. Commands and events are their own messages (tables in audio_messages.cpp);
// the two commands whose wire shape differs have a message of their own below.
#pragma once

#include <cstdint>
#include <iterator>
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
  ZV_MESSAGE(LoadAudioDataCmd, "LoadAudioDataCmd", ZV_FIELD(1, name), ZV_FIELD(2, data), ZV_FIELD(3, format),
             ZV_FIELD(4, hash))
};
struct PlayWavCmd {
  std::string name;
  bool looping = false;
  float volume = 0.0f;
  std::optional<float> pan_x, pan_y;
  ZV_MESSAGE(PlayWavCmd, "PlayWavCmd", ZV_FIELD(1, name), ZV_FIELD(2, looping), ZV_FIELD(3, volume),
             ZV_FIELD(4, pan_x), ZV_FIELD(5, pan_y))
};

// The commands whose wire shape differs carry these (converted in audio_conversion.cpp).
template <>
struct WireMessage<audio::AudioCommand::LoadAudioData> {
  using type = LoadAudioDataCmd;
};
template <>
struct WireMessage<audio::AudioCommand::PlayWav> {
  using type = PlayWavCmd;
};

// The arm numbers of ZV_AUDIO_COMMANDS and ZV_AUDIO_EVENTS, in list order (each runs from 1
// without a gap).
#define ZV_AUDIO_ARM_NUMBER(name, arm, ...) arm,
inline constexpr uint32_t kAudioCommandNumbers[] = {ZV_AUDIO_COMMANDS(ZV_AUDIO_ARM_NUMBER)};
inline constexpr uint32_t kAudioEventNumbers[] = {ZV_AUDIO_EVENTS(ZV_AUDIO_ARM_NUMBER)};
#undef ZV_AUDIO_ARM_NUMBER

// Alternative n rides on field n (1 to 39).
struct AudioCommandProto {
  decltype(arms_by_number<audio::AudioCommand::Variant, kAudioCommandNumbers>(
      std::make_index_sequence<std::size(kAudioCommandNumbers)>{})) command;
};

// Alternative n rides on field n (1 to 13; CacheMiss on 13).
struct AudioEventProto {
  decltype(arms_by_number<audio::AudioEvent::Variant, kAudioEventNumbers>(
      std::make_index_sequence<std::size(kAudioEventNumbers)>{})) event;
};

Result<AudioCommandProto, DecodeError> decode_audio_command(std::span<const uint8_t> payload);
std::vector<uint8_t> encode_audio_command(const AudioCommandProto& msg);
// The event's bytes as a vector of their own, or appended to a buffer (growing it once).
std::vector<uint8_t> encode_audio_event(const AudioEventProto& msg);
void encode_audio_event(const AudioEventProto& msg, std::vector<uint8_t>& out);
Result<AudioEventProto, DecodeError> decode_audio_event(std::span<const uint8_t> payload);

#define ZV_AUDIO_ARM_DECLARE(name, arm, kind) ZV_PROTO_MESSAGE(WireMessage<audio::AudioCommand::name>::type);
ZV_AUDIO_COMMANDS(ZV_AUDIO_ARM_DECLARE)
#undef ZV_AUDIO_ARM_DECLARE
ZV_PROTO_MESSAGE(AudioCommandProto);
#define ZV_AUDIO_EVENT_DECLARE(name, arm) ZV_PROTO_MESSAGE(audio::AudioEvent::name);
ZV_AUDIO_EVENTS(ZV_AUDIO_EVENT_DECLARE)
#undef ZV_AUDIO_EVENT_DECLARE
ZV_PROTO_MESSAGE(AudioEventProto);

}  // namespace zv::protocol
