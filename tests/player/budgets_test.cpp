// What a budget refuses, a game hears, and what FREE gives back counts again: games run through the
// frame loop and the real engines (the graphics engine over a recording renderer, with small layer and
// image budgets; the audio engine on SDL's silent driver, with a small sound budget). Also what a sprite
// statement asks is drawn after the playback ticks that follow it, and a game that makes three screens
// of layers for every level and frees the level before goes on for as many levels as it likes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "audio/engine.h"
#include "frame_loop_fakes.h"
#include "gfx/aseprite.h"
#include "gfx/engine.h"
#include "gfx/recording_renderer.h"
#include "gfx_statements/install.h"
#include "interpreter/headless.h"
#include "player/local_engine.h"
#include "player/program_run.h"
#include "util/temp_dir.h"

namespace zv::player::loop_testing {
namespace {

// The budgets the runs below give the engines: small enough that a few statements fill them.
struct SmallBudgets {
  std::optional<std::uint64_t> layer_pixels;  // none: the player's own
  std::optional<std::uint64_t> image_pixels;
};

// The graphics engine as the player drives it, over a recording renderer, with the budgets given; it
// notes the most pixels the layers took at once.
class BudgetedGfxEngine final : public RecordingGfxEngineApi {
 public:
  explicit BudgetedGfxEngine(const SmallBudgets& budgets) : RecordingGfxEngineApi(paced) {
    if (budgets.layer_pixels) engine().layers().set_pixel_budget(*budgets.layer_pixels);
    if (budgets.image_pixels) engine().texture_store().set_pixel_budget(*budgets.image_pixels);
  }
  CommandOutcome<GfxEvent> handle_command(GfxCommand command) override {
    auto out = RecordingGfxEngineApi::handle_command(std::move(command));
    most_layer_pixels = std::max(most_layer_pixels, engine().layers().held_pixels());
    return out;
  }

  std::uint64_t most_layer_pixels = 0;
  // Paced runs keep a display's 60 Hz, as a window does.
  static inline std::atomic<bool> paced{false};
};

// What one run left: its runtime errors (the JSON lines the player writes) and its engine.
struct BudgetRun {
  std::vector<nlohmann::json> errors;
  std::unique_ptr<GfxEngineApi> engine;
  BudgetedGfxEngine& gfx() { return *static_cast<BudgetedGfxEngine*>(engine.get()); }
};

BudgetRun run_with_budgets(const std::string& source, const std::filesystem::path& dir, const SmallBudgets& budgets,
                           std::optional<std::uint64_t> sound_budget = std::nullopt) {
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  gfx_statements::install_graphics();
  BudgetRun out;
  auto program = interpreter::load_program(source, "main.bas");
  if (!program.ok()) {
    ADD_FAILURE() << program.error();
    return out;
  }
  LoopRig rig;
  rig.env.create_engine = [&budgets]() -> Result<std::unique_ptr<GfxEngineApi>> {
    return std::unique_ptr<GfxEngineApi>(std::make_unique<BudgetedGfxEngine>(budgets));
  };
  std::unique_ptr<audio::AudioEngine> sound;
  if (sound_budget) {
    audio::AudioEngineOptions options;
    options.folder = dir;
    options.sound_budget = *sound_budget;
    auto made = audio::AudioEngine::new_sdl2(std::move(options));
    if (!made.ok()) {
      ADD_FAILURE() << made.error();
      return out;
    }
    sound = std::move(made).value();
  }
  run_game(game_interpreter_factory(std::move(program).value(), dir), rig.chans, rig.mains, rig.engine, sound.get(),
           {}, false, true, std::nullopt, rig.env, dir);
  std::istringstream lines(rig.err_stream.str());
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("{")) continue;
    auto json = nlohmann::json::parse(line, nullptr, false);
    if (!json.is_discarded() && json.value("type", "") == "runtime_error") out.errors.push_back(std::move(json));
  }
  out.engine = std::move(rig.engine);
  return out;
}

// A stereo 16-bit WAV of `frames` frames at 44.1 kHz: 4 bytes a frame decoded.
void write_quiet_wav(const std::filesystem::path& path, std::uint32_t frames) {
  std::string wav = "RIFF";
  const auto le = [&](std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) wav.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  le(36 + frames * 4, 4);
  wav += "WAVEfmt ";
  for (auto [v, n] : {std::pair{16u, 4}, {1u, 2}, {2u, 2}, {44100u, 4}, {44100u * 4, 4}, {4u, 2}, {16u, 2}}) le(v, n);
  wav += "data";
  le(frames * 4, 4);
  wav.append(std::size_t{frames} * 4, '\0');
  std::ofstream(path, std::ios::binary).write(wav.data(), static_cast<std::streamsize>(wav.size()));
}

