// The graphics bus and the statements' requests against a fake engine: frame nesting, window requests,
// reply classification, asset uploads by content hash and the interpreter-side records.
#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <thread>

#include "assets/content_hash.h"
#include "fake_engine.h"
#include "gfx_statements/convert.h"
#include "gfx_statements/image_loading.h"
#include "gfx_statements/image_statements.h"
#include "gfx_statements/screen.h"
#include "gfx_statements/shader_statements.h"
#include "gfx_statements/text_statements.h"
#include "interpreter/gfx_event_text.h"
#include "interpreter/graphics_bus.h"
#include "interpreter/graphics_records.h"

namespace zv::gfx_statements::bus_testing {
namespace {

using interpreter::GraphicsBus;
using interpreter::GraphicsRecords;

// Checks the interpreter's side of the graphics channel. Each BusTest has a fresh channel with
// GraphicsBus on one end and FakeEngine on the other: a test queues the engine's replies, makes
// requests, and then looks at the returned status, the records or the commands the engine
// received. Replies have to be queued before the request that consumes them, and they are used in
// order. BusPacing has no fake engine, so it decides itself when commands are drained and tickets
// released. The last tests cover event text and number conversion and need no channel.
class BusTest : public ::testing::Test {
 protected:
  BusTest() {
    // Both ends come out of a single create() call in the constructor body, so the two members are
    // optionals that are filled afterwards.
    auto [end, main] = core::GfxChannel::create();
    engine_.emplace(std::move(main));
    bus_.emplace(std::move(end));
  }
  std::optional<FakeEngine> engine_;
  std::optional<GraphicsBus> bus_;
  GraphicsRecords records_{std::make_shared<builtins::SandboxFs>(std::nullopt)};

