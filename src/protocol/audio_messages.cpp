/*
 * Builds the field tables that the generic codec reads for the audio messages, then exposes that
 * codec as typed encode and decode functions. The command and event lists drive the tables, so a
 * line added to a list needs no edit here.
 */
#include "protocol/audio_messages.h"

#include <utility>
#include <variant>


namespace zv::protocol {

namespace {
using A = audio::AudioCommand;
using AE = audio::AudioEvent;
}  // namespace

// Each command's and event's table, from the field list of the message it travels as.
#define ZV_AUDIO_COMMAND_TABLE(name, arm, kind) ZV_PROTO_TABLE_OF(WireMessage<A::name>::type)
ZV_AUDIO_COMMANDS(ZV_AUDIO_COMMAND_TABLE)
#undef ZV_AUDIO_COMMAND_TABLE

#define ZV_AUDIO_EVENT_TABLE(name, arm) ZV_PROTO_TABLE_OF(WireMessage<AE::name>::type)
ZV_AUDIO_EVENTS(ZV_AUDIO_EVENT_TABLE)
#undef ZV_AUDIO_EVENT_TABLE

const MessageInfo& MessageTraits<AudioCommandProto>::info() {
  // Alternative 0 is the empty state, so the index sequence is one shorter than the variant: 39
  // command arms make 40 alternatives and indices 0 to 38.
  static constexpr auto table = numbered_oneof_table<&AudioCommandProto::command>(
      "command", std::make_index_sequence<std::variant_size_v<decltype(AudioCommandProto::command)> - 1>{});
  // info_ stores pointers into table, so both must be static to stay valid behind the returned
  // reference.
  static constexpr MessageInfo info_{"AudioCommandProto", table.fields.data(), table.fields.size(),
                                     table.lookup.data()};
  return info_;
}

const MessageInfo& MessageTraits<AudioEventProto>::info() {
  // Here 13 event arms make 14 alternatives and indices 0 to 12.
  static constexpr auto table = numbered_oneof_table<&AudioEventProto::event>(
      "event", std::make_index_sequence<std::variant_size_v<decltype(AudioEventProto::event)> - 1>{});
  static constexpr MessageInfo info_{"AudioEventProto", table.fields.data(), table.fields.size(),
                                     table.lookup.data()};
  return info_;
}

Result<AudioCommandProto, DecodeError> decode_audio_command(std::span<const uint8_t> payload) {
  return decode_message<AudioCommandProto>(payload);
}
std::vector<uint8_t> encode_audio_command(const AudioCommandProto& msg) { return encode_message(msg); }
std::vector<uint8_t> encode_audio_event(const AudioEventProto& msg) { return encode_message(msg); }
void encode_audio_event(const AudioEventProto& msg, std::vector<uint8_t>& out) { encode_append(msg, out); }
Result<AudioEventProto, DecodeError> decode_audio_event(std::span<const uint8_t> payload) {
  return decode_message<AudioEventProto>(payload);
}

}  // namespace zv::protocol
