/*
 * Turns a map's JSON text into tile grids, metadata texts, tileset name and animations, and keeps
 * the result per layer for later tile, text and coordinate queries. create_map drives the load: it
 * reads the file, has parse_tilemap check and build the document, tries the budget, preloads the
 * tileset, creates the layer, stores the map and sends CreateTilemap last. Sizes are counted
 * before grids are made, so a short file that declares a huge map is refused before it takes
 * memory. The maps share one budget of tiles, and mu_ guards the maps, their costs and the running
 * total together.
 */
#include "interpreter/tile_maps.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <iostream>
#include <limits>
#include <nlohmann/json.hpp>

#include "util/json_size.h"
#include "util/text.h"

namespace zv::interpreter {

namespace {

using nlohmann::json;

// A JSON number written as a non-negative integer; its low 32 bits.
std::optional<std::uint32_t> read_unsigned(const json& v) {
  // Larger numbers are cut, not refused: 4294967297 reads as 1, so a caller's fallback does not
  // apply to them.
  if (v.is_number_unsigned()) return static_cast<std::uint32_t>(v.get<std::uint64_t>());
  // "-0" is read as a signed zero.
  if (v.is_number_integer() && v.get<std::int64_t>() == 0) return 0u;
  // Negative numbers, fractions such as 16.0 and values of other types end here, and the caller's
  // fallback takes over.
  return std::nullopt;
}

// A JSON number written as an integer within the signed 64-bit range; its low 32 bits as a signed number.
std::optional<std::int32_t> read_integer(const json& v) {
  if (v.is_number_unsigned()) {
    const std::uint64_t u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    // 4294967295 keeps its 32 bits and becomes -1, the same result as a written -1.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(u));
  }
  // The library also answers true here for unsigned numbers, so those have to be dealt with above.
  if (v.is_number_integer())
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(static_cast<std::uint64_t>(v.get<std::int64_t>())));
  return std::nullopt;
}

// The value of the first of the names that the object has.
const json* first_present(const json& obj, std::initializer_list<const char*> names) {
  // Callers pass in whatever the file holds, such as an entry of "tilesets" that is a number; it
  // simply has no members.
  if (!obj.is_object()) return nullptr;
  // The order of the names is their priority, and presence alone decides: a first name with an
  // unusable value still hides the second.
  for (const char* n : names) {
    auto it = obj.find(n);
    if (it != obj.end()) return &*it;
  }
  return nullptr;
}

// A value that is no usable number gives the fallback without trying the other spelling:
// "mapWidth": "20" beside "width": 20 yields the fallback.
std::uint32_t size_field(const json& doc, const char* first, const char* second, std::uint32_t fallback) {
  const json* v = first_present(doc, {first, second});
  if (!v) return fallback;
  return read_unsigned(*v).value_or(fallback);
}

// An element that is no integer becomes 0 instead of being left out, so the tiles after it keep
// their columns: [1, "x", 3] gives 1, 0, 3. Anything but an array gives an empty row.
std::vector<std::int32_t> integer_row(const json& element) {
  std::vector<std::int32_t> row;
  if (!element.is_array() || element.empty()) return row;
  row.reserve(element.size());
  for (const json& t : element) row.push_back(read_integer(t).value_or(0));
  return row;
}

// The rows form of a tile layer: its "tiles" array, or a "data" array of arrays; none for the flat form.
const json* tile_rows(const json& layer) {
  // A "tiles" array wins even when it is empty, and then the layer has no rows. For "data" the
  // first element alone decides between rows and the flat form.
  const json* tiles = layer.is_object() ? first_present(layer, {"tiles"}) : nullptr;
  if (tiles && tiles->is_array()) return tiles;
  const json* data = layer.is_object() ? first_present(layer, {"data"}) : nullptr;
  if (data && data->is_array() && !data->empty() && data->front().is_array()) return data;
  return nullptr;
}

// The cells tile_grid makes for the layer: the map's `map_cells` for the flat form, the rows' cells
// for the rows form, an empty row counting as one.
std::uint64_t tile_grid_cells(const json& layer, std::uint64_t map_cells) {
  const json* rows = tile_rows(layer);
  if (!rows) return map_cells;
  std::uint64_t n = 0;
  // Has to agree with the rows tile_grid adds and with TileGrid::cells. The rows [1, 2, 3], [] and
  // 7 count 3 + 1 + 1 = 5, since an entry that is no array becomes an empty row.
  for (const json& e : *rows) n += std::max<std::uint64_t>(1, e.is_array() ? e.size() : 0);
  return n;
}

// Rows keep the lengths they have in the file, whatever the map's declared size. The flat form
// always gives width times height cells. The caller must have bounded the size first, as nothing
// here does.
TileGrid tile_grid(const json& layer, std::uint32_t width, std::uint32_t height) {
  TileGrid grid;
  if (const json* rows = tile_rows(layer)) {
    for (const json& e : *rows) grid.add_row(integer_row(e));
    return grid;
  }
  const json* data = layer.is_object() ? first_present(layer, {"data"}) : nullptr;
  grid = TileGrid::zeros(width, height);
  if (data && data->is_array()) {
    const std::uint64_t n = data->size();
    for (std::uint64_t r = 0; r < height; ++r) {
      std::int32_t* row = grid.row_data(r);
      for (std::uint64_t c = 0; c < width; ++c) {
        const std::uint64_t i = r * width + c;
        // Short data leaves the rest at 0: four numbers in a 3x2 map fill the first row and one
        // cell of the second. Numbers beyond the last cell are not read.
        if (i >= n) return grid;
        row[c] = read_integer((*data)[i]).value_or(0);
      }
    }
  }
  return grid;
}

// Hands every non-empty text of a metadata layer, with its row and column, to `put`; false when the
// layer has no source of texts.
template <typename Put>
bool metadata_texts(const json& layer, std::uint32_t width, std::uint32_t height, Put&& put) {
  // Positions are counted even for entries that hold no text or are no array, so a text keeps the
  // row and column it has in the file. Nothing is clipped to the map's size here; the caller's
  // `put` does that.
  auto grid_of = [&put](const json& arr) {
    std::uint64_t r = 0;
    for (const json& e : arr) {
      // Keeps the casts to 32 bits below exact: without the limit, row 4294967296 would come out
      // as row 0.
      if (r > std::numeric_limits<std::uint32_t>::max()) break;
      if (e.is_array()) {
        std::uint64_t c = 0;
        for (const json& t : e) {
          if (c > std::numeric_limits<std::uint32_t>::max()) break;
          if (t.is_string() && !t.get_ref<const std::string&>().empty())
            put(static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c),
                t.get_ref<const std::string&>());
          ++c;
        }
      }
      ++r;
    }
  };
  const json* meta = first_present(layer, {"metaData", "metadata"});
  // A metadata member that is no array does not end the search; the layer's "data" is tried next.
  if (meta && meta->is_array()) {
    grid_of(*meta);
    return true;
  }
  const json* data = first_present(layer, {"data"});
  if (!data || !data->is_array()) return false;
  if (!data->empty() && data->front().is_array()) {
    grid_of(*data);
    return true;
  }
  // The flat form is cut into rows by the map's declared width, so in a map 10 wide, element 23
  // belongs to row 2, column 3.
  const std::uint64_t n = data->size();
  for (std::uint64_t r = 0; r < height; ++r)
    for (std::uint64_t c = 0; c < width; ++c) {
      const std::uint64_t i = r * width + c;
      if (i >= n) return true;
      const json& t = (*data)[i];
      if (t.is_string() && !t.get_ref<const std::string&>().empty())
        put(static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c), t.get_ref<const std::string&>());
    }
  return true;
}

