/*
 * Wires one game run together: the music bank is handed to the audio engine first, then an
 * interpreter is built over the shared channel ends and moved onto its own thread, while the
 * calling thread stays in the frame loop. Program and loop meet through the channel pairs and the
 * quit flag. Audio is shut down only after the loop returns.
 */
#include "player/program_run.h"

#include <system_error>

#include "audio/definitions.h"
#include "builtins/filesystem.h"
#include "player/frame_loop.h"
#include "player/program_run_thread.h"

namespace zv::player {

std::pair<InterpreterChannels, MainChannels> create_channels() {
  auto [gfx, gfx_main] = core::GfxChannel::create();
  auto [audio, audio_main] = core::AudioChannel::create();
  auto [system, system_main] = core::SystemChannel::create();
  return {InterpreterChannels{std::move(gfx), std::move(audio), std::move(system)},
          MainChannels{std::move(gfx_main), std::move(audio_main), std::move(system_main)}};
}

bool program_thread_body(std::unique_ptr<ProgramInterpreter> interpreter) {
  interpreter->run_program();
  // Must be read before the reset below, which destroys the interpreter.
  const bool ended = interpreter->has_ended();
  interpreter.reset();  // releases its channel handles
  return ended;
}

void splash_thread_body(std::unique_ptr<ProgramInterpreter> interpreter) {
  interpreter->run_program();
  interpreter.reset();
}

namespace {

void load_music_bank(AudioEngineApi& audio_engine, const std::filesystem::path& game_dir, std::ostream& log,
                     MusicBankNotes notes) {
  // Only a rejected bank is worth a line to the debug adapter's run; the rest go nowhere.
  std::ostream silent(nullptr);
  std::ostream& err = notes == MusicBankNotes::Every ? log : silent;
  // Read as the game's own files are: a link out of the game folder is not read through.
  auto text = builtins::read_player_file(game_dir, "music.tvm", audio::kMaxMusicBankBytes);
  if (!text.ok()) {
    err << "[tivraplayer] Warning: Failed to read music.tvm: " << text.error() << std::endl;
    return;
  }
  // The result wraps an optional, so a failed read, an absent file and a text are three separate
  // cases; the double dereference below unwraps both layers.
  if (!*text) return;  // no bank: silent
  CommandOutcome<audio::AudioEvent> out =
      audio_engine.handle_command(audio::AudioCommand::LoadMusicBank{std::move(**text)});
  // An error reply goes to the log in both note modes; no reply, or one of another kind, counts as
  // loaded.
  if (out.reply && out.reply->is<audio::AudioEvent::Error>())
    log << "[tivraplayer] Warning: Failed to load music.tvm: "
        << out.reply->get<audio::AudioEvent::Error>()->message << std::endl;
  else
    err << "[tivraplayer] Loaded music.tvm" << std::endl;
}

}  // namespace

void run_game(const ProgramInterpreterFactory& make_interpreter, const InterpreterChannels& channels,
              MainChannels& mains, std::unique_ptr<GfxEngineApi>& engine, AudioEngineApi* audio_engine,
              WindowSize window_size, bool fullscreen, bool escape_exit, std::optional<IapCommandSender> iap,
              const FrameLoopEnv& env, const std::filesystem::path& game_dir, const RunStarted& on_started,
              MusicBankNotes music_notes) {
  // env.err must not be null when there is an audio engine.
  if (audio_engine) load_music_bank(*audio_engine, game_dir, *env.err, music_notes);
  std::unique_ptr<ProgramInterpreter> interpreter = make_interpreter(channels);
  // Taken before the spawn, since the thread may already have destroyed the interpreter by the
  // time the loop starts.
  QuitFlag quit = interpreter->quit_flag();
  // The thread owns the interpreter from here on.
  auto holder = std::make_shared<std::unique_ptr<ProgramInterpreter>>(std::move(interpreter));
  // std::function needs a copyable callable, so the move-only pointer travels inside a shared
  // holder.
  InterpreterThread thread =
      InterpreterThread::spawn([holder] { (void)program_thread_body(std::move(*holder)); });
  if (on_started) on_started(quit);
  (void)run_frame_loop(mains.gfx, mains.audio, mains.system, engine, audio_engine, std::move(thread),
                       std::move(quit), window_size, fullscreen, escape_exit, iap ? &*iap : nullptr, env);
  if (audio_engine) (void)audio_engine->handle_command(audio::AudioCommand::Shutdown{});
  // The loop was given a pointer into this parameter, so the sender is released only now.
  iap.reset();
}

}  // namespace zv::player
