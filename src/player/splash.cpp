/*
 * Plays a short BASIC program on the same channels and engines that the game uses after it. The
 * embedded source and picture go into an interpreter made by the caller's factory; it runs on its
 * own thread while the frame loop called here serves what it sends. When the program ends by
 * itself, the engines, queues and input are reset, so that nothing it left waiting reaches the
 * next program.
 */
#include "player/splash.h"

#include "player/frame_loop.h"
#include "player/program_run_thread.h"

namespace zv::player {

// With SPLASHDURATION at 3.0, elapsed 0.25 gives alpha 0.25 / 0.5 = 0.5, and elapsed 2.75 gives
// (3.0 - 2.75) / 0.5 = 0.5 again. The source does not declare the two SPLASH names: run_splash has
// to set them.
std::string_view splash_source() {
  return R"BAS(' Splash screen: the logo fades in and out while the credits are typed.
SCREEN 640, 480
CREATE LAYER 0, 640, 480
CREATE LAYER 1, 640, 480
SET LAYER 1
COLOR 7
SETFONT "Liberation Mono", 20
PRINT WORDS RATE(10) "Powered by Tivra BASIC"
PRINT WORDS RATE(10) "Made with care for players everywhere"
LOADIMG "vfs://splash.png", "logo"
ENABLE SPRITE 0
SET SPRITE 0, 0, 0, "logo" LAYER 0
SET SPRITE 0 ALPHA(0)
SHOW SPRITE 0
DIM startTime AS FLOAT
DIM elapsed AS FLOAT
DIM alpha AS FLOAT
startTime = TIMER
DO
  elapsed = TIMER - startTime
  IF elapsed < 0.5 THEN
    alpha = elapsed / 0.5
  ELSEIF elapsed > SPLASHDURATION - 0.5 THEN
    alpha = (SPLASHDURATION - elapsed) / 0.5
    IF alpha < 0 THEN alpha = 0
  ELSE
    alpha = 1.0
  END IF
  SET SPRITE 0 ALPHA(alpha)
  IF SPLASHSKIPAFTER >= 0 THEN
    IF elapsed >= SPLASHSKIPAFTER THEN
      IF INKEY$ <> "" THEN EXIT DO
    END IF
  END IF
  IF elapsed >= SPLASHDURATION THEN EXIT DO
  YIELD
LOOP
END
)BAS";
}

bool run_splash(const SplashInterpreterFactory& make_interpreter, const InterpreterChannels& channels,
                MainChannels& mains, std::unique_ptr<GfxEngineApi>& engine, AudioEngineApi* audio_engine,
                WindowSize window_size, bool fullscreen, bool escape_exit, const FrameLoopEnv& env) {
  const std::span<const uint8_t> png = splash_image_png();
  VfsFiles files;
  files.emplace("splash.png", std::vector<uint8_t>(png.begin(), png.end()));
  std::unique_ptr<SplashInterpreter> interpreter = make_interpreter(channels, std::move(files));
  interpreter->set_variable("SPLASHDURATION", 3.0);
  // A negative skip time turns the INKEY$ test off, so a key press does not end the splash.
  interpreter->set_variable("SPLASHSKIPAFTER", -1.0);
  if (Status loaded = interpreter->load_program(splash_source()); !loaded.ok()) {
    *env.err << "[tivraplayer] Splash parse error: " << loaded.error() << std::endl;
    *env.err << "[tivraplayer] Skipping splash due to parse error" << std::endl;
    // To the caller false means that the user did not quit, so a broken splash does not stop the
    // player.
    return false;
  }

  // Taken before the move below, which leaves interpreter null.
  QuitFlag quit = interpreter->quit_flag();
  // A lambda that captured the unique_ptr itself could not be copied; one that captures the shared
  // holder can.
  auto holder = std::make_shared<std::unique_ptr<ProgramInterpreter>>(std::move(interpreter));
  InterpreterThread thread = InterpreterThread::spawn([holder] { splash_thread_body(std::move(*holder)); });
  const bool user_quit =
      run_frame_loop(mains.gfx, mains.audio, mains.system, engine, audio_engine, std::move(thread),
                     std::move(quit), window_size, fullscreen, escape_exit, nullptr, env);
  if (user_quit) return true;

  if (engine) (void)engine->handle_command(gfx::GfxCommand::ResetAllLayers{});
  if (audio_engine) (void)audio_engine->handle_command(audio::AudioCommand::StopAll{});
  mains.gfx.drain_commands();
  mains.gfx.drain_requests();  // dropped unanswered
  mains.audio.drain_commands();
  mains.audio.drain_requests();
  mains.system.drain_messages();
  mains.system.drain_requests();
  if (env.reset_input) env.reset_input();
  *env.err << "[tivraplayer] Splash complete, starting game" << std::endl;
  return false;
}

}  // namespace zv::player
