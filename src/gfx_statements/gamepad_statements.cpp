// GAMEPAD ON, GAMEPAD OFF and GAMEPAD MAP: the engine keeps the on-screen gamepad and the button
// mappings; these only send it the commands, without the automatic frame bracket.
#include "core/error.h"
#include "gfx/channel.h"
#include "gfx_statements/tile_map_statements.h"
#include "interpreter/exec.h"
#include "interpreter/graphics_bus.h"
#include "interpreter/interpreter.h"
#include "interpreter/statement_handlers.h"

namespace zv::gfx_statements {

namespace {

using interpreter::Interpreter;

void send_gamepad_command(Interpreter& in, std::string_view keyword, gfx::GfxCommand cmd) {
  interpreter::GraphicsBus& bus = in.graphics_bus();
  if (!bus.channel()) {
    core::raise_graphics_error(in, keyword, "There is no graphics channel");
    return;
  }
  if (auto st = bus.send(std::move(cmd)); !st.ok()) core::raise_graphics_error(in, keyword, st.error());
}

void exec_gamepad_on(const syntax::Statement&, Interpreter& in) {
  send_gamepad_command(in, "GAMEPAD ON", gfx::GfxCommand::VirtualGamepadVisible{true});
}

void exec_gamepad_off(const syntax::Statement&, Interpreter& in) {
  send_gamepad_command(in, "GAMEPAD OFF", gfx::GfxCommand::VirtualGamepadVisible{false});
}

void exec_gamepad_map(const syntax::Statement& s, Interpreter& in) {
  const auto& m = *s.as<syntax::stmt::GamepadMap>();
  std::string button = core::to_upper(interpreter::eval_expression(*m.button, in).display());
  std::string key = core::to_upper(interpreter::eval_expression(*m.key, in).display());
  if (in.has_ended()) return;
  send_gamepad_command(in, "GAMEPAD MAP", gfx::GfxCommand::GamepadMapButton{std::move(button), std::move(key)});
}

}  // namespace

void install_gamepad_statements() {
  interpreter::set_statement_handler(syntax::KindIndex::GamepadOn, exec_gamepad_on);
  interpreter::set_statement_handler(syntax::KindIndex::GamepadOff, exec_gamepad_off);
  interpreter::set_statement_handler(syntax::KindIndex::GamepadMap, exec_gamepad_map);
}

}  // namespace zv::gfx_statements
