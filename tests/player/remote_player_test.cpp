// Remote mode end to end: the player program connects to an in-process server on 127.0.0.1, draws
// what it streams into a window on a private X server, answers its requests and sends input back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <thread>

#include "net/remote_client.h"
#include "player/player_process.h"
#include "support/remote_frames.h"
#include "support/ws_peer.h"
#include "support/xvfb_suite.h"
#include "util/temp_dir.h"
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
// Last: the X11 headers define macros that clash with other code.
#include "support/x11_window.h"

namespace zv::player {
namespace {

using namespace std::chrono_literals;
using testing::Rgb;
using testing::WsPeer;

constexpr Rgb kRemoteBlue{0, 0, 170};     // palette 1
constexpr Rgb kRemoteRed{170, 0, 0};      // palette 4
constexpr Rgb kRemoteYellow{255, 255, 85};  // palette 14

// Moves the pointer to (x, y) of the window of the given size and clicks the left button there.
bool move_and_click(int width, int height, int x, int y) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  bool done = false;
  if (::Window w = testing::find_window(d, width, height)) {
    int rx = 0, ry = 0;
    ::Window child = 0;
    // XTest moves the pointer in root window coordinates, so the window-relative point is
    // translated first: with the window at (50, 60), (100, 120) becomes (150, 180).
    XTranslateCoordinates(d, w, DefaultRootWindow(d), x, y, &rx, &ry, &child);
    XTestFakeMotionEvent(d, -1, rx, ry, CurrentTime);
    // XSync waits until the X server has handled the motion; the pause then gives the player time
    // to see the pointer at its new place before the click.
    XSync(d, False);
    std::this_thread::sleep_for(100ms);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
    done = true;
  }
  XCloseDisplay(d);
  return done;
}

// The next binary message whose frame fits `want`, skipping the others.
std::optional<net::RemoteFrame> next_frame(WsPeer& peer, const std::function<bool(const net::RemoteFrame&)>& want,
                                           std::chrono::seconds limit = 30s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    // Waiting in slices of one second lets the loop look at the deadline again; a wait begun just
    // before it can overrun `limit` by about a second.
    auto m = peer.next(1s);
    if (!m || m->text) continue;
    auto f = testing::frame_of(m->data);
    if (f && want(*f)) return f;
  }
  return std::nullopt;
}

class RemotePlayer : public testing::XvfbSuite {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_ok()) << "Xvfb did not start";
    auto dir = TempDir::create("zv-remote-");
    ASSERT_TRUE(dir.ok());
    dir_.emplace(std::move(dir).value());
  }
  // The token is a word the tests can search for in the output. The dummy audio driver lets SDL
  // run without a sound device.
  std::unique_ptr<testing::PlayerProcess> start(const std::string& url) {
    return std::make_unique<testing::PlayerProcess>(
        std::string(ZV_BINARY_DIR) + "/zovuveviduz",
        std::vector<std::string>{"--remote", url, "--token", "SECRET", dir_->path().string()},
        std::set<std::string>{"EGL_PLATFORM", "WAYLAND_DISPLAY"}, std::vector<std::string>{"SDL_AUDIODRIVER=dummy"});
  }

  // Optional because create() can fail. The fixture owns the folder, so it outlasts the player,
  // which is a local of the test body.
  std::optional<TempDir> dir_;
};

