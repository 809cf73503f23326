/*
 * Tells the author of a game that a statement names an image no load has made. The check passes
 * over names the image book can draw, then any moment when a load or a thread could still make the
 * image. Only after that does it ask the book for the name's one note, since asking earlier would
 * use it up too soon. The text is built last, from the current location and the book's list of
 * names.
 */
#include "gfx_statements/image_names.h"

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/value.h"
#include "interpreter/graphics_records.h"
#include "interpreter/interpreter.h"
#include "interpreter/runtime.h"
#include "util/text.h"

namespace zv::gfx_statements {

namespace {

std::string in_quotes(std::string_view name) { return "\"" + util::printable(name) + "\""; }

// The note's text: where, what, and the names there are.
std::string note_text(const std::optional<core::SourceLocation>& where, std::string_view keyword,
                      std::string_view name, const std::vector<std::string>& loaded, bool last) {
  // A missing location or file name just shortens the text.
  std::string text;
  if (where) {
    if (where->file) text += util::printable(*where->file) + ", ";
    text += "line " + std::to_string(where->line) + ": ";
  }
  text += std::string(keyword) + " names " + in_quotes(name) +
          ", an image that no load made, so nothing is drawn with it.";
  if (loaded.empty()) {
    text += " No image is loaded.";
  } else {
    text += " Images loaded:";
    for (std::size_t i = 0; i < loaded.size() && i < kListedImageNames; ++i)
      text += (i == 0 ? " " : ", ") + in_quotes(loaded[i]);
    // With 23 images loaded, 20 are listed and the text ends in " and 3 more".
    if (loaded.size() > kListedImageNames)
      text += " and " + std::to_string(loaded.size() - kListedImageNames) + " more";
    text += '.';
    // The engine matches names exactly: "Hero" is no image called "hero".
    const std::string upper = core::to_upper(name);
    // Searches the whole list, also the names that were not printed.
    for (const std::string& n : loaded) {
      if (core::to_upper(n) == upper) {
        text += " Image names match exactly, capitals included.";
        break;
      }
    }
  }
  if (last) text += " Further image names that no load made are not noted.";
  return text;
}

}  // namespace

void check_image_name(interpreter::Interpreter& in, std::string_view keyword, std::string_view name) {
  interpreter::ImageBook& book = in.graphics().images;
  if (book.may_draw(name) || in.has_ended()) return;
  // A load on another thread may be about to make it: judged again by a later statement.
  if (book.loads_under_way() || in.threads().any_running()) return;
  // Empty when the name gets no note; otherwise the note's number, so the 50th is marked as the
  // last.
  const std::optional<std::size_t> count = book.first_note_of(name, kMaxImageNameNotes);
  if (!count) return;
  core::send_note(in, note_text(in.current_location(), keyword, name, book.drawable_names(),
                                *count == kMaxImageNameNotes));
}

}  // namespace zv::gfx_statements
