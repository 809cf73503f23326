// Engine core: palette and colour rule, window creation, frame batching, command batches.
#include <gtest/gtest.h>

#include "engine_fixture.h"

namespace zv::gfx::testing {
namespace {

using C = GfxCommand;

// Each value below is picked to pin one of the ranges the table is built from, mostly at the
// range's first and last entry.
TEST(DefaultPalette, Entries) {
  const Palette p = default_palette();
  struct Case {
    int index;
    Rgba rgba;
  };
  // Entries 16 to 31 are a grey ramp in steps of 17, so 31 is 15 * 17 = 255. From 32 the entries
  // count through red, green and blue levels in steps of 51 with blue fastest: 37 is 5 blue steps,
  // 212 is 32 + 5 * 36 and so full red, and 215 adds 3 blue steps, 153. That run stops at 215.
  // Entries 216 to 255 are a second grey ramp of 40 values, n * 255 / 39 rounded down: n = 1 gives
  // 6, n = 2 gives 13, n = 38 gives 248.
  const Case cases[] = {
      {0, {0, 0, 0, 255}},         {1, {0, 0, 170, 255}},     {6, {170, 85, 0, 255}},
      {8, {85, 85, 85, 255}},      {14, {255, 255, 85, 255}}, {15, {255, 255, 255, 255}},
      {16, {0, 0, 0, 255}},        {17, {17, 17, 17, 255}},   {31, {255, 255, 255, 255}},
      {32, {0, 0, 0, 255}},        {37, {0, 0, 255, 255}},    {212, {255, 0, 0, 255}},
      {215, {255, 0, 153, 255}},   {216, {0, 0, 0, 255}},     {217, {6, 6, 6, 255}},
      {218, {13, 13, 13, 255}},    {219, {19, 19, 19, 255}},  {254, {248, 248, 248, 255}},
      {255, {255, 255, 255, 255}},
  };
  for (const auto& c : cases) EXPECT_EQ(p[c.index], c.rgba) << "entry " << c.index;
}

TEST(ColourRule, NegativeIsTransparentAndIndexFoldsModulo256) {
  const Palette p = default_palette();
  struct Case {
    std::int32_t index;
    Rgba want;
  };
  // The sign is tested before the fold: -5 modulo 256 would otherwise name an ordinary entry, and
  // INT32_MIN would land on entry 0, which is opaque black and not transparent. INT32_MAX is one
  // below a multiple of 256, so it folds to 255.
  const Case cases[] = {
      {-1, {0, 0, 0, 0}}, {-5, {0, 0, 0, 0}}, {INT32_MIN, {0, 0, 0, 0}}, {256, p[0]},
      {511, p[255]},      {256 + 4, p[4]},    {INT32_MAX, p[255]},       {15, {255, 255, 255, 255}}};
  for (const auto& c : cases) EXPECT_EQ(palette_colour(p, c.index), c.want) << c.index;
}

// With no frame open a point reaches the texture at once, which is why the pixels can be read
// without an EndFrame.
TEST_F(EngineTest, PsetOutsideFrameUsesColourRule) {
  open();
  run(C::Pset{1, 1, 15, 0});
  run(C::Pset{1, 1, -1, 0});  // erases the opaque pixel, alpha included
  run(C::Pset{2, 1, 256, 0});
  run(C::Pset{3, 1, 511, 0});
  run(C::Pset{4, 1, 4, 0});
  const TextureId t = layer_tex(0);
  EXPECT_EQ(R->pixel(t, 1, 1), 0u);
  // Index 256 folds to entry 0, black with alpha 255, so it differs from the erased pixel above,
  // whose four bytes are all zero.
  EXPECT_EQ(R->pixel(t, 2, 1), rgba(0, 0, 0));
  EXPECT_EQ(R->pixel(t, 3, 1), rgba(255, 255, 255));
  EXPECT_EQ(R->pixel(t, 4, 1), rgba(170, 0, 0));
}

TEST_F(EngineTest, CreateWindowReadyAndLayerZeroAtScreenSize) {
  // The reply carries the size in unscaled pixels; the scale of 2 goes to the renderer only and
  // does not enlarge the screen size or layer 0.
  auto reply = run(C::CreateWindow{"Game", 320, 200, 2.0f, 2.0f, false, true});
  ASSERT_TRUE(reply);
  const auto* ready = reply->get<GfxEvent::Ready>();
  ASSERT_NE(ready, nullptr);
  EXPECT_EQ(ready->width, 320u);
  EXPECT_EQ(ready->height, 200u);
  EXPECT_EQ(ready->is_mobile, false);
  EXPECT_FALSE(ready->cache_manifest);
  EXPECT_EQ(R->calls_starting("create_window"),
            std::vector<std::string>{"create_window 320x200 2,2 'Game' full"});
  EXPECT_EQ(E->state().screen_width, 320u);
  // Layer 0 has its settings as soon as the window exists, before anything is drawn.
  ASSERT_EQ(E->layers().settings.size(), 1u);
  const auto& s0 = E->layers().settings.at(0);
  EXPECT_EQ(s0.width, 320u);
  EXPECT_EQ(s0.height, 200u);
  EXPECT_EQ(s0.alpha, 1.0f);
}

// Cells of 8 x 10 pixels: the default font's characters on its 10-pixel lines, so every row shows.
TEST_F(EngineTest, CreateTextWindowCellsAreEightByTen) {
  // 80 columns * 8 = 640 and 25 rows * 10 = 250. The last argument is not a full-screen switch:
  // the recorded call says windowed although it is true.
  auto reply = run(C::CreateTextWindow{80, 25, 1.0f, 1.0f, true});
  ASSERT_TRUE(reply && reply->is<GfxEvent::Ready>());
  EXPECT_EQ(reply->get<GfxEvent::Ready>()->width, 640u);
  EXPECT_EQ(reply->get<GfxEvent::Ready>()->height, 250u);
  EXPECT_EQ(R->calls_starting("create_window"),
            std::vector<std::string>{"create_window 640x250 1,1 'VarorARU Text Mode' windowed"});
}

TEST_F(EngineTest, CreateWindowFailureKeepsScreenSize) {
  R->fail.insert("create_window");
  // The classifier receives the operation name and supplies only friendly_message; the raw message
  // and the hint reach the event beside it, unreplaced.
  E->set_error_classifier([](const std::string& op, const std::string&) { return "friendly " + op; });
  const auto reply = run(C::CreateWindow{"x", 320, 200, 1, 1, false, false});
  const auto& e = error_of(reply);
  EXPECT_EQ(e.operation, "CreateWindow");
  EXPECT_EQ(e.message, "no suitable GPU adapter");
  EXPECT_EQ(e.hint, "Check that your graphics drivers are up to date");
  EXPECT_EQ(e.friendly_message, "friendly CreateWindow");
  // 800x600 is what the state held before the command. The requested 320x200 must not be stored
  // unless the renderer really made the window, or later layers would take a size that no window
  // has.
  EXPECT_EQ(E->state().screen_width, 800u);
  EXPECT_EQ(E->state().screen_height, 600u);
}

// ---- Frame batching ----

TEST_F(EngineTest, PointsQueueWhileFrameOpenAndFlushAtEnd) {
  open();
  run(C::BeginFrame{});
  // The missing layer means the current one, here layer 0. Its texture is the first one made,
  // hence the id 1 in the recorded call below.
  run(C::Pset{5, 6, 4, std::nullopt});
  // Inside a frame the point lives only in the state's queue and the renderer sees nothing until
  // the flush.
  EXPECT_EQ(E->state().points.size(), 1u);
  EXPECT_TRUE(R->calls_starting("set_pixel").empty());
  run(C::EndFrame{});
  EXPECT_EQ(R->calls_starting("set_pixel"), std::vector<std::string>{"set_pixel 1 5,6 170,0,0,255"});
  EXPECT_TRUE(E->state().points.empty());
  EXPECT_EQ(E->state().frame_depth, 0u);
}

TEST_F(EngineTest, FrameDepthSequences) {
  open();
  // Each step pairs a command with the depth expected after it, so the list reads as one
  // continuous session and the order of steps matters.
  struct Step {
    GfxCommand cmd;
    std::uint32_t depth;
  };
  std::vector<Step> steps;
  steps.push_back({C::EndFrame{}, 0});  // never below zero
  steps.push_back({C::BeginFrame{}, 1});
  steps.push_back({C::BeginFrame{}, 2});
  steps.push_back({C::ResetAllLayers{}, 2});  // the reset leaves the depth alone
  steps.push_back({C::EndFrame{}, 1});
  steps.push_back({C::EndFrame{}, 0});
  steps.push_back({C::EndFrame{}, 0});
  for (auto& s : steps) {
    // The name is taken first because the command is moved into run() on the next line.
    const std::string name = command_name(s.cmd);
    run(std::move(s.cmd));
    EXPECT_EQ(E->state().frame_depth, s.depth) << "after " << name;
  }
}

// Only the outermost EndFrame releases presentation: the calls at depth 2 and depth 1 are both
// swallowed, and the third, at depth 0, is the one counted.
TEST_F(EngineTest, PresentOnlyAtDepthZero) {
  open();
  run(C::BeginFrame{});
  run(C::BeginFrame{});
  E->present();
  run(C::EndFrame{});
  E->present();
  EXPECT_EQ(R->render_count, 0);
  run(C::EndFrame{});
  E->present();
  EXPECT_EQ(R->render_count, 1);
}

TEST_F(EngineTest, FrameIsComposedOnlyOutsideBatch) {
  open();
  run(C::BeginFrame{});
  E->update_and_render();
  E->present();
  // The recorded clear stands for composing a frame, so its absence shows that update_and_render()
  // skips that work too, and not just the final present.
  EXPECT_TRUE(R->calls_starting("clear").empty());
  run(C::EndFrame{});
  E->update_and_render();
  E->present();
  EXPECT_EQ(R->calls_starting("clear").size(), 1u);
  EXPECT_EQ(R->render_count, 1);
}

// A line input that waits inside a batch lets frames through: the batch's drawing so far (its queued
// points too) with the prompt and what is typed. Once the line is in, the batch holds frames back
// again until its end.
TEST_F(EngineTest, ALineInputInsideABatchIsShownWhileItWaits) {
  open();
  run(C::BeginFrame{});
  run(C::Pset{5, 6, 4, std::nullopt});
  EXPECT_TRUE(E->frames_held());
  C::StartLineInput input;
  input.prompt = "Name? ";
  run(input);
  // Starting the input flushes the queue although the frame is still open; otherwise the user
  // would be asked for input over a picture lacking the latest points.
  EXPECT_EQ(R->calls_starting("set_pixel").size(), 1u) << "the point queued before the prompt";
  EXPECT_FALSE(E->frames_held());
  E->update_and_render();
  E->present();
  EXPECT_EQ(R->render_count, 1);
  EXPECT_EQ(R->calls_starting("clear").size(), 1u);
  run(C::CancelLineInput{});
  // Cancelling does not touch the frame depth: the BeginFrame from the start still counts, so
  // holding resumes by itself and the render count stays at 1 until EndFrame.
  EXPECT_TRUE(E->frames_held());
  E->update_and_render();
  E->present();
  EXPECT_EQ(R->render_count, 1);
  run(C::EndFrame{});
  E->update_and_render();
  E->present();
  EXPECT_EQ(R->render_count, 2);
}

// A nested BeginFrame empties the queue it finds instead of flushing it, so the point at 1,1 is
// never written, and only the one queued after it survives.
TEST_F(EngineTest, InnerBeginFrameDiscardsQueuedPoints) {
  open();
  run(C::BeginFrame{});
  run(C::Pset{1, 1, 15, std::nullopt});
  run(C::BeginFrame{});
  run(C::Pset{2, 2, 15, std::nullopt});
  run(C::EndFrame{});
  run(C::EndFrame{});
  EXPECT_EQ(R->calls_starting("set_pixel"), std::vector<std::string>{"set_pixel 1 2,2 255,255,255,255"});
}

TEST_F(EngineTest, QueuedPointTakesPaletteAtFlushTime) {
  open();
  run(C::BeginFrame{});
  run(C::Pset{3, 3, 5, std::nullopt});
  // The queue keeps colour indexes, not colours. Entry 5 changes between the Pset and the flush,
  // so the pixel gets the new 1,2,3,4.
  run(C::SetPalette{5, 1, 2, 3, 4});
  run(C::EndFrame{});
  EXPECT_EQ(R->pixel(layer_tex(0), 3, 3), rgba(1, 2, 3, 4));
}

// Any drawing that bypasses the queue has to flush it first. If the point waited for EndFrame, it
// would land on top of the later line and the pixel would be red instead of green.
TEST_F(EngineTest, DrawingCommandsWriteQueuedPointsFirst) {
  open();
  run(C::BeginFrame{});
  run(C::Pset{0, 0, 4, std::nullopt});
  C::Line line;
  line.x1 = 0;
  line.y1 = 0;
  line.x2 = 0;
  line.y2 = 0;
  line.color = 2;
  run(line);
  // The line drawn over the point wins: the point was written before it.
  EXPECT_EQ(R->pixel(layer_tex(0), 0, 0), rgba(0, 170, 0));
  EXPECT_TRUE(E->state().points.empty());
}

TEST_F(EngineTest, PointRunsFollowQueueOrderAcrossTargets) {
  open();
  run(C::BeginFrame{});
  // The targets alternate 0, 7, 0, 7 on purpose. Grouping all points by layer would write 1, 3, 2,
  // 5; only neighbouring points with the same target may be joined, so that overlapping drawing
  // keeps its order.
  run(C::Pset{1, 0, 15, 0});
  run(C::Pset{2, 0, 15, 7});
  run(C::Pset{3, 0, 15, 0});
  run(C::Pset{4, 0, 15, 150});  // image slot with no image: dropped
  run(C::Pset{5, 0, 15, 7});
  run(C::EndFrame{});
  const TextureId l0 = layer_tex(0), l7 = layer_tex(7);
  std::vector<std::string> want = {"set_pixel " + std::to_string(l0) + " 1,0 255,255,255,255",
                                   "set_pixel " + std::to_string(l7) + " 2,0 255,255,255,255",
                                   "set_pixel " + std::to_string(l0) + " 3,0 255,255,255,255",
                                   "set_pixel " + std::to_string(l7) + " 5,0 255,255,255,255"};
  EXPECT_EQ(R->calls_starting("set_pixel"), want);
  // Layer 7 was made at the screen size.
  EXPECT_EQ(E->layers().settings.at(7).width, 64u);
}

TEST_F(EngineTest, PointsWithoutPixelWritesGoThroughDrawCallbackPerRun) {
  open();
  // Without direct pixel writes the flush falls back to drawing steps, one colour and one point
  // each. The negative index must still become 0,0,0,0 here, as it does on the direct path.
  R->pixel_writes = false;
  run(C::BeginFrame{});
  run(C::Pset{1, 2, -5, std::nullopt});
  run(C::Pset{3, 4, 1, std::nullopt});
  run(C::EndFrame{});
  EXPECT_EQ(draws_on(layer_tex(0)), (std::vector<std::string>{"set_color 0,0,0,0", "point 1,2",
                                                              "set_color 0,0,170,255", "point 3,4"}));
  EXPECT_TRUE(R->calls_starting("set_pixel").empty());
}

TEST_F(EngineTest, PointsIntoImageSlotDropTheUpload) {
  open();
  image("canvas", 8, 8);
  // The image is uploaded beforehand so that there is a texture to drop; without it the later
  // check that none remains would prove nothing.
  ASSERT_TRUE(E->texture_store().upload("canvas", *R));
  // This binds the image to slot 120, and points sent to that slot then land in the image's own
  // target texture, separate from both the upload and the stored pixels.
  run(C::SetRenderTarget{"canvas", 120});
  run(C::BeginFrame{});
  run(C::Pset{1, 1, 4, 120});
  run(C::EndFrame{});
  auto target = E->texture_store().image_target("canvas");
  ASSERT_TRUE(target);
  EXPECT_EQ(R->pixel(*target, 1, 1), rgba(170, 0, 0));
  EXPECT_FALSE(E->texture_store().texture("canvas"));
  // The stored pixels are unchanged: the next upload is made from them again.
  EXPECT_EQ(E->texture_store().image("canvas")->pixels[(1 * 8 + 1) * 4], 255);
}

// ---- Command batches ----

TEST_F(EngineTest, BatchOfCacheMissesQueuesOnePerCommand) {
  open();
  C::Batch b;
  // A hash without image data asks for a cached copy. A miss is an ordinary event and not an
  // error, so the batch has no reply and both misses must come out of the event queue in command
  // order.
  for (const char* n : {"a", "b"})
    b.commands.push_back(C::LoadTexture{n, std::nullopt, std::string("hash-") + n});
  auto reply = run(std::move(b));
  EXPECT_FALSE(reply);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], GfxEvent(GfxEvent::CacheMiss{"hash-a"}));
  EXPECT_EQ(events[1], GfxEvent(GfxEvent::CacheMiss{"hash-b"}));
}

