// LOADPNG / LOADIMG (image files and Aseprite files, optionally as sprite sheets) and ASIMAGE (an
// image painted from the palette indices of a DATA block).
#include "gfx_statements/image_loading.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "assets/asset_cache.h"
#include "assets/content_hash.h"
#include "builtins/filesystem.h"
#include "core/error.h"
#include "core/friendly_error.h"
#include "gfx/aseprite.h"
#include "gfx/channel.h"
#include "gfx/texture_store.h"
#include "gfx_statements/convert.h"
#include "gfx_statements/draw_statements.h"
#include "gfx_statements/image_statements.h"
#include "gfx_statements/made_image.h"
#include "interpreter/exec.h"
#include "interpreter/graphics_bus.h"
#include "interpreter/graphics_records.h"
#include "interpreter/replies.h"
#include "interpreter/statement_handlers.h"
#include "syntax/graphics_statements.h"
#include "util/text.h"

namespace zv::gfx_statements {

using gfx::GfxCommand;
using interpreter::eval_expression;
using interpreter::Interpreter;
namespace stmt = syntax::stmt;

// ---- the requests ----

Result<interpreter::ImageSize> load_local_picture(
    const interpreter::GraphicsBus& bus, interpreter::ImageBook& book, std::string name,
    std::shared_ptr<gfx::LocalPicture> picture,
    std::optional<std::pair<std::uint32_t, std::uint32_t>> frame_size, const std::function<bool()>& stop) {
  // Set up before the request, so that an image check on another thread sees a load under way
  // while this one waits. Only made() turns it into a recorded name; an early return leaves the
  // name unrecorded.
  interpreter::ImageBook::LoadUnderWay load(book, name);
  // Goes only into the text of a refusal; the frame size alone decides which command is built.
  const std::string_view operation = frame_size ? "LoadSpriteSheet" : "LoadTexture";
  // The optional fields for Base64 data and hash stay empty, because the picture itself travels in
  // the command. Only one branch of the choice runs, so the picture is moved once.
  GfxCommand command =
      frame_size
          ? GfxCommand(GfxCommand::LoadSpriteSheet{name, std::nullopt, std::nullopt, frame_size->first,
                                                   frame_size->second, std::nullopt, std::move(picture)})
          : GfxCommand(
                GfxCommand::LoadTexture{name, std::nullopt, std::nullopt, std::nullopt, std::move(picture)});
  // Waits for the answer but gives up when `stop` turns true; that comes back as an error, which
  // callers tell from a real failure by asking should_stop() again.
  auto reply = bus.request_until(std::move(command), stop);
  if (!reply.ok()) return err(reply.error());
  // Success is an answer that loaded_size accepts for this name. Anything else falls through and
  // is turned into an error.
  if (auto size = interpreter::loaded_size(*reply, name)) {
    load.made();
    return *size;
  }
  return interpreter::refused(*reply, operation, interpreter::ClosedWindow::Named);
}

namespace {

// Chooses the command, and also whether a given hash is used and when a cache miss is answered
// with a second request.
enum class Upload { Texture, SpriteSheet };

// Shared by the texture and sheet uploads. It settles the hash, asks with or without the data, and
// on a cache miss may ask once more with it. At most two requests are made, and made() is called
// only on the path that returns a size.
Result<interpreter::ImageSize> upload(const interpreter::GraphicsBus& bus, assets::AssetCache& assets,
                                      interpreter::ImageBook& book, Upload kind, const std::string& name,
                                      const std::string& data, std::optional<std::string> hash,
                                      std::uint32_t frame_width, std::uint32_t frame_height) {
  interpreter::ImageBook::LoadUnderWay load(book, name);
  const std::string_view operation = kind == Upload::Texture ? "LoadTexture" : "LoadSpriteSheet";
  // A sheet keeps the hash its caller gave; a texture, or a sheet without one, has it worked out
  // from the data.
  if (kind != Upload::SpriteSheet || !hash) hash = assets::content_hash_of_base64(data);
  // Without a hash there is nothing to look up, so the content counts as not cached and its data
  // is sent at once.
  const bool cached = hash && assets.contains(*hash);
  // May be called twice, so it copies the data and the hash and leaves the originals usable. The
  // payload is copied only when it is to be sent, which spares a large copy on a cache hit.
  auto build = [&](bool with_data) -> GfxCommand {
    std::optional<std::string> payload;
    if (with_data) payload = data;
    if (kind == Upload::Texture) return GfxCommand::LoadTexture{name, std::move(payload), hash};
    return GfxCommand::LoadSpriteSheet{name, std::move(payload), hash, frame_width, frame_height};
  };

  // Content the manifest lists is asked for by hash alone; other content takes its data along in
  // this first request.
  auto reply = bus.request(build(!cached));
  if (!reply.ok()) return err(reply.error());
  if (auto size = interpreter::loaded_size(*reply, name)) {
    load.made();
    return *size;
  }
  // A sheet is sent again only if the first request went without data. A texture is sent again on
  // any cache miss.
  const bool resend = reply->is<gfx::GfxEvent::CacheMiss>() && (kind != Upload::SpriteSheet || cached);
  if (resend) {
    // The second request carries the data, and its outcome is final: another miss ends in the
    // refusal below.
    auto again = bus.request(build(true));
    if (!again.ok()) return err(again.error());
    // The resend names nothing else to load: whichever name its answer carries, it is this one.
    if (auto size = interpreter::loaded_size(*again, std::nullopt)) {
      load.made();
      return *size;
    }
    return interpreter::refused(*again, std::string(operation) + " retry",
                                interpreter::ClosedWindow::Unexpected);
  }
  return interpreter::refused(*reply, operation, interpreter::ClosedWindow::Named);
}

}  // namespace

// The frame size of 0 by 0 is a filler, since the texture command has no frame fields to put it
// in.
Result<interpreter::ImageSize> upload_texture(const interpreter::GraphicsBus& bus, assets::AssetCache& assets,
                                              interpreter::ImageBook& book, std::string name,
                                              std::string data) {
  return upload(bus, assets, book, Upload::Texture, name, data, std::nullopt, 0, 0);
}

// The hash is optional: a caller that already has it saves hashing the whole Base64 text again.
Result<interpreter::ImageSize> upload_sprite_sheet(const interpreter::GraphicsBus& bus,
                                                   assets::AssetCache& assets, interpreter::ImageBook& book,
                                                   std::string name, std::string data,
                                                   std::uint32_t frame_width, std::uint32_t frame_height,
                                                   std::optional<std::string> hash) {
  return upload(bus, assets, book, Upload::SpriteSheet, name, data, std::move(hash), frame_width,
                frame_height);
}

namespace {

constexpr std::string_view kLoadKeyword = "LOADPNG";
constexpr std::string_view kAsImageKeyword = "ASIMAGE";
// The file handle through which ASIMAGE reads its DATA block. It is open only within the
// statement: each way out after a successful open closes it, so the next ASIMAGE can open it
// again.
constexpr std::uint8_t kAsImageHandle = 255;

// Goes by the ending of the path alone, in either case, and never looks at the content: "Hero.ASE"
// counts and "hero.png" does not.
bool is_aseprite_path(const std::string& path) {
  const std::string lower = util::ascii_lower(path);
  return lower.ends_with(".ase") || lower.ends_with(".aseprite");
}

using Size = std::pair<std::uint32_t, std::uint32_t>;

// The frame count of a sheet cut into frames of `frame` size; none for a frame without width or height.
std::optional<std::uint32_t> sheet_frame_count(Size sheet, Size frame) {
  // Keeps the divisions below from dividing by zero. Whole frames alone count: a 100 by 64 sheet
  // in frames of 32 by 32 gives 3 * 2 = 6, and the 4 columns left over are ignored.
  if (frame.first == 0 || frame.second == 0) return std::nullopt;
  return (sheet.first / frame.first) * (sheet.second / frame.second);
}

// The stop of a load's waits: the run is ending (END, the end of the program, a closed window).
std::function<bool()> load_stop(const Interpreter& in) {
  // The function holds a reference to the interpreter, so it must not outlive it. It is passed on
  // here only for the length of a call.
  return [&in] { return in.should_stop(); };
}

// The frame size the statement names, else `fallback`; none when an evaluation ended the run.
std::optional<Size> frame_size_of(const stmt::LoadImg& l, Interpreter& in, Size fallback) {
  // Without a frame size in the statement nothing is evaluated, so the fallback comes back as it
  // is and the run cannot end here.
  if (!l.frame_size) return fallback;
  const std::uint32_t fw = to_u32(eval_expression(*l.frame_size->first, in));
  const std::uint32_t fh = to_u32(eval_expression(*l.frame_size->second, in));
  // One test after both evaluations is enough, as neither number is used before it.
  if (in.has_ended()) return std::nullopt;
  return std::pair{fw, fh};
}

// The file goes to the engine's decoder as it is, like any picture; there the reader makes its frames
// into one sheet, off this thread. Only its header is read here, for the canvas and frame count.
void load_aseprite(const std::string& path, const std::string& name, const stmt::LoadImg& l,
                   Interpreter& in) {
  // The read has a size limit and watches for the end of the run, so a long read does not keep a
  // finished program waiting.
  auto file = in.file_system().read_bytes_for_decoder(path, util::kMaxPictureFileBytes, load_stop(in));
  if (!file.ok()) {
    // A read given up because the run is ending also comes back as a failure. It is left without
    // an error, since the file is not to blame.
    if (in.should_stop()) return;
    in.raise(kLoadKeyword, "Cannot read ASE file '" + path + "': " + builtins::read_failure_reason(file.error(), path),
             std::string(core::file_failure_tip(file.error())));
    return;
  }
  // The common start of the messages about a file that was read but cannot be used, whether this
  // function or the engine's decoder found the fault.
  const std::string failed = "Cannot load ASE file '" + path + "': ";
  constexpr std::string_view kInvalid = "Check that the ASE file is valid";
  // Must come before the bytes are moved into the picture below.
  const auto header = gfx::read_aseprite_header(file->bytes);
  if (!header.ok()) {
    in.raise(kLoadKeyword, failed + std::string(gfx::kAsepriteParseFailure) + header.error(), std::string(kInvalid));
    return;
  }
  // Refused before the engine is asked, so a file without frames leaves no image behind.
  if (header->frames == 0) {
    in.raise(kLoadKeyword, failed + "ASE file has no frames", std::string(kInvalid));
    return;
  }
  // The sheet is one canvas high, so its frames stand in a single row. These sizes serve only for
  // the frame count recorded at the end.
  const auto sheet_w = static_cast<std::uint32_t>(header->sheet_width());
  const std::uint32_t sheet_h = header->canvas_height;
  auto picture = std::make_shared<gfx::LocalPicture>();
  // From here on the picture owns the bytes; `file` must not be read for them again.
  picture->file = std::move(file->bytes);
  picture->aseprite = true;
  // Handed over together with the bytes, so that it lasts as long as the picture that holds them.
  picture->hold = std::move(file->hold);
  // Without a frame size in the statement, one frame is the whole canvas. The expressions are
  // evaluated only now, so a bad file is reported before they run.
  const auto frame = frame_size_of(l, in, {header->canvas_width, header->canvas_height});
  if (!frame) return;
  // A frame is always passed, so an Aseprite file always becomes a sprite sheet, even with a
  // single frame.
  if (auto st = load_local_picture(in.graphics_bus(), in.graphics().images, name, std::move(picture), *frame,
                                   load_stop(in));
      !st.ok()) {
    if (in.should_stop()) return;
    // The prefix tells a decoder's complaint about the file from other engine errors. It is then
    // worded like a header failure, with the same tip.
    if (st.error().starts_with(gfx::kAsepriteParseFailure))
      in.raise(kLoadKeyword, failed + st.error(), std::string(kInvalid));
    else
      core::raise_graphics_error(in, kLoadKeyword, st.error());
    return;
  }
  // Recorded from the header, not from the engine's answer. A sheet of 128 by 32 with a canvas of
  // 32 by 32 is recorded as 4 frames.
  record_image(in, ImageMaker::LoadAseprite, name, frame, sheet_frame_count({sheet_w, sheet_h}, *frame));
}

// Handles every path without an Aseprite ending. The format is left to the engine, so unlike
// load_aseprite this has no size of its own and relies on the engine's answer.
void load_image_file(const std::string& path, const std::string& name, const stmt::LoadImg& l,
                     Interpreter& in) {
  auto file = in.file_system().read_bytes_for_decoder(path, util::kMaxPictureFileBytes, load_stop(in));
  if (!file.ok()) {
    if (in.should_stop()) return;
    in.raise(kLoadKeyword, "Cannot read '" + path + "': " + builtins::read_failure_reason(file.error(), path),
             std::string(core::file_failure_tip(file.error())));
    return;
  }
  auto picture = std::make_shared<gfx::LocalPicture>();
  picture->file = std::move(file->bytes);
  picture->hold = std::move(file->hold);
  // Stays empty for a plain picture, and that is what makes load_local_picture ask for a texture
  // and not a sheet.
  std::optional<Size> frame;
  if (l.frame_size) {
    // The fallback is never used, because the statement does name a frame size here. An empty
    // result means that the run has ended.
    frame = frame_size_of(l, in, {0, 0});
    if (!frame) return;
  }
  auto loaded = load_local_picture(in.graphics_bus(), in.graphics().images, name, std::move(picture), frame,
                                   load_stop(in));
  if (!loaded.ok()) {
    // The stop also makes the load fail, so it is tested before an error is raised.
    if (in.should_stop()) return;
    core::raise_graphics_error(in, kLoadKeyword, loaded.error());
    return;
  }
  // The size is the one the engine decoded, whatever the file's format.
  std::optional<Size> size;
  // The engine may leave out either number; one without the other is treated as no size.
  if (loaded->first && loaded->second) size = Size{*loaded->first, *loaded->second};
  // A sheet is recorded with its frame size, which is known from the statement. Without a decoded
  // size only the frame count is missing, and no error follows.
  if (frame) {
    record_image(in, ImageMaker::LoadFile, name, frame, size ? sheet_frame_count(*size, *frame) : std::nullopt);
    return;
  }
  // The engine holds the texture even when it told no size: the image is recorded before the error.
  record_image(in, ImageMaker::LoadFile, name, size, size ? std::optional<std::uint32_t>(1) : std::nullopt);
  if (!size)
    in.raise(kLoadKeyword, "Cannot parse dimensions for '" + name + "'", "The file may not be a valid image");
}

void exec_loadimg(const syntax::Statement& s, Interpreter& in) {
  const auto& l = *s.as<stmt::LoadImg>();
  const std::string path = eval_expression(*l.file, in).display();
  const std::string name = eval_expression(*l.name, in).display();
  // Tested once for both texts, before any file is touched.
  if (in.has_ended()) return;
  if (is_aseprite_path(path))
    load_aseprite(path, name, l, in);
  else
    load_image_file(path, name, l, in);
}

// ---- ASIMAGE ----

void exec_asimage(const syntax::Statement& s, Interpreter& in) {
  // The order of work is to check the size, read all the values, take the slot, create the image,
  // bind it, paint it, unbind it and record it. Whatever the program got wrong in its DATA is thus
  // found before the engine has made anything.
  const auto& a = *s.as<stmt::AsImage>();
  const std::string block = eval_expression(*a.data_name, in).display();
  const std::string name = eval_expression(*a.image_name, in).display();
  const std::uint32_t width = to_u32(eval_expression(*a.width, in));
  const std::uint32_t height = to_u32(eval_expression(*a.height, in));
  if (in.has_ended()) return;
  if (width == 0 || height == 0) {
    in.raise(kAsImageKeyword, "Dimensions must be positive");
    return;
  }
  // Checked before a value is read or a command sent: the engine could not hold a larger image.
  if (auto ok = gfx::check_image_size(width, height); !ok) {
    in.raise(kAsImageKeyword, "Image '" + name + "' is too large: " + ok.error(),
             "Use a smaller width and height");
    return;
  }

  auto& handles = in.file_handles();
  // A block that cannot be opened leaves nothing to close; from here on each return has to close
  // the handle first.
  if (auto st = handles.open_data(kAsImageHandle, block); !st.ok()) {
    in.raise(kAsImageKeyword, "DATA block '" + block + "' not found: " + st.error(),
             "Ensure the DATA block is defined before using ASIMAGE");
    return;
  }
  // Multiplied in 64 bits, as the product of two 32-bit numbers may not fit in 32.
  const std::uint64_t count = std::uint64_t{width} * height;
  std::vector<std::int32_t> pixels;
  // Exactly width * height values are read, row by row. Too few raise an error; values beyond them
  // are left unread.
  for (std::uint64_t j = 0; j < count; ++j) {
    auto v = handles.read_value(kAsImageHandle);
    if (!v.ok()) {
      (void)handles.close(kAsImageHandle);
      in.raise(kAsImageKeyword, "Failed to read pixel data from '" + block + "': " + v.error(),
               "Ensure DATA block has enough values for width * height pixels");
      return;
    }
    // Cut to the low 32 bits before the range test, so 4294967295 reads as -1 and 4294967296 as 0.
    const auto index = static_cast<std::int32_t>(static_cast<std::uint32_t>(v->to_integer()));
    if (index < -1 || index > 255) {
      (void)handles.close(kAsImageHandle);
      in.raise(kAsImageKeyword, "Color index out of range: " + std::to_string(index) + " (must be -1 to 255)",
               "Color indices must be -1 (transparent) or 0-255");
      return;
    }
    pixels.push_back(index);
  }
  (void)handles.close(kAsImageHandle);

  // The pixels are drawn into the image itself, through its drawing-target slot as SET IMAGE
  // binds it; the program's own drawing target stays as it is.
  auto slot = in.image_slot(name);
  // Taken before the image is created, so that a failure here leaves no image in the engine.
  if (!slot.ok()) {
    in.raise(kAsImageKeyword, slot.error());
    return;
  }
  // Asked, not only sent: an image past the images' budget is refused before anything is painted.
  if (auto made = make_image(in.graphics_bus(), in.graphics().images, GfxCommand::CreateTexture{name, width, height, -1},
                             name, "CreateTexture");
      !made.ok()) {
    core::raise_graphics_error(in, kAsImageKeyword, made.error());
    return;
  }
  // Without the binding the slot does not lead to the new image, so nothing is painted or
  // recorded.
  if (!send_or_raise(in, GfxCommand::SetRenderTarget{name, *slot}, kAsImageKeyword)) return;
  auto& bus = in.graphics_bus();
  // Limits the statement to one error about its pixels, however many sends fail.
  bool reported = false;
  for (std::uint64_t j = 0; j < count; ++j) {
    // The image was created with the colour -1, so a pixel skipped here keeps what it was created
    // with.
    if (pixels[j] == -1) continue;
    // The values run along the rows: with a width of 4, value 10 goes to x = 10 % 4 = 2 and y = 10
    // / 4 = 2. The slot sends the pixel to the image and not to the program's current layer.
    GfxCommand::Pset p{static_cast<std::int32_t>(j % width), static_cast<std::int32_t>(j / width), pixels[j],
                       *slot};
    if (auto st = bus.send(std::move(p)); !st.ok() && !reported) {
      core::raise_graphics_error(in, kAsImageKeyword, st.error());
      reported = true;  // the remaining pixels are still sent
    }
  }
  (void)send_or_raise(in, GfxCommand::SetRenderTarget{std::nullopt, std::nullopt}, kAsImageKeyword);
  // Reached even if some pixels failed to send, because the image exists by then. The program's
  // current layer was never changed, so there is none to restore.
  record_image(in, ImageMaker::AsImage, name, std::pair{width, height}, std::nullopt);
}

}  // namespace

// LOADPNG and LOADIMG share one kind of statement and so one handler.
void install_image_loading_statements() {
  using syntax::KindIndex;
  interpreter::set_statement_handler(KindIndex::LoadImg, exec_loadimg);
  interpreter::set_statement_handler(KindIndex::AsImage, exec_asimage);
}

}  // namespace zv::gfx_statements
