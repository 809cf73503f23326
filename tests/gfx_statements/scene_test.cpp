// BEGIN SCENE ... END SCENE: what a scene's body creates is taken back when the scene ends, and the
// playback thread that SCREEN starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "fake_engine.h"
#include "gfx/target_ids.h"
#include "gfx_statements/scene_release.h"
#include "graphics_program.h"
#include "interpreter/graphics_records.h"
#include "interpreter/pattern.h"
#include "interpreter/tile_maps.h"
#include "sprites/behavior_world.h"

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

// ---- The scene table: each thing made inside a scene and its like made outside ----

// A run of a probe: the graphics and audio traffic, the run's shared parts, and the traffic of the
// scene's end alone (between the PRINT "end" just before END SCENE and the PRINT "after" just after).
struct SceneProbeRun {
  std::vector<GfxCommand> traffic;
  std::vector<GfxCommand> at_end;
  std::vector<audio::AudioCommand> sounds_unloaded;
  std::string printed;  // the PRINTs after the scene, one line each
  std::vector<core::RuntimeErrorReport> errors;
  std::shared_ptr<interpreter::RunShared> shared;
};

struct SceneProbe {
  std::string_view what;  // the row of kSceneEnd
  std::string outside;    // makes one before the scene
  std::string inside;     // makes one inside it
  std::string after;      // PRINTs what can be seen of both after the scene
  std::string printed;
  std::function<void(const SceneProbeRun&)> check;
};

// Names the commands of the scene's end: GfxCommand kinds.
template <typename T>
std::vector<T> at_end_only(const SceneProbeRun& r) {
  return only<T>(r.at_end);
}

// A 16-bit mono WAV of 4 samples at 8000 Hz.
std::string tiny_wav() {
  auto le = [](std::uint32_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
  };
  const std::string samples(8, '\0');
  return "RIFF" + le(36 + 8, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(8000, 4) + le(16000, 4) +
         le(2, 2) + le(16, 2) + "data" + le(8, 4) + samples;
}

// Runner SUBs: each counts its passes in its own variable.
const char* const kSceneProbeSubs = R"(NI = 0
NO = 0
SUB SPINI()
  DO
    NI = NI + 1
    YIELD
  LOOP
END SUB
SUB SPINO()
  DO
    NO = NO + 1
    YIELD
  LOOP
END SUB
SUB BUMPI()
  NI = NI + 1
END SUB
SUB BUMPO()
  NO = NO + 1
END SUB
BEHAVIOR "b"
  BFLIPX ON
END BEHAVIOR
PATTERN "p"
  SHOW
END PATTERN
SHADER "glow"
  USE NUMBER amount
END SHADER
SET SPRITE 1, 0, 0, "hero"
)";

// Waits inside the scene until both runners have run, then shows both counts after it: the one made
// inside has stopped with the scene, the one made outside runs on.
const char* const kBothRan = "W = 0\nDO WHILE (NI = 0 OR NO = 0) AND W < 3000\n  W = W + 1\n  DELAY 1\nLOOP\n";
const char* const kRunnersAfter = "A = NI\nB = NO\nDELAY 100\nPRINT A > 0; NI - A; NO > B\n";