// What a map's JSON document may take once read and how deep it may nest (the rule is given with
// kMaxMapDocumentBytes).
constexpr zv::json::DocumentLimits kMapDocumentLimits{
    zv::json::kJsonDomCosts, {.max_bytes = kMaxMapDocumentBytes}, kMaxMapDocumentDepth};

// A "tileset" string comes first; otherwise the "image" of the first entry in "tilesets" is taken,
// and further entries are not looked at. Without either the map loads with no tileset.
std::optional<std::string> tileset_of(const json& doc) {
  if (const json* t = first_present(doc, {"tileset"}); t && t->is_string()) return t->get<std::string>();
  const json* sets = first_present(doc, {"tilesets"});
  if (!sets || !sets->is_array() || sets->empty()) return std::nullopt;
  const json* image = first_present(sets->front(), {"image"});
  if (image && image->is_string()) return image->get<std::string>();
  return std::nullopt;
}

std::vector<gfx::TilemapAnimation> animations_of(const json& doc) {
  std::vector<gfx::TilemapAnimation> out;
  const json* list = first_present(doc, {"tilesetAnimations"});
  if (!list || !list->is_array()) return out;
  for (const json& a : *list) {
    const json* frames = first_present(a, {"frames"});
    // An animation without a frames array is skipped, and the others still load.
    if (!frames || !frames->is_array()) continue;
    gfx::TilemapAnimation anim;
    if (const json* b = first_present(a, {"baseTile"}))
      anim.base_tile = static_cast<std::uint32_t>(read_integer(*b).value_or(0));
    // Unlike the cells of a row, a frame that is no integer is dropped, since it has no position
    // to hold: [5, "x", 7] plays 5, 7. The list may end up empty.
    for (const json& f : *frames)
      if (auto n = read_integer(f)) anim.frames.push_back(*n);
    anim.frame_time_ms = 200;
    if (const json* ft = first_present(a, {"frameTime"}))
      anim.frame_time_ms = read_unsigned(*ft).value_or(200);
    out.push_back(std::move(anim));
  }
  return out;
}

