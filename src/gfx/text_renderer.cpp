#include "gfx/text_renderer.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>
#include <unordered_map>

#include "gfx/embedded_fonts.h"
#include "gfx/texture_store.h"
#include "util/base64.h"
#include "util/byte_lru.h"
#include "util/utf8.h"

namespace zv::gfx {

namespace {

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

std::string ft_error_text(FT_Error e) {
  const char* s = FT_Error_String(e);
  if (s) return s;
  return "FreeType error " + std::to_string(e);
}

}  // namespace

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

class FontFace {
 public:
  FontFace(FT_Library lib, FT_Face face, std::shared_ptr<std::vector<std::uint8_t>> owned, GlyphCache* cache)
      : lib_(lib), face_(face), owned_(std::move(owned)), cache_(cache) {}
  ~FontFace() {
    cache_->erase_if([this](const GlyphKey& k) { return k.face == this; });
    FT_Done_Face(face_);
  }
  FontFace(const FontFace&) = delete;
  FontFace& operator=(const FontFace&) = delete;

  FT_Face face() { return face_; }

  // Where a code point's glyph at `size` pixels per em goes and how far it moves the pen, without
  // its pixels.
  GlyphPtr measures(char32_t cp, float size) {
    const GlyphKey key = key_of(cp, size, false);
    if (auto kept = cache_->find(key)) return kept;
    FontGlyph g;
    if (size > 0.0f) {
      // The advance from the design units, so a one-em advance is exactly the size.
      FT_Fixed units = 0;
      if (FT_Get_Advance(face_, key.index, FT_LOAD_NO_SCALE, &units) == 0 && face_->units_per_EM > 0) {
        g.advance = trunc_i32(static_cast<double>(units) * size / face_->units_per_EM + 1e-7);
      }
      // Loading the outline places its bitmap; the pixels are made only when drawn.
      if (load(key.index, size)) {
        const FT_GlyphSlot slot = face_->glyph;
        g.width = slot->bitmap.width;
        g.height = slot->bitmap.rows;
        g.xmin = slot->bitmap_left;
        g.ymin = slot->bitmap_top - static_cast<std::int32_t>(slot->bitmap.rows);
      }
    }
    return cache_->put(key, std::move(g), sizeof(FontGlyph));
  }