  std::vector<GfxCommand> stop_and_collect() {
    // The engine is stopped before its traffic is read, so tests call this after their last
    // request.
    engine_->stop();
    return engine_->traffic();
  }
};

// Walks the depth counter through 0, 1, 2, 1, 0. Only the steps that leave and reach zero put a
// command on the channel, so four calls give two commands.
TEST_F(BusTest, FrameNestingSendsOnePairForTheOutermostBracket) {
  auto no_window = bus_->begin_auto_frame();
  ASSERT_FALSE(no_window.ok());
  EXPECT_EQ(no_window.error(), "Screen not initialized");
  // A begin refused for want of a window does not raise the depth, which is why the end that
  // follows is refused too.
  EXPECT_FALSE(bus_->in_frame());
  auto not_open = bus_->end_auto_frame();
  ASSERT_FALSE(not_open.ok());
  EXPECT_EQ(not_open.error(), "Not in a frame");

  bus_->set_has_window(true);
  ASSERT_TRUE(bus_->begin_auto_frame().ok());
  ASSERT_TRUE(bus_->begin_auto_frame().ok());
  ASSERT_TRUE(bus_->end_auto_frame().ok());
  EXPECT_TRUE(bus_->in_frame());
  ASSERT_TRUE(bus_->end_auto_frame().ok());
  EXPECT_FALSE(bus_->in_frame());
  EXPECT_EQ(names(stop_and_collect()), (std::vector<std::string>{"BeginFrame", "EndFrame"}));
}

TEST_F(BusTest, FrameDepthIsSharedByEveryThread) {
  bus_->set_has_window(true);
  // This outer bracket keeps the depth at one or more while the threads run. Without it the depth
  // could fall to zero between two inner brackets and more than one pair would be sent.
  ASSERT_TRUE(bus_->begin_auto_frame().ok());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([this] {
      // A failed ASSERT returns from this lambda only; the other threads go on and are still
      // joined.
      for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(bus_->begin_auto_frame().ok());
        ASSERT_TRUE(bus_->send(GfxCommand::Pset{i, i, 1, 0}).ok());
        ASSERT_TRUE(bus_->end_auto_frame().ok());
      }
    });
  for (auto& t : threads) t.join();
  ASSERT_TRUE(bus_->end_auto_frame().ok());
  auto traffic = stop_and_collect();
  EXPECT_EQ(only<GfxCommand::BeginFrame>(traffic).size(), 1u);
  EXPECT_EQ(only<GfxCommand::EndFrame>(traffic).size(), 1u);
  // 4 threads x 50 rounds = 200 points, all inside the one outer pair.
  EXPECT_EQ(only<GfxCommand::Pset>(traffic).size(), 200u);
  EXPECT_TRUE(traffic.front().is<GfxCommand::BeginFrame>());
  EXPECT_TRUE(traffic.back().is<GfxCommand::EndFrame>());
}

// END FRAME's EndFrame carries a ticket, and the call waits while the frame before it has not been
// shown (its ticket is still held); automatic frames neither carry one nor wait.
TEST(BusPacing, EndFrameWaitsWhileThePreviousFrameIsNotShown) {
  using namespace std::chrono_literals;
  // The test plays the main thread itself: nothing leaves the channel until end_frames drains it,
  // and a ticket lives as long as the test holds it.
  auto [end, main] = core::GfxChannel::create();
  GraphicsBus bus(std::move(end));
  bus.set_has_window(true);
  // One complete frame at depth one. The stop predicate is handed on to end_explicit_frame, where
  // the waiting takes place.
  auto frame = [&bus](std::function<bool()> stop) -> Status {
    if (Status begun = bus.begin_auto_frame(); !begun.ok()) return begun;
    return bus.end_explicit_frame(stop);
  };
  // The init-capture gives the lambda a real variable to refer to, because a structured binding
  // cannot be captured by reference in C++17.
  auto end_frames = [&main = main] {
    std::vector<GfxCommand::EndFrame> out;
    // Each EndFrame is moved out along with its ticket, so the returned vector decides how long
    // the frame counts as not shown.
    for (auto& c : main.drain_commands())
      if (auto* e = std::get_if<GfxCommand::EndFrame>(&c.v)) out.push_back(std::move(*e));
    return out;
  };
  ASSERT_TRUE(frame(nullptr).ok()) << "the first frame has none before it to wait for";
  // Runs on another thread since the call is expected to block: the first frame's ticket is still
  // sitting in the undrained channel.
  auto second = std::async(std::launch::async, [&] { return frame(nullptr); });
  // A timeout is the wanted result here and means the call is still waiting.
  EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout);
  auto held = end_frames();  // the main thread took both frames but presented neither
  // The second EndFrame is already in the channel while its caller waits, so a frame is sent first
  // and the wait comes after.
  ASSERT_EQ(held.size(), 2u);
  ASSERT_TRUE(held[0].ticket && held[1].ticket);
  // Draining the commands is not enough to end the wait; the ticket has to be let go.
  EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout);
  held[0].ticket.reset();  // the first frame has been shown
  // Ten seconds is just an upper limit for a failing run; a released ticket ends the wait sooner.
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(second.get().ok());

  // Automatic and inner frames: no ticket, no wait (the second frame is still held).
  ASSERT_TRUE(bus.begin_auto_frame().ok());
  ASSERT_TRUE(bus.begin_auto_frame().ok());
  // This explicit end closes an inner bracket, taking the depth from 2 to 1, so it sends nothing.
  // The automatic end after it sends the EndFrame, hence no ticket.
  ASSERT_TRUE(bus.end_explicit_frame(nullptr).ok());
  ASSERT_TRUE(bus.end_auto_frame().ok());
  auto automatic = end_frames();
  ASSERT_EQ(automatic.size(), 1u);
  EXPECT_FALSE(automatic[0].ticket);

  // A run that is ending stops the wait.
  std::atomic<bool> stopping{false};
  // This frame waits on held[1], the second frame's ticket, which the test never resets. The stop
  // predicate is therefore the only way out.
  auto third = std::async(std::launch::async, [&] { return frame([&] { return stopping.load(); }); });
  EXPECT_EQ(third.wait_for(100ms), std::future_status::timeout);
  stopping.store(true);
  ASSERT_EQ(third.wait_for(10s), std::future_status::ready);
  // Giving up the wait counts as success, not as an error.
  EXPECT_TRUE(third.get().ok());
}