// A batch has room for one reply, and the first error takes it even though a success came earlier.
// Every other result goes to the queue in order: here the load of "ok", then the nested batch's
// error for 'd'. The plain Pset yields nothing.
TEST_F(EngineTest, BatchRepliesWithFirstErrorAndQueuesTheRest) {
  open();
  C::Batch inner;
  inner.commands.push_back(C::LoadTexture{"d", std::nullopt, std::nullopt});  // fails
  C::Batch b;
  b.commands.push_back(C::CreateTexture{"ok", 2, 2, 1});
  b.commands.push_back(C::LoadTexture{"b", std::nullopt, std::nullopt});  // fails: first error
  b.commands.push_back(C::Pset{});
  b.commands.push_back(std::move(inner));  // nested batch: its error is this command's reply
  auto reply = run(std::move(b));
  EXPECT_EQ(error_of(reply).message, "No image data provided for 'b'");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], GfxEvent(GfxEvent::ResourceLoaded{"ok", 2u, 2u}));
  ASSERT_TRUE(events[1].is<GfxEvent::Error>());
  EXPECT_EQ(events[1].get<GfxEvent::Error>()->message, "No image data provided for 'd'");
}

// These commands are accepted but have no effect: no reply, no event, no renderer call, and sprite
// 1 is not brought to life by being named.
TEST_F(EngineTest, IgnoredVariantsChangeNothing) {
  open();
  std::vector<GfxCommand> cmds;
  cmds.push_back(C::SetSpriteBehavior{1, "b"});
  cmds.push_back(C::DeleteSpriteBehavior{1, "b"});
  cmds.push_back(C::ClearSpriteBehaviors{1});
  cmds.push_back(C::DefineBehavior{"b", {}});
  cmds.push_back(C::DefinePattern{"p", {}, true});
  cmds.push_back(C::SetSpritePattern{1, "p"});
  cmds.push_back(C::DeleteSpritePattern{1});
  cmds.push_back(C::EmitParticle{});
  cmds.push_back(C::AddBoundary{});
  cmds.push_back(C::DeleteBoundary{});
  cmds.push_back(C::ClearBoundaries{});
  cmds.push_back(C::SetMutationBehavior{});
  cmds.push_back(C::RegisterMutationCoords{});
  for (auto& c : cmds) EXPECT_FALSE(run(std::move(c)));
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(R->calls.empty());
  EXPECT_EQ(E->state().sprites[1].active, 0);
}