const std::vector<SceneProbe>& scene_probes() {
  static const std::vector<SceneProbe> probes{
      {"threads", "CALL THREAD SPINO() AS \"o\"\n", std::string("CALL THREAD SPINI() AS \"i\"\n") + kBothRan,
       kRunnersAfter, "1 0 1\n", {}},
      {"timers", "CALL TIMER BUMPO() EVERY 2 MILLISECONDS AS \"o\"\n",
       std::string("CALL TIMER BUMPI() EVERY 2 MILLISECONDS AS \"i\"\n") + kBothRan, kRunnersAfter, "1 0 1\n", {}},
      {"event handlers", "CALL EVENT SPINO() AS \"eo\"\nEVENT \"eo\"\n",
       std::string("CALL EVENT SPINI() AS \"ei\"\nEVENT \"ei\"\n") + kBothRan,
       std::string(kRunnersAfter) + "EVENT \"ei\"\nDELAY 50\nPRINT NI - A\n", "1 0 1\n0\n", {}},
      {"render callbacks", "SCREEN 320, 200\nCALL RENDER BUMPO() AS \"o\"\n",
       std::string("CALL RENDER BUMPI() AS \"i\"\n") + kBothRan, kRunnersAfter, "1 0 1\n", {}},
      {"behaviours", "SET SPRITE 2, 0, 0, \"hero\"\nSET SPRITE 1 BEHAVIOR \"b\"\n", "SET SPRITE 2 BEHAVIOR \"b\"\n",
       "", "",
       [](const SceneProbeRun& r) {
         EXPECT_TRUE(r.shared->world->has_behavior(1, "B"));
         EXPECT_FALSE(r.shared->world->has_behavior(2, "B"));
       }},
      {"patterns", "SET SPRITE 2, 0, 0, \"hero\"\nSET SPRITE 1 PATTERN \"p\"\n", "SET SPRITE 2 PATTERN \"p\"\n", "",
       "",
       [](const SceneProbeRun& r) {
         EXPECT_TRUE(r.shared->patterns->has_pattern(1));
         EXPECT_FALSE(r.shared->patterns->has_pattern(2));
       }},
      {"sprite shaders", "SET SPRITE 2, 0, 0, \"hero\"\nSET SPRITE 1 SHADER \"glow\"\n",
       "SET SPRITE 2 SHADER \"glow\"\n", "", "",
       [](const SceneProbeRun& r) {
         auto cleared = at_end_only<GfxCommand::SetSpriteShader>(r);
         ASSERT_EQ(cleared.size(), 1u);
         EXPECT_EQ(cleared[0].id, 2);
         EXPECT_FALSE(cleared[0].shader);
       }},
      {"layer shaders", "SET LAYER 3 SHADER \"glow\"\n", "SET LAYER 4 SHADER \"glow\"\n", "", "",
       [](const SceneProbeRun& r) {
         auto cleared = at_end_only<GfxCommand::SetLayerShader>(r);
         ASSERT_EQ(cleared.size(), 1u);
         EXPECT_EQ(cleared[0].id, 4);
         EXPECT_FALSE(cleared[0].shader);
       }},
      {"sprites", "", "SET SPRITE 2, 0, 0, \"hero\"\n", "", "",
       [](const SceneProbeRun& r) {
         EXPECT_TRUE(r.shared->world->sprite_state(1));
         EXPECT_FALSE(r.shared->world->sprite_state(2));
         auto disabled = at_end_only<GfxCommand::DisableSprite>(r);
         ASSERT_EQ(disabled.size(), 1u);
         EXPECT_EQ(disabled[0].id, 2);
       }},
      {"layers and their maps", "CREATE MAP(\"small.json\") AS LAYER 1\nSET LAYER 1\nSET SCROLL 16, 0\n",
       "CREATE MAP(\"level.json\") AS LAYER 2\nSET LAYER 2\nSET SCROLL 16, 0\n", "", "",
       [](const SceneProbeRun& r) {
         const auto& maps = r.shared->graphics->tile_maps;
         EXPECT_TRUE(maps.map_size(1));
         EXPECT_FALSE(maps.map_size(2));  // MAPWIDTH 0
         // Only the map made outside counts in the maps' budget.
         interpreter::TilemapInfo small;
         small.width = 2;
         small.height = 1;
         EXPECT_EQ(maps.tiles_held(), interpreter::TileMaps::tile_cost(small));
         EXPECT_EQ(r.shared->graphics->scrolls.of(1), (std::pair<std::int32_t, std::int32_t>{16, 0}));
         EXPECT_EQ(r.shared->graphics->scrolls.of(2), (std::pair<std::int32_t, std::int32_t>{0, 0}));
         auto destroyed = at_end_only<GfxCommand::DestroyLayer>(r);
         ASSERT_EQ(destroyed.size(), 1u);
         EXPECT_EQ(destroyed[0].id, 2);
       }},
      {"images loaded, painted or made blank", "NEWIMAGE 4, 4, 1, \"io\"\nSET IMAGE \"io\"\nSET IMAGE \"\"\n",
       "NEWIMAGE 4, 4, 1, \"ii\"\nSET IMAGE \"ii\"\nPSET (1, 1)\n", "PSET (2, 2)\n", "",
       [](const SceneProbeRun& r) {
         EXPECT_EQ(names(r.at_end), (Names{"FreeTexture"}));
         EXPECT_EQ(at_end_only<GfxCommand::FreeTexture>(r)[0].name, "ii");
         // Its drawing target is free again, and the scene's code draws on the screen again.
         EXPECT_EQ(r.shared->image_slots.count("ii"), 0u);
         EXPECT_EQ(r.shared->image_slots.count("io"), 1u);
         auto points = only<GfxCommand::Pset>(r.traffic);
         ASSERT_EQ(points.size(), 2u);
         EXPECT_GE(points[0].layer, gfx::kFirstImageSlot);
         EXPECT_EQ(points[1].layer, 0);
       }},
      {"images grabbed, written or joined", "GETIMAGE (0, 0)-(4, 4), \"go\"\n", "GETIMAGE (0, 0)-(4, 4), \"gi\"\n",
       "PUTIMAGE (0, 0), \"gi\"\n", "", {}},
      {"palette colours", "PALETTE 6, 255\n", "PALETTE 5, 16711680\n", "", "",
       [](const SceneProbeRun& r) {
         auto colours = at_end_only<GfxCommand::SetPalette>(r);
         ASSERT_EQ(colours.size(), 1u);
         EXPECT_EQ(colours[0].index, 5);
         EXPECT_EQ(r.shared->graphics->palette.entry(6) & 0xFFFFFFu, 255u);
       }},
      {"fonts", "LOADFONT \"f.ttf\", \"FO\"\n", "LOADFONT \"f.ttf\", \"FI\"\n", "SETFONT \"FI\", 20\n", "", {}},
      {"sounds", "LOADWAV \"s.wav\", \"so\"\n", "LOADWAV \"s.wav\", \"si\"\n", "PLAYWAV \"si\"\n", "", {}},
      {"shaders", "", "SHADER \"inner\"\n  USE NUMBER amount\nEND SHADER\n", "SET LAYER 5 SHADER \"inner\"\n", "",
       {}},
      {"transitions", "NEWIMAGE 8, 8, 1, \"to\"\n", "CLS 0 TOIMAGE(\"to\") EFFECT(WIPEY)\n", "", "", {}},
  };
  return probes;
}

