// The tile-map reader and the map store: how documents become grids, what the queries answer, and what
// a map load sends to the engine.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "builtins/filesystem.h"
#include "interpreter/tile_maps.h"
#include "support/bounded.h"
#include "support/fuzz_mutator.h"
#include "support/game_names.h"
#include "util/temp_dir.h"
#include "util/text.h"

namespace zv::interpreter {
namespace {

using Grid = TileGrid;
using Meta = std::map<std::pair<std::uint32_t, std::uint32_t>, std::string>;

TilemapDocument parse_ok(const std::string& text) {
  auto r = parse_tilemap(text, "m.json");
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? std::move(r).value() : TilemapDocument{};
}

struct GridCase {
  const char* what;
  const char* json;
  std::vector<Grid> tile_layers;
};

class TileGrids : public ::testing::TestWithParam<GridCase> {};

TEST_P(TileGrids, BuildsTheTileLayers) {
  const auto doc = parse_ok(GetParam().json);
  EXPECT_EQ(doc.info.tile_layers, GetParam().tile_layers);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, TileGrids,
    ::testing::Values(
        GridCase{"flat data is cut into rows; a short array pads with 0",
                 R"({"width":3,"height":2,"layers":[{"data":[1,2,3,4]}]})",
                 {{{1, 2, 3}, {4, 0, 0}}}},
        GridCase{"data given as rows keeps the rows as written, not fitted to the map",
                 R"({"width":3,"height":3,"layers":[{"data":[[1,2],[3,4,5,6],[],"x"]}]})",
                 {{{1, 2}, {3, 4, 5, 6}, {}, {}}}},
        GridCase{"tiles wins over data",
                 R"({"width":2,"height":1,"layers":[{"tiles":[[7,8]],"data":[1,2]}]})",
                 {{{7, 8}}}},
        GridCase{
            "integer rule: fractions, exponents, strings and huge numbers give 0; low 32 bits kept",
            R"({"width":7,"height":1,"layers":[{"data":[3.0,-1.0,-1,"5",1e2,9223372036854775808,4294967297]}]})",
            {{{0, 0, -1, 0, 0, 0, 1}}}},
        GridCase{"a layer without tiles or data, and a non-object layer, are width x height zeros",
                 R"({"width":2,"height":2,"layers":[{"name":"empty"}, 5]})",
                 {{{0, 0}, {0, 0}}, {{0, 0}, {0, 0}}}},
        GridCase{"an empty flat data array is zeros",
                 R"({"width":1,"height":2,"layers":[{"data":[]}]})",
                 {{{0}, {0}}}},
        GridCase{"no layers key, and a top level that is not an object, give no tile layer",
                 R"({"width":2,"height":2})",
                 {}},
        GridCase{"metadata layers are not tile layers; a lowercase metadata key alone does not make one",
                 R"({"width":1,"height":1,"layers":[{"type":"metadata","data":["a"]},{"metaData":[]},)"
                 R"({"metadata":[["b"]],"data":[4]},{"layerType":"Metadata","data":[6]}]})",
                 {{{4}}, {{6}}}}));

TEST(TilemapReader, SizesTilesetAndAnimations) {
  struct Case {
    const char* json;
    std::uint32_t width, height, tile_width, tile_height;
  };
  const Case cases[] = {
      {R"({"mapWidth":4,"width":9,"mapHeight":3,"tileWidth":8,"tileheight":32})", 4, 3, 8, 32},
      // The first name present is used even when its value does not count.
      {R"({"mapWidth":"4","width":9,"height":-2,"tileWidth":"8","tileHeight":1.5})", 0, 0, 16, 16},
      {R"({"width":4294967301,"height":1,"tileWidth":0})", 5, 1, 0, 16},
      {R"([1,2,3])", 0, 0, 16, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto doc = parse_ok(c.json);
    EXPECT_EQ(doc.info.width, c.width);
    EXPECT_EQ(doc.info.height, c.height);
    EXPECT_EQ(doc.info.tile_width, c.tile_width);
    EXPECT_EQ(doc.info.tile_height, c.tile_height);
  }

  EXPECT_EQ(parse_ok(R"({"tileset":"a.png","tilesets":[{"image":"b.png"}]})").tileset, "a.png");
  EXPECT_EQ(parse_ok(R"({"tileset":7,"tilesets":[{"image":"b.png"}]})").tileset, "b.png");
  EXPECT_EQ(parse_ok(R"({"tilesets":[{"image":3}]})").tileset, std::nullopt);
  EXPECT_EQ(parse_ok(R"({"tilesets":[]})").tileset, std::nullopt);

  const auto anims =
      parse_ok(R"({"tilesetAnimations":[{"baseTile":5,"frames":[5,6,"x",7.5,8],"frameTime":90},)"
               R"({"baseTile":9},{"frames":[1]},"junk",{"frames":[],"frameTime":-3}]})")
          .animations;
  ASSERT_EQ(anims.size(), 3u);
  EXPECT_EQ(anims[0].base_tile, 5u);
  EXPECT_EQ(anims[0].frames, (std::vector<std::int32_t>{5, 6, 8}));
  EXPECT_EQ(anims[0].frame_time_ms, 90u);
  EXPECT_EQ(anims[1].base_tile, 0u);
  EXPECT_EQ(anims[1].frame_time_ms, 200u);
  EXPECT_TRUE(anims[2].frames.empty());
  EXPECT_EQ(anims[2].frame_time_ms, 200u);
}

TEST(TilemapReader, MergesMetadataLayersLaterWinsEmptyNeverErases) {
  const auto doc = parse_ok(R"({"width":3,"height":2,"layers":[
      {"layerType":"metadata","data":["door","","key", "", "x"]},
      {"metaData":[["", "gem"], ["wall", 5, "", "outside"]]},
      {"type":"metadata","metadata":"not an array","data":[["", "", "chest"], [], ["beyond"]]},
      {"type":"metadata","name":"no source"}]})");
  EXPECT_EQ(doc.info.metadata,
            (Meta{{{0, 0}, "door"}, {{0, 1}, "gem"}, {{0, 2}, "chest"}, {{1, 0}, "wall"}, {{1, 1}, "x"}}));
  EXPECT_TRUE(doc.info.tile_layers.empty());

