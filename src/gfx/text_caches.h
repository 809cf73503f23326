// The text renderer's two byte-budgeted caches and what fills them: the glyphs of every face it has
// parsed (each glyph's measures and its bitmap, per face, size and glyph index, together within the
// glyph budget), and the colour pictographs of the emoji font, scaled to the sizes drawn, within the
// emoji budget. Both give back the least recently used first; what is larger than a quarter of its
// budget is never kept, but made for the part of it that is drawn, each time it is drawn. Only the
// text renderer (text_renderer.cpp) uses them.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gfx/text_renderer.h"
#include "util/byte_lru.h"
#include "util/result.h"

namespace zv::gfx {

struct FontGlyph {
  std::int32_t advance = 0;
  std::int32_t xmin = 0, ymin = 0;
  std::uint32_t width = 0, height = 0;
  // width x height coverage values; empty in the measures of a glyph (which say only where its
  // pixels go) and for a glyph that draws nothing.
  std::vector<std::uint8_t> coverage;
  // Something is drawn for the glyph.
  bool drawn() const { return width > 0 && height > 0; }
};

// The glyph caches of all the faces of one renderer: a glyph's measures, and its bitmap, per face,
// size and glyph index, together within one budget of bytes.
struct GlyphKey {
  const FontFace* face = nullptr;
  std::uint32_t size_bits = 0;
  std::uint32_t index = 0;
  bool bitmap = false;
  friend bool operator==(const GlyphKey&, const GlyphKey&) = default;
};
struct GlyphKeyHash {
  std::size_t operator()(const GlyphKey& k) const {
    std::size_t h = std::hash<const void*>()(k.face);
    h = h * 1000003u ^ k.size_bits;
    h = h * 1000003u ^ (static_cast<std::size_t>(k.index) << 1 | (k.bitmap ? 1u : 0u));
    return h;
  }
};

// A glyph whose bitmap would take more than a quarter of the glyph cache's budget is never kept: it
// is made for the part of it that is drawn, each time it is drawn.
inline constexpr std::uint64_t kGlyphKeptShare = 4;

using GlyphPtr = std::shared_ptr<const FontGlyph>;
using GlyphCache = util::ByteLru<GlyphKey, FontGlyph, GlyphKeyHash>;

// A part of a glyph's bitmap: columns [x0, x1) and rows [y0, y1), rows from the top.
struct GlyphPart {
  std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// A parsed font, whose glyphs go through the renderer's glyph cache.
class FontFace {
 public:
  FontFace(FT_Library lib, FT_Face face, std::shared_ptr<std::vector<std::uint8_t>> owned, GlyphCache* cache)
      : lib_(lib), face_(face), owned_(std::move(owned)), cache_(cache) {}
  // Its glyphs leave the cache with it.
  ~FontFace();
  FontFace(const FontFace&) = delete;
  FontFace& operator=(const FontFace&) = delete;

  FT_Face face() { return face_; }

  // Where a code point's glyph at `size` pixels per em goes and how far it moves the pen, without
  // its pixels.
  GlyphPtr measures(char32_t cp, float size);
  // The glyph with its pixels: the whole bitmap, kept in the cache when it is small enough; else
  // only `part` of it (the whole when none is given), made for this one use.
  GlyphPtr glyph(char32_t cp, float size, const GlyphPart* part = nullptr);

 private:
  std::uint64_t kept_bytes() const { return cache_->budget() / kGlyphKeptShare; }
  GlyphKey key_of(char32_t cp, float size, bool bitmap) const;
  // Loads the glyph's outline scaled to the size; false when there is none to draw. A glyph larger
  // than any image could hold is not loaded at all (it could never be drawn).
  bool load(FT_UInt index, float size);

  FT_Library lib_;
  FT_Face face_;
  std::shared_ptr<std::vector<std::uint8_t>> owned_;
  GlyphCache* cache_;
};

// The colour pictographs of the emoji font: the font, parsed on first use, and its pictures scaled to
// the sizes asked for, kept within a budget of bytes.
class EmojiPictures {
 public:
  // Parses the emoji font; an error when there is none to give.
  using FontLoader = std::function<Result<std::unique_ptr<FontFace>, std::string>()>;
  // Logged: loading the font is reported on standard error.
  EmojiPictures(std::uint64_t budget, bool logged, FontLoader load);
  ~EmojiPictures();
  EmojiPictures(const EmojiPictures&) = delete;
  EmojiPictures& operator=(const EmojiPictures&) = delete;

  // The picture of a pictograph, scaled to size x size (size 0: as stored), or of only `part` of it
  // when it is too large to keep (its left and top say where it lies in the whole); nothing when the
  // font has no picture for the code point.
  std::shared_ptr<const RenderedText> image(std::uint32_t cp, std::uint32_t size, const TextClip* part = nullptr);
  // The width and height image gives, without making the picture.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> box(std::uint32_t cp, std::uint32_t size);

  std::uint64_t decodes() const { return decodes_; }
  std::uint64_t held_bytes() const { return cache_.held_bytes(); }

 private:
  // Loads the font on first use; false when it has none to give.
  bool ready();
  // The font's picture of the glyph `index`, straight RGBA scaled to size x size and cut to the
  // columns [x0, x1) and rows [y0, y1) of that; nothing when the font's strike has none.
  std::optional<RenderedText> decode(FT_UInt index, std::uint32_t size, std::uint32_t x0, std::uint32_t y0,
                                     std::uint32_t x1, std::uint32_t y1);

  util::ByteLru<std::uint64_t, RenderedText> cache_;
  bool logged_ = true;
  FontLoader load_;
  enum class State { NotTried, Loaded, Failed } state_ = State::NotTried;
  std::unique_ptr<FontFace> font_;
  int strike_ = -1;
  std::uint64_t decodes_ = 0;
};

}  // namespace zv::gfx