// Builds the document as the library's own reader does, asking `stop` whether to go on every few
// thousand values: a run that ends leaves the parse at once (by throwing Stopped). The library's
// reader with a callback would do the same, but it looks through an array's values again at the end
// of each object in it, which takes time quadratic in the array's objects.
class StoppableDom {
 public:
  // A type of its own, unrelated to the library's exceptions, so parse_tilemap can tell a stopped
  // run from bad JSON.
  struct Stopped {};
  using Dom = nlohmann::detail::json_sax_dom_parser<json>;
  // The `true` makes the library's builder throw on a syntax error. Both `doc` and `stop` are held
  // by reference and must outlive this object.
  StoppableDom(json& doc, const std::function<bool()>& stop) : dom_(doc, true), stop_(stop) {}

  bool null() { return step() && dom_.null(); }
  bool boolean(bool v) { return step() && dom_.boolean(v); }
  bool number_integer(json::number_integer_t v) { return step() && dom_.number_integer(v); }
  bool number_unsigned(json::number_unsigned_t v) { return step() && dom_.number_unsigned(v); }
  bool number_float(json::number_float_t v, const json::string_t& text) { return step() && dom_.number_float(v, text); }
  bool string(json::string_t& v) { return step() && dom_.string(v); }
  bool binary(json::binary_t& v) { return step() && dom_.binary(v); }
  bool start_object(std::size_t n) { return step() && dom_.start_object(n); }
  // Keys and closing brackets go through without a step, as the value they belong to is counted by
  // its own event.
  bool key(json::string_t& k) { return dom_.key(k); }
  bool end_object() { return dom_.end_object(); }
  bool start_array(std::size_t n) { return step() && dom_.start_array(n); }
  bool end_array() { return dom_.end_array(); }
  bool parse_error(std::size_t at, const std::string& token, const nlohmann::detail::exception& e) {
    return dom_.parse_error(at, token, e);
  }

 private:
  // Counts down so that `stop` is asked once in kStopCheckEvery values and not for each one. The
  // result is always true; stopping happens by the throw. An empty `stop` means the parse runs to
  // its end.
  bool step() {
    if (--until_check_ == 0) {
      until_check_ = zv::json::kStopCheckEvery;
      if (stop_ && stop_()) throw Stopped{};
    }
    return true;
  }
  Dom dom_;
  const std::function<bool()>& stop_;
  std::uint32_t until_check_ = zv::json::kStopCheckEvery;
};

// The reader's description of why the text is not JSON, without the library's bracketed tag.
std::string describe_parse_error(const json::exception& e) {
  std::string what = e.what();
  if (!what.empty() && what.front() == '[') {
    const auto close = what.find("] ");
    // The search includes the space after the bracket, so "[tag] syntax error" becomes "syntax
    // error". A text with no such end is kept whole.
    if (close != std::string::npos) what.erase(0, close + 2);
  }
  return what;
}

std::string float_text(float f) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, f);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

// The tileset's path relative to the map file's folder, unless it is absolute.
std::string resolve_tileset(const std::string& map_file, const std::string& tileset) {
  namespace fs = std::filesystem;
  const fs::path t(tileset);
  if (t.is_absolute()) return tileset;
  const fs::path folder = fs::path(map_file).parent_path();
  // "level.json" has no folder, so the tileset's name stays as written; "maps/level.json" with
  // "tiles.png" gives the file tiles.png inside maps.
  if (folder.empty()) return tileset;
  return (folder / t).string();
}

}  // namespace

TileGrid::TileGrid(std::initializer_list<std::vector<std::int32_t>> rows) {
  for (const auto& row : rows) add_row(row);
}

TileGrid TileGrid::zeros(std::uint32_t width, std::uint32_t height) {
  TileGrid grid;
  // The width is widened before the multiplication, which would otherwise be done in 32 bits. With
  // starts_ left empty, the grid counts as one of equal rows.
  grid.tiles_.assign(std::size_t{width} * height, 0);
  grid.rows_ = height;
  grid.width_ = width;
  return grid;
}