  EXPECT_TRUE(is_metadata_layer(nlohmann::json::parse(R"({"type":"tiles","metaData":1})")));
  EXPECT_FALSE(is_metadata_layer(nlohmann::json::parse(R"({"type":"metadata2"})")));
  EXPECT_TRUE(is_tile_layer(nlohmann::json::parse("[1]")));
}

TEST(TilemapReader, RefusesTextThatIsNotJsonAndOversizedMaps) {
  auto bad = parse_tilemap("{\"width\": 3,", "maps/one.json");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().rfind("Failed to parse map JSON 'maps/one.json': ", 0), 0u) << bad.error();
  EXPECT_NE(bad.error().find("line 1"), std::string::npos) << bad.error();
  EXPECT_EQ(bad.error().find("[json.exception"), std::string::npos) << bad.error();

  auto huge = parse_tilemap(R"({"width":100000,"height":100000,"layers":[{"data":[]}]})", "big.json");
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error(), "Map size 100000x100000 is too large (at most 16777216 tiles)");
  EXPECT_TRUE(parse_tilemap(R"({"width":4096,"height":4096})", "edge.json").ok());
}

// A run that ends while a long map is read: the read gives up at the next check, in the reckoning
// (none answered "go on") or in the parse after it (the reckoning of this map asks 24 times), and is
// not asked again; asked and never told to stop, the same map reads.
TEST(TilemapReader, ReadingStopsWhenTheRunEnds) {
  std::string text = R"({"width":1,"height":1,"layers":[{"data":[0)";
  for (int i = 0; i < 100'000; ++i) text += ",0";
  text += "]}]}";
  for (const int after : {0, 30}) {
    int asked = 0;
    auto r = parse_tilemap(text, "long.json", [&] { return ++asked > after; });
    ASSERT_FALSE(r.ok()) << after;
    EXPECT_EQ(r.error(), "Map load of 'long.json' stopped: the run is ending");
    EXPECT_EQ(asked, after + 1);
  }
  EXPECT_TRUE(parse_tilemap(text, "long.json", [] { return false; }).ok());
}

// A map of 4 x 3 tiles of 16 x 8 pixels, two tile layers and a little metadata.
TilemapInfo sample_map() {
  TilemapInfo m;
  m.width = 4;
  m.height = 3;
  m.tile_width = 16;
  m.tile_height = 8;
  m.tile_layers = {{{1, 0, 2, -4}, {5, 6}, {}}, {{9}}};
  m.metadata = {{{0, 1}, "start"}, {{2, 3}, "exit"}};
  return m;
}

TEST(TileMapQueries, AnswerFromTheStoredCopy) {
  TileMaps maps;
  ASSERT_TRUE(maps.store(2, sample_map()).ok());
  EXPECT_EQ(maps.map_size(2), (std::pair<std::uint32_t, std::uint32_t>{4, 3}));
  EXPECT_EQ(maps.map_size(1), std::nullopt);

  EXPECT_EQ(maps.map_tile(2, 0, 0, 0), 1);
  EXPECT_EQ(maps.map_tile(2, 3, 0, 0), -4);
  EXPECT_EQ(maps.map_tile(2, 0, 0, 1), 9);
  EXPECT_EQ(maps.map_tile(2, 2, 1, 0), std::nullopt);  // short row
  EXPECT_EQ(maps.map_tile(2, 0, 2, 0), std::nullopt);  // empty row
  EXPECT_EQ(maps.map_tile(2, -1, 0, 0), std::nullopt);
  EXPECT_EQ(maps.map_tile(2, 0, 0, 2), std::nullopt);
  EXPECT_EQ(maps.map_tile(3, 0, 0, 0), std::nullopt);

  EXPECT_EQ(maps.map_meta(2, 1, 0), (std::pair<std::string, bool>{"start", true}));
  EXPECT_EQ(maps.map_meta(2, 0, 0), (std::pair<std::string, bool>{"", true}));
  EXPECT_EQ(maps.map_meta(2, 4, 0), (std::pair<std::string, bool>{"", false}));
  EXPECT_EQ(maps.map_meta(2, 0, -1), (std::pair<std::string, bool>{"", false}));
  EXPECT_EQ(maps.map_meta(0, 1, 0), (std::pair<std::string, bool>{"", false}));
}

TEST(TileMapQueries, MapDataVisitsTheClippedRectangleInEitherCornerOrder) {
  TileMaps maps;
  ASSERT_TRUE(maps.store(0, sample_map()).ok());
  const std::vector<MapDataEntry> all{{"", 0, 0, 1}, {"start", 1, 0, 0}, {"", 2, 0, 2},
                                      {"", 0, 1, 5}, {"", 1, 1, 6},      {"exit", 3, 2, -1}};
  EXPECT_EQ(maps.map_data(0, 0, 0, 5, 5), all);
  EXPECT_EQ(maps.map_data(0, 5, 5, 0, 0), all);
  EXPECT_EQ(maps.map_data(0, -10, -10, 100, 100), all);
  EXPECT_EQ(maps.map_data(0, 1, 1, 3, 2), (std::vector<MapDataEntry>{{"", 1, 1, 6}, {"exit", 3, 2, -1}}));
  EXPECT_TRUE(maps.map_data(0, 5, 5, 9, 9).empty());
  EXPECT_TRUE(maps.map_data(7, 0, 0, 5, 5).empty());
}

TEST(TileMapQueries, PixelPositionsToTilesTruncateTowardZeroAndAddTheScroll) {
  TileMaps maps;
  TilemapInfo m = sample_map();
  m.tile_width = 32;
  ASSERT_TRUE(maps.store(1, m).ok());
  auto scroll = [](std::pair<std::int32_t, std::int32_t> s) { return [s](std::uint8_t) { return s; }; };
  using P = std::pair<std::int32_t, std::int32_t>;
  EXPECT_EQ(maps.world_to_tile(1, 100, 17), (P{3, 2}));
  EXPECT_EQ(maps.world_to_tile(1, -10, -5), (P{0, 0}));
  EXPECT_EQ(maps.world_to_tile(1, -40, -9), (P{-1, -1}));
  EXPECT_EQ(maps.screen_to_tile(1, 100, 0, scroll({50, 0})), (P{4, 0}));
  EXPECT_EQ(maps.screen_to_tile(1, 100, 0, scroll({0, 0})), (P{3, 0}));
  EXPECT_EQ(maps.screen_to_tile(1, 0, 0, scroll({32, 16})), (P{1, 2}));
  // The sum wraps in 32 bits instead of overflowing.
  EXPECT_EQ(maps.screen_to_tile(1, INT32_MAX, 0, scroll({1, 0})), (P{INT32_MIN / 32, 0}));
  EXPECT_EQ(maps.world_to_tile(0, 1, 1), std::nullopt);

  m.tile_width = 0;
  ASSERT_TRUE(maps.store(1, m).ok());
  EXPECT_EQ(maps.world_to_tile(1, 100, 17), std::nullopt);
  EXPECT_EQ(maps.screen_to_tile(1, 100, 17, scroll({0, 0})), std::nullopt);
}

// ---- map loads ----

class MemoryFs : public builtins::FileSystem {
 public:
  std::map<std::string, std::string> files;
  std::vector<std::string> reads;
  Result<std::string> read_text(std::string_view path) override {
    reads.emplace_back(path);
    auto it = files.find(std::string(path));
    if (it == files.end()) return err("No such file or directory");
    return it->second;
  }
  Status write_text(std::string_view, std::string_view) override { return err("read only"); }
  bool exists(std::string_view path) override { return files.count(std::string(path)) > 0; }
  Result<std::string> read_base64(std::string_view) override { return err("a local picture is read as bytes"); }
  Result<builtins::Bytes> read_bytes(std::string_view path) override {
    reads.emplace_back(path);
    auto it = files.find(std::string(path));
    if (it == files.end()) return err("No such file or directory");
    return builtins::Bytes(it->second.begin(), it->second.end());
  }
};

class MapLoad : public ::testing::Test {
 protected:
  MapLoadServices services() {
    MapLoadServices s;
    s.files = files_ ? files_ : &fs_;
    s.load_sprite_sheet = [this](const std::string& name, std::shared_ptr<gfx::LocalPicture> picture,
                                 std::uint32_t fw, std::uint32_t fh) -> Status {
      const std::string bytes(picture->file.begin(), picture->file.end());
      uploads_.push_back(name + "|" + bytes + "|" + std::to_string(fw) + "x" + std::to_string(fh));
      held_.push_back(picture->hold.bytes());
      if (!upload_error_.empty()) return err(upload_error_);
      return {};
    };
    s.send = [this](gfx::GfxCommand c) -> Status {
      sent_.push_back(std::move(c));
      return {};
    };
    s.create_layer = [this](gfx::GfxCommand::CreateLayer c) -> Status {
      sent_.push_back(std::move(c));
      if (!layer_error_.empty()) return err(layer_error_);
      return {};
    };
    s.screen_width = 320;
    s.screen_height = 200;
    return s;
  }
  Status load(const std::string& file, std::uint8_t layer, std::optional<std::uint32_t> index = {}) {
    CreateMapRequest r;
    r.file = file;
    r.layer = layer;
    r.index = index;
    r.speed = 12.5f;
    r.wrap_y = true;
    return maps_.create_map(r, services());
  }
  MemoryFs fs_;
  builtins::FileSystem* files_ = nullptr;  // in place of fs_ when set
  TileMaps maps_;
  std::vector<std::string> uploads_;
  std::vector<std::uint64_t> held_;  // the room each upload's picture held
  std::string upload_error_;
  std::string layer_error_;  // the engine's refusal of the map's layer, when set
  std::vector<gfx::GfxCommand> sent_;
};

TEST_F(MapLoad, StoresTheMapAndSendsTheLayerAndTheFirstKeptTileLayer) {
  fs_.files["levels/one.json"] = R"({"width":3,"height":2,"tileWidth":8,"tileHeight":4,"tileset":"art/t.png",
    "layers":[{"data":[1,2,3,4,5,6]},{"tiles":[[7],[8,9,10,11]]}],
    "tilesetAnimations":[{"baseTile":1,"frames":[1,2]}]})";
  fs_.files["levels/art/t.png"] = "PNG";
  ASSERT_TRUE(load("levels/one.json", 4).ok());

  // The tileset is read beside the map but uploaded under the name written in the map.
  // Its bytes reach the upload as read, with their room among the bytes waiting for a decoder.
  EXPECT_EQ(uploads_, (std::vector<std::string>{"art/t.png|PNG|8x4"}));
  EXPECT_EQ(held_, (std::vector<std::uint64_t>{3}));
  ASSERT_EQ(sent_.size(), 2u);
  const auto* layer = std::get_if<gfx::GfxCommand::CreateLayer>(&sent_[0].v);
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->id, 4);
  EXPECT_EQ(layer->width, 320u);
  EXPECT_EQ(layer->height, 200u);
  const auto* tm = std::get_if<gfx::GfxCommand::CreateTilemap>(&sent_[1].v);
  ASSERT_NE(tm, nullptr);
  EXPECT_EQ(tm->layer_id, 4);
  EXPECT_EQ(tm->width, 3u);
  EXPECT_EQ(tm->height, 2u);
  EXPECT_EQ(tm->tile_width, 8u);
  EXPECT_EQ(tm->tile_height, 4u);
  EXPECT_EQ(tm->tileset, "art/t.png");
  EXPECT_EQ(tm->tiles, (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6}));
  ASSERT_EQ(tm->animations.size(), 1u);
  EXPECT_EQ(tm->speed_fps, 12.5f);
  EXPECT_FALSE(tm->wrap_x);
  EXPECT_TRUE(tm->wrap_y);
  EXPECT_EQ(maps_.map_tile(4, 3, 1, 1), 11);

  // Index 1 keeps only the second tile layer; its ragged rows reach the engine concatenated.
  sent_.clear();
  ASSERT_TRUE(load("levels/one.json", 4, 1).ok());
  EXPECT_EQ(std::get<gfx::GfxCommand::CreateTilemap>(sent_[1].v).tiles,
            (std::vector<std::int32_t>{7, 8, 9, 10, 11}));
  EXPECT_EQ(maps_.map_tile(4, 0, 0, 0), 7);
  EXPECT_EQ(maps_.map_tile(4, 0, 0, 1), std::nullopt);
}

