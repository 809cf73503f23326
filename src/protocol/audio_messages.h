// The audio messages of remote mode: AudioCommandProto (39 command arms, decoded) and
// AudioEventProto (13 event arms, encoded as replies).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "protocol/schema.h"

namespace zv::protocol {

struct LoadWavCmd {
  std::string path, name;
};
struct LoadMp3Cmd {
  std::string path, name;
};
struct LoadAudioDataCmd {
  std::string name;
  std::optional<std::string> data;
  int32_t format = 0;  // AudioFormat as sent: Wav 0, Mp3 1, Ogg 2, Flac 3
  std::optional<std::string> hash;
};
struct UnloadSoundCmd {
  std::string name;
};
struct PlayWavCmd {
  std::string name;
  bool looping = false;
  float volume = 0.0f;
  std::optional<float> pan_x, pan_y;
};
struct PlayMp3Cmd {
  std::string name;
  bool looping = false;
  float volume = 0.0f;
  std::vector<float> events_on;
};
struct StopWavCmd {
  std::optional<std::string> name;
};
struct StopMp3Cmd {
  std::optional<std::string> name;
};
struct StopAllCmd {};
struct SetMasterVolumeCmd {
  float volume = 0.0f;
};
struct SetSoundVolumeCmd {
  std::string name;
  float volume = 0.0f;
};
struct QueryPlayingCmd {
  std::string name;
};
struct PlayNoteCmd {
  std::string note;
  float velocity = 0.0f;
  uint32_t instrument = 0, duration_ms = 0, channel = 0;
};
struct StopNoteCmd {
  std::string note;
  uint32_t channel = 0;
};
struct AllNotesOffCmd {
  uint32_t channel = 0;
};
struct ResetSynthCmd {};
struct SetSynthVolumeCmd {
  float volume = 0.0f;
};
struct LoadInstrumentCmd {
  uint32_t number = 0;
  std::string definition;
};
struct LoadInstrumentBankCmd {
  std::string json;
};
struct PlayMmlCmd {
  std::string mml;
};
struct PlayMmlBackgroundCmd {
  std::string mml;
};
struct StopPlayCmd {};
struct QueryMmlPlayingCmd {};
struct PlaySoundCmd {
  double frequency = 0.0, duration_ticks = 0.0;
};
struct BeepCmd {};
struct LoadMusicBankCmd {
  std::string json;
};
struct PlayMusicCmd {
  std::string song_name;
};
struct StopMusicCmd {};
struct PauseMusicCmd {};
struct ResumeMusicCmd {};
struct QueryMusicPlayingCmd {};
struct QueryMusicPositionCmd {};
struct QueryMusicLengthCmd {
  std::string song_name;
};
struct InitCmd {};
struct ShutdownCmd {};
struct PauseAllCmd {};
struct ResumeAllCmd {};
struct FadeMp3Cmd {
  std::string name, direction;
  float duration_secs = 0.0f;
};
struct FadeMusicCmd {
  std::string song_name, direction;
  float duration_secs = 0.0f;
};

// Alternative n rides on field n (1 to 39).
struct AudioCommandProto {
  std::variant<std::monostate, LoadWavCmd, LoadMp3Cmd, LoadAudioDataCmd, UnloadSoundCmd, PlayWavCmd, PlayMp3Cmd,
               StopWavCmd, StopMp3Cmd, StopAllCmd, SetMasterVolumeCmd, SetSoundVolumeCmd, QueryPlayingCmd,
               PlayNoteCmd, StopNoteCmd, AllNotesOffCmd, ResetSynthCmd, SetSynthVolumeCmd, LoadInstrumentCmd,
               LoadInstrumentBankCmd, PlayMmlCmd, PlayMmlBackgroundCmd, StopPlayCmd, QueryMmlPlayingCmd,
               PlaySoundCmd, BeepCmd, LoadMusicBankCmd, PlayMusicCmd, StopMusicCmd, PauseMusicCmd, ResumeMusicCmd,
               QueryMusicPlayingCmd, QueryMusicPositionCmd, QueryMusicLengthCmd, InitCmd, ShutdownCmd, PauseAllCmd,
               ResumeAllCmd, FadeMp3Cmd, FadeMusicCmd>
      command;
};

struct AudioReadyEvent {};
struct SoundLoadedEvent {
  std::string name;
};
struct SoundLoadErrorEvent {
  std::string name, message;
};
struct PlaybackCompleteEvent {
  std::string name;
};
struct MmlCompleteEvent {};
struct AudioErrorEvent {
  std::string message;
};
struct PlayingStateEvent {
  std::string name;
  bool playing = false;
};
struct MmlPlayingStateEvent {
  bool playing = false;
};
struct MusicPlayingStateEvent {
  bool playing = false;
};
struct MusicPositionEvent {
  uint32_t position_ticks = 0;
};
struct MusicLengthEvent {
  std::string song_name;
  uint32_t length_ticks = 0;
};
struct Mp3CueEvent {
  std::string name;
  float timestamp = 0.0f;
};
struct AudioCacheMissEvent {
  std::string hash;
};

// Alternative n rides on field n (1 to 13; CacheMiss on 13).
struct AudioEventProto {
  std::variant<std::monostate, AudioReadyEvent, SoundLoadedEvent, SoundLoadErrorEvent, PlaybackCompleteEvent,
               MmlCompleteEvent, AudioErrorEvent, PlayingStateEvent, MmlPlayingStateEvent, MusicPlayingStateEvent,
               MusicPositionEvent, MusicLengthEvent, Mp3CueEvent, AudioCacheMissEvent>
      event;
};

Result<AudioCommandProto, DecodeError> decode_audio_command(std::span<const uint8_t> payload);
std::vector<uint8_t> encode_audio_command(const AudioCommandProto& msg);
// AudioEventProto::encode_to_vec and ::encode_event (appends to a buffer, growing it once).
std::vector<uint8_t> encode_audio_event(const AudioEventProto& msg);
void encode_audio_event(const AudioEventProto& msg, std::vector<uint8_t>& out);
Result<AudioEventProto, DecodeError> decode_audio_event(std::span<const uint8_t> payload);

ZV_PROTO_MESSAGE(LoadWavCmd);
ZV_PROTO_MESSAGE(LoadMp3Cmd);
ZV_PROTO_MESSAGE(LoadAudioDataCmd);
ZV_PROTO_MESSAGE(UnloadSoundCmd);
ZV_PROTO_MESSAGE(PlayWavCmd);
ZV_PROTO_MESSAGE(PlayMp3Cmd);
ZV_PROTO_MESSAGE(StopWavCmd);
ZV_PROTO_MESSAGE(StopMp3Cmd);
ZV_PROTO_MESSAGE(StopAllCmd);
ZV_PROTO_MESSAGE(SetMasterVolumeCmd);
ZV_PROTO_MESSAGE(SetSoundVolumeCmd);
ZV_PROTO_MESSAGE(QueryPlayingCmd);
ZV_PROTO_MESSAGE(PlayNoteCmd);
ZV_PROTO_MESSAGE(StopNoteCmd);
ZV_PROTO_MESSAGE(AllNotesOffCmd);
ZV_PROTO_MESSAGE(ResetSynthCmd);
ZV_PROTO_MESSAGE(SetSynthVolumeCmd);
ZV_PROTO_MESSAGE(LoadInstrumentCmd);
ZV_PROTO_MESSAGE(LoadInstrumentBankCmd);
ZV_PROTO_MESSAGE(PlayMmlCmd);
ZV_PROTO_MESSAGE(PlayMmlBackgroundCmd);
ZV_PROTO_MESSAGE(StopPlayCmd);
ZV_PROTO_MESSAGE(QueryMmlPlayingCmd);
ZV_PROTO_MESSAGE(PlaySoundCmd);
ZV_PROTO_MESSAGE(BeepCmd);
ZV_PROTO_MESSAGE(LoadMusicBankCmd);
ZV_PROTO_MESSAGE(PlayMusicCmd);
ZV_PROTO_MESSAGE(StopMusicCmd);
ZV_PROTO_MESSAGE(PauseMusicCmd);
ZV_PROTO_MESSAGE(ResumeMusicCmd);
ZV_PROTO_MESSAGE(QueryMusicPlayingCmd);
ZV_PROTO_MESSAGE(QueryMusicPositionCmd);
ZV_PROTO_MESSAGE(QueryMusicLengthCmd);
ZV_PROTO_MESSAGE(InitCmd);
ZV_PROTO_MESSAGE(ShutdownCmd);
ZV_PROTO_MESSAGE(PauseAllCmd);
ZV_PROTO_MESSAGE(ResumeAllCmd);
ZV_PROTO_MESSAGE(FadeMp3Cmd);
ZV_PROTO_MESSAGE(FadeMusicCmd);
ZV_PROTO_MESSAGE(AudioCommandProto);
ZV_PROTO_MESSAGE(AudioReadyEvent);
ZV_PROTO_MESSAGE(SoundLoadedEvent);
ZV_PROTO_MESSAGE(SoundLoadErrorEvent);
ZV_PROTO_MESSAGE(PlaybackCompleteEvent);
ZV_PROTO_MESSAGE(MmlCompleteEvent);
ZV_PROTO_MESSAGE(AudioErrorEvent);
ZV_PROTO_MESSAGE(PlayingStateEvent);
ZV_PROTO_MESSAGE(MmlPlayingStateEvent);
ZV_PROTO_MESSAGE(MusicPlayingStateEvent);
ZV_PROTO_MESSAGE(MusicPositionEvent);
ZV_PROTO_MESSAGE(MusicLengthEvent);
ZV_PROTO_MESSAGE(Mp3CueEvent);
ZV_PROTO_MESSAGE(AudioCacheMissEvent);
ZV_PROTO_MESSAGE(AudioEventProto);

}  // namespace zv::protocol