TEST_F(BusTest, DefaultScreenTakesAnyReplyAndOpensOnce) {
  // Even an Error reply leaves the default screen open, unlike create_window, which returns the
  // engine's message and records no window.
  engine_->queue_reply(GfxEvent::Error{"engine failed", {}, {}, {}});
  ASSERT_TRUE(interpreter::init_default_screen(*bus_, records_).ok());
  EXPECT_TRUE(bus_->has_window());
  // With a window already recorded this call succeeds without another request, so a single
  // CreateWindow shows up in the traffic.
  ASSERT_TRUE(interpreter::init_default_screen(*bus_, records_).ok());
  auto windows = only<GfxCommand::CreateWindow>(stop_and_collect());
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].title, "DododIDAVU");
  EXPECT_EQ(std::tie(windows[0].width, windows[0].height), std::tuple(640u, 480u));
  EXPECT_EQ(std::tie(windows[0].scale_x, windows[0].scale_y), std::tuple(1.0f, 1.0f));
  EXPECT_FALSE(windows[0].native);
  EXPECT_FALSE(windows[0].fullscreen);
  // Like any screen, it is the size the input state reports.
  EXPECT_EQ(records_.window.screen_size(), std::optional(std::pair{640u, 480u}));
}

// A text window's size: the engine's answer when it gives one, else 8 x 10 pixels a cell; the input
// state hears it as it hears a screen's.
TEST_F(BusTest, TextWindowSizeIsRecorded) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> heard;
  // The first hook receives each size as it is recorded; the second is left empty.
  records_.window.set_input_hooks({[&](std::uint32_t w, std::uint32_t h) { heard.emplace_back(w, h); }, {}});
  engine_->queue_reply(GfxEvent::Ready{});
  // The reply has no size, so the cells decide: 40 x 8 = 320 wide and 12 x 10 = 120 high.
  auto sized = create_text_window(*bus_, records_, 40, 12, 1, 1, false);
  ASSERT_TRUE(sized.ok()) << sized.error();
  EXPECT_EQ(*sized, (std::pair{320u, 120u}));
  engine_->queue_reply(GfxEvent::Ready{648u, 130u, std::nullopt, std::nullopt});
  sized = create_text_window(*bus_, records_, 81, 13, 1, 1, false);
  ASSERT_TRUE(sized.ok()) << sized.error();
  EXPECT_EQ(*sized, (std::pair{648u, 130u}));
  EXPECT_EQ(heard, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{320, 120}, {648, 130}}));
  EXPECT_EQ(records_.window.screen_size(), std::optional(std::pair{648u, 130u}));
}