// Rows of equal length need just width_, and starts_ stays empty. The first row that differs
// switches the grid to kept starts, for good. Rows of 3, 3 and 2 tiles: the third makes starts_ 0,
// 3, 6 and then adds the end 8. So starts_, once used, has one entry more than there are rows.
void TileGrid::add_row(std::span<const std::int32_t> row) {
  if (starts_.empty() && (rows_ == 0 || row.size() != width_)) {
    if (rows_ == 0) {
      width_ = static_cast<std::uint32_t>(row.size());
    } else {  // rows of different lengths: each row's start is kept from now on
      starts_.reserve(rows_ + 2);
      // Runs up to and including rows_: the last entry is the end of the rows so far, which is
      // where the new row begins.
      for (std::size_t r = 0; r <= rows_; ++r) starts_.push_back(static_cast<std::uint32_t>(r * width_));
    }
  }
  tiles_.insert(tiles_.end(), row.begin(), row.end());
  ++rows_;
  // Must come after the insert, because the new size of tiles_ is both this row's end and the next
  // one's start.
  if (!starts_.empty()) starts_.push_back(static_cast<std::uint32_t>(tiles_.size()));
}

// The row is not checked against the grid; map_tile and map_data compare with size() first. With
// starts_ 0, 3, 6, 8, row 2 begins at 6 and has 8 - 6 = 2 tiles.
TileRow TileGrid::operator[](std::size_t row) const {
  if (starts_.empty()) return TileRow(tiles_.data() + row * width_, width_);
  return TileRow(tiles_.data() + starts_[row], starts_[row + 1] - starts_[row]);
}

// Gives no length with the pointer, so the writer must know it: tile_grid writes `width` cells
// into a grid made by zeros.
std::int32_t* TileGrid::row_data(std::size_t row) {
  return tiles_.data() + (starts_.empty() ? row * width_ : starts_[row]);
}

// An empty row counts as one, so a grid of many empty rows is not free: zeros(0, 5) counts 5, and
// rows of 3, 0 and 2 tiles count 3 + 1 + 2 = 6.
std::uint64_t TileGrid::cells() const {
  if (starts_.empty()) return std::uint64_t{rows_} * std::max<std::uint64_t>(width_, 1);
  std::uint64_t n = 0;
  for (std::size_t r = 0; r < rows_; ++r) n += std::max<std::uint64_t>(starts_[r + 1] - starts_[r], 1);
  return n;
}

// Compares the rows and not width_, so two grids without rows are equal even if they were made
// with different widths.
bool operator==(const TileGrid& a, const TileGrid& b) {
  if (a.rows_ != b.rows_) return false;
  for (std::size_t r = 0; r < a.rows_; ++r)
    if (!std::ranges::equal(a[r], b[r])) return false;
  return true;
}

// The member "metaData" is enough by itself; one spelled "metadata" needs the layer's type to say
// so too. When "layerType" is present, "type" is not consulted.
bool is_metadata_layer(const json& layer) {
  if (!layer.is_object()) return false;
  if (layer.contains("metaData")) return true;
  const json* type = first_present(layer, {"layerType", "type"});
  return type && type->is_string() && type->get_ref<const std::string&>() == "metadata";
}

// Everything else counts as a tile layer, even an entry that is no object. Such an entry becomes a
// grid of zeros, and the layers after it keep their index.
bool is_tile_layer(const json& layer) { return !is_metadata_layer(layer); }

// Charges a text in tiles of 4 bytes, rounded up: 10 bytes in total cost (10 + 3) / 4 = 3 tiles.
std::uint64_t metadata_cost(std::string_view text) { return (kMetadataTextBytes + text.size() + 3) / 4; }

