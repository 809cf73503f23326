// PrintedText: the engine's text as the interpreter foresees it. The engine draws PRINT, GPRINT and the
// INPUT echo in its current font (the last SETFONT, FONT RESET or LOADFONT of the run) and lays the
// text out in its window itself; the interpreter keeps the text cursor. So that the cursor moves on
// exactly as far as the drawn text, the run keeps a copy of the engine's font choice and measures with
// the same fonts and the same layout code as the engine. One per program run, shared by every context
// (the engine's font is one for the whole run, whichever context chose it).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gfx/text_renderer.h"

namespace zv::interpreter {

class PrintedText {
 public:
  PrintedText();
  ~PrintedText();
  PrintedText(const PrintedText&) = delete;
  PrintedText& operator=(const PrintedText&) = delete;

  // SETFONT and FONT RESET as the engine takes them: a font it does not know leaves its font as it
  // was (false).
  bool select_font(const std::string& name, std::uint32_t size);
  // The fonts the engine knows: the built-in ones and those LOADFONT gave it.
  std::vector<std::string> font_names();
  // LOADFONT: a game font, from the same bytes the engine gets (a file it refuses is ignored).
  void add_font(const std::string& name, std::shared_ptr<std::vector<std::uint8_t>> file);

  struct Print {
    std::string_view text;
    std::int32_t x = 0, y = 0;  // where the text starts
    gfx::TextWindow window;     // the window the engine wraps in
    bool words = false;         // WORDS: whole words move to the next line
    bool typed = false;         // typed out at a rate (the engine's typewriter lays it out)
  };
  // Where the engine's pen stands once the text is drawn (before any newline that ends the print).
  std::pair<std::int32_t, std::int32_t> end_of(const Print& print);

 private:
  gfx::TextRenderer& renderer();  // the caller holds mu_

  std::mutex mu_;
  std::unique_ptr<gfx::TextRenderer> text_;  // made on first use
  std::string font_ = gfx::kDefaultFont;
  float size_ = 8.0f;
};

}  // namespace zv::interpreter
