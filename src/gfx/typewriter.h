// Typed text: PRINT with a rate reveals its text one character at a time, at most one per frame
// and no faster than the rate allows, wrapping words and characters at the window's right edge.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "gfx/text_renderer.h"

namespace zv::gfx {

struct TypewriterJob {
  std::string text;
  std::string font;
  std::optional<std::int32_t> background;
  std::chrono::steady_clock::time_point last_step;
  std::uint64_t next = 0;
  std::int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  std::uint32_t interval = 0;
  std::int32_t cursor_x = 0, cursor_y = 0;
  std::int32_t offset_x = 0, offset_y = 0;
  std::int32_t foreground = 15;
  float size = 8.0f;
  float width_factor = kDefaultWidthFactor;
  float line_height_factor = kDefaultLineHeightFactor;
  bool word_wrap = false;
  bool newline = true;
  std::uint8_t layer = 0;
};

struct TypewriterOutput {
  enum class Kind : std::uint8_t { Started = 0, Finished = 1, Char = 2, Ended = 3 };
  Kind kind = Kind::Started;
  std::uint8_t layer = 0;
  // Char: where and what to draw.
  std::int32_t x = 0, y = 0;
  std::int32_t foreground = 0;
  std::uint32_t code_point = 0;
  std::optional<std::int32_t> background;
  // Ended: the job's final cursor, window and offsets.
  bool newline = false;
  std::int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  std::int32_t offset_x = 0, offset_y = 0;
};

// Where the cursor of a job stands once the whole text is typed (before the job's newline), each
// character moving it on by the width it is drawn with, as the engine does.
std::pair<std::int32_t, std::int32_t> typed_text_end(TextRenderer& text, TypewriterJob job);

class Typewriter {
 public:
  void push(TypewriterJob job) { queue_.push_back(std::move(job)); }
  // One step, called once per frame with the frame's time.
  std::vector<TypewriterOutput> step(TextRenderer& text, std::chrono::steady_clock::time_point now);
  // Where the next character of the job goes.
  static std::pair<std::int32_t, std::int32_t> place_char(char32_t c, const TypewriterJob& job,
                                                          const std::vector<char32_t>& chars, std::int64_t w,
                                                          std::int64_t line_height, std::int64_t char_width,
                                                          std::int64_t line_start, std::int64_t right_edge,
                                                          std::int64_t line_width);
  // Drops the jobs not yet typed; a run in progress still reports its finish at the next step.
  void clear() { queue_.clear(); }
  TypewriterJob* front() { return queue_.empty() ? nullptr : &queue_.front(); }
  bool empty() const { return queue_.empty(); }
  bool active() const { return active_; }

 private:
  std::deque<TypewriterJob> queue_;
  bool active_ = false;
};

}  // namespace zv::gfx