  // The glyph with its pixels: the whole bitmap, kept in the cache when it is small enough; else
  // only `part` of it (the whole when none is given), made for this one use.
  GlyphPtr glyph(char32_t cp, float size, const GlyphPart* part = nullptr) {
    const GlyphPtr m = measures(cp, size);
    if (!m->drawn()) return m;
    const GlyphKey key = key_of(cp, size, true);
    if (auto kept = cache_->find(key)) return kept;
    const std::uint64_t bytes = std::uint64_t{m->width} * m->height;
    GlyphPart want{0, 0, m->width, m->height};
    const bool whole = bytes <= kept_bytes() || !part;
    if (!whole) {
      want.x0 = std::clamp<std::int64_t>(part->x0, 0, m->width);
      want.x1 = std::clamp<std::int64_t>(part->x1, want.x0, m->width);
      want.y0 = std::clamp<std::int64_t>(part->y0, 0, m->height);
      want.y1 = std::clamp<std::int64_t>(part->y1, want.y0, m->height);
    }
    FontGlyph g = *m;
    g.width = static_cast<std::uint32_t>(want.x1 - want.x0);
    g.height = static_cast<std::uint32_t>(want.y1 - want.y0);
    g.xmin = m->xmin + static_cast<std::int32_t>(want.x0);
    g.ymin = m->ymin + static_cast<std::int32_t>(m->height - want.y1);
    if (g.width == 0 || g.height == 0 || !load(key.index, size)) {
      g.width = g.height = 0;
      return std::make_shared<const FontGlyph>(std::move(g));
    }
    g.coverage.assign(static_cast<std::size_t>(g.width) * g.height, 0);
    FT_GlyphSlot slot = face_->glyph;
    if (whole) {
      const FT_Bitmap& bm = slot->bitmap;
      if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) == 0 && bm.pixel_mode == FT_PIXEL_MODE_GRAY &&
          bm.width == g.width && bm.rows == g.height) {
        for (std::uint32_t r = 0; r < g.height; ++r) {
          const unsigned char* src = bm.buffer + static_cast<std::ptrdiff_t>(r) * bm.pitch;
          std::memcpy(&g.coverage[static_cast<std::size_t>(r) * g.width], src, g.width);
        }
      }
    } else {
      // The outline moved so the part's lower left corner is the origin, drawn into the part's
      // pixels: the glyph's pixels there (the rasteriser's rounding may differ by a step).
      FT_Outline_Translate(&slot->outline, -static_cast<FT_Pos>(g.xmin) * 64, -static_cast<FT_Pos>(g.ymin) * 64);
      FT_Bitmap target{};
      target.width = g.width;
      target.rows = g.height;
      target.pitch = static_cast<int>(g.width);
      target.buffer = g.coverage.data();
      target.pixel_mode = FT_PIXEL_MODE_GRAY;
      target.num_grays = 256;
      if (FT_Outline_Get_Bitmap(lib_, &slot->outline, &target) != 0) g.coverage.assign(g.coverage.size(), 0);
    }
    if (!whole || bytes > kept_bytes()) return std::make_shared<const FontGlyph>(std::move(g));
    return cache_->put(key, std::move(g), sizeof(FontGlyph) + bytes);
  }

 private:
  std::uint64_t kept_bytes() const { return cache_->budget() / kGlyphKeptShare; }

  GlyphKey key_of(char32_t cp, float size, bool bitmap) const {
    GlyphKey key;
    key.face = this;
    std::memcpy(&key.size_bits, &size, sizeof key.size_bits);
    key.index = FT_Get_Char_Index(face_, cp);
    key.bitmap = bitmap;
    return key;
  }

  // Loads the glyph's outline scaled to the size; false when there is none to draw. A glyph larger
  // than any image could hold is not loaded at all (it could never be drawn).
  bool load(FT_UInt index, float size) {
    if (!check_image_size(static_cast<std::uint64_t>(size), static_cast<std::uint64_t>(size)).ok()) return false;
    const auto char_size = static_cast<FT_F26Dot6>(size * 64.0f);
    if (char_size <= 0 || FT_Set_Char_Size(face_, 0, char_size, 72, 72) != 0) return false;
    if (FT_Load_Glyph(face_, index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return false;
    return face_->glyph->format == FT_GLYPH_FORMAT_OUTLINE && face_->glyph->bitmap.width > 0 &&
           face_->glyph->bitmap.rows > 0;
  }

  FT_Library lib_;
  FT_Face face_;
  std::shared_ptr<std::vector<std::uint8_t>> owned_;
  GlyphCache* cache_;
};

struct TextRenderer::Impl {
  FT_Library lib = nullptr;
  GlyphCache glyphs;
  explicit Impl(std::uint64_t glyph_budget) : glyphs(glyph_budget) {
    if (FT_Init_FreeType(&lib) != 0) lib = nullptr;
  }
  ~Impl() {
    if (lib) FT_Done_FreeType(lib);
  }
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
      emoji_cache_(emoji_budget) {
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
  emoji_.reset();
}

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
    const std::uint64_t held = held_font_bytes_besides(&name);
    if (bytes->size() > font_budget_ - std::min(held, font_budget_)) {
      return err("no room for a font of " + mib(bytes->size()) + ": the fonts held take " + mib(held) + " of the " +
                 mib(font_budget_) +
                 " of font files a game may keep (a font loaded under a name in use replaces that one)");
    }
  }
  auto parsed = impl_->parse(bytes->data(), bytes->size(), bytes);
  if (!parsed.ok()) {
    return err((woff2 ? "WOFF2 decode error: " : "Font parse error: ") + parsed.error());
  }
  fonts_changed();  // the face it replaces goes
  loaded_[name] = std::move(parsed).value();
  game_files_[name] = std::move(bytes);
  width_factors_[name] = kDefaultWidthFactor;
  line_height_factors_[name] = kDefaultLineHeightFactor;
  return {};
}

