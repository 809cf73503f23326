// Everything that can be asked of the audio engine (AudioCommand) and everything it answers or
// reports (AudioEvent). The interpreter's audio statements and the remote protocol build commands;
// both records travel over the audio channel pair (audio/channel.h). The alternatives are in a
// fixed order that is part of the type: tag() is the position.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "util/field_list.h"
#include "util/load_budget.h"
#include "util/tagged_variant.h"

namespace zv::audio {

// The container format a sender declared; the decoder recognises the format from the bytes.
enum class AudioFormat : uint8_t { Wav = 0, Mp3 = 1, Ogg = 2, Flac = 3 };

// Every audio command, one a line, in the commands' fixed tag order, with the field number of its
// arm in the remote protocol's envelope (never change a number: remote servers send it) and its kind:
// Load for a command that makes a sound known by its name (its reply is SoundLoaded or
// SoundLoadError of that name; `name` is its field), Plain for every other. The list makes
// AudioCommand::Variant, the declarations of the engine's handlers `AudioEngine::handle`, the
// commands' kinds (`audio_command_kind`, read by `unavailable_reply` and the remote runner) and the
// envelope AudioCommandProto with its arm numbers (protocol/audio_messages.h).
// Adding a command: its struct with its field list (ZV_MESSAGE, util/field_list.h, which makes its
// wire table and its debug text) inside AudioCommand, its line here and its handler
// (audio/engine.cpp); only where the wire shape differs, a message `<Name>Cmd` with its own list
// and a conversion (protocol/).
// clang-format off
#define ZV_AUDIO_COMMANDS(X)            \
  X(LoadWav,                1, Load)  \
  X(LoadMp3,                2, Load)  \
  X(LoadAudioData,          3, Load)  \
  X(UnloadSound,            4, Plain) \
  X(PlayWav,                5, Plain) \
  X(PlayMp3,                6, Plain) \
  X(StopWav,                7, Plain) \
  X(FadeMp3,               38, Plain) \
  X(StopMp3,                8, Plain) \
  X(StopAll,                9, Plain) \
  X(PauseAll,              36, Plain) \
  X(ResumeAll,             37, Plain) \
  X(SetMasterVolume,       10, Plain) \
  X(SetSoundVolume,        11, Plain) \
  X(QueryPlaying,          12, Plain) \
  X(PlayNote,              13, Plain) \
  X(StopNote,              14, Plain) \
  X(AllNotesOff,           15, Plain) \
  X(ResetSynth,            16, Plain) \
  X(SetSynthVolume,        17, Plain) \
  X(LoadInstrument,        18, Plain) \
  X(LoadInstrumentBank,    19, Plain) \
  X(PlayMml,               20, Plain) \
  X(PlayMmlBackground,     21, Plain) \
  X(StopPlay,              22, Plain) \
  X(QueryMmlPlaying,       23, Plain) \
  X(PlaySound,             24, Plain) \
  X(Beep,                  25, Plain) \
  X(LoadMusicBank,         26, Plain) \
  X(PlayMusic,             27, Plain) \
  X(StopMusic,             28, Plain) \
  X(PauseMusic,            29, Plain) \
  X(ResumeMusic,           30, Plain) \
  X(FadeMusic,             39, Plain) \
  X(QueryMusicPlaying,     31, Plain) \
  X(QueryMusicPosition,    32, Plain) \
  X(QueryMusicLength,      33, Plain) \
  X(Init,                  34, Plain) \
  X(Shutdown,              35, Plain)

// Every audio event, one a line, in the events' fixed tag order, with the field number of its arm
// in the remote protocol's reply envelope AudioEventProto. Adding an event: its struct with its
// field list (which makes its wire table and its debug text) inside AudioEvent and its line here.
#define ZV_AUDIO_EVENTS(X)        \
  X(Ready,                  1)   \
  X(SoundLoaded,            2)   \
  X(SoundLoadError,         3)   \
  X(CacheMiss,             13)   \
  X(PlaybackComplete,       4)   \
  X(MmlComplete,            5)   \
  X(Error,                  6)   \
  X(PlayingState,           7)   \
  X(MmlPlayingState,        8)   \
  X(MusicPlayingState,      9)   \
  X(MusicPosition,         10)   \
  X(MusicLength,           11)   \
  X(Mp3Cue,                12)
// clang-format on

struct AudioCommand : TaggedVariant<AudioCommand> {
  struct LoadWav {
    std::string path, name;
    ZV_MESSAGE(LoadWav, "LoadWavCmd", ZV_FIELD(1, path), ZV_FIELD(2, name))
  };
  struct LoadMp3 {
    std::string path, name;
    ZV_MESSAGE(LoadMp3, "LoadMp3Cmd", ZV_FIELD(1, path), ZV_FIELD(2, name))
  };
  struct LoadAudioData {
    std::string name;
    std::optional<std::string> data;  // Base64, bare or as a data URL
    AudioFormat format = AudioFormat::Wav;
    std::optional<std::string> hash;
    // A local game's sound file, in place of data (Base64 is for what comes over the wire), with its
    // room among the bytes waiting for a decoder, given back once it is decoded.
    std::shared_ptr<util::HeldBytes> file = nullptr;
  };
  struct UnloadSound {
    std::string name;
    ZV_MESSAGE(UnloadSound, "UnloadSoundCmd", ZV_FIELD(1, name))
  };
  struct PlayWav {
    std::string name;
    bool looping = false;
    float volume = 1.0f;
    float pan_x = 0.0f;
    float pan_y = 0.0f;
  };
  struct PlayMp3 {
    std::string name;
    bool looping = false;
    float volume = 1.0f;
    std::vector<float> events_on;
    ZV_MESSAGE(PlayMp3, "PlayMp3Cmd", ZV_FIELD(1, name), ZV_FIELD(2, looping), ZV_FIELD(3, volume),
               ZV_FIELD(4, events_on))
  };
  struct StopWav {
    std::optional<std::string> name;  // absent: every sound
    ZV_MESSAGE(StopWav, "StopWavCmd", ZV_FIELD(1, name))
  };
  struct FadeMp3 {
    std::string name, direction;
    float duration_secs = 0.0f;
    ZV_MESSAGE(FadeMp3, "FadeMp3Cmd", ZV_FIELD(1, name), ZV_FIELD(2, direction), ZV_FIELD(3, duration_secs))
  };
  struct StopMp3 {
    std::optional<std::string> name;
    ZV_MESSAGE(StopMp3, "StopMp3Cmd", ZV_FIELD(1, name))
  };
  struct StopAll {
    ZV_MESSAGE(StopAll, "StopAllCmd")
  };
  struct PauseAll {
    ZV_MESSAGE(PauseAll, "PauseAllCmd")
  };
  struct ResumeAll {
    ZV_MESSAGE(ResumeAll, "ResumeAllCmd")
  };
  struct SetMasterVolume {
    float volume = 1.0f;
    ZV_MESSAGE(SetMasterVolume, "SetMasterVolumeCmd", ZV_FIELD(1, volume))
  };
  struct SetSoundVolume {
    std::string name;
    float volume = 1.0f;
    ZV_MESSAGE(SetSoundVolume, "SetSoundVolumeCmd", ZV_FIELD(1, name), ZV_FIELD(2, volume))
  };
  struct QueryPlaying {
    std::string name;
    ZV_MESSAGE(QueryPlaying, "QueryPlayingCmd", ZV_FIELD(1, name))
  };
  struct PlayNote {
    std::string note;
    float velocity = 1.0f;
    uint32_t instrument = 0;
    uint32_t duration_ms = 0;
    uint8_t channel = 0;
    ZV_MESSAGE(PlayNote, "PlayNoteCmd", ZV_FIELD(1, note), ZV_FIELD(2, velocity), ZV_FIELD(3, instrument),
               ZV_FIELD(4, duration_ms), ZV_FIELD(5, channel))
  };
  struct StopNote {
    std::string note;
    uint8_t channel = 0;
    ZV_MESSAGE(StopNote, "StopNoteCmd", ZV_FIELD(1, note), ZV_FIELD(2, channel))
  };
  struct AllNotesOff {
    uint8_t channel = 0;
    ZV_MESSAGE(AllNotesOff, "AllNotesOffCmd", ZV_FIELD(1, channel))
  };
  struct ResetSynth {
    ZV_MESSAGE(ResetSynth, "ResetSynthCmd")
  };
  struct SetSynthVolume {
    float volume = 1.0f;
    ZV_MESSAGE(SetSynthVolume, "SetSynthVolumeCmd", ZV_FIELD(1, volume))
  };
  struct LoadInstrument {
    uint32_t number = 0;
    std::string definition;
    ZV_MESSAGE(LoadInstrument, "LoadInstrumentCmd", ZV_FIELD(1, number), ZV_FIELD(2, definition))
  };
  struct LoadInstrumentBank {
    std::string json;
    ZV_MESSAGE(LoadInstrumentBank, "LoadInstrumentBankCmd", ZV_FIELD(1, json))
  };
  struct PlayMml {
    std::string mml;
    ZV_MESSAGE(PlayMml, "PlayMmlCmd", ZV_FIELD(1, mml))
  };
  struct PlayMmlBackground {
    std::string mml;
    ZV_MESSAGE(PlayMmlBackground, "PlayMmlBackgroundCmd", ZV_FIELD(1, mml))
  };
  struct StopPlay {
    ZV_MESSAGE(StopPlay, "StopPlayCmd")
  };
  struct QueryMmlPlaying {
    ZV_MESSAGE(QueryMmlPlaying, "QueryMmlPlayingCmd")
  };
  struct PlaySound {
    double frequency = 0.0;
    double duration_ticks = 0.0;
    ZV_MESSAGE(PlaySound, "PlaySoundCmd", ZV_FIELD(1, frequency), ZV_FIELD(2, duration_ticks))
  };
  struct Beep {
    ZV_MESSAGE(Beep, "BeepCmd")
  };
  struct LoadMusicBank {
    std::string json;
    ZV_MESSAGE(LoadMusicBank, "LoadMusicBankCmd", ZV_FIELD(1, json))
  };
  struct PlayMusic {
    std::string song_name;
    ZV_MESSAGE(PlayMusic, "PlayMusicCmd", ZV_FIELD(1, song_name))
  };
  struct StopMusic {
    ZV_MESSAGE(StopMusic, "StopMusicCmd")
  };
  struct PauseMusic {
    ZV_MESSAGE(PauseMusic, "PauseMusicCmd")
  };
  struct ResumeMusic {
    ZV_MESSAGE(ResumeMusic, "ResumeMusicCmd")
  };
  struct FadeMusic {
    std::string song_name, direction;
    float duration_secs = 0.0f;
    ZV_MESSAGE(FadeMusic, "FadeMusicCmd", ZV_FIELD(1, song_name), ZV_FIELD(2, direction),
               ZV_FIELD(3, duration_secs))
  };
  struct QueryMusicPlaying {
    ZV_MESSAGE(QueryMusicPlaying, "QueryMusicPlayingCmd")
  };
  struct QueryMusicPosition {
    ZV_MESSAGE(QueryMusicPosition, "QueryMusicPositionCmd")
  };
  struct QueryMusicLength {
    std::string song_name;
    ZV_MESSAGE(QueryMusicLength, "QueryMusicLengthCmd", ZV_FIELD(1, song_name))
  };
  struct Init {
    ZV_MESSAGE(Init, "InitCmd")
  };
  struct Shutdown {
    ZV_MESSAGE(Shutdown, "ShutdownCmd")
  };

