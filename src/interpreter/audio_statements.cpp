// The audio statements: LOADWAV, LOADMP3, PLAYWAV, PLAYMP3, FADEMP3, STOPWAV, STOPMP3, FREE WAV,
// FREE MP3, PLAY, SOUND, BEEP, STOP PLAY, PLAYMUSIC, STOPMUSIC, PAUSEMUSIC, RESUMEMUSIC, FADEMUSIC,
// installed into the handler table, with the requests of those that wait for the engine.
#include "interpreter/audio_statements.h"

#include <cctype>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "assets/content_hash.h"
#include "interpreter/audio_bus.h"
#include "interpreter/exec.h"
#include "interpreter/interpreter.h"
#include "interpreter/replies.h"
#include "interpreter/statement_handlers.h"
#include "syntax/audio_net_statements.h"

namespace zv::interpreter {

using audio::AudioCommand;
using audio::AudioEvent;
using audio::AudioFormat;

// ---- the requests ----

namespace {

// The sound format of a path's extension; none when it is not a sound extension. `extension`
// receives the lower-cased extension ("" when the path has none).
std::optional<AudioFormat> sound_format_of(const std::string& path, std::string& extension) {
  extension.clear();
  // Both separators count, so a dot in a folder name is never taken for an extension:
  // "songs.v2/theme" leaves "theme", which has none.
  const size_t slash = path.find_last_of("/\\");
  const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = last.rfind('.');
  // A dot at the start opens a name, not an extension, so ".wav" yields "". In ".." the last dot
  // is at position 1 and would pass that test, hence the separate check. "a.b.WAV" yields "wav".
  if (last != ".." && dot != std::string::npos && dot != 0) {
    extension = last.substr(dot + 1);
    // The cast to unsigned char matters: tolower is undefined for the negative values a non-ASCII
    // char may have.
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (extension == "wav") return AudioFormat::Wav;
  if (extension == "mp3") return AudioFormat::Mp3;
  if (extension == "ogg") return AudioFormat::Ogg;
  if (extension == "flac") return AudioFormat::Flac;
  return std::nullopt;
}

// The upload by content hash that both kinds of sound data share: the hash alone first when the
// engine confirmed the content before, the data once more when it misses it.
Status upload(AudioBus& bus, const std::string& name, const std::optional<std::string>& hash,
              const std::function<AudioCommand::LoadAudioData(bool with_data)>& build,
              const std::function<bool()>& stop) {
  if (Status s = bus.ensure_initialized(); !s.ok()) return s;
  // Without a hash this is false, so the data goes out in the first request and nothing is
  // recorded afterwards.
  const bool known = hash && bus.asset_cache().contains(*hash);
  auto first = bus.request_until(build(!known), stop);
  if (!first.ok()) return err(first.error());
  // The hash is recorded only once the engine has answered SoundLoaded. Recording it earlier would
  // make a later upload offer a bare hash for content the engine never took.
  auto confirm = [&] {
    if (hash) bus.asset_cache().insert(*hash);
  };
  // The name must match here; a SoundLoaded for another name falls through and is reported as a
  // refusal.
  if (const auto* loaded = first->get<AudioEvent::SoundLoaded>(); loaded && loaded->name == name) {
    confirm();
    return {};
  }
  // Only a CacheMiss earns a second attempt. It means the recorded hash no longer matches what the
  // engine holds, for example known content offered as a hash alone and not found.
  if (!first->is<AudioEvent::CacheMiss>()) return refused(*first, "LoadAudioData", LoadError::Named);
  // This calls build a second time, so a builder must copy what it captures, not move it away.
  // There is no third attempt: another CacheMiss ends as a refusal.
  auto retry = bus.request_until(build(true), stop);
  if (!retry.ok()) return err(retry.error());
  // The resend names nothing else to load: whichever name its answer carries, it is this one.
  if (retry->is<AudioEvent::SoundLoaded>()) {
    confirm();
    return {};
  }
  return refused(*retry, "LoadAudioData retry", LoadError::Named);
}

}  // namespace

Result<SoundFileData> read_sound_file(const builtins::FileSystemRef& files, const std::string& path,
                                      const std::function<bool()>& stop) {
  if (!files) return err("Failed to read audio file '" + path + "': no file system");
  // The read comes before the extension test, so a missing "notes.txt" is reported as a read
  // failure and not as an unsupported format.
  auto bytes = files->read_bytes_for_decoder(path, util::kMaxSoundFileBytes, stop);
  if (!bytes.ok())
    return err("Failed to read audio file '" + path + "': " + builtins::read_failure_reason(bytes.error(), path));
  std::string extension;
  auto format = sound_format_of(path, extension);
  if (!format) return err("Unsupported audio format: " + extension);
  SoundFileData out;
  // Held through a shared pointer so that the first request and a resend can refer to the same
  // bytes without copying them.
  out.file = std::make_shared<util::HeldBytes>(std::move(bytes).value());
  out.format = *format;
  return out;
}

Status load_sound_file(AudioBus& bus, const std::string& name, SoundFileData file, const std::function<bool()>& stop) {
  if (!file.file) return err("Failed to read audio file: no data");
  // The hash covers the raw file bytes, so the same content loaded under two names or paths is
  // offered by hash the second time.
  const std::optional<std::string> hash = assets::content_hash_hex(std::span<const std::uint8_t>(file.file->bytes));
  return upload(bus, name, hash, [&](bool with_data) {
    // The empty second field is where load_audio_data puts its text; a local file travels in the
    // file field instead. With neither filled, the command is the bare hash offer.
    AudioCommand::LoadAudioData c{name, std::nullopt, file.format, hash};
    if (with_data) c.file = file.file;
    return c;
  }, stop);
}

Status load_audio_data(AudioBus& bus, const std::string& name, std::string data, AudioFormat format) {
  const std::optional<std::string> hash = assets::content_hash_of_data_url(data);
  return upload(bus, name, hash, [&](bool with_data) {
    // The text is copied into each command that carries it, because a CacheMiss needs it again.
    // The null stop passed below means this wait has no early way out.
    return AudioCommand::LoadAudioData{name, with_data ? std::optional(data) : std::nullopt, format, hash};
  }, nullptr);
}

// Uses a request where background PLAY uses a plain send: the calling thread blocks until
// MmlComplete arrives, and any other reply becomes an error.
Status play_mml(AudioBus& bus, const std::string& mml) {
  auto reply = bus.request(AudioCommand::PlayMml{mml});
  if (!reply.ok()) return err(reply.error());
  if (reply->is<AudioEvent::MmlComplete>()) return {};
  return refused(*reply, "PlayMml", LoadError::Unexpected);
}

// ---- the statements ----

namespace {

namespace stmt = syntax::stmt;
using syntax::KindIndex;
using syntax::Statement;

constexpr const char* kNoAudio = "Audio not available";
constexpr const char* kNoAudioHint =
    "Check that a sound device is connected and that no other program holds it, then start the game again.";

std::string text_of(const syntax::Expr& e, Interpreter& in) { return eval_expression(e, in).display(); }
double number_of(const syntax::Expr& e, Interpreter& in) { return eval_expression(e, in).to_number(); }
// Narrows to float for the commands that take volumes, positions, cue times and fade lengths.
float f32_of(const syntax::Expr& e, Interpreter& in) { return static_cast<float>(number_of(e, in)); }
bool flag_of(const syntax::Expr& e, Interpreter& in) { return eval_expression(e, in).is_truthy(); }

// The bus, or none after raising "Audio not available" (or silently, for the stopping statements).
AudioBus* bus_or_raise(Interpreter& in, const char* keyword, bool quiet = false) {
  AudioBus* bus = in.audio_bus();
  if (!bus && !quiet) in.raise(keyword, kNoAudio, kNoAudioHint);
  return bus;
}

// Turns a failed status into a runtime error under the statement's keyword. After the bus has
// closed, plain sends report success, so they raise nothing here, while requests still fail.
void check(Interpreter& in, const char* keyword, const Status& s) {
  if (!s.ok()) in.raise(keyword, s.error());
}

std::vector<float> collect_f32_values(const syntax::ExprList& list, Interpreter& in) {
  std::vector<float> out;
  out.reserve(list.size());
  for (const syntax::Expr* e : list) out.push_back(f32_of(*e, in));
  return out;
}

// Shared by LOADWAV and LOADMP3. The format comes from the file's extension and the keyword only
// labels errors, so LOADWAV of "theme.ogg" loads it as Ogg.
void exec_load_sound(const syntax::Expr& file, const syntax::Expr& name_expr, const char* keyword, Interpreter& in) {
  AudioBus* bus = bus_or_raise(in, keyword);
  if (!bus) return;
  const std::string path = text_of(file, in);
  // Evaluating an expression can end the run, so the name is not evaluated once the path has done
  // so.
  if (in.has_ended()) return;
  const std::string name = text_of(name_expr, in);
  if (in.has_ended()) return;
  // Starting the engine side first means that an audio failure is reported before a possibly large
  // file is read.
  if (Status s = bus->ensure_initialized(); !s.ok()) return in.raise(keyword, s.error());
  // The reads and waits of a load end when the run does (END, the end of the program, a closed window).
  const std::function<bool()> stop = [&in] { return in.should_stop(); };
  auto data = read_sound_file(in.shared().file_system, path, stop);
  if (!data.ok()) {
    // A read that gave up because the run is ending also comes back as a failure; raising it would
    // show an error for an ordinary end of the program.
    if (in.should_stop()) return;
    return in.raise(keyword, data.error());
  }
  Status loaded = load_sound_file(*bus, name, std::move(data).value(), stop);
  // The same holds for the wait on the engine, which gives up with "The program has ended" and
  // must not surface as a load error.
  if (!loaded.ok() && in.should_stop()) return;
  check(in, keyword, loaded);
}

void exec_playwav(const Statement& statement, Interpreter& in) {
  const auto& p = *statement.as<stmt::PlayWav>();
  // The bus is fetched before any argument is evaluated, so without audio the error comes first
  // and the arguments have no side effects.
  AudioBus* bus = bus_or_raise(in, "PLAYWAV");
  if (!bus) return;
  const std::string name = text_of(*p.name, in);
  // Omitted arguments fall back to no looping, full volume 1.0 and position 0, 0.
  const bool looping = p.looping ? flag_of(*p.looping, in) : false;
  const float volume = p.volume ? f32_of(*p.volume, in) : 1.0f;
  float x = 0.0f, y = 0.0f;
  if (p.pan) {
    x = f32_of(*p.pan->first, in);
    y = f32_of(*p.pan->second, in);
  }
  // One check after all the arguments is enough here, since nothing has been sent yet; a run that
  // ended during evaluation plays no sound.
  if (in.has_ended()) return;
  check(in, "PLAYWAV", bus->send(AudioCommand::PlayWav{name, looping, volume, x, y}));
}

void exec_playmp3(const Statement& statement, Interpreter& in) {
  const auto& p = *statement.as<stmt::PlayMp3>();
  AudioBus* bus = bus_or_raise(in, "PLAYMP3");
  if (!bus) return;
  const std::string name = text_of(*p.name, in);
  const bool looping = p.looping ? flag_of(*p.looping, in) : false;
  const float volume = p.volume ? f32_of(*p.volume, in) : 1.0f;
  // Cue times keep the order in which they were written; without any, the command carries an empty
  // list.
  std::vector<float> cues = collect_f32_values(p.event_times, in);
  if (in.has_ended()) return;
  check(in, "PLAYMP3", bus->send(AudioCommand::PlayMp3{name, looping, volume, std::move(cues)}));
}

// Serves both FADEMP3 and FADEMUSIC: music picks the error keyword and the command type, fade_out
// the direction word. With fade_out true and music false, a FadeMp3 with "out" is sent.
void exec_fade(const syntax::Expr& name_expr, const syntax::Expr& duration, bool fade_out, bool music,
               Interpreter& in) {
  const char* keyword = music ? "FADEMUSIC" : "FADEMP3";
  AudioBus* bus = bus_or_raise(in, keyword);
  if (!bus) return;
  const std::string name = text_of(name_expr, in);
  const float secs = f32_of(duration, in);
  if (in.has_ended()) return;
  const std::string direction = fade_out ? "out" : "in";
  // Both branches are wrapped in AudioCommand because the conditional operator needs one common
  // type.
  check(in, keyword,
        bus->send(music ? AudioCommand(AudioCommand::FadeMusic{name, direction, secs})
                        : AudioCommand(AudioCommand::FadeMp3{name, direction, secs})));
}

void exec_stop_sound(syntax::OptExpr name_expr, bool wav, Interpreter& in) {
  const char* keyword = wav ? "STOPWAV" : "STOPMP3";
  // Quiet, because without audio there is nothing to stop and a program's clean-up code should not
  // fail on it.
  AudioBus* bus = bus_or_raise(in, keyword, true);
  if (!bus) return;
  // Left empty when the statement names no sound, the same form AudioBus::stop_all sends to stop
  // them all.
  std::optional<std::string> name;
  if (name_expr) name = text_of(*name_expr, in);
  if (in.has_ended()) return;
  check(in, keyword,
        bus->send(wav ? AudioCommand(AudioCommand::StopWav{std::move(name)})
                      : AudioCommand(AudioCommand::StopMp3{std::move(name)})));
}

void exec_free_audio(const stmt::Free& f, Interpreter& in) {
  // Anything that is not Wav is treated as MP3 here, so the caller must pass only these two kinds.
  const bool wav = f.kind == syntax::FreeKind::Wav;
  const char* keyword = wav ? "FREE WAV" : "FREE MP3";
  AudioBus* bus = bus_or_raise(in, keyword);
  if (!bus) return;
  const std::string name = text_of(*f.target, in);
  if (in.has_ended()) return;
  // The stop goes out before the unload, so the sound is not removed while still playing. If the
  // stop fails, the unload is not sent. The name is copied because both commands need it.
  Status stopped = bus->send(wav ? AudioCommand(AudioCommand::StopWav{name}) : AudioCommand(AudioCommand::StopMp3{name}));
  if (!stopped.ok()) return in.raise(keyword, stopped.error());
  check(in, keyword, bus->send(AudioCommand::UnloadSound{name}));
}

void exec_play(const Statement& statement, Interpreter& in) {
  const auto& p = *statement.as<stmt::Play>();
  AudioBus* bus = bus_or_raise(in, "PLAY");
  if (!bus) return;
  const std::string mml = text_of(*p.mml, in);
  if (in.has_ended()) return;
  // The background form returns as soon as the command is on the channel; the foreground form
  // holds the program until the tune has played.
  check(in, "PLAY", p.background ? bus->send(AudioCommand::PlayMmlBackground{mml}) : play_mml(*bus, mml));
}

void exec_sound(const Statement& statement, Interpreter& in) {
  const auto& s = *statement.as<stmt::Sound>();
  AudioBus* bus = bus_or_raise(in, "SOUND");
  if (!bus) return;
  // Frequency and duration stay doubles, unlike the float arguments of the other statements.
  const double frequency = number_of(*s.frequency, in);
  const double duration = number_of(*s.duration, in);
  if (in.has_ended()) return;
  check(in, "SOUND", bus->send(AudioCommand::PlaySound{frequency, duration}));
}

// For statements without arguments: no expression is evaluated, so no check for an ended run is
// needed before sending.
void exec_simple(AudioCommand command, const char* keyword, bool quiet, Interpreter& in) {
  AudioBus* bus = bus_or_raise(in, keyword, quiet);
  if (!bus) return;
  // The send starts the engine side when needed, so even a STOPMUSIC that comes first in a program
  // triggers Init.
  check(in, keyword, bus->send(std::move(command)));
}

void exec_playmusic(const Statement& statement, Interpreter& in) {
  const auto& p = *statement.as<stmt::PlayMusic>();
  AudioBus* bus = bus_or_raise(in, "PLAYMUSIC");
  if (!bus) return;
  const std::string song = text_of(*p.song, in);
  if (in.has_ended()) return;
  check(in, "PLAYMUSIC", bus->send(AudioCommand::PlayMusic{song}));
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
// BEEP is the one simple statement that raises an error without audio; the stop, pause and resume
// statements below pass quiet as true.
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

// Each handler dereferences its statement as one fixed type without testing it, so a kind must be
// paired with the handler written for it.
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