std::shared_ptr<std::vector<std::uint8_t>> TextRenderer::kept_file_like(const std::vector<std::uint8_t>& bytes) const {
  for (const auto& [name, file] : game_files_) {
    if (file->size() == bytes.size() && (bytes.empty() || std::memcmp(file->data(), bytes.data(), bytes.size()) == 0))
      return file;
  }
  return nullptr;
}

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

std::pair<std::int32_t, std::int32_t> TextRenderer::cell_size(const std::string& name, float size) const {
  const float wf = width_factor(name).value_or(kDefaultWidthFactor);
  const float lf = line_height_factor(name).value_or(kDefaultLineHeightFactor);
  return {trunc_i32(wf * size), trunc_i32(lf * size)};
}

FontFace* TextRenderer::default_font() { return loaded_font(kDefaultFontName); }

FontFace* TextRenderer::loaded_font(const std::string& name) {
  auto it = loaded_.find(name);
  return it == loaded_.end() ? nullptr : it->second.get();
}

// ---- Emoji ----

namespace {
double lanczos3(double x) {
  x = std::fabs(x);
  if (x < 1e-9) return 1.0;
  if (x >= 3.0) return 0.0;
  const double px = M_PI * x;
  return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// One pass along one axis: `n` lines of `len` samples become lines of `nlen` samples, each stored
// through `store(index, value)`.
// Only the output samples [from, to) are made, stored from index 0 on.
template <typename Store>
void lanczos_pass(const std::vector<float>& src, Store&& store, std::uint32_t len, std::uint32_t nlen,
                  std::uint32_t lines, std::size_t sample_stride, std::size_t line_stride,
                  std::size_t dsample_stride, std::size_t dline_stride, std::uint32_t from, std::uint32_t to) {
  const double scale = static_cast<double>(len) / nlen;
  const double support = scale > 1.0 ? 3.0 * scale : 3.0;
  const double filter_scale = scale > 1.0 ? 1.0 / scale : 1.0;
  std::vector<std::pair<std::uint32_t, double>> taps;
  for (std::uint32_t i = from; i < to; ++i) {
    const double centre = (i + 0.5) * scale - 0.5;
    const auto lo = static_cast<std::int64_t>(std::floor(centre - support));
    const auto hi = static_cast<std::int64_t>(std::ceil(centre + support));
    taps.clear();
    double total = 0.0;
    for (std::int64_t k = lo; k <= hi; ++k) {
      const double wgt = lanczos3((k - centre) * filter_scale);
      if (wgt == 0.0) continue;
      const auto kk = static_cast<std::uint32_t>(std::clamp<std::int64_t>(k, 0, len - 1));
      taps.emplace_back(kk, wgt);
      total += wgt;
    }
    if (total == 0.0) total = 1.0;
    for (std::uint32_t l = 0; l < lines; ++l) {
      for (int c = 0; c < 4; ++c) {
        double acc = 0.0;
        for (auto [k, wgt] : taps) acc += src[l * line_stride + k * sample_stride + c] * wgt;
        store(l * dline_stride + (i - from) * dsample_stride + c, static_cast<float>(acc / total));
      }
    }
  }
}
}  // namespace

namespace {
// Columns [x0, x1) and rows [y0, y1) of the picture resized to nw x nh.
std::vector<std::uint8_t> resize_part(const std::vector<std::uint8_t>& rgba, std::uint32_t w, std::uint32_t h,
                                      std::uint32_t nw, std::uint32_t nh, std::uint32_t x0, std::uint32_t y0,
                                      std::uint32_t x1, std::uint32_t y1) {
  // The picture across, in floats at its own height; then down, straight into bytes (the picture
  // scaled up is never held in floats).
  const std::uint32_t pw = x1 - x0;
  std::vector<float> mid(static_cast<std::size_t>(pw) * h * 4);
  {
    const std::vector<float> src(rgba.begin(), rgba.end());
    lanczos_pass(src, [&](std::size_t at, float v) { mid[at] = v; }, w, nw, h, 4, static_cast<std::size_t>(w) * 4,
                 4, static_cast<std::size_t>(pw) * 4, x0, x1);
  }
  std::vector<std::uint8_t> result(static_cast<std::size_t>(pw) * (y1 - y0) * 4);
  lanczos_pass(
      mid,
      [&](std::size_t at, float v) { result[at] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); },
      h, nh, pw, static_cast<std::size_t>(pw) * 4, 4, static_cast<std::size_t>(pw) * 4, 4, y0, y1);
  return result;
}
}  // namespace

