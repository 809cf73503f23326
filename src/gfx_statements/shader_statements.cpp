// SHADER ... END SHADER and SET SPRITE ... SHADER.
#include "gfx_statements/shader_statements.h"

#include <map>
#include <string>

#include "core/error.h"
#include "gfx_statements/draw_statements.h"
#include "interpreter/exec.h"
#include "interpreter/graphics_bus.h"
#include "interpreter/statement_handlers.h"
#include "sprites/behavior_world.h"
#include "syntax/graphics_statements.h"
#include "syntax/shader_wgsl.h"

namespace zv::gfx_statements {

using core::Value;
using interpreter::eval_expression;
using interpreter::Interpreter;
namespace stmt = syntax::stmt;

// A case-sensitive search: "shader not found" matches, "Not Found" does not.
// exec_set_sprite_shader picks its error by this, so it depends on the wording of the engine's
// message.
bool contains_not_found(std::string_view text) { return text.find("not found") != std::string_view::npos; }

// ---- the requests ----

Status create_shader(const interpreter::GraphicsBus& bus, std::string name, std::string wgsl,
                     std::map<std::string, std::uint64_t> param_slots,
                     std::map<std::string, std::uint32_t> image_bindings,
                     std::map<std::string, float> defaults) {
  gfx::GfxCommand::CreateShader c;
  c.name = std::move(name);
  c.wgsl = std::move(wgsl);
  c.param_slots = std::move(param_slots);
  c.image_bindings = std::move(image_bindings);
  c.defaults = std::move(defaults);
  return interpreter::expect_ack(bus.request(std::move(c)), "CreateShader");
}

// The command is filled by position, so the order here has to follow the order of SetLayerShader's
// fields.
Status set_layer_shader(const interpreter::GraphicsBus& bus, std::uint8_t layer,
                        std::optional<std::string> shader, std::map<std::string, float> params,
                        std::map<std::string, std::string> image_params) {
  return interpreter::expect_ack(bus.request(gfx::GfxCommand::SetLayerShader{
                                     layer, std::move(shader), std::move(params), std::move(image_params)}),
                                 "SetLayerShader");
}

// Builds the command and passes it to the overload below, so both forms check the reply in one
// place.
Status set_sprite_shader(const interpreter::GraphicsBus& bus, std::uint16_t sprite,
                         std::optional<std::string> shader, std::map<std::string, float> params,
                         std::map<std::string, std::string> image_params) {
  return set_sprite_shader(bus, gfx::GfxCommand::SetSpriteShader{sprite, std::move(shader), std::move(params),
                                                                 std::move(image_params)});
}

// Takes a finished command, such as the one the sprite world builds for exec_set_sprite_shader.
Status set_sprite_shader(const interpreter::GraphicsBus& bus, gfx::GfxCommand::SetSpriteShader command) {
  return interpreter::expect_ack(bus.request(std::move(command)), "SetSpriteShader");
}

namespace {

// Goes from name to generated WGSL to the engine's request. Failures of the generator and of the
// engine both end in shader_create_error.
void exec_shader_def(const syntax::Statement& s, Interpreter& in) {
  const auto& def = *s.as<stmt::ShaderDef>();
  const std::string name = eval_expression(*def.name, in).display();
  // Stops before a shader is created under a name whose evaluation failed.
  if (in.should_stop()) return;
  auto generated = syntax::generate_shader_wgsl(def, name);
  if (!generated.ok()) {
    core::shader_create_error(in, name, generated.error());
    return;
  }
  syntax::GeneratedShader& g = *generated;
  // The text is copied while the tables are moved, because explain_shader_error still needs g,
  // text included, if the engine refuses the shader.
  if (auto st = create_shader(in.graphics_bus(), name, g.wgsl, std::move(g.param_slots),
                              std::move(g.image_bindings), std::move(g.defaults));
      !st.ok())
    core::shader_create_error(in, name, syntax::explain_shader_error(g, st.error()));
}

void exec_set_sprite_shader(const syntax::Statement& s, Interpreter& in) {
  const auto& c = *s.as<stmt::SetSpriteShader>();
  // Keeps the low 16 bits of the id: 65537 addresses sprite 1.
  const auto sprite = static_cast<std::uint16_t>(eval_expression(*c.id, in).to_integer());
  auto& bus = in.graphics_bus();
  const auto* set = std::get_if<syntax::SpriteShaderAction::Set>(&c.action.node);
  // Every action other than Set takes the shader off, which is a request with no name and empty
  // maps.
  if (!set) {
    if (auto st = set_sprite_shader(bus, sprite, std::nullopt, {}, {}); !st.ok())
      in.raise("SET SPRITE SHADER", st.error());
    return;
  }
  const std::string name = eval_expression(*set->name, in).display();
  std::map<std::string, float> params;
  std::map<std::string, std::string> images;
  for (const auto& param : set->params) {
    const Value v = eval_expression(*param.value, in);
    // Text values name images and all others become floats. The last mention of a name wins across
    // both maps: a parameter given first as 1 and then as "noise" stays only among the images, so
    // no name is sent in both.
    if (const auto* text = v.as_string()) {
      images.insert_or_assign(param.name, *text);
      params.erase(param.name);
    } else {
      params.insert_or_assign(param.name, static_cast<float>(v.to_number()));
      images.erase(param.name);
    }
  }
  // All values are evaluated before this check, so a failed expression changes neither the sprite
  // world nor the engine.
  if (in.should_stop()) return;
  // The sprite world is told first and returns the command that is then sent.
  if (auto st =
          set_sprite_shader(bus, in.world().shade_sprite(sprite, name, std::move(params), std::move(images)));
      !st.ok()) {
    if (contains_not_found(st.error()))
      core::shader_not_found_error(in, "SET SPRITE SHADER", name, {});
    else
      in.raise("SET SPRITE SHADER", st.error());
    return;
  }
  // Reached only after the engine's Ack, so a refused shader is not noted for the scene's end.
  in.scene_track_sprite_shaders(sprite);
}

}  // namespace

// SHADER and SET SPRITE ... SHADER reach their handlers only once this has run.
void install_shader_statements() {
  using syntax::KindIndex;
  interpreter::set_statement_handler(KindIndex::ShaderDef, exec_shader_def);
  interpreter::set_statement_handler(KindIndex::SetSpriteShader, exec_set_sprite_shader);
}

}  // namespace zv::gfx_statements
