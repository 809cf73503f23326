// Tile maps: the reader of tile-map JSON files and the interpreter-side copies of the loaded maps that
// the map builtins, FOR MAPDATA and the screen-to-tile conversions are answered from. The run's
// graphics records (`graphics_records.h`) hold one TileMaps; every context of the run shares it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "builtins/filesystem.h"
#include "gfx/commands.h"
#include "util/result.h"

namespace zv::interpreter {

// Largest number of cells (width times height) a map may declare, and the most tiles its tile layers
// may hold, each and all together; larger maps are refused before any grid is allocated.
inline constexpr std::uint64_t kMaxMapCells = std::uint64_t{1} << 24;
// The most tiles all the maps a run holds may have together: each map's tile layers and the grid the
// engine draws (see TileMaps::tile_cost). A map that would pass it is refused; FREE LAYER gives its
// tiles back.
inline constexpr std::uint64_t kMaxRunMapTiles = std::uint64_t{1} << 26;
// A metadata text kept counts against the same budget: a tile (4 bytes) for every 4 bytes it takes,
// its own bytes and kMetadataTextBytes for its cell's place in the map's index.
inline constexpr std::uint64_t kMetadataTextBytes = 96;
std::uint64_t metadata_cost(std::string_view text);
// The most memory a map file's JSON document may take once read. It is reckoned from the values the
// text holds before the document is built: 24 bytes a value, 64 more an array or object, 96 more an
// object's key and 48 more a text, with the bytes of a key or text longer than 15.
inline constexpr std::uint64_t kMaxMapDocumentBytes = std::uint64_t{512} << 20;
// Arrays and objects of a map nest at most this deep, as a LOADJSON document's.
inline constexpr std::size_t kMaxMapDocumentDepth = 1000;

// One row of a tile layer.
using TileRow = std::span<const std::int32_t>;

// The tiles of one tile layer, row by row, in one flat block: 4 bytes a tile, and 4 more a row for a
// layer written as rows (whose rows may differ in length).
class TileGrid {
 public:
  TileGrid() = default;
  TileGrid(std::initializer_list<std::vector<std::int32_t>> rows);
  // `height` rows of `width` zeros.
  static TileGrid zeros(std::uint32_t width, std::uint32_t height);

  void add_row(std::span<const std::int32_t> row);
  std::size_t size() const { return rows_; }
  bool empty() const { return rows_ == 0; }
  TileRow operator[](std::size_t row) const;
  std::int32_t* row_data(std::size_t row);
  // Every tile, the rows one after the other.
  const std::vector<std::int32_t>& tiles() const { return tiles_; }
  // The tiles a map's budget counts for the grid: an empty row counts as one.
  std::uint64_t cells() const;

  class Iterator {
   public:
    using difference_type = std::ptrdiff_t;
    using value_type = TileRow;
    Iterator() = default;
    Iterator(const TileGrid* grid, std::size_t row) : grid_(grid), row_(row) {}
    TileRow operator*() const { return (*grid_)[row_]; }
    Iterator& operator++() {
      ++row_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      ++row_;
      return old;
    }
    bool operator==(const Iterator& o) const { return row_ == o.row_; }

   private:
    const TileGrid* grid_ = nullptr;
    std::size_t row_ = 0;
  };
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, rows_}; }

  friend bool operator==(const TileGrid& a, const TileGrid& b);

 private:
  std::vector<std::int32_t> tiles_;
  std::vector<std::uint32_t> starts_;  // where each row begins, then the end; empty while all rows are `width_` long
  std::size_t rows_ = 0;
  std::uint32_t width_ = 0;
};

// The interpreter-side copy of one loaded map.
struct TilemapInfo {
  std::vector<TileGrid> tile_layers;  // the selected tile layers, in document order
  // The merged metadata texts, keyed by (row, column); only non-empty texts are kept. Every cell inside
  // width x height exists and reads as the empty text when it is not listed here.
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::string> metadata;
  std::uint32_t width = 0, height = 0;
  std::uint32_t tile_width = 16, tile_height = 16;
};

// One cell that FOR MAPDATA visits.
struct MapDataEntry {
  std::string text;  // the cell's metadata text
  std::int32_t x = 0, y = 0;
  std::int32_t tile = -1;  // -1 where the position has no tile
  friend bool operator==(const MapDataEntry&, const MapDataEntry&) = default;
};

// A tile-map document as read from its JSON text, before a layer is selected.
struct TilemapDocument {
  TilemapInfo info;                    // every tile layer of the document
  std::optional<std::string> tileset;  // the path as written in the map
  std::vector<gfx::TilemapAnimation> animations;
};

// Whether one element of a map's "layers" holds metadata texts or tiles.
bool is_metadata_layer(const nlohmann::json& layer);
bool is_tile_layer(const nlohmann::json& layer);