// Runs one reply at a time through create_window or create_text_window. Ready opens the window,
// Error passes on its message field, and other replies become an "Unexpected response" text.
// WindowClosed is the exception: a text window reports it as "Window closed", a graphics window as
// unexpected.
TEST_F(BusTest, WindowRequestReplyClassification) {
  struct Case {
    GfxEvent reply;
    bool text_window;
    std::string expected;  // empty: success
  };
  for (const auto& c : std::vector<Case>{
           {GfxEvent::Ready{}, false, ""},
           {GfxEvent::Error{"no adapter", "friendly", "op", "hint"}, false, "no adapter"},
           {GfxEvent::WindowClosed{}, false, "Unexpected response to CreateWindow: WindowClosed"},
           {GfxEvent::Ack{}, false, "Unexpected response to CreateWindow: Ack"},
           {GfxEvent::Ready{}, true, ""},
           {GfxEvent::WindowClosed{}, true, "Window closed"},
           {GfxEvent::Error{"bad font", {}, {}, {}}, true, "bad font"},
           {GfxEvent::CacheMiss{"ab"}, true,
            "Unexpected response to CreateTextWindow: CacheMiss { hash: \"ab\" }"},
       }) {
    // Each case needs its own bus, because has_window stays set after a success and would spoil
    // the checks of the cases that follow.
    auto [end, main] = core::GfxChannel::create();
    FakeEngine engine(std::move(main));
    GraphicsBus bus(std::move(end));
    GraphicsRecords records(nullptr);
    engine.queue_reply(c.reply);
    Status st;
    if (!c.text_window) {
      st = create_window(bus, records, 320, 200, 1, 1, "T", false);
    } else if (auto sized = create_text_window(bus, records, 80, 25, 1, 1, false); !sized.ok()) {
      st = err(sized.error());
    }
    if (c.expected.empty()) {
      EXPECT_TRUE(st.ok()) << st.error();
      EXPECT_TRUE(bus.has_window());
    } else {
      ASSERT_FALSE(st.ok()) << c.expected;
      EXPECT_EQ(st.error(), c.expected);
      // A failed request must not leave the bus believing that a window exists, or frames could be
      // opened without one.
      EXPECT_FALSE(bus.has_window()) << c.expected;
    }
  }
}

TEST_F(BusTest, ReadyReplySetsSizeMobileFlagAndCacheManifest) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> heard;
  records_.window.set_input_hooks({[&](std::uint32_t w, std::uint32_t h) { heard.emplace_back(w, h); }, {}});
  std::map<std::string, gfx::CacheEntry> manifest{{"h1", {}}, {"h2", {}}};
  // The fields are width, height, mobile flag and cache manifest, and all four have to reach the
  // records.
  engine_->queue_reply(GfxEvent::Ready{1920, 1080, true, manifest});
  ASSERT_TRUE(create_window(*bus_, records_, 0, 0, 1, 1, "N", true).ok());
  EXPECT_EQ(records_.window.screen_size(), std::optional(std::pair{1920u, 1080u}));
  EXPECT_TRUE(records_.window.is_mobile());
  EXPECT_TRUE(records_.window.asset_cache().contains("h2"));
  // A native request whose reply carries no size leaves the size as it was.
  engine_->queue_reply(GfxEvent::Ready{std::nullopt, 600u, std::nullopt, std::nullopt});
  ASSERT_TRUE(create_window(*bus_, records_, 0, 0, 1, 1, "N", true).ok());
  engine_->queue_reply(GfxEvent::Ready{std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  // For a window that is not native, the requested 320 x 200 stands in when the reply has no size.
  ASSERT_TRUE(create_window(*bus_, records_, 320, 200, 1, 1, "S", false).ok());
  // Three requests but two entries, as the native one with a partial size reports nothing.
  EXPECT_EQ(heard, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1920, 1080}, {320, 200}}));
}

// Ack is the one success for these requests. The three queued replies are used in order: an Ack,
// the engine's error text, and a reply of the wrong kind that is quoted in the message.
TEST_F(BusTest, AcknowledgedRequests) {
  engine_->queue_reply(GfxEvent::Ack{});
  engine_->queue_reply(GfxEvent::Error{"compile failed", {}, {}, {}});
  engine_->queue_reply(GfxEvent::ResourceLoaded{"x", {}, {}});
  EXPECT_TRUE(create_shader(*bus_, "s", "wgsl", {}, {}, {}).ok());
  EXPECT_EQ(set_sprite_shader(*bus_, 3, "s", {}, {}).error(), "compile failed");
  EXPECT_EQ(create_shader(*bus_, "s", "wgsl", {}, {}, {}).error(),
            "Unexpected response to CreateShader: ResourceLoaded { name: \"x\", width: None, height: None }");
}

const std::string kPng = "iVBORw0KGgo=";  // valid Base64

