/*
 * Turns code points into glyph measures and coverage bitmaps through FreeType, and the emoji
 * font's colour bitmaps into straight RGBA pictures of the size asked for. Glyphs take the path
 * measures, load, render; pictures take ready, decode, resize, with the result entering its cache
 * at the end if it is small enough. A face has one glyph slot, which the next load overwrites, so
 * what is needed from the slot is copied out before another glyph of that face is loaded. Results
 * are shared pointers, so one still in use outlives its removal from the cache.
 */
#include "gfx/text_caches.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "gfx/texture_store.h"

namespace zv::gfx {

// ---- Glyphs ----

FontFace::~FontFace() {
  // The keys hold the bare address of the face. An entry left behind could match another face
  // later created at the same address.
  cache_->erase_if([this](const GlyphKey& k) { return k.face == this; });
  // FreeType reads the font file from memory for as long as the face lives. The members, and with
  // them the file's bytes in owned_, are destroyed after this body, which is the order it needs.
  FT_Done_Face(face_);
}

// A glyph that draws nothing, or a size of 0 or less, is cached as well, with zero width and
// height, so a space is not loaded again for each text. Callers use the result without a null
// test.
GlyphPtr FontFace::measures(char32_t cp, float size) {
  const GlyphKey key = key_of(cp, size, false);
  if (auto kept = cache_->find(key)) return kept;
  FontGlyph g;
  if (size > 0.0f) {
    // The advance from the design units, so a one-em advance is exactly the size.
    FT_Fixed units = 0;
    // The advance is cut to whole pixels: 1229 units of 2048 at size 16 give 9.6, so 9. The small
    // addend keeps a product that rounding left just under a whole number from losing a pixel.
    if (FT_Get_Advance(face_, key.index, FT_LOAD_NO_SCALE, &units) == 0 && face_->units_per_EM > 0) {
      g.advance = trunc_i32(static_cast<double>(units) * size / face_->units_per_EM + 1e-7);
    }
    // Loading the outline places its bitmap; the pixels are made only when drawn.
    if (load(key.index, size)) {
      const FT_GlyphSlot slot = face_->glyph;
      g.width = slot->bitmap.width;
      g.height = slot->bitmap.rows;
      g.xmin = slot->bitmap_left;
      // The bottom edge relative to the baseline, upwards positive: a top of 12 with 15 rows gives
      // -3, three rows below the baseline.
      g.ymin = slot->bitmap_top - static_cast<std::int32_t>(slot->bitmap.rows);
    }
  }
  return cache_->put(key, std::move(g), sizeof(FontGlyph));
}

// Returns one of three things: the measures themselves when nothing is drawn, a whole bitmap that
// the cache holds, or a bitmap made for this call. A failure gives a glyph of zero size that still
// carries its advance, never null.
GlyphPtr FontFace::glyph(char32_t cp, float size, const GlyphPart* part) {
  const GlyphPtr m = measures(cp, size);
  if (!m->drawn()) return m;
  const GlyphKey key = key_of(cp, size, true);
  if (auto kept = cache_->find(key)) return kept;
  const std::uint64_t bytes = std::uint64_t{m->width} * m->height;
  GlyphPart want{0, 0, m->width, m->height};
  // With a budget of 4 MiB, a bitmap of up to 1 MiB, such as 1024 x 1024, is made whole even if a
  // part was given, since it can then serve later calls.
  const bool whole = bytes <= kept_bytes() || !part;
  if (!whole) {
    want.x0 = std::clamp<std::int64_t>(part->x0, 0, m->width);
    // The lower bound is the clamped start, so a part lying wholly beside the glyph becomes empty
    // instead of having a negative width.
    want.x1 = std::clamp<std::int64_t>(part->x1, want.x0, m->width);
    want.y0 = std::clamp<std::int64_t>(part->y0, 0, m->height);
    want.y1 = std::clamp<std::int64_t>(part->y1, want.y0, m->height);
  }
  FontGlyph g = *m;
  g.width = static_cast<std::uint32_t>(want.x1 - want.x0);
  g.height = static_cast<std::uint32_t>(want.y1 - want.y0);
  g.xmin = m->xmin + static_cast<std::int32_t>(want.x0);
  // Rows count from the top but ymin from the baseline, so the rows cut off below are added. A
  // glyph 20 high with ymin -4, cut to rows 5 to 12, gets -4 + (20 - 12) = 4.
  g.ymin = m->ymin + static_cast<std::int32_t>(m->height - want.y1);
  // The outline is loaded again because the measures may have come from the cache while the slot
  // holds some other glyph.
  if (g.width == 0 || g.height == 0 || !load(key.index, size)) {
    g.width = g.height = 0;
    return std::make_shared<const FontGlyph>(std::move(g));
  }
  // Zeroed first, so a failed or mismatched rendering leaves a blank glyph whose coverage still
  // has width x height values.
  g.coverage.assign(static_cast<std::size_t>(g.width) * g.height, 0);
  FT_GlyphSlot slot = face_->glyph;
  if (whole) {
    const FT_Bitmap& bm = slot->bitmap;
    // The reference bm is to the slot's own field, so it shows the bitmap that rendering puts
    // there. The size is compared with the measured one because the rows copied below rely on it.
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) == 0 && bm.pixel_mode == FT_PIXEL_MODE_GRAY &&
        bm.width == g.width && bm.rows == g.height) {
      for (std::uint32_t r = 0; r < g.height; ++r) {
        // Rows are stepped by pitch, not by width, as FreeType may pad them.
        const unsigned char* src = bm.buffer + static_cast<std::ptrdiff_t>(r) * bm.pitch;
        std::memcpy(&g.coverage[static_cast<std::size_t>(r) * g.width], src, g.width);
      }
    }
  } else {
    // The outline moved so the part's lower left corner is the origin, drawn into the part's
    // pixels: the glyph's pixels there (the rasteriser's rounding may differ by a step).
    FT_Outline_Translate(&slot->outline, -static_cast<FT_Pos>(g.xmin) * 64, -static_cast<FT_Pos>(g.ymin) * 64);
    // The target borrows the coverage vector as its pixels. A positive pitch puts the top row
    // first, the same order as in the whole bitmap, and the outline was moved in 26.6 units, 64 to
    // a pixel.
    FT_Bitmap target{};
    target.width = g.width;
    target.rows = g.height;
    target.pitch = static_cast<int>(g.width);
    target.buffer = g.coverage.data();
    target.pixel_mode = FT_PIXEL_MODE_GRAY;
    target.num_grays = 256;
    // Whatever was drawn before an error is wiped, so the glyph is either complete or blank.
    if (FT_Outline_Get_Bitmap(lib_, &slot->outline, &target) != 0) g.coverage.assign(g.coverage.size(), 0);
  }
  // The key does not say which part was made, so a part must not enter the cache: a later call
  // would take it for the whole glyph.
  if (!whole || bytes > kept_bytes()) return std::make_shared<const FontGlyph>(std::move(g));
  return cache_->put(key, std::move(g), sizeof(FontGlyph) + bytes);
}

