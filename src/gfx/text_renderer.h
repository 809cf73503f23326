// The engine's fonts and text: the registry of the built-in fonts (parsed on first use), the
// game's own fonts, the colour emoji font, rendering a run of text into an RGBA image, and the
// layouts that cut printed text into pieces placed in a text window. The glyph and emoji caches,
// each in its byte budget, are in text_caches.h.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "util/byte_lru.h"
#include "util/result.h"

namespace zv::gfx {

// RGBA pixels, rows from the top. A part of a text's picture says where it lies in the whole.
struct RenderedText {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  std::int64_t left = 0, top = 0;
  std::int64_t whole_width = 0, whole_height = 0;
};

// The part of a text's picture to make: columns [x0, x1) and rows [y0, y1) of the whole picture.
struct TextClip {
  std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// A parsed font (opaque outside the text renderer) and the emoji font's pictures (text_caches.h).
class FontFace;
class EmojiPictures;

inline constexpr float kDefaultWidthFactor = 0.6f;
inline constexpr float kDefaultLineHeightFactor = 1.25f;
// The font every engine starts with and returns to when it is reset.
inline constexpr const char* kDefaultFont = "IBM EGA 8x8";
// Bytes of font files that the fonts a game installs may keep together: four fonts of the largest
// file size a font may have. The parsed face reads its file in place, so the file is what a font
// costs; one file loaded under several names is kept, and counted, once.
inline constexpr std::uint64_t kFontBudgetBytes = std::uint64_t{256} << 20;

class TextRenderer {
 public:
  // Logged: loading fonts is reported on standard error, as the engine's own renderer does. Silent:
  // a renderer that only measures text beside the engine's says nothing. The budgets are the game
  // fonts', the emoji pictures' and the glyph bitmaps' (tests make them small).
  enum class Diagnostics { Logged, Silent };
  explicit TextRenderer(Diagnostics diagnostics = Diagnostics::Logged,
                        std::uint64_t font_budget = kFontBudgetBytes,
                        std::uint64_t emoji_budget = util::kEmojiCacheBytes,
                        std::uint64_t glyph_budget = util::kGlyphCacheBytes);
  ~TextRenderer();
  TextRenderer(const TextRenderer&) = delete;
  TextRenderer& operator=(const TextRenderer&) = delete;

  // Makes a font registered for lazy loading a loaded one.
  void ensure_font_loaded(const std::string& name);
  // True when the name is loaded or registered for lazy loading (case-sensitive).
  bool has_font(const std::string& name) const;
  // The names has_font knows, in name order.
  std::vector<std::string> font_names() const;
  // Installs a game's font from Base64 text (TrueType, OpenType or WOFF2).
  Status load_font(const std::string& name, std::string_view base64);
  // The same from the font file's bytes, which the renderer keeps while the font is loaded. A font
  // whose file would take the game's fonts past the budget is refused; a file equal to one a game
  // font already keeps is not kept a second time.
  Status load_font_file(const std::string& name, std::shared_ptr<std::vector<std::uint8_t>> bytes);
  // Bytes of font files the game's fonts keep, each file counted once.
  std::uint64_t held_font_bytes() const;
  // The character cell of a font at a size: width factor x size, line-height factor x size.
  std::pair<std::int32_t, std::int32_t> cell_size(const std::string& name, float size) const;
  std::optional<float> width_factor(const std::string& name) const;
  std::optional<float> line_height_factor(const std::string& name) const;
  // The colour picture of a pictograph, scaled to size x size (size 0: as stored). Pictures are
  // kept in a cache of the emoji budget (kEmojiCacheBytes), least recently used given back first; one larger than a
  // quarter of it is made for each use, and then with a part given only that part of it (its left
  // and top say where it lies in the whole).
  std::shared_ptr<const RenderedText> emoji_image(std::uint32_t cp, std::uint32_t size,
                                                  const TextClip* part = nullptr);
  // The width and height emoji_image gives, without making the picture; nothing when the emoji font
  // has no picture for the code point.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> emoji_box(std::uint32_t cp, std::uint32_t size);

  // One line of text; fg and bg are packed RGBA (red in the lowest byte). With a clip, only that
  // part of the text's picture is made (no pixels when the text lies outside it), and only the glyphs
  // that fall on it are drawn: a text of any length or size takes at most the clip's pixels.
  std::optional<RenderedText> render_text(const std::string& text, const std::string& font, float size,
                                          std::uint32_t fg, std::optional<std::uint32_t> bg,
                                          const TextClip* clip = nullptr);
  // The width render_text gives the text: the glyphs' advances, a pictograph counting its
  // picture's width. A font that is not loaded measures width_factor x size per character.
  std::uint32_t text_width(const std::string& text, const std::string& font, float size, float width_factor);
  // text_width of the one character c.
  std::uint32_t char_width(char32_t c, const std::string& font, float size, float width_factor);

  // The loaded default font, or nothing when it failed to parse.
  FontFace* default_font();
  // A loaded font by name, or nothing.
  FontFace* loaded_font(const std::string& name);
  bool is_loaded(const std::string& name) const { return loaded_.count(name) != 0; }

