/*
 * Runs CREATE MAP, which loads a tile map and puts it on a layer, and FOR MAPDATA, which runs a
 * block for the map entries inside a rectangle. Both work on the tile maps kept in the
 * interpreter's graphics records, so a loop sees what an earlier CREATE MAP stored there. The map
 * code does not talk to the engine by itself: the first handler gives it callbacks for files,
 * pictures, commands and stopping.
 */
#include "gfx_statements/tile_map_statements.h"

#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "core/error.h"
#include "gfx/channel.h"
#include "gfx_statements/image_loading.h"
#include "interpreter/exec.h"
#include "interpreter/graphics_bus.h"
#include "interpreter/graphics_records.h"
#include "interpreter/interpreter.h"
#include "interpreter/statement_handlers.h"
#include "interpreter/tile_maps.h"
#include "syntax/ast.h"
#include "syntax/graphics_statements.h"

namespace zv::gfx_statements {

namespace {

using core::Value;
using interpreter::Interpreter;
namespace stmt = syntax::stmt;

// Statement operands read as unsigned 32-bit: a Float truncated toward zero and clamped, NaN 0; an
// Integer its low 32 bits; any other kind 0.
std::uint32_t operand_u32(const Value& v) {
  // An Integer wraps while a Float clamps: Integer -1 gives 4294967295, but Float -1.0 gives 0.
  // The range tests come before the cast because converting an out-of-range double is undefined.
  if (const auto* i = v.as_integer()) return static_cast<std::uint32_t>(static_cast<std::uint64_t>(*i));
  if (const auto* f = v.as_float()) {
    if (std::isnan(*f) || *f <= 0.0) return 0;
    if (*f >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(*f);
  }
  return 0;
}

float operand_single(const Value& v) {
  if (const auto* i = v.as_integer()) return static_cast<float>(*i);
  if (const auto* f = v.as_float()) return static_cast<float>(*f);
  return 0.0f;
}

void exec_create_map(const syntax::Statement& s, Interpreter& in) {
  const auto& c = *s.as<stmt::CreateMap>();
  interpreter::CreateMapRequest request;
  request.file = interpreter::eval_expression(*c.file, in).display();
  // An omitted index or speed leaves the default of the request in place.
  if (c.map_layer) request.index = operand_u32(interpreter::eval_expression(*c.map_layer, in));
  // Only the low 8 bits of the layer are kept, so 257 means layer 1.
  request.layer = static_cast<std::uint8_t>(operand_u32(interpreter::eval_expression(*c.layer, in)));
  if (c.speed) request.speed = operand_single(interpreter::eval_expression(*c.speed, in));
  request.wrap_x = c.wrap_x;
  request.wrap_y = c.wrap_y;
  if (in.has_ended()) return;

  interpreter::GraphicsBus& bus = in.graphics_bus();
  interpreter::MapLoadServices services;
  services.files = &in.file_system();
  services.stop = [&in] { return in.should_stop(); };
  interpreter::ImageBook& book = in.graphics().images;
  // The callback reads the stop test through a reference to services, so it must not be called
  // after this handler has returned. Only success or the error is passed on; the loaded result is
  // dropped.
  services.load_sprite_sheet = [&bus, &book, &services](
                                   const std::string& name, std::shared_ptr<gfx::LocalPicture> picture,
                                   std::uint32_t frame_width, std::uint32_t frame_height) {
    auto loaded = load_local_picture(bus, book, name, std::move(picture),
                                     std::pair{frame_width, frame_height}, services.stop);
    return loaded.ok() ? Status{} : Status(err(std::move(loaded).error()));
  };
  // Without a channel these two callbacks stay unset. Creating a layer waits for the engine's
  // acknowledgement, while other commands are just sent.
  if (bus.channel()) {
    services.send = [&bus](gfx::GfxCommand cmd) { return bus.send(std::move(cmd)); };
    services.create_layer = [&bus](gfx::GfxCommand::CreateLayer layer) {
      return interpreter::expect_ack(bus.request(std::move(layer)), "CreateLayer");
    };
  }
  const auto [width, height] = in.screen_size();
  services.screen_width = width;
  services.screen_height = height;
  if (auto st = in.graphics().tile_maps.create_map(request, services); !st.ok()) {
    if (in.should_stop()) return;  // the load gave up because the run is ending: nothing to report
    core::raise_graphics_error(in, "CREATE MAP", st.error());
    return;
  }
  // The innermost open SCENE destroys the layer when it ends.
  in.scene_track_layers(request.layer);
}

void exec_for_mapdata(const syntax::Statement& s, Interpreter& in) {
  const auto& f = *s.as<stmt::ForMapData>();
  std::uint8_t layer = in.current_layer();
  if (f.layer) layer = static_cast<std::uint8_t>(interpreter::eval_expression(*f.layer, in).to_integer());
  const Value range = interpreter::eval_expression(*f.range, in);
  if (in.has_ended()) return;
  const core::Range* r = range.as_range();
  if (!r) {
    in.raise("FOR MAPDATA", "Expected range expression (x1,y1)-(x2,y2)");
    return;
  }
  // A point with too few components reads the absent ones as 0, and each component keeps its low
  // 32 bits.
  auto component = [](const std::vector<std::int64_t>& point, std::size_t i) {
    return i < point.size() ? static_cast<std::int32_t>(static_cast<std::uint64_t>(point[i])) : 0;
  };
  const auto entries = in.graphics().tile_maps.map_data(layer, component(r->start, 0), component(r->start, 1),
                                                        component(r->end, 0), component(r->end, 1));
  auto bind = [&](const std::string& name, Value value) { in.set_loop_variable(core::NameKey(name), std::move(value)); };
  for (const auto& e : entries) {
    if (in.should_stop()) break;
    // Entries without text are skipped unless the loop names a tile variable, since then the tile
    // number alone is worth a pass.
    if (e.text.empty() && !f.tile_variable) continue;
    bind(f.x_variable, Value(std::int64_t{e.x}));
    bind(f.y_variable, Value(std::int64_t{e.y}));
    bind(f.data_variable, Value(e.text));
    if (f.tile_variable) bind(*f.tile_variable, Value(std::int64_t{e.tile}));
    if (in.has_ended()) break;
    interpreter::execute_block(f.body, in);
    // A stop, an unwinding or a pending GOTO from the body ends the loop here and is left for the
    // surrounding code to carry out.
    if (in.should_stop() || in.unwinding() || in.pending_goto().has_value()) break;
  }
  // Reached however the loop ended, so that an EXIT FOR in the body ends this loop and not an
  // enclosing one as well.
  in.clear_exit_for();
}

}  // namespace

// Both handlers are local to this source and take effect only once registered here.
void install_tile_map_statements() {
  interpreter::set_statement_handler(syntax::KindIndex::CreateMap, exec_create_map);
  interpreter::set_statement_handler(syntax::KindIndex::ForMapData, exec_for_mapdata);
}

}  // namespace zv::gfx_statements