TEST_F(BusTest, CachedTextureIsAskedForByHashThenResentOnce) {
  // The optional is dereferenced unchecked, which holds as long as kPng stays valid Base64.
  const std::string hash = *assets::content_hash_of_base64(kPng);
  // The manifest puts the hash into the cache set, so the upload first asks by hash and leaves the
  // data out.
  interpreter::apply_engine_event(records_, GfxEvent::CacheManifest{{{hash, gfx::CacheEntry{}}}});
  engine_->queue_reply(GfxEvent::CacheMiss{hash});
  // The first miss causes one resend with the data; a second miss ends in an error, so the upload
  // cannot loop.
  engine_->queue_reply(GfxEvent::CacheMiss{hash});
  auto st = upload_texture(*bus_, records_.window.asset_cache(), records_.images, "hero", kPng);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "Unexpected response to LoadTexture retry: CacheMiss { hash: \"" + hash + "\" }");
  auto loads = only<GfxCommand::LoadTexture>(stop_and_collect());
  ASSERT_EQ(loads.size(), 2u);
  EXPECT_FALSE(loads[0].data);
  EXPECT_EQ(loads[0].hash, std::optional(hash));
  // The resend carries both the data and the hash.
  EXPECT_EQ(loads[1].data, std::optional(kPng));
  EXPECT_EQ(loads[1].hash, std::optional(hash));
  EXPECT_TRUE(records_.window.asset_cache().contains(hash)) << "only the engine's reports change the set";
}

// Goes through the replies to fonts, textures and sprite sheets in turn, then checks the traffic
// as a whole. The commands of earlier steps stay in it, so the counts at the end cover the entire
// test.
TEST_F(BusTest, UploadReplies) {
  // A local font: a ResourceLoaded for another name is unexpected; an Error is the engine's message.
  const auto never = [] { return false; };
  engine_->queue_reply(GfxEvent::ResourceLoaded{"other", {}, {}});
  EXPECT_EQ(load_local_font(*bus_, "f", std::make_shared<gfx::LocalFont>(), never).error(),
            "Unexpected response to LoadFont: ResourceLoaded { name: \"other\", width: None, height: None }");
  engine_->queue_reply(GfxEvent::Error{"Failed to load font 'f': Font parse error: bad", {}, {}, {}});
  EXPECT_EQ(load_local_font(*bus_, "f", std::make_shared<gfx::LocalFont>(), never).error(),
            "Failed to load font 'f': Font parse error: bad");
  engine_->queue_reply(GfxEvent::ResourceLoaded{"f", {}, {}});
  EXPECT_TRUE(load_local_font(*bus_, "f", std::make_shared<gfx::LocalFont>(), never).ok());
  // A texture the engine does not hold goes with its data and still may be missed.
  engine_->queue_reply(GfxEvent::CacheMiss{"x"});
  // This Error answers the resend: the first LoadTexture already had its data, was missed, and
  // went out once more.
  engine_->queue_reply(GfxEvent::Error{"decode failed", {}, {}, {}});
  EXPECT_EQ(upload_texture(*bus_, records_.window.asset_cache(), records_.images, "t", kPng).error(),
            "decode failed");
  engine_->queue_reply(GfxEvent::WindowClosed{});
  EXPECT_EQ(upload_texture(*bus_, records_.window.asset_cache(), records_.images, "t", kPng).error(),
            "Window closed");
  // A sprite sheet that carried its data is not resent after a CacheMiss.
  engine_->queue_reply(GfxEvent::CacheMiss{"x"});
  EXPECT_EQ(
      upload_sprite_sheet(*bus_, records_.window.asset_cache(), records_.images, "s", kPng, 16, 16).error(),
      "Unexpected response to LoadSpriteSheet: CacheMiss { hash: \"x\" }");
  // Data that is not Base64 has no hash and is always sent.
  ASSERT_TRUE(
      upload_texture(*bus_, records_.window.asset_cache(), records_.images, "raw", "not base64!").ok());
  auto traffic = stop_and_collect();
  auto textures = only<GfxCommand::LoadTexture>(traffic);
  ASSERT_FALSE(textures.empty());
  // The raw upload was the last texture sent, so back() is the one without a hash.
  EXPECT_FALSE(textures.back().hash);
  EXPECT_EQ(textures.back().data, std::optional<std::string>("not base64!"));
  const auto fonts = only<GfxCommand::LoadFont>(traffic);
  // One LoadFont for each of the three calls, so neither the wrong name nor the error led to a
  // retry.
  ASSERT_EQ(fonts.size(), 3u);
  EXPECT_FALSE(fonts[0].data) << "a local font goes as its bytes";
  EXPECT_NE(fonts[0].local, nullptr);
  EXPECT_EQ(only<GfxCommand::LoadSpriteSheet>(traffic).size(), 1u);
}

