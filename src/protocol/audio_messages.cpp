#include "protocol/audio_messages.h"

#include <utility>

#include "protocol/table_def.h"

namespace zv::protocol {

ZV_PROTO_TABLE(LoadWavCmd, "LoadWavCmd", F(1, path), F(2, name))
ZV_PROTO_TABLE(LoadMp3Cmd, "LoadMp3Cmd", F(1, path), F(2, name))
ZV_PROTO_TABLE(LoadAudioDataCmd, "LoadAudioDataCmd", F(1, name), F(2, data), F(3, format), F(4, hash))
ZV_PROTO_TABLE(UnloadSoundCmd, "UnloadSoundCmd", F(1, name))
ZV_PROTO_TABLE(PlayWavCmd, "PlayWavCmd", F(1, name), F(2, looping), F(3, volume), F(4, pan_x), F(5, pan_y))
ZV_PROTO_TABLE(PlayMp3Cmd, "PlayMp3Cmd", F(1, name), F(2, looping), F(3, volume), F(4, events_on))
ZV_PROTO_TABLE(StopWavCmd, "StopWavCmd", F(1, name))
ZV_PROTO_TABLE(StopMp3Cmd, "StopMp3Cmd", F(1, name))
ZV_PROTO_TABLE(StopAllCmd, "StopAllCmd")
ZV_PROTO_TABLE(SetMasterVolumeCmd, "SetMasterVolumeCmd", F(1, volume))
ZV_PROTO_TABLE(SetSoundVolumeCmd, "SetSoundVolumeCmd", F(1, name), F(2, volume))
ZV_PROTO_TABLE(QueryPlayingCmd, "QueryPlayingCmd", F(1, name))
ZV_PROTO_TABLE(PlayNoteCmd, "PlayNoteCmd", F(1, note), F(2, velocity), F(3, instrument), F(4, duration_ms),
               F(5, channel))
ZV_PROTO_TABLE(StopNoteCmd, "StopNoteCmd", F(1, note), F(2, channel))
ZV_PROTO_TABLE(AllNotesOffCmd, "AllNotesOffCmd", F(1, channel))
ZV_PROTO_TABLE(ResetSynthCmd, "ResetSynthCmd")
ZV_PROTO_TABLE(SetSynthVolumeCmd, "SetSynthVolumeCmd", F(1, volume))
ZV_PROTO_TABLE(LoadInstrumentCmd, "LoadInstrumentCmd", F(1, number), F(2, definition))
ZV_PROTO_TABLE(LoadInstrumentBankCmd, "LoadInstrumentBankCmd", F(1, json))
ZV_PROTO_TABLE(PlayMmlCmd, "PlayMmlCmd", F(1, mml))
ZV_PROTO_TABLE(PlayMmlBackgroundCmd, "PlayMmlBackgroundCmd", F(1, mml))
ZV_PROTO_TABLE(StopPlayCmd, "StopPlayCmd")
ZV_PROTO_TABLE(QueryMmlPlayingCmd, "QueryMmlPlayingCmd")
ZV_PROTO_TABLE(PlaySoundCmd, "PlaySoundCmd", F(1, frequency), F(2, duration_ticks))
ZV_PROTO_TABLE(BeepCmd, "BeepCmd")
ZV_PROTO_TABLE(LoadMusicBankCmd, "LoadMusicBankCmd", F(1, json))
ZV_PROTO_TABLE(PlayMusicCmd, "PlayMusicCmd", F(1, song_name))
ZV_PROTO_TABLE(StopMusicCmd, "StopMusicCmd")
ZV_PROTO_TABLE(PauseMusicCmd, "PauseMusicCmd")
ZV_PROTO_TABLE(ResumeMusicCmd, "ResumeMusicCmd")
ZV_PROTO_TABLE(QueryMusicPlayingCmd, "QueryMusicPlayingCmd")
ZV_PROTO_TABLE(QueryMusicPositionCmd, "QueryMusicPositionCmd")
ZV_PROTO_TABLE(QueryMusicLengthCmd, "QueryMusicLengthCmd", F(1, song_name))
ZV_PROTO_TABLE(InitCmd, "InitCmd")
ZV_PROTO_TABLE(ShutdownCmd, "ShutdownCmd")
ZV_PROTO_TABLE(PauseAllCmd, "PauseAllCmd")
ZV_PROTO_TABLE(ResumeAllCmd, "ResumeAllCmd")
ZV_PROTO_TABLE(FadeMp3Cmd, "FadeMp3Cmd", F(1, name), F(2, direction), F(3, duration_secs))
ZV_PROTO_TABLE(FadeMusicCmd, "FadeMusicCmd", F(1, song_name), F(2, direction), F(3, duration_secs))

ZV_PROTO_TABLE(AudioReadyEvent, "AudioReadyEvent")
ZV_PROTO_TABLE(SoundLoadedEvent, "SoundLoadedEvent", F(1, name))
ZV_PROTO_TABLE(SoundLoadErrorEvent, "SoundLoadErrorEvent", F(1, name), F(2, message))
ZV_PROTO_TABLE(PlaybackCompleteEvent, "PlaybackCompleteEvent", F(1, name))
ZV_PROTO_TABLE(MmlCompleteEvent, "MmlCompleteEvent")
ZV_PROTO_TABLE(AudioErrorEvent, "AudioErrorEvent", F(1, message))
ZV_PROTO_TABLE(PlayingStateEvent, "PlayingStateEvent", F(1, name), F(2, playing))
ZV_PROTO_TABLE(MmlPlayingStateEvent, "MmlPlayingStateEvent", F(1, playing))
ZV_PROTO_TABLE(MusicPlayingStateEvent, "MusicPlayingStateEvent", F(1, playing))
ZV_PROTO_TABLE(MusicPositionEvent, "MusicPositionEvent", F(1, position_ticks))
ZV_PROTO_TABLE(MusicLengthEvent, "MusicLengthEvent", F(1, song_name), F(2, length_ticks))
ZV_PROTO_TABLE(Mp3CueEvent, "Mp3CueEvent", F(1, name), F(2, timestamp))
ZV_PROTO_TABLE(AudioCacheMissEvent, "AudioCacheMissEvent", F(1, hash))

namespace {
template <auto Member, size_t... I>
consteval auto oneof_table(const char* name, std::index_sequence<I...>) {
  return make_table(arm<Member, I + 1>(I + 1, name)...);
}
}  // namespace

const MessageInfo& MessageTraits<AudioCommandProto>::info() {
  static constexpr auto table = oneof_table<&AudioCommandProto::command>("command", std::make_index_sequence<39>{});
  static constexpr MessageInfo info_{"AudioCommandProto", table.fields.data(), table.fields.size(),
                                     table.lookup.data()};
  return info_;
}

const MessageInfo& MessageTraits<AudioEventProto>::info() {
  static constexpr auto table = oneof_table<&AudioEventProto::event>("event", std::make_index_sequence<13>{});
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
