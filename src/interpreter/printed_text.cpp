/*
 * Works out where the engine's pen stops after a print by laying the text out in a text renderer
 * of its own, without drawing. A successful font selection stores the name and size that later
 * end_of calls measure with, so it has to happen before the print it applies to. The public
 * methods share one mutex, which covers the renderer as well as the stored font.
 */
#include "interpreter/printed_text.h"

#include "gfx/typewriter.h"

namespace zv::interpreter {

PrintedText::PrintedText() = default;
PrintedText::~PrintedText() = default;

gfx::TextRenderer& PrintedText::renderer() {
  // Without the caller's lock, two contexts could both find this null, and one would replace the
  // renderer the other is using.
  if (!text_) text_ = std::make_unique<gfx::TextRenderer>(gfx::TextRenderer::Diagnostics::Silent);
  return *text_;
}

bool PrintedText::select_font(const std::string& name, std::uint32_t size) {
  std::lock_guard lock(mu_);
  gfx::TextRenderer& text = renderer();
  text.ensure_font_loaded(name);
  // Tested before font_ and size_ change, so a refused font leaves the old name and the old size
  // together.
  if (!text.has_font(name)) return false;
  font_ = name;
  size_ = static_cast<float>(size);
  return true;
}

std::vector<std::string> PrintedText::font_names() {
  std::lock_guard lock(mu_);
  return renderer().font_names();
}

void PrintedText::add_font(const std::string& name, std::shared_ptr<std::vector<std::uint8_t>> file) {
  std::lock_guard lock(mu_);
  (void)renderer().load_font_file(name, std::move(file));
}

std::pair<std::int32_t, std::int32_t> PrintedText::end_of(const Print& p) {
  std::lock_guard lock(mu_);
  gfx::TextRenderer& text = renderer();
  const float width_factor = text.width_factor(font_).value_or(gfx::kDefaultWidthFactor);
  // Typed text returns from this branch; the job takes its own copy because p.text is only a view.
  if (p.typed) {
    gfx::TypewriterJob job;
    job.text = std::string(p.text);
    job.font = font_;
    job.x1 = p.window.x1;
    job.y1 = p.window.y1;
    job.x2 = p.window.x2;
    job.y2 = p.window.y2;
    job.cursor_x = p.x;
    job.cursor_y = p.y;
    job.size = size_;
    job.width_factor = width_factor;
    job.line_height_factor = text.line_height_factor(font_).value_or(gfx::kDefaultLineHeightFactor);
    job.word_wrap = p.words;
    return gfx::typed_text_end(text, std::move(job));
  }
  const auto [cell_width, line_height] = text.cell_size(font_, size_);
  const gfx::MeasureContext measure{text, font_, size_, width_factor};
  // The engine's own left offset is never moved by a program (LOCATE's ORIGIN lives here, in the
  // start position), so its wrapped lines begin at the window's left edge.
  return gfx::layout_text_end(p.text, p.x, p.y, p.window, 0, cell_width, line_height, measure, p.words);
}

}  // namespace zv::interpreter
