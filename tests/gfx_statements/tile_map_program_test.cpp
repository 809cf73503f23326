// CREATE MAP, FOR MAPDATA, the map builtins and the GAMEPAD statements as programs use them.
#include <gtest/gtest.h>

#include <fstream>

#include "builtins/builtin_row.h"
#include "interpreter/builtin_catalogue.h"
#include "gfx/channel.h"
#include "gfx_statements/tile_map_statements.h"
#include "graphics_program.h"
#include "interpreter/graphics_records.h"
#include "interpreter/tile_maps.h"

namespace zv::gfx_statements {
namespace {

using testing::GraphicsProgramTest;
using testing::GraphicsRun;
using testing::refuse_request;

// Registers the map builtins in the run's function registry.
void register_map_builtins(interpreter::Interpreter& in) {
  builtins::register_rows(in.functions(), interpreter::map_builtins());
}

// 4 x 3 tiles of 32 x 16 pixels; a second tile layer; metadata on two cells.
const char* const kLevel = R"({
  "width": 4, "height": 3, "tileWidth": 32, "tileHeight": 16, "tileset": "tiles.png",
  "layers": [
    {"name": "ground", "data": [1, 2, 0, -5,  4, 5, 6, 7,  8, 9, 10, 11]},
    {"name": "top", "tiles": [[20, 21]]},
    {"layerType": "metadata", "data": ["", "door", "", "",  "", "", "", "",  "", "", "", "exit"]}
  ],
  "tilesetAnimations": [{"baseTile": 3, "frames": [3, 4]}]
})";

class MapProgram : public GraphicsProgramTest {
 protected:
  void SetUp() override {
    GraphicsProgramTest::SetUp();
    write("maps/level.json", kLevel);
  }
  // The engine makes every map's layer; other requests are refused.
  GraphicsRun run(const std::string& source, const std::function<void(interpreter::Interpreter&)>& setup = {}) {
    return GraphicsProgramTest::run(source, setup, [](const gfx::GfxCommand& c) {
      return c.is<gfx::GfxCommand::CreateLayer>() ? gfx::GfxEvent(gfx::GfxEvent::Ack{}) : refuse_request(c);
    });
  }
  // The layers asked for, in order.
  static std::vector<gfx::GfxCommand::CreateLayer> layers_asked(const GraphicsRun& r) {
    std::vector<gfx::GfxCommand::CreateLayer> out;
    for (const auto& c : r.requests)
      if (const auto* l = c.get<gfx::GfxCommand::CreateLayer>()) out.push_back(*l);
    return out;
  }
};

