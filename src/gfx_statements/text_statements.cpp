// The text and font statements. Text position lives in the interpreter's per-layer text state;
// fonts, colours and glyphs belong to the engine, which these handlers only send commands.
#include "gfx_statements/text_statements.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "builtins/filesystem.h"
#include "builtins/input_state.h"
#include "core/error.h"
#include "core/friendly_error.h"
#include "gfx/channel.h"
#include "gfx_statements/convert.h"
#include "interpreter/exec.h"
#include "interpreter/graphics_bus.h"
#include "interpreter/graphics_records.h"
#include "interpreter/interpreter.h"
#include "interpreter/playback.h"
#include "interpreter/printed_text.h"
#include "interpreter/replies.h"
#include "interpreter/runtime.h"
#include "interpreter/statement_handlers.h"
#include "syntax/graphics_statements.h"
#include "util/text.h"

namespace zv::gfx_statements {

// ---- the requests ----

Result<std::pair<std::uint32_t, std::uint32_t>> create_text_window(interpreter::GraphicsBus& bus,
                                                                   interpreter::GraphicsRecords& records,
                                                                   std::uint32_t columns, std::uint32_t rows,
                                                                   float scale_x, float scale_y,
                                                                   bool modern) {
  // The last two arguments of open_window are the fallback size in pixels, columns and rows times
  // the cell size. The scales travel in the command only and do not change that fallback.
  gfx::GfxCommand::CreateTextWindow tw;
  tw.columns = columns;
  tw.rows = rows;
  tw.scale_x = scale_x;
  tw.scale_y = scale_y;
  tw.modern = modern;
  return interpreter::open_window(bus, records, std::move(tw), "CreateTextWindow", interpreter::ClosedWindow::Named,
                                  columns * gfx::kTextCellWidth, rows * gfx::kTextCellHeight);
}

Status load_local_font(const interpreter::GraphicsBus& bus, std::string name,
                       std::shared_ptr<gfx::LocalFont> font, const std::function<bool()>& stop) {
  // The name is copied into the command because the reply is matched against it below, while the
  // font is moved. A failed request gives its own error, a reply with a loaded size for this name
  // is success, and every other reply becomes a refusal.
  auto reply = bus.request_until(
      gfx::GfxCommand::LoadFont{name, std::nullopt, std::nullopt, std::nullopt, std::move(font)}, stop);
  if (!reply.ok()) return err(reply.error());
  if (interpreter::loaded_size(*reply, name)) return {};
  return interpreter::refused(*reply, "LoadFont", interpreter::ClosedWindow::Named);
}

namespace {

using interpreter::Interpreter;
using interpreter::eval_expression;
namespace stmt = syntax::stmt;

// The default font of FONT RESET.
constexpr const char* kResetFont = "IBM BIOS";

// Sends a command as it is, inside whatever frame is open; a failure raises the graphics error.
void send_text_command(Interpreter& in, gfx::GfxCommand cmd, std::string_view keyword) {
  // The missing channel is checked first so that it gets its own message instead of whatever the
  // send would answer.
  interpreter::GraphicsBus& bus = in.graphics_bus();
  if (!bus.channel()) {
    core::raise_graphics_error(in, keyword, "There is no graphics channel");
    return;
  }
  if (auto st = bus.send(std::move(cmd)); !st.ok()) core::raise_graphics_error(in, keyword, st.error());
}

// Converting an out-of-range float to an integer is undefined in C++, so NaN and both limits are
// handled before the cast. The constant 2147483647.0f rounds to 2147483648.0f, so the test with >=
// lets through at most 2147483520, the next lower float.
std::int32_t f32_to_i32(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

// A negative size keeps its 32-bit pattern (-1 is 4294967295); others read as unsigned 32-bit.
std::uint32_t font_size_of(const core::Value& v) {
  // Only a negative Float takes the signed path: -1.0 becomes -1 and then 4294967295. An Integer
  // is left to to_u32.
  const double* f = v.as_float();
  if (f && *f < 0.0) return static_cast<std::uint32_t>(to_i32(v));
  return to_u32(v);
}

// The casts lose nothing: the cells come from font_cell, which starts from an unsigned size, or
// from the fixed pair of FONT RESET, so neither number is negative.
void set_cells(Interpreter& in, std::pair<std::int32_t, std::int32_t> cell) {
  in.set_text_metrics(in.current_layer(), static_cast<std::uint32_t>(cell.first),
                      static_cast<std::uint32_t>(cell.second));
}

// Items are evaluated left to right and joined without a separator. The check after each one means
// that a program ended by an expression prints nothing, not even the items already read.
void exec_gfx_print(const syntax::Statement& s, Interpreter& in) {
  const auto& p = *s.as<stmt::GPrint>();
  std::string text;
  for (const auto* item : p.items) {
    text += eval_expression(*item, in).display();
    if (in.has_ended()) return;
  }
  std::optional<std::int32_t> rate;
  if (p.rate) {
    rate = to_i32(eval_expression(*p.rate, in));
    if (in.has_ended()) return;
    // An empty text leaves the typing state untouched, since there is nothing to type out.
    if (!text.empty()) builtins::InputState::set_typing(true);
  }
  const std::uint8_t layer = in.current_layer();
  // The state is read after the items and the rate, because evaluating them may run code that
  // moves the cursor. The command carries the place where the text starts; the cursor advances
  // only after the send.
  const interpreter::TextState ts = in.text_state(layer);
  gfx::GfxCommand::Print cmd;
  cmd.text = text;
  // The sum is made in unsigned arithmetic so that it wraps instead of overflowing a signed
  // integer, which is undefined: 2147483647 plus 1 gives -2147483648.
  cmd.x = static_cast<std::int32_t>(static_cast<std::uint32_t>(ts.cursor_x) + static_cast<std::uint32_t>(ts.offset_x));
  cmd.y = static_cast<std::int32_t>(static_cast<std::uint32_t>(ts.cursor_y) + static_cast<std::uint32_t>(ts.offset_y));
  cmd.no_newline = p.no_newline;
  cmd.word_wrap = p.word_wrap;
  // A negative rate keeps its bit pattern, so -1 is sent as 4294967295. Without a rate the field
  // stays as the command initialises it.
  if (rate) cmd.rate = static_cast<std::uint32_t>(*rate);
  cmd.layer = layer;
  if (ts.window) {
    cmd.window_x1 = ts.window->x1;
    cmd.window_y1 = ts.window->y1;
    cmd.window_x2 = ts.window->x2;
    cmd.window_y2 = ts.window->y2;
  }
  send_text_command(in, gfx::GfxCommand(std::move(cmd)), "GPRINT");
  // The text was copied into the command, not moved, because it is needed again here. A rate of 0
  // counts as no rate for the cursor, although the command still carries it.
  in.advance_text_cursor(layer, text, p.word_wrap, rate && *rate != 0, !p.no_newline);
}

// An omitted scale is 1. The window is requested first, and the screen size and cell metrics
// change only once it has succeeded, so a refused window leaves both as they were.
void exec_screen_text(const syntax::Statement& s, Interpreter& in) {
  const auto& st = *s.as<stmt::ScreenText>();
  const std::uint32_t columns = to_u32(eval_expression(*st.columns, in));
  const std::uint32_t rows = to_u32(eval_expression(*st.rows, in));
  const float sx = st.scale_x ? to_f32(eval_expression(*st.scale_x, in)) : 1.0f;
  const float sy = st.scale_y ? to_f32(eval_expression(*st.scale_y, in)) : 1.0f;
  if (in.has_ended()) return;
  auto size = create_text_window(in.graphics_bus(), in.graphics(), columns, rows, sx, sy, st.modern);
  if (!size.ok()) {
    core::raise_graphics_error(in, "SCREEN TEXT", size.error());
    return;
  }
  in.set_screen_size(size->first, size->second);
  interpreter::start_pattern_threads(in, "SCREEN TEXT");
  in.set_text_metrics(in.current_layer(), gfx::kTextCellWidth, gfx::kTextCellHeight);
}

// A font name the engine does not know leaves the font as it was, and says nothing: the author hears
// of it here, once per name, with the names nearest to it. Not while a thread runs: its LOADFONT may
// be about to give the font.
void note_unknown_font(Interpreter& in, const std::string& name) {
  if (in.threads().any_running()) return;
  const std::vector<std::string> fonts = in.printed_text().font_names();
  const std::string upper = core::to_upper(name);
  // Each candidate is kept with its distance in front, which is the key of the sort below.
  std::vector<std::pair<std::size_t, std::string>> near;
  bool other_capitals = false;
  for (const std::string& font : fonts) {
    // Both names are compared in capitals, so a name wrong only in its capitals has distance 0 and
    // is listed first. "Silkscren" against "Silkscreen" has distance 1 and is offered too; beyond
    // 2 a font is left out.
    const std::string font_upper = core::to_upper(font);
    other_capitals = other_capitals || font_upper == upper;
    const std::size_t d = util::edit_distance(upper, font_upper);
    if (d <= 2) near.emplace_back(d, font);
  }
  // The stable sort keeps fonts of equal distance in the order font_names gave them.
  std::stable_sort(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string text =
      "SETFONT names \"" + util::printable(name) +
      "\", a font that is neither built in nor loaded with LOADFONT, so the text keeps its font.";
  // At most three names are offered. The first opens the question and the others follow after
  // commas; the question mark is added once, after the loop.
  for (std::size_t i = 0; i < near.size() && i < 3; ++i)
    text += (i == 0 ? " Did you mean \"" : ", \"") + near[i].second + "\"";
  if (!near.empty()) text += "?";
  if (other_capitals) text += " Font names match exactly, capitals included.";
  text += " The built-in fonts are listed in the guide, section 4.";
  in.note_once("font", name, text);
}

void exec_setfont(const syntax::Statement& s, Interpreter& in) {
  const auto& sf = *s.as<stmt::SetFont>();
  std::string name = eval_expression(*sf.name, in).display();
  const std::uint32_t size = font_size_of(eval_expression(*sf.size, in));
  if (in.has_ended()) return;
  // The cell is worked out before the send because the name is moved into the command there.
  const auto cell = font_cell(name, size);
  // The model of printed text answers whether it knows the font. An unknown one only leads to a
  // note, and the command is still sent.
  if (!in.printed_text().select_font(name, size)) [[unlikely]]
    note_unknown_font(in, name);
  send_text_command(in, gfx::GfxCommand::SetFont{std::move(name), size}, "SETFONT");
  set_cells(in, cell);
}

void exec_loadfont(const syntax::Statement& s, Interpreter& in) {
  const auto& lf = *s.as<stmt::LoadFont>();
  const std::string path = eval_expression(*lf.file, in).display();
  std::string name = eval_expression(*lf.name, in).display();
  if (in.has_ended()) return;
  // The file's bytes, counted among the bytes waiting for a decoder, go to the engine as they are and
  // serve the model of printed text too, once the engine has taken the font (within its budget).
  const std::function<bool()> stop = [&in] { return in.should_stop(); };
  auto file = in.file_system().read_bytes_for_decoder(path, util::kMaxFontFileBytes, stop);
  if (!file.ok()) {
    if (in.should_stop()) return;
    in.raise("LOADFONT", "Cannot read '" + path + "': " + builtins::read_failure_reason(file.error(), path),
             std::string(core::file_failure_tip(file.error())));
    return;
  }
  auto font = std::make_shared<gfx::LocalFont>();
  font->file = std::make_shared<std::vector<std::uint8_t>>(std::move(file->bytes));
  // The hold moves into the font object, so it lasts as long as that object or whoever takes it
  // over, and not just until this handler returns.
  font->hold = std::move(file->hold);
  // A second owner of the bytes is taken before the font is moved away. The engine and the printed
  // text model thus share one buffer without a copy.
  std::shared_ptr<std::vector<std::uint8_t>> bytes = font->file;
  if (auto st = load_local_font(in.graphics_bus(), name, std::move(font), stop); !st.ok()) {
    if (in.should_stop()) return;
    core::raise_graphics_error(in, "LOADFONT", st.error());
    return;
  }
  // This comes last so that a font the engine refused never enters the model.
  in.printed_text().add_font(name, std::move(bytes));
}

// The fixed cell equals what font_cell gives for this font at size 8: 8 times 1.0 is 8 wide and 8
// times 1.25 is 10 high.
void exec_font_reset(const syntax::Statement&, Interpreter& in) {
  in.printed_text().select_font(kResetFont, 8);
  send_text_command(in, gfx::GfxCommand::SetFont{kResetFont, 8}, "FONT");
  set_cells(in, {8, 10});
}

// An omitted operand stays empty and is passed on as such, which keeps it distinct from an
// explicit 0. All four are evaluated before anything changes, in the order row, column, origin x,
// origin y.
void exec_gfx_locate(const syntax::Statement& s, Interpreter& in) {
  const auto& l = *s.as<stmt::Locate>();
  auto read = [&](syntax::OptExpr e) -> std::optional<std::int32_t> {
    if (!e) return std::nullopt;
    return to_i32(eval_expression(*e, in));
  };
  const auto row = read(l.row), col = read(l.col), ox = read(l.origin_x), oy = read(l.origin_y);
  if (in.has_ended()) return;
  const std::uint8_t layer = in.current_layer();
  if (ox || oy) in.set_text_attributes(layer, ox, oy);
  if (row || col) {
    // The state is read after the origin has been set, and its cell size goes along with the row
    // and column.
    const interpreter::TextState ts = in.text_state(layer);
    in.set_text_cursor(layer, row, col, static_cast<std::int32_t>(ts.cell_width),
                       static_cast<std::int32_t>(ts.line_height));
  }
}

void exec_gfx_window(const syntax::Statement& s, Interpreter& in) {
  const auto& w = *s.as<stmt::Window>();
  const std::uint8_t layer = in.current_layer();
  // WINDOW without an area removes the layer's text window.
  if (!w.area) {
    in.set_text_window(layer, std::nullopt);
    return;
  }
  const core::Value v = eval_expression(*w.area, in);
  if (in.has_ended()) return;
  interpreter::TextWindow win;
  if (const auto* r = v.as_range(); r && r->start.size() >= 2 && r->end.size() >= 2) {
    // Coordinates keep their low 32 bits, so 4294967297 becomes 1. Components after the second are
    // ignored.
    auto low = [](std::int64_t x) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(x)); };
    win = {low(r->start[0]), low(r->start[1]), low(r->end[0]), low(r->end[1])};
  }
  in.set_text_window(layer, win);
}

void exec_gfx_color(const syntax::Statement& s, Interpreter& in) {
  const auto& c = *s.as<stmt::Color>();
  const std::int32_t fg = to_i32(eval_expression(*c.foreground, in));
  // The background stays empty when it is omitted or is -1. Another number is sent as it is, and a
  // value that is not a number becomes 0.
  std::optional<std::int32_t> bg;
  if (c.background) {
    const core::Value v = eval_expression(*c.background, in);
    if (v.is_integer() || v.is_float()) {
      const std::int32_t b = to_i32(v);
      if (b != -1) bg = b;
    } else {
      bg = 0;
    }
  }
  if (in.has_ended()) return;
  send_text_command(in, gfx::GfxCommand::SetTextColor{fg, bg}, "COLOR");
}

}  // namespace

std::pair<std::int32_t, std::int32_t> font_cell(std::string_view name, std::uint32_t size) {
  // Names match exactly, capitals included. At size 16 "Silkscreen" gives 16 by 20, while a font
  // not listed gives 9 by 20, as 9.6 is truncated. Size 4294967295, which SETFONT makes from -1,
  // is clamped to 2147483647 both ways.
  const bool square = name == "IBM BIOS" || name == "Silkscreen" || name == "IBM EGA 8x8" || name == "Press Start 2P";
  const float factor = square ? 1.0f : 0.6f;
  const float fsize = static_cast<float>(size);
  return {f32_to_i32(factor * fsize), f32_to_i32(fsize * 1.25f)};
}

// The handlers above are local to this source, so the interpreter reaches them only through this
// registration.
void install_text_statements() {
  using syntax::KindIndex;
  interpreter::set_statement_handler(KindIndex::GPrint, exec_gfx_print);
  interpreter::set_statement_handler(KindIndex::ScreenText, exec_screen_text);
  interpreter::set_statement_handler(KindIndex::SetFont, exec_setfont);
  interpreter::set_statement_handler(KindIndex::LoadFont, exec_loadfont);
  interpreter::set_statement_handler(KindIndex::FontReset, exec_font_reset);
  interpreter::set_statement_handler(KindIndex::Locate, exec_gfx_locate);
  interpreter::set_statement_handler(KindIndex::Window, exec_gfx_window);
  interpreter::set_statement_handler(KindIndex::Color, exec_gfx_color);
}

}  // namespace zv::gfx_statements