// Fails as a whole or returns a complete document; no partly read map gets out. `stop` is asked
// both while the text is measured and while it is parsed.
Result<TilemapDocument> parse_tilemap(std::string_view json_text, std::string_view file,
                                      const std::function<bool()>& stop) {
  const std::string stopped = "Map load of '" + std::string(file) + "' stopped: the run is ending";
  // A text that is not JSON is described by the parse below.
  switch (const zv::json::DocumentSize size = zv::json::admit_document(json_text, kMapDocumentLimits, stop)) {
    case zv::json::DocumentSize::Fits:
      break;
    case zv::json::DocumentSize::Stopped:
      return err(stopped);
    case zv::json::DocumentSize::TooDeep:
      return err("Failed to parse map JSON '" + std::string(file) + "': " +
                 zv::json::document_refusal(size, kMapDocumentLimits));
    default:
      return err("Failed to parse map JSON '" + std::string(file) + "': the document would take more than " +
                 std::to_string(kMaxMapDocumentBytes >> 20) + " MiB once read");
  }
  json doc;
  try {
    StoppableDom builder(doc, stop);
    // The returned flag needs no look, because a syntax error leaves by exception.
    json::sax_parse(json_text, &builder);
  } catch (const StoppableDom::Stopped&) {
    return err(stopped);
  } catch (const json::exception& e) {
    return err("Failed to parse map JSON '" + std::string(file) + "': " + describe_parse_error(e));
  }
  TilemapDocument out;
  TilemapInfo& info = out.info;
  // JSON that is no object gets this far too and gives a 0x0 map with 16x16 tiles and no layers.
  info.width = size_field(doc, "mapWidth", "width", 0);
  info.height = size_field(doc, "mapHeight", "height", 0);
  info.tile_width = size_field(doc, "tileWidth", "tilewidth", 16);
  info.tile_height = size_field(doc, "tileHeight", "tileheight", 16);
  // Rows and columns cost even when the other side is 0: an empty grid of 4,294,967,295 rows (or one
  // row of as many columns) counts as that many tiles.
  const std::uint64_t cells =
      std::max<std::uint64_t>(info.width, 1) * std::max<std::uint64_t>(info.height, 1);
  // The product of two 32-bit sides fits in 64 bits, so the comparison sees the true number.
  if (cells > kMaxMapCells)
    return err("Map size " + std::to_string(info.width) + "x" + std::to_string(info.height) +
               " is too large (at most " + std::to_string(kMaxMapCells) + " tiles)");
  out.tileset = tileset_of(doc);
  out.animations = animations_of(doc);

  const json* layers = first_present(doc, {"layers"});
  if (layers && layers->is_array()) {
    // Every tile layer's grid is counted before any is made, each layer and all together bounded
    // like one map.
    std::uint64_t tile_layers = 0, total = 0;
    for (const json& layer : *layers) {
      if (!is_tile_layer(layer)) continue;
      ++tile_layers;
      const std::uint64_t layer_cells = tile_grid_cells(layer, cells);
      // Checked before the layer is added to the total. The index in the message counts tile
      // layers from 0 and passes over metadata layers, as CreateMapRequest's index does.
      if (layer_cells > kMaxMapCells)
        return err("Map layer " + std::to_string(tile_layers - 1) + " holds more than " +
                   std::to_string(kMaxMapCells) + " tiles");
      total += layer_cells;
    }
    // A flat layer costs the whole map even if its data is short: three of them on a 100x50 map
    // count 15000.
    if (total > kMaxMapCells)
      return err("Map size " + std::to_string(info.width) + "x" + std::to_string(info.height) + " with " +
                 std::to_string(tile_layers) + " tile layers is too large (at most " +
                 std::to_string(kMaxMapCells) + " tiles in all layers)");
    for (const json& layer : *layers)
      if (is_tile_layer(layer)) info.tile_layers.push_back(tile_grid(layer, info.width, info.height));
    // The texts are counted as they are kept: the cost of one map's texts alone must stay within the
    // budget of all maps (the store then counts them with the maps it holds).
    std::uint64_t metadata = 0;
    // The callback cannot make metadata_texts stop, so once this is set the remaining texts are
    // ignored and the error is returned after the call.
    bool too_much = false;
    for (const json& layer : *layers) {
      if (!is_metadata_layer(layer)) continue;
      metadata_texts(layer, info.width, info.height, [&](std::uint32_t r, std::uint32_t c, const std::string& text) {
        // Texts outside the declared size are dropped here and cost nothing.
        if (too_much || r >= info.height || c >= info.width) return;
        auto [cell, fresh] = info.metadata.try_emplace({r, c});
        // When several metadata layers fill the same cell, the later text wins and the earlier
        // one's cost is taken back: "door" replaced by "key" is charged as "key" alone.
        if (!fresh) metadata -= metadata_cost(cell->second);
        metadata += metadata_cost(text);
        // Tested before the text is copied into its cell. The empty cell just made goes away with
        // the whole document.
        if (metadata > kMaxRunMapTiles) {
          too_much = true;
          return;
        }
        cell->second = text;
      });
      if (too_much)
        return err("Map metadata in '" + std::string(file) + "' is too large: its texts count as more than the " +
                   std::to_string(kMaxRunMapTiles) + " tiles all maps may hold together (a text counts " +
                   std::to_string(kMetadataTextBytes) + " bytes and its own, a tile for every 4)");
    }
  }
  return out;
}