class Budgets : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = TempDir::create("zv-budgets-");
    ASSERT_TRUE(made.ok());
    dir_.emplace(std::move(made).value());
    const auto png = gfx::encode_png_rgba(16, 16, std::vector<std::uint8_t>(16 * 16 * 4, 200));
    ASSERT_TRUE(png.ok());
    std::ofstream(dir() / "p.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
    std::ofstream(dir() / "m.json") << R"({"width":2,"height":2,"layers":[{"data":[1,2,3,4]}]})";
    write_quiet_wav(dir() / "s.wav", 20000);  // 80,000 bytes decoded
  }
  const std::filesystem::path& dir() const { return dir_->path(); }

 private:
  std::optional<TempDir> dir_;
};

// The screen is 64 x 48 (3,072 pixels); the layers may take four such textures and the images 1,024
// pixels. The sounds may take 100,000 bytes: one of the WAV's 80,000.
constexpr SmallBudgets kSmall{4 * 3072, 1024};
constexpr std::uint64_t kSoundBudget = 100'000;
const std::string kScreen = "SCREEN 64, 48\nPSET (1, 1), 4\n";  // the screen's layer is made
const std::string kLayersFull = "FOR L = 1 TO 3\n  CREATE LAYER L, 64, 48\nNEXT L\n";
const std::string kImagesFull = "NEWIMAGE 32, 32, 1, \"full\"\n";
const std::string kSoundsFull = "LOADWAV \"s.wav\", \"a\"\n";
const std::string kLayersTaken =
    "no room for another 64x48 layer: the layers held take 12288 of the 12288 pixels all layers may take "
    "(FREE LAYER and RESET LAYERS give them back)";
std::string images_taken(const std::string& size) {
  return "no room for another " + size +
         " image: the images held take 1024 of the 1024 pixels a game may keep (free images it no longer needs)";
}

// Every statement whose engine command a budget may refuse ends the game with the runtime error that
// names the thing and the budget, and records nothing: the statement after it never runs.
TEST_F(Budgets, EveryRefusableStatementEndsInTheErrorNamingTheBudget) {
  struct Case {
    const char* what;
    std::string fill, statement, keyword, message;
    std::optional<std::string> made = std::nullopt;  // the image the statement would have made
  };
  const Case cases[] = {
      {"CREATE LAYER", kLayersFull, "CREATE LAYER 4, 64, 48", "CREATE LAYER",
       "Graphics error in CREATE LAYER: Cannot create layer 4: " + kLayersTaken},
      {"a layer no texture may have", "", "CREATE LAYER 4, 100000, 10", "CREATE LAYER",
       "Graphics error in CREATE LAYER: Cannot create layer 4: image size 100000x10 exceeds the limit of 16384 "
       "pixels a side and 67108864 pixels in all"},
      {"CREATE MAP", kLayersFull, "CREATE MAP(\"m.json\") AS LAYER 4", "CREATE MAP",
       "Graphics error in CREATE MAP: Cannot create layer 4: " + kLayersTaken},
      {"NEWIMAGE", kImagesFull, "NEWIMAGE 1, 1, 1, \"b\"", "NEWIMAGE",
       "Graphics error in NEWIMAGE: Cannot create texture 'b': " + images_taken("1x1"), "b"},
      {"NEWIMAGE AS SPRITESHEET", kImagesFull, "NEWIMAGE 2, 2, 1, \"b\" AS SPRITESHEET(1, 1)", "NEWIMAGE",
       "Graphics error in NEWIMAGE: Cannot create texture 'b': " + images_taken("2x2"), "b"},
      {"GETIMAGE", kImagesFull, "GETIMAGE (0, 0)-(4, 4), \"g\"", "GETIMAGE",
       "Graphics error in GETIMAGE: Cannot copy image 'g': " + images_taken("4x4"), "g"},
      {"ASIMAGE", "DATA \"dots\"\n1, 2, 3, 4\nEND DATA\n" + kImagesFull, "ASIMAGE \"dots\", \"a\", 2, 2", "ASIMAGE",
       "Graphics error in ASIMAGE: Cannot create texture 'a': " + images_taken("2x2"), "a"},
      {"LOADPNG", kImagesFull, "LOADPNG \"p.png\", \"p\"", "LOADPNG",
       "Graphics error in LOADPNG: Failed to load texture 'p': " + images_taken("16x16"), "p"},
      {"LOADPNG AS SPRITESHEET", kImagesFull, "LOADPNG \"p.png\", \"p\" AS SPRITESHEET(8, 8)", "LOADPNG",
       "Graphics error in LOADPNG: Failed to load sprite sheet 'p': " + images_taken("16x16"), "p"},
      {"TEXTTOIMAGE", kImagesFull, "TEXTTOIMAGE \"Hi\", \"t\", 16", "TEXTTOIMAGE",
       "Graphics error in TEXTTOIMAGE: Cannot make image 't': no room for another ", "t"},
      {"TOSPRITESHEET", "NEWIMAGE 16, 16, 1, \"a\"\nNEWIMAGE 16, 16, 1, \"b\"\nNEWIMAGE 16, 32, 1, \"c\"\n",
       "TOSPRITESHEET \"s\", \"a\", \"b\"", "TOSPRITESHEET",
       "Graphics error in TOSPRITESHEET: Cannot build sprite sheet 's': " + images_taken("32x16"), "s"},
      {"LOADWAV", kSoundsFull, "LOADWAV \"s.wav\", \"b\"", "LOADWAV",
       "Failed to load audio data: no room for a sound of 0.1 MiB decoded: the sounds held take 0.1 MiB of the "
       "0.1 MiB of decoded sound a game may keep (free sounds it no longer needs)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto run = run_with_budgets(kScreen + c.fill + c.statement + "\nPRINT \"after\"\nEND\n", dir(), kSmall,
                                kSoundBudget);
    ASSERT_EQ(run.errors.size(), 1u);
    const nlohmann::json& e = run.errors[0];
    EXPECT_EQ(e.value("keyword", ""), c.keyword);
    EXPECT_TRUE(e.value("message", "").starts_with(c.message)) << e.value("message", "");
    EXPECT_EQ(e.value("line", 0), std::count(c.fill.begin(), c.fill.end(), '\n') + 3);
    // What the engine refused is nowhere: not a layer, not a map, not an image.
    gfx::GfxEngine& engine = run.gfx().engine();
    EXPECT_FALSE(engine.layers().settings.count(4));
    EXPECT_FALSE(engine.layers().tilemap(4));
    if (c.made) {
      EXPECT_EQ(engine.texture_store().image(*c.made), nullptr);
    }
  }
}