// The caller's own hash "given" is used for the cache lookup in place of one computed from the
// data. Because it is in the manifest, the first command goes without data and the miss brings a
// second one with it.
TEST_F(BusTest, CachedSpriteSheetWithCallersHashIsResentOnMiss) {
  interpreter::apply_engine_event(records_, GfxEvent::CacheManifest{{{"given", gfx::CacheEntry{}}}});
  engine_->queue_reply(GfxEvent::CacheMiss{"given"});
  // The name in the reply is not compared with "s" here, whereas a local font rejects a reply for
  // another name.
  engine_->queue_reply(GfxEvent::ResourceLoaded{"anything", {}, {}});
  ASSERT_TRUE(
      upload_sprite_sheet(*bus_, records_.window.asset_cache(), records_.images, "s", kPng, 8, 8, "given")
          .ok());
  auto sheets = only<GfxCommand::LoadSpriteSheet>(stop_and_collect());
  ASSERT_EQ(sheets.size(), 2u);
  EXPECT_FALSE(sheets[0].data);
  EXPECT_EQ(sheets[1].data, std::optional(kPng));
  EXPECT_EQ(sheets[1].hash, std::optional<std::string>("given"));
  EXPECT_EQ(std::tie(sheets[1].frame_width, sheets[1].frame_height), std::tuple(8u, 8u));
}

TEST_F(BusTest, TextToImageAndSpriteSheetRequests) {
  // The reply leaves out the width, and the result has 16 there, the same number the call passes
  // in; the height of 40 comes from the reply.
  engine_->queue_reply(GfxEvent::ResourceLoaded{"hi", std::nullopt, 40u});
  auto size = text_to_image(*bus_, records_.images, "Hi", "hi", 16, std::nullopt);
  ASSERT_TRUE(size.ok());
  EXPECT_EQ(*size, (std::pair{16u, 40u}));
  // A reply for another image name is refused even though it has a complete size.
  engine_->queue_reply(GfxEvent::ResourceLoaded{"other", 1u, 1u});
  EXPECT_EQ(text_to_image(*bus_, records_.images, "Hi", "hi", 16, std::nullopt).error(),
            "Unexpected response to TextToImage: ResourceLoaded { name: \"other\", width: Some(1), height: "
            "Some(1) }");
  engine_->queue_reply(GfxEvent::ResourceLoaded{"sheet", {}, {}});
  EXPECT_TRUE(to_sprite_sheet(*bus_, records_.images, "sheet", {"a", "b"}).ok());
  engine_->queue_reply(GfxEvent::WindowClosed{});
  EXPECT_EQ(to_sprite_sheet(*bus_, records_.images, "sheet", {"a"}).error(), "Window closed");
}

TEST_F(BusTest, ChannelFailuresPassThrough) {
  // A bus without a channel end behaves like one whose channel is closed. The window flag is set
  // by hand so that begin_auto_frame gets past its window check and reaches the send.
  GraphicsBus orphan(nullptr);
  orphan.set_has_window(true);
  EXPECT_EQ(orphan.begin_auto_frame().error(), "GfxChannel send failed: sending on a closed channel");
  EXPECT_TRUE(orphan.in_frame()) << "a failed BeginFrame still leaves the depth raised";
  // Requests that wait for a reply fail with the send_blocking text, plain commands with the send
  // text.
  EXPECT_EQ(create_window(orphan, records_, 1, 1, 1, 1, "", false).error(),
            "GfxChannel send_blocking failed: sending on a closed channel");
}

