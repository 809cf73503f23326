#include "player/remote_runner.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "audio/engine.h"
#include "gfx/image_decoder.h"
#include "net/remote_url.h"
#include "player/cache_index.h"
#include "player/game_loading.h"
#include "player/local_engine.h"
#include "player/runners.h"
#include "util/late_replies.h"
#include "util/quit_signal.h"
#include "util/strict_json.h"
#include "util/text.h"

namespace zv::player {
namespace fs = std::filesystem;

namespace {

class ClientLink final : public RemoteLink {
 public:
  explicit ClientLink(net::RemoteClient& client) : client_(client) {}
  void send_event(const gfx::GfxEvent& event) override { client_.send_event(event); }
  void send_response(const gfx::GfxEvent& event, uint32_t request_id) override {
    client_.send_response(event, request_id);
  }
  void send_audio_response(const audio::AudioEvent& event, uint32_t request_id) override {
    client_.send_audio_response(event, request_id);
  }
  std::optional<net::RemoteMessage> try_recv() override { return client_.try_recv(); }

 private:
  net::RemoteClient& client_;
};

gfx::GfxEvent graphics_error(std::string message, std::optional<std::string> operation = std::nullopt) {
  return gfx::GfxEvent(gfx::GfxEvent::Error{std::move(message), std::nullopt, std::move(operation), std::nullopt});
}

// Commands that name a bundle file and arrive without its data get it from the bundle.
void fill_from_bundle(gfx::GfxCommand& command, const VurorIzar& bundle) {
  auto fill = [&](auto* c) {
    if (!c || c->data) return;
    if (auto data = fetch_bundle_file_base64(bundle, c->name)) c->data = std::move(*data);
  };
  fill(command.get<gfx::GfxCommand::LoadTexture>());
  fill(command.get<gfx::GfxCommand::LoadSpriteSheet>());
  fill(command.get<gfx::GfxCommand::LoadFont>());
}

class RemoteLoop {
 public:
  RemoteLoop(RemoteLink& link, const RemoteLoopSettings& settings, FrameLoopEnv& env,
             std::unique_ptr<GfxEngineApi>& engine, AudioEngineApi* audio, const VurorIzar* bundle)
      : link_(link), settings_(settings), env_(env), engine_(engine), audio_(audio), bundle_(bundle) {}

  void run() {
    while (true) {
      if (util::quit_signalled()) return;  // SIGINT or SIGTERM: as closing the window
      if (!window_events()) return;
      running_ = true;
      message_phase();
      frame();
      late_graphics_replies();
      if (audio_) {
        (void)audio_->update();
        util::answer_late_replies(audio_->take_late_replies(), audio_waiting_,
                                  [&](const LateWaiter* waiter, const audio::AudioEvent& reply) {
                                    if (waiter && waiter->request)
                                      link_.send_audio_response(reply, *waiter->request);
                                  });
      }
      if (!running_) return;
    }
  }

 private:
  std::ostream& err() { return *env_.err; }

  void forward(const gfx::GfxEvent& event) {
    if (env_.apply_input) env_.apply_input(event);
    link_.send_event(event);
  }

  // False when the run ends here.
  bool window_events() {
    if (!engine_) return true;
    if (engine_.get() != escape_told_engine_) {
      engine_->set_escape_exit(settings_.escape_exit);
      escape_told_engine_ = engine_.get();
    }
    std::vector<gfx::GfxEvent> events = engine_->poll_events();
    for (std::size_t i = 0; i < events.size(); ++i) {
      const gfx::GfxEvent& event = events[i];
      if (event.is<gfx::GfxEvent::WindowClosed>()) return false;
      if (const auto* key = event.get<gfx::GfxEvent::KeyDown>(); key && key->key == "Escape" && settings_.escape_exit) {
        if (run_exit_prompt(*engine_, events, i)) return false;
        continue;
      }
      forward(event);
    }
    return true;
  }

  // While a picture or a sound is decoded off this thread, the messages after its load wait: the
  // server may draw or play it next, and everything it sends is handled in its order. The window
  // keeps being drawn and read meanwhile.
  void message_phase() {
    const auto until = std::chrono::steady_clock::now() + settings_.message_slice;
    for (bool first = true; first || std::chrono::steady_clock::now() < until; first = false) {
      if (holds_messages(gfx_waiting_) || holds_messages(audio_waiting_)) return;
      auto message = link_.try_recv();
      if (!message) return;
      if (auto* g = std::get_if<net::RemoteGfx>(&*message)) {
        if (!graphics(*g)) return;
      } else if (auto* a = std::get_if<net::RemoteAudio>(&*message)) {
        audio_command(*a);
      } else if (auto* c = std::get_if<net::RemoteControl>(&*message)) {
        room_message(c->text);
      } else {
        err() << "[remote] Server disconnected" << std::endl;
        running_ = false;
      }
    }
  }

