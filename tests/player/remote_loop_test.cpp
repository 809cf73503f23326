// The remote loop with fake engines and a scripted connection: what it executes, answers, sends
// and prints, pass by pass.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <numeric>
#include <string>
#include <vector>

#include "player/frame_loop_fakes.h"
#include "player/remote_runner.h"
#include "support/peak_memory.h"

namespace zv::player {
namespace {

using loop_testing::create_window;
using loop_testing::key_down;
using loop_testing::LoopRig;

class ScriptedLink : public RemoteLink {
 public:
  struct Sent {
    std::string how;  // "event", "response" or "audio"
    std::optional<gfx::GfxEvent> event;
    std::optional<audio::AudioEvent> audio_event;
    uint32_t request_id = 0;
  };
  void send_event(const gfx::GfxEvent& e) override { sent.push_back({"event", e, std::nullopt, 0}); }
  void send_response(const gfx::GfxEvent& e, uint32_t id) override { sent.push_back({"response", e, std::nullopt, id}); }
  void send_audio_response(const audio::AudioEvent& e, uint32_t id) override {
    sent.push_back({"audio", std::nullopt, e, id});
  }
  std::optional<net::RemoteMessage> try_recv() override {
    if (incoming.empty()) return std::nullopt;
    auto m = std::move(incoming.front());
    incoming.pop_front();
    return m;
  }

  void gfx(gfx::GfxCommand c, uint32_t id = 0, bool reply = false) {
    incoming.push_back(net::RemoteGfx{std::move(c), id, reply});
  }
  void audio(audio::AudioCommand c, uint32_t id = 0, bool reply = false) {
    incoming.push_back(net::RemoteAudio{std::move(c), id, reply});
  }
  void text(std::string t) { incoming.push_back(net::RemoteControl{std::move(t)}); }
  void end() { incoming.push_back(net::RemoteDisconnected{}); }

  std::deque<net::RemoteMessage> incoming;
  std::vector<Sent> sent;
};

class RemoteLoop : public ::testing::Test {
 protected:
  void run(RemoteLoopSettings s = {}) { run_remote_loop(link_, s, rig_.env, rig_.engine, audio_, nullptr); }
  std::string err() const { return rig_.err_stream.str(); }
  // How many commands the engine handled before each frame.
  std::vector<int> handled_per_frame() {
    std::vector<int> out;
    int n = 0;
    for (const auto& c : rig_.log->snapshot()) {
      if (c.rfind("handle:", 0) == 0) ++n;
      if (c == "update_and_render") {
        out.push_back(n);
        n = 0;
      }
    }
    return out;
  }