// The stages share one connection and run in this order: the ready message, the window, drawing in
// it, input from it, an audio query, then the close. What the player printed is checked after it
// has exited.
TEST_F(RemotePlayer, DrawsAnswersSendsInputAndEndsWhenTheServerLeaves) {
  WsPeer peer;
  auto player = start(peer.url());
  ASSERT_TRUE(player->started());
  auto target = peer.wait_target(30s);
  ASSERT_TRUE(target) << player->err();
  EXPECT_EQ(*target, "/?token=SECRET");  // the server, and only the server, sees the token
  auto ready = peer.next(30s);
  ASSERT_TRUE(ready && ready->text) << player->err();
  EXPECT_EQ(ready->data, R"({"cache_manifest":null,"cart_game_id":null,"cart_version":null,"type":"ready"})");

  auto cw = protocol::fresh_message<gfx::GfxCommand::CreateWindow>();
  cw.width = 640;
  cw.height = 480;
  cw.title = "Remote";
  peer.send_binary(testing::server_gfx_frame({cw}, net::kFrameExpectsReply, 1));
  // Chosen by flag, not by kind: events the player sends on its own may come first and are
  // skipped, and the kind is then checked separately.
  auto reply = next_frame(peer, [](const net::RemoteFrame& f) { return f.flags == net::kFrameResponse; });
  ASSERT_TRUE(reply) << player->err();
  EXPECT_EQ(reply->kind, net::kKindGfx);
  EXPECT_EQ(reply->request_id, 1u);
  auto ready_event = protocol::decode_gfx_event(reply->payload);
  ASSERT_TRUE(ready_event.ok());
  auto* r = std::get_if<protocol::ReadyEvent>(&ready_event->event);
  ASSERT_NE(r, nullptr) << "arm " << ready_event->event.index() << "\n" << player->err();
  EXPECT_EQ(r->width, 640u);

  protocol::ClsCmd cls;
  cls.color = 1;
  peer.send_binary(testing::server_gfx_frame({cls}));
  // The check below reads around (230, 230), the middle of this box and 30 pixels from its edges,
  // which an outline alone would leave blue.
  gfx::GfxCommand::Line box{200, 200, 260, 260, 14, 14, true, std::nullopt};
  peer.send_binary(testing::server_gfx_frame({box}));
  // Thirty messages of one pixel each draw a row from x 10 to 39; the check at (20, 10) falls
  // inside it.
  for (int x = 10; x < 40; ++x) peer.send_binary(testing::server_gfx_frame({gfx::GfxCommand::Pset{x, 10, 4, std::nullopt}}));

  std::optional<testing::Shot> shot;
  // These drawing commands ask for no reply, so the window is polled until all three colours show
  // in the same picture.
  for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
    shot = testing::window_shot(640, 480);
    if (shot && shot->at(5, 5) == kRemoteBlue && shot->near(230, 230, kRemoteYellow) && shot->near(20, 10, kRemoteRed))
      break;
    // Dropping a picture that does not match leaves `shot` empty after the deadline, so the
    // assertion below means a match and not merely a picture.
    shot.reset();
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(shot) << player->err();
  if (const char* dir = std::getenv("ZV_SCREENSHOT_DIR")) {
    std::vector<uint8_t> rgb;
    for (const auto& p : shot->pixels) rgb.insert(rgb.end(), {p.r, p.g, p.b});
    stbi_write_png((std::string(dir) + "/remote_player.png").c_str(), 640, 480, 3, rgb.data(), 640 * 3);
  }

  // Input goes back as unsolicited graphics events.
  ASSERT_TRUE(move_and_click(640, 480, 100, 120));
  bool moved = false, clicked = false;
  // The move and the click may arrive among other graphics events. Each event read is also checked
  // to be unsolicited: it has the event flag and request id 0, whereas a reply repeats the id of
  // its request.
  for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until && !(moved && clicked);) {
    auto f = next_frame(peer, [](const net::RemoteFrame& f) { return f.kind == net::kKindGfx; }, 5s);
    if (!f) break;
    EXPECT_EQ(f->flags, net::kFrameEvent);
    EXPECT_EQ(f->request_id, 0u);
    auto e = protocol::decode_gfx_event(f->payload);
    ASSERT_TRUE(e.ok());
    if (auto* mm = std::get_if<gfx::GfxEvent::MouseMove>(&e->event); mm && mm->x == 100 && mm->y == 120) moved = true;
    // The number is the alternative's place in the event variant, so inserting another one ahead
    // of it changes what is matched.
    if (e->event.index() == 8) clicked = true;  // MouseDown
  }
  EXPECT_TRUE(moved);
  EXPECT_TRUE(clicked);

  peer.send_binary(testing::server_audio_frame({audio::AudioCommand::QueryMmlPlaying{}}, net::kFrameExpectsReply, 2));
  // Filtering by kind passes over mouse events still queued. Nothing has asked for music in this
  // run, so the answer must be "not playing".
  auto audio = next_frame(peer, [](const net::RemoteFrame& f) { return f.kind == net::kKindAudio; });
  ASSERT_TRUE(audio) << player->err();
  EXPECT_EQ(audio->flags, net::kFrameResponse);
  EXPECT_EQ(audio->request_id, 2u);
  auto playing = protocol::decode_audio_event(audio->payload);
  ASSERT_TRUE(playing.ok());
  auto* state = std::get_if<audio::AudioEvent::MmlPlayingState>(&playing->event);
  ASSERT_NE(state, nullptr) << player->err();
  EXPECT_FALSE(state->playing);

  peer.close();
  auto code = player->wait_for(10s);
  ASSERT_TRUE(code) << player->err();
  EXPECT_EQ(*code, 0) << player->err();
  const std::string err = player->err(), out = player->out();
  EXPECT_EQ(err.find("SECRET"), std::string::npos) << err;
  EXPECT_EQ(out.find("SECRET"), std::string::npos) << out;
  // The server's address is printed once.
  const size_t named = err.find(peer.url());
  // The prefix "[remote] Connecting to server: " is 31 characters long, so the piece cut out runs
  // from the start of that prefix through the address and its newline.
  EXPECT_EQ(err.substr(named == std::string::npos ? 0 : named - 31, 31 + peer.url().size() + 1),
            "[remote] Connecting to server: " + peer.url() + "\n")
      << err;
  EXPECT_EQ(err.find(peer.url(), named + 1), std::string::npos) << err;
  const size_t connected = err.find("[remote] Connected to server\n");
  EXPECT_NE(connected, std::string::npos) << err;
  EXPECT_EQ(err.find("[remote] Connected to server", connected + 1), std::string::npos) << err;  // said once
  EXPECT_NE(err.find("[remote] Server disconnected\n[remote] Server disconnected\n"), std::string::npos) << err;
}