// A missing or unreadable tileset is logged and the map still loads; the other failures are
// returned. The steps go from those that change nothing to those that do, so a refused file leaves
// an earlier map on the layer as it was.
Status TileMaps::create_map(const CreateMapRequest& request, const MapLoadServices& services) {
  std::cerr << "[GraphicsBus] create_map called: file=" << util::printable(request.file)
            << ", layer_id=" << static_cast<unsigned>(request.layer)
            << ", speed=" << float_text(request.speed) << "\n";
  if (!services.files) return err("Failed to read map file '" + request.file + "': no file system");
  auto text = services.files->read_text_at_most(request.file, util::kMaxMapFileBytes);
  if (!text.ok())
    return err("Failed to read map file '" + request.file + "': " + builtins::read_failure_reason(text.error(), request.file));
  auto parsed = parse_tilemap(*text, request.file, services.stop);
  if (!parsed.ok()) return err(parsed.error());
  TilemapDocument doc = std::move(parsed).value();
  TilemapInfo& info = doc.info;
  if (request.index) {
    if (*request.index >= info.tile_layers.size())
      return err("Map layer index " + std::to_string(*request.index) + " not found in map data (only " +
                 std::to_string(info.tile_layers.size()) + " tile layers)");
    // Moved out before the list is cleared, which would destroy it. The chosen layer is tile layer
    // 0 from here on, whatever its index in the file; the metadata stays whole.
    TileGrid kept = std::move(info.tile_layers[*request.index]);
    info.tile_layers.clear();
    info.tile_layers.push_back(std::move(kept));
  }
  const std::uint64_t cost = tile_cost(info);
  {
    // An early test, so that a map over budget costs no tileset read and no new layer. It reserves
    // nothing, and store tests again because another map may come in between. The lock ends with
    // this block, as store takes it too.
    std::lock_guard lock(mu_);
    // The budget's message starts with "The"; dropping its first letter and putting "t" there
    // joins it to this sentence. Its wording has to keep that start.
    if (auto st = check_budget_locked(request.layer, cost); !st.ok())
      return err("Map file '" + request.file + "' does not fit: t" + st.error().substr(1));
  }
  std::cerr << "[GraphicsBus] Map loaded: " << info.width << "x" << info.height << " tiles, "
            << info.tile_layers.size() << " tile layers, " << doc.animations.size() << " animations\n";

  const std::string tileset = doc.tileset.value_or(std::string());
  if (!tileset.empty()) {
    // The file is read from the resolved path, but the sheet is registered under the name as the
    // map gives it, the same name that goes into the command.
    const std::string resolved = resolve_tileset(request.file, tileset);
    const std::function<bool()> stop = services.stop ? services.stop : [] { return false; };
    auto file = services.files->read_bytes_for_decoder(resolved, util::kMaxPictureFileBytes, stop);
    if (!file.ok()) {
      std::cerr << "[GraphicsBus] Warning: Cannot read tileset '" << util::printable(resolved)
                << "': " << util::printable(builtins::read_failure_reason(file.error(), resolved))
                << "\n";
    } else if (services.load_sprite_sheet) {
      auto picture = std::make_shared<gfx::LocalPicture>();
      picture->file = std::move(file->bytes);
      picture->hold = std::move(file->hold);
      auto st = services.load_sprite_sheet(tileset, std::move(picture), info.tile_width, info.tile_height);
      if (!st.ok())
        std::cerr << "[GraphicsBus] Warning: Failed to preload tileset '" << util::printable(tileset)
                  << "': " << util::printable(st.error())
                  << "\n";
    }
  }

  // Filled before store, which takes `info` by move; after that the command is the one place here
  // to read the sizes from.
  gfx::GfxCommand::CreateTilemap cmd;
  cmd.layer_id = request.layer;
  cmd.width = info.width;
  cmd.height = info.height;
  cmd.tile_width = info.tile_width;
  cmd.tile_height = info.tile_height;
  cmd.tileset = tileset;
  // A map without tile layers is sent as zeros, but its list of layers stays empty, so map_tile
  // finds nothing in it. Otherwise the first layer alone is sent, and the rest serve the queries.
  if (info.tile_layers.empty())
    cmd.tiles.assign(static_cast<std::uint32_t>(info.width * info.height), 0);
  else
    cmd.tiles = info.tile_layers.front().tiles();
  cmd.animations = std::move(doc.animations);
  cmd.speed_fps = request.speed;
  cmd.wrap_x = request.wrap_x;
  cmd.wrap_y = request.wrap_y;

  if (!services.send || !services.create_layer) return err("There is no graphics channel");
  // The layer first, and waited for: a layer the layers' budget refuses leaves no map behind that the
  // map builtins would report and nothing would draw.
  if (auto st = services.create_layer(
          gfx::GfxCommand::CreateLayer{request.layer, services.screen_width, services.screen_height});
      !st.ok())
    return st;
  // Stored before the command is sent, so the map can be queried by the time it is drawn.
  if (auto st = store(request.layer, std::move(info)); !st.ok())
    return err("Map file '" + request.file + "' does not fit: t" + st.error().substr(1));
  std::cerr << "[GraphicsBus] Sending CreateTilemap: layer_id=" << static_cast<unsigned>(request.layer)
            << ", " << cmd.width << "x" << cmd.height << " tiles, " << cmd.animations.size()
            << " animations\n";
  return services.send(std::move(cmd));
}

