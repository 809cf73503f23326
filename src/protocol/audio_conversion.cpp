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

AudioCommand conv(LoadWavCmd&& m) { return A::LoadWav{std::move(m.path), std::move(m.name)}; }
AudioCommand conv(LoadMp3Cmd&& m) { return A::LoadMp3{std::move(m.path), std::move(m.name)}; }
AudioCommand conv(LoadAudioDataCmd&& m) {
  return A::LoadAudioData{std::move(m.name), std::move(m.data), audio_format_from_wire(m.format), std::move(m.hash)};
}
AudioCommand conv(UnloadSoundCmd&& m) { return A::UnloadSound{std::move(m.name)}; }
AudioCommand conv(PlayWavCmd&& m) {
  return A::PlayWav{std::move(m.name), m.looping, m.volume, pan_from_wire(m.pan_x), pan_from_wire(m.pan_y)};
}
AudioCommand conv(PlayMp3Cmd&& m) {
  return A::PlayMp3{std::move(m.name), m.looping, m.volume, std::move(m.events_on)};
}
AudioCommand conv(StopWavCmd&& m) { return A::StopWav{std::move(m.name)}; }
AudioCommand conv(StopMp3Cmd&& m) { return A::StopMp3{std::move(m.name)}; }
AudioCommand conv(StopAllCmd&&) { return A::StopAll{}; }
AudioCommand conv(SetMasterVolumeCmd&& m) { return A::SetMasterVolume{m.volume}; }
AudioCommand conv(SetSoundVolumeCmd&& m) { return A::SetSoundVolume{std::move(m.name), m.volume}; }
AudioCommand conv(QueryPlayingCmd&& m) { return A::QueryPlaying{std::move(m.name)}; }
AudioCommand conv(PlayNoteCmd&& m) {
  return A::PlayNote{std::move(m.note), m.velocity, m.instrument, m.duration_ms, synth_channel_from_wire(m.channel)};
}
AudioCommand conv(StopNoteCmd&& m) { return A::StopNote{std::move(m.note), synth_channel_from_wire(m.channel)}; }
AudioCommand conv(AllNotesOffCmd&& m) { return A::AllNotesOff{synth_channel_from_wire(m.channel)}; }
AudioCommand conv(ResetSynthCmd&&) { return A::ResetSynth{}; }
AudioCommand conv(SetSynthVolumeCmd&& m) { return A::SetSynthVolume{m.volume}; }
AudioCommand conv(LoadInstrumentCmd&& m) { return A::LoadInstrument{m.number, std::move(m.definition)}; }
AudioCommand conv(LoadInstrumentBankCmd&& m) { return A::LoadInstrumentBank{std::move(m.json)}; }
AudioCommand conv(PlayMmlCmd&& m) { return A::PlayMml{std::move(m.mml)}; }
AudioCommand conv(PlayMmlBackgroundCmd&& m) { return A::PlayMmlBackground{std::move(m.mml)}; }
AudioCommand conv(StopPlayCmd&&) { return A::StopPlay{}; }
AudioCommand conv(QueryMmlPlayingCmd&&) { return A::QueryMmlPlaying{}; }
AudioCommand conv(PlaySoundCmd&& m) { return A::PlaySound{m.frequency, m.duration_ticks}; }
AudioCommand conv(BeepCmd&&) { return A::Beep{}; }
AudioCommand conv(LoadMusicBankCmd&& m) { return A::LoadMusicBank{std::move(m.json)}; }
AudioCommand conv(PlayMusicCmd&& m) { return A::PlayMusic{std::move(m.song_name)}; }
AudioCommand conv(StopMusicCmd&&) { return A::StopMusic{}; }
AudioCommand conv(PauseMusicCmd&&) { return A::PauseMusic{}; }
AudioCommand conv(ResumeMusicCmd&&) { return A::ResumeMusic{}; }
AudioCommand conv(QueryMusicPlayingCmd&&) { return A::QueryMusicPlaying{}; }
AudioCommand conv(QueryMusicPositionCmd&&) { return A::QueryMusicPosition{}; }
AudioCommand conv(QueryMusicLengthCmd&& m) { return A::QueryMusicLength{std::move(m.song_name)}; }
AudioCommand conv(InitCmd&&) { return A::Init{}; }
AudioCommand conv(ShutdownCmd&&) { return A::Shutdown{}; }
AudioCommand conv(PauseAllCmd&&) { return A::PauseAll{}; }
AudioCommand conv(ResumeAllCmd&&) { return A::ResumeAll{}; }
AudioCommand conv(FadeMp3Cmd&& m) {
  return A::FadeMp3{std::move(m.name), std::move(m.direction), m.duration_secs};
}
AudioCommand conv(FadeMusicCmd&& m) {
  return A::FadeMusic{std::move(m.song_name), std::move(m.direction), m.duration_secs};
}

// ---- events, one arm per variant -----------------------------------------------------------

using E = audio::AudioEvent;

AudioEventProto arm(E::Ready&&) { return {AudioReadyEvent{}}; }
AudioEventProto arm(E::SoundLoaded&& e) { return {SoundLoadedEvent{std::move(e.name)}}; }
AudioEventProto arm(E::SoundLoadError&& e) { return {SoundLoadErrorEvent{std::move(e.name), std::move(e.message)}}; }
AudioEventProto arm(E::CacheMiss&& e) { return {AudioCacheMissEvent{std::move(e.hash)}}; }
AudioEventProto arm(E::PlaybackComplete&& e) { return {PlaybackCompleteEvent{std::move(e.name)}}; }
AudioEventProto arm(E::MmlComplete&&) { return {MmlCompleteEvent{}}; }
AudioEventProto arm(E::Error&& e) { return {AudioErrorEvent{std::move(e.message)}}; }
AudioEventProto arm(E::PlayingState&& e) { return {PlayingStateEvent{std::move(e.name), e.playing}}; }
AudioEventProto arm(E::MmlPlayingState&& e) { return {MmlPlayingStateEvent{e.playing}}; }
AudioEventProto arm(E::MusicPlayingState&& e) { return {MusicPlayingStateEvent{e.playing}}; }
AudioEventProto arm(E::MusicPosition&& e) { return {MusicPositionEvent{e.position_ticks}}; }
AudioEventProto arm(E::MusicLength&& e) { return {MusicLengthEvent{std::move(e.song_name), e.length_ticks}}; }
AudioEventProto arm(E::Mp3Cue&& e) { return {Mp3CueEvent{std::move(e.name), e.timestamp}}; }

}  // namespace

Result<audio::AudioCommand> try_from_proto(AudioCommandProto&& msg) {
  return std::visit(
      [](auto&& a) -> Result<AudioCommand> {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, std::monostate>) return err(kMissingAudioCommand);
        else return conv(std::move(a));
      },
      std::move(msg.command));
}

AudioEventProto to_proto(audio::AudioEvent&& event) {
  return std::visit([](auto&& e) { return arm(std::move(e)); }, std::move(event.v));
}

std::vector<uint8_t> encode_audio_event(audio::AudioEvent&& event) {
  return encode_audio_event(to_proto(std::move(event)));
}

}  // namespace zv::protocol