// RFC 6455 lets a server send its close message and keep the TCP connection open: the player ends
// all the same, at once, as after any end of the connection.
TEST_F(RemotePlayer, ACloseMessageEndsTheRunWhileTheServerHoldsTheConnection) {
  WsPeer peer(WsPeer::Mode::NoRead);
  auto player = start(peer.url());
  ASSERT_TRUE(peer.wait_target(30s)) << player->err();
  std::this_thread::sleep_for(200ms);  // the player waits for commands
  peer.close_and_hold();
  // The connection stays open, so a player that waited for TCP to end would miss this short limit.
  auto code = player->wait_for(2s * testing::kSlowExitFactor);
  ASSERT_TRUE(code) << "still running two seconds after the close message\n" << player->err();
  EXPECT_EQ(*code, 0);
  EXPECT_NE(player->err().find("[remote] Server disconnected\n"), std::string::npos) << player->err();
}

TEST_F(RemotePlayer, ClosedPortExitsWithOne) {
  uint16_t port = 0;
  {
    // The peer lives just long enough to be given a port; leaving the block destroys it before the
    // player starts, so the attempt is meant to find nobody listening.
    WsPeer gone;
    port = gone.port();
  }
  auto player = start("ws://127.0.0.1:" + std::to_string(port));
  auto code = player->wait_for(60s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 1);
  EXPECT_NE(player->err().find("Error: Failed to connect to server: WebSocket connection failed: "), std::string::npos)
      << player->err();
  EXPECT_EQ(player->err().find("SECRET"), std::string::npos);
}

}  // namespace
}  // namespace zv::player
