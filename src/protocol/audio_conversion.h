// Decoded audio command messages into the engine's AudioCommand, and the engine's AudioEvent into
// the reply message. An arm that is an engine command or event moves whole (a synthesizer channel
// is the low 8 bits of the wire value, kept as it decodes); the two messages of their own convert
// with two normalisations: the declared format and an absent pan.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "audio/commands.h"
#include "protocol/audio_messages.h"
#include "util/result.h"

namespace zv::protocol {

inline constexpr const char* kMissingAudioCommand = "AudioCommandProto missing command";

// The format read as an unsigned number: 0 to 3 select that format, anything else (negative
// values included) Wav.
inline audio::AudioFormat audio_format_from_wire(int32_t format) {
  const auto u = static_cast<uint32_t>(format);
  return u < 4 ? static_cast<audio::AudioFormat>(u) : audio::AudioFormat::Wav;
}
// An absent pan is centred.
inline float pan_from_wire(const std::optional<float>& pan) { return pan.value_or(0.0f); }

// AudioCommand::try_from_proto: consumes the message; texts and lists move into the command.
// Fails only when the envelope holds no command.
Result<audio::AudioCommand> try_from_proto(AudioCommandProto&& msg);

// The reply message for an engine event: one arm per variant, its fields moved unchanged.
AudioEventProto to_proto(audio::AudioEvent&& event);
// The event's reply message, encoded.
std::vector<uint8_t> encode_audio_event(audio::AudioEvent&& event);

}  // namespace zv::protocol