TEST_F(BusTest, Records) {
  auto& images = records_.images;
  // A name that was never recorded counts as one frame, so callers get a usable number for it.
  EXPECT_EQ(images.frame_count("hero.png"), 1u);
  images.record("hero.png", {false, 4});
  // Image names are matched without regard to case.
  EXPECT_EQ(images.frame_count("HERO.PNG"), 4u);
  images.record("straße", {true, std::nullopt});
  // The matching goes beyond ASCII: "ß" equals "SS", so "straße" and "STRASSE" are one entry.
  // Plain byte-wise lowering would keep them apart.
  EXPECT_TRUE(images.exists("STRASSE"));
  images.forget("Straße", {true});
  EXPECT_FALSE(images.exists("straße"));
  images.forget("hero.png", {true});
  // Once forgotten, the name is back at the default of one frame.
  EXPECT_EQ(images.frame_count("hero.png"), 1u);

  // An id with nothing stored reads as (0, 0).
  EXPECT_EQ(records_.scrolls.of(7), (std::pair{0, 0}));
  records_.scrolls.store(7, -3, 9);
  EXPECT_EQ(records_.scrolls.of(7), (std::pair{-3, 9}));

  interpreter::apply_engine_event(records_, GfxEvent::MutationUpdate{"WAVE", {{1, 2}, {3, 4}}});
  // Points are counted from zero: index 1 is the second one, (3, 4), and index 2 is past the end
  // and gives no value.
  EXPECT_EQ(records_.mutations.point("WAVE", 1), std::optional(core::Coord2D{3, 4}));
  EXPECT_FALSE(records_.mutations.point("WAVE", 2));
  EXPECT_FALSE(records_.mutations.point("wave", 0)) << "mutation names match exactly";
  interpreter::apply_engine_event(records_, GfxEvent::MutationUpdate{"WAVE", {{5, 6}}});
  // A new update replaces the whole list and does not append, so one point is left.
  EXPECT_EQ(records_.mutations.coords("WAVE"), std::optional(std::vector<core::Coord2D>{{5, 6}}));
  interpreter::apply_engine_event(records_, GfxEvent::MobileDetected{true});
  EXPECT_TRUE(records_.window.is_mobile());
}

// Pins the exact text, because the same form is quoted in the "Unexpected response" messages
// checked above. Optional fields print as Some(...) or None, strings are quoted with their quotes
// and newlines escaped, and whole floats keep a decimal, as in -1.0.
TEST(EventDebugText, VariantsWithAndWithoutFields) {
  struct Case {
    GfxEvent event;
    std::string text;
  };
  for (const auto& c : std::vector<Case>{
           {GfxEvent::WindowClosed{}, "WindowClosed"},
           {GfxEvent::Ready{640u, 480u, false, std::nullopt},
            "Ready { width: Some(640), height: Some(480), is_mobile: Some(false), cache_manifest: None }"},
           {GfxEvent::Ready{std::nullopt, std::nullopt, std::nullopt,
                            std::map<std::string, gfx::CacheEntry>{{"h", {"a.png", "image", 3, 4}}}},
            "Ready { width: None, height: None, is_mobile: None, cache_manifest: Some({\"h\": CacheEntry { "
            "name: \"a.png\", type: \"image\", size: 3, cached_at: 4 }}) }"},
           {GfxEvent::Error{"say \"hi\"\n", std::nullopt, "Op", std::nullopt},
            "Error { message: \"say \\\"hi\\\"\\n\", friendly_message: None, operation: Some(\"Op\"), hint: "
            "None }"},
           {GfxEvent::GamepadAxis{1, 2, 0.5f}, "GamepadAxis { id: 1, axis: 2, value: 0.5 }"},
           {GfxEvent::GamepadAxis{0, 0, -1.0f}, "GamepadAxis { id: 0, axis: 0, value: -1.0 }"},
           {GfxEvent::MutationUpdate{"W", {{1, -2}}},
            "MutationUpdate { var_name: \"W\", coords: [Point2I { x: 1, y: -2 }] }"},
           {GfxEvent::PixelsReady{7, 1, 1, {1, 2, 3, 4}},
            "PixelsReady { request_id: 7, width: 1, height: 1, pixels: [1, 2, 3, 4] }"},
           {GfxEvent::KeyDown{"a", 4, 0}, "KeyDown { key: \"a\", scancode: 4, modifiers: 0 }"},
           {GfxEvent::TransitionStarted{2, "FADE"}, "TransitionStarted { layer: 2, effect: \"FADE\" }"},
       }) {
    EXPECT_EQ(interpreter::event_debug_text(c.event), c.text);
  }
}

