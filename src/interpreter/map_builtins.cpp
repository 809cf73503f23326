// The map, scroll and mutation-point builtins. They answer from the interpreter side of the graphics
// records only (nothing is sent to the engine) and never fail: missing maps, cells, layers and arguments
// give fixed defaults.
//
// A builtin body receives the calling context as a builtins::BuiltinHost. These rows are registered only
// by the run's catalogue (builtin_catalogue.h), into the function registry of an interpreter whose
// contexts are all Interpreter objects, so the bodies downcast the host with static_cast to reach the
// graphics records.
#include <array>
#include <utility>

#include "interpreter/builtin_catalogue.h"
#include "interpreter/graphics_records.h"
#include "interpreter/interpreter.h"

namespace zv::interpreter {

namespace map_bodies {

using builtins::BuiltinHost;
using core::Value;
using Args = std::vector<Value>;

Interpreter& interp(BuiltinHost& host) { return static_cast<Interpreter&>(host); }
TileMaps& maps(BuiltinHost& host) { return interp(host).graphics().tile_maps; }

// Argument conversions: a layer is the integer modulo 256, a tile or pixel coordinate the integer
// modulo 2^32 as a signed number, an index the integer read as unsigned 64-bit.
std::uint8_t layer_arg(const Value& v) {
  return static_cast<std::uint8_t>(static_cast<std::uint64_t>(v.to_integer()));
}
std::int32_t coord_arg(const Value& v) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v.to_integer())));
}
std::uint64_t index_arg(const Value& v) { return static_cast<std::uint64_t>(v.to_integer()); }

// The layer argument at `pos`, or the caller's current drawing target when it was not given.
std::uint8_t layer_or_current(BuiltinHost& host, const Args& a, std::size_t pos) {
  return pos < a.size() ? layer_arg(a[pos]) : interp(host).current_layer();
}

Value integer(std::int64_t n) { return Value(n); }

Value map_width(BuiltinHost& host, Args a) {
  if (a.empty()) return integer(0);
  auto size = maps(host).map_size(layer_arg(a[0]));
  return integer(size ? size->first : 0);
}

Value map_height(BuiltinHost& host, Args a) {
  if (a.empty()) return integer(0);
  auto size = maps(host).map_size(layer_arg(a[0]));
  return integer(size ? size->second : 0);
}

Value map_tile(BuiltinHost& host, Args a) {
  if (a.size() < 2) return integer(-1);
  const std::int32_t x = coord_arg(a[0]), y = coord_arg(a[1]);
  const std::uint8_t layer = layer_or_current(host, a, 2);
  const std::uint64_t tile_layer = a.size() > 3 ? index_arg(a[3]) : 0;
  auto tile = maps(host).map_tile(layer, x, y, tile_layer);
  if (!tile || *tile <= 0) return integer(-1);
  return integer(std::int64_t{*tile} - 1);
}

Value map_meta(BuiltinHost& host, Args a) {
  if (a.size() < 2) return Value(std::string());
  return Value(maps(host).map_meta(layer_or_current(host, a, 2), coord_arg(a[0]), coord_arg(a[1])).first);
}

// MAPTILEX, MAPTILEY (screen positions, scrolled) and MAPWORLDTILEX, MAPWORLDTILEY (world positions).
template <bool kScreen, bool kColumn>
Value position_to_tile(BuiltinHost& host, Args a) {
  if (a.empty()) return integer(0);
  const std::uint8_t layer = layer_or_current(host, a, 1);
  const std::int32_t p = coord_arg(a[0]);
  const std::int32_t x = kColumn ? p : 0, y = kColumn ? 0 : p;
  std::optional<std::pair<std::int32_t, std::int32_t>> cell;
  if constexpr (kScreen) {
    GraphicsRecords& records = interp(host).graphics();
    cell = records.tile_maps.screen_to_tile(layer, x, y,
                                            [&records](std::uint8_t l) { return records.scrolls.of(l); });
  } else {
    cell = maps(host).world_to_tile(layer, x, y);
  }
  if (!cell) return integer(0);
  return integer(kColumn ? cell->first : cell->second);
}

Value get_scroll(BuiltinHost& host, Args a) {
  const auto [x, y] = interp(host).graphics().scrolls.of(layer_or_current(host, a, 0));
  return Value(core::Coordinate{{static_cast<double>(x), static_cast<double>(y)}});
}

Value mutation_count(BuiltinHost&, Args a) {
  const core::Mutation* m = a.empty() ? nullptr : a[0].as_mutation();
  return integer(m ? static_cast<std::int64_t>(m->coords.size()) : 0);
}

// MUTATIONPOINTX and MUTATIONPOINTY: a registered mutation answers from the points the engine last
// reported for its name; otherwise, or when that list is too short, from the value's own points.
template <bool kX>
Value mutation_point(BuiltinHost& host, Args a) {
  const core::Mutation* m = a.empty() ? nullptr : a[0].as_mutation();
  if (!m) return integer(0);
  const std::uint64_t index = a.size() > 1 ? index_arg(a[1]) : 0;
  if (m->registered && m->name) {
    if (auto p = interp(host).graphics().mutations.point(*m->name, index)) return integer(kX ? p->x : p->y);
  }
  if (index >= m->coords.size()) return integer(0);
  const core::Coord2D& p = m->coords[static_cast<std::size_t>(index)];
  return integer(kX ? p.x : p.y);
}

}  // namespace map_bodies

std::span<const builtins::BuiltinRow> map_builtins() {
  using namespace map_bodies;
  using builtins::Neutral;
  static constexpr builtins::BuiltinRow kRows[] = {
      {.name = "GETSCROLL", .body = get_scroll, .neutral = Neutral::Origin, .variadic = true},
      {.name = "MUTATIONCOUNT", .params = {"mutation"}, .body = mutation_count, .neutral = Neutral::Zero},
      {.name = "MUTATIONPOINTX", .params = {"mutation", "index"}, .body = mutation_point<true>, .neutral = Neutral::Zero},
      {.name = "MUTATIONPOINTY", .params = {"mutation", "index"}, .body = mutation_point<false>, .neutral = Neutral::Zero},
      {.name = "MAPMETA$", .body = map_meta, .neutral = Neutral::Text, .variadic = true},
      {.name = "MAPWIDTH", .params = {"screen_layer"}, .body = map_width, .neutral = Neutral::Zero},
      {.name = "MAPHEIGHT", .params = {"screen_layer"}, .body = map_height, .neutral = Neutral::Zero},
      {.name = "MAPTILE", .body = map_tile, .neutral = Neutral::MinusOne, .variadic = true},
      {.name = "MAPTILEX", .body = position_to_tile<true, true>, .neutral = Neutral::Zero, .variadic = true},
      {.name = "MAPTILEY", .body = position_to_tile<true, false>, .neutral = Neutral::Zero, .variadic = true},
      {.name = "MAPWORLDTILEX", .body = position_to_tile<false, true>, .neutral = Neutral::Zero, .variadic = true},
      {.name = "MAPWORLDTILEY", .body = position_to_tile<false, false>, .neutral = Neutral::Zero, .variadic = true},
  };
  return kRows;
}

}  // namespace zv::interpreter
