// Provisional audio command and event records for the audio channel pair: the variants that the
// runners and the frame loop look at. The audio engine's complete command set takes their place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "util/tagged_variant.h"

namespace zv::audio {

enum class AudioFormat : uint8_t { Wav = 0, Mp3 = 1, Ogg = 2, Flac = 3 };

struct AudioCommand : TaggedVariant<AudioCommand> {
  struct LoadWav {
    std::string path, name;
  };
  struct LoadMp3 {
    std::string path, name;
  };
  // Carries the sound inside the command instead of naming a path. data and hash are separately
  // optional, so a reader must test each before using it.
  struct LoadAudioData {
    std::string name;
    std::optional<std::string> data;  // Base64
    std::optional<std::string> hash;
    AudioFormat format = AudioFormat::Wav;
  };
  // An unset name is distinct from an empty one, so test for it before reading.
  struct StopWav {
    std::optional<std::string> name;
  };
  struct StopMp3 {
    std::optional<std::string> name;
  };
  struct StopPlay {};
  struct LoadMusicBank {
    std::string json;
  };
  struct StopAll {};
  struct Shutdown {};

  using Variant = std::variant<LoadWav, LoadMp3, LoadAudioData, StopWav, StopMp3, StopPlay, LoadMusicBank,
                               StopAll, Shutdown>;
  Variant v;

  // Starts as StopAll; left to itself the variant would hold its first alternative, a LoadWav with
  // an empty path and name.
  AudioCommand() : v(StopAll{}) {}
  // Lets a plain alternative become a command. The condition shuts out AudioCommand itself:
  // otherwise copying a non-const command would pick this template over the copy constructor and
  // build the variant from a whole command.
  template <typename T, typename = std::enable_if_t<!std::is_same_v<std::decay_t<T>, AudioCommand>>>
  AudioCommand(T&& alt) : v(std::forward<T>(alt)) {}
};

struct AudioEvent : TaggedVariant<AudioEvent> {
  struct SoundLoaded {
    std::string name;
    friend bool operator==(const SoundLoaded&, const SoundLoaded&) = default;
  };
  struct SoundLoadError {
    std::string name, message;
    friend bool operator==(const SoundLoadError&, const SoundLoadError&) = default;
  };
  struct PlaybackComplete {
    std::string name;
    friend bool operator==(const PlaybackComplete&, const PlaybackComplete&) = default;
  };
  struct Error {
    std::string message;
    friend bool operator==(const Error&, const Error&) = default;
  };

  using Variant = std::variant<SoundLoaded, SoundLoadError, PlaybackComplete, Error>;
  Variant v;

  AudioEvent() : v(Error{}) {}
  template <typename T, typename = std::enable_if_t<!std::is_same_v<std::decay_t<T>, AudioEvent>>>
  AudioEvent(T&& alt) : v(std::forward<T>(alt)) {}

  // Equal only when both hold the same alternative with equal fields, so SoundLoaded and
  // PlaybackComplete for one name differ.
  friend bool operator==(const AudioEvent& a, const AudioEvent& b) { return a.v == b.v; }
};

}  // namespace zv::audio