  // False when the message phase of this pass ends at once.
  bool graphics(net::RemoteGfx& m) {
    if (auto* cw = m.command.get<gfx::GfxCommand::CreateWindow>()) {
      // A window side of 0 would make the scale infinite, and a huge one cannot be drawn: the
      // server hears why, as a game's SCREEN would.
      if (cw->width == 0 || cw->height == 0 || cw->width > gfx::kMaxImageSide || cw->height > gfx::kMaxImageSide) {
        if (m.expects_reply)
          link_.send_response(graphics_error("Window size " + std::to_string(cw->width) + "x" +
                                                 std::to_string(cw->height) + " is out of range (1 to " +
                                                 std::to_string(gfx::kMaxImageSide) + " pixels a side)",
                                             "CreateWindow"),
                              m.request_id);
        return true;
      }
      if (!engine_) {
        err() << "[remote] Creating WgpuRenderer..." << std::endl;
        auto made = env_.create_engine();
        if (!made.ok()) {
          err() << "[remote] Failed to create GfxEngine: " << made.error() << std::endl;
          if (m.expects_reply) link_.send_response(graphics_error(made.error(), "CreateWindow"), m.request_id);
          running_ = false;
          return false;
        }
        engine_ = std::move(made).value();
      }
      cw->scale_x = static_cast<float>(settings_.window_size.width) / static_cast<float>(cw->width);
      cw->scale_y = static_cast<float>(settings_.window_size.height) / static_cast<float>(cw->height);
      cw->fullscreen = settings_.fullscreen;
    }
    if (bundle_) fill_from_bundle(m.command, *bundle_);
    if (!engine_) {
      if (m.expects_reply) link_.send_response(graphics_error("Graphics engine not initialized"), m.request_id);
      return true;
    }
    auto outcome = engine_->handle_command(std::move(m.command));
    if (!outcome.reply && outcome.later)
      gfx_waiting_.emplace(*outcome.later,
                           LateWaiter{m.expects_reply ? std::optional(m.request_id) : std::nullopt, true});
    if (m.expects_reply && outcome.reply) link_.send_response(*outcome.reply, m.request_id);
    for (const auto& event : outcome.events) forward(event);
    return true;
  }

  // The replies of the pictures decoded since the last pass, in their order.
  void late_graphics_replies() {
    if (!engine_ || gfx_waiting_.empty()) return;
    util::answer_late_replies(engine_->take_late_replies(), gfx_waiting_,
                              [&](const LateWaiter* waiter, const gfx::GfxEvent& reply) {
                                if (waiter && waiter->request) link_.send_response(reply, *waiter->request);
                              });
  }

  void audio_command(net::RemoteAudio& m) {
    if (bundle_) {
      if (auto* load = m.command.get<audio::AudioCommand::LoadAudioData>(); load && !load->data) {
        if (auto data = fetch_bundle_file_base64(*bundle_, load->name)) load->data = std::move(*data);
      }
    }
    if (!audio_) {
      if (m.expects_reply)
        link_.send_audio_response(audio::AudioEvent(audio::AudioEvent::Error{"Audio not available"}), m.request_id);
      return;
    }
    const bool load = audio::audio_command_kind(m.command) == audio::AudioCommandKind::Load;
    auto outcome = audio_->handle_command(std::move(m.command));
    if (m.expects_reply && outcome.reply) link_.send_audio_response(*outcome.reply, m.request_id);
    else if (outcome.later && (load || m.expects_reply))
      audio_waiting_.emplace(*outcome.later,
                             LateWaiter{m.expects_reply ? std::optional(m.request_id) : std::nullopt, load});
  }

  void room_message(const std::string& text) {
    // Nested deeper than any room message needs: treated as text that is not JSON.
    if (zv::json::nests_deeper_than(text, kRoomMessageMaxDepth)) return;
    nlohmann::json msg = nlohmann::json::parse(text, nullptr, false);
    if (msg.is_discarded()) return;
    const auto compact = [&] { return msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); };
    if (msg.is_object()) {
      auto type = msg.find("type");
      if (type != msg.end() && type->is_string()) {
        const std::string& t = type->get_ref<const std::string&>();
        if (t == "net_joined") {
          err() << "[remote] Joined room: " << util::printable(compact()) << std::endl;
          return;
        }
        if (t == "net_room_full") {
          err() << "[remote] Server room is full" << std::endl;
          running_ = false;
          return;
        }
        if (t == "net_error") {
          err() << "[remote] Server error: " << util::printable(compact()) << std::endl;
          running_ = false;
          return;
        }
      }
    }
    // The server's own text, on one line, shown as it is (it cannot pass for the player's lines).
    err() << "[remote] Server message: " << util::printable(text) << std::endl;
  }

  void frame() {
    if (!engine_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return;
    }
    engine_->update_and_render();
    engine_->present();
    for (const auto& event : engine_->take_events()) forward(event);
  }

