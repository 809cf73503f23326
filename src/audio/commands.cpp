/*
 * Defines AudioCommand's copying, moving and destruction, and visits the variants to make an
 * event's text and the reply for a missing engine.
 */
#include "audio/commands.h"

#include "core/message_text.h"

namespace zv::audio {

AudioCommand::AudioCommand(const AudioCommand&) = default;
AudioCommand::AudioCommand(AudioCommand&&) noexcept = default;
AudioCommand& AudioCommand::operator=(const AudioCommand&) = default;
AudioCommand& AudioCommand::operator=(AudioCommand&&) noexcept = default;
AudioCommand::~AudioCommand() = default;

std::string debug_text(const AudioEvent& event) { return core::variant_text(event.v); }

AudioEvent unavailable_reply(const AudioCommand& cmd) {
  return std::visit(
      [](const auto& c) -> AudioEvent {
        // Decided at compile time for each alternative, so c.name is compiled only for Load
        // commands; one without a name field does not build.
        if constexpr (kAudioCommandKind<std::decay_t<decltype(c)>> == AudioCommandKind::Load)
          return AudioEvent::SoundLoadError{c.name, "Audio not available"};
        else
          return AudioEvent::Error{"Audio not available"};
      },
      cmd.v);
}

}  // namespace zv::audio