std::uint64_t TileMaps::tile_cost(const TilemapInfo& info) {
  // Begins with the tiles the command carries and then adds the grids kept here, so the first
  // layer counts twice: one 10x10 layer costs 200, and a 10x10 map without tile layers 100.
  std::uint64_t cost = info.tile_layers.empty()
                           ? std::max<std::uint64_t>(info.width, 1) * std::max<std::uint64_t>(info.height, 1)
                           : info.tile_layers.front().cells();
  for (const TileGrid& grid : info.tile_layers) cost += grid.cells();
  for (const auto& [cell, text] : info.metadata) cost += metadata_cost(text);
  return cost;
}

// The caller holds mu_. A map already on this layer is about to be replaced, so its cost is left
// out: with 1000 held, 300 of them by this layer, the others count 700.
Status TileMaps::check_budget_locked(std::uint8_t layer, std::uint64_t cost) const {
  auto old = costs_.find(layer);
  const std::uint64_t others = held_ - (old == costs_.end() ? 0 : old->second);
  // Subtracting from the limit avoids a sum that could wrap. It relies on the held total staying
  // within the limit, which store ensures by adding a cost after this test has passed.
  if (cost > kMaxRunMapTiles - others)
    return err("The maps would hold " + std::to_string(others + cost) + " tiles, more than the " +
               std::to_string(kMaxRunMapTiles) + " all maps may hold together (FREE LAYER frees a map's tiles)");
  return {};
}

Status TileMaps::store(std::uint8_t layer, TilemapInfo info) {
  const std::uint64_t cost = tile_cost(info);
  std::lock_guard lock(mu_);
  if (auto st = check_budget_locked(layer, cost); !st.ok()) return st;
  // The total, the layer's cost and the map change under one lock, which keeps held_ equal to the
  // sum of costs_. With 1000 held, replacing a map of 300 by one of 500 gives 1200.
  held_ += cost;
  if (auto old = costs_.find(layer); old != costs_.end()) held_ -= old->second;
  costs_[layer] = cost;
  maps_[layer] = std::move(info);
  return {};
}

// Does nothing for a layer without a map, so it can be called for any layer.
void TileMaps::remove(std::uint8_t layer) {
  std::lock_guard lock(mu_);
  if (auto old = costs_.find(layer); old != costs_.end()) {
    held_ -= old->second;
    costs_.erase(old);
  }
  maps_.erase(layer);
}

std::uint64_t TileMaps::tiles_held() const {
  std::lock_guard lock(mu_);
  return held_;
}

// Gives the size the file declares, which the rows of a layer need not match. No value means no
// map, while 0x0 is a map without cells.
std::optional<std::pair<std::uint32_t, std::uint32_t>> TileMaps::map_size(std::uint8_t layer) const {
  std::lock_guard lock(mu_);
  auto it = maps_.find(layer);
  if (it == maps_.end()) return std::nullopt;
  return std::pair{it->second.width, it->second.height};
}

std::optional<std::int32_t> TileMaps::map_tile(std::uint8_t layer, std::int32_t x, std::int32_t y,
                                               std::uint64_t tile_layer) const {
  // Negative positions must go before the casts below, which would turn them into huge indexes.
  if (x < 0 || y < 0) return std::nullopt;
  std::lock_guard lock(mu_);
  auto it = maps_.find(layer);
  if (it == maps_.end()) return std::nullopt;
  const auto& layers = it->second.tile_layers;
  if (tile_layer >= layers.size()) return std::nullopt;
  const TileGrid& grid = layers[tile_layer];
  // Tested against the grid itself and not the declared size, as rows may be longer, shorter or
  // uneven: with rows of 3 and 1 tiles, x 2 exists in row 0 but not in row 1.
  if (static_cast<std::size_t>(y) >= grid.size()) return std::nullopt;
  const TileRow row = grid[static_cast<std::size_t>(y)];
  if (static_cast<std::size_t>(x) >= row.size()) return std::nullopt;
  return row[static_cast<std::size_t>(x)];
}

// The flag tells whether the cell lies on the map, so an empty text with true is a cell without a
// text, and with false there is no such cell or map.
std::pair<std::string, bool> TileMaps::map_meta(std::uint8_t layer, std::int32_t x, std::int32_t y) const {
  if (x < 0 || y < 0) return {std::string(), false};
  std::lock_guard lock(mu_);
  auto it = maps_.find(layer);
  if (it == maps_.end()) return {std::string(), false};
  const TilemapInfo& info = it->second;
  const auto r = static_cast<std::uint32_t>(y), c = static_cast<std::uint32_t>(x);
  if (r >= info.height || c >= info.width) return {std::string(), false};
  // The key is row first, then column, the order parse_tilemap stores it in.
  auto cell = info.metadata.find({r, c});
  return {cell == info.metadata.end() ? std::string() : cell->second, true};
}

