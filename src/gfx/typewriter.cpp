/*
 * Types queued texts one character at a time, wrapping lines, and reports what happened as a list
 * of outputs. Each step call works on the front job alone: it waits out the job's interval, then
 * places one character or, once the text is used up, reports the end and removes the job.
 * typed_text_end runs a whole text through the same placing code at once, so both wrap by the same
 * rules.
 */
#include "gfx/typewriter.h"

#include "util/utf8.h"

namespace zv::gfx {

namespace {
// The index must lie within the text. In "ab cd" words start at 0 and 3; the test for 0 comes
// first so that chars[i - 1] is never read before the start.
bool starts_word(const std::vector<char32_t>& chars, std::uint64_t i) {
  return !is_white_space(chars[i]) && (i == 0 || is_white_space(chars[i - 1]));
}
TypewriterOutput output_of(TypewriterOutput::Kind kind) {
  TypewriterOutput o;
  o.kind = kind;
  return o;
}
}  // namespace

std::pair<std::int32_t, std::int32_t> Typewriter::place_char(char32_t c, const TypewriterJob& job,
                                                             const std::vector<char32_t>& chars, std::int64_t w,
                                                             std::int64_t h, std::int64_t cw, std::int64_t s,
                                                             std::int64_t e, std::int64_t L) {
  const std::int64_t cx = job.cursor_x, cy = job.cursor_y;
  // A word moves down whole only if it overflows the rest of the line, is not already at the
  // line's start and would fit on a full line. With s = 0, e = 100 and the cursor at 70, a word 40
  // wide wraps; one 120 wide stays and is broken by the character test below.
  if (job.word_wrap && job.next < chars.size() && starts_word(chars, job.next)) {
    if (w > 0 && cx > s && e - cx < w && w <= L) return {sat_i32(s), sat_i32(cy + h)};
  }
  // White space may hang past the edge, so a space does not open a new line. At cursor 95 with cw
  // = 10 and e = 100, a letter wraps.
  if (cx + cw > e && !is_white_space(c)) return {sat_i32(s), sat_i32(cy + h)};
  return {job.cursor_x, job.cursor_y};
}

namespace {

// Moves a job on by its next character (which must exist): a line feed moves the cursor to the start
// of the next line and gives nothing; any other character gives the place it is drawn at, where the
// cursor now stands (wrapping first when it must). The caller advances `next`, and for a character
// drawn moves the cursor on by the width drawn.
std::optional<std::pair<std::int32_t, std::int32_t>> place_next(TextRenderer& text, TypewriterJob& job,
                                                                const std::vector<char32_t>& chars) {
  const char32_t c = chars[job.next];
  const std::int64_t h = trunc_i32(static_cast<double>(job.line_height_factor * job.size));
  const std::int64_t s = static_cast<std::int64_t>(job.x1) + job.offset_x;
  if (c == '\n') {
    job.cursor_x = sat_i32(s);
    job.cursor_y = sat_i32(job.cursor_y + h);
    return std::nullopt;
  }
  // Stays 0 in the middle of a word, which turns off the word test in place_char.
  std::int64_t w = 0;
  if (job.word_wrap && starts_word(chars, job.next)) {
    std::uint64_t end = job.next;
    while (end < chars.size() && !is_white_space(chars[end])) ++end;
    std::vector<char32_t> word(chars.begin() + static_cast<std::ptrdiff_t>(job.next),
                               chars.begin() + static_cast<std::ptrdiff_t>(end));
    w = text.text_width(utf8::encode(word), job.font, job.size, job.width_factor);
  }
  // The nominal width from size and factor, not the measured width of this character.
  const std::int64_t cw = trunc_i32(static_cast<double>(job.size * job.width_factor));
  const std::int64_t e = job.x2;
  const auto at = Typewriter::place_char(c, job, chars, w, h, cw, s, e, e - s);
  job.cursor_x = at.first;
  job.cursor_y = at.second;
  return at;
}

}  // namespace

std::vector<TypewriterOutput> Typewriter::step(TextRenderer& text, std::chrono::steady_clock::time_point now) {
  std::vector<TypewriterOutput> out;
  if (queue_.empty()) {
    // Finished comes one call after the last job was removed, and only once, unless a new job was
    // queued in between.
    if (active_) {
      active_ = false;
      out.push_back(output_of(TypewriterOutput::Kind::Finished));
    }
    return out;
  }
  if (!active_) {
    active_ = true;
    out.push_back(output_of(TypewriterOutput::Kind::Started));
  }
  TypewriterJob& job = queue_.front();
  const auto elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - job.last_step).count();
  // Applies to the end of a job as well: Ended comes a full interval after the last character.
  if (elapsed_ms < static_cast<std::int64_t>(job.interval)) return out;
  // The index next counts code points, not bytes, so the text is decoded before it is used.
  const auto chars = utf8::decode_all(job.text);
  if (job.next < chars.size()) {
    // A line feed gives no output but still uses up a step and its interval.
    if (const auto at = place_next(text, job, chars)) {
      TypewriterOutput o = output_of(TypewriterOutput::Kind::Char);
      o.layer = job.layer;
      o.x = at->first;
      o.y = at->second;
      o.foreground = job.foreground;
      o.code_point = chars[job.next];
      o.background = job.background;
      out.push_back(o);
    }
    ++job.next;
    job.last_step = now;
    return out;
  }
  // Filled before pop_front, which destroys the job that the reference points to.
  TypewriterOutput o = output_of(TypewriterOutput::Kind::Ended);
  o.layer = job.layer;
  o.newline = job.newline;
  o.x = job.cursor_x;
  o.y = job.cursor_y;
  o.x1 = job.x1;
  o.y1 = job.y1;
  o.x2 = job.x2;
  o.y2 = job.y2;
  o.offset_x = job.offset_x;
  o.offset_y = job.offset_y;
  out.push_back(o);
  queue_.pop_front();
  return out;
}

// Works on its own copy, so the caller's job does not move. Typing restarts at the first
// character, but from the cursor the job has now.
std::pair<std::int32_t, std::int32_t> typed_text_end(TextRenderer& text, TypewriterJob job) {
  const auto chars = utf8::decode_all(job.text);
  for (job.next = 0; job.next < chars.size(); ++job.next) {
    if (!place_next(text, job, chars)) continue;
    const std::uint32_t w =
        text.text_width(utf8::encode(chars[job.next]), job.font, job.size, job.width_factor);
    // Adds the measured width, while the wrap test uses the nominal one.
    job.cursor_x = sat_i32(std::int64_t{job.cursor_x} + w);
  }
  return {job.cursor_x, job.cursor_y};
}

}  // namespace zv::gfx
