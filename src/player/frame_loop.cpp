#include "player/frame_loop.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "core/error_text.h"
#include "player/frame_pacer.h"
#include "player/startup_settings.h"
#include "util/console.h"
#include "util/late_replies.h"
#include "util/quit_signal.h"

namespace zv::player {

using audio::AudioCommand;
using audio::AudioEvent;
using core::AudioChannelMain;
using core::GfxChannelMain;
using gfx::GfxCommand;
using gfx::GfxEvent;

void rewrite_create_window(GfxCommand::CreateWindow& cw, WindowSize window_size, bool fullscreen) {
  cw.scale_x = static_cast<float>(window_size.width) / static_cast<float>(cw.width);
  cw.scale_y = static_cast<float>(window_size.height) / static_cast<float>(cw.height);
  cw.fullscreen = fullscreen;
}

namespace {

using GfxReply = core::chan::ReplySender<GfxEvent>;

class FrameLoop {
 public:
  FrameLoop(GfxChannelMain& gfx, AudioChannelMain& audio, core::SystemChannelMain& system,
            std::unique_ptr<GfxEngineApi>& engine, AudioEngineApi* audio_engine, std::atomic<bool>& quit,
            WindowSize window_size, bool fullscreen, bool escape_exit, const IapCommandSender* iap,
            const FrameLoopEnv& env)
      : gfx_(gfx),
        audio_(audio),
        system_(system),
        engine_(engine),
        audio_engine_(audio_engine),
        quit_(quit),
        window_size_(window_size),
        fullscreen_(fullscreen),
        escape_exit_(escape_exit),
        iap_(iap),
        env_(env) {}

