// NEWIMAGE, GETIMAGE, SET IMAGE, PUTIMAGE, TEXTTOIMAGE, SET CURSOR and TOSPRITESHEET.
#include "gfx_statements/image_statements.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/array.h"
#include "core/error.h"
#include "gfx/channel.h"
#include "gfx_statements/convert.h"
#include "gfx_statements/draw_statements.h"
#include "gfx_statements/image_names.h"
#include "gfx_statements/made_image.h"
#include "interpreter/exec.h"
#include "interpreter/graphics_bus.h"
#include "interpreter/graphics_records.h"
#include "interpreter/replies.h"
#include "interpreter/statement_handlers.h"
#include "syntax/graphics_statements.h"

namespace zv::gfx_statements {

using core::Value;
using gfx::GfxCommand;
using interpreter::eval_expression;
using interpreter::Interpreter;
namespace stmt = syntax::stmt;

// ---- the requests ----

Result<std::optional<interpreter::ImageSize>> make_image(const interpreter::GraphicsBus& bus,
                                                         interpreter::ImageBook& book, GfxCommand command,
                                                         const std::string& name, std::string_view operation) {
  // Counts the load as under way until this returns. The name is recorded only if made() is
  // reached, so a refused image stays unknown to the name checks.
  interpreter::ImageBook::LoadUnderWay load(book, name);
  auto reply = bus.request(std::move(command));
  if (!reply.ok()) return err(reply.error());
  if (auto size = interpreter::loaded_size(*reply, name)) {
    load.made();
    return std::optional<interpreter::ImageSize>(*size);
  }
  // The engine took the command but made no image. This is a success without a size, which callers
  // can tell from an error, and the name is not recorded.
  if (reply->is<gfx::GfxEvent::Ack>()) return std::optional<interpreter::ImageSize>();
  return interpreter::refused(*reply, operation, interpreter::ClosedWindow::Named);
}

// Has the engine draw the text into a new image and waits for its size. Unlike make_image it takes
// a bare Ack for a refusal, as it must answer with a size.
Result<std::pair<std::uint32_t, std::uint32_t>> text_to_image(const interpreter::GraphicsBus& bus,
                                                              interpreter::ImageBook& book, std::string text,
                                                              std::string name, std::uint32_t font_size,
                                                              std::optional<std::string> font_name) {
  interpreter::ImageBook::LoadUnderWay load(book, name);
  GfxCommand::TextToImage c;
  c.text = std::move(text);
  c.name = name;
  c.font_size = font_size;
  c.font_name = std::move(font_name);
  auto reply = bus.request(std::move(c));
  if (!reply.ok()) return err(reply.error());
  if (auto size = interpreter::loaded_size(*reply, name)) {
    load.made();
    // A number the engine left out is replaced by the font size, so an answer without any gives 32
    // by 32 for a font size of 32.
    return std::pair{size->first.value_or(font_size), size->second.value_or(font_size)};
  }
  return interpreter::refused(*reply, "TextToImage", interpreter::ClosedWindow::Named);
}

// Joins the source images into one sheet under the output name. The load under way is that of the
// output; the sources are only named to the engine, which has to know them already.
Result<interpreter::ImageSize> to_sprite_sheet(const interpreter::GraphicsBus& bus,
                                               interpreter::ImageBook& book, std::string output_name,
                                               std::vector<std::string> source_images) {
  interpreter::ImageBook::LoadUnderWay load(book, output_name);
  GfxCommand::ToSpriteSheet c;
  c.output_name = output_name;
  c.source_images = std::move(source_images);
  auto reply = bus.request(std::move(c));
  if (!reply.ok()) return err(reply.error());
  if (auto size = interpreter::loaded_size(*reply, output_name)) {
    load.made();
    return *size;
  }
  return interpreter::refused(*reply, "ToSpriteSheet", interpreter::ClosedWindow::Named);
}

namespace {

// These three do not look at whether the evaluation ended the run. A handler that uses them has to
// ask has_ended() before it acts on the results.
std::string image_text_of(const syntax::Expr& e, Interpreter& in) { return eval_expression(e, in).display(); }
std::uint32_t image_u32_of(const syntax::Expr& e, Interpreter& in) { return to_u32(eval_expression(e, in)); }
std::int32_t image_i32_of(const syntax::Expr& e, Interpreter& in) { return to_i32(eval_expression(e, in)); }

// ---- NEWIMAGE ----

void exec_newimage(const syntax::Statement& s, Interpreter& in) {
  const auto& n = *s.as<stmt::NewImage>();
  const std::uint32_t width = image_u32_of(*n.width, in);
  const std::uint32_t height = image_u32_of(*n.height, in);
  const std::int32_t colour = image_i32_of(*n.color, in);
  const std::string name = image_text_of(*n.name, in);
  // One test covers all four evaluations, since nothing has been sent up to here.
  if (in.has_ended()) return;
  // Asked, not only sent: an image past the images' budget is refused, and the game hears why.
  auto made = make_image(in.graphics_bus(), in.graphics().images, GfxCommand::CreateTexture{name, width, height, colour},
                         name, "CreateTexture");
  if (!made.ok()) {
    core::raise_graphics_error(in, "NEWIMAGE", made.error());
    return;
  }
  // A sprite showing a sheet has the size of one frame. The texture exists whether or not the engine
  // heard of its frames, so it is recorded either way.
  std::pair sprite_size{width, height};
  // Evaluated only after the texture has been made. If the frame size cannot be sent, the error is
  // raised and the image is still recorded with that frame size.
  if (n.frame_size) {
    sprite_size = {image_u32_of(*n.frame_size->first, in), image_u32_of(*n.frame_size->second, in)};
    (void)send_or_raise(in, GfxCommand::SetTextureFrameSize{name, sprite_size.first, sprite_size.second},
                        "NEWIMAGE SPRITESHEET");
  }
  record_image(in, ImageMaker::NewImage, name, sprite_size, std::nullopt);
}

// ---- GETIMAGE ----

void exec_getimage(const syntax::Statement& s, Interpreter& in) {
  const auto& g = *s.as<stmt::GetImage>();
  const Value rect = eval_expression(*g.region, in);
  GfxCommand::GetImage cmd;
  // Needs a range with at least two coordinates at each end. For any other value the corners stay
  // as the command was set up.
  if (const auto* r = rect.as_range(); r && r->start.size() >= 2 && r->end.size() >= 2) {
    // Keeps the low 32 bits: 4294967295 becomes -1.
    auto low = [](std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); };
    cmd.x1 = low(r->start[0]);
    cmd.y1 = low(r->start[1]);
    cmd.x2 = low(r->end[0]);
    cmd.y2 = low(r->end[1]);
  }
  cmd.name = image_text_of(*g.name, in);
  if (in.has_ended()) return;
  // The copy is taken from the layer being drawn on, which after SET IMAGE is the slot of that
  // image and not the screen.
  cmd.layer = in.current_layer();
  // Copied because the command, with its name, is moved into the request before the name is needed
  // again.
  const std::string name = cmd.name;
  // The corners may come in any order: x from 50 to 10 gives 40. The difference is taken in 64
  // bits, where corners at opposite ends of the 32-bit range cannot overflow. It is used only
  // where the engine leaves a number out.
  const auto w = static_cast<std::uint32_t>(std::llabs(std::int64_t{cmd.x1} - cmd.x2));
  const auto h = static_cast<std::uint32_t>(std::llabs(std::int64_t{cmd.y1} - cmd.y2));
  // Asked, not only sent: a copy past the images' budget is refused, and one the layer cannot give
  // (an empty rectangle, or one off the layer) makes no image that the game's queries would report.
  auto made = make_image(in.graphics_bus(), in.graphics().images, std::move(cmd), name, "GetImage");
  if (!made.ok()) {
    core::raise_graphics_error(in, "GETIMAGE", made.error());
    return;
  }
  // No error, but no image either: the statement ends quietly and records nothing.
  if (!*made) return;
  record_image(in, ImageMaker::GetImage, name, std::pair{(*made)->first.value_or(w), (*made)->second.value_or(h)},
               1);
}

// ---- SET IMAGE ----

void exec_setimage(const syntax::Statement& s, Interpreter& in) {
  const std::string name = image_text_of(*s.as<stmt::SetImage>()->target, in);
  if (in.has_ended()) return;
  // An empty name ends drawing into an image: the layer remembered earlier becomes current again
  // and the engine's target is cleared.
  if (name.empty()) {
    in.set_current_layer(in.saved_screen_layer());
    (void)send_or_raise(in, GfxCommand::SetRenderTarget{std::nullopt, std::nullopt}, "SETIMAGE");
    return;
  }
  // Only a note; the statement goes on with an unknown name as well.
  check_image_name(in, "SET IMAGE", name);
  // Must run before the current layer is replaced below, or the way back to the screen would be
  // lost.
  in.remember_screen_layer();
  // The slot is the layer number that stands for the image. If there is none to be had, the
  // current layer stays as it was.
  auto slot = in.image_slot(name);
  if (!slot.ok()) {
    in.raise("SETIMAGE", slot.error());
    return;
  }
  // From here on the statements that take the current layer, such as PUTIMAGE and GETIMAGE, work
  // on the image.
  in.set_current_layer(*slot);
  (void)send_or_raise(in, GfxCommand::SetRenderTarget{name, *slot}, "SETIMAGE");
}

// ---- PUTIMAGE ----

// The tile rows of PUTIMAGE ... MAP: rows and columns of a two-dimensional array within the bounds
// (cut to the array), each cell's number n giving tile n - 1, or -1 for no tile.
std::vector<std::vector<std::int32_t>> map_rows(const Value& array_value, std::int32_t x1, std::int32_t y1,
                                                std::int32_t x2, std::int32_t y2) {
  // Stays empty for a value that is no array or has fewer than two dimensions, so the map then
  // draws no tiles.
  std::vector<std::vector<std::int32_t>> rows;
  const auto* array = array_value.as_array();
  if (!array) return rows;
  const auto dims = array->dimensions();
  if (dims.size() < 2) return rows;
  // An empty dimension gives 0 here, as 0 - 1 would wrap round to a huge unsigned number.
  const std::uint64_t last_row = dims[0] == 0 ? 0 : dims[0] - 1;
  const std::uint64_t last_col = dims[1] == 0 ? 0 : dims[1] - 1;
  // Bounds compared as unsigned numbers: a negative one counts as beyond the end.
  auto cut = [](std::int32_t v, std::uint64_t last) {
    // With a last index of 9, a bound of 20 gives 9, and so does -1, which becomes 4294967295
    // first.
    return std::min<std::uint64_t>(static_cast<std::uint32_t>(v), last);
  };
  const std::uint64_t row0 = cut(y1, last_row), row1 = cut(y2, last_row);
  const std::uint64_t col0 = cut(x1, last_col), col1 = cut(x2, last_col);
  // Bounds in the wrong order give no rows. This also keeps the subtraction below from wrapping
  // round.
  if (row0 > row1) return rows;
  rows.resize(static_cast<std::size_t>(row1 - row0 + 1));
  // Reads all the cells within one inspect call, so the whole map is taken from one view of the
  // array.
  const bool readable = array->inspect([&](const core::Array& a) {
    const bool two_d = a.dimensions.size() == 2;
    for (std::uint64_t r = row0; r <= row1; ++r) {
      auto& row = rows[static_cast<std::size_t>(r - row0)];
      // With the columns in the wrong order each row stays in place but empty.
      if (col0 > col1) continue;
      row.reserve(static_cast<std::size_t>(col1 - col0 + 1));
      for (std::uint64_t c = col0; c <= col1; ++c) {
        std::int32_t tile = -1;
        // The bounds were worked out before inspect began, so each cell is tested again against
        // the dimensions seen here. A cell outside them, or an array that does not have exactly
        // two, gives no tile.
        if (two_d && r < a.dimensions[0] && c < a.dimensions[1]) {
          // The cells are stored row after row: with 4 columns, row 1 and column 2 are at 1 * 4 +
          // 2 = 6.
          const std::uint64_t at = r * a.dimensions[1] + c;
          if (at < a.size()) {
            // The number is cut to its low 32 bits first. Then 5 gives tile 4 and 1 gives tile 0,
            // while 0 and negative numbers leave -1.
            const auto n = static_cast<std::int32_t>(static_cast<std::uint32_t>(a.at(at).to_integer()));
            if (n > 0) tile = n - 1;
          }
        }
        row.push_back(tile);
      }
    }
  });
  if (!readable) {  // a failed lock: every cell reads as no tile
    // Gives the rows the same shape as a successful read would, with no cells where the column
    // bounds are reversed.
    for (auto& row : rows) row.assign(col0 > col1 ? 0 : static_cast<std::size_t>(col1 - col0 + 1), -1);
  }
  return rows;
}

void exec_putimage(const syntax::Statement& s, Interpreter& in) {
  const auto& p = *s.as<stmt::PutImage>();
  // Each modifier that the statement leaves out leaves its field of the command unset. The
  // modifiers are evaluated in the order below, and a single test after the last decides whether
  // anything is sent.
  const auto& m = *p.modifiers;
  GfxCommand::PutImage cmd;
  std::tie(cmd.x, cmd.y) = point_i32(eval_expression(*p.position, in));
  cmd.texture = image_text_of(*p.name, in);
  if (p.frame) {
    const std::uint32_t frame = image_u32_of(*p.frame, in);
    // Programs count frames from 1 and the command from 0: frame 3 is sent as 2. Frame 0 is taken
    // as the first, since 0 - 1 would wrap round.
    cmd.frame = frame == 0 ? 0 : frame - 1;
  }
  if (m.alpha) cmd.alpha = eval_f32(*m.alpha, in);
  if (m.scale) cmd.scale = gfx::PairF{eval_f32(*m.scale->first, in), eval_f32(*m.scale->second, in)};
  if (m.scale_to)
    cmd.scale_to = gfx::PairF{eval_f32(*m.scale_to->first, in), eval_f32(*m.scale_to->second, in)};
  if (m.rotate) {
    cmd.rotate = eval_f32(*m.rotate->angle, in);
    // The pivot is optional within ROTATE, so an angle alone leaves the origin unset.
    if (m.rotate->pivot)
      cmd.rotate_origin =
          gfx::PairF{eval_f32(*m.rotate->pivot->first, in), eval_f32(*m.rotate->pivot->second, in)};
  }
  if (m.region) {
    const auto& r = *m.region;
    // The numbers are read as signed and then turned into unsigned ones, so -1 arrives as
    // 4294967295.
    cmd.region = gfx::Rect{static_cast<std::uint32_t>(image_i32_of(*r[0], in)),
                           static_cast<std::uint32_t>(image_i32_of(*r[1], in)),
                           static_cast<std::uint32_t>(image_i32_of(*r[2], in)),
                           static_cast<std::uint32_t>(image_i32_of(*r[3], in))};
  }
  cmd.flip_x = m.flip_x;
  cmd.flip_y = m.flip_y;
  cmd.layer = in.current_layer();
  if (m.map) {
    const auto& e = *m.map;
    const Value array = eval_expression(*e[0], in);
    const std::int32_t x1 = image_i32_of(*e[1], in), y1 = image_i32_of(*e[2], in);
    const std::int32_t x2 = image_i32_of(*e[3], in), y2 = image_i32_of(*e[4], in);
    // The x bounds choose columns and the y bounds choose rows, so the cell at x, y is row y,
    // column x of the array.
    cmd.map = map_rows(array, x1, y1, x2, y2);
    cmd.frame.reset();  // a map draws tiles: no frame and no region
    cmd.region.reset();
  }
  if (in.has_ended()) return;
  // Has to read the name before the command is moved into the send. The command is sent whatever
  // the check finds.
  check_image_name(in, "PUTIMAGE", cmd.texture);
  send_in_frame(in, std::move(cmd));
}

// ---- TEXTTOIMAGE ----

constexpr std::int32_t kDefaultTextImageSize = 32;

void exec_texttoimage(const syntax::Statement& s, Interpreter& in) {
  const auto& t = *s.as<stmt::TextToImage>();
  std::string text = image_text_of(*t.text, in);
  const std::string name = image_text_of(*t.name, in);
  // The default applies only when no size is given. A negative size is passed on and becomes a
  // large unsigned number in the request below.
  const std::int32_t size = t.font_size ? image_i32_of(*t.font_size, in) : kDefaultTextImageSize;
  std::optional<std::string> font;
  // Left empty without a font name, which leaves the choice of font to the engine.
  if (t.font_name) font = image_text_of(*t.font_name, in);
  if (in.has_ended()) return;
  auto answer = text_to_image(in.graphics_bus(), in.graphics().images, std::move(text), name,
                              static_cast<std::uint32_t>(size), std::move(font));
  if (!answer.ok()) {
    core::raise_graphics_error(in, "TEXTTOIMAGE", answer.error());
    return;
  }
  // Text makes a single picture, so it is recorded as one frame of the full size.
  record_image(in, ImageMaker::TextToImage, name, *answer, 1);
}

// ---- SET CURSOR ----

void exec_set_cursor(const syntax::Statement& s, Interpreter& in) {
  const auto& c = *s.as<stmt::SetCursor>();
  GfxCommand::SetCursor cmd;
  // Without an image the texture stays unset, and the name check below is passed over.
  if (c.image) cmd.texture = image_text_of(*c.image, in);
  if (c.hotspot_x) cmd.hotspot_x = static_cast<std::uint32_t>(image_i32_of(*c.hotspot_x, in));
  if (c.hotspot_y) cmd.hotspot_y = static_cast<std::uint32_t>(image_i32_of(*c.hotspot_y, in));
  if (in.has_ended()) return;
  if (cmd.texture) check_image_name(in, "SET CURSOR", *cmd.texture);
  (void)send_or_raise(in, std::move(cmd), "SET CURSOR");
}

// ---- TOSPRITESHEET ----

void exec_tospritesheet(const syntax::Statement& s, Interpreter& in) {
  const auto& t = *s.as<stmt::ToSpriteSheet>();
  const std::string output = image_text_of(*t.output, in);
  std::vector<std::string> sources;
  sources.reserve(t.sources.size());
  for (const auto* e : t.sources) {
    sources.push_back(image_text_of(*e, in));
    // Tested after each source, so the remaining expressions are not evaluated once one has ended
    // the run.
    if (in.has_ended()) return;
  }
  // Also covers a statement without sources, where the loop never runs but evaluating the output
  // name may have ended the run.
  if (in.has_ended()) return;
  if (sources.size() < 2) {
    in.raise("TOSPRITESHEET", "At least 2 source images are required",
             "Usage: TOSPRITESHEET outputName, image1, image2 [, ...]");
    return;
  }
  // Must come before the list is moved into the request. Each unknown source gets its own note,
  // and the request is made all the same.
  for (const std::string& source : sources) check_image_name(in, "TOSPRITESHEET", source);
  // Taken now because the list is moved away in the next call. It is at least 2 here, so the
  // division below is never by zero.
  const auto count = static_cast<std::uint32_t>(sources.size());
  auto answer = to_sprite_sheet(in.graphics_bus(), in.graphics().images, output, std::move(sources));
  if (!answer.ok()) {
    core::raise_graphics_error(in, "TOSPRITESHEET", answer.error());
    return;
  }
  // The sources stand side by side: a sprite showing the sheet has the size of one of them.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> frame;
  // Three sources in a sheet of 96 by 32 give a frame of 32 by 32. If the engine left out either
  // number, no frame size is recorded, though the number of frames still is.
  if (answer->first && answer->second) frame = std::pair{*answer->first / count, *answer->second};
  record_image(in, ImageMaker::ToSpriteSheet, output, frame, count);
}

}  // namespace

// The handlers above are local to this file and are reached only through this registration, one
// for each kind of statement.
void install_image_statements() {
  using syntax::KindIndex;
  interpreter::set_statement_handler(KindIndex::NewImage, exec_newimage);
  interpreter::set_statement_handler(KindIndex::GetImage, exec_getimage);
  interpreter::set_statement_handler(KindIndex::SetImage, exec_setimage);
  interpreter::set_statement_handler(KindIndex::PutImage, exec_putimage);
  interpreter::set_statement_handler(KindIndex::TextToImage, exec_texttoimage);
  interpreter::set_statement_handler(KindIndex::SetCursor, exec_set_cursor);
  interpreter::set_statement_handler(KindIndex::ToSpriteSheet, exec_tospritesheet);
}

}  // namespace zv::gfx_statements