GlyphKey FontFace::key_of(char32_t cp, float size, bool bitmap) const {
  GlyphKey key;
  key.face = this;
  // The bits of the size are compared, not its value, so sizes that differ in the last bit have
  // entries of their own.
  std::memcpy(&key.size_bits, &size, sizeof key.size_bits);
  // Code points that map to one glyph share an entry. Those the font lacks all get index 0 and
  // share the glyph for missing characters.
  key.index = FT_Get_Char_Index(face_, cp);
  key.bitmap = bitmap;
  return key;
}

// On success the slot holds the scaled outline, not yet rendered, with its bitmap's size and place
// filled in. Both callers come here only with a size above 0, which the cast to unsigned needs.
bool FontFace::load(FT_UInt index, float size) {
  if (!check_image_size(static_cast<std::uint64_t>(size), static_cast<std::uint64_t>(size)).ok()) return false;
  // In 26.6 fixed point 12.5 becomes 800, and at 72 dpi a point is a pixel. A size under 1/64 is
  // cut to 0 and refused on the next line.
  const auto char_size = static_cast<FT_F26Dot6>(size * 64.0f);
  if (char_size <= 0 || FT_Set_Char_Size(face_, 0, char_size, 72, 72) != 0) return false;
  if (FT_Load_Glyph(face_, index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return false;
  return face_->glyph->format == FT_GLYPH_FORMAT_OUTLINE && face_->glyph->bitmap.width > 0 &&
         face_->glyph->bitmap.rows > 0;
}

// ---- Emoji pictures ----

namespace {

// The product sinc(x) * sinc(x / 3) written as one fraction. Near 0 that would be 0 / 0, hence the
// early 1. Between 1 and 2 it is negative, about -0.135 at 1.5, so resized values can overshoot
// the range of a byte.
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
  // When shrinking, the filter is widened by the scale so that every source sample counts: 136
  // samples to 34 is a scale of 4, reaching 12 samples to each side instead of 3.
  const double support = scale > 1.0 ? 3.0 * scale : 3.0;
  const double filter_scale = scale > 1.0 ? 1.0 / scale : 1.0;
  std::vector<std::pair<std::uint32_t, double>> taps;
  for (std::uint32_t i = from; i < to; ++i) {
    // Lines up the middles of the pixels, not their edges: at a scale of 4 output 0 is centred on
    // 1.5, midway between sources 0 and 3.
    const double centre = (i + 0.5) * scale - 0.5;
    const auto lo = static_cast<std::int64_t>(std::floor(centre - support));
    const auto hi = static_cast<std::int64_t>(std::ceil(centre + support));
    taps.clear();
    double total = 0.0;
    for (std::int64_t k = lo; k <= hi; ++k) {
      const double wgt = lanczos3((k - centre) * filter_scale);
      if (wgt == 0.0) continue;
      // Positions beyond the ends take the edge sample again, which extends the picture's border
      // outwards.
      const auto kk = static_cast<std::uint32_t>(std::clamp<std::int64_t>(k, 0, len - 1));
      taps.emplace_back(kk, wgt);
      total += wgt;
    }
    if (total == 0.0) total = 1.0;
    for (std::uint32_t l = 0; l < lines; ++l) {
      for (int c = 0; c < 4; ++c) {
        double acc = 0.0;
        for (auto [k, wgt] : taps) acc += src[l * line_stride + k * sample_stride + c] * wgt;
        // Dividing by the sum of the weights keeps an even colour even, whatever the weights add
        // up to.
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
    // The float copy of the source lives in this block alone, so it is freed before the result is
    // allocated.
    const std::vector<float> src(rgba.begin(), rgba.end());
    lanczos_pass(src, [&](std::size_t at, float v) { mid[at] = v; }, w, nw, h, 4, static_cast<std::size_t>(w) * 4,
                 4, static_cast<std::size_t>(pw) * 4, x0, x1);
  }
  std::vector<std::uint8_t> result(static_cast<std::size_t>(pw) * (y1 - y0) * 4);
  // The same pass turned on its side: each column is a line, so a step along it is a whole row and
  // the next line is 4 floats on. Rounding and clamping wait until here, so overshoot from the
  // first pass is not cut early.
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

EmojiPictures::EmojiPictures(std::uint64_t budget, bool logged, FontLoader load)
    : cache_(budget), logged_(logged), load_(std::move(load)) {}

EmojiPictures::~EmojiPictures() = default;

bool EmojiPictures::ready() {
  if (state_ == State::NotTried) {
    if (logged_) std::fputs("[tivragfx] Lazy-loading emoji font...\n", stderr);
    auto parsed = load_();
    // Set before the outcome is known, so a font that fails, or has none of the wanted strikes, is
    // not tried again.
    state_ = State::Failed;
    if (parsed.ok()) {
      font_ = std::move(parsed).value();
      FT_Face face = font_->face();
      // The strikes in order of preference, largest first; y_ppem is in 26.6 units, so 136 is
      // looked for as 8704.
      for (int want : {136, 109, 72}) {
        for (int i = 0; i < face->num_fixed_sizes && strike_ < 0; ++i) {
          if (face->available_sizes[i].y_ppem == want * 64) strike_ = i;
        }
        if (strike_ >= 0) break;
      }
      if (strike_ >= 0) state_ = State::Loaded;
      if (logged_) std::fputs("[tivragfx] Emoji font loaded successfully\n", stderr);
    } else if (logged_) {
      std::fprintf(stderr, "[tivragfx] WARNING: Failed to load emoji font: %s\n", parsed.error().c_str());
    }
  }
  return state_ == State::Loaded;
}

std::shared_ptr<const RenderedText> EmojiPictures::image(std::uint32_t cp, std::uint32_t size,
                                                         const TextClip* part) {
  // Code point in the high half, size in the low: U+1F600 at 32 is 0x1F60000000020.
  const std::uint64_t key = std::uint64_t{cp} << 32 | size;
  if (auto kept = cache_.find(key)) return kept;
  // A picture too large to keep is made only for the part asked for.
  const bool kept_size = std::uint64_t{size} * size * 4 + sizeof(RenderedText) <= cache_.budget() / 4;
  std::uint32_t x0 = 0, y0 = 0, x1 = size, y1 = size;
  if (part && size != 0 && !kept_size) {
    x0 = static_cast<std::uint32_t>(std::clamp<std::int64_t>(part->x0, 0, size));
    x1 = static_cast<std::uint32_t>(std::clamp<std::int64_t>(part->x1, x0, size));
    y0 = static_cast<std::uint32_t>(std::clamp<std::int64_t>(part->y0, 0, size));
    y1 = static_cast<std::uint32_t>(std::clamp<std::int64_t>(part->y1, y0, size));
    if (x0 == x1 || y0 == y1) return nullptr;
  }
  if (!ready()) return nullptr;
  const FT_UInt index = FT_Get_Char_Index(font_->face(), cp);
  if (index == 0) return nullptr;
  std::optional<RenderedText> img = decode(index, size, x0, y0, x1, y1);
  if (!img) return nullptr;
  // A picture larger than a quarter of the cache is made for each use and not kept.
  const std::uint64_t bytes = img->rgba.size() + sizeof(RenderedText);
  // Checking the dimensions keeps parts out of the cache, whose key knows nothing of them. A
  // picture at its stored size (size 0) is not kept either, as its width is not 0.
  if (bytes > cache_.budget() / 4 || img->width != size || img->height != size)
    return std::make_shared<const RenderedText>(std::move(*img));
  return cache_.put(key, std::move(*img), bytes);
}

std::optional<RenderedText> EmojiPictures::decode(FT_UInt index, std::uint32_t size, std::uint32_t x0,
                                                  std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
  FT_Face face = font_->face();
  if (FT_Select_Size(face, strike_) != 0) return std::nullopt;
  if (FT_Load_Glyph(face, index, FT_LOAD_COLOR) != 0) return std::nullopt;
  const FT_Bitmap& bm = face->glyph->bitmap;
  if (bm.pixel_mode != FT_PIXEL_MODE_BGRA || bm.width == 0 || bm.rows == 0) return std::nullopt;
  if (size != 0 && !check_image_size(size, size).ok()) return std::nullopt;
  ++decodes_;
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
    // Clear pixels have no colour to recover and would divide by 0.
    if (a == 0) {
      q[0] = q[1] = q[2] = 0;
      continue;
    }
    // Undoes the premultiplying, rounded: 64 at alpha 128 gives (64 * 255 + 64) / 128 = 128. The
    // minimum is needed because resizing can leave a colour above its alpha.
    for (int ch = 0; ch < 3; ++ch)
      q[ch] = static_cast<std::uint8_t>(std::min(255u, (q[ch] * 255u + a / 2) / a));
  }
  return img;
}

// For a given size this asks only whether the font maps the code point, not whether the picture
// decodes, so image may still return null after a box was given.
std::optional<std::pair<std::uint32_t, std::uint32_t>> EmojiPictures::box(std::uint32_t cp, std::uint32_t size) {
  if (!ready() || FT_Get_Char_Index(font_->face(), cp) == 0) return std::nullopt;
  if (size != 0) {
    if (!check_image_size(size, size).ok()) return std::nullopt;
    return std::pair{size, size};
  }
  auto img = image(cp, 0);
  if (!img) return std::nullopt;
  return std::pair{img->width, img->height};
}

}  // namespace zv::gfx