  bool run(InterpreterThread& thread) {
    gfx_.set_doorbell(bell_);
    while (running_) {
      // SIGINT or SIGTERM ends the run as closing the window does.
      if (util::quit_signalled()) {
        close_window();
        break;
      }
      const auto turn_start = FramePacer::Clock::now();
      window_events();
      graphics_commands();
      const bool asked = graphics_requests() > 0;
      const bool answered = late_graphics_replies() > 0 || asked;
      if (running_) serve_load_burst(answered, turn_start + FramePacer::period_for(hz_.value_or(0.0)));
      if (hz_ && running_) finish_open_batch(turn_start + FramePacer::period_for(*hz_));
      audio_commands();
      audio_requests();
      SystemServiceContext sys{system_, quit_, running_, engine_.get(), iap_, *env_.err};
      serve_system_channel(sys);
      frame();
      audio_update();
      // A run ended from outside (a debugger's terminate) releases the line input it waits in.
      if (pending_line_input_ && quit_.load()) pending_line_input_.reset();
      if (pace_until_) rest_until(*std::exchange(pace_until_, std::nullopt));
      if (thread.finished()) {
        running_ = false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
    wind_down(thread);
    return user_quit_;
  }

 private:
  void route(const GfxEvent& ev) {
    if (env_.apply_input) env_.apply_input(ev);
    gfx_.send_event(ev);
  }

  void close_window() {
    quit_.store(true);
    user_quit_ = true;
    running_ = false;
    if (env_.on_user_quit) env_.on_user_quit();
  }

  // Window events: a closed window or an accepted exit prompt ends the run, a finished or cancelled
  // line input answers its waiting request, the rest go to the game.
  void window_events() {
    if (!engine_) return;
    if (engine_.get() != escape_told_engine_) {
      engine_->set_escape_exit(escape_exit_);
      escape_told_engine_ = engine_.get();
    }
    std::vector<GfxEvent> events = engine_->poll_events();
    for (std::size_t i = 0; i < events.size(); ++i) {
      GfxEvent& ev = events[i];
      if (ev.is<GfxEvent::WindowClosed>()) {
        close_window();
        return;  // the rest of the batch is discarded
      }
      if (const auto* key = ev.get<GfxEvent::KeyDown>(); key && escape_exit_ && key->key == "Escape") {
        if (run_exit_prompt(*engine_, events, i)) {
          close_window();
          return;
        }
        continue;  // declined: the program never sees this press, and a line being typed goes on
      }
      if (auto* done = ev.get<GfxEvent::LineInputComplete>()) {
        answer_line_input(done->text);
        continue;
      }
      if (ev.is<GfxEvent::LineInputCancelled>()) {
        answer_line_input("");
        continue;
      }
      route(ev);
    }
  }

  void answer_line_input(std::string text) {
    if (!pending_line_input_) return;
    (void)GfxChannelMain::reply(std::move(*pending_line_input_),
                                GfxEvent::LineInputComplete{std::move(text)});
    pending_line_input_.reset();
  }

  // Graphics commands: those held back by an earlier turn, then the queued ones, in order. Handling
  // pauses while a finished paced frame waits to be shown, leaving the rest queued: every such frame
  // gets a present of its own, and the game, whose END FRAME waits for the frame before, keeps the
  // display's pace. False when something may be left.
  bool graphics_commands() {
    while (!held_.empty()) {
      if (paced_frame_waits()) return false;
      Held item = std::move(held_.front());
      held_.pop_front();
      if (auto* cmd = std::get_if<GfxCommand>(&item)) {
        handle_command(*cmd);
      } else {
        answer_request(std::get<core::GfxRequest>(item));
      }
    }
    for (;;) {
      if (paced_frame_waits()) return false;
      std::optional<GfxCommand> cmd = gfx_.next_command();
      if (!cmd) return true;
      handle_command(*cmd);
    }
  }

  // A paced frame has been finished and not yet presented (and no batch is open around it).
  bool paced_frame_waits() const { return !tickets_.empty() && engine_ && !engine_->frame_open(); }

  void handle_command(GfxCommand& cmd) {
    if (!engine_) {
      console_print(cmd);
      return;
    }
    // The ticket is let go when the frame has been presented.
    if (auto* end = std::get_if<GfxCommand::EndFrame>(&cmd.v); end && end->ticket)
      tickets_.push_back(std::move(end->ticket));
    for (const GfxEvent& ev : engine_->handle_command(std::move(cmd)).events) route(ev);
  }

  void console_print(const GfxCommand& cmd) {
    const auto* p = cmd.get<GfxCommand::Print>();
    if (!p) return;
    std::ostream& out = *env_.out;
    std::lock_guard lock(util::console_text_mutex());  // whole lines beside the purchase client's
    out << p->text;
    if (!p->no_newline) out << '\n';
    out.flush();
    out.clear();  // flush errors are ignored
  }

  // Graphics requests, each answered after the commands its thread sent before it. How many came
  // (answered, or set aside behind a paced frame).
  std::size_t graphics_requests() {
    std::vector<core::GfxRequest> requests = gfx_.drain_requests();
    if (requests.empty()) return 0;
    const std::size_t count = requests.size();
    // A request's thread waits for the reply, so whatever it sent before the request is queued by now:
    // commands that came in since graphics_commands ran are handled first and no request overtakes them. While a
    // paced frame holds them back, they are set aside together with the requests, in order.
    if (graphics_commands()) {
      for (core::GfxRequest& req : requests) answer_request(req);
      return count;
    }
    while (std::optional<GfxCommand> cmd = gfx_.next_command())
      held_.emplace_back(std::in_place_type<GfxCommand>, std::move(*cmd));
    for (core::GfxRequest& req : requests) held_.emplace_back(std::in_place_type<core::GfxRequest>, std::move(req));
    return count;
  }

  // Within the turn's period, a frame batch that is still open is waited for (its end may be on its
  // way), so that the turn presents it instead of nothing. Requests are answered meanwhile: the
  // thread drawing the frame may be waiting for one.
  void finish_open_batch(FramePacer::Clock::time_point deadline) {
    while (engine_ && engine_->frame_open() && FramePacer::Clock::now() < deadline) {
      if (!bell_->wait_until(deadline)) return;
      graphics_commands();
      graphics_requests();
    }
  }

  void answer_request(core::GfxRequest& req) {
    if (req.command.is<GfxCommand::CreateWindow>() && !engine_) {
      if (!create_engine(req.reply)) return;
    }
    if (req.command.is<GfxCommand::StartLineInput>()) {
      line_input(std::move(req));
      return;
    }
    if (auto* cw = std::get_if<GfxCommand::CreateWindow>(&req.command.v))
      rewrite_create_window(*cw, window_size_, fullscreen_);
    if (!engine_) {
      GfxEvent::Error e;
      e.message = "Graphics engine not initialized";
      e.friendly_message = "Hold on — I need a screen to draw on first! Use `SCREEN` to set one up.";
      (void)GfxChannelMain::reply(std::move(req.reply), std::move(e));
      return;
    }
    CommandOutcome<GfxEvent> outcome = engine_->handle_command(std::move(req.command));
    if (!outcome.reply && outcome.later) {
      // A picture decoding off this thread: answered by late_graphics_replies once it is stored.
      late_gfx_replies_.emplace(*outcome.later, std::move(req.reply));
      for (const GfxEvent& ev : outcome.events) route(ev);
      return;
    }
    if (outcome.reply) {
      log_gfx_error(*outcome.reply);
    } else {
      GfxEvent::Error e;
      e.message = "No response from graphics engine";
      outcome.reply = std::move(e);
    }
    (void)GfxChannelMain::reply(std::move(req.reply), std::move(*outcome.reply));
    for (const GfxEvent& ev : outcome.events) route(ev);
  }

  void log_gfx_error(const GfxEvent& reply) {
    const auto* e = reply.get<GfxEvent::Error>();
    if (!e) return;
    std::ostream& err = *env_.err;
    if (e->friendly_message) {
      err << "[native] GFX ERROR: " << *e->friendly_message << std::endl;
      err << "[native] Technical: " << e->message << std::endl;
    } else {
      err << "[native] GFX ERROR: " << e->message << std::endl;
    }
  }

  // The replies of the pictures decoded off this thread since the last turn, in their order. The
  // requester of each has waited for it; nothing it sent since can be queued before it. How many
  // were answered.
  std::size_t late_graphics_replies() {
    if (!engine_) return 0;
    std::size_t answered = 0;
    util::answer_late_replies(engine_->take_late_replies(), late_gfx_replies_,
                              [&](GfxReply* waiter, GfxEvent reply) {
                                log_gfx_error(reply);
                                if (!waiter) return;
                                (void)GfxChannelMain::reply(std::move(*waiter), std::move(reply));
                                ++answered;
                              });
    return answered;
  }

  // A game loading pictures or making images and layers one after another waits for each answer:
  // answered once a turn, every one would cost a frame. While loads are under way, or a request was
  // just answered (its game thread is likely to send the next), the turn keeps answering requests and
  // the loads whose decode has ended, as they come, until `deadline` or until a finished frame waits
  // to be shown. With no load under way it waits at most kNextLoadWait for the next request before it
  // goes on to draw. Each load still returns, in order, when its decode has ended.
  void serve_load_burst(bool answered, FramePacer::Clock::time_point deadline) {
    if (!engine_) return;
    if (engine_.get() != signalling_engine_) {
      // The decoding thread rings the doorbell this loop sleeps on when a picture is ready.
      engine_->set_late_reply_signal([bell = bell_] { bell->ring(); });
      signalling_engine_ = engine_.get();
    }
    if (!answered && late_gfx_replies_.empty()) return;
    auto idle_until = FramePacer::Clock::now() + kNextLoadWait;
    while (running_ && engine_ && !paced_frame_waits() && !quit_.load()) {
      const auto until = late_gfx_replies_.empty() ? std::min(deadline, idle_until) : deadline;
      if (FramePacer::Clock::now() >= until) return;
      if (!bell_->wait_until(until)) continue;
      const std::size_t queued = late_gfx_replies_.size();
      const bool asked = graphics_requests() > 0;
      const bool more = late_graphics_replies() > 0 || late_gfx_replies_.size() > queued || asked;
      if (more) idle_until = FramePacer::Clock::now() + kNextLoadWait;
    }
  }

  // Creates the engine for a window request; on failure answers the request and ends the loop.
  bool create_engine(GfxReply& reply) {
    *env_.err << "[native] Creating WgpuRenderer..." << std::endl;
    Result<std::unique_ptr<GfxEngineApi>> made =
        env_.create_engine ? env_.create_engine()
                           : Result<std::unique_ptr<GfxEngineApi>>(err("no graphics engine"));
    if (made.ok() && made.value()) {
      engine_ = std::move(made.value());
      return true;
    }
    const std::string text = made.ok() ? std::string("no graphics engine") : made.error();
    *env_.err << "[native] Failed to create GfxEngine: " << text << std::endl;
    GfxEvent::Error e;
    e.message = text;
    e.friendly_message = "I ran into trouble setting up the graphics: " + text;
    e.operation = "CreateWindow";
    e.hint = "Check that your graphics drivers are up to date";
    (void)GfxChannelMain::reply(std::move(reply), std::move(e));
    running_ = false;
    return false;
  }

  void line_input(core::GfxRequest req) {
    if (engine_) {
      CommandOutcome<GfxEvent> outcome = engine_->handle_command(std::move(req.command));
      for (const GfxEvent& ev : outcome.events) route(ev);
      // A refused line input is answered at once with the engine's reason: nothing would ever
      // complete it.
      if (outcome.reply && outcome.reply->is<GfxEvent::Error>()) {
        (void)GfxChannelMain::reply(std::move(req.reply), std::move(*outcome.reply));
        return;
      }
      // A newer request replaces an older one; the older requester's wait fails.
      pending_line_input_.reset();
      pending_line_input_.emplace(std::move(req.reply));
      return;
    }
    const auto* start = req.command.get<GfxCommand::StartLineInput>();
    if (start->prompt) {
      std::lock_guard lock(util::console_text_mutex());
      *env_.out << *start->prompt;
      env_.out->flush();
      env_.out->clear();
    }
    std::string line;
    std::istream& in = *env_.in;
    if (!std::getline(in, line) && in.bad()) {
      *env_.err << "[native] ERROR: Failed to read line input: stream read error" << std::endl;
      line.clear();
    }
    in.clear();  // end of input reads as an empty line, every time
    line = std::string(core::trim_end(line));
    (void)GfxChannelMain::reply(std::move(req.reply), GfxEvent::LineInputComplete{std::move(line)});
  }

  // Audio commands, handed to the audio engine in order.
  void audio_commands() {
    for (AudioCommand& cmd : audio_.drain_commands()) {
      if (!audio_engine_) continue;
      CommandOutcome<AudioEvent> outcome = audio_engine_->handle_command(std::move(cmd));
      // Nobody waits for the reply of a command: a failure (a song that cannot be played) is logged.
      if (outcome.reply) log_audio_error(*outcome.reply);
      for (AudioEvent& ev : outcome.events) audio_.send_event(std::move(ev));
    }
  }

  void log_audio_error(const AudioEvent& ev) {
    if (const auto* e = ev.get<AudioEvent::Error>()) *env_.err << "[native] AUDIO ERROR: " << e->message << std::endl;
  }

  // A request's reply, logged when it reports a failure (a sound that could not be loaded among them).
  void log_audio_reply(const AudioEvent& ev) {
    if (const auto* e = ev.get<AudioEvent::SoundLoadError>())
      *env_.err << "[native] AUDIO ERROR: Failed to load '" << e->name << "': " << e->message << std::endl;
    else
      log_audio_error(ev);
  }

  // Audio requests, answered at once or, for a load the engine finishes later, by audio_update.
  void audio_requests() {
    std::vector<core::AudioRequest> requests = audio_.drain_requests();
    if (!requests.empty()) audio_commands();  // as for the graphics requests
    for (core::AudioRequest& req : requests) {
      if (!audio_engine_) {
        (void)AudioChannelMain::reply(std::move(req.reply), audio_unavailable(req.command));
        continue;
      }
      CommandOutcome<AudioEvent> outcome = audio_engine_->handle_command(std::move(req.command));
      if (!outcome.reply && outcome.later) {
        late_audio_replies_.emplace(*outcome.later, std::move(req.reply));  // answered by audio_update
        for (AudioEvent& ev : outcome.events) audio_.send_event(std::move(ev));
        continue;
      }
      if (outcome.reply) {
        log_audio_reply(*outcome.reply);
      } else {
        outcome.reply = AudioEvent::Error{"No response from audio engine"};
      }
      (void)AudioChannelMain::reply(std::move(req.reply), std::move(*outcome.reply));
      for (AudioEvent& ev : outcome.events) audio_.send_event(std::move(ev));
    }
  }

  static AudioEvent audio_unavailable(const AudioCommand& cmd) { return audio::unavailable_reply(cmd); }

  // The frame: update, render and present, then the engine's events and the pace of the next turn.
  void frame() {
    if (!engine_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return;
    }
    // Outside a frame batch this turn presents the finished paced frame: letting go of its ticket
    // now lets the game's END FRAME go on while the frame is composed and presented (nothing else is
    // handled before the present, so the game's next frame cannot overtake it).
    if (!engine_->frame_open()) tickets_.clear();
    engine_->update_and_render();
    const auto before = FramePacer::Clock::now();
    engine_->present();
    const auto after = FramePacer::Clock::now();
    if (++frames_since_heap_check_ >= kFramesPerHeapCheck) {
      frames_since_heap_check_ = 0;
      bound_heap_holes();
    }
    for (const GfxEvent& ev : engine_->take_events()) route(ev);
    hz_ = engine_->refresh_hz();
    if (hz_) pace_until_ = pacer_.after_present(after, after - before, *hz_);
  }

  // The rest before the next turn, when presenting returned early. Graphics commands that arrive
  // meanwhile are handled at once, in their order: the command queue is bounded, and a game that
  // sends more per frame than it holds would otherwise wait a whole turn for each queueful. A
  // finished paced frame stops that until the next present. Drawing, events and requests stay at
  // the turn's own steps.
  void rest_until(FramePacer::Clock::time_point deadline) {
    while (FramePacer::Clock::now() < deadline && graphics_commands() && gfx_.wait_for_command(deadline)) {
    }
    std::this_thread::sleep_until(deadline);  // also when the interpreter side is gone
  }

  // The audio engine's update: its events, and the replies of the loads it has finished since.
  void audio_update() {
    if (!audio_engine_) return;
    for (AudioEvent& ev : audio_engine_->update()) {
      log_audio_error(ev);  // a song whose rendering failed
      audio_.send_event(std::move(ev));
    }
    util::answer_late_replies(audio_engine_->take_late_replies(), late_audio_replies_,
                              [&](core::chan::ReplySender<AudioEvent>* waiter, AudioEvent reply) {
                                log_audio_reply(reply);
                                if (waiter)
                                  (void)AudioChannelMain::reply(std::move(*waiter), std::move(reply));
                              });
  }

  // After the last pass: make sure the interpreter thread can end, then join it. Requests are
  // dropped unanswered (their requesters' waits fail), commands are discarded, and the system
  // channel's exit codes, error reports and notes are still printed.
  void wind_down(InterpreterThread& thread) {
    quit_.store(true);
    pending_line_input_.reset();
    held_.clear();  // requests among them fail, as below
    tickets_.clear();
    late_audio_replies_.clear();
    late_gfx_replies_.clear();
    // A decode under way is not waited for; what it brings is dropped.
    if (engine_) engine_->drop_late_replies();
    if (audio_engine_) audio_engine_->drop_late_replies();
    for (;;) {
      const bool finished = thread.finished();
      drain_everything();
      if (finished) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    thread.join();
    drain_everything();
  }

  void drain_everything() {
    for (GfxCommand& cmd : gfx_.drain_commands())
      if (!engine_) console_print(cmd);  // console output of a finished program is not lost
    gfx_.drain_requests();
    audio_.drain_commands();
    audio_.drain_requests();
    bool ignored_running = false;
    SystemServiceContext sys{system_, quit_, ignored_running, nullptr, nullptr, *env_.err};
    for (const core::SystemMessage& m : system_.drain_messages())
      if (m.is<core::SystemMessage::Exit>() || m.is<core::SystemMessage::ErrorReport>() ||
          m.is<core::SystemMessage::Note>())
        handle_system_message(sys, m);
    system_.drain_requests();
  }

  GfxChannelMain& gfx_;
  AudioChannelMain& audio_;
  core::SystemChannelMain& system_;
  std::unique_ptr<GfxEngineApi>& engine_;
  AudioEngineApi* audio_engine_;
  std::atomic<bool>& quit_;
  WindowSize window_size_;
  bool fullscreen_;
  bool escape_exit_;
  const IapCommandSender* iap_;
  const FrameLoopEnv& env_;

  bool running_ = true;
  bool user_quit_ = false;
  std::optional<GfxReply> pending_line_input_;
  // Requests whose reply the audio engine gives later (a foreground PLAY, a sound being decoded), by
  // the engine's ticket.
  std::map<uint64_t, core::chan::ReplySender<AudioEvent>> late_audio_replies_;
  // Requests whose reply the graphics engine gives later (a picture being decoded), by its ticket.
  std::map<uint64_t, GfxReply> late_gfx_replies_;
  FramePacer pacer_;
  // How often the heap's holes are looked at (a look walks the allocator's free lists).
  static constexpr int kFramesPerHeapCheck = 30;
  // How long a turn that has just answered a load waits for the game's next request.
  static constexpr std::chrono::milliseconds kNextLoadWait{2};
  const GfxEngineApi* signalling_engine_ = nullptr;  // the engine whose decodes ring bell_
  const GfxEngineApi* escape_told_engine_ = nullptr;  // the engine told what Escape does
  int frames_since_heap_check_ = 0;
  std::optional<FramePacer::Clock::time_point> pace_until_;  // the end of this turn's rest
  std::optional<double> hz_;  // the display's refresh rate, as of the last present
  // Rings when a graphics command or request arrives.
  std::shared_ptr<core::chan::Doorbell> bell_ = std::make_shared<core::chan::Doorbell>();
  // Commands and requests taken from the queues and held back behind a paced frame, in order.
  using Held = std::variant<GfxCommand, core::GfxRequest>;
  std::deque<Held> held_;
  // The tickets of the paced frames handled since the last present.
  std::vector<std::shared_ptr<gfx::FrameTicket>> tickets_;
};

}  // namespace

bool run_frame_loop(GfxChannelMain& gfx, AudioChannelMain& audio, core::SystemChannelMain& system,
                    std::unique_ptr<GfxEngineApi>& engine, AudioEngineApi* audio_engine,
                    InterpreterThread thread, QuitFlag quit, WindowSize window_size, bool fullscreen,
                    bool escape_exit, const IapCommandSender* iap, const FrameLoopEnv& env) {
  if (!quit) quit = std::make_shared<std::atomic<bool>>(false);
  FrameLoop loop(gfx, audio, system, engine, audio_engine, *quit, window_size, fullscreen, escape_exit, iap,
                 env);
  return loop.run(thread);
}

}  // namespace zv::player
