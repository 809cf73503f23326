/*
 * Adapts the graphics engine and the interpreter to the interfaces the frame loop and the program
 * runs work with, and supplies the factories that build them on demand. The adapters mostly
 * forward calls; what they add is ownership and order, such as keeping the parsed program alive
 * for the interpreter that runs it. Each interpreter factory captures what its run needs
 * beforehand and receives the channels only when called. Both kinds of run go through
 * run_with_deep_stack, which joins its thread before returning, so run_program blocks its caller
 * until the program is over.
 */
#include "player/local_engine.h"

#include <SDL2/SDL.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <utility>

#include "builtins/input_state.h"
#include "core/friendly_error.h"
#include "gfx/engine.h"
#include "gfx/wgpu/sdl_gamepad.h"
#include "gfx/wgpu/wgpu_loader.h"
#include "gfx/wgpu/wgpu_renderer.h"
#include "interpreter/debug_hook.h"
#include "interpreter/exec.h"
#include "interpreter/headless.h"
#include "interpreter/interpreter.h"
#include "interpreter/interpreter_thread.h"
#include "interpreter/purchase_statements.h"
#include "player/display_check.h"

namespace zv::player {

namespace {

class LocalGfxEngine final : public GfxEngineApi {
 public:
  // Takes over one start of the SDL video subsystem, released after the engine and its window.
  explicit LocalGfxEngine(std::unique_ptr<gfx::GfxEngine> engine) : engine_(std::move(engine)) {}
  ~LocalGfxEngine() override {
    // Members are destroyed only after the destructor body, so without this explicit reset the
    // engine and its window would still exist when the video subsystem is released below.
    engine_.reset();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  std::vector<gfx::GfxEvent> poll_events() override { return engine_->poll_events(); }

  CommandOutcome<gfx::GfxEvent> handle_command(gfx::GfxCommand command) override {
    return engine_->handle_command(std::move(command));
  }
  std::vector<std::pair<uint64_t, gfx::GfxEvent>> take_late_replies() override {
    return engine_->take_late_replies();
  }
  void drop_late_replies() override { engine_->drop_late_replies(); }
  void set_late_reply_signal(std::function<void()> signal) override {
    engine_->set_late_reply_signal(std::move(signal));
  }

  bool run_exit_dialog(std::deque<std::string>& typed_ahead) override {
    return engine_->run_exit_dialog(&typed_ahead);
  }
  void set_escape_exit(bool on) override { engine_->line_input().escape_passes = on; }

  std::optional<LoginCredentials> run_login_dialog() override {
    auto typed = engine_->run_login_dialog();
    if (!typed) return std::nullopt;
    LoginCredentials c{std::move(typed->first), std::move(typed->second)};
    return c;
  }
  void update_and_render() override { engine_->update_and_render(); }
  void present() override { engine_->present(); }
  bool frame_open() const override { return engine_->frames_held(); }
  // Gives three kinds of answer: nothing when the renderer is of another type or has no window
  // yet, 0.0 when there is a window but its display or mode cannot be read, and otherwise the
  // display's current rate, so a 60 Hz mode gives 60.0. SDL itself reports 0 for an unspecified
  // rate, so callers have to take 0.0 as unknown and not divide by it.
  std::optional<double> refresh_hz() override {
    auto* renderer = dynamic_cast<gfx::WgpuRenderer*>(&engine_->renderer());
    SDL_Window* window = renderer ? renderer->sdl_window() : nullptr;
    if (!window) return std::nullopt;
    SDL_DisplayMode mode{};
    const int display = SDL_GetWindowDisplayIndex(window);
    // The index is tested first because SDL reports failure as a negative number, which must not
    // go on to the mode query.
    if (display < 0 || SDL_GetCurrentDisplayMode(display, &mode) != 0) return 0.0;
    return static_cast<double>(mode.refresh_rate);
  }
  std::vector<gfx::GfxEvent> take_events() override { return engine_->take_events(); }

 private:
  std::unique_ptr<gfx::GfxEngine> engine_;
};

// Pairs one interpreter with the program it runs. The static run_with_deep_stack is public because
// the splash adapter runs its program through it too.
class GameInterpreter final : public ProgramInterpreter {
 public:
  GameInterpreter(std::shared_ptr<const syntax::Program> program,
                  std::unique_ptr<interpreter::Interpreter> in)
      : program_(std::move(program)), in_(std::move(in)) {}
  QuitFlag quit_flag() override { return in_->shared().quit_flag; }
  void run_program() override { run_with_deep_stack(program_, *in_); }
  bool has_ended() const override { return in_->has_ended(); }

  // Runs on a thread with the interpreter's large stack, so deep programs reach the depth guard
  // instead of overflowing the calling thread's stack.
  static void run_with_deep_stack(const std::shared_ptr<const syntax::Program>& program,
                                  interpreter::Interpreter& in) {
    // The lambda captures the program and the interpreter by reference, so the join below has to
    // finish before this function returns.
    interpreter::InterpreterThread thread([&] {
      interpreter::run_program(program, in);
      // Timers, CALL THREAD threads and the playback thread are told to stop with the program; wait
      // for them here, while the frame loop still serves the channels they may be blocked on, so none
      // is left running when the player exits.
      (void)in.end_context_threads(std::chrono::seconds(5));
    });
    thread.join();
  }