  // How many times the emoji picture was decoded (for tests of the cache).
  std::uint64_t emoji_decodes() const;
  // Bytes the glyph cache (all fonts, kGlyphCacheBytes) and the emoji cache hold.
  std::uint64_t held_glyph_bytes() const;
  std::uint64_t held_emoji_bytes() const;

 private:
  struct Impl;
  // The face text_width measures with, found without a lookup while the name and the fonts stay
  // as they are, and the measured advances of the first 128 code points per face and size (-1: not
  // yet measured). Both are forgotten whenever the loaded fonts change.
  FontFace* measuring_face(const std::string& name);
  static constexpr std::size_t kMeasuredSizes = 256;
  std::int32_t measured_advance(FontFace& face, char32_t c, float size, std::uint32_t emoji_size);
  void fonts_changed();
  // The file a game font keeps whose bytes equal these, or nothing.
  std::shared_ptr<std::vector<std::uint8_t>> kept_file_like(const std::vector<std::uint8_t>& bytes) const;
  // The bytes held leaving out the font of that name (which a load replaces); none: all of them.
  std::uint64_t held_font_bytes_besides(const std::string* name) const;

  std::unique_ptr<Impl> impl_;
  bool logged_ = true;
  std::string measured_name_;
  FontFace* measured_face_ = nullptr;
  std::map<std::pair<const FontFace*, std::uint32_t>, std::array<std::int32_t, 128>>
      ascii_advances_;  // size by its bits
  std::pair<const FontFace*, std::uint32_t> last_advances_key_{nullptr, 0};
  std::array<std::int32_t, 128>* last_advances_ = nullptr;
  std::map<std::string, std::pair<const unsigned char*, std::size_t>> lazy_;
  std::map<std::string, std::unique_ptr<FontFace>> loaded_;
  // The files of the fonts a game installed, by name (the built-in fonts live in the program).
  std::map<std::string, std::shared_ptr<std::vector<std::uint8_t>>> game_files_;
  std::uint64_t font_budget_ = kFontBudgetBytes;
  std::map<std::string, float> width_factors_;
  std::map<std::string, float> line_height_factors_;
  // The emoji font and its pictures (text_caches.h), as the glyph cache lives in impl_.
  std::unique_ptr<EmojiPictures> emoji_;
};

// The plain line renderer of the engine's own dialogs: no emoji, no fallback, no blending.
RenderedText render_text_line(FontFace& font, const std::string& text, float size, std::uint32_t colour);

// Layout of printed text in a window (only x1 and x2 matter).
struct TextWindow {
  std::int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};
struct LayoutPiece {
  std::string text;
  std::int32_t x = 0, y = 0;
  friend bool operator==(const LayoutPiece&, const LayoutPiece&) = default;
};
struct MeasureContext {
  TextRenderer& text;
  std::string font;
  float size = 8.0f;
  float width_factor = kDefaultWidthFactor;
};

std::vector<LayoutPiece> layout_text_chars(std::string_view text, std::int32_t x, std::int32_t y,
                                           const TextWindow& window, std::int32_t left_offset,
                                           std::int32_t cell_width, std::int32_t line_height,
                                           const MeasureContext& measure);
std::vector<LayoutPiece> layout_text_words(std::string_view text, std::int32_t x, std::int32_t y,
                                           const TextWindow& window, std::int32_t left_offset,
                                           std::int32_t cell_width, std::int32_t line_height,
                                           const MeasureContext& measure);
// Hands every piece of the layout (words or characters) to `place` in order, until it returns false.
void layout_text_each(bool words, std::string_view text, std::int32_t x, std::int32_t y, const TextWindow& window,
                      std::int32_t left_offset, std::int32_t cell_width, std::int32_t line_height,
                      const MeasureContext& measure,
                      const std::function<bool(std::string, std::int32_t, std::int32_t)>& place);
// Where the pen stands once layout_text_words (`words`) or layout_text_chars has placed the whole
// text: the next piece drawn there goes on from the end of the text, as if it belonged to it.
std::pair<std::int32_t, std::int32_t> layout_text_end(std::string_view text, std::int32_t x, std::int32_t y,
                                                      const TextWindow& window, std::int32_t left_offset,
                                                      std::int32_t cell_width, std::int32_t line_height,
                                                      const MeasureContext& measure, bool words);
// Where the text cursor ends after printing the text (cell arithmetic, no measuring).
std::pair<std::int32_t, std::int32_t> advance_text_cursor_cells(std::string_view text, std::int32_t x,
                                                                std::int32_t y, const TextWindow& window,
                                                                std::int32_t left_offset,
                                                                std::int32_t cell_width,
                                                                std::int32_t line_height, bool word_wrap);

// Unicode White_Space.
bool is_white_space(char32_t c);
// f32 to i32 by truncation: NaN 0, saturating at both ends.
std::int32_t trunc_i32(double v);
// Saturates a 64-bit value into 32 bits.
std::int32_t sat_i32(std::int64_t v);
// Lanczos-3 resize of straight RGBA pixels.
std::vector<std::uint8_t> resize_lanczos3(const std::vector<std::uint8_t>& rgba, std::uint32_t w,
                                          std::uint32_t h, std::uint32_t nw, std::uint32_t nh);

}  // namespace zv::gfx
