// The GAMEPAD statements: the engine keeps the on-screen gamepad, the physical pads and the button
// mappings; these only send it the commands, without the automatic frame bracket.
#include "core/error.h"
#include "gfx/channel.h"
#include "gfx_statements/image_names.h"
#include "gfx_statements/tile_map_statements.h"
#include "interpreter/exec.h"
#include "interpreter/graphics_bus.h"
#include "interpreter/interpreter.h"
#include "interpreter/statement_handlers.h"
#include "syntax/audio_net_statements.h"

namespace zv::gfx_statements {

namespace {

using interpreter::Interpreter;

// The common last step of the GAMEPAD handlers. It tests for the channel before sending, so a run
// without graphics gets its own message, and it raises a failed send under the same keyword. It
// returns nothing, so a handler cannot tell whether the command went out.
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

// Both names are put in upper case, so "a" and "A" name the same button or key. Either evaluation
// may end the run, and then neither the key is recorded nor the command sent.
void exec_gamepad_map(const syntax::Statement& s, Interpreter& in) {
  const auto& m = *s.as<syntax::stmt::GamepadMap>();
  std::string button = core::to_upper(interpreter::eval_expression(*m.button, in).display());
  std::string key = core::to_upper(interpreter::eval_expression(*m.key, in).display());
  if (in.has_ended()) return;
  // Must stand before the send, which moves the key away. The record stays even when the send
  // fails.
  in.record_mapped_key(key);
  send_gamepad_command(in, "GAMEPAD MAP", gfx::GfxCommand::GamepadMapButton{std::move(button), std::move(key)});
}

// Alpha 0..1 as sent: a NaN passes through unchanged.
float gamepad_alpha_value(double v) {
  // Limited while still a double, so a huge number never reaches the narrowing to float: 1.7 gives
  // 1.0 and -0.2 gives 0.0.
  if (v < 0.0) v = 0.0;
  if (v > 1.0) v = 1.0;
  return static_cast<float>(v);
}

void exec_gamepad_alpha(const syntax::Statement& s, Interpreter& in) {
  const auto& a = *s.as<syntax::stmt::GamepadAlpha>();
  const double v = interpreter::eval_expression(*a.alpha, in).to_number();
  // Evaluating the expression may itself end the run; nothing is sent then.
  if (in.has_ended()) return;
  send_gamepad_command(in, "GAMEPAD ALPHA", gfx::GfxCommand::GamepadSetAlpha{gamepad_alpha_value(v)});
}

void exec_gamepad_reset(const syntax::Statement&, Interpreter& in) {
  send_gamepad_command(in, "GAMEPAD RESET", gfx::GfxCommand::GamepadReset{});
}

void exec_gamepad_setimage(const syntax::Statement& s, Interpreter& in) {
  const auto& g = *s.as<syntax::stmt::GamepadSetImage>();
  std::string button = core::to_upper(interpreter::eval_expression(*g.button, in).display());
  // Tested between the two evaluations, so the image expression is not evaluated once the button
  // expression has ended the run.
  if (in.has_ended()) return;
  std::string image = interpreter::eval_expression(*g.image, in).display();
  if (in.has_ended()) return;
  // This can only add a note: the command goes out whether or not the image is known. It reads the
  // name before the next statement moves it away.
  check_image_name(in, "GAMEPAD SETIMAGE", image);
  send_gamepad_command(in, "GAMEPAD SETIMAGE",
                       gfx::GfxCommand::GamepadSetButtonImage{std::move(button), std::move(image)});
}

// One body for two statements: the flag picks the keyword for errors and is itself the mode sent
// to the engine.
template <bool joystick>
void exec_gamepad_dpad(const syntax::Statement&, Interpreter& in) {
  send_gamepad_command(in, joystick ? "GAMEPAD DPAD JOYSTICK" : "GAMEPAD DPAD BUTTONS",
                       gfx::GfxCommand::GamepadDpadMode{joystick});
}

void exec_gamepad_physical_on(const syntax::Statement&, Interpreter& in) {
  send_gamepad_command(in, "GAMEPAD PHYSICAL ON", gfx::GfxCommand::PhysicalGamepadEnabled{true});
}

void exec_gamepad_physical_off(const syntax::Statement&, Interpreter& in) {
  send_gamepad_command(in, "GAMEPAD PHYSICAL OFF", gfx::GfxCommand::PhysicalGamepadEnabled{false});
}

}  // namespace

// The handlers are local to this file, so this registration is how the interpreter reaches them. A
// new GAMEPAD statement needs its line here as well as its handler.
void install_gamepad_statements() {
  interpreter::set_statement_handler(syntax::KindIndex::GamepadAlpha, exec_gamepad_alpha);
  interpreter::set_statement_handler(syntax::KindIndex::GamepadReset, exec_gamepad_reset);
  interpreter::set_statement_handler(syntax::KindIndex::GamepadSetImage, exec_gamepad_setimage);
  // The two D-pad statements share a template; true stands for the joystick and false for the
  // buttons.
  interpreter::set_statement_handler(syntax::KindIndex::GamepadDpadJoystick, exec_gamepad_dpad<true>);
  interpreter::set_statement_handler(syntax::KindIndex::GamepadDpadButtons, exec_gamepad_dpad<false>);
  interpreter::set_statement_handler(syntax::KindIndex::GamepadPhysicalOn, exec_gamepad_physical_on);
  interpreter::set_statement_handler(syntax::KindIndex::GamepadPhysicalOff, exec_gamepad_physical_off);
  interpreter::set_statement_handler(syntax::KindIndex::GamepadOn, exec_gamepad_on);
  interpreter::set_statement_handler(syntax::KindIndex::GamepadOff, exec_gamepad_off);
  interpreter::set_statement_handler(syntax::KindIndex::GamepadMap, exec_gamepad_map);
}

}  // namespace zv::gfx_statements
