#include "interpreter/headless.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <istream>
#include <ostream>
#include <string>

#include "audio/channel.h"
#include "core/error.h"
#include "core/error_output.h"
#include "core/purchase.h"
#include "gfx/channel.h"
#include "interpreter/exec.h"
#include "interpreter/interpreter_thread.h"
#include "syntax/compile.h"
#include "util/quit_signal.h"

namespace zv::interpreter {

Result<std::shared_ptr<const syntax::Program>> load_program(const std::string& source,
                                                            const std::string& file_name, syntax::Ways ways) {
  LineMap map;
  auto file = std::make_shared<const std::string>(file_name);
  std::uint32_t lines = 1;
  for (char c : source) lines += c == '\n';
  map.reserve(lines);
  for (std::uint32_t l = 1; l <= lines; ++l) map.push_back(LineMapEntry{file, l});
  auto program = syntax::compile(source, map, ways);
  if (!program.ok()) return err(std::move(program).error().message);
  return std::move(program).value();
}

namespace {

void serve_graphics(core::GfxChannelMain& gfx, std::istream& input, std::ostream& output) {
  // Requests first: their threads wait for the replies, so everything they sent before is among the
  // commands drained next, and a prompt never comes out ahead of the PRINT before it.
  std::vector<core::GfxRequest> requests = gfx.drain_requests();
  for (auto& cmd : gfx.drain_commands()) {
    if (auto* p = std::get_if<gfx::GfxCommand::Print>(&cmd.v)) {
      output << p->text;
      if (p->no_newline)
        output.flush();
      else
        output << '\n';
    }
  }
  for (auto& req : requests) {
    if (auto* li = std::get_if<gfx::GfxCommand::StartLineInput>(&req.command.v)) {
      if (li->prompt) output << *li->prompt;
      output.flush();
      std::string line;
      if (std::getline(input, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        (void)core::GfxChannelMain::reply(std::move(req.reply),
                                          gfx::GfxEvent(gfx::GfxEvent::LineInputComplete{std::move(line)}));
      } else {
        // Nothing more will come: the INPUT stops the game rather than answer the same for ever.
        gfx::GfxEvent::Error ended;
        ended.message = std::string(kInputEnded);
        (void)core::GfxChannelMain::reply(std::move(req.reply), gfx::GfxEvent(std::move(ended)));
      }
      continue;
    }
    // Without a window the drawing commands go nowhere, but a game may still open its screen.
    if (const auto* cw = std::get_if<gfx::GfxCommand::CreateWindow>(&req.command.v)) {
      gfx::GfxEvent::Ready ready;
      if (!cw->native) {
        ready.width = cw->width;
        ready.height = cw->height;
      }
      ready.is_mobile = false;
      (void)core::GfxChannelMain::reply(std::move(req.reply), gfx::GfxEvent(std::move(ready)));
      continue;
    }
    if (req.command.is<gfx::GfxCommand::CreateTextWindow>()) {
      (void)core::GfxChannelMain::reply(std::move(req.reply), gfx::GfxEvent(gfx::GfxEvent::Ready{}));
      continue;
    }
    if (req.command.is<gfx::GfxCommand::CreateLayer>()) {  // a layer of nothing, as drawing goes nowhere
      (void)core::GfxChannelMain::reply(std::move(req.reply), gfx::GfxEvent(gfx::GfxEvent::Ack{}));
      continue;
    }
    // Images of nothing, of the size asked, so that a game's image queries read as they would.
    if (const auto* t = std::get_if<gfx::GfxCommand::CreateTexture>(&req.command.v)) {
      (void)core::GfxChannelMain::reply(std::move(req.reply),
                                        gfx::GfxEvent(gfx::GfxEvent::ResourceLoaded{t->name, t->width, t->height}));
      continue;
    }
    if (const auto* g = std::get_if<gfx::GfxCommand::GetImage>(&req.command.v)) {
      const auto w = static_cast<std::uint32_t>(std::llabs(std::int64_t{g->x2} - g->x1));
      const auto h = static_cast<std::uint32_t>(std::llabs(std::int64_t{g->y2} - g->y1));
      gfx::GfxEvent answer = gfx::GfxEvent::Ack{};  // an empty rectangle makes nothing
      if (w != 0 && h != 0) answer = gfx::GfxEvent::ResourceLoaded{g->name, w, h};
      (void)core::GfxChannelMain::reply(std::move(req.reply), std::move(answer));
      continue;
    }
    gfx::GfxEvent::Error e;
    e.message = "There is no graphics engine in the headless runner";
    (void)core::GfxChannelMain::reply(std::move(req.reply), gfx::GfxEvent(std::move(e)));
  }
}

void serve_system(core::SystemChannelMain& sys, std::ostream& errors, HeadlessRun& run,
                  std::atomic<bool>& quit) {
  // No purchase client runs here: purchase requests get the answers of a player without one.
  for (core::SystemRequest& req : sys.drain_requests())
    if (auto reply = purchase::reply_without_client(req.message)) (void)req.reply.send(std::move(*reply));
  for (auto& msg : sys.drain_messages()) {
    if (auto json = core::write_error_report(errors, msg)) run.error_reports.push_back(*json);
    if (const auto* note = msg.get<core::SystemMessage::Note>()) core::write_note(errors, note->text);
    if (auto* exit = std::get_if<core::SystemMessage::Exit>(&msg.v)) {
      // An exit request ends the run: a runtime error on a timer or thread context stops the
      // main program too.
      run.exit_code = exit->code;
      ++run.exit_requests;
      quit.store(true);
    }
  }
}

// No audio engine: commands are dropped and requests answered as a player without one answers them,
// saying why there is none here.
void serve_audio(core::AudioChannelMain& audio) {
  (void)audio.drain_commands();
  for (core::AudioRequest& req : audio.drain_requests()) {
    audio::AudioEvent reply = audio::unavailable_reply(req.command);
    if (auto* load = reply.get<audio::AudioEvent::SoundLoadError>()) load->message = std::string(kNoSound);
    if (auto* e = reply.get<audio::AudioEvent::Error>()) e->message = std::string(kNoSound);
    (void)core::AudioChannelMain::reply(std::move(req.reply), std::move(reply));
  }
}

// The longest the serving loop sleeps without a ring (every channel and the program's end ring it).
constexpr std::chrono::milliseconds kServeWakeBound{100};

// How long the end of a run waits for timer, thread, event and playback threads to notice it.
constexpr std::chrono::seconds kContextThreadGrace{5};

}  // namespace

HeadlessRun run_headless(std::shared_ptr<const syntax::Program> program,
                         const std::filesystem::path& game_dir, std::istream& input, std::ostream& output,
                         std::ostream& errors, const std::function<void(Interpreter&)>& setup) {
  auto [gfx_end, gfx_main] = core::GfxChannel::create();
  auto [audio_end, audio_main] = core::AudioChannel::create();
  auto [sys_end, sys_main] = core::SystemChannel::create();
  InterpreterOptions options;
  options.game_dir = game_dir;
  options.gfx_channel = std::move(gfx_end);
  options.audio_channel = std::move(audio_end);
  options.system_channel = std::move(sys_end);
  std::shared_ptr<Interpreter> in = Interpreter::create(std::move(options));
  if (setup) setup(*in);
  HeadlessRun run;
  // The channels and the end of the program ring one bell: the loop below sleeps until there is
  // something to serve, and serves it at once.
  auto bell = std::make_shared<core::chan::Doorbell>();
  gfx_main.set_doorbell(bell);
  audio_main.set_doorbell(bell);
  sys_main.set_doorbell(bell);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  {
    InterpreterThread thread([in, program, bell, finished] {
      run_program(program, *in);
      finished->store(true, std::memory_order_release);
      bell->ring();
    });
    for (;;) {
      const bool done = finished->load(std::memory_order_acquire);
      serve_graphics(gfx_main, input, output);
      serve_audio(audio_main);
      serve_system(sys_main, errors, run, in->quit_flag());
      // SIGINT or SIGTERM (where the runner installed their handlers) ends the run as its own end
      // would: a file being written is finished first.
      if (util::quit_signalled()) in->quit_flag().store(true);
      if (done) break;
      (void)bell->wait_until(std::chrono::steady_clock::now() + kServeWakeBound);
    }
  }
  // Context threads still running stop at their next look at the quit flag; the channels are served
  // until they have, so none of them blocks on a full channel.
  const auto give_up = std::chrono::steady_clock::now() + kContextThreadGrace;
  while (!in->end_context_threads(std::chrono::milliseconds(5)) &&
         std::chrono::steady_clock::now() < give_up) {
    serve_graphics(gfx_main, input, output);
    serve_audio(audio_main);
    serve_system(sys_main, errors, run, in->quit_flag());
  }
  serve_graphics(gfx_main, input, output);
  serve_system(sys_main, errors, run, in->quit_flag());
  output.flush();
  return run;
}

}  // namespace zv::interpreter
