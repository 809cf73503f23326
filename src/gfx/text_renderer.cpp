/*
 * Keeps fonts by name, measures text with them, draws a line of text into an RGBA picture, and
 * lays printed text out in a window. A name leads to a face through the loaded fonts or, on first
 * use, through the built-in ones waiting to be parsed. Drawing runs in stages that share one line
 * and one canvas: measure, clip, fill, draw. Layout asks char_width for each character, which goes
 * through a table of remembered advances. That table and the remembered face hold bare face
 * pointers, so fonts_changed has to run whenever the set of fonts changes.
 */
#include "gfx/text_renderer.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>

#include "gfx/embedded_fonts.h"
#include "gfx/text_caches.h"
#include "gfx/texture_store.h"
#include "util/base64.h"
#include "util/utf8.h"

namespace zv::gfx {

namespace {

// One entry of the table below: the name programs use, the key of its embedded data, and its cell
// width as a share of the size. A factor of 0.6 at size 20 makes cells 12 pixels wide.
struct BuiltinFont {
  const char* name;
  const char* key;
  float width_factor;
};

// Registered for lazy loading, in this order.
constexpr BuiltinFont kBuiltinFonts[] = {
    {"IBM BIOS", "ibm_bios", 1.0f},
    {"Liberation Sans", "liberation_sans", 0.6f},
    {"Liberation Sans Bold", "liberation_sans_bold", 0.6f},
    {"Liberation Sans Italic", "liberation_sans_italic", 0.6f},
    {"Liberation Sans Bold Italic", "liberation_sans_bold_italic", 0.6f},
    {"Liberation Serif", "liberation_serif", 0.6f},
    {"Liberation Serif Bold", "liberation_serif_bold", 0.6f},
    {"Liberation Serif Italic", "liberation_serif_italic", 0.6f},
    {"Liberation Serif Bold Italic", "liberation_serif_bold_italic", 0.6f},
    {"Liberation Mono", "liberation_mono", 0.6f},
    {"Liberation Mono Bold", "liberation_mono_bold", 0.6f},
    {"Liberation Mono Italic", "liberation_mono_italic", 0.6f},
    {"Liberation Mono Bold Italic", "liberation_mono_bold_italic", 0.6f},
    {"Open Sans", "open_sans", 0.6f},
    {"Open Sans Bold", "open_sans_bold", 0.6f},
    {"Open Sans Italic", "open_sans_italic", 0.6f},
    {"Roboto", "roboto", 0.6f},
    {"Roboto Bold", "roboto_bold", 0.6f},
    {"Roboto Italic", "roboto_italic", 0.6f},
    {"Inter", "inter", 0.6f},
    {"Inter Bold", "inter_bold", 0.6f},
    {"Inter Italic", "inter_italic", 0.6f},
    {"Source Sans 3", "source_sans_3", 0.6f},
    {"Source Sans 3 Bold", "source_sans_3_bold", 0.6f},
    {"Source Sans 3 Italic", "source_sans_3_italic", 0.6f},
    {"Source Code Pro", "source_code_pro", 0.6f},
    {"Source Code Pro Bold", "source_code_pro_bold", 0.6f},
    {"Source Code Pro Italic", "source_code_pro_italic", 0.6f},
    {"Press Start 2P", "press_start_2p", 1.0f},
    {"VT323", "vt323", 0.6f},
    {"Silkscreen", "silkscreen", 1.0f},
    {"Silkscreen Bold", "silkscreen_bold", 1.0f},
    {"Bangers", "bangers", 0.6f},
    {"Permanent Marker", "permanent_marker", 0.6f},
};

// The default font is the same 8x8 PC ROM face as "IBM BIOS".
constexpr const char* kDefaultFontKey = "ibm_bios";
constexpr const char* kDefaultFontName = kDefaultFont;

// An unknown key gives a null pointer and size 0, which callers turn into an error message instead
// of handing it to FreeType.
std::pair<const unsigned char*, std::size_t> blob(const char* key) {
  for (const auto& b : embedded::kFontBlobs) {
    if (std::strcmp(b.key, key) == 0) return {b.begin, static_cast<std::size_t>(b.end - b.begin)};
  }
  return {nullptr, 0};
}

std::string mib(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

// FT_Error_String returns null when FreeType was built without its message table, so the bare
// number is the fallback.
std::string ft_error_text(FT_Error e) {
  const char* s = FT_Error_String(e);
  if (s) return s;
  return "FreeType error " + std::to_string(e);
}

}  // namespace

// Holds what each face points into: the FreeType library and the glyph cache. It must therefore
// outlive every face made by parse.
struct TextRenderer::Impl {
  FT_Library lib = nullptr;
  GlyphCache glyphs;
  explicit Impl(std::uint64_t glyph_budget) : glyphs(glyph_budget) {
    // A failed start is not reported here. The null library makes each later parse return an
    // error, and the renderer goes on without fonts.
    if (FT_Init_FreeType(&lib) != 0) lib = nullptr;
  }
  ~Impl() {
    if (lib) FT_Done_FreeType(lib);
  }
  // FreeType does not copy the data, so it has to stay in place as long as the face. Built-in
  // fonts are static and pass a null `owned`; a game's font passes its file, which the face then
  // keeps alive.
  Result<std::unique_ptr<FontFace>, std::string> parse(const unsigned char* data, std::size_t size,
                                                      std::shared_ptr<std::vector<std::uint8_t>> owned) {
    if (!lib) return err("the font library could not be started");
    FT_Face face = nullptr;
    const FT_Error e = FT_New_Memory_Face(lib, data, static_cast<FT_Long>(size), 0, &face);
    if (e != 0) return err(ft_error_text(e));
    return std::make_unique<FontFace>(lib, face, std::move(owned), &glyphs);
  }
};


// ---- Registry ----

TextRenderer::TextRenderer(Diagnostics diagnostics, std::uint64_t font_budget, std::uint64_t emoji_budget,
                           std::uint64_t glyph_budget)
    : impl_(std::make_unique<Impl>(glyph_budget)),
      logged_(diagnostics == Diagnostics::Logged),
      font_budget_(font_budget),
      emoji_(std::make_unique<EmojiPictures>(emoji_budget, logged_, [this] {
        // Runs when a pictograph is first needed, not during construction. It captures this, so
        // the emoji pictures must not be used once impl_ is gone.
        auto [data, bytes] = blob("emoji");
        return data ? impl_->parse(data, bytes, nullptr)
                    : Result<std::unique_ptr<FontFace>, std::string>(err("the emoji font is not built in"));
      })) {
  // The default font is parsed at once because drawing falls back on it. If that fails,
  // default_font returns null and text is made of pictographs and blanks.
  auto [data, size] = blob(kDefaultFontKey);
  auto parsed = data ? impl_->parse(data, size, nullptr)
                     : Result<std::unique_ptr<FontFace>, std::string>(err("missing"));
  if (parsed.ok()) {
    loaded_[kDefaultFontName] = std::move(parsed).value();
    width_factors_[kDefaultFontName] = kDefaultWidthFactor;
    line_height_factors_[kDefaultFontName] = kDefaultLineHeightFactor;
  } else if (logged_) {
    std::fputs("[tivragfx] CRITICAL: Failed to load default font!\n", stderr);
  }
  for (const auto& f : kBuiltinFonts) {
    // A font whose data is not built in is registered too, with a null pointer: has_font then says
    // yes, and loading it fails with a message.
    lazy_[f.name] = blob(f.key);
    width_factors_[f.name] = f.width_factor;
    line_height_factors_[f.name] = kDefaultLineHeightFactor;
  }
  if (logged_) {
    std::fprintf(stderr, "[tivragfx] Default font loaded, %zu fonts registered for lazy loading\n",
                 std::size(kBuiltinFonts));
  }
}

TextRenderer::~TextRenderer() {
  // Faces go before the library that made them.
  loaded_.clear();
  // The emoji font is a face of the same library, and its destructor also reaches into the glyph
  // cache, so it cannot be left to the order of the members.
  emoji_.reset();
}

// Failure shows only in the log, so callers look the name up again afterwards. A loaded font is
// found first, which lets a game's font stand in for a built-in one of the same name. One that
// fails to parse stays registered and is tried again at the next call.
void TextRenderer::ensure_font_loaded(const std::string& name) {
  if (loaded_.count(name)) return;
  auto it = lazy_.find(name);
  if (it == lazy_.end()) return;
  if (logged_) std::fprintf(stderr, "[tivragfx] Lazy-loading font: %s\n", name.c_str());
  auto parsed = it->second.first
                    ? impl_->parse(it->second.first, it->second.second, nullptr)
                    : Result<std::unique_ptr<FontFace>, std::string>(err("the font is not built in"));
  if (!parsed.ok()) {
    if (logged_) {
      std::fprintf(stderr, "[tivragfx] WARNING: Failed to load font '%s': %s\n", name.c_str(),
                   parsed.error().c_str());
    }
    return;
  }
  loaded_[name] = std::move(parsed).value();
  fonts_changed();
}

bool TextRenderer::has_font(const std::string& name) const {
  return loaded_.count(name) != 0 || lazy_.count(name) != 0;
}

// A built-in font in use stands in both maps; the set lists it once and sorts the names.
std::vector<std::string> TextRenderer::font_names() const {
  std::set<std::string> names;
  for (const auto& entry : loaded_) names.insert(entry.first);
  for (const auto& entry : lazy_) names.insert(entry.first);
  return {names.begin(), names.end()};
}

Status TextRenderer::load_font(const std::string& name, std::string_view base64) {
  auto decoded = base64::decode_strict(base64);
  if (!decoded.ok()) return err("Base64 decode error: " + decoded.error());
  return load_font_file(name, std::make_shared<std::vector<std::uint8_t>>(std::move(decoded).value()));
}

// Nothing changes until the new file has been parsed, so on an error the font already under this
// name stays usable.
Status TextRenderer::load_font_file(const std::string& name, std::shared_ptr<std::vector<std::uint8_t>> bytes) {
  if (!bytes) return err("Font parse error: no font data");
  const bool woff2 = bytes->size() >= 4 && std::memcmp(bytes->data(), "wOF2", 4) == 0;
  if (!woff2 && bytes->size() >= 4 && std::memcmp(bytes->data(), "wOFF", 4) == 0) {
    return err("WOFF1 fonts not yet supported, please use WOFF2 or TTF");
  }
  // A file some game font keeps already serves this one too (games load one file under several
  // names); only a new file takes room in the budget.
  if (auto kept = kept_file_like(*bytes)) {
    bytes = std::move(kept);
  } else {
    // The file this name holds now is left out, since it is about to be replaced. With a budget of
    // 64 MiB and 60 held, 10 of them under this name alone, there is room for 14.
    const std::uint64_t held = held_font_bytes_besides(&name);
    // The minimum keeps the unsigned subtraction from wrapping when the fonts held already exceed
    // the budget: the room is then 0.
    if (bytes->size() > font_budget_ - std::min(held, font_budget_)) {
      return err("no room for a font of " + mib(bytes->size()) + ": the fonts held take " + mib(held) + " of the " +
                 mib(font_budget_) +
                 " of font files a game may keep (a font loaded under a name in use replaces that one)");
    }
  }
  // The bytes are passed twice, as the data to read and as the owner that keeps them alive in the
  // face.
  auto parsed = impl_->parse(bytes->data(), bytes->size(), bytes);
  if (!parsed.ok()) {
    return err((woff2 ? "WOFF2 decode error: " : "Font parse error: ") + parsed.error());
  }
  // This has to come before the assignment below, which destroys the old face while the measuring
  // state may still point to it.
  fonts_changed();  // the face it replaces goes
  loaded_[name] = std::move(parsed).value();
  game_files_[name] = std::move(bytes);
  // A game's font gets the default factors even under the name of a built-in font that had others.
  width_factors_[name] = kDefaultWidthFactor;
  line_height_factors_[name] = kDefaultLineHeightFactor;
  return {};
}

std::shared_ptr<std::vector<std::uint8_t>> TextRenderer::kept_file_like(const std::vector<std::uint8_t>& bytes) const {
  for (const auto& [name, file] : game_files_) {
    // Sizes are compared first, so contents are read only for likely matches. The test for empty
    // keeps memcmp away from the null pointer an empty vector may return.
    if (file->size() == bytes.size() && (bytes.empty() || std::memcmp(file->data(), bytes.data(), bytes.size()) == 0))
      return file;
  }
  return nullptr;
}

// Files are told apart by address, so one file kept under three names counts once. It still counts
// if `name` is one of them, because the other names go on holding it. A null name leaves nothing
// out.
std::uint64_t TextRenderer::held_font_bytes_besides(const std::string* name) const {
  std::set<const std::vector<std::uint8_t>*> counted;
  std::uint64_t held = 0;
  for (const auto& [other, file] : game_files_) {
    if ((!name || other != *name) && counted.insert(file.get()).second) held += file->size();
  }
  return held;
}

std::uint64_t TextRenderer::held_font_bytes() const { return held_font_bytes_besides(nullptr); }

std::optional<float> TextRenderer::width_factor(const std::string& name) const {
  auto it = width_factors_.find(name);
  if (it == width_factors_.end()) return std::nullopt;
  return it->second;
}

std::optional<float> TextRenderer::line_height_factor(const std::string& name) const {
  auto it = line_height_factors_.find(name);
  if (it == line_height_factors_.end()) return std::nullopt;
  return it->second;
}

// Converting a double that does not fit is undefined in C++, so such values stop at the nearest
// limit and a NaN becomes 0. The rest is cut towards zero: -3.7 gives -3.
std::int32_t trunc_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

std::int32_t sat_i32(std::int64_t v) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Cut to whole pixels: a factor of 0.6 at size 16 is 9.6, so 9. A name without factors gets the
// defaults, and no font is loaded for the answer.
std::pair<std::int32_t, std::int32_t> TextRenderer::cell_size(const std::string& name, float size) const {
  const float wf = width_factor(name).value_or(kDefaultWidthFactor);
  const float lf = line_height_factor(name).value_or(kDefaultLineHeightFactor);
  return {trunc_i32(wf * size), trunc_i32(lf * size)};
}

FontFace* TextRenderer::default_font() { return loaded_font(kDefaultFontName); }

// Looks only among parsed fonts. Call ensure_font_loaded first if the name may still be waiting to
// be loaded.
FontFace* TextRenderer::loaded_font(const std::string& name) {
  auto it = loaded_.find(name);
  return it == loaded_.end() ? nullptr : it->second.get();
}

// ---- Rendering ----

namespace {
// How one character of a text is drawn, as far as measuring it goes: its glyph's measures, or the
// size of its pictograph, or a blank.
struct PlacedGlyph {
  // Kept because the measures hold no pixels: the drawing stage asks for the glyph or picture
  // again by code point.
  char32_t cp = 0;
  // Set only when the font draws the character; choose_glyph leaves it null when `emoji` is set.
  // Being shared, it stays valid even if the cache drops the measures before the line is drawn.
  GlyphPtr font;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> emoji;  // width, height
  std::int32_t blank_advance = 0;
};

// Blanks that a font rightly draws nothing for. Without this test each of them would be looked up
// in the emoji font, and the first space would load it.
bool never_emoji(char32_t c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

std::uint32_t emoji_size_of(float size) {
  // Written as a negation so that a NaN is caught too.
  if (!(size > 0.0f)) return 0;
  // As a float this constant is 2^32, the first value that no longer fits, so everything reaching
  // the cast below is in range.
  if (size >= 4294967295.0f) return 4294967295u;
  return static_cast<std::uint32_t>(size);
}

// How one character of a text is drawn: a pictograph from the emoji font (first asked for code
// points above U+1F00, and for characters the font draws nothing for), else the font's glyph; with
// no font at all, a pictograph or a blank half the size wide.
PlacedGlyph choose_glyph(TextRenderer& text, FontFace* font, char32_t c, float size, std::uint32_t esize) {
  PlacedGlyph g;
  g.cp = c;
  if (!font) {
    g.emoji = text.emoji_box(c, esize);
    if (!g.emoji) g.blank_advance = trunc_i32(size / 2.0f);
    return g;
  }
  // The emoji font goes first here, so its picture wins even where the text font has a glyph of
  // its own.
  if (c > 0x1F00) g.emoji = text.emoji_box(c, esize);
  if (g.emoji) return g;
  g.font = font->measures(c, size);
  // A character the font draws nothing for gets a second chance as a pictograph. If there is none
  // either, the font's empty glyph stays and its advance leaves the gap.
  if (!g.font->drawn() && !never_emoji(c)) {
    g.emoji = text.emoji_box(c, esize);
    if (g.emoji) g.font = nullptr;
  }
  return g;
}

// Used both to measure the line's width and to move the pen while drawing, so the two cannot drift
// apart. A pictograph moves the pen by its own width.
std::int64_t advance_of(const PlacedGlyph& g) {
  if (g.emoji) return static_cast<std::int64_t>(g.emoji->first);
  return g.font ? g.font->advance : g.blank_advance;
}

// The overlap of [a0, a1) and [b0, b1) is not empty.
bool overlaps(std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1) { return a0 < b1 && b0 < a1; }
}  // namespace

std::shared_ptr<const RenderedText> TextRenderer::emoji_image(std::uint32_t cp, std::uint32_t size,
                                                              const TextClip* part) {
  return emoji_->image(cp, size, part);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> TextRenderer::emoji_box(std::uint32_t cp,
                                                                              std::uint32_t size) {
  return emoji_->box(cp, size);
}

std::uint64_t TextRenderer::emoji_decodes() const { return emoji_->decodes(); }
std::uint64_t TextRenderer::held_glyph_bytes() const { return impl_->glyphs.held_bytes(); }
std::uint64_t TextRenderer::held_emoji_bytes() const { return emoji_->held_bytes(); }

namespace {

// A line of text measured: how each character is drawn, and the size of the line's picture with the
// row of its baseline.
struct TextLine {
  std::vector<PlacedGlyph> glyphs;
  // The baseline is the row of the picture, counted from the top, that glyphs stand on. 64 bits
  // let a very long line be measured in full even if only a part of it is ever made.
  std::int64_t width = 0, baseline = 0, height = 0;
};

// The first stage: every character's glyph, and from their measures the picture's size. The line
// rises above its size for glyphs and pictographs taller than it and reaches down for descenders.
TextLine measure_text_line(TextRenderer& text, FontFace* font, const std::string& s, float size,
                           std::uint32_t esize) {
  TextLine line;
  for (std::size_t at = 0; at < s.size();) {
    // decode moves `at` past the character it read, which is what advances this loop.
    line.glyphs.push_back(choose_glyph(text, font, utf8::decode(s, at), size, esize));
    line.width += advance_of(line.glyphs.back());
  }
  const std::int64_t em = trunc_i32(size);
  std::int64_t rise = 0, descent = 0;
  for (const auto& g : line.glyphs) {
    if (g.emoji) {
      rise = std::max<std::int64_t>(rise, static_cast<std::int64_t>(g.emoji->second) - em);
    } else if (g.font && g.font->drawn()) {
      // ymin + height is how far the glyph reaches above the baseline; only the excess over the
      // size raises the line. At size 16, a glyph 15 high with ymin -4 reaches 11, so the rise is
      // 0 and the descent 4, giving a baseline of 16 and a height of 20.
      rise = std::max<std::int64_t>(rise, static_cast<std::int64_t>(g.font->ymin) + g.font->height - em);
      descent = std::max<std::int64_t>(descent, -static_cast<std::int64_t>(g.font->ymin));
    }
  }
  line.baseline = em + rise;
  line.height = line.baseline + descent;
  return line;
}

// The part of a line's picture that is made, columns [x0, x1) and rows [y0, y1) of the whole, and
// its pixels.
struct TextCanvas {
  // Coordinates are those of the whole line, not of the part. rgba and width stay unset until
  // blank_text_picture has made the pixels, so pixel must not be used before that.
  std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::uint8_t* rgba = nullptr;
  std::size_t width = 0;

  bool empty() const { return x0 >= x1 || y0 >= y1; }
  bool meets(std::int64_t left, std::int64_t top, std::int64_t w, std::int64_t h) const {
    return overlaps(left, left + w, x0, x1) && overlaps(top, top + h, y0, y1);
  }
  // The pixel at (x, y) of the whole text's picture, or nothing outside the part made.
  std::uint8_t* pixel(std::int64_t x, std::int64_t y) const {
    // This test is what clips the drawing: the blending loops run over a whole glyph or picture
    // and skip the pixels that come back null.
    if (x < x0 || x >= x1 || y < y0 || y >= y1) return nullptr;
    return rgba + (static_cast<std::size_t>(y - y0) * width + static_cast<std::size_t>(x - x0)) * 4;
  }
};

// The second stage: the part of the whole picture the clip leaves (the whole without one).
TextCanvas clip_text_line(const TextLine& line, const TextClip* clip) {
  TextCanvas c{0, 0, line.width, line.height};
  // A clip beside the line leaves an end at or before its start, which empty() reports. That must
  // be checked before the canvas is turned into a picture.
  if (clip) {
    c.x0 = std::max(c.x0, clip->x0);
    c.y0 = std::max(c.y0, clip->y0);
    c.x1 = std::min(c.x1, clip->x1);
    c.y1 = std::min(c.y1, clip->y1);
  }
  return c;
}

// The third stage: the part's picture, clear or filled with the background, that the canvas then
// draws into.
RenderedText blank_text_picture(const TextLine& line, TextCanvas& canvas, std::optional<std::uint32_t> bg) {
  RenderedText out;
  // Needs a canvas that is not empty, as a negative difference would wrap to a huge width here.
  out.width = static_cast<std::uint32_t>(canvas.x1 - canvas.x0);
  out.height = static_cast<std::uint32_t>(canvas.y1 - canvas.y0);
  out.left = canvas.x0;
  out.top = canvas.y0;
  out.whole_width = line.width;
  out.whole_height = line.height;
  out.rgba.assign(static_cast<std::size_t>(out.width) * out.height * 4, 0);
  if (bg) {
    // The four bytes go in as they lie in memory, the first being red, so on a little-endian
    // machine red is the low byte of the colour.
    for (std::size_t i = 0; i < out.rgba.size(); i += 4) std::memcpy(&out.rgba[i], &*bg, 4);
  }
  // The canvas points into the vector being returned. Moving the picture keeps that buffer, but
  // resizing rgba before the drawing is done would leave the pointer dangling.
  canvas.rgba = out.rgba.data();
  canvas.width = out.width;
  return out;
}

// A pictograph's picture (its part e.left, e.top) over the canvas, its top left corner at (left, top)
// of the whole: over an opaque background this is the plain blend; over clear pixels the picture's
// own colour and coverage stay (no dark rim).
void blend_pictograph(const TextCanvas& canvas, const RenderedText& e, std::int64_t left, std::int64_t top) {
  for (std::uint32_t j = 0; j < e.height; ++j) {
    for (std::uint32_t k = 0; k < e.width; ++k) {
      std::uint8_t* dp = canvas.pixel(left + e.left + k, top + e.top + j);
      if (!dp) continue;
      const std::uint8_t* sp = &e.rgba[(static_cast<std::size_t>(j) * e.width + k) * 4];
      const unsigned a = sp[3];
      if (a == 0) continue;
      const unsigned da = dp[3];
      // With a = 128 over an opaque pixel, keep is 255 * 127 = 32385 and out_a is 128 + 127 = 255,
      // so 200 over 100 gives 150. Over a clear pixel keep is 0 and the formula returns the
      // picture's colour unchanged. As a is not 0 here, out_a is not 0 either, and the sums fit in
      // 32 bits.
      const unsigned keep = da * (255 - a);  // what shows of the pixel below, times 255
      const unsigned out_a = a + keep / 255;
      for (int ch = 0; ch < 3; ++ch) {
        dp[ch] = a == 255 ? sp[ch] : static_cast<std::uint8_t>((sp[ch] * a * 255u + dp[ch] * keep) / (out_a * 255u));
      }
      dp[3] = static_cast<std::uint8_t>(out_a);
    }
  }
}

// A glyph's coverage in the colour fg over the canvas, its top left corner at (left, top) of the
// whole; what it covers becomes opaque.
void blend_coverage(const TextCanvas& canvas, const FontGlyph& f, std::int64_t left, std::int64_t top,
                    const std::uint8_t (&fg)[4]) {
  // Measures have a size but no coverage; without this test they would be read past the end of an
  // empty vector.
  if (f.coverage.size() != static_cast<std::size_t>(f.width) * f.height) return;
  for (std::uint32_t j = 0; j < f.height; ++j) {
    for (std::uint32_t k = 0; k < f.width; ++k) {
      const unsigned c = f.coverage[static_cast<std::size_t>(j) * f.width + k];
      if (c == 0) continue;
      std::uint8_t* dp = canvas.pixel(left + k, top + j);
      if (!dp) continue;
      for (int ch = 0; ch < 3; ++ch) {
        // A weighted mean of the two colours: coverage 128 of 255 over 0 gives 128. Full coverage
        // takes the colour directly.
        dp[ch] = c == 255 ? fg[ch] : static_cast<std::uint8_t>((fg[ch] * c + dp[ch] * (255 - c)) / 255);
      }
      dp[3] = 255;
    }
  }
}

// The last stage: the pixels of the glyphs and pictographs that fall on the canvas, one at a time,
// each asked of its cache for only the part of it that is drawn.
// A glyph of the font is drawn only where the font exists (`font` is null when no font could be
// parsed, and then the line holds no glyph of it).
void draw_text_line(TextRenderer& text, FontFace* font, const TextLine& line, const TextCanvas& canvas,
                    float size, std::uint32_t esize, std::uint32_t fg) {
  std::uint8_t fgc[4];
  std::memcpy(fgc, &fg, 4);
  // The pen counts from the start of the whole line, also when the canvas begins further right, so
  // each glyph lands where it would in the full picture.
  std::int64_t pen = 0;
  for (const auto& g : line.glyphs) {
    if (g.emoji) {
      const auto [ew, eh] = *g.emoji;
      // A pictograph stands on the baseline with its lower edge.
      const std::int64_t top = line.baseline - eh;
      // The canvas as seen from the picture's own corner: columns 100 to 200 with the pen at 90
      // become 10 to 110. It may reach beyond the picture, and image clamps it.
      const TextClip part{canvas.x0 - pen, canvas.y0 - top, canvas.x1 - pen, canvas.y1 - top};
      if (canvas.meets(pen, top, ew, eh))
        if (const auto picture = text.emoji_image(g.cp, esize, &part)) blend_pictograph(canvas, *picture, pen, top);
    } else if (g.font && g.font->drawn()) {
      const FontGlyph& m = *g.font;
      const std::int64_t left = pen + m.xmin, top = line.baseline - (static_cast<std::int64_t>(m.ymin) + m.height);
      // Tested from the measures alone, so glyphs outside the canvas are neither rendered nor
      // pushed into the cache.
      if (canvas.meets(left, top, m.width, m.height)) {
        const GlyphPart part{canvas.x0 - left, canvas.y0 - top, canvas.x1 - left, canvas.y1 - top};
        const GlyphPtr drawn = font->glyph(g.cp, size, &part);
        // The place is worked out again from what came back: a glyph too large to keep may be just
        // the part, whose xmin and ymin differ from those measured.
        const std::int64_t fleft = pen + drawn->xmin;
        const std::int64_t ftop = line.baseline - (static_cast<std::int64_t>(drawn->ymin) + drawn->height);
        blend_coverage(canvas, *drawn, fleft, ftop, fgc);
      }
    }
    pen += advance_of(g);
  }
}

}  // namespace

// There are three outcomes. Nothing comes back for an empty text, a line without width or height,
// or a part too large for an image. A clip that misses the line gives a picture without pixels
// that still tells the whole size. Otherwise the picture of the part is returned, with its left
// and top in the whole.
std::optional<RenderedText> TextRenderer::render_text(const std::string& text, const std::string& font_name,
                                                      float size, std::uint32_t fg, std::optional<std::uint32_t> bg,
                                                      const TextClip* clip) {
  if (text.empty()) return std::nullopt;
  const std::uint32_t esize = emoji_size_of(size);
  ensure_font_loaded(font_name);
  FontFace* font = loaded_font(font_name);
  // An unknown or broken font is replaced by the default one. text_width and char_width do not do
  // this; they work from a width factor instead.
  if (!font) font = default_font();
  // First where every character goes, from the glyphs' measures; then the pixels of only those
  // glyphs that fall on the part drawn, one at a time.
  const TextLine line = measure_text_line(*this, font, text, size, esize);
  if (line.width < 1 || line.height < 1) return std::nullopt;
  TextCanvas canvas = clip_text_line(line, clip);
  if (canvas.empty()) {
    RenderedText none;
    none.whole_width = line.width;
    none.whole_height = line.height;
    return none;
  }
  // Only the part is checked, not the line, so a line wider than an image may be is still drawn
  // piece by piece through clips.
  if (!check_image_size(static_cast<std::uint64_t>(canvas.x1 - canvas.x0),
                        static_cast<std::uint64_t>(canvas.y1 - canvas.y0))
           .ok())
    return std::nullopt;
  RenderedText out = blank_text_picture(line, canvas, bg);
  draw_text_line(*this, font, line, canvas, size, esize, fg);
  return out;
}

// Drops all that refers to faces by pointer. last_advances_ points into ascii_advances_, so the
// two have to be cleared together.
void TextRenderer::fonts_changed() {
  measured_name_.clear();
  measured_face_ = nullptr;
  ascii_advances_.clear();
  last_advances_ = nullptr;
}

// Remembers the last name, so measuring many characters in one font costs a comparison of names
// instead of a map lookup. A null result does not count as remembered, and the name is looked up
// again each time.
FontFace* TextRenderer::measuring_face(const std::string& name) {
  if (measured_face_ && name == measured_name_) return measured_face_;
  // Loading may call fonts_changed, which clears the two members set below, so it has to come
  // first.
  ensure_font_loaded(name);
  measured_face_ = loaded_font(name);
  measured_name_ = name;
  return measured_face_;
}

// Advances below 128 are kept in one table per face and size, and the table used last is reached
// without searching. Other characters go through choose_glyph each time and rely on the glyph
// cache.
std::int32_t TextRenderer::measured_advance(FontFace& face, char32_t c, float size,
                                            std::uint32_t emoji_size) {
  if (c >= 128) return static_cast<std::int32_t>(advance_of(choose_glyph(*this, &face, c, size, emoji_size)));
  std::uint32_t size_bits;
  std::memcpy(&size_bits, &size, sizeof size_bits);
  const std::pair<const FontFace*, std::uint32_t> key{&face, size_bits};
  // The pointer and its key are replaced together below. If the tables are cleared to make room,
  // the old pointer is overwritten before it can be used again.
  if (!last_advances_ || last_advances_key_ != key) {
    // A game that draws at ever new sizes: the measures of the oldest sizes are forgotten.
    if (ascii_advances_.size() >= kMeasuredSizes && !ascii_advances_.count(key)) ascii_advances_.clear();
    auto [it, fresh] = ascii_advances_.try_emplace(key);
    // -1 marks an advance not yet measured, as 0 is a real one.
    if (fresh) it->second.fill(-1);
    last_advances_key_ = key;
    last_advances_ = &it->second;
  }
  // This refers into ascii_advances_, so nothing called while measuring may clear the tables.
  // choose_glyph may load the emoji font, but that does not run fonts_changed.
  std::int32_t& advance = (*last_advances_)[c];
  if (advance < 0)
    advance = static_cast<std::int32_t>(advance_of(choose_glyph(*this, &face, c, size, emoji_size)));
  return advance;
}

std::uint32_t TextRenderer::text_width(const std::string& text, const std::string& font_name, float size,
                                       float width_factor) {
  if (FontFace* font = measuring_face(font_name)) {
    const std::uint32_t esize = emoji_size_of(size);
    // Summed in 64 bits and clamped at the end, so a very long text stops at the largest width
    // instead of wrapping round.
    std::int64_t total = 0;
    for (std::size_t at = 0; at < text.size();)
      total += measured_advance(*font, utf8::decode(text, at), size, esize);
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(total, 0, UINT32_MAX));
  }
  // Without a face the whole product is cut once: ten characters at size 16 and factor 0.6 make
  // 96. char_width cuts each one to 9, so adding up its results gives 90.
  const std::int32_t w = trunc_i32(static_cast<double>(width_factor * (size * static_cast<float>(utf8::count(text)))));
  return static_cast<std::uint32_t>(std::max(0, w));
}

std::uint32_t TextRenderer::char_width(char32_t c, const std::string& font_name, float size,
                                       float width_factor) {
  if (FontFace* font = measuring_face(font_name)) {
    return static_cast<std::uint32_t>(std::max(0, measured_advance(*font, c, size, emoji_size_of(size))));
  }
  return static_cast<std::uint32_t>(std::max(0, trunc_i32(static_cast<double>(width_factor * size))));
}

// A simpler way to draw than render_text: one given face, no pictographs and no clip, with the
// baseline and height fixed by the size and not by the glyphs. Coverage goes into the alpha byte.
// An empty picture comes back when the size is refused.
RenderedText render_text_line(FontFace& font, const std::string& text, float size, std::uint32_t colour) {
  RenderedText out;
  const auto cps = utf8::decode_all(text);
  std::int64_t width = 0;
  for (char32_t c : cps) width += std::max(0, font.measures(c, size)->advance);
  // At size 20 the baseline is row 24 of 30. Glyph rows that reach beyond the picture are dropped
  // below.
  const std::int64_t baseline = static_cast<std::int64_t>(1.2 * size);
  const std::int64_t height = std::max<std::int64_t>(0, static_cast<std::int64_t>(1.5 * size));
  if (!check_image_size(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)).ok()) return out;
  out.width = static_cast<std::uint32_t>(width);
  out.height = static_cast<std::uint32_t>(height);
  out.rgba.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
  std::uint8_t col[4];
  std::memcpy(col, &colour, 4);
  std::int64_t pen = 0;
  for (char32_t c : cps) {
    const GlyphPtr drawn = font.glyph(c, size);
    const FontGlyph& g = *drawn;
    // A glyph without usable pixels still moves the pen, so the characters after it keep their
    // places.
    if (g.coverage.size() != static_cast<std::size_t>(g.width) * g.height) {
      pen += g.advance;
      continue;
    }
    for (std::uint32_t j = 0; j < g.height; ++j) {
      // The glyph's top row follows from its bottom edge: baseline 24, ymin -4 and height 15 put
      // it in rows 13 to 27.
      const std::int64_t y = baseline - g.ymin - static_cast<std::int64_t>(g.height) + j;
      if (y < 0 || y >= height) continue;
      for (std::uint32_t k = 0; k < g.width; ++k) {
        const std::uint8_t cov = g.coverage[static_cast<std::size_t>(j) * g.width + k];
        const std::int64_t x = pen + g.xmin + k;
        if (cov == 0 || x < 0 || x >= width) continue;
        std::uint8_t* dp = &out.rgba[(static_cast<std::size_t>(y) * out.width + static_cast<std::size_t>(x)) * 4];
        dp[0] = col[0];
        dp[1] = col[1];
        dp[2] = col[2];
        // The colour stays at full strength and coverage alone sets the transparency, so the alpha
        // of `colour` is not used. Where two glyphs overlap, the later one replaces the pixel.
        dp[3] = cov;
      }
    }
    pen += g.advance;
  }
  return out;
}

// ---- Layout ----

bool is_white_space(char32_t c) {
  // Includes the no-break spaces U+00A0 and U+202F, so advance_text_cursor_cells sees a word's end
  // at them. lay_out_words does not use this function; it breaks at a space or a newline only.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

namespace {

// The widths of characters for one layout, each of the first 128 code points measured once.
class CharWidths {
 public:
  // -1 means not measured yet; char_width returns an unsigned number, so no width can be mistaken
  // for it. The context is held by reference and must outlive this object.
  explicit CharWidths(const MeasureContext& m) : m_(m) { ascii_.fill(-1); }
  std::int64_t operator()(char32_t c) {
    if (c >= 128) return m_.text.char_width(c, m_.font, m_.size, m_.width_factor);
    if (ascii_[c] < 0) ascii_[c] = m_.text.char_width(c, m_.font, m_.size, m_.width_factor);
    return ascii_[c];
  }

 private:
  const MeasureContext& m_;
  std::array<std::int64_t, 128> ascii_;
};

// The two layouts of printed text. Each hands `place` every piece (its text, x and y) in order and
// returns where the pen stands after the last one; with Texts false the pieces' texts are not made
// (place gets an empty text). The pen runs in 64 bits; places are saturated by the callers.
template <bool Texts, typename Place>
std::pair<std::int64_t, std::int64_t> lay_out_chars(std::string_view text, std::int32_t x0, std::int32_t y0,
                                                    const TextWindow& window, std::int32_t left_offset,
                                                    std::int32_t cell_width, std::int32_t line_height,
                                                    const MeasureContext& m, Place&& place) {
  // Lines after the first begin here, whatever x0 was.
  const std::int64_t start = static_cast<std::int64_t>(left_offset) + window.x1;
  std::int64_t x = x0, y = y0;
  CharWidths width_of(m);
  for (std::size_t at = 0; at < text.size();) {
    const char32_t c = utf8::decode(text, at);
    if (c == '\n') {
      x = start;
      y += line_height;
      continue;
    }
    // Whether a character fits is judged by the cell, while the pen moves by its real width. With
    // x2 at 320 and cells of 8, a character at 312 stays and one at 313 wraps. The wrap happens
    // just before a character is placed, so a full line at the end of the text does not start a
    // new one.
    if (x + cell_width > window.x2) {
      x = start;
      y += line_height;
    }
    // When place refuses, the pen is returned where that character would have stood.
    if (!place(Texts ? utf8::encode(c) : std::string(), x, y)) return {x, y};
    x += width_of(c);
  }
  return {x, y};
}

template <bool Texts, typename Place>
std::pair<std::int64_t, std::int64_t> lay_out_words(std::string_view text, std::int32_t x0, std::int32_t y0,
                                                    const TextWindow& window, std::int32_t left_offset,
                                                    std::int32_t cell_width, std::int32_t line_height,
                                                    const MeasureContext& m, Place&& place) {
  const std::int64_t start = static_cast<std::int64_t>(left_offset) + window.x1;
  std::int64_t x = x0, y = y0;
  std::string word;
  std::int64_t word_chars = 0, word_width = 0;  // a word's width is its characters' widths
  CharWidths width_of(m);
  bool going = true;
  auto flush = [&] {
    // The count is tested and not the string, which stays empty when Texts is false. It also makes
    // runs of spaces harmless.
    if (word_chars == 0) return;
    // A word's room is counted in cells: five characters of 8 at 290 need 330, past an x2 of 320,
    // so the word moves down. The second test leaves a word too wide for the window at the line's
    // start, where wrapping again would only add empty lines.
    if (x + word_chars * cell_width > window.x2 && x > start) {
      x = start;
      y += line_height;
    }
    going = place(std::move(word), x, y);
    x += word_width;
    // The string has been moved from and its contents are unspecified, so it must be cleared
    // before the next word is collected.
    word.clear();
    word_chars = word_width = 0;
  };
  for (std::size_t at = 0; at < text.size();) {
    const char32_t c = utf8::decode(text, at);
    if (c == ' ' || c == '\n') {
      flush();
      if (!going) return {x, y};
      if (c == '\n') {
        x = start;
        y += line_height;
      } else if (x + cell_width <= window.x2) {
        x += cell_width;
      }
      continue;
    }
    if constexpr (Texts) utf8::append(word, c);
    ++word_chars;
    word_width += width_of(c);
  }
  // The last word has no space or newline after it to bring it out.
  flush();
  return {x, y};
}

std::vector<LayoutPiece> lay_out_pieces(bool words, std::string_view text, std::int32_t x0, std::int32_t y0,
                                        const TextWindow& window, std::int32_t left_offset,
                                        std::int32_t cell_width, std::int32_t line_height,
                                        const MeasureContext& m) {
  std::vector<LayoutPiece> out;
  // The one place where these two layouts narrow the 64-bit pen: a position past the 32-bit range
  // stops at the limit instead of wrapping.
  const auto keep = [&](std::string piece, std::int64_t x, std::int64_t y) {
    out.push_back({std::move(piece), sat_i32(x), sat_i32(y)});
    return true;
  };
  if (words) {
    lay_out_words<true>(text, x0, y0, window, left_offset, cell_width, line_height, m, keep);
  } else {
    lay_out_chars<true>(text, x0, y0, window, left_offset, cell_width, line_height, m, keep);
  }
  return out;
}

}  // namespace

std::vector<LayoutPiece> layout_text_chars(std::string_view text, std::int32_t x0, std::int32_t y0,
                                           const TextWindow& window, std::int32_t left_offset,
                                           std::int32_t cell_width, std::int32_t line_height,
                                           const MeasureContext& m) {
  return lay_out_pieces(false, text, x0, y0, window, left_offset, cell_width, line_height, m);
}

std::vector<LayoutPiece> layout_text_words(std::string_view text, std::int32_t x0, std::int32_t y0,
                                           const TextWindow& window, std::int32_t left_offset,
                                           std::int32_t cell_width, std::int32_t line_height,
                                           const MeasureContext& m) {
  return lay_out_pieces(true, text, x0, y0, window, left_offset, cell_width, line_height, m);
}

void layout_text_each(bool words, std::string_view text, std::int32_t x0, std::int32_t y0, const TextWindow& window,
                      std::int32_t left_offset, std::int32_t cell_width, std::int32_t line_height,
                      const MeasureContext& m,
                      const std::function<bool(std::string, std::int32_t, std::int32_t)>& place) {
  // Passes pieces on as they are found and collects none, so a long text costs little memory, and
  // a false from `place` ends the layout early.
  const auto each = [&](std::string piece, std::int64_t x, std::int64_t y) {
    return place(std::move(piece), sat_i32(x), sat_i32(y));
  };
  if (words) {
    lay_out_words<true>(text, x0, y0, window, left_offset, cell_width, line_height, m, each);
  } else {
    lay_out_chars<true>(text, x0, y0, window, left_offset, cell_width, line_height, m, each);
  }
}

std::pair<std::int32_t, std::int32_t> layout_text_end(std::string_view text, std::int32_t x0, std::int32_t y0,
                                                      const TextWindow& window, std::int32_t left_offset,
                                                      std::int32_t cell_width, std::int32_t line_height,
                                                      const MeasureContext& m, bool words) {
  // Runs the same loops as the layouts that draw, without building strings, so the end it reports
  // is the one drawing would reach.
  const auto ignore = [](std::string, std::int64_t, std::int64_t) { return true; };
  const auto [x, y] =
      words ? lay_out_words<false>(text, x0, y0, window, left_offset, cell_width, line_height, m, ignore)
            : lay_out_chars<false>(text, x0, y0, window, left_offset, cell_width, line_height, m, ignore);
  return {sat_i32(x), sat_i32(y)};
}

// Moves a cursor through text in whole cells and asks no font for widths. Unlike the layouts above
// it wraps as soon as a cell reaches the right edge, so the cursor may end at the start of a line
// that holds nothing yet.
std::pair<std::int32_t, std::int32_t> advance_text_cursor_cells(std::string_view text, std::int32_t x0,
                                                                std::int32_t y0, const TextWindow& window,
                                                                std::int32_t left_offset, std::int32_t cell_width,
                                                                std::int32_t line_height, bool word_wrap) {
  if (text.empty()) return {x0, y0};
  const std::int64_t start = static_cast<std::int64_t>(left_offset) + window.x1;
  const std::int64_t x2 = window.x2, cw = cell_width, lh = line_height;
  std::int64_t x = x0, y = y0;
  // Read as it goes (a text may be hundreds of megabytes): a word's length is counted ahead once,
  // where the word starts.
  char32_t prev = 0;
  // Needed because prev starts as 0, which is not white space: the first character would otherwise
  // not count as the start of a word.
  bool first = true;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t here = at;
    const char32_t c = utf8::decode(text, at);
    const bool word_start = first || is_white_space(prev);
    first = false;
    prev = c;
    if (c == '\n') {
      x = start;
      y += lh;
      continue;
    }
    if (!word_wrap) {
      // With cells of 8 and x2 at 320, a character at 304 moves the cursor to 312, and one at 312
      // fills the line and moves it to the next.
      if (x + cw < x2) {
        x += cw;
      } else {
        x = start;
        y += lh;
      }
      continue;
    }
    // Only a word's first character looks ahead, so each word is scanned once more and the work
    // stays in proportion to the text. At the start of a line there is nothing to gain by
    // wrapping.
    if (!is_white_space(c) && x > start && word_start) {
      std::int64_t n = 0;
      for (std::size_t ahead = here; ahead < text.size();) {
        if (is_white_space(utf8::decode(text, ahead))) break;
        ++n;
      }
      const std::int64_t need = n * cw;
      // With lines from 0 to 320 and the cursor at 296, a word of five cells needs 40 and has 24,
      // so it moves down. A word longer than a full line stays where it is and is split at the
      // edge by the step below.
      if (need > x2 - x && need <= x2 - start) {
        x = start;
        y += lh;
      }
    }
    x += cw;
    // White space takes a cell and wraps like any other character here, so a space in the last
    // cell also ends the line.
    if (x >= x2) {
      x = start;
      y += lh;
    }
  }
  return {sat_i32(x), sat_i32(y)};
}

}  // namespace zv::gfx