 private:
  // Declared before the interpreter, so it is destroyed after it: members go in reverse order, and
  // the syntax tree outlasts the interpreter that ran it.
  std::shared_ptr<const syntax::Program> program_;
  std::unique_ptr<interpreter::Interpreter> in_;
};

// Unlike the game's adapter, this one is built without a program: load_program has to succeed
// before run_program has something to run.
class LocalSplashInterpreter final : public SplashInterpreter {
 public:
  LocalSplashInterpreter(std::unique_ptr<interpreter::Interpreter> in, VfsFiles files)
      : in_(std::move(in)), files_(std::move(files)) {}
  QuitFlag quit_flag() override { return in_->shared().quit_flag; }
  void run_program() override {
    // Without a loaded program the run ends at once and no thread is started.
    if (program_) GameInterpreter::run_with_deep_stack(program_, *in_);
  }
  bool has_ended() const override { return in_->has_ended(); }
  void set_variable(std::string_view name, double value) override {
    in_->set_variable(std::string(name), core::Value(value));
  }
  Status load_program(std::string_view source) override {
    auto loaded = interpreter::load_program(std::string(source), "splash");
    // Returning here leaves program_ as it was, so a failed load does not discard a program loaded
    // earlier.
    if (!loaded.ok()) return err(loaded.error());
    program_ = std::move(loaded).value();
    return {};
  }

 private:
  std::unique_ptr<interpreter::Interpreter> in_;
  VfsFiles files_;  // the bytes the file system's table points into
  std::shared_ptr<const syntax::Program> program_;
};

// Fills in only the channels, which both kinds of run share. File access is left to the caller:
// the game factory sets game_dir, the splash factory sets file_system.
interpreter::InterpreterOptions options_for(const InterpreterChannels& channels) {
  interpreter::InterpreterOptions o;
  o.gfx_channel = channels.gfx;
  o.audio_channel = channels.audio;
  o.system_channel = channels.system;
  return o;
}

}  // namespace

GfxEngineFactory local_engine_factory() {
  return []() -> Result<std::unique_ptr<GfxEngineApi>> {
    // By default SDL also posts a quit event when the last window closes. Turning that off keeps
    // the closing of a window apart from a request to quit.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    if (auto reason = start_video_subsystem()) return err("Failed to create event loop: " + *reason);
    // Usually loaded by now, on the start-up thread that prepares the GPU.
    if (Status lib = gfx::wgpu::load_webgpu(); !lib.ok()) {
      // No LocalGfxEngine exists yet whose destructor would give back the video start made above,
      // so this failure path has to do it itself.
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
      return err("Failed to create GPU instance: " + lib.error());
    }
    auto engine = std::make_unique<gfx::GfxEngine>(std::make_unique<gfx::WgpuRenderer>());
    engine->physical_gamepad().set_library_factory(gfx::sdl_gamepad_library);
    engine->set_error_classifier([](const std::string& operation, const std::string& message) {
      return core::classify_graphics_error(operation, message);
    });
    engine->set_skip_unchanged_frames(true);
    engine->set_background_decoding(true);  // the window keeps being drawn while a picture decodes
    // From here on the adapter owes the matching SDL_QuitSubSystem, so no step after the library
    // check may return without building it.
    return std::unique_ptr<GfxEngineApi>(std::make_unique<LocalGfxEngine>(std::move(engine)));
  };
}

FrameLoopEnv local_frame_loop_env() {
  FrameLoopEnv env;
  env.create_engine = local_engine_factory();
  env.apply_input = [](const gfx::GfxEvent& ev) { builtins::InputState::apply_event(ev); };
  env.reset_input = [] { builtins::InputState::reset(); };
  return env;
}

ProgramInterpreterFactory game_interpreter_factory(std::shared_ptr<const syntax::Program> program,
                                                   std::filesystem::path game_dir,
                                                   std::shared_ptr<interpreter::DebugHook> debugger) {
  // The captures stay in the factory and are const inside it, so each call copies the shared
  // pointer and the path. Calling it twice gives two interpreters over the same program and, if
  // one was given, the same debugger.
  return [program = std::move(program), game_dir = std::move(game_dir),
          debugger = std::move(debugger)](const InterpreterChannels& channels) {
    interpreter::InterpreterOptions o = options_for(channels);
    o.game_dir = game_dir;
    std::unique_ptr<interpreter::Interpreter> in = interpreter::Interpreter::create(std::move(o));
    if (debugger) in->set_debugger(debugger);
    // This has to come before the move into GameInterpreter below, which leaves `in` null.
    interpreter::start_purchase_event_reader(*in);  // the purchase server's outcomes, as events
    std::unique_ptr<ProgramInterpreter> run = std::make_unique<GameInterpreter>(program, std::move(in));
    return run;
  };
}

SplashInterpreterFactory splash_interpreter_factory(std::filesystem::path game_dir) {
  return [game_dir = std::move(game_dir)](const InterpreterChannels& channels, VfsFiles files) {
    std::map<std::string, std::span<const std::uint8_t>> table;
    // The table holds views of the bytes in `files`, not copies, so `files` must live on for as
    // long as the file system is read.
    for (const auto& [name, bytes] : files) table.emplace(name, std::span<const std::uint8_t>(bytes));
    interpreter::InterpreterOptions o = options_for(channels);
    o.file_system = std::make_shared<builtins::VfsOverlayFs>(std::move(table),
                                                             std::make_shared<builtins::SandboxFs>(game_dir));
    // `files` is moved and not copied: a move hands over the buffers the spans point at, while a
    // copy would own new ones and leave the spans dangling when the parameter ends.
    std::unique_ptr<SplashInterpreter> run = std::make_unique<LocalSplashInterpreter>(
        interpreter::Interpreter::create(std::move(o)), std::move(files));
    return run;
  };
}

}  // namespace zv::player
