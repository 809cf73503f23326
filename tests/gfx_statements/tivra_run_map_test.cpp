// End-to-end: a game folder with a tile map, run by the tivra-run binary.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/game_folder.h"

namespace zv {
namespace {

// Runs small games through the tivra-run binary with a tile map on a layer, once with a good map
// file and once with a malformed one. Each test writes the map first, because the game opens it by
// that same relative path, then checks standard output and searches standard error.
class TivraRunMap : public testing::GameFolderTest {};

TEST_F(TivraRunMap, MapQueriesAnswerFromTheLoadedFile) {
  write("maps/town.json", R"({"mapWidth": 5, "mapHeight": 2, "tilewidth": 20, "tileheight": 10,
    "layers": [{"data": [[1, 2, 3, 4, 5], [6, 7, 8, 9, 10]]},
               {"type": "metadata", "metaData": [["", "", "shop"], ["well"]]}]})");
  auto r = run_game(
      "CREATE MAP(\"maps/town.json\") AS LAYER 1\n"
      "PRINT MAPWIDTH(1)\nPRINT MAPHEIGHT(1)\nPRINT MAPTILE(4, 1, 1)\nPRINT MAPTILE(5, 1, 1)\n"
      "PRINT MAPMETA$(2, 0, 1)\nPRINT MAPMETA$(0, 1, 1)\nPRINT MAPTILEX(45, 1)\nPRINT MAPWORLDTILEY(19, 1)\n"
      "PRINT MAPWIDTH(2)\nPRINT MAPTILE(0, 0)\nPRINT MAPTILEX(45)\nPRINT \"[\" + MAPMETA$(2, 0) + \"]\"\n"
      "PRINT GETSCROLL(1)\n"
      "FOR MAPDATA LAYER 1 (0, 0)-(4, 1) AS x, y, d\n  PRINT d\nNEXT MAPDATA\n");
  EXPECT_EQ(r.exit_code, 0);
  // Tiles are 20x10, so x 45 falls in column 2 and y 19 in row 1. Column 4, row 1 holds 10 in the
  // file but reads as 9, one less; column 5 is past the edge and reads -1.
  EXPECT_EQ(r.out, "5\n2\n9\n-1\nshop\nwell\n2\n1\n0\n-1\n0\n[]\n(0, 0)\nshop\nwell\n");
  EXPECT_NE(r.err.find("[GraphicsBus] Map loaded: 5x2 tiles, 1 tile layers, 0 animations\n"),
            std::string::npos)
      << r.err;
}

TEST_F(TivraRunMap, AMalformedMapFileEndsTheRunWithItsError) {
  write("maps/broken.json", "{\"width\": 5,\n \"layers\": [1, 2,]}");
  auto r = run_game("CREATE MAP(\"maps/broken.json\") AS LAYER 1\nPRINT \"not reached\"\n");
  EXPECT_EQ(r.out, "");
  const auto start = r.err.find("{\"");
  ASSERT_NE(start, std::string::npos) << r.err;
  auto report = nlohmann::json::parse(r.err.substr(start, r.err.find('\n', start) - start));
  const std::string message = report["message"];
  EXPECT_EQ(message.rfind("Graphics error in CREATE MAP: Failed to parse map JSON 'maps/broken.json': "
                          "parse error at line 2, column ",
                          0),
            0u)
      << message;
  EXPECT_EQ(report["line"], 1);
}

}  // namespace
}  // namespace zv
