// The audio statements: LOADWAV, LOADMP3, PLAYWAV, PLAYMP3, FADEMP3, STOPWAV, STOPMP3, FREE WAV,
// FREE MP3, PLAY, SOUND, BEEP, STOP PLAY, PLAYMUSIC, STOPMUSIC, PAUSEMUSIC, RESUMEMUSIC, FADEMUSIC,
// installed into the handler table.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "interpreter/audio_bus.h"
#include "interpreter/exec.h"
#include "interpreter/exec_internal.h"
#include "interpreter/interpreter.h"
#include "interpreter/statement_handlers.h"
#include "syntax/audio_net_statements.h"

namespace zv::interpreter {

namespace {

namespace stmt = syntax::stmt;
using audio::AudioCommand;
using syntax::KindIndex;
using syntax::Statement;

constexpr const char* kNoAudio = "Audio not available";
constexpr const char* kNoAudioHint =
    "Check that a sound device is connected and that no other program holds it, then start the game again.";

std::string text_of(const syntax::Expr& e, Interpreter& in) { return eval_expression(e, in).display(); }
double number_of(const syntax::Expr& e, Interpreter& in) { return eval_expression(e, in).to_number(); }
float f32_of(const syntax::Expr& e, Interpreter& in) { return static_cast<float>(number_of(e, in)); }
bool flag_of(const syntax::Expr& e, Interpreter& in) { return eval_expression(e, in).is_truthy(); }

// The bus, or none after raising "Audio not available" (or silently, for the stopping statements).
AudioBus* bus_or_raise(Interpreter& in, const char* keyword, bool quiet = false) {
  AudioBus* bus = in.audio_bus();
  if (!bus && !quiet) in.raise(keyword, kNoAudio, kNoAudioHint);
  return bus;
}

void check(Interpreter& in, const char* keyword, const Status& s) {
  if (!s.ok()) in.raise(keyword, s.error());
}

std::vector<float> collect_f32_values(const syntax::ExprList& list, Interpreter& in) {
  std::vector<float> out;
  out.reserve(list.size());
  for (const syntax::Expr* e : list) out.push_back(f32_of(*e, in));
  return out;
}

void exec_load_sound(const syntax::Expr& file, const syntax::Expr& name_expr, const char* keyword, Interpreter& in) {
  AudioBus* bus = bus_or_raise(in, keyword);
  if (!bus) return;
  const std::string path = text_of(file, in);
  if (in.has_ended()) return;
  const std::string name = text_of(name_expr, in);
  if (in.has_ended()) return;
  if (Status s = bus->ensure_initialized(); !s.ok()) return in.raise(keyword, s.error());
  // The reads and waits of a load end when the run does (END, the end of the program, a closed window).
  const std::function<bool()> stop = [&in] { return in.should_stop(); };
  auto data = bus->read_sound_file(path, stop);
  if (!data.ok()) {
    if (in.should_stop()) return;
    return in.raise(keyword, data.error());
  }
  Status loaded = bus->load_sound_file(name, std::move(data).value(), stop);
  if (!loaded.ok() && in.should_stop()) return;
  check(in, keyword, loaded);
}

void exec_playwav(const Statement& statement, Interpreter& in) {
  const auto& p = *statement.as<stmt::PlayWav>();
  AudioBus* bus = bus_or_raise(in, "PLAYWAV");
  if (!bus) return;
  const std::string name = text_of(*p.name, in);
  const bool looping = p.looping ? flag_of(*p.looping, in) : false;
  const float volume = p.volume ? f32_of(*p.volume, in) : 1.0f;
  float x = 0.0f, y = 0.0f;
  if (p.pan) {
    x = f32_of(*p.pan->first, in);
    y = f32_of(*p.pan->second, in);
  }
  if (in.has_ended()) return;
  check(in, "PLAYWAV", bus->play_wav(name, looping, volume, x, y));
}

void exec_playmp3(const Statement& statement, Interpreter& in) {
  const auto& p = *statement.as<stmt::PlayMp3>();
  AudioBus* bus = bus_or_raise(in, "PLAYMP3");
  if (!bus) return;
  const std::string name = text_of(*p.name, in);
  const bool looping = p.looping ? flag_of(*p.looping, in) : false;
  const float volume = p.volume ? f32_of(*p.volume, in) : 1.0f;
  std::vector<float> cues = collect_f32_values(p.event_times, in);
  if (in.has_ended()) return;
  check(in, "PLAYMP3", bus->play_mp3(name, looping, volume, std::move(cues)));
}

void exec_fade(const syntax::Expr& name_expr, const syntax::Expr& duration, bool fade_out, bool music,
               Interpreter& in) {
  const char* keyword = music ? "FADEMUSIC" : "FADEMP3";
  AudioBus* bus = bus_or_raise(in, keyword);
  if (!bus) return;
  const std::string name = text_of(name_expr, in);
  const float secs = f32_of(duration, in);
  if (in.has_ended()) return;
  const std::string direction = fade_out ? "out" : "in";
  check(in, keyword, music ? bus->fade_music(name, direction, secs) : bus->fade_mp3(name, direction, secs));
}

void exec_stop_sound(syntax::OptExpr name_expr, bool wav, Interpreter& in) {
  const char* keyword = wav ? "STOPWAV" : "STOPMP3";
  AudioBus* bus = bus_or_raise(in, keyword, true);
  if (!bus) return;
  std::optional<std::string> name;
  if (name_expr) name = text_of(*name_expr, in);
  if (in.has_ended()) return;
  check(in, keyword, wav ? bus->stop_wav(std::move(name)) : bus->stop_mp3(std::move(name)));
}

void exec_free_audio(const stmt::Free& f, Interpreter& in) {
  const bool wav = f.kind == syntax::FreeKind::Wav;
  const char* keyword = wav ? "FREE WAV" : "FREE MP3";
  AudioBus* bus = bus_or_raise(in, keyword);
  if (!bus) return;
  const std::string name = text_of(*f.target, in);
  if (in.has_ended()) return;
  Status stopped = wav ? bus->stop_wav(name) : bus->stop_mp3(name);
  if (!stopped.ok()) return in.raise(keyword, stopped.error());
  check(in, keyword, bus->unload_sound(name));
}

void exec_play(const Statement& statement, Interpreter& in) {
  const auto& p = *statement.as<stmt::Play>();
  AudioBus* bus = bus_or_raise(in, "PLAY");
  if (!bus) return;
  const std::string mml = text_of(*p.mml, in);
  if (in.has_ended()) return;
  check(in, "PLAY", p.background ? bus->play_mml_background(mml) : bus->play_mml(mml));
}

void exec_sound(const Statement& statement, Interpreter& in) {
  const auto& s = *statement.as<stmt::Sound>();
  AudioBus* bus = bus_or_raise(in, "SOUND");
  if (!bus) return;
  const double frequency = number_of(*s.frequency, in);
  const double duration = number_of(*s.duration, in);
  if (in.has_ended()) return;
  check(in, "SOUND", bus->send(AudioCommand::PlaySound{frequency, duration}));
}

void exec_simple(AudioCommand command, const char* keyword, bool quiet, Interpreter& in) {
  AudioBus* bus = bus_or_raise(in, keyword, quiet);
  if (!bus) return;
  check(in, keyword, bus->send(std::move(command)));
}

void exec_playmusic(const Statement& statement, Interpreter& in) {
  const auto& p = *statement.as<stmt::PlayMusic>();
  AudioBus* bus = bus_or_raise(in, "PLAYMUSIC");
  if (!bus) return;
  const std::string song = text_of(*p.song, in);
  if (in.has_ended()) return;
  check(in, "PLAYMUSIC", bus->play_music(song));
}

void exec_loadwav(const Statement& s, Interpreter& in) {
  const auto& l = *s.as<stmt::LoadWav>();
  exec_load_sound(*l.file, *l.name, "LOADWAV", in);
}
void exec_loadmp3(const Statement& s, Interpreter& in) {
  const auto& l = *s.as<stmt::LoadMp3>();
  exec_load_sound(*l.file, *l.name, "LOADMP3", in);
}
void exec_fademp3(const Statement& s, Interpreter& in) {
  const auto& f = *s.as<stmt::FadeMp3>();
  exec_fade(*f.name, *f.duration, f.fade_out, false, in);
}
void exec_fademusic(const Statement& s, Interpreter& in) {
  const auto& f = *s.as<stmt::FadeMusic>();
  exec_fade(*f.name, *f.duration, f.fade_out, true, in);
}
void exec_stopwav(const Statement& s, Interpreter& in) { exec_stop_sound(s.as<stmt::StopWav>()->name, true, in); }
void exec_stopmp3(const Statement& s, Interpreter& in) { exec_stop_sound(s.as<stmt::StopMp3>()->name, false, in); }
void exec_beep(const Statement&, Interpreter& in) { exec_simple(AudioCommand::Beep{}, "BEEP", false, in); }
void exec_stop_play(const Statement&, Interpreter& in) { exec_simple(AudioCommand::StopPlay{}, "STOP PLAY", true, in); }
void exec_stopmusic(const Statement&, Interpreter& in) {
  exec_simple(AudioCommand::StopMusic{}, "STOPMUSIC", true, in);
}
void exec_pausemusic(const Statement&, Interpreter& in) {
  exec_simple(AudioCommand::PauseMusic{}, "PAUSEMUSIC", true, in);
}
void exec_resumemusic(const Statement&, Interpreter& in) {
  exec_simple(AudioCommand::ResumeMusic{}, "RESUMEMUSIC", true, in);
}

}  // namespace

void exec_free(const Statement& s, Interpreter& in) {
  const auto& f = *s.as<stmt::Free>();
  if (f.kind == syntax::FreeKind::Mp3 || f.kind == syntax::FreeKind::Wav) return exec_free_audio(f, in);
  in.raise("FREE", "FREE is not available yet in this player");
}

void install_audio_statements() {
  set_statement_handler(KindIndex::Free, exec_free);
  set_statement_handler(KindIndex::LoadWav, exec_loadwav);
  set_statement_handler(KindIndex::LoadMp3, exec_loadmp3);
  set_statement_handler(KindIndex::PlayWav, exec_playwav);
  set_statement_handler(KindIndex::PlayMp3, exec_playmp3);
  set_statement_handler(KindIndex::FadeMp3, exec_fademp3);
  set_statement_handler(KindIndex::FadeMusic, exec_fademusic);
  set_statement_handler(KindIndex::StopWav, exec_stopwav);
  set_statement_handler(KindIndex::StopMp3, exec_stopmp3);
  set_statement_handler(KindIndex::Play, exec_play);
  set_statement_handler(KindIndex::Sound, exec_sound);
  set_statement_handler(KindIndex::PlayMusic, exec_playmusic);
  set_statement_handler(KindIndex::Beep, exec_beep);
  set_statement_handler(KindIndex::StopPlay, exec_stop_play);
  set_statement_handler(KindIndex::StopMusic, exec_stopmusic);
  set_statement_handler(KindIndex::PauseMusic, exec_pausemusic);
  set_statement_handler(KindIndex::ResumeMusic, exec_resumemusic);
}

}  // namespace zv::interpreter