  // The commands in the fixed order of ZV_AUDIO_COMMANDS.
#define ZV_AUDIO_COMMAND_TYPE(name, arm, kind) , name
  using Variant = VariantOfRest<void ZV_AUDIO_COMMANDS(ZV_AUDIO_COMMAND_TYPE)>;
#undef ZV_AUDIO_COMMAND_TYPE
  Variant v;

  AudioCommand() : v(Init{}) {}
  template <typename T, typename = std::enable_if_t<!std::is_same_v<std::decay_t<T>, AudioCommand>>>
  AudioCommand(T&& alt) : v(std::forward<T>(alt)) {}
  // Out of line: the many-alternative variant is instantiated once, in commands.cpp.
  AudioCommand(const AudioCommand&);
  AudioCommand(AudioCommand&&) noexcept;
  AudioCommand& operator=(const AudioCommand&);
  AudioCommand& operator=(AudioCommand&&) noexcept;
  ~AudioCommand();
};

// What a command's line in ZV_AUDIO_COMMANDS says it is.
enum class AudioCommandKind : uint8_t { Plain, Load };
// The kinds in tag order.
#define ZV_AUDIO_COMMAND_KIND(name, arm, kind) AudioCommandKind::kind,
inline constexpr AudioCommandKind kAudioCommandKinds[] = {ZV_AUDIO_COMMANDS(ZV_AUDIO_COMMAND_KIND)};
#undef ZV_AUDIO_COMMAND_KIND
// The kind of the command T (an alternative of AudioCommand), and of a command.
template <typename T>
inline constexpr AudioCommandKind kAudioCommandKind = kAudioCommandKinds[variant_index<T, AudioCommand::Variant>];
inline AudioCommandKind audio_command_kind(const AudioCommand& command) { return kAudioCommandKinds[command.tag()]; }

struct AudioEvent : TaggedVariant<AudioEvent> {
  struct Ready {
    friend bool operator==(const Ready&, const Ready&) = default;
    ZV_MESSAGE(Ready, "AudioReadyEvent")
  };
  struct SoundLoaded {
    std::string name;
    friend bool operator==(const SoundLoaded&, const SoundLoaded&) = default;
    ZV_MESSAGE(SoundLoaded, "SoundLoadedEvent", ZV_FIELD(1, name))
  };
  struct SoundLoadError {
    std::string name, message;
    friend bool operator==(const SoundLoadError&, const SoundLoadError&) = default;
    ZV_MESSAGE(SoundLoadError, "SoundLoadErrorEvent", ZV_FIELD(1, name), ZV_FIELD(2, message))
  };
  struct CacheMiss {
    std::string hash;
    friend bool operator==(const CacheMiss&, const CacheMiss&) = default;
    ZV_MESSAGE(CacheMiss, "AudioCacheMissEvent", ZV_FIELD(1, hash))
  };
  struct PlaybackComplete {
    std::string name;
    friend bool operator==(const PlaybackComplete&, const PlaybackComplete&) = default;
    ZV_MESSAGE(PlaybackComplete, "PlaybackCompleteEvent", ZV_FIELD(1, name))
  };
  struct MmlComplete {
    friend bool operator==(const MmlComplete&, const MmlComplete&) = default;
    ZV_MESSAGE(MmlComplete, "MmlCompleteEvent")
  };
  struct Error {
    std::string message;
    friend bool operator==(const Error&, const Error&) = default;
    ZV_MESSAGE(Error, "AudioErrorEvent", ZV_FIELD(1, message))
  };
  struct PlayingState {
    std::string name;
    bool playing = false;
    friend bool operator==(const PlayingState&, const PlayingState&) = default;
    ZV_MESSAGE(PlayingState, "PlayingStateEvent", ZV_FIELD(1, name), ZV_FIELD(2, playing))
  };
  struct MmlPlayingState {
    bool playing = false;
    friend bool operator==(const MmlPlayingState&, const MmlPlayingState&) = default;
    ZV_MESSAGE(MmlPlayingState, "MmlPlayingStateEvent", ZV_FIELD(1, playing))
  };
  struct MusicPlayingState {
    bool playing = false;
    friend bool operator==(const MusicPlayingState&, const MusicPlayingState&) = default;
    ZV_MESSAGE(MusicPlayingState, "MusicPlayingStateEvent", ZV_FIELD(1, playing))
  };
  struct MusicPosition {
    uint32_t position_ticks = 0;  // ticks of 125 ms
    friend bool operator==(const MusicPosition&, const MusicPosition&) = default;
    ZV_MESSAGE(MusicPosition, "MusicPositionEvent", ZV_FIELD(1, position_ticks))
  };
  struct MusicLength {
    std::string song_name;
    uint32_t length_ticks = 0;
    friend bool operator==(const MusicLength&, const MusicLength&) = default;
    ZV_MESSAGE(MusicLength, "MusicLengthEvent", ZV_FIELD(1, song_name), ZV_FIELD(2, length_ticks))
  };
  struct Mp3Cue {
    std::string name;
    float timestamp = 0.0f;
    friend bool operator==(const Mp3Cue&, const Mp3Cue&) = default;
    ZV_MESSAGE(Mp3Cue, "Mp3CueEvent", ZV_FIELD(1, name), ZV_FIELD(2, timestamp))
  };

  // The events in the fixed order of ZV_AUDIO_EVENTS.
#define ZV_AUDIO_EVENT_TYPE(name, arm) , name
  using Variant = VariantOfRest<void ZV_AUDIO_EVENTS(ZV_AUDIO_EVENT_TYPE)>;
#undef ZV_AUDIO_EVENT_TYPE
  Variant v;

  AudioEvent() : v(Ready{}) {}
  template <typename T, typename = std::enable_if_t<!std::is_same_v<std::decay_t<T>, AudioEvent>>>
  AudioEvent(T&& alt) : v(std::forward<T>(alt)) {}

  friend bool operator==(const AudioEvent& a, const AudioEvent& b) { return a.v == b.v; }
};

// The debug rendering, made from the event's field list (core/message_text.h): `MmlComplete`,
// `MmlPlayingState { playing: true }`, `PlayingState { name: "a\"b", playing: false }`.
std::string debug_text(const AudioEvent& event);

// The answer to a request when no audio engine exists: SoundLoadError of the sound's name for a load
// (AudioCommandKind::Load), Error for every other, both with "Audio not available".
AudioEvent unavailable_reply(const AudioCommand& command);

}  // namespace zv::audio