std::vector<std::uint8_t> resize_lanczos3(const std::vector<std::uint8_t>& rgba, std::uint32_t w,
                                          std::uint32_t h, std::uint32_t nw, std::uint32_t nh) {
  return resize_part(rgba, w, h, nw, nh, 0, 0, nw, nh);
}

bool TextRenderer::emoji_ready() {
  if (emoji_state_ == EmojiState::NotTried) {
    if (logged_) std::fputs("[tivragfx] Lazy-loading emoji font...\n", stderr);
    auto [data, bytes] = blob("emoji");
    auto parsed = data ? impl_->parse(data, bytes, nullptr)
                       : Result<std::unique_ptr<FontFace>, std::string>(err("the emoji font is not built in"));
    emoji_state_ = EmojiState::Failed;
    if (parsed.ok()) {
      emoji_ = std::move(parsed).value();
      FT_Face face = emoji_->face();
      for (int want : {136, 109, 72}) {
        for (int i = 0; i < face->num_fixed_sizes && emoji_strike_ < 0; ++i) {
          if (face->available_sizes[i].y_ppem == want * 64) emoji_strike_ = i;
        }
        if (emoji_strike_ >= 0) break;
      }
      if (emoji_strike_ >= 0) emoji_state_ = EmojiState::Loaded;
      if (logged_) std::fputs("[tivragfx] Emoji font loaded successfully\n", stderr);
    } else if (logged_) {
      std::fprintf(stderr, "[tivragfx] WARNING: Failed to load emoji font: %s\n", parsed.error().c_str());
    }
  }
  return emoji_state_ == EmojiState::Loaded;
}