TEST_F(MapLoad, WithoutTileLayersOrTilesetTheEngineGetsZeros) {
  fs_.files["bare.json"] = R"({"width":2,"height":3,"tileset":""})";
  ASSERT_TRUE(load("bare.json", 0).ok());
  EXPECT_TRUE(uploads_.empty());
  const auto& tm = std::get<gfx::GfxCommand::CreateTilemap>(sent_.at(1).v);
  EXPECT_EQ(tm.tiles, std::vector<std::int32_t>(6, 0));
  EXPECT_EQ(tm.tileset, "");
}

TEST_F(MapLoad, TilesetProblemsOnlyWarn) {
  fs_.files["m.json"] = R"({"width":1,"height":1,"tilesets":[{"image":"missing.png"}]})";
  ASSERT_TRUE(load("m.json", 1).ok());
  EXPECT_TRUE(uploads_.empty());
  EXPECT_EQ(std::get<gfx::GfxCommand::CreateTilemap>(sent_.at(1).v).tileset, "missing.png");

  fs_.files["missing.png"] = "X";
  upload_error_ = "Window closed";
  sent_.clear();
  ASSERT_TRUE(load("m.json", 1).ok());
  EXPECT_EQ(uploads_.size(), 1u);
  EXPECT_EQ(sent_.size(), 2u);
}