std::vector<MapDataEntry> TileMaps::map_data(std::uint8_t layer, std::int32_t x1, std::int32_t y1,
                                             std::int32_t x2, std::int32_t y2) const {
  std::vector<MapDataEntry> out;
  std::lock_guard lock(mu_);
  auto it = maps_.find(layer);
  if (it == maps_.end()) return out;
  const TilemapInfo& info = it->second;
  // The corners may come in any order and reach past the map: on a map 10 wide, x1 = 12 and x2 =
  // -3 cover columns 0 to 9. In 64 bits a width of 0 gives the end -1, and the loop does not run.
  const std::int64_t c0 = std::max<std::int64_t>(std::min(x1, x2), 0);
  const std::int64_t c1 = std::min<std::int64_t>(std::int64_t{info.width} - 1, std::max(x1, x2));
  const std::int64_t r0 = std::max<std::int64_t>(std::min(y1, y2), 0);
  const std::int64_t r1 = std::min<std::int64_t>(std::int64_t{info.height} - 1, std::max(y1, y2));
  const TileGrid* grid = info.tile_layers.empty() ? nullptr : &info.tile_layers.front();
  for (std::int64_t r = r0; r <= r1; ++r)
    for (std::int64_t c = c0; c <= c1; ++c) {
      // Stands for "no tile here", when the first tile layer is missing or does not reach this
      // cell.
      std::int32_t tile = -1;
      if (grid && static_cast<std::uint64_t>(r) < grid->size()) {
        const TileRow row = (*grid)[static_cast<std::size_t>(r)];
        if (static_cast<std::uint64_t>(c) < row.size()) tile = row[static_cast<std::size_t>(c)];
      }
      auto cell = info.metadata.find({static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c)});
      std::string text = cell == info.metadata.end() ? std::string() : cell->second;
      // A cell with tile 0 is listed; one with a negative tile appears just when it has a text.
      if (tile >= 0 || !text.empty())
        out.push_back(
            MapDataEntry{std::move(text), static_cast<std::int32_t>(c), static_cast<std::int32_t>(r), tile});
    }
  return out;
}

namespace {

std::optional<std::pair<std::int32_t, std::int32_t>> to_tile(const TilemapInfo& info, std::int32_t x,
                                                             std::int32_t y) {
  // A map file may declare a tile size of 0, and the division below must not see it.
  if (info.tile_width == 0 || info.tile_height == 0) return std::nullopt;
  // Widened to 64 bits first, because mixing a signed 32-bit x with an unsigned size would make a
  // negative x huge. With tiles 16 wide, x 37 is column 2; division rounds toward zero.
  return std::pair{static_cast<std::int32_t>(std::int64_t{x} / std::int64_t{info.tile_width}),
                   static_cast<std::int32_t>(std::int64_t{y} / std::int64_t{info.tile_height})};
}

// Signed overflow is undefined in C++, unsigned is not: 2147483647 + 1 comes out as -2147483648.
std::int32_t wrapping_add(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

}  // namespace

// The result is not limited to the map, so it may name a tile beyond its edges; map_tile then
// answers with no value.
std::optional<std::pair<std::int32_t, std::int32_t>> TileMaps::world_to_tile(std::uint8_t layer,
                                                                             std::int32_t x,
                                                                             std::int32_t y) const {
  std::lock_guard lock(mu_);
  auto it = maps_.find(layer);
  if (it == maps_.end()) return std::nullopt;
  return to_tile(it->second, x, y);
}

std::optional<std::pair<std::int32_t, std::int32_t>> TileMaps::screen_to_tile(
    std::uint8_t layer, std::int32_t x, std::int32_t y, const ScrollLookup& scroll_of) const {
  std::lock_guard lock(mu_);
  auto it = maps_.find(layer);
  if (it == maps_.end()) return std::nullopt;
  // Called with mu_ held, so other map queries wait until it returns. Without a lookup the layer
  // counts as unscrolled. With a scroll of 100 and tiles 16 wide, screen x 10 is 110 / 16 = column
  // 6.
  const auto [sx, sy] = scroll_of ? scroll_of(layer) : std::pair<std::int32_t, std::int32_t>{0, 0};
  return to_tile(it->second, wrapping_add(x, sx), wrapping_add(y, sy));
}

}  // namespace zv::interpreter
