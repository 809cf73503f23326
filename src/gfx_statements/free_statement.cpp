// FREE IMAGE and FREE LAYER, and the forgetting of a layer however it goes; FREE of a sound is the
// interpreter's.
#include <cstdint>
#include <string>
#include <vector>

#include "gfx/channel.h"
#include "gfx_statements/convert.h"
#include "gfx_statements/draw_statements.h"
#include "gfx_statements/layer_records.h"
#include "gfx_statements/made_image.h"
#include "interpreter/exec.h"
#include "interpreter/graphics_bus.h"
#include "interpreter/graphics_records.h"
#include "interpreter/statement_handlers.h"
#include "interpreter/tile_maps.h"
#include "sprites/behavior_world.h"
#include "syntax/audio_net_statements.h"

namespace zv::gfx_statements {

using core::Value;
using gfx::GfxCommand;
using interpreter::eval_expression;
using interpreter::Interpreter;
namespace stmt = syntax::stmt;

namespace {

// ---- FREE IMAGE / FREE LAYER ----

// Removes each sprite from the sprite world and from the engine (send failures are ignored).
void remove_image_sprites(const std::vector<std::uint16_t>& ids, Interpreter& in) {
  for (const std::uint16_t id : ids) {
    (void)in.graphics_bus().send(in.world().disable_sprite(id));
  }
}

void exec_free_image(const syntax::Statement& s, Interpreter& in) {
  const std::string name = eval_expression(*s.as<stmt::Free>()->target, in).display();
  if (in.has_ended()) return;
  forget_image(in, ImageForget::FreeImage, name);
}

void exec_free_layer(const syntax::Statement& s, Interpreter& in) {
  const Value v = eval_expression(*s.as<stmt::Free>()->target, in);
  if (in.has_ended()) return;
  std::uint8_t layer = 0;
  if (v.as_integer() || v.as_float()) layer = static_cast<std::uint8_t>(to_u32(v));
  if (layer == 0) {
    in.raise("FREE LAYER", "Cannot free layer 0 (default screen layer)",
             "Use FREE LAYER with layer IDs 1 or higher");
    return;
  }
  forget_layer(in, LayerForget::FreeLayer, layer);
}

// FREE of an image or a layer; a sound is the interpreter's.
void exec_free(const syntax::Statement& s, Interpreter& in) {
  switch (s.as<stmt::Free>()->kind) {
    case syntax::FreeKind::Image:
      return exec_free_image(s, in);
    case syntax::FreeKind::Layer:
      return exec_free_layer(s, in);
    default:
      return interpreter::exec_free(s, in);
  }
}

}  // namespace

void forget_layer(Interpreter& in, LayerForget reason, std::uint8_t layer) {
  if (reason == LayerForget::FreeLayer) remove_image_sprites(in.world().sprite_ids_on_layer(layer), in);
  in.graphics().tile_maps.remove(layer);  // the layer's map goes with it, and its tiles' budget
  in.graphics().scrolls.forget(layer);
  if (reason == LayerForget::FreeLayer)
    (void)send_or_raise(in, GfxCommand::FreeLayer{layer}, "FREE LAYER");
  else
    (void)in.graphics_bus().send(GfxCommand::DestroyLayer{layer});
}

void install_free_statement() { interpreter::set_statement_handler(syntax::KindIndex::Free, exec_free); }

}  // namespace zv::gfx_statements
