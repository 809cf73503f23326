/*
 * Moves the active arm of an audio envelope across the wire boundary in either direction, with a
 * detour through the audio_command overloads only for arms that are not engine alternatives
 * themselves.
 */
#include "protocol/audio_conversion.h"

#include <type_traits>
#include <utility>
#include <variant>

namespace zv::protocol {

namespace {

using audio::AudioCommand;
using audio::AudioEvent;
using A = audio::AudioCommand;

// ---- the commands whose wire shape differs -------------------------------------------------

AudioCommand audio_command(LoadAudioDataCmd&& m) {
  return A::LoadAudioData{std::move(m.name), std::move(m.data), audio_format_from_wire(m.format), std::move(m.hash)};
}
AudioCommand audio_command(PlayWavCmd&& m) {
  return A::PlayWav{std::move(m.name), m.looping, m.volume, pan_from_wire(m.pan_x), pan_from_wire(m.pan_y)};
}

}  // namespace

Result<audio::AudioCommand> try_from_proto(AudioCommandProto&& msg) {
  return std::visit(
      [](auto&& a) -> Result<AudioCommand> {
        using T = std::decay_t<decltype(a)>;
        // An envelope with no command holds monostate, the only case that fails. An arm that is
        // neither an engine alternative nor covered by an audio_command overload stops the build
        // at the last branch.
        if constexpr (std::is_same_v<T, std::monostate>) return err(kMissingAudioCommand);
        else if constexpr (is_alternative_of<T, AudioCommand::Variant>) return AudioCommand(std::move(a));
        else return audio_command(std::move(a));
      },
      std::move(msg.command));
}

AudioEventProto to_proto(audio::AudioEvent&& event) {
  return std::visit(
      [](auto&& e) {
        AudioEventProto p;
        // The event's type alone selects the arm, so each event type has to occur just once in the
        // variant.
        p.event = std::move(e);
        return p;
      },
      std::move(event.v));
}

std::vector<uint8_t> encode_audio_event(audio::AudioEvent&& event) {
  return encode_audio_event(to_proto(std::move(event)));
}

}  // namespace zv::protocol