// The names of the one table as a map's tileset, in a game folder: an accepted name loads the picture
// where it lands (under the name as the map writes it), a refused one only warns, saying why. A map
// in a folder reads its tileset from there, and its ".." may go back to the game folder.
TEST_F(MapLoad, NamesOfTheTableAsATileset) {
  auto dir = TempDir::create("zv-tileset-");
  ASSERT_TRUE(dir.ok());
  builtins::SandboxFs game(dir->path());
  files_ = &game;
  auto put = [&](const std::string& name, const std::string& text) {
    std::filesystem::create_directories((dir->path() / name).parent_path());
    std::ofstream(dir->path() / name, std::ios::binary) << text;
  };
  for (const auto& c : zv::testing::game_name_cases()) {
    SCOPED_TRACE(util::printable(c.name));
    std::filesystem::remove_all(dir->path());
    std::filesystem::create_directories(dir->path());
    put("map.json", nlohmann::json{{"width", 1}, {"height", 1}, {"tileset", c.name}}.dump());
    if (!c.lands.empty()) put(c.lands, "PNG");
    uploads_.clear();
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(load("map.json", 1).ok());
    const std::string warned = ::testing::internal::GetCapturedStderr();
    if (c.name.empty()) {
      EXPECT_TRUE(uploads_.empty());  // no tileset at all
    } else if (c.lands.empty()) {
      EXPECT_TRUE(uploads_.empty());
      EXPECT_NE(warned.find("Cannot read tileset"), std::string::npos) << warned;
      EXPECT_NE(warned.find(c.why), std::string::npos) << warned;
    } else {
      EXPECT_EQ(uploads_, (std::vector<std::string>{c.name + "|PNG|16x16"})) << warned;
    }
  }
  put("maps/map.json", R"({"width":1,"height":1,"tileset":"../gfx/tiles.png"})");
  put("gfx/tiles.png", "PNG");
  uploads_.clear();
  ASSERT_TRUE(load("maps/map.json", 1).ok());
  EXPECT_EQ(uploads_, (std::vector<std::string>{"../gfx/tiles.png|PNG|16x16"}));
}