std::shared_ptr<const RenderedText> TextRenderer::emoji_image(std::uint32_t cp, std::uint32_t size,
                                                              const TextClip* part) {
  const std::uint64_t key = std::uint64_t{cp} << 32 | size;
  if (auto kept = emoji_cache_.find(key)) return kept;
  // A picture too large to keep is made only for the part asked for.
  const bool kept_size = std::uint64_t{size} * size * 4 + sizeof(RenderedText) <= emoji_cache_.budget() / 4;
  std::uint32_t x0 = 0, y0 = 0, x1 = size, y1 = size;
  if (part && size != 0 && !kept_size) {
    x0 = static_cast<std::uint32_t>(std::clamp<std::int64_t>(part->x0, 0, size));
    x1 = static_cast<std::uint32_t>(std::clamp<std::int64_t>(part->x1, x0, size));
    y0 = static_cast<std::uint32_t>(std::clamp<std::int64_t>(part->y0, 0, size));
    y1 = static_cast<std::uint32_t>(std::clamp<std::int64_t>(part->y1, y0, size));
    if (x0 == x1 || y0 == y1) return nullptr;
  }
  if (!emoji_ready()) return nullptr;
  FT_Face face = emoji_->face();
  const FT_UInt index = FT_Get_Char_Index(face, cp);
  if (index == 0) return nullptr;
  if (FT_Select_Size(face, emoji_strike_) != 0) return nullptr;
  if (FT_Load_Glyph(face, index, FT_LOAD_COLOR) != 0) return nullptr;
  const FT_Bitmap& bm = face->glyph->bitmap;
  if (bm.pixel_mode != FT_PIXEL_MODE_BGRA || bm.width == 0 || bm.rows == 0) return nullptr;
  if (size != 0 && !check_image_size(size, size).ok()) return nullptr;
  ++emoji_decodes_;
  RenderedText img;
  img.width = bm.width;
  img.height = bm.rows;
  img.rgba.resize(static_cast<std::size_t>(img.width) * img.height * 4);
  for (std::uint32_t r = 0; r < img.height; ++r) {
    const unsigned char* row = bm.buffer + static_cast<std::ptrdiff_t>(r) * bm.pitch;
    for (std::uint32_t c = 0; c < img.width; ++c) {
      const unsigned char* p = row + c * 4;  // premultiplied B, G, R, A
      std::uint8_t* q = &img.rgba[(static_cast<std::size_t>(r) * img.width + c) * 4];
      q[0] = p[2];
      q[1] = p[1];
      q[2] = p[0];
      q[3] = p[3];
    }
  }
  // Scaled while premultiplied: the clear pixels around the picture then carry no colour into its
  // edge (scaled straight, their black would darken it).
  if (size != 0 && (img.width != size || img.height != size || x1 - x0 != size || y1 - y0 != size)) {
    img.rgba = resize_part(img.rgba, img.width, img.height, size, size, x0, y0, x1, y1);
    img.width = x1 - x0;
    img.height = y1 - y0;
    img.left = x0;
    img.top = y0;
  }
  for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
    std::uint8_t* q = &img.rgba[i];
    const unsigned a = q[3];
    if (a == 0) {
      q[0] = q[1] = q[2] = 0;
      continue;
    }
    for (int ch = 0; ch < 3; ++ch)
      q[ch] = static_cast<std::uint8_t>(std::min(255u, (q[ch] * 255u + a / 2) / a));
  }
  // A picture larger than a quarter of the cache is made for each use and not kept.
  const std::uint64_t bytes = img.rgba.size() + sizeof(RenderedText);
  if (bytes > emoji_cache_.budget() / 4 || img.width != size || img.height != size)
    return std::make_shared<const RenderedText>(std::move(img));
  return emoji_cache_.put(key, std::move(img), bytes);
}

std::uint64_t TextRenderer::held_glyph_bytes() const { return impl_->glyphs.held_bytes(); }
std::uint64_t TextRenderer::held_emoji_bytes() const { return emoji_cache_.held_bytes(); }

// ---- Rendering ----