  RemoteLink& link_;
  const RemoteLoopSettings& settings_;
  FrameLoopEnv& env_;
  std::unique_ptr<GfxEngineApi>& engine_;
  AudioEngineApi* audio_;
  // A command whose reply an engine gives later: the request to answer, when the server asked for
  // a reply, and whether the server's later messages wait for it (a load being decoded does).
  struct LateWaiter {
    std::optional<uint32_t> request;
    bool holds_messages = false;
  };
  static bool holds_messages(const std::map<uint64_t, LateWaiter>& waiting) {
    return std::any_of(waiting.begin(), waiting.end(), [](const auto& w) { return w.second.holds_messages; });
  }
  // Commands waiting for a later reply, by each engine's tickets: the graphics engine's loads, and
  // the audio engine's loads and foreground PLAYs.
  std::map<uint64_t, LateWaiter> gfx_waiting_;
  std::map<uint64_t, LateWaiter> audio_waiting_;
  const VurorIzar* bundle_;
  bool running_ = true;
  const GfxEngineApi* escape_told_engine_ = nullptr;  // the engine told what Escape does
};

}  // namespace

void run_remote_loop(RemoteLink& link, const RemoteLoopSettings& settings, FrameLoopEnv& env,
                     std::unique_ptr<GfxEngineApi>& engine, AudioEngineApi* audio, const VurorIzar* bundle) {
  RemoteLoop(link, settings, env, engine, audio, bundle).run();
}

int run_remote(const PlayerSettings& settings) {
  const fs::path game_path = settings.game_path.value_or(fs::path());
  const std::string shown_path = util::printable(game_path.string());
  std::optional<VurorIzar> bundle;
  std::optional<fs::path> game_folder;
  if (is_bundle_path(game_path)) {
    auto opened = VurorIzar::open(game_path);
    if (!opened.ok()) {
      std::cerr << "[remote] Warning: Failed to open VurorIzar " << shown_path << ": " << opened.error().display()
                << std::endl;
      std::cerr << "[remote] Continuing without local resource cache" << std::endl;
    } else {
      bundle.emplace(std::move(opened).value());
      std::cerr << "[remote] Loaded VurorIzar: " << bundle->manifest().game_id << " ("
                << bundle->manifest().version.value_or("unknown") << ")" << std::endl;
    }
  } else {
    std::error_code ec;
    if (!fs::is_directory(game_path, ec)) {
      std::cerr << "Error: " << shown_path << " is not a directory or vurorizar file" << std::endl;
      return 1;
    }
    std::cerr << "[remote] Using game folder " << shown_path << " (no VurorIzar resource cache)" << std::endl;
    game_folder = fs::absolute(game_path, ec);
    if (ec) game_folder = game_path;
  }

  const std::string url = settings.remote_url.value_or("");
  std::cerr << "[remote] Connecting to server: " << net::printable_url(url) << std::endl;
  net::RemoteClientOptions options;
  options.cancelled = [] { return util::quit_signalled(); };
  auto connected = net::RemoteClient::connect(url, settings.token, settings.player_name, std::move(options));
  if (util::quit_signalled()) return 0;  // SIGINT or SIGTERM while connecting: a quiet end
  if (!connected.ok()) {
    std::cerr << "Error: Failed to connect to server: " << connected.error() << std::endl;
    return 1;
  }
  std::unique_ptr<net::RemoteClient> client = std::move(connected).value();  // it said "Connected to server"

  std::optional<CacheManifest> index;
  std::optional<std::string> game_id, version;
  if (bundle) {
    index = build_cache_index(*bundle);
    std::cerr << "[remote] Sending cache manifest with " << index->size() << " resource hashes" << std::endl;
    game_id = bundle->manifest().game_id;
    version = bundle->manifest().version;
  }
  client->send_ready(std::move(index), std::move(game_id), std::move(version));

  // Clip files are read only inside the game folder; with a bundle there is no folder to read.
  std::unique_ptr<AudioEngineApi> audio;
  {
    audio::AudioEngineOptions options;
    options.folder = game_folder;
    auto made = audio::AudioEngine::new_sdl2(std::move(options));
    if (made.ok())
      audio = std::move(made).value();
    else
      std::cerr << "[remote] Warning: Failed to initialize audio: " << made.error() << std::endl;
  }

  std::unique_ptr<GfxEngineApi> engine;
  FrameLoopEnv env = local_frame_loop_env();
  ClientLink link(*client);
  run_remote_loop(link, RemoteLoopSettings{settings.window_size, settings.fullscreen, settings.escape_exit}, env,
                  engine, audio.get(), bundle ? &*bundle : nullptr);

  if (audio) (void)audio->handle_command(audio::AudioCommand(audio::AudioCommand::Shutdown{}));
  engine.reset();
  audio.reset();
  // The close message goes out before the process ends, unless the network holds it up; after a
  // quit signal the process ends within a second, so the wait is shorter.
  client->shutdown(util::quit_signalled() ? std::chrono::milliseconds(300) : net::kRemoteCloseLinger);
  client.reset();
  bundle.reset();
  return 0;
}

}  // namespace zv::player