TEST_F(MapProgram, QueriesAnswerTheLoadedMapAndTheirDefaults) {
  auto r = run(
      "CREATE MAP(\"maps/level.json\") AS LAYER 258, WRAPX\n"
      // size, and a layer without a map
      "PRINT MAPWIDTH(2)\nPRINT MAPHEIGHT(2)\nPRINT MAPWIDTH(7)\nPRINT MAPHEIGHT(7)\n"
      // tiles: stored minus 1; stored 0, missing and negative positions -1; the second tile layer;
      // the layer taken modulo 256; the current layer (2) when the layer is not given
      "PRINT MAPTILE(1, 0, 2)\nPRINT MAPTILE(2, 0, 2)\nPRINT MAPTILE(3, 0, 2)\nPRINT MAPTILE(0, 0, 2, "
      "1)\nPRINT MAPTILE(1, 0, 2, 1)\n"
      "PRINT MAPTILE(3, 2, 258)\nPRINT MAPTILE(-1, 0)\nPRINT MAPTILE(4, 0)\nPRINT MAPTILE(3)\n"
      "PRINT MAPTILE(0, 0, 2, -1)\nPRINT MAPTILE(0, 0, 7)\nPRINT MAPTILE(3, 1)\n"
      // metadata
      "PRINT MAPMETA$(1, 0, 2)\nPRINT MAPMETA$(3, 2)\nPRINT \"[\" + MAPMETA$(0, 0) + \"]\"\n"
      "PRINT \"[\" + MAPMETA$(9, 9) + MAPMETA$(1) + MAPMETA$(1, 0, 7) + \"]\"\n"
      // pixel positions to tiles: truncation toward zero; no map or no argument gives 0
      "PRINT MAPTILEX(100)\nPRINT MAPTILEY(40, 2)\nPRINT MAPWORLDTILEX(-10)\nPRINT MAPWORLDTILEX(-40, 2)\n"
      "PRINT MAPWORLDTILEY(-33)\nPRINT MAPTILEX(100, 7)\nPRINT MAPTILEX()\nPRINT MAPWORLDTILEY()\n",
      [](interpreter::Interpreter& in) {
        register_map_builtins(in);
        in.set_current_layer(2);
      });
  EXPECT_TRUE(r.errors.empty()) << r.errors.front().dump();
  EXPECT_EQ(r.printed,
            "4\n3\n0\n0\n"
            "1\n-1\n-1\n19\n20\n10\n-1\n-1\n-1\n-1\n-1\n6\n"
            "door\nexit\n[]\n[]\n"
            "3\n2\n0\n-1\n-2\n0\n0\n0\n");

  const auto layers = layers_asked(r);
  ASSERT_EQ(layers.size(), 1u);
  EXPECT_EQ(layers[0].id, 2);
  const auto maps = r.sent<gfx::GfxCommand::CreateTilemap>();
  ASSERT_EQ(maps.size(), 1u);
  EXPECT_EQ(maps[0].layer_id, 2);
  EXPECT_EQ(maps[0].tiles, (std::vector<std::int32_t>{1, 2, 0, -5, 4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(maps[0].tileset, "tiles.png");
  EXPECT_EQ(maps[0].speed_fps, 60.0f);
  EXPECT_TRUE(maps[0].wrap_x);
  EXPECT_FALSE(maps[0].wrap_y);
  EXPECT_EQ(maps[0].animations.size(), 1u);
}

TEST_F(MapProgram, IndexSpeedAndWrapOptionsReachTheEngine) {
  auto r = run("CREATE MAP(\"maps/level.json\", 1) AS LAYER 3, SPEED 7.5, WRAPY\nPRINT MAPTILE(1, 0, 3)\n",
               register_map_builtins);
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(r.printed, "20\n");
  const auto maps = r.sent<gfx::GfxCommand::CreateTilemap>();
  ASSERT_EQ(maps.size(), 1u);
  EXPECT_EQ(maps[0].tiles, (std::vector<std::int32_t>{20, 21}));
  EXPECT_EQ(maps[0].speed_fps, 7.5f);
  EXPECT_FALSE(maps[0].wrap_x);
  EXPECT_TRUE(maps[0].wrap_y);
}

// END SCENE takes a map's layer and the map with it: after the scene every query answers as for a
// layer without a map (its scroll offset gone too, as FREE LAYER does), and a map made in scene after
// scene is counted once in the budget of all maps (the room left holds one such map, not two).
TEST_F(MapProgram, EndSceneTakesTheMapWithItsLayer) {
  write("maps/hundred.json", R"({"width": 100, "height": 100, "layers": [{"data": [7]}]})");
  auto fill_budget = [](interpreter::Interpreter& in) {
    register_map_builtins(in);
    interpreter::TilemapInfo filler;  // costs its drawn grid, width x height
    filler.width = 1;
    filler.height = static_cast<std::uint32_t>(interpreter::kMaxRunMapTiles - 25000);
    ASSERT_TRUE(in.graphics().tile_maps.store(9, std::move(filler)).ok());
  };
  auto r = run(
      "FOR I = 1 TO 4\n  BEGIN SCENE \"level\"\n    CREATE MAP(\"maps/hundred.json\") AS LAYER 2\n"
      "    SET LAYER 2\n    SET SCROLL 32, 0\n    PRINT MAPWIDTH(2); MAPTILE(0, 0, 2); MAPTILEX(0, 2)\n  END SCENE\nNEXT\n"
      "PRINT MAPWIDTH(2); MAPHEIGHT(2); MAPTILE(0, 0, 2); MAPTILEX(0, 2); \"[\" + MAPMETA$(0, 0, 2) + \"]\"\n"
      "N = 0\nFOR MAPDATA LAYER 2 (0, 0)-(9, 9) AS x, y, d\n  N = N + 1\nNEXT MAPDATA\nPRINT N; GETSCROLL(2)\n"
      // FREE LAYER takes the same away
      "CREATE MAP(\"maps/hundred.json\") AS LAYER 3\nSET LAYER 3\nSET SCROLL 48, 0\nPRINT GETSCROLL(3)\n"
      "FREE LAYER 3\nPRINT MAPWIDTH(3); GETSCROLL(3)\n",
      fill_budget);
  ASSERT_TRUE(r.errors.empty()) << r.errors[0];
  EXPECT_EQ(r.printed, "100 6 2\n100 6 2\n100 6 2\n100 6 2\n0 0 -1 0 []\n0 (0, 0)\n(48, 0)\n0 (0, 0)\n");
  EXPECT_EQ(r.sent<gfx::GfxCommand::DestroyLayer>().size(), 4u);
}

TEST_F(MapProgram, LoadFailuresEndTheRunWithAGraphicsError) {
  write("bad.json", "{\"width\": 4, \"layers\": [");
  struct Case {
    const char* statement;
    const char* message_prefix;
  };
  const Case cases[] = {
      {"CREATE MAP(\"bad.json\") AS LAYER 1",
       "Graphics error in CREATE MAP: Failed to parse map JSON 'bad.json': parse error at line 1, column 25"},
      {"CREATE MAP(\"missing.json\") AS LAYER 1",
       "Graphics error in CREATE MAP: Failed to read map file 'missing.json': "},
      {"CREATE MAP(\"maps/level.json\", 2) AS LAYER 1",
       "Graphics error in CREATE MAP: Map layer index 2 not found in map data (only 2 tile layers)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    auto r = run(std::string(c.statement) + "\nPRINT \"after\"\n");
    ASSERT_EQ(r.errors.size(), 1u);
    const std::string message = r.errors[0]["message"];
    EXPECT_EQ(message.rfind(c.message_prefix, 0), 0u) << message;
    EXPECT_EQ(r.errors[0]["line"], 1);
    EXPECT_EQ(r.printed, "");
    EXPECT_TRUE(r.sent<gfx::GfxCommand::CreateTilemap>().empty());
  }
}

TEST_F(MapProgram, ForMapDataVisitsNamedCellsOrEveryCellWithATile) {
  auto r =
      run("CREATE MAP(\"maps/level.json\") AS LAYER 2\n"
          "FOR MAPDATA LAYER 2 (3, 2)-(0, 0) AS x, y, d\n  PRINT d\n  PRINT x\n  PRINT y\nNEXT MAPDATA\n"
          "n = 0\n"
          "FOR MAPDATA (1, 1)-(9, 9) AS x, y, d, t\n  n = n + 1\n  PRINT t\nNEXT MAPDATA\n"
          "PRINT n\n"
          "FOR MAPDATA (0, 0)-(3, 2) AS x, y, d, t\n  PRINT \"first\"\n  EXIT FOR\nNEXT MAPDATA\n"
          "FOR MAPDATA LAYER 5 (0, 0)-(3, 2) AS x, y, d, t\n  PRINT \"never\"\nNEXT MAPDATA\n"
          "PRINT \"done\"\n",
          [](interpreter::Interpreter& in) { in.set_current_layer(2); });
  EXPECT_TRUE(r.errors.empty()) << r.errors.front().dump();
  EXPECT_EQ(r.printed,
            "door\n1\n0\n"
            "exit\n3\n2\n"
            "5\n6\n7\n9\n10\n11\n6\n"
            "first\ndone\n");
}

// At the top level the loop's variables are the program's own: a later assignment is read back.
TEST_F(MapProgram, ForMapDataAtTheTopLevelSetsTheProgramsVariables) {
  auto r = run(
      "CREATE MAP(\"maps/level.json\") AS LAYER 2\nx = 99\nSUB Show()\n  PRINT x\nEND SUB\n"
      "FOR MAPDATA LAYER 2 (3, 2)-(0, 0) AS x, y, d\n  CALL Show()\nNEXT MAPDATA\nx = 5\nPRINT x\n",
      [](interpreter::Interpreter& in) { in.set_current_layer(2); });
  EXPECT_TRUE(r.errors.empty()) << r.errors.front().dump();
  EXPECT_EQ(r.printed, "1\n3\n5\n");
}

TEST_F(MapProgram, ForMapDataNeedsARange) {
  auto r = run("r = 5\nFOR MAPDATA r AS x, y, d\n  PRINT d\nNEXT MAPDATA\nPRINT \"after\"\n");
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0]["message"], "Expected range expression (x1,y1)-(x2,y2)");
  EXPECT_EQ(r.printed, "");
}

TEST_F(MapProgram, TheTilesetIsUploadedUnderItsWrittenNameFromTheMapsFolder) {
  write("maps/tiles.png", "tile bytes");
  auto r = run("CREATE MAP(\"maps/level.json\") AS LAYER 1\n");
  EXPECT_TRUE(r.errors.empty());
  std::vector<gfx::GfxCommand::LoadSpriteSheet> sheets;
  for (const auto& q : r.requests)
    if (const auto* s = std::get_if<gfx::GfxCommand::LoadSpriteSheet>(&q.v)) sheets.push_back(*s);
  ASSERT_EQ(sheets.size(), 1u);
  const auto* sheet = &sheets[0];
  EXPECT_EQ(sheet->name, "tiles.png");
  // A local file's bytes, never Base64.
  EXPECT_EQ(sheet->data, std::nullopt);
  ASSERT_NE(sheet->local, nullptr);
  EXPECT_EQ(std::string(sheet->local->file.begin(), sheet->local->file.end()), "tile bytes");
  EXPECT_EQ(sheet->frame_width, 32u);
  EXPECT_EQ(sheet->frame_height, 16u);
  // The refused upload only warns: the map is still sent.
  EXPECT_EQ(r.sent<gfx::GfxCommand::CreateTilemap>().size(), 1u);
}

TEST_F(MapProgram, ScreenPositionsFollowTheCurrentLayersScroll) {
  auto r =
      run("CREATE MAP(\"maps/level.json\") AS LAYER 0\n"
          "PRINT GETSCROLL()\nPRINT MAPTILEX(100)\n"
          "SET SCROLL 50, -20\n"
          "PRINT GETSCROLL()\nPRINT GETSCROLL(0)\nPRINT GETSCROLL(256)\nPRINT GETSCROLL(3)\n"
          "PRINT MAPTILEX(100)\nPRINT MAPTILEY(3)\nPRINT MAPWORLDTILEX(100)\n",
          register_map_builtins);
  EXPECT_TRUE(r.errors.empty()) << r.errors.front().dump();
  EXPECT_EQ(r.printed, "(0, 0)\n3\n(50, -20)\n(50, -20)\n(50, -20)\n(0, 0)\n4\n-1\n3\n");
}

TEST_F(GraphicsProgramTest, MutationPointsPreferTheEnginesListOfARegisteredMutation) {
  auto r = run(
      "PRINT MUTATIONCOUNT(M)\nPRINT MUTATIONPOINTX(M, 1)\nPRINT MUTATIONPOINTY(M, 1)\nPRINT "
      "MUTATIONPOINTX(M, 0)\n"
      "PRINT MUTATIONPOINTX(M, 2)\nPRINT MUTATIONPOINTX(M, -1)\n"
      "PRINT MUTATIONCOUNT(N)\nPRINT MUTATIONPOINTY(N, 0)\nPRINT MUTATIONPOINTY(N, 1)\n"
      "PRINT MUTATIONCOUNT(5)\nPRINT MUTATIONPOINTX(\"M\", 0)\n",
      [](interpreter::Interpreter& in) {
        register_map_builtins(in);
        in.set_variable("M", core::Value(core::Mutation{{{1, 2}}, "M", true}));
        in.set_variable("N", core::Value(core::Mutation{{{3, 4}}, "N", false}));
        interpreter::apply_engine_event(in.graphics(),
                                        gfx::GfxEvent(gfx::GfxEvent::MutationUpdate{"M", {{5, 6}, {7, 8}}}));
        interpreter::apply_engine_event(in.graphics(),
                                        gfx::GfxEvent(gfx::GfxEvent::MutationUpdate{"N", {{9, 9}, {9, 9}}}));
      });
  EXPECT_TRUE(r.errors.empty()) << r.errors.front().dump();
  // Reading M gives the engine's two points, so MUTATIONCOUNT counts them.
  EXPECT_EQ(r.printed, "2\n7\n8\n5\n0\n0\n1\n4\n0\n0\n0\n");
}

TEST_F(GraphicsProgramTest, GamepadStatementsSendTheirCommandsUnbracketed) {
  auto r =
      run("GAMEPAD ON\nGAMEPAD ON\nGAMEPAD OFF\n"
          "GAMEPAD MAP \"a\", \"space\"\nGAMEPAD MAP 1, 2.5\nGAMEPAD MAP \"\", \"stra\xc3\x9f"
          "e\"\n");
  EXPECT_TRUE(r.errors.empty());
  std::vector<std::string> seen;
  for (const auto& c : r.commands) {
    if (const auto* v = std::get_if<gfx::GfxCommand::VirtualGamepadVisible>(&c.v))
      seen.push_back(v->visible ? "on" : "off");
    else if (const auto* m = std::get_if<gfx::GfxCommand::GamepadMapButton>(&c.v))
      seen.push_back(m->button + "=" + m->key);
    else
      seen.push_back("other command " + std::to_string(c.tag()));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"on", "on", "off", "A=SPACE", "1=2.5", "=STRASSE"}));
  // The only request is the default screen every run opens before its first statement.
  ASSERT_EQ(r.requests.size(), 1u);
  EXPECT_TRUE(r.requests[0].is<gfx::GfxCommand::CreateWindow>());
}

}  // namespace
}  // namespace zv::gfx_statements