// Every way a game gives back what it made (FREE LAYER, RESET LAYERS, END SCENE, FREE IMAGE, FREE WAV)
// makes room at once: a game that fills a budget, gives back and makes again, round after round, is
// never refused.
TEST_F(Budgets, WhatEveryFreeFormGivesBackCountsAgainAtOnce) {
  struct Case {
    const char* what;
    std::string fill, give_back;
  };
  const Case cases[] = {
      {"FREE LAYER", kLayersFull, "FOR L = 1 TO 3\n  FREE LAYER L\nNEXT L\n"},
      {"FREE LAYER of a map's layer",
       "CREATE LAYER 1, 64, 48\nCREATE LAYER 2, 64, 48\nCREATE MAP(\"m.json\") AS LAYER 3\n"
       "IF MAPWIDTH(3) <> 2 THEN FREE LAYER 0\n",
       "FOR L = 1 TO 3\n  FREE LAYER L\nNEXT L\nIF MAPWIDTH(3) <> 0 THEN FREE LAYER 0\n"},
      {"RESET LAYERS", kLayersFull, "RESET LAYERS\n"},
      {"END SCENE of layers", "BEGIN SCENE \"s\"\n" + kLayersFull, "END SCENE\n"},
      {"FREE IMAGE", kImagesFull + "GETIMAGE (0, 0)-(0, 0), \"none\"\n", "FREE IMAGE \"full\"\n"},
      {"FREE IMAGE of a copy", "GETIMAGE (0, 0)-(32, 32), \"full\"\n", "FREE IMAGE \"full\"\n"},
      {"END SCENE of images", "BEGIN SCENE \"s\"\n" + kImagesFull, "END SCENE\n"},
      {"FREE WAV", kSoundsFull, "FREE WAV \"a\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The last GETIMAGE makes nothing but waits for the engine's answer, which comes after every
    // command sent before it: the frees of the last round are done when the count is read.
    std::string source = kScreen + "FOR ROUND = 1 TO 5\n" + c.fill + c.give_back +
                         "NEXT ROUND\nGETIMAGE (0, 0)-(0, 0), \"settled\"\nEND\n";
    auto run = run_with_budgets(source, dir(), kSmall, kSoundBudget);
    EXPECT_TRUE(run.errors.empty()) << run.errors[0].dump();
    EXPECT_LE(run.gfx().engine().layers().held_pixels(), 3072u);
  }
}

// SCALETO on a sprite is the sprite's own size from then on: with the screen open and the playback
// ticks running, a 32 x 16 sprite asked for 64 x 64 is drawn 64 x 64 frame after frame, as SCALE is;
// a full SET SPRITE with SCALETO the same.
TEST_F(Budgets, ASpriteKeepsTheSizeScaleToGaveIt) {
  struct Case {
    const char* what;
    std::string set;
    const char* drawn;  // the sprite's rectangle on the screen
  };
  const Case cases[] = {
      {"SCALETO", "SET SPRITE 1, SCALETO(64, 64)", "dst=10,10,64,64"},
      {"SCALE", "SET SPRITE 1, SCALE(2, 4)", "dst=10,10,64,64"},
      {"SCALETO of a full SET SPRITE", "SET SPRITE 1, 10, 10, \"s\" SCALETO(96, 32)", "dst=10,10,96,32"},
      {"SCALETO, then the ticks of a behaviour", "SET SPRITE 1, SCALETO(64, 64) BEHAVIOR \"still\"",
       "dst=10,10,64,64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string source = "SCREEN 320, 240\nNEWIMAGE 32, 16, 4, \"s\"\nBEHAVIOR \"still\":\n  BVELOCITY 0, 0\nEND BEHAVIOR\n"
                               "SET SPRITE 1, 10, 10, \"s\"\nSHOW SPRITE 1\n" +
                               c.set +
                               "\nT = TIMER\nDO\n  DELAY 20\nLOOP UNTIL TIMER - T > 0.4\nEND\n";
    auto run = run_with_budgets(source, dir(), {});
    ASSERT_TRUE(run.errors.empty()) << run.errors[0].dump();
    // The sprite's draws, in order: the last ones come after many ticks.
    std::vector<std::string> draws;
    for (const std::string& call : run.gfx().renderer().calls)
      if (call.starts_with("draw_texture") && call.find("tag16=1") != std::string::npos) draws.push_back(call);
    ASSERT_GE(draws.size(), 10u);
    for (std::size_t i = draws.size() - 5; i < draws.size(); ++i)
      EXPECT_NE(draws[i].find(c.drawn), std::string::npos) << draws[i];
  }
}

// The statements that now wait for the engine's answer share the frame loop's turns as picture loads
// do: a game that makes many images and layers one after another is answered within a few frames,
// not one frame each.
TEST_F(Budgets, ABurstOfImagesAndLayersSharesTurns) {
  const std::string source =
      "SCREEN 320, 240\nFOR I = 1 TO 200\n  NEWIMAGE 2, 2, 1, \"i\" + STR$(I)\nNEXT I\n"
      "FOR I = 1 TO 60\n  CREATE LAYER I, 8, 8\nNEXT I\nEND\n";
  BudgetedGfxEngine::paced = true;
  auto run = run_with_budgets(source, dir(), {});
  BudgetedGfxEngine::paced = false;
  ASSERT_TRUE(run.errors.empty()) << run.errors[0].dump();
  std::printf("[ figures ] 200 NEWIMAGE and 60 CREATE LAYER at 60 Hz: %d turns\n", run.gfx().turns);
  EXPECT_LT(run.gfx().turns, 260 / 4);
}

// A game that draws every level on three fresh 1920 x 1080 layers and frees the level before's goes on
// past level 40 (it stopped at level 22 while FREE LAYER left the texture counted): the layers never take
// more than two levels' worth.
TEST_F(Budgets, LevelsOfFreshLayersFreedAsTheGameGoesNeverMeetTheBudget) {
  const std::string source =
      "SCREEN 1920, 1080\n"
      "FOR LEVEL = 1 TO 40\n"
      "  BASE = ((LEVEL - 1) MOD 32) * 3 + 1\n"
      "  FOR K = 0 TO 2\n"
      "    CREATE LAYER BASE + K, 1920, 1080\n"
      "    SET LAYER BASE + K\n"
      "    LINE (0, 0)-(1919, 1079), 4, BF\n"
      "  NEXT K\n"
      "  IF LEVEL > 1 THEN\n"
      "    BEFORE = ((LEVEL - 2) MOD 32) * 3 + 1\n"
      "    FOR K = 0 TO 2\n"
      "      FREE LAYER BEFORE + K\n"
      "    NEXT K\n"
      "  END IF\n"
      "  REACHED = LEVEL\n"
      "NEXT LEVEL\n"
      "IF REACHED <> 40 THEN FREE LAYER 0\n"
      "END\n";
  auto run = run_with_budgets(source, dir(), {});
  ASSERT_TRUE(run.errors.empty()) << run.errors[0].dump();
  const std::uint64_t screen = 1920u * 1080u;
  const std::uint64_t most = run.gfx().most_layer_pixels;
  std::printf("[ figures ] 40 levels of three 1920x1080 layers: the layers took at most %llu of %llu pixels, "
              "%llu at the end\n",
              static_cast<unsigned long long>(most), static_cast<unsigned long long>(gfx::kLayerPixelBudget),
              static_cast<unsigned long long>(run.gfx().engine().layers().held_pixels()));
  EXPECT_EQ(most, 6 * screen);  // the level before and the level made (nothing drew on the screen's own)
  EXPECT_EQ(run.gfx().engine().layers().held_pixels(), 3 * screen);
}

}  // namespace
}  // namespace zv::player::loop_testing