// Reads the map document of `file`. Values of the wrong JSON type take their defaults and never fail;
// the failures are text that is not JSON, a document that would take more than kMaxMapDocumentBytes
// (refused before it is built), a map larger than kMaxMapCells: its declared size, any one tile
// layer, or all tile layers together, counted before a grid is made (a layer written as rows by its
// rows' tiles, an empty row as one; a flat layer by the declared size, where a width or height of 0
// counts as 1), and metadata texts that alone would cost more than kMaxRunMapTiles. `stop`, when
// given, is asked every few thousand values, and the read ends with an error once it answers true.
Result<TilemapDocument> parse_tilemap(std::string_view json_text, std::string_view file,
                                      const std::function<bool()>& stop = {});

// What a map load needs besides the store: the game's files, the tileset upload, the channel to the
// engine and the current screen size (for the map's layer).
struct MapLoadServices {
  builtins::FileSystem* files = nullptr;
  // Uploads the tileset as a sprite sheet: its name, the picture file's bytes as read for a decoder
  // (never through Base64), the frame width and height.
  std::function<Status(const std::string&, std::shared_ptr<gfx::LocalPicture>, std::uint32_t, std::uint32_t)>
      load_sprite_sheet;
  // True once the run is ending: a read of the tileset waiting for room among the bytes waiting for a
  // decoder gives up. Null: never.
  std::function<bool()> stop;
  std::function<Status(gfx::GfxCommand)> send;
  // Has the engine make the map's layer and waits for its answer: the engine's reason when it refused.
  std::function<Status(gfx::GfxCommand::CreateLayer)> create_layer;
  std::uint32_t screen_width = 0, screen_height = 0;
};

struct CreateMapRequest {
  std::string file;
  std::optional<std::uint32_t> index;  // keeps only that tile layer
  std::uint8_t layer = 0;
  float speed = 60.0f;  // animation frames per second
  bool wrap_x = false, wrap_y = false;
};

class TileMaps {
 public:
  // Reads the map file, preloads its tileset, has the engine create the layer (waiting for it), keeps
  // the map's copy under the layer (replacing an earlier one) and has the engine make its map. A read,
  // parse, size or index failure, or a map past the budget of all maps (its error names the file),
  // leaves the store as it was and sends nothing; a layer the engine refuses leaves the store as it
  // was, with the engine's reason.
  Status create_map(const CreateMapRequest& request, const MapLoadServices& services);

  // (width, height) in tiles; nothing when the layer has no map.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> map_size(std::uint8_t layer) const;
  // The stored tile number of a tile layer (counted from 0); nothing when there is no such map, layer,
  // row or column.
  std::optional<std::int32_t> map_tile(std::uint8_t layer, std::int32_t x, std::int32_t y,
                                       std::uint64_t tile_layer) const;
  // The metadata text of a cell and whether the cell exists.
  std::pair<std::string, bool> map_meta(std::uint8_t layer, std::int32_t x, std::int32_t y) const;
  // The cells of the inclusive rectangle (corners in any order, clipped to the map) that have a tile or
  // a text, row by row.
  std::vector<MapDataEntry> map_data(std::uint8_t layer, std::int32_t x1, std::int32_t y1, std::int32_t x2,
                                     std::int32_t y2) const;
  // (column, row) of a world pixel position, dividing toward zero; nothing without a map or with a
  // tile size of 0.
  std::optional<std::pair<std::int32_t, std::int32_t>> world_to_tile(std::uint8_t layer, std::int32_t x,
                                                                     std::int32_t y) const;
  // The same for a screen position: the layer's scroll offset is added first. `scroll_of` is called
  // while the map lock is held (lock order: tile maps, then scroll).
  using ScrollLookup = std::function<std::pair<std::int32_t, std::int32_t>(std::uint8_t)>;
  std::optional<std::pair<std::int32_t, std::int32_t>> screen_to_tile(std::uint8_t layer, std::int32_t x,
                                                                      std::int32_t y,
                                                                      const ScrollLookup& scroll_of) const;

  // Replaces the layer's map (tests and loaders); refused, leaving the store as it was, when the maps
  // would hold more than kMaxRunMapTiles.
  Status store(std::uint8_t layer, TilemapInfo info);
  // Drops the layer's map and gives its tiles back.
  void remove(std::uint8_t layer);
  // The tiles all maps hold, as the budget counts them.
  std::uint64_t tiles_held() const;

  // What a map counts against the budget: its tile layers, the grid the engine draws (the first tile
  // layer, or width x height tiles when it has none) and its metadata texts (metadata_cost).
  static std::uint64_t tile_cost(const TilemapInfo& info);

 private:
  Status check_budget_locked(std::uint8_t layer, std::uint64_t cost) const;

  mutable std::mutex mu_;
  std::map<std::uint8_t, TilemapInfo> maps_;
  std::map<std::uint8_t, std::uint64_t> costs_;
  std::uint64_t held_ = 0;
};

}  // namespace zv::interpreter