// Floating-point values are cut towards zero and held at the limits of the target type, with NaN
// becoming 0. Integers keep their low 32 bits instead, so the two kinds differ once a value is out
// of range.
TEST(Conversions, SignedUnsignedAndSingle) {
  using core::Value;
  const double nan = std::nan("");
  EXPECT_EQ(to_i32(Value(10.7)), 10);
  EXPECT_EQ(to_i32(Value(-3.9)), -3);
  EXPECT_EQ(to_i32(Value(1e12)), 2147483647);
  // Written as a subtraction because 2147483648 does not fit in an int, so the lowest value has no
  // direct literal.
  EXPECT_EQ(to_i32(Value(-1e12)), -2147483647 - 1);
  EXPECT_EQ(to_i32(Value(nan)), 0);
  // 4294967311 is 2^32 + 15, so the low 32 bits leave 15. The next value has all 32 bits set,
  // which reads as -1 when signed.
  EXPECT_EQ(to_i32(Value(std::int64_t{4294967311})), 15);
  EXPECT_EQ(to_i32(Value(std::int64_t{4294967295})), -1);
  // Text is not parsed as a number; it gives 0.
  EXPECT_EQ(to_i32(Value(std::string("12"))), 0);
  EXPECT_EQ(to_u32(Value(-5.0)), 0u);
  EXPECT_EQ(to_u32(Value(1e10)), 4294967295u);
  EXPECT_EQ(to_u32(Value(nan)), 0u);
  // An integer -1 wraps to the highest value, while the floating-point -5.0 above stops at 0.
  EXPECT_EQ(to_u32(Value(std::int64_t{-1})), 4294967295u);
  EXPECT_EQ(to_u32(Value(std::int64_t{4294967298})), 2u);
  EXPECT_EQ(to_f32(Value(std::int64_t{3})), 3.0f);
  EXPECT_EQ(to_f32(Value(std::string("3"))), 0.0f);
  EXPECT_EQ(point_i32(Value(core::Coordinate{{7.9}})), (std::pair{7, 0}));
  // Missing components count as 0, so a coordinate with one part or none is still a point.
  EXPECT_EQ(point_i32(Value(core::Coordinate{{}})), (std::pair{0, 0}));
  EXPECT_EQ(point_i32(Value(core::Coordinate{{nan, 2.5}})), (std::pair{0, 2}));
  // The parts are cut to whole numbers before they become floats: 3.9 gives 3.0 and 4.1 gives 4.0.
  EXPECT_EQ(point_f32(Value(core::Coordinate{{3.9, 4.1}})), (std::pair{3.0f, 4.0f}));
  // A value that is not a coordinate gives the origin, not an error.
  EXPECT_EQ(point_f32(Value(std::int64_t{7})), (std::pair{0.0f, 0.0f}));
}

}  // namespace
}  // namespace zv::gfx_statements::bus_testing