namespace {
// How one character of a text is drawn, as far as measuring it goes: its glyph's measures, or the
// size of its pictograph, or a blank.
struct PlacedGlyph {
  char32_t cp = 0;
  GlyphPtr font;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> emoji;  // width, height
  std::int32_t blank_advance = 0;
};

bool never_emoji(char32_t c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

std::uint32_t emoji_size_of(float size) {
  if (!(size > 0.0f)) return 0;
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
  if (c > 0x1F00) g.emoji = text.emoji_box(c, esize);
  if (g.emoji) return g;
  g.font = font->measures(c, size);
  if (!g.font->drawn() && !never_emoji(c)) {
    g.emoji = text.emoji_box(c, esize);
    if (g.emoji) g.font = nullptr;
  }
  return g;
}

std::int64_t advance_of(const PlacedGlyph& g) {
  if (g.emoji) return static_cast<std::int64_t>(g.emoji->first);
  return g.font ? g.font->advance : g.blank_advance;
}

// The overlap of [a0, a1) and [b0, b1) is not empty.
bool overlaps(std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1) { return a0 < b1 && b0 < a1; }
}  // namespace

std::optional<std::pair<std::uint32_t, std::uint32_t>> TextRenderer::emoji_box(std::uint32_t cp,
                                                                              std::uint32_t size) {
  if (!emoji_ready() || FT_Get_Char_Index(emoji_->face(), cp) == 0) return std::nullopt;
  if (size != 0) {
    if (!check_image_size(size, size).ok()) return std::nullopt;
    return std::pair{size, size};
  }
  auto img = emoji_image(cp, 0);
  if (!img) return std::nullopt;
  return std::pair{img->width, img->height};
}

std::optional<RenderedText> TextRenderer::render_text(const std::string& text, const std::string& font_name,
                                                      float size, std::uint32_t fg, std::optional<std::uint32_t> bg,
                                                      const TextClip* clip) {
  if (text.empty()) return std::nullopt;
  const std::uint32_t esize = emoji_size_of(size);
  ensure_font_loaded(font_name);
  FontFace* font = loaded_font(font_name);
  if (!font) font = default_font();
  // First where every character goes, from the glyphs' measures; then the pixels of only those
  // glyphs that fall on the part drawn, one at a time.
  std::vector<PlacedGlyph> glyphs;
  std::int64_t W = 0;
  for (std::size_t at = 0; at < text.size();) {
    glyphs.push_back(choose_glyph(*this, font, utf8::decode(text, at), size, esize));
    W += advance_of(glyphs.back());
  }
  if (W < 1) return std::nullopt;
  const std::int64_t s = trunc_i32(size);
  std::int64_t rise = 0, descent = 0;
  for (const auto& g : glyphs) {
    if (g.emoji) {
      rise = std::max<std::int64_t>(rise, static_cast<std::int64_t>(g.emoji->second) - s);
    } else if (g.font && g.font->drawn()) {
      rise = std::max<std::int64_t>(rise, static_cast<std::int64_t>(g.font->ymin) + g.font->height - s);
      descent = std::max<std::int64_t>(descent, -static_cast<std::int64_t>(g.font->ymin));
    }
  }
  const std::int64_t B = s + rise, H = B + descent;
  if (H < 1) return std::nullopt;
  std::int64_t x0 = 0, y0 = 0, x1 = W, y1 = H;
  if (clip) {
    x0 = std::max(x0, clip->x0);
    y0 = std::max(y0, clip->y0);
    x1 = std::min(x1, clip->x1);
    y1 = std::min(y1, clip->y1);
    if (x0 >= x1 || y0 >= y1) {
      RenderedText none;
      none.whole_width = W;
      none.whole_height = H;
      return none;
    }
  }
  if (!check_image_size(static_cast<std::uint64_t>(x1 - x0), static_cast<std::uint64_t>(y1 - y0)).ok()) {
    return std::nullopt;
  }
  RenderedText out;
  out.width = static_cast<std::uint32_t>(x1 - x0);
  out.height = static_cast<std::uint32_t>(y1 - y0);
  out.left = x0;
  out.top = y0;
  out.whole_width = W;
  out.whole_height = H;
  out.rgba.assign(static_cast<std::size_t>(out.width) * out.height * 4, 0);
  if (bg) {
    for (std::size_t i = 0; i < out.rgba.size(); i += 4) std::memcpy(&out.rgba[i], &*bg, 4);
  }
  // The pixel at (x, y) of the whole text's picture, or nothing outside the part made.
  const auto pixel = [&](std::int64_t x, std::int64_t y) -> std::uint8_t* {
    if (x < x0 || x >= x1 || y < y0 || y >= y1) return nullptr;
    return &out.rgba[(static_cast<std::size_t>(y - y0) * out.width + static_cast<std::size_t>(x - x0)) * 4];
  };
  std::uint8_t fgc[4];
  std::memcpy(fgc, &fg, 4);
  std::int64_t pen = 0;
  for (const auto& g : glyphs) {
    const std::int64_t advance = advance_of(g);
    if (g.emoji) {
      const auto [ew, eh] = *g.emoji;
      const std::int64_t top = B - eh;
      const TextClip part{x0 - pen, y0 - top, x1 - pen, y1 - top};
      const auto picture = overlaps(pen, pen + ew, x0, x1) && overlaps(top, top + eh, y0, y1)
                               ? emoji_image(g.cp, esize, &part)
                               : nullptr;
      if (picture) {
        const RenderedText& e = *picture;
        for (std::uint32_t j = 0; j < e.height; ++j) {
          for (std::uint32_t k = 0; k < e.width; ++k) {
            std::uint8_t* dp = pixel(pen + e.left + k, top + e.top + j);
            if (!dp) continue;
            const std::uint8_t* sp = &e.rgba[(static_cast<std::size_t>(j) * e.width + k) * 4];
            const unsigned a = sp[3];
            if (a == 0) continue;
            // The picture over what is there: over an opaque background this is the plain blend;
            // over clear pixels the picture's own colour and coverage stay (no dark rim).
            const unsigned da = dp[3];
            const unsigned keep = da * (255 - a);  // what shows of the pixel below, times 255
            const unsigned out_a = a + keep / 255;
            for (int ch = 0; ch < 3; ++ch) {
              dp[ch] = a == 255
                           ? sp[ch]
                           : static_cast<std::uint8_t>((sp[ch] * a * 255u + dp[ch] * keep) / (out_a * 255u));
            }
            dp[3] = static_cast<std::uint8_t>(out_a);
          }
        }
      }
    } else if (g.font && g.font->drawn()) {
      const FontGlyph& m = *g.font;
      const std::int64_t left = pen + m.xmin, top = B - (static_cast<std::int64_t>(m.ymin) + m.height);
      if (overlaps(left, left + m.width, x0, x1) && overlaps(top, top + m.height, y0, y1)) {
        const GlyphPart part{x0 - left, y0 - top, x1 - left, y1 - top};
        const GlyphPtr drawn = font->glyph(g.cp, size, &part);
        const FontGlyph& f = *drawn;
        const std::int64_t fleft = pen + f.xmin, ftop = B - (static_cast<std::int64_t>(f.ymin) + f.height);
        if (f.coverage.size() == static_cast<std::size_t>(f.width) * f.height) {
          for (std::uint32_t j = 0; j < f.height; ++j) {
            for (std::uint32_t k = 0; k < f.width; ++k) {
              const unsigned c = f.coverage[static_cast<std::size_t>(j) * f.width + k];
              if (c == 0) continue;
              std::uint8_t* dp = pixel(fleft + k, ftop + j);
              if (!dp) continue;
              for (int ch = 0; ch < 3; ++ch) {
                dp[ch] = c == 255 ? fgc[ch] : static_cast<std::uint8_t>((fgc[ch] * c + dp[ch] * (255 - c)) / 255);
              }
              dp[3] = 255;
            }
          }
        }
      }
    }
    pen += advance;
  }
  return out;
}

void TextRenderer::fonts_changed() {
  measured_name_.clear();
  measured_face_ = nullptr;
  ascii_advances_.clear();
  last_advances_ = nullptr;
}

FontFace* TextRenderer::measuring_face(const std::string& name) {
  if (measured_face_ && name == measured_name_) return measured_face_;
  ensure_font_loaded(name);
  measured_face_ = loaded_font(name);
  measured_name_ = name;
  return measured_face_;
}

std::int32_t TextRenderer::measured_advance(FontFace& face, char32_t c, float size,
                                            std::uint32_t emoji_size) {
  if (c >= 128) return static_cast<std::int32_t>(advance_of(choose_glyph(*this, &face, c, size, emoji_size)));
  std::uint32_t size_bits;
  std::memcpy(&size_bits, &size, sizeof size_bits);
  const std::pair<const FontFace*, std::uint32_t> key{&face, size_bits};
  if (!last_advances_ || last_advances_key_ != key) {
    // A game that draws at ever new sizes: the measures of the oldest sizes are forgotten.
    if (ascii_advances_.size() >= kMeasuredSizes && !ascii_advances_.count(key)) ascii_advances_.clear();
    auto [it, fresh] = ascii_advances_.try_emplace(key);
    if (fresh) it->second.fill(-1);
    last_advances_key_ = key;
    last_advances_ = &it->second;
  }
  std::int32_t& advance = (*last_advances_)[c];
  if (advance < 0)
    advance = static_cast<std::int32_t>(advance_of(choose_glyph(*this, &face, c, size, emoji_size)));
  return advance;
}

std::uint32_t TextRenderer::text_width(const std::string& text, const std::string& font_name, float size,
                                       float width_factor) {
  if (FontFace* font = measuring_face(font_name)) {
    const std::uint32_t esize = emoji_size_of(size);
    std::int64_t total = 0;
    for (std::size_t at = 0; at < text.size();)
      total += measured_advance(*font, utf8::decode(text, at), size, esize);
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(total, 0, UINT32_MAX));
  }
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

RenderedText render_text_line(FontFace& font, const std::string& text, float size, std::uint32_t colour) {
  RenderedText out;
  const auto cps = utf8::decode_all(text);
  std::int64_t width = 0;
  for (char32_t c : cps) width += std::max(0, font.measures(c, size)->advance);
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
    if (g.coverage.size() != static_cast<std::size_t>(g.width) * g.height) {
      pen += g.advance;
      continue;
    }
    for (std::uint32_t j = 0; j < g.height; ++j) {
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
        dp[3] = cov;
      }
    }
    pen += g.advance;
  }
  return out;
}

