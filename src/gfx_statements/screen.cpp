// SCREEN: opens (or re-opens) the game window in a classic mode, at a size, or natively.
// BEGIN SCENE ... END SCENE: runs its body and then releases what the body created.
#include "gfx_statements/screen.h"

#include <string>

#include "core/error.h"
#include "gfx/channel.h"
#include "gfx_statements/convert.h"
#include "gfx_statements/draw_statements.h"
#include "gfx_statements/scene_release.h"
#include "interpreter/exec.h"
#include "interpreter/graphics_bus.h"
#include "interpreter/graphics_records.h"
#include "interpreter/playback.h"
#include "interpreter/replies.h"
#include "interpreter/statement_handlers.h"
#include "syntax/graphics_statements.h"

namespace zv::gfx_statements {

using gfx::GfxCommand;
using interpreter::eval_expression;
using interpreter::Interpreter;
namespace stmt = syntax::stmt;

// Packs the request into one command and leaves the exchange to open_window. exec_screen uses this
// for both the native window and the sized one.
Status create_window(interpreter::GraphicsBus& bus, interpreter::GraphicsRecords& records,
                     std::uint32_t width, std::uint32_t height, float scale_x, float scale_y,
                     std::string title, bool native) {
  GfxCommand::CreateWindow cw;
  cw.title = std::move(title);
  cw.width = width;
  cw.height = height;
  cw.scale_x = scale_x;
  cw.scale_y = scale_y;
  cw.native = native;
  // cw is moved into the call, so the size goes along separately from the parameters.
  auto opened = interpreter::open_window(bus, records, std::move(cw), "CreateWindow",
                                        interpreter::ClosedWindow::Unexpected, width, height);
  // Only success or the error text is passed on; exec_screen reads a native window's size from the
  // records instead.
  if (!opened.ok()) return err(opened.error());
  return {};
}

namespace {

struct ModeSize {
  std::uint32_t width, height;
};

// Width and height of the classic screen modes; 3 to 6 do not exist.
std::optional<ModeSize> mode_size(std::int32_t mode) {
  // The cast sends negative modes to the default branch: -1 becomes 4294967295 and gives no size.
  switch (static_cast<std::uint32_t>(mode)) {
    case 0:
      return ModeSize{640, 400};
    case 1:
    case 7:
    case 13:
      return ModeSize{320, 200};
    case 2:
    case 8:
      return ModeSize{640, 200};
    case 9:
    case 10:
      return ModeSize{640, 350};
    case 11:
    case 12:
      return ModeSize{640, 480};
    default:
      return std::nullopt;
  }
}

// Evaluates the title first, then the mode or size, and asks for the window. The interpreter's
// screen size, pattern threads and text metrics are touched only after the window has opened, so a
// failed SCREEN leaves all three alone.
void exec_screen(const syntax::Statement& s, Interpreter& in) {
  const auto& sc = *s.as<stmt::Screen>();
  auto& bus = in.graphics_bus();
  const std::string title = sc.title ? eval_expression(*sc.title, in).display() : std::string("VavivIror");
  std::uint32_t width = 0, height = 0;
  Status result;
  if (sc.native) {
    // The size is not known before a native window opens, so 0 by 0 is sent and the real size is
    // read from the records afterwards.
    result = create_window(bus, in.graphics(), 0, 0, 1.0f, 1.0f, title, true);
    if (result.ok()) {
      const auto size = in.graphics().window.screen_size();
      width = size ? size->first : 0;
      height = size ? size->second : 0;
    }
  } else {
    float scale_x = 1.0f, scale_y = 1.0f;
    // A mode decides alone: width, height and scale expressions are then not evaluated, and the
    // scale stays 1. SCREEN 13 asks for 320 by 200.
    if (sc.mode) {
      const std::int32_t mode = to_i32(eval_expression(*sc.mode, in));
      const auto size = mode_size(mode);
      // Raised before any request is sent, so mode 3, for example, does not disturb a window that
      // is already open.
      if (!size) {
        in.raise("SCREEN", "Unknown screen mode " + std::to_string(mode),
                 "Valid modes: 0, 1, 2, 7, 8, 9, 10, 11, 12, 13 or use SCREEN width, height");
        return;
      }
      width = size->width;
      height = size->height;
    } else {
      // Each dimension has its own default: a width of 1024 with no height gives 1024 by 600.
      width = sc.width ? to_u32(eval_expression(*sc.width, in)) : 800;
      height = sc.height ? to_u32(eval_expression(*sc.height, in)) : 600;
      if (sc.scale_x) scale_x = to_f32(eval_expression(*sc.scale_x, in));
      if (sc.scale_y) scale_y = to_f32(eval_expression(*sc.scale_y, in));
    }
    result = create_window(bus, in.graphics(), width, height, scale_x, scale_y, title, false);
  }
  if (!result.ok()) {
    core::raise_graphics_error(in, "SCREEN", result.error());
    return;
  }
  in.set_screen_size(width, height);
  // Sprite patterns and behaviours play once a screen exists; a later SCREEN finds them running.
  interpreter::start_pattern_threads(in, "SCREEN");
  in.set_text_metrics(in.current_layer(), 8, 10);
}

}  // namespace

namespace {

void exec_scene(const syntax::Statement& s, Interpreter& in) {
  const auto& sc = *s.as<stmt::Scene>();
  interpreter::SceneFrame frame;
  frame.name = eval_expression(*sc.name, in).display();
  // If evaluating the name ended the program, no frame has been pushed yet and there is nothing to
  // release.
  if (in.has_ended()) return;
  // Taken before the body runs, so the frame holds the palette as it was outside the scene.
  frame.saved_palette = in.graphics().palette.snapshot();
  in.push_scene(std::move(frame));
  interpreter::execute_block(sc.body, in);
  // The frame leaves the stack before its contents are released, and release_scene runs only if a
  // frame came back.
  if (auto done = in.pop_scene()) release_scene(*done, in);
}

}  // namespace

void install_screen_statements() {
  interpreter::set_statement_handler(syntax::KindIndex::Screen, exec_screen);
  interpreter::set_statement_handler(syntax::KindIndex::Scene, exec_scene);
}

}  // namespace zv::gfx_statements