TEST_F(EngineTest, ResetAllLayersFreesImagesAndRestoresFont) {
  open();
  image("a", 2, 2);
  // Each step up to the reset moves one piece of state away from its default, so that the checks
  // afterwards cannot pass by accident.
  run(C::CreateLayer{3, 10, 10});
  E->state().text_state(3).row = 4;
  run(C::SetLayer{3, std::nullopt, std::nullopt, std::nullopt});
  run(C::SetPalette{1, 9, 9, 9, 9});
  run(C::ResetAllLayers{});
  EXPECT_EQ(E->texture_store().image("a"), nullptr);
  EXPECT_EQ(E->layers().settings.size(), 1u);
  EXPECT_EQ(E->layers().current_layer, 0);
  EXPECT_TRUE(E->state().text_states.empty());
  EXPECT_EQ(E->font_name(), "IBM EGA 8x8");
  EXPECT_EQ(E->palette()[1], (Rgba{9, 9, 9, 9}));  // the palette stays
}

TEST_F(EngineTest, PixelReadsBecomeEvents) {
  open();
  PixelReadResult ok;
  ok.request_id = 7;
  ok.width = 1;
  ok.height = 1;
  ok.pixels = std::vector<std::uint8_t>{1, 2, 3, 4};
  PixelReadResult bad;
  bad.request_id = 8;
  // The result holds either pixels or an error text. take_events() turns the second kind into an
  // Error event, keeping the text as its message.
  bad.pixels = err(std::string("lost device"));
  R->pending_reads.push_back(ok);
  R->pending_reads.push_back(bad);
  auto evs = E->take_events();
  ASSERT_EQ(evs.size(), 2u);
  EXPECT_EQ(evs[0], GfxEvent(GfxEvent::PixelsReady{7, 1, 1, {1, 2, 3, 4}}));
  EXPECT_EQ(evs[1].get<GfxEvent::Error>()->operation, "ReadPixels");
  EXPECT_EQ(evs[1].get<GfxEvent::Error>()->message, "lost device");
}

