#include "protocol/audio_conversion.h"

#include <type_traits>
#include <utility>
#include <variant>

namespace zv::protocol {

namespace {

using audio::AudioCommand;
using audio::AudioEvent;
using A = audio::AudioCommand;

// ---- commands, one conversion per arm ------------------------------------------------------

AudioCommand audio_command(LoadWavCmd&& m) { return A::LoadWav{std::move(m.path), std::move(m.name)}; }
AudioCommand audio_command(LoadMp3Cmd&& m) { return A::LoadMp3{std::move(m.path), std::move(m.name)}; }
AudioCommand audio_command(LoadAudioDataCmd&& m) {
  return A::LoadAudioData{std::move(m.name), std::move(m.data), audio_format_from_wire(m.format), std::move(m.hash)};
}
AudioCommand audio_command(UnloadSoundCmd&& m) { return A::UnloadSound{std::move(m.name)}; }
AudioCommand audio_command(PlayWavCmd&& m) {
  return A::PlayWav{std::move(m.name), m.looping, m.volume, pan_from_wire(m.pan_x), pan_from_wire(m.pan_y)};
}
AudioCommand audio_command(PlayMp3Cmd&& m) {
  return A::PlayMp3{std::move(m.name), m.looping, m.volume, std::move(m.events_on)};
}
AudioCommand audio_command(StopWavCmd&& m) { return A::StopWav{std::move(m.name)}; }
AudioCommand audio_command(StopMp3Cmd&& m) { return A::StopMp3{std::move(m.name)}; }
AudioCommand audio_command(StopAllCmd&&) { return A::StopAll{}; }
AudioCommand audio_command(SetMasterVolumeCmd&& m) { return A::SetMasterVolume{m.volume}; }
AudioCommand audio_command(SetSoundVolumeCmd&& m) { return A::SetSoundVolume{std::move(m.name), m.volume}; }
AudioCommand audio_command(QueryPlayingCmd&& m) { return A::QueryPlaying{std::move(m.name)}; }
AudioCommand audio_command(PlayNoteCmd&& m) {
  return A::PlayNote{std::move(m.note), m.velocity, m.instrument, m.duration_ms, synth_channel_from_wire(m.channel)};
}
AudioCommand audio_command(StopNoteCmd&& m) { return A::StopNote{std::move(m.note), synth_channel_from_wire(m.channel)}; }
AudioCommand audio_command(AllNotesOffCmd&& m) { return A::AllNotesOff{synth_channel_from_wire(m.channel)}; }
AudioCommand audio_command(ResetSynthCmd&&) { return A::ResetSynth{}; }
AudioCommand audio_command(SetSynthVolumeCmd&& m) { return A::SetSynthVolume{m.volume}; }
AudioCommand audio_command(LoadInstrumentCmd&& m) { return A::LoadInstrument{m.number, std::move(m.definition)}; }
AudioCommand audio_command(LoadInstrumentBankCmd&& m) { return A::LoadInstrumentBank{std::move(m.json)}; }
AudioCommand audio_command(PlayMmlCmd&& m) { return A::PlayMml{std::move(m.mml)}; }
AudioCommand audio_command(PlayMmlBackgroundCmd&& m) { return A::PlayMmlBackground{std::move(m.mml)}; }
AudioCommand audio_command(StopPlayCmd&&) { return A::StopPlay{}; }
AudioCommand audio_command(QueryMmlPlayingCmd&&) { return A::QueryMmlPlaying{}; }
AudioCommand audio_command(PlaySoundCmd&& m) { return A::PlaySound{m.frequency, m.duration_ticks}; }
AudioCommand audio_command(BeepCmd&&) { return A::Beep{}; }
AudioCommand audio_command(LoadMusicBankCmd&& m) { return A::LoadMusicBank{std::move(m.json)}; }
AudioCommand audio_command(PlayMusicCmd&& m) { return A::PlayMusic{std::move(m.song_name)}; }
AudioCommand audio_command(StopMusicCmd&&) { return A::StopMusic{}; }
AudioCommand audio_command(PauseMusicCmd&&) { return A::PauseMusic{}; }
AudioCommand audio_command(ResumeMusicCmd&&) { return A::ResumeMusic{}; }
AudioCommand audio_command(QueryMusicPlayingCmd&&) { return A::QueryMusicPlaying{}; }
AudioCommand audio_command(QueryMusicPositionCmd&&) { return A::QueryMusicPosition{}; }
AudioCommand audio_command(QueryMusicLengthCmd&& m) { return A::QueryMusicLength{std::move(m.song_name)}; }
AudioCommand audio_command(InitCmd&&) { return A::Init{}; }
AudioCommand audio_command(ShutdownCmd&&) { return A::Shutdown{}; }
AudioCommand audio_command(PauseAllCmd&&) { return A::PauseAll{}; }
AudioCommand audio_command(ResumeAllCmd&&) { return A::ResumeAll{}; }
AudioCommand audio_command(FadeMp3Cmd&& m) {
  return A::FadeMp3{std::move(m.name), std::move(m.direction), m.duration_secs};
}
AudioCommand audio_command(FadeMusicCmd&& m) {
  return A::FadeMusic{std::move(m.song_name), std::move(m.direction), m.duration_secs};
}

// ---- events, one arm per variant -----------------------------------------------------------

using AE = audio::AudioEvent;

AudioEventProto audio_event_arm(AE::Ready&&) { return {AudioReadyEvent{}}; }
AudioEventProto audio_event_arm(AE::SoundLoaded&& e) { return {SoundLoadedEvent{std::move(e.name)}}; }
AudioEventProto audio_event_arm(AE::SoundLoadError&& e) { return {SoundLoadErrorEvent{std::move(e.name), std::move(e.message)}}; }
AudioEventProto audio_event_arm(AE::CacheMiss&& e) { return {AudioCacheMissEvent{std::move(e.hash)}}; }
AudioEventProto audio_event_arm(AE::PlaybackComplete&& e) { return {PlaybackCompleteEvent{std::move(e.name)}}; }
AudioEventProto audio_event_arm(AE::MmlComplete&&) { return {MmlCompleteEvent{}}; }
AudioEventProto audio_event_arm(AE::Error&& e) { return {AudioErrorEvent{std::move(e.message)}}; }
AudioEventProto audio_event_arm(AE::PlayingState&& e) { return {PlayingStateEvent{std::move(e.name), e.playing}}; }
AudioEventProto audio_event_arm(AE::MmlPlayingState&& e) { return {MmlPlayingStateEvent{e.playing}}; }
AudioEventProto audio_event_arm(AE::MusicPlayingState&& e) { return {MusicPlayingStateEvent{e.playing}}; }
AudioEventProto audio_event_arm(AE::MusicPosition&& e) { return {MusicPositionEvent{e.position_ticks}}; }
AudioEventProto audio_event_arm(AE::MusicLength&& e) { return {MusicLengthEvent{std::move(e.song_name), e.length_ticks}}; }
AudioEventProto audio_event_arm(AE::Mp3Cue&& e) { return {Mp3CueEvent{std::move(e.name), e.timestamp}}; }

}  // namespace

Result<audio::AudioCommand> try_from_proto(AudioCommandProto&& msg) {
  return std::visit(
      [](auto&& a) -> Result<AudioCommand> {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, std::monostate>) return err(kMissingAudioCommand);
        else return audio_command(std::move(a));
      },
      std::move(msg.command));
}

AudioEventProto to_proto(audio::AudioEvent&& event) {
  return std::visit([](auto&& e) { return audio_event_arm(std::move(e)); }, std::move(event.v));
}

std::vector<uint8_t> encode_audio_event(audio::AudioEvent&& event) {
  return encode_audio_event(to_proto(std::move(event)));
}

}  // namespace zv::protocol