TEST_F(MapLoad, FailuresKeepTheEarlierMapAndSendNothing) {
  fs_.files["good.json"] = R"({"width":1,"height":1,"layers":[{"data":[3]},{"data":[4]}]})";
  fs_.files["bad.json"] = R"({"width":1,)";
  ASSERT_TRUE(load("good.json", 2).ok());
  sent_.clear();

  struct Case {
    const char* file;
    std::optional<std::uint32_t> index;
    const char* error_prefix;
  };
  const Case cases[] = {
      {"nope.json", {}, "Failed to read map file 'nope.json': No such file or directory"},
      {"bad.json", {}, "Failed to parse map JSON 'bad.json': "},
      {"good.json", 2, "Map layer index 2 not found in map data (only 2 tile layers)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto st = load(c.file, 2, c.index);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().rfind(c.error_prefix, 0), 0u) << st.error();
    EXPECT_TRUE(sent_.empty());
    EXPECT_EQ(maps_.map_tile(2, 0, 0, 1), 4);
  }
}

// A 42-byte map one tile wide and 16,777,216 tall, created on six layers: the maps of a run share one
// budget of tiles, so the later ones are refused instead of taking gigabytes, and the interpreter's
// copy of a map takes at most 8 bytes a tile (the child has 700 MiB: at 56 bytes a tile one such map
// took 900 MB). FREE LAYER gives a map's tiles back.
TEST(MapBudget, TallMapsOnSixLayersShareOneBudget) {
  const std::string tall = R"({"width":1,"height":16777216,"layers":[0]})";
  ASSERT_EQ(tall.size(), 42u);
  std::vector<std::string> results;
  auto create_six = [&] {
    MemoryFs fs;
    fs.files["tall.json"] = tall;
    TileMaps maps;
    MapLoadServices s;
    s.files = &fs;
    s.send = [](gfx::GfxCommand) -> Status { return {}; };
    s.create_layer = [](gfx::GfxCommand::CreateLayer) -> Status { return {}; };
    results.clear();
    for (std::uint8_t layer = 1; layer <= 6; ++layer) {
      CreateMapRequest r;
      r.file = "tall.json";
      r.layer = layer;
      auto st = maps.create_map(r, s);
      results.push_back(st.ok() ? "ok" : st.error());
      if (maps.tiles_held() > kMaxRunMapTiles) return false;
    }
    if (!maps.map_size(1) || maps.map_size(6)) return false;
    maps.remove(1);  // as FREE LAYER 1 does
    CreateMapRequest again;
    again.file = "tall.json";
    again.layer = 6;
    return maps.create_map(again, s).ok() && maps.map_size(6) && !maps.map_size(1);
  };
  // Only the child runs the loads; it leaves what each gave in a file.
  const std::string report = ::testing::TempDir() + "zv_tall_maps.txt";
  const auto run = ::zv::testing::run_bounded(
      [&] {
        const bool ok = create_six();
        std::ofstream out(report, std::ios::trunc);
        for (const std::string& r : results) out << r << "\n";
        return ok;
      },
      700, 120);
  EXPECT_TRUE(run.finished) << run.why;
  RecordProperty("six tall maps", std::to_string(run.seconds) + " s, " + std::to_string(run.peak_kib) + " KiB");
  results.clear();
  std::ifstream in(report);
  for (std::string line; std::getline(in, line);) results.push_back(line);
  ASSERT_EQ(results.size(), 6u);
  std::size_t kept = 0;
  for (const std::string& r : results) {
    if (r == "ok") {
      ++kept;
      continue;
    }
    EXPECT_EQ(r, "Map file 'tall.json' does not fit: the maps would hold 100663296 tiles, more than the 67108864 "
                 "all maps may hold together (FREE LAYER frees a map's tiles)");
  }
  EXPECT_EQ(kept, 2u);  // each counts its tile layer and the engine's grid
}

// A map of `side` x `side` cells whose metadata layer holds the one-letter text "a" in every cell,
// written flat: 4 bytes of JSON a text.
std::string lettered_map(std::uint32_t side) {
  std::string map = R"({"width":)" + std::to_string(side) + R"(,"height":)" + std::to_string(side) +
                    R"(,"layers":[{"type":"metadata","data":[)";
  std::string row;
  for (std::uint32_t c = 0; c < side; ++c) row += "\"a\",";
  map.reserve(map.size() + row.size() * side + 8);
  for (std::uint32_t r = 0; r < side; ++r) map += row;
  map.pop_back();  // the last comma
  return map + "]}]}";
}

// Metadata texts count in the budget all maps share, by the bytes they take: with the budget nearly
// full, a map of 256 x 256 one-letter texts is refused though its grid alone would fit, and freeing
// room lets it in. A text counts (96 + its bytes) / 4 tiles.
TEST(MapBudget, MetadataTextsCountInTheSharedBudget) {
  MemoryFs fs;
  fs.files["lettered.json"] = lettered_map(256);
  TileMaps maps;
  MapLoadServices s;
  s.files = &fs;
  s.send = [](gfx::GfxCommand) -> Status { return {}; };
  s.create_layer = [](gfx::GfxCommand::CreateLayer) -> Status { return {}; };
  auto create = [&] {
    CreateMapRequest r;
    r.file = "lettered.json";
    r.layer = 5;
    return maps.create_map(r, s);
  };
  // Maps without tile layers cost their drawn grid: 3 x 4096 x 4096 + 4096 x 3700 tiles.
  for (std::uint8_t layer = 1; layer <= 4; ++layer) {
    TilemapInfo filler;
    filler.width = 4096;
    filler.height = layer == 4 ? 3700 : 4096;
    ASSERT_TRUE(maps.store(layer, std::move(filler)).ok());
  }
  const std::uint64_t fillers = 3 * 4096 * 4096 + 4096 * 3700, grid = 256 * 256;
  const std::uint64_t lettered = grid + grid * metadata_cost("a");
  ASSERT_EQ(metadata_cost("a"), 25u);
  ASSERT_LE(fillers + grid, kMaxRunMapTiles);
  auto refused = create();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Map file 'lettered.json' does not fit: the maps would hold " +
                                 std::to_string(fillers + lettered) +
                                 " tiles, more than the 67108864 all maps may hold together (FREE LAYER frees a map's "
                                 "tiles)");
  EXPECT_EQ(maps.tiles_held(), fillers);
  maps.remove(4);
  ASSERT_TRUE(create().ok());
  EXPECT_EQ(maps.tiles_held(), fillers - 4096 * 3700 + lettered);
  EXPECT_EQ(maps.map_meta(5, 255, 255), (std::pair<std::string, bool>{"a", true}));
}