  LoopRig rig_;
  ScriptedLink link_;
  AudioEngineApi* audio_ = nullptr;
};

// A pass takes messages until none waits or its time slice is used, then draws; at least one
// message a pass, however short the slice.
TEST_F(RemoteLoop, MessagesAreTakenForTheTimeSliceOfAPass) {
  const struct {
    std::chrono::microseconds slice;
    std::vector<int> per_frame;
  } cases[] = {
      {std::chrono::seconds(10), {2001}},  // all of them and the end in one pass
      {std::chrono::microseconds(0), std::vector<int>(2002, 1)},
  };
  for (const auto& c : cases) {
    LoopRig rig;
    ScriptedLink link;
    link.gfx(create_window(640, 480));
    for (int i = 0; i < 2000; ++i) link.gfx(gfx::GfxCommand::Cls{});
    link.end();
    RemoteLoopSettings settings;
    settings.message_slice = c.slice;
    run_remote_loop(link, settings, rig.env, rig.engine, nullptr, nullptr);
    int n = 0;
    std::vector<int> per_frame;
    for (const auto& command : rig.log->snapshot()) {
      if (command.rfind("handle:", 0) == 0) ++n;
      if (command == "update_and_render") {
        per_frame.push_back(n);
        n = 0;
      }
    }
    // The pass that takes the end of the connection draws once more, and the run ends.
    EXPECT_EQ(per_frame.size(), c.per_frame.size()) << c.slice.count();
    EXPECT_EQ(std::accumulate(per_frame.begin(), per_frame.end(), 0), 2001) << c.slice.count();
    EXPECT_EQ(per_frame.front(), c.per_frame.front()) << c.slice.count();
    EXPECT_NE(rig.err_stream.str().find("[remote] Server disconnected\n"), std::string::npos);
  }
}

// While a picture decodes off the loop's thread, the server's later messages wait (the window is
// still drawn); its reply goes out when the engine gives it, and then the rest follows in order.
TEST_F(RemoteLoop, MessagesAfterALoadWaitForItsDecode) {
  int passes = 0;
  rig_.on_engine_created = [&](loop_testing::FakeGfxEngine& e) {
    e.respond = [](const gfx::GfxCommand& c) {
      CommandOutcome<gfx::GfxEvent> out;
      if (c.is<gfx::GfxCommand::LoadTexture>()) out.later = 4;
      return out;
    };
    e.on_poll = [&passes, &e] {
      if (++passes != 4) return;
      std::lock_guard lock(e.late_mu);
      e.late.emplace_back(4, gfx::GfxEvent::ResourceLoaded{"hero", 8u, 8u});
    };
  };
  link_.gfx(create_window(640, 480));
  link_.gfx(gfx::GfxCommand::LoadTexture{"hero", std::string("data"), std::nullopt}, 3, true);
  link_.gfx(gfx::GfxCommand::FreeTexture{"hero"});
  link_.end();
  run();
  // The load, then frames of nothing while it decodes, then the free.
  EXPECT_EQ(handled_per_frame(), (std::vector<int>{2, 0, 0, 0, 0, 1}));
  ASSERT_EQ(link_.sent.size(), 1u);
  EXPECT_EQ(link_.sent[0].how, "response");
  EXPECT_EQ(link_.sent[0].request_id, 3u);
  EXPECT_EQ(link_.sent[0].event, gfx::GfxEvent(gfx::GfxEvent::ResourceLoaded{"hero", 8u, 8u}));
}

struct ScaleCase {
  WindowSize window;
  uint32_t width, height;
  float sx, sy;
  bool fullscreen;
};

TEST_F(RemoteLoop, CreateWindowIsRebuiltForTheWindowSize) {
  const ScaleCase cases[] = {{{640, 480}, 320, 240, 2.0f, 2.0f, false}, {{1280, 720}, 640, 480, 2.0f, 1.5f, true}};
  for (const auto& c : cases) {
    LoopRig rig;
    ScriptedLink link;
    link.gfx(create_window(c.width, c.height, !c.fullscreen));
    link.end();
    run_remote_loop(link, RemoteLoopSettings{c.window, c.fullscreen, true}, rig.env, rig.engine, nullptr, nullptr);
    ASSERT_TRUE(rig.fake);
    ASSERT_EQ(rig.fake->received.size(), 1u);
    const auto* cw = rig.fake->received[0].get<gfx::GfxCommand::CreateWindow>();
    ASSERT_TRUE(cw);
    EXPECT_EQ(cw->scale_x, c.sx);
    EXPECT_EQ(cw->scale_y, c.sy);
    EXPECT_EQ(cw->fullscreen, c.fullscreen);
    EXPECT_EQ(cw->width, c.width);
    EXPECT_EQ(cw->title, "Game");
  }
}

TEST_F(RemoteLoop, AnswersWithoutEnginesAndRepliesInOrder) {
  link_.gfx(gfx::GfxCommand::Cls{}, 3, true);  // no engine yet
  link_.gfx(gfx::GfxCommand::Cls{}, 4, false);
  link_.audio(audio::AudioCommand::QueryMmlPlaying{}, 5, true);  // no audio engine
  link_.gfx(create_window(640, 480), 6, true);
  link_.end();
  rig_.on_engine_created = [](loop_testing::FakeGfxEngine& e) {
    e.respond = [](const gfx::GfxCommand&) {
      CommandOutcome<gfx::GfxEvent> o;
      o.reply = gfx::GfxEvent(gfx::GfxEvent::Ack{});
      o.events.push_back(gfx::GfxEvent(gfx::GfxEvent::WindowResized{640, 480}));
      return o;
    };
  };
  run();
  ASSERT_EQ(link_.sent.size(), 4u);
  EXPECT_EQ(link_.sent[0].how, "response");
  EXPECT_EQ(link_.sent[0].request_id, 3u);
  EXPECT_EQ(*link_.sent[0].event,
            gfx::GfxEvent(gfx::GfxEvent::Error{"Graphics engine not initialized", std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(link_.sent[1].how, "audio");
  EXPECT_EQ(link_.sent[1].request_id, 5u);
  EXPECT_EQ(*link_.sent[1].audio_event, audio::AudioEvent(audio::AudioEvent::Error{"Audio not available"}));
  EXPECT_EQ(link_.sent[2].how, "response");  // the reply first, then the produced events
  EXPECT_EQ(link_.sent[2].request_id, 6u);
  EXPECT_EQ(link_.sent[3].how, "event");
  EXPECT_EQ(rig_.applied.size(), 1u);
}

TEST_F(RemoteLoop, WindowSizesOutOfRangeAreAnsweredWithAnError) {
  for (auto [w, h] : {std::pair<uint32_t, uint32_t>{0, 480}, {640, 0}, {16385, 480}, {640, 4000000000u}}) {
    link_.gfx(create_window(w, h), w + h, true);
  }
  link_.end();
  run();
  EXPECT_EQ(rig_.engines_created, 0);
  ASSERT_EQ(link_.sent.size(), 4u);
  for (const auto& sent : link_.sent) {
    const auto* e = sent.event->get<gfx::GfxEvent::Error>();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->operation, "CreateWindow");
  }
  EXPECT_EQ(link_.sent[0].event->get<gfx::GfxEvent::Error>()->message,
            "Window size 0x480 is out of range (1 to 16384 pixels a side)");
}

TEST_F(RemoteLoop, EngineThatCannotBeMadeIsAnsweredAndEndsTheRun) {
  rig_.engine_error = "no GPU";
  link_.gfx(create_window(640, 480), 8, true);
  link_.gfx(gfx::GfxCommand::Cls{});
  run();
  ASSERT_EQ(link_.sent.size(), 1u);
  EXPECT_EQ(*link_.sent[0].event,
            gfx::GfxEvent(gfx::GfxEvent::Error{"no GPU", std::nullopt, std::string("CreateWindow"), std::nullopt}));
  EXPECT_EQ(link_.incoming.size(), 1u);  // the phase ended at once
  EXPECT_NE(err().find("[remote] Creating WgpuRenderer...\n[remote] Failed to create GfxEngine: no GPU\n"),
            std::string::npos);
}

struct RoomCase {
  std::string text;
  const char* printed;  // nullptr: nothing
  bool ends;
};

// `depth` arrays nested inside one another.
std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST_F(RemoteLoop, RoomMessages) {
  const std::string deepest = R"({"type":"net_joined","d":)" + nested(kRoomMessageMaxDepth - 1) + "}";
  const RoomCase cases[] = {
      {R"({"type":"net_joined", "room": 7})", "[remote] Joined room: {\"room\":7,\"type\":\"net_joined\"}\n", false},
      {R"({"type":"net_room_full"})", "[remote] Server room is full\n", true},
      {R"({"type":"net_error","message":"x"})", "[remote] Server error: {\"message\":\"x\",\"type\":\"net_error\"}\n",
       true},
      {R"({"type":3})", "[remote] Server message: {\"type\":3}\n", false},
      {R"({"kind":"chat"})", "[remote] Server message: {\"kind\":\"chat\"}\n", false},
      {R"([1, 2])", "[remote] Server message: [1, 2]\n", false},
      // A server's text is shown on one line as it is: it cannot forge the player's own lines.
      {"{\n\"[remote] Connected to server\":\"\xc2\x9b\xe2\x80\xae\"}\r\n",
       "[remote] Server message: {\\x0a\"[remote] Connected to server\":\"\\x9b\\u202e\"}\\x0d\\x0a\n", false},
      {"{\"type\":\"net_joined\",\"who\":\"\xe2\x80\xaenimda\xe2\x80\xa8\"}",
       "[remote] Joined room: {\"type\":\"net_joined\",\"who\":\"\\u202enimda\\u2028\"}\n", false},
      {"hello", nullptr, false},
      // Nested deeper than a room message needs: ignored as text that is not JSON, not written out
      // again level by level (100,000 levels once overflowed the stack).
      {R"({"type":"net_error","d":)" + nested(100'000) + "}", nullptr, false},
      {R"({"type":"net_joined","d":)" + nested(kRoomMessageMaxDepth) + "}", nullptr, false},
      {deepest, "[remote] Joined room: {\"d\":[[[", false},
      {R"({"type":"net_joined","s":")" + std::string(100, '[') + R"("})",
       "[remote] Joined room: {\"s\":\"[[[", false},  // brackets inside a string are text
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    LoopRig rig;
    ScriptedLink link;
    link.gfx(create_window(640, 480));
    link.text(c.text);
    link.gfx(gfx::GfxCommand::Cls{});  // still executed after a message that ends the run
    if (!c.ends) link.end();
    const auto grew = zv::testing::peak_growth_kib([&] { run_remote_loop(link, {}, rig.env, rig.engine, nullptr, nullptr); });
    if (grew) {
      EXPECT_LT(*grew, 16u * 1024);  // a deep message is not parsed into a tree of 100,000 levels
    }
    EXPECT_EQ(rig.err_stream.str().find("[remote] Server disconnected") != std::string::npos, !c.ends);
    const std::string out = rig.err_stream.str();
    if (c.printed)
      EXPECT_NE(out.find(c.printed), std::string::npos) << out;
    else
      EXPECT_EQ(out.find("[remote] Server message"), std::string::npos) << out;
    ASSERT_TRUE(rig.fake);
    EXPECT_EQ(rig.fake->received.size(), 2u);
  }
}

TEST_F(RemoteLoop, ClosingTheWindowEndsAtOnceAndEscapeIsSentWhenItDoesNotExit) {
  link_.gfx(create_window(640, 480));
  rig_.on_engine_created = [](loop_testing::FakeGfxEngine& e) {
    e.batches.push_back({});
    e.batches.push_back({key_down("Escape"), gfx::GfxEvent(gfx::GfxEvent::WindowClosed{}), key_down("A")});
  };
  RemoteLoopSettings s;
  s.escape_exit = false;
  link_.gfx(gfx::GfxCommand::Cls{});  // handled in the first pass
  run(s);
  ASSERT_EQ(link_.sent.size(), 1u);  // the Escape key; nothing after the closed window
  EXPECT_EQ(*link_.sent[0].event, key_down("Escape"));
  EXPECT_EQ(rig_.fake->received.size(), 2u);
}

}  // namespace
}  // namespace zv::player
