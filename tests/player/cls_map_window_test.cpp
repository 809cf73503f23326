// CLS transitions, tile maps and wrapped layers in the player's window: a wipe caught midway and
// at its end, maps whose tilesets take the GPU pass and the tile-by-tile path, a repeating layer.
#include <sstream>

#include "player_window.h"

namespace zv::player {
namespace {

constexpr Rgb kWipeRed{170, 0, 0};   // palette 4
constexpr Rgb kWipeBlue{0, 0, 170};  // palette 1
constexpr Rgb kWipeBlack{0, 0, 0};

class ClsMapPlayerWindow : public PlayerWindow {
 protected:
  std::string read(const std::string& name) const {
    std::ifstream in(dir_->path() / name);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

TEST_F(ClsMapPlayerWindow, AWipeCoversTheLayerFromTheLeftAndClearsTransitionWhenDone) {
  auto player = start(
      "SCREEN 640, 480\n"
      "CLS 4\n"
      "CLS 1 EFFECT(WIPEX) SPEED 20\n"
      "started$ = TRANSITION$()\n"
      "DO\n"
      "  YIELD\n"
      "LOOP UNTIL TRANSITION$() = \"\"\n"
      "SAVETEXT \"after.txt\", started$ + \"|\" + TRANSITION$() + \"|\"\n"
      "DO\n"
      "  YIELD\n"
      "LOOP\n");
  ASSERT_TRUE(player->started());
  auto midway = wait_for(
      *player, [](const Shot& s) { return s.at(20, 240) == kWipeBlue && s.at(620, 240) == kWipeRed; });
  ASSERT_TRUE(midway) << "no half-wiped frame appeared; stderr:\n" << player->err();
  // One edge runs from top to bottom: every row is wiped to the same column.
  int edge = 0;
  while (edge < 640 && midway->at(edge, 240) == kWipeBlue) ++edge;
  ASSERT_GT(edge, 0);
  ASSERT_LT(edge, 640);
  for (int y : {0, 100, 479}) {
    EXPECT_EQ(midway->at(edge - 1, y), kWipeBlue) << y;
    EXPECT_EQ(midway->at(edge, y), kWipeRed) << y;
  }

  auto done = wait_for(
      *player,
      [&](const Shot& s) {
        return s.at(620, 240) == kWipeBlue && s.at(639, 479) == kWipeBlue && !read("after.txt").empty();
      },
      std::chrono::seconds(120));
  ASSERT_TRUE(done) << "the wipe did not finish; stderr:\n" << player->err();
  EXPECT_EQ(done->at(0, 0), kWipeBlue);
  EXPECT_EQ(read("after.txt"), "WIPEX||");
}

// Tile k (0-based) of a tileset holds the pixel (4 k + 3, 16 sx, 16 sy) at (sx, sy) inside it.
Rgb map_tile_pixel(int k, int sx, int sy) {
  return Rgb{static_cast<std::uint8_t>(4 * k + 3), static_cast<std::uint8_t>(16 * sx),
             static_cast<std::uint8_t>(16 * sy)};
}

TEST_F(ClsMapPlayerWindow, MapsShowTheirTilesetsPixelsOnBothPaths) {
  // 256 pixels wide: the GPU pass; 1024 wide: split into pieces, so the map goes tile by tile.
  for (std::uint32_t tileset_width : {256u, 1024u}) {
    SCOPED_TRACE("tileset " + std::to_string(tileset_width) + " pixels wide");
    const int tiles = static_cast<int>(tileset_width / 16);
    write_png(dir_->path() / "tiles.png", tileset_width, 16, [](std::uint32_t x, std::uint32_t y) {
      return map_tile_pixel(static_cast<int>(x / 16), static_cast<int>(x % 16), static_cast<int>(y));
    });
    std::ostringstream map;
    map << R"({"mapWidth": 40, "mapHeight": 30, "tileWidth": 16, "tileHeight": 16, "tileset": "tiles.png",)"
        << R"( "layers": [{"data": [)";
    for (int y = 0; y < 30; ++y) {
      map << (y ? ", [" : "[");
      for (int x = 0; x < 40; ++x)
        map << (x ? ", " : "") << ((x * 7 + y * 3) % tiles + 1) * (x == 3 && y == 2 ? 0 : 1);
      map << "]";
    }
    map << "]}]}";
    std::ofstream(dir_->path() / "map.json") << map.str();
    auto player = start(
        "SCREEN 640, 480\n"
        "CREATE MAP(\"map.json\") AS LAYER 1\n"
        "DO\n"
        "  YIELD\n"
        "LOOP\n");
    ASSERT_TRUE(player->started());
    auto shot = wait_for(*player, [](const Shot& s) { return s.at(5, 9) == map_tile_pixel(0, 5, 9); });
    ASSERT_TRUE(shot) << "no frame with the map appeared; stderr:\n" << player->err();
    for (int y = 0; y < 30; y += 7)
      for (int x = 0; x < 40; x += 3) {
        const int k = (x * 7 + y * 3) % tiles;
        EXPECT_EQ(shot->at(x * 16 + 5, y * 16 + 9), map_tile_pixel(k, 5, 9)) << "cell " << x << "," << y;
        EXPECT_EQ(shot->at(x * 16 + 15, y * 16), map_tile_pixel(k, 15, 0)) << "cell " << x << "," << y;
      }
    EXPECT_EQ(shot->at(3 * 16 + 8, 2 * 16 + 8), kWipeBlack) << "tile 0 leaves its cell empty";
    player.reset();
  }
}

TEST_F(ClsMapPlayerWindow, AWrappedLayerRepeatsAsItScrolls) {
  auto player = start(
      "SCREEN 640, 480\n"
      "CREATE LAYER 1, 640, 480\n"
      "SET LAYER 1, WRAPX\n"
      "LINE (0, 0)-(99, 479), 4, BF\n"
      "LINE (100, 0)-(639, 479), 1, BF\n"
      "SET SCROLL 600, 0\n"
      "DO\n"
      "  YIELD\n"
      "LOOP\n");
  ASSERT_TRUE(player->started());
  // Screen x 0..39 shows the layer's columns 600..639, and from 40 on the layer starts over.
  auto shot = wait_for(*player, [](const Shot& s) { return s.at(90, 240) == kWipeRed; });
  ASSERT_TRUE(shot) << "the layer did not repeat; stderr:\n" << player->err();
  EXPECT_EQ(shot->at(39, 240), kWipeBlue);
  EXPECT_EQ(shot->at(40, 0), kWipeRed);
  EXPECT_EQ(shot->at(139, 479), kWipeRed);
  EXPECT_EQ(shot->at(140, 240), kWipeBlue);
  EXPECT_EQ(shot->at(639, 240), kWipeBlue);
}

}  // namespace
}  // namespace zv::player