// The reported maps: 4096 x 4096 cells with a one-letter text in each (67 MiB of JSON, under the
// 128 MiB file limit), created on four layers from a file of the game, in a child that may grow by
// 512 MiB. Its document alone would take over a gigabyte: each load is refused before it is built.
TEST(MapBudget, AMapOfATextInEveryCellIsRefusedBeforeItsDocumentIsBuilt) {
  if (!::zv::testing::kMemoryLimited) GTEST_SKIP() << "the sanitizers' address space defeats the memory limit";
  auto dir = TempDir::create("zv-lettered-");
  ASSERT_TRUE(dir.ok()) << dir.error();
  {
    std::ofstream out(dir->path() / "lettered.json", std::ios::binary);
    out << lettered_map(4096);
  }
  const std::string report = (dir->path() / "report.txt").string();
  const auto run = ::zv::testing::run_bounded(
      [&] {
        builtins::SandboxFs fs(dir->path());
        TileMaps maps;
        MapLoadServices s;
        s.files = &fs;
        s.send = [](gfx::GfxCommand) -> Status { return {}; };
        s.create_layer = [](gfx::GfxCommand::CreateLayer) -> Status { return {}; };
        std::ofstream out(report, std::ios::trunc);
        for (std::uint8_t layer = 1; layer <= 4; ++layer) {
          CreateMapRequest r;
          r.file = "lettered.json";
          r.layer = layer;
          auto st = maps.create_map(r, s);
          out << (st.ok() ? "ok" : st.error()) << "\n";
        }
        return maps.tiles_held() == 0;
      },
      512, 60);
  EXPECT_TRUE(run.finished) << run.why;
  RecordProperty("four lettered maps", std::to_string(run.seconds) + " s, " + std::to_string(run.peak_kib) + " KiB");
  std::ifstream in(report);
  int lines = 0;
  for (std::string line; std::getline(in, line); ++lines)
    EXPECT_EQ(line, "Failed to parse map JSON 'lettered.json': the document would take more than 512 MiB once read");
  EXPECT_EQ(lines, 4);
}