TEST_F(EngineTest, WindowCloseIsReportedByPoll) {
  open();
  R->scripted_events.push_back({RawWindowEvent::closed()});
  auto evs = E->poll_events();
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_TRUE(evs[0].is<GfxEvent::WindowClosed>());
}

TEST_F(EngineTest, LineInputCursorBlinksOnlyWhileActive) {
  open();
  auto& li = E->line_input();
  // Time is the fixture's own clock, so no real waiting happens. Two seconds pass with the input
  // inactive and the cursor must not flip.
  now += std::chrono::seconds(2);
  E->update_and_render();
  EXPECT_TRUE(li.cursor_visible);
  li.active = true;
  // The blink interval is measured from this stamp: at 499 ms nothing changes and at exactly 500
  // ms the cursor flips.
  li.blink_timer = now;
  now += std::chrono::milliseconds(499);
  E->update_and_render();
  EXPECT_TRUE(li.cursor_visible);
  now += std::chrono::milliseconds(1);
  E->update_and_render();
  EXPECT_FALSE(li.cursor_visible);
  // Five seconds hold ten intervals; flipping once for each would leave the cursor hidden again,
  // so the visible result shows a single flip.
  now += std::chrono::seconds(5);  // at most one flip per call
  E->update_and_render();
  EXPECT_TRUE(li.cursor_visible);
}

}  // namespace
}  // namespace zv::gfx::testing