class SceneTable : public EngineProgramTest {
 protected:
  void SetUp() override {
    EngineProgramTest::SetUp();
    std::ofstream(game_ / "level.json") << R"({"width": 4, "height": 3, "layers": [{"data": [1, 2, 3, 4]}]})";
    std::ofstream(game_ / "small.json") << R"({"width": 2, "height": 1})";
    std::ofstream(game_ / "f.ttf") << "not read by the stand-in engine";
    std::ofstream(game_ / "s.wav", std::ios::binary) << tiny_wav();
  }

  // Runs the probe's program against the stand-in engines, and cuts out the traffic of the scene's end
  // and the PRINTs after it.
  SceneProbeRun run_probe(const SceneProbe& p) {
    SceneProbeRun out;
    ProgramRun r = run(std::string(kSceneProbeSubs) + p.outside + "BEGIN SCENE \"probe\"\n" + p.inside +
                           "PRINT \"end\"\nEND SCENE\nPRINT \"after\"\n" + p.after,
                       {}, [&](interpreter::Interpreter& in) { out.shared = in.shared_handle(); });
    out.traffic = std::move(r.traffic);
    out.errors = std::move(r.errors);
    auto is_print = [](const GfxCommand& c, std::string_view text) {
      const auto* print = c.get<GfxCommand::Print>();
      return print && print->text == text;
    };
    bool in_end = false, after = false;
    for (const GfxCommand& c : out.traffic) {
      if (is_print(c, "end")) {
        in_end = true;
      } else if (is_print(c, "after")) {
        in_end = false;
        after = true;
      } else if (in_end) {
        out.at_end.push_back(c);
      } else if (const auto* print = c.get<GfxCommand::Print>(); print && after) {
        out.printed += print->text + "\n";
      }
    }
    for (const auto& c : r.audio)
      if (c.is<audio::AudioCommand::UnloadSound>()) out.sounds_unloaded.push_back(c);
    return out;
  }
};

TEST_F(SceneTable, EachThingMadeInASceneGoesAsTheTableSaysAndItsLikeMadeOutsideStays) {
  for (const SceneThing& row : kSceneEnd) {
    SCOPED_TRACE(std::string(row.what));
    const auto& probes = scene_probes();
    auto probe = std::find_if(probes.begin(), probes.end(), [&](const SceneProbe& p) { return p.what == row.what; });
    ASSERT_NE(probe, probes.end()) << "no probe for this row of the table";
    const SceneProbeRun r = run_probe(*probe);
    ASSERT_TRUE(r.errors.empty()) << r.errors[0].message;
    EXPECT_EQ(r.printed, probe->printed);
    EXPECT_EQ(row.release == nullptr, row.at_end == AtSceneEnd::Kept);
    // A kept thing is not taken back: its scene's end sends nothing at all.
    if (row.at_end == AtSceneEnd::Kept) {
      EXPECT_EQ(names(r.at_end), Names{});
      EXPECT_TRUE(r.sounds_unloaded.empty());
    }
    if (probe->check) probe->check(r);
  }
  EXPECT_EQ(scene_probes().size(), kSceneEnd.size()) << "a probe for a row the table does not have";
  // The runners come first: the end of a scene waits for them before anything they use goes.
  auto first_other = std::find_if(kSceneEnd.begin(), kSceneEnd.end(),
                                  [](const SceneThing& t) { return t.at_end != AtSceneEnd::Stopped; });
  EXPECT_TRUE(std::none_of(first_other, kSceneEnd.end(),
                           [](const SceneThing& t) { return t.at_end == AtSceneEnd::Stopped; }));
}

// The guide's scenes section shows the same table, row by row.
TEST(SceneTableInTheGuide, EveryRowIsInTheGuide) {
  std::ifstream file(std::string(ZV_SOURCE_DIR) + "/docs/guide.md");
  const std::string guide((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(guide.empty());
  for (const SceneThing& row : kSceneEnd) {
    std::string made_by;
    std::string_view rest = row.made_by;
    while (!rest.empty()) {
      const std::size_t comma = rest.find(", ");
      made_by += (made_by.empty() ? "`" : ", `") + std::string(rest.substr(0, comma)) + "`";
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
    }
    const std::string line =
        "\n| " + std::string(row.what) + " | " + made_by + " | " + std::string(row.how) + " |\n";
    EXPECT_NE(guide.find(line), std::string::npos) << "docs/guide.md lacks the row" << line;
  }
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
