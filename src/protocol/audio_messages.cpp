#include "protocol/audio_messages.h"

#include <utility>
#include <variant>

#include "protocol/table_def.h"

namespace zv::protocol {

namespace {
using A = audio::AudioCommand;
using AE = audio::AudioEvent;
}  // namespace

ZV_PROTO_TABLE(A::LoadWav, "LoadWavCmd", F(1, path), F(2, name))
ZV_PROTO_TABLE(A::LoadMp3, "LoadMp3Cmd", F(1, path), F(2, name))
ZV_PROTO_TABLE(LoadAudioDataCmd, "LoadAudioDataCmd", F(1, name), F(2, data), F(3, format), F(4, hash))
ZV_PROTO_TABLE(A::UnloadSound, "UnloadSoundCmd", F(1, name))
ZV_PROTO_TABLE(PlayWavCmd, "PlayWavCmd", F(1, name), F(2, looping), F(3, volume), F(4, pan_x), F(5, pan_y))
ZV_PROTO_TABLE(A::PlayMp3, "PlayMp3Cmd", F(1, name), F(2, looping), F(3, volume), F(4, events_on))
ZV_PROTO_TABLE(A::StopWav, "StopWavCmd", F(1, name))
ZV_PROTO_TABLE(A::StopMp3, "StopMp3Cmd", F(1, name))
ZV_PROTO_TABLE(A::StopAll, "StopAllCmd")
ZV_PROTO_TABLE(A::SetMasterVolume, "SetMasterVolumeCmd", F(1, volume))
ZV_PROTO_TABLE(A::SetSoundVolume, "SetSoundVolumeCmd", F(1, name), F(2, volume))
ZV_PROTO_TABLE(A::QueryPlaying, "QueryPlayingCmd", F(1, name))
ZV_PROTO_TABLE(A::PlayNote, "PlayNoteCmd", F(1, note), F(2, velocity), F(3, instrument), F(4, duration_ms),
               F(5, channel))
ZV_PROTO_TABLE(A::StopNote, "StopNoteCmd", F(1, note), F(2, channel))
ZV_PROTO_TABLE(A::AllNotesOff, "AllNotesOffCmd", F(1, channel))
ZV_PROTO_TABLE(A::ResetSynth, "ResetSynthCmd")
ZV_PROTO_TABLE(A::SetSynthVolume, "SetSynthVolumeCmd", F(1, volume))
ZV_PROTO_TABLE(A::LoadInstrument, "LoadInstrumentCmd", F(1, number), F(2, definition))
ZV_PROTO_TABLE(A::LoadInstrumentBank, "LoadInstrumentBankCmd", F(1, json))
ZV_PROTO_TABLE(A::PlayMml, "PlayMmlCmd", F(1, mml))
ZV_PROTO_TABLE(A::PlayMmlBackground, "PlayMmlBackgroundCmd", F(1, mml))
ZV_PROTO_TABLE(A::StopPlay, "StopPlayCmd")
ZV_PROTO_TABLE(A::QueryMmlPlaying, "QueryMmlPlayingCmd")
ZV_PROTO_TABLE(A::PlaySound, "PlaySoundCmd", F(1, frequency), F(2, duration_ticks))
ZV_PROTO_TABLE(A::Beep, "BeepCmd")
ZV_PROTO_TABLE(A::LoadMusicBank, "LoadMusicBankCmd", F(1, json))
ZV_PROTO_TABLE(A::PlayMusic, "PlayMusicCmd", F(1, song_name))
ZV_PROTO_TABLE(A::StopMusic, "StopMusicCmd")
ZV_PROTO_TABLE(A::PauseMusic, "PauseMusicCmd")
ZV_PROTO_TABLE(A::ResumeMusic, "ResumeMusicCmd")
ZV_PROTO_TABLE(A::QueryMusicPlaying, "QueryMusicPlayingCmd")
ZV_PROTO_TABLE(A::QueryMusicPosition, "QueryMusicPositionCmd")
ZV_PROTO_TABLE(A::QueryMusicLength, "QueryMusicLengthCmd", F(1, song_name))
ZV_PROTO_TABLE(A::Init, "InitCmd")
ZV_PROTO_TABLE(A::Shutdown, "ShutdownCmd")
ZV_PROTO_TABLE(A::PauseAll, "PauseAllCmd")
ZV_PROTO_TABLE(A::ResumeAll, "ResumeAllCmd")
ZV_PROTO_TABLE(A::FadeMp3, "FadeMp3Cmd", F(1, name), F(2, direction), F(3, duration_secs))
ZV_PROTO_TABLE(A::FadeMusic, "FadeMusicCmd", F(1, song_name), F(2, direction), F(3, duration_secs))

ZV_PROTO_TABLE(AE::Ready, "AudioReadyEvent")
ZV_PROTO_TABLE(AE::SoundLoaded, "SoundLoadedEvent", F(1, name))
ZV_PROTO_TABLE(AE::SoundLoadError, "SoundLoadErrorEvent", F(1, name), F(2, message))
ZV_PROTO_TABLE(AE::PlaybackComplete, "PlaybackCompleteEvent", F(1, name))
ZV_PROTO_TABLE(AE::MmlComplete, "MmlCompleteEvent")
ZV_PROTO_TABLE(AE::Error, "AudioErrorEvent", F(1, message))
ZV_PROTO_TABLE(AE::PlayingState, "PlayingStateEvent", F(1, name), F(2, playing))
ZV_PROTO_TABLE(AE::MmlPlayingState, "MmlPlayingStateEvent", F(1, playing))
ZV_PROTO_TABLE(AE::MusicPlayingState, "MusicPlayingStateEvent", F(1, playing))
ZV_PROTO_TABLE(AE::MusicPosition, "MusicPositionEvent", F(1, position_ticks))
ZV_PROTO_TABLE(AE::MusicLength, "MusicLengthEvent", F(1, song_name), F(2, length_ticks))
ZV_PROTO_TABLE(AE::Mp3Cue, "Mp3CueEvent", F(1, name), F(2, timestamp))
ZV_PROTO_TABLE(AE::CacheMiss, "AudioCacheMissEvent", F(1, hash))

const MessageInfo& MessageTraits<AudioCommandProto>::info() {
  static constexpr auto table = numbered_oneof_table<&AudioCommandProto::command>(
      "command", std::make_index_sequence<std::variant_size_v<decltype(AudioCommandProto::command)> - 1>{});
  static constexpr MessageInfo info_{"AudioCommandProto", table.fields.data(), table.fields.size(),
                                     table.lookup.data()};
  return info_;
}

const MessageInfo& MessageTraits<AudioEventProto>::info() {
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
