// CREATE LAYER, RESET LAYERS, SET LAYER, SET SCROLL, BEGIN FRAME and END FRAME.
#include <map>
#include <string>

#include "core/error.h"
#include "gfx/channel.h"
#include "gfx_statements/convert.h"
#include "gfx_statements/draw_statements.h"
#include "gfx_statements/shader_statements.h"
#include "interpreter/exec.h"
#include "interpreter/graphics_bus.h"
#include "interpreter/graphics_records.h"
#include "interpreter/statement_handlers.h"
#include "syntax/graphics_statements.h"

namespace zv::gfx_statements {

using core::Value;
using gfx::GfxCommand;
using interpreter::eval_expression;
using interpreter::Interpreter;
namespace stmt = syntax::stmt;

namespace {

void exec_create_layer(const syntax::Statement& s, Interpreter& in) {
  const auto& c = *s.as<stmt::CreateLayer>();
  GfxCommand::CreateLayer cmd;
  cmd.id = static_cast<std::uint8_t>(to_u32(eval_expression(*c.layer, in)));
  cmd.width = to_u32(eval_expression(*c.width, in));
  cmd.height = to_u32(eval_expression(*c.height, in));
  const std::uint8_t layer = cmd.id;
  // Asked, not only sent: a layer past the layers' budget is refused, and the game hears why.
  if (auto made = interpreter::expect_ack(in.graphics_bus().request(std::move(cmd)), "CreateLayer"); !made.ok()) {
    core::raise_graphics_error(in, "CREATE LAYER", made.error());
    return;
  }
  // The innermost open SCENE destroys the layer when it ends.
  in.scene_track_layers(layer);
}

void exec_reset_layers(const syntax::Statement&, Interpreter& in) {
  send_or_raise(in, GfxCommand::ResetLayers{}, "RESET LAYERS");
  in.set_current_layer(0);
}

std::optional<bool> wrap_state(syntax::WrapSetting w) {
  if (w == syntax::WrapSetting::Unchanged) return std::nullopt;
  return w == syntax::WrapSetting::On;
}

void exec_set_layer(const syntax::Statement& s, Interpreter& in) {
  const auto& l = *s.as<stmt::SetLayer>();
  GfxCommand::SetLayer cmd;
  cmd.id = static_cast<std::uint8_t>(to_u32(eval_expression(*l.layer, in)));
  if (l.alpha) cmd.alpha = to_f32(eval_expression(*l.alpha, in));
  cmd.wrap_x = wrap_state(l.wrap_x);
  cmd.wrap_y = wrap_state(l.wrap_y);
  const std::uint8_t layer = cmd.id;
  in.set_current_layer(layer);
  send_or_raise(in, std::move(cmd), "SET LAYER");

  auto& bus = in.graphics_bus();
  if (const auto* set = std::get_if<syntax::LayerShaderChange::Set>(&l.shader.node)) {
    const std::string name = eval_expression(*set->name, in).display();
    std::map<std::string, float> params;
    std::map<std::string, std::string> images;
    for (const auto& param : set->params) {
      const Value v = eval_expression(*param.value, in);
      if (const auto* text = v.as_string())
        images.insert_or_assign(param.name, *text);
      else
        params.insert_or_assign(param.name, static_cast<float>(v.to_number()));
    }
    if (auto st = set_layer_shader(bus, layer, name, std::move(params), std::move(images)); !st.ok()) {
      if (contains_not_found(st.error()))
        core::shader_not_found_error(in, "SET LAYER SHADER", name, {});
      else
        in.raise("SET LAYER SHADER", st.error());
    } else {
      // The innermost open SCENE takes the shader off the layer again when it ends.
      in.scene_track_layer_settings(layer);
    }
  } else if (std::holds_alternative<syntax::LayerShaderChange::Remove>(l.shader.node)) {
    if (auto st = set_layer_shader(bus, layer, std::nullopt, {}, {}); !st.ok())
      in.raise("SET LAYER SHADER", st.error());
  }
}

void exec_set_scroll(const syntax::Statement& s, Interpreter& in) {
  const auto& sc = *s.as<stmt::SetScroll>();
  const auto [x, y] = point_i32(eval_expression(*sc.offset, in));
  const std::uint8_t layer = in.current_layer();
  in.graphics().scrolls.store(layer, x, y);
  if (interpreter::NetState* net = in.net_state(); net && in.local_slot())
    net->record_scroll(*in.local_slot(), layer, x, y);
  send_in_frame(in, GfxCommand::SetScroll{layer, x, y});
}

void exec_begin_frame(const syntax::Statement&, Interpreter& in) {
  in.reset_yield_budget();
  if (auto st = in.graphics_bus().begin_auto_frame(); !st.ok())
    return core::raise_graphics_error(in, "BEGIN FRAME", st.error());
  in.frame_opened();  // the context's end closes it, should END FRAME never come
}

// The outermost END FRAME keeps the display's pace: it waits while the game's previous frame has
// not been shown yet (closing the window ends the wait, as it ends a DELAY).
void exec_end_frame(const syntax::Statement&, Interpreter& in) {
  in.reset_yield_budget();
  if (auto st = in.graphics_bus().end_explicit_frame([&in] { return in.should_stop(); }); !st.ok())
    return core::raise_graphics_error(in, "END FRAME", st.error());
  in.frame_closed();
}

}  // namespace

void install_layer_statements() {
  using syntax::KindIndex;
  interpreter::set_statement_handler(KindIndex::CreateLayer, exec_create_layer);
  interpreter::set_statement_handler(KindIndex::ResetLayers, exec_reset_layers);
  interpreter::set_statement_handler(KindIndex::SetLayer, exec_set_layer);
  interpreter::set_statement_handler(KindIndex::SetScroll, exec_set_scroll);
  interpreter::set_statement_handler(KindIndex::BeginFrame, exec_begin_frame);
  interpreter::set_statement_handler(KindIndex::EndFrame, exec_end_frame);
}

}  // namespace zv::gfx_statements
