// BEGIN SCENE ... END SCENE: what a scene's body creates is taken back when the scene ends, and the
// playback thread that SCREEN starts.
#include <gtest/gtest.h>

#include "fake_engine.h"
#include "gfx_statements/scene_release.h"
#include "graphics_program.h"
#include "interpreter/graphics_records.h"
#include "interpreter/pattern.h"

namespace zv::gfx_statements::bus_testing {
namespace {

using Names = std::vector<std::string>;

class Scenes : public EngineProgramTest {};

TEST_F(Scenes, LayersLayerShadersAndPaletteAreTakenBackInnerScenesFirst) {
  auto r = run(R"(CREATE LAYER 1, 10, 10
BEGIN SCENE "level"
  CREATE LAYER 2, 10, 10
  SET LAYER 2 SHADER "Glow"
  SET LAYER 3 SHADER NONE
  PALETTE 5, 16711680
  PALETTE 6, 255
  PALETTE 6, 170, 85, 0
  BEGIN SCENE "inner"
    CREATE LAYER 4, 10, 10
  END SCENE
  PSET (1, 1)
END SCENE
PSET (2, 2)
)");
  EXPECT_TRUE(r.errors.empty()) << r.errors[0].message;
  EXPECT_EQ(names(r.traffic),
            (Names{"CreateLayer", "CreateLayer", "SetLayer", "SetLayerShader", "SetLayer", "SetLayerShader",
                   "SetPalette", "SetPalette", "SetPalette",
                   // the inner scene's end
                   "CreateLayer", "DestroyLayer", "BeginFrame", "Pset", "EndFrame",
                   // the outer scene's end: the shader comes off, the layer goes, colour 5 comes back
                   "SetLayerShader", "DestroyLayer", "SetPalette", "BeginFrame", "Pset", "EndFrame"}));
  auto destroyed = only<GfxCommand::DestroyLayer>(r.traffic);
  ASSERT_EQ(destroyed.size(), 2u);
  EXPECT_EQ(destroyed[0].id, 4);
  EXPECT_EQ(destroyed[1].id, 2);
  auto shaders = only<GfxCommand::SetLayerShader>(r.traffic);
  ASSERT_EQ(shaders.size(), 3u);
  EXPECT_EQ(shaders[2].id, 2);
  EXPECT_FALSE(shaders[2].shader);
  EXPECT_TRUE(shaders[2].params.empty() && shaders[2].image_params.empty());
  auto colours = only<GfxCommand::SetPalette>(r.traffic);
  ASSERT_EQ(colours.size(), 4u);
  EXPECT_EQ(std::tie(colours[3].index, colours[3].r, colours[3].g, colours[3].b, colours[3].a),
            std::tuple(std::uint8_t{5}, std::uint8_t{0xAA}, std::uint8_t{0x00}, std::uint8_t{0xAA},
                       std::uint8_t{0xFF}));
}

TEST_F(Scenes, ASceneThatEndsEarlyStillReleasesAndOneThatCreatesNothingSendsNothing) {
  struct Case {
    std::string body;
    std::size_t errors;
    Names sent;
  };
  for (const auto& c : std::vector<Case>{
           {"  X = 1\n  SET LAYER 3 SHADER NONE\n", 0, {"SetLayer", "SetLayerShader", "CreateLayer"}},
           {"  CREATE LAYER 2, 1, 1\n  END\n", 0, {"CreateLayer", "DestroyLayer"}},
           // the runtime error clears the screen for its report, and that is the last thing sent: the
           // release of a scene the error ended sends nothing after it
           {"  CREATE LAYER 2, 1, 1\n  X = 1 / 0\n", 1, {"CreateLayer", "ResetAllLayers"}},
       }) {
    auto r = run("BEGIN SCENE \"s\"\n" + c.body + "END SCENE\nCREATE LAYER 9, 1, 1\n");
    EXPECT_EQ(r.errors.size(), c.errors) << c.body;
    EXPECT_EQ(names(r.traffic), c.sent) << c.body;
  }
}

// The graphics steps of a scene's end, in their order, on a frame that holds one of everything.
TEST(SceneRelease, SendsEachRecordedThingBackInOrder) {
  auto [gfx_end, gfx_main] = core::GfxChannel::create();
  FakeEngine engine(std::move(gfx_main));
  interpreter::InterpreterOptions options;
  options.gfx_channel = std::move(gfx_end);
  auto in = interpreter::Interpreter::create(std::move(options));
  auto& palette = in->graphics().palette;

  interpreter::SceneFrame frame;
  frame.saved_palette = palette.snapshot();
  frame.images = {"hero", "hero"};
  frame.sprites = {7};
  frame.layers = {3};
  frame.sprite_shaders = {7};
  frame.layer_settings = {3};
  frame.timers = {"never started"};
  palette.set_entry(9, 0x11223344);
  release_scene(frame, *in);
  engine.stop();

  const auto traffic = engine.traffic();
  EXPECT_EQ(names(traffic), (Names{"SetSpriteShader", "SetLayerShader", "DisableSprite", "DestroyLayer",
                                   "FreeTexture", "FreeTexture", "SetPalette"}));
  auto sprite_shader = only<GfxCommand::SetSpriteShader>(traffic);
  ASSERT_EQ(sprite_shader.size(), 1u);
  EXPECT_EQ(sprite_shader[0].id, 7);
  EXPECT_FALSE(sprite_shader[0].shader);
  auto freed = only<GfxCommand::FreeTexture>(traffic);
  ASSERT_EQ(freed.size(), 2u);
  EXPECT_EQ(freed[1].name, "hero");
  auto colour = only<GfxCommand::SetPalette>(traffic);
  ASSERT_EQ(colour.size(), 1u);
  EXPECT_EQ(colour[0].index, 9);
  EXPECT_EQ(palette.entry(9), frame.saved_palette[9]);
}

class ScreenPlayback : public testing::GraphicsProgramTest {};

gfx::GfxEvent open_windows(const gfx::GfxCommand& c) {
  if (const auto* w = c.get<gfx::GfxCommand::CreateWindow>())
    return gfx::GfxEvent::Ready{w->width, w->height, std::nullopt, std::nullopt};
  return gfx::GfxEvent::Ack{};
}

TEST_F(ScreenPlayback, OnlyASuccessfulScreenStartsThePlaybackTicks) {
  struct Case {
    std::string source;
    testing::RequestAnswer answer;
    bool ticks;
  };
  for (const auto& c : std::vector<Case>{
           {"SCREEN 320, 200\nSCREEN 13\nDELAY 200\n", open_windows, true},
           {"DELAY 200\n", open_windows, false},
           {"SCREEN 320, 200\nDELAY 200\n", testing::refuse_request, false},
       }) {
    std::shared_ptr<interpreter::PatternRegistry> patterns;
    auto r = run(
        c.source, [&](interpreter::Interpreter& in) { patterns = in.shared().patterns; }, c.answer);
    ASSERT_TRUE(patterns) << c.source;
    EXPECT_EQ(patterns->tick_count() > 0, c.ticks) << c.source;
    EXPECT_FALSE(patterns->playback_started()) << "the run's end stops the playback: " << c.source;
  }
}

}  // namespace
}  // namespace zv::gfx_statements::bus_testing