TEST_F(MapLoad, ASendFailureIsReportedAfterTheMapIsStored) {
  fs_.files["m.json"] = R"({"width":1,"height":1,"layers":[{"data":[3]}]})";
  auto s = services();
  s.send = [](gfx::GfxCommand) -> Status { return err("send failed: channel closed"); };
  CreateMapRequest r;
  r.file = "m.json";
  r.layer = 9;
  auto st = maps_.create_map(r, s);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "send failed: channel closed");
  EXPECT_EQ(maps_.map_tile(9, 0, 0, 0), 3);
}

// The engine's refusal of the map's layer (the layers' budget) ends the load with the engine's reason
// before the map is kept or sent: the earlier map of the layer stays, as the engine keeps its layer.
TEST_F(MapLoad, ALayerTheEngineRefusesKeepsNoMap) {
  fs_.files["m.json"] = R"({"width":1,"height":1,"layers":[{"data":[3]}]})";
  fs_.files["n.json"] = R"({"width":2,"height":1,"layers":[{"data":[5,6]}]})";
  ASSERT_TRUE(load("m.json", 9).ok());
  sent_.clear();
  layer_error_ = "Cannot create layer 9: no room for another 320x200 layer";
  for (const char* file : {"n.json", "m.json"}) {
    SCOPED_TRACE(file);
    auto st = load(file, file[0] == 'n' ? 9 : 10);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), layer_error_);
  }
  EXPECT_EQ(maps_.map_size(9), std::optional(std::pair{1u, 1u}));
  EXPECT_EQ(maps_.map_size(10), std::nullopt);
  EXPECT_EQ(maps_.map_tile(9, 0, 0, 0), 3);
  for (const auto& c : sent_) EXPECT_TRUE(c.is<gfx::GfxCommand::CreateLayer>()) << gfx::command_name(c);
}