// ---- Layout ----

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

namespace {

// The widths of characters for one layout, each of the first 128 code points measured once.
class CharWidths {
 public:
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
    if (x + cell_width > window.x2) {
      x = start;
      y += line_height;
    }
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
    if (word_chars == 0) return;
    if (x + word_chars * cell_width > window.x2 && x > start) {
      x = start;
      y += line_height;
    }
    going = place(std::move(word), x, y);
    x += word_width;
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
  flush();
  return {x, y};
}

std::vector<LayoutPiece> lay_out_pieces(bool words, std::string_view text, std::int32_t x0, std::int32_t y0,
                                        const TextWindow& window, std::int32_t left_offset,
                                        std::int32_t cell_width, std::int32_t line_height,
                                        const MeasureContext& m) {
  std::vector<LayoutPiece> out;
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
  const auto ignore = [](std::string, std::int64_t, std::int64_t) { return true; };
  const auto [x, y] =
      words ? lay_out_words<false>(text, x0, y0, window, left_offset, cell_width, line_height, m, ignore)
            : lay_out_chars<false>(text, x0, y0, window, left_offset, cell_width, line_height, m, ignore);
  return {sat_i32(x), sat_i32(y)};
}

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
      if (x + cw < x2) {
        x += cw;
      } else {
        x = start;
        y += lh;
      }
      continue;
    }
    if (!is_white_space(c) && x > start && word_start) {
      std::int64_t n = 0;
      for (std::size_t ahead = here; ahead < text.size();) {
        if (is_white_space(utf8::decode(text, ahead))) break;
        ++n;
      }
      const std::int64_t need = n * cw;
      if (need > x2 - x && need <= x2 - start) {
        x = start;
        y += lh;
      }
    }
    x += cw;
    if (x >= x2) {
      x = start;
      y += lh;
    }
  }
  return {sat_i32(x), sat_i32(y)};
}

}  // namespace zv::gfx