TEST(TilemapReader, MutatedMapsReadOrFailCleanly) {
  const std::vector<std::string> seeds = {
      R"({"mapWidth":4,"mapHeight":3,"tileWidth":16,"tileHeight":8,"tileset":"t.png","layers":[)"
      R"({"data":[1,2,3,4,5,6,7,8,9,10,11,12]},{"tiles":[[1,2],[3]]},)"
      R"({"type":"metadata","data":["a","","b"]}],"tilesetAnimations":[{"baseTile":1,"frames":[1,2],"frameTime":90}]})",
      R"({"width":2,"height":2,"tilesets":[{"image":"x.png"}],"layers":[{"data":[[0,1],[1,0]]},{"metaData":[["s",""]]}]})",
  };
  std::uint64_t read = 0;
  const std::vector<std::string> pieces = {"\"width\":", "\"height\":", "4294967295", "16777216", "[[", "]]",
                                           "{\"tiles\":[[1]]}", "{}", ",", "\"layers\":[", "\"metaData\":"};
  ::zv::testing::fuzz_each(seeds, pieces, 8192, [&](const std::string& input, std::uint64_t i) {
    auto doc = parse_tilemap(input, "fuzz.json");
    if (doc.ok()) {
      ++read;
      std::uint64_t cells = 0;
      for (const TileGrid& g : doc->info.tile_layers)
        for (const TileRow& row : g) cells += std::max<std::size_t>(row.size(), 1);
      EXPECT_LE(cells, kMaxMapCells) << "input " << i;
      // The queries of a stored map answer for any place.
      TileMaps maps;
      ASSERT_TRUE(maps.store(1, std::move(doc->info)).ok());
      (void)maps.map_tile(1, 3, 2, 0);
      (void)maps.map_meta(1, 0, 0);
      (void)maps.map_data(1, -1, -1, 8, 8);
    }
  });
  RecordProperty("read", static_cast<int>(read));
}

}  // namespace
}  // namespace zv::interpreter
