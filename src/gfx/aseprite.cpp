#include "gfx/aseprite.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "gfx/image_decoder.h"

namespace zv::gfx {

namespace {

constexpr std::size_t kAseHeaderSize = 128;
constexpr std::size_t kAseFrameHeaderSize = 16;
constexpr std::size_t kAseChunkHeaderSize = 6;
constexpr std::uint16_t kAseFileMagic = 0xA5E0;
constexpr std::uint16_t kAseFrameMagic = 0xF1FA;

constexpr std::uint16_t kChunkOldPalette = 0x0004;
constexpr std::uint16_t kChunkOldPalette64 = 0x0011;
constexpr std::uint16_t kChunkLayer = 0x2004;
constexpr std::uint16_t kChunkCel = 0x2005;
constexpr std::uint16_t kChunkPalette = 0x2019;

constexpr std::uint16_t kCelRaw = 0;
constexpr std::uint16_t kCelLinked = 1;
constexpr std::uint16_t kCelCompressed = 2;

constexpr std::uint16_t kLayerVisible = 1;
constexpr std::uint16_t kLayerBackground = 8;
constexpr std::uint16_t kLayerNormal = 0;
constexpr std::uint16_t kLayerGroup = 1;

// Little-endian reads inside one bounded span; a read past its end marks the cursor failed and
// yields 0, so a parse checks `ok()` once after a group of reads.
class AseCursor {
 public:
  explicit AseCursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool ok() const { return ok_; }
  std::size_t remaining() const { return ok_ ? bytes_.size() - pos_ : 0; }
  std::span<const std::uint8_t> rest() const {
    return ok_ ? bytes_.subspan(pos_) : std::span<const std::uint8_t>{};
  }

  std::uint8_t u8() { return static_cast<std::uint8_t>(take(1)); }
  std::uint16_t u16() { return static_cast<std::uint16_t>(take(2)); }
  std::int16_t i16() { return static_cast<std::int16_t>(u16()); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(take(4)); }
  void skip(std::size_t n) {
    if (!ok_ || n > bytes_.size() - pos_) {
      ok_ = false;
      return;
    }
    pos_ += n;
  }
  // A length-prefixed string: only skipped.
  void skip_string() { skip(u16()); }

 private:
  std::uint64_t take(std::size_t n) {
    if (!ok_ || n > bytes_.size() - pos_) {
      ok_ = false;
      return 0;
    }
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(bytes_[pos_ + i]) << (8 * i);
    pos_ += n;
    return v;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

struct AseLayer {
  std::uint16_t flags = 0;
  std::uint16_t type = 0;
  std::uint8_t opacity = 255;
  bool visible = false;  // its own flag and every enclosing group's
};

struct AseCel {
  std::uint32_t frame = 0;
  std::uint16_t layer = 0;
  std::int16_t x = 0, y = 0;
  std::uint8_t opacity = 255;
  std::uint16_t type = 0;
  std::uint16_t width = 0, height = 0;
  std::uint16_t link = 0;              // linked cels: the frame whose cel this one shows
  std::span<const std::uint8_t> data;  // raw pixels or the zlib stream, up to the chunk's end
};

struct AseDocument {
  std::uint32_t width = 0, height = 0, frames = 0;
  std::uint32_t depth = 32;  // bits per pixel: 32 RGBA, 16 grayscale, 8 indexed
  std::uint32_t flags = 0;
  std::uint8_t transparent_index = 0;
  std::vector<AseLayer> layers;
  std::vector<AseCel> cels;
  std::array<std::array<std::uint8_t, 4>, 256> palette{};
  bool has_new_palette = false;
};

std::string frame_text(std::uint32_t f) { return "frame " + std::to_string(f); }

// Layer chunks with their child level, so that a group's visibility reaches the layers inside it.
Status parse_ase_layer_chunk(AseCursor c, AseDocument& doc, std::vector<bool>& group_visible) {
  AseLayer layer;
  layer.flags = c.u16();
  layer.type = c.u16();
  const std::uint16_t level = c.u16();
  c.skip(4);      // default width and height
  (void)c.u16();  // blend mode: every mode draws as normal
  const std::uint8_t opacity = c.u8();
  c.skip(3);
  c.skip_string();
  if (!c.ok()) return err(std::string("layer chunk is too short"));
  layer.opacity = (doc.flags & 1u) ? opacity : 255;
  const bool parents = level == 0 || (level - 1u < group_visible.size() && group_visible[level - 1u]);
  layer.visible = (layer.flags & kLayerVisible) && parents;
  if (layer.type == kLayerGroup) {
    group_visible.resize(static_cast<std::size_t>(level) + 1);
    group_visible[level] = layer.visible;
  }
  doc.layers.push_back(layer);
  return {};
}

Status parse_ase_cel_chunk(AseCursor c, std::uint32_t frame, AseDocument& doc) {
  AseCel cel;
  cel.frame = frame;
  cel.layer = c.u16();
  cel.x = c.i16();
  cel.y = c.i16();
  cel.opacity = c.u8();
  cel.type = c.u16();
  (void)c.i16();  // z-index: cels are drawn in layer order
  c.skip(5);
  if (!c.ok()) return err("cel chunk of " + frame_text(frame) + " is too short");
  switch (cel.type) {
    case kCelRaw:
    case kCelCompressed:
      cel.width = c.u16();
      cel.height = c.u16();
      if (!c.ok()) return err("cel chunk of " + frame_text(frame) + " is too short");
      cel.data = c.rest();
      break;
    case kCelLinked:
      cel.link = c.u16();
      if (!c.ok()) return err("cel chunk of " + frame_text(frame) + " is too short");
      break;
    default:
      return {};  // tile-map cels and kinds this reader does not know draw nothing
  }
  doc.cels.push_back(cel);
  return {};
}

Status parse_ase_palette_chunk(AseCursor c, AseDocument& doc) {
  (void)c.u32();  // new palette size
  const std::uint32_t first = c.u32();
  const std::uint32_t last = c.u32();
  c.skip(8);
  if (!c.ok()) return err(std::string("palette chunk is too short"));
  if (last < first) return err(std::string("palette chunk has its last entry before its first"));
  // Each entry takes at least 6 bytes, so the loop ends with the chunk however large the range.
  for (std::uint64_t i = first; i <= last; ++i) {
    const std::uint16_t flags = c.u16();
    const std::array<std::uint8_t, 4> rgba{c.u8(), c.u8(), c.u8(), c.u8()};
    if (flags & 1u) c.skip_string();
    if (!c.ok()) return err(std::string("palette chunk runs past its end"));
    if (i < doc.palette.size()) doc.palette[i] = rgba;
  }
  doc.has_new_palette = true;
  return {};
}

Status parse_ase_old_palette_chunk(AseCursor c, bool six_bit, AseDocument& doc) {
  if (doc.has_new_palette) return {};
  const std::uint16_t packets = c.u16();
  std::size_t index = 0;
  for (std::uint32_t p = 0; p < packets; ++p) {
    index += c.u8();
    std::uint32_t count = c.u8();
    if (count == 0) count = 256;
    for (std::uint32_t k = 0; k < count; ++k, ++index) {
      std::uint8_t r = c.u8(), g = c.u8(), b = c.u8();
      if (!c.ok()) return err(std::string("old palette chunk runs past its end"));
      if (six_bit) {
        r = static_cast<std::uint8_t>(r * 255 / 63);
        g = static_cast<std::uint8_t>(g * 255 / 63);
        b = static_cast<std::uint8_t>(b * 255 / 63);
      }
      if (index < doc.palette.size()) doc.palette[index] = {r, g, b, 255};
    }
  }
  if (!c.ok()) return err(std::string("old palette chunk runs past its end"));
  return {};
}

// What the header says, before any frame is read.
Result<AseDocument> parse_ase_header(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kAseHeaderSize)
    return err("file is too short for its header (" + std::to_string(bytes.size()) + " bytes)");
  AseCursor h(bytes.first(kAseHeaderSize));
  AseDocument doc;
  (void)h.u32();  // file size: the bytes that are there count
  if (h.u16() != kAseFileMagic) return err(std::string("not an Aseprite file (bad magic number)"));
  doc.frames = h.u16();
  doc.width = h.u16();
  doc.height = h.u16();
  doc.depth = h.u16();
  doc.flags = h.u32();
  h.skip(2 + 4 + 4);  // speed and two reserved fields
  doc.transparent_index = h.u8();
  if (doc.depth != 32 && doc.depth != 16 && doc.depth != 8)
    return err("unsupported colour depth " + std::to_string(doc.depth));
  if (doc.frames == 0) return doc;
  if (doc.width == 0 || doc.height == 0)
    return err("empty canvas " + std::to_string(doc.width) + "x" + std::to_string(doc.height));
  // The sheet holds every frame side by side: its size is checked before anything is read or made.
  if (auto ok = gfx::check_image_size(std::uint64_t{doc.width} * doc.frames, doc.height); !ok)
    return err("sprite sheet too large: " + ok.error());
  return doc;
}

bool stopped(const std::atomic<bool>* stop) { return stop && stop->load(std::memory_order_relaxed); }

constexpr const char* kStopped = "the load was stopped";

Result<AseDocument> parse_ase_document(std::span<const std::uint8_t> bytes, const AsepriteLimits& limits,
                                       const std::atomic<bool>* stop) {
  auto header = parse_ase_header(bytes);
  if (!header.ok() || header->frames == 0) return header;
  AseDocument doc = std::move(header).value();
  const std::string too_many = "it has more than " + std::to_string(limits.records) +
                               " cels and layers together, the most a file may have";
  std::uint64_t chunks_read = 0;
  std::vector<bool> group_visible;
  std::size_t pos = kAseHeaderSize;
  for (std::uint32_t f = 0; f < doc.frames; ++f) {
    const std::size_t left = bytes.size() - pos;
    AseCursor fh(bytes.subspan(pos, std::min(left, kAseFrameHeaderSize)));
    const std::uint32_t frame_size = fh.u32();
    const std::uint16_t magic = fh.u16();
    const std::uint16_t old_chunks = fh.u16();
    (void)fh.u16();  // duration
    fh.skip(2);
    const std::uint32_t new_chunks = fh.u32();
    if (!fh.ok() || frame_size > left) return err(frame_text(f) + " runs past the end of the file");
    if (magic != kAseFrameMagic) return err(frame_text(f) + " has a bad magic number");
    if (frame_size < kAseFrameHeaderSize) return err(frame_text(f) + " is shorter than its header");
    const std::uint32_t chunks = new_chunks != 0 ? new_chunks : old_chunks;
    AseCursor body(bytes.subspan(pos + kAseFrameHeaderSize, frame_size - kAseFrameHeaderSize));
    for (std::uint32_t k = 0; k < chunks && body.remaining() > 0; ++k) {
      if (++chunks_read % 4096 == 0 && stopped(stop)) return err(std::string(kStopped));
      const std::size_t chunk_left = body.remaining();
      const std::uint32_t chunk_size = body.u32();
      const std::uint16_t type = body.u16();
      if (!body.ok() || chunk_size < kAseChunkHeaderSize || chunk_size > chunk_left)
        return err("a chunk of " + frame_text(f) + " runs past the end of its frame");
      const auto data = body.rest().first(chunk_size - kAseChunkHeaderSize);
      body.skip(data.size());
      Status st;
      switch (type) {
        case kChunkLayer:
          st = parse_ase_layer_chunk(AseCursor(data), doc, group_visible);
          break;
        case kChunkCel:
          st = parse_ase_cel_chunk(AseCursor(data), f, doc);
          break;
        case kChunkPalette:
          st = parse_ase_palette_chunk(AseCursor(data), doc);
          break;
        case kChunkOldPalette:
        case kChunkOldPalette64:
          st = parse_ase_old_palette_chunk(AseCursor(data), type == kChunkOldPalette64, doc);
          break;
        default:
          break;
      }
      if (!st.ok()) return err(frame_text(f) + ": " + st.error());
      if (doc.cels.size() + doc.layers.size() > limits.records) return err(frame_text(f) + ": " + too_many);
    }
    pos += frame_size;
  }
  return doc;
}

// Source pixels of one cel row, turned into RGBA.
struct AsePixelReader {
  const AseDocument& doc;
  bool background;
  std::array<std::uint8_t, 4> operator()(const std::uint8_t* p) const {
    switch (doc.depth) {
      case 32:
        return {p[0], p[1], p[2], p[3]};
      case 16:
        return {p[0], p[0], p[0], p[1]};
      default: {
        const std::uint8_t index = p[0];
        if (index == doc.transparent_index && !background) return {0, 0, 0, 0};
        return doc.palette[index];
      }
    }
  }
};

// Draws one source row over the frame's row with normal blending.
void blend_ase_row(const std::uint8_t* src, std::size_t bpp, std::uint8_t* dst, std::size_t count,
                   std::uint32_t opacity, const AsePixelReader& read) {
  for (std::size_t i = 0; i < count; ++i, src += bpp, dst += 4) {
    const auto s = read(src);
    const std::uint32_t sa = s[3] * opacity / 255;
    if (sa == 0) continue;
    const std::uint32_t da = dst[3];
    if (sa == 255 || da == 0) {
      dst[0] = s[0];
      dst[1] = s[1];
      dst[2] = s[2];
      dst[3] = static_cast<std::uint8_t>(sa);
      continue;
    }
    const std::uint32_t keep = da * (255 - sa);   // destination weight, scaled by 255
    const std::uint32_t out_a = sa * 255 + keep;  // scaled by 255
    for (int c = 0; c < 3; ++c)
      dst[c] = static_cast<std::uint8_t>((s[c] * sa * 255 + dst[c] * keep + out_a / 2) / out_a);
    dst[3] = static_cast<std::uint8_t>((out_a + 127) / 255);
  }
}

// The image cels by (frame, layer): the first of each.
using AseCelIndex = std::unordered_map<std::uint64_t, const AseCel*>;

std::uint64_t ase_cel_key(std::uint32_t frame, std::uint16_t layer) {
  return (std::uint64_t{frame} << 16) | layer;
}

// The cel that a linked cel shows: the image cel of the same layer in the frame it names.
const AseCel* resolve_ase_link(const AseCelIndex& index, const AseCel& cel) {
  if (cel.type != kCelLinked) return &cel;
  auto it = index.find(ase_cel_key(cel.link, cel.layer));
  return it == index.end() ? nullptr : it->second;
}

// One cel as a frame shows it: the image cel's pixels at the cel's place, with its opacity. Only the
// rows [top, bottom) and columns [left, right) of the image fall inside the canvas.
struct AsePlacement {
  std::uint32_t frame = 0;
  std::int64_t x = 0, y = 0;
  std::uint32_t opacity = 255;
  bool background = false;
  std::int64_t left = 0, right = 0, top = 0, bottom = 0;
};

AsePlacement place_ase_cel(const AseDocument& doc, const AseCel& image, const AseCel& cel, std::uint32_t opacity,
                           bool background) {
  AsePlacement p{cel.frame, cel.x, cel.y, opacity, background};
  p.left = std::max<std::int64_t>(0, -p.x);
  p.right = std::min<std::int64_t>(image.width, std::int64_t{doc.width} - p.x);
  p.top = std::max<std::int64_t>(0, -p.y);
  p.bottom = std::min<std::int64_t>(image.height, std::int64_t{doc.height} - p.y);
  return p;
}

bool ase_placement_empty(const AsePlacement& p) { return p.left >= p.right || p.top >= p.bottom; }

// What is wrong with an image cel's size, checked whether or not it is drawn.
Status check_ase_image(const AseDocument& doc, const AseCel& image) {
  const std::string where = "cel of " + frame_text(image.frame);
  if (auto ok = gfx::check_image_size(image.width, image.height); !ok)
    return err(where + " is too large: " + ok.error());
  const std::uint64_t total = std::uint64_t{image.width} * (doc.depth / 8) * image.height;
  if (image.type == kCelRaw && image.data.size() < total)
    return err(where + " claims " + std::to_string(total) + " bytes of pixels but its chunk holds " +
               std::to_string(image.data.size()));
  return {};
}

// The pixels drawing one image cel costs: its pixels inflated (a compressed cel, up to the last row
// any placement shows, each row whole) and drawn into every frame that shows it.
std::uint64_t ase_image_work(const AseCel& image, const std::vector<AsePlacement>& placements) {
  std::uint64_t work = 0;
  std::int64_t rows_needed = 0;
  for (const AsePlacement& p : placements) {
    if (ase_placement_empty(p)) continue;
    rows_needed = std::max(rows_needed, p.bottom);
    work += static_cast<std::uint64_t>(p.right - p.left) * static_cast<std::uint64_t>(p.bottom - p.top);
  }
  if (image.type == kCelCompressed) work += std::uint64_t{image.width} * static_cast<std::uint64_t>(rows_needed);
  return work;
}

// Draws one image cel into every frame that shows it (all in one layer, each frame at most once).
// A compressed cel is inflated once, row by row into one row buffer, and no further than the last
// row any of its placements shows.
Status draw_ase_image(const AseDocument& doc, const AseCel& image, const std::vector<AsePlacement>& placements,
                      AsepriteSheet& sheet, const std::atomic<bool>* stop) {
  if (Status ok = check_ase_image(doc, image); !ok.ok()) return ok;
  const std::string where = "cel of " + frame_text(image.frame);
  const std::size_t bpp = doc.depth / 8;
  const std::size_t row_bytes = static_cast<std::size_t>(image.width) * bpp;
  std::int64_t rows_needed = 0;
  for (const AsePlacement& p : placements)
    if (!ase_placement_empty(p)) rows_needed = std::max(rows_needed, p.bottom);
  if (rows_needed == 0 || image.width == 0) return {};

  const std::size_t sheet_row = static_cast<std::size_t>(sheet.sheet_width()) * 4;
  auto draw_row = [&](std::int64_t row, const std::uint8_t* src) {
    for (const AsePlacement& p : placements) {
      if (row < p.top || row >= p.bottom || p.left >= p.right) continue;
      const AsePixelReader read{doc, p.background};
      std::uint8_t* dst =
          sheet.rgba.data() + static_cast<std::size_t>(p.y + row) * sheet_row +
          (static_cast<std::size_t>(p.frame) * doc.width + static_cast<std::size_t>(p.x + p.left)) * 4;
      blend_ase_row(src + static_cast<std::size_t>(p.left) * bpp, bpp, dst, static_cast<std::size_t>(p.right - p.left),
                    p.opacity, read);
    }
  };

  if (image.type == kCelRaw) {
    for (std::int64_t row = 0; row < rows_needed; ++row) {
      if (stopped(stop)) return err(std::string(kStopped));
      draw_row(row, image.data.data() + static_cast<std::size_t>(row) * row_bytes);
    }
    return {};
  }

  z_stream z{};
  if (inflateInit(&z) != Z_OK) return err(where + ": cannot start inflating");
  std::vector<std::uint8_t> buffer(row_bytes);
  z.next_in = const_cast<Bytef*>(image.data.data());
  std::size_t input_left = image.data.size();
  Status result;
  for (std::int64_t row = 0; row < rows_needed && result.ok(); ++row) {
    if (stopped(stop)) {
      result = err(std::string(kStopped));
      break;
    }
    z.next_out = buffer.data();
    z.avail_out = static_cast<uInt>(row_bytes);
    while (z.avail_out > 0) {
      if (z.avail_in == 0) {
        const std::size_t feed = std::min<std::size_t>(input_left, 1u << 20);
        z.avail_in = static_cast<uInt>(feed);
        input_left -= feed;
      }
      const int rc = inflate(&z, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        if (z.avail_out > 0) result = err(where + ": its compressed pixels end early");
        break;
      }
      if (rc == Z_BUF_ERROR) {
        if (z.avail_in == 0 && input_left > 0) continue;
        result = err(where + ": its compressed pixels run past the end of its chunk");
        break;
      }
      if (rc != Z_OK) {
        result = err(where + ": its compressed pixels are damaged");
        break;
      }
    }
    if (result.ok()) draw_row(row, buffer.data());
  }
  inflateEnd(&z);
  return result;
}

}  // namespace

Result<AsepriteHeader> read_aseprite_header(std::span<const std::uint8_t> bytes) {
  auto doc = parse_ase_header(bytes);
  if (!doc.ok()) return err(doc.error());
  return AsepriteHeader{doc->width, doc->height, doc->frames};
}

Result<AsepriteSheet> read_aseprite_sheet(std::span<const std::uint8_t> bytes, const AsepriteLimits& limits,
                                          const std::atomic<bool>* stop) {
  auto parsed = parse_ase_document(bytes, limits, stop);
  if (!parsed.ok()) return err(parsed.error());
  const AseDocument& doc = *parsed;
  AsepriteSheet sheet;
  sheet.canvas_width = doc.width;
  sheet.canvas_height = doc.height;
  sheet.frames = doc.frames;
  if (doc.frames == 0) return sheet;

  // Cels of each frame, bottom layer first.
  std::vector<const AseCel*> order;
  order.reserve(doc.cels.size());
  AseCelIndex images;
  for (const auto& c : doc.cels) {
    order.push_back(&c);
    if (c.type != kCelLinked) images.emplace(ase_cel_key(c.frame, c.layer), &c);
  }
  std::stable_sort(order.begin(), order.end(), [](const AseCel* a, const AseCel* b) {
    return a->layer != b->layer ? a->layer < b->layer : a->frame < b->frame;
  });
  // Each layer's placements, grouped by the image cel they show. Layers are drawn from the bottom up;
  // within one layer every frame has at most one cel, and frames do not overlap in the sheet, so an
  // image cel can be drawn into all its frames at once.
  struct LayerImages {
    std::uint16_t layer = 0;
    std::vector<const AseCel*> images = {};  // in order of first use
    std::unordered_map<const AseCel*, std::vector<AsePlacement>> placements = {};
  };
  std::vector<LayerImages> layers;
  bool draws = false;
  std::optional<std::uint64_t> last_key;
  for (const AseCel* cel : order) {
    // One cel per layer and frame, as the format has it: a repeated one is left out.
    const std::uint64_t key = ase_cel_key(cel->frame, cel->layer);
    if (last_key == key) continue;
    last_key = key;
    if (cel->layer >= doc.layers.size()) continue;
    const AseLayer& layer = doc.layers[cel->layer];
    if (!layer.visible || layer.type != kLayerNormal) continue;
    const AseCel* image = resolve_ase_link(images, *cel);
    if (!image) continue;
    const std::uint32_t opacity = std::uint32_t{cel->opacity} * layer.opacity / 255;
    const AsePlacement p = place_ase_cel(doc, *image, *cel, opacity, layer.flags & kLayerBackground);
    draws = draws || !ase_placement_empty(p);
    if (layers.empty() || layers.back().layer != cel->layer) layers.push_back(LayerImages{cel->layer});
    auto& slot = layers.back().placements[image];
    if (slot.empty()) layers.back().images.push_back(image);
    slot.push_back(p);
  }
  // Every cel is checked as the drawing would check it, even on a canvas left blank.
  if (!draws) {
    for (const LayerImages& l : layers)
      for (const AseCel* image : l.images)
        if (Status ok = check_ase_image(doc, *image); !ok.ok()) return err(ok.error());
    sheet.blank = true;
    return sheet;
  }
  // The drawing is counted before any of it is done (or the sheet made): blending many layers over a
  // large sheet costs far more than the file's size tells.
  std::uint64_t work = 0;
  for (const LayerImages& l : layers)
    for (const AseCel* image : l.images) work += ase_image_work(*image, l.placements.at(image));
  if (work > limits.drawn_pixels)
    return err("its frames take " + std::to_string(work) + " pixels of drawing, more than the " +
               std::to_string(limits.drawn_pixels) + " a file may take");
  if (stopped(stop)) return err(std::string(kStopped));
  sheet.rgba.assign(static_cast<std::size_t>(sheet.sheet_width()) * doc.height * 4, 0);
  for (const LayerImages& l : layers)
    for (const AseCel* image : l.images)
      if (auto st = draw_ase_image(doc, *image, l.placements.at(image), sheet, stop); !st.ok())
        return err(st.error());
  return sheet;
}

namespace {

// libpng's output and the text of its error, reached through its pointers.
struct PngOutput {
  std::vector<std::uint8_t> bytes;
  char error[256] = "";
};

void png_write_bytes(png_structp png, png_bytep data, png_size_t size) {
  auto* out = static_cast<PngOutput*>(png_get_io_ptr(png));
  out->bytes.insert(out->bytes.end(), data, data + size);
}
void png_flush_nothing(png_structp) {}
[[noreturn]] void png_write_fail(png_structp png, png_const_charp message) {
  auto* out = static_cast<PngOutput*>(png_get_error_ptr(png));
  std::snprintf(out->error, sizeof out->error, "%s", message);
  png_longjmp(png, 1);
}

// What a PNG file holds: its header's colour type and bit depth, an optional palette with its
// transparency, and where row y comes from.
struct PngPicture {
  std::uint32_t width = 0, height = 0;
  int color_type = PNG_COLOR_TYPE_RGBA;
  int bit_depth = 8;
  const png_color* palette = nullptr;
  int palette_size = 0;
  const png_byte* alpha = nullptr;  // one entry per palette colour
  int filters = PNG_ALL_FILTERS;
  const std::uint8_t* (*row)(const void* source, std::uint32_t y) = nullptr;
  const void* source = nullptr;
};

// Writes the picture in one pass. Only plain values live in this frame, as setjmp asks.
bool write_png(const PngPicture& pic, PngOutput* out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, out, png_write_fail, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, png_write_bytes, png_flush_nothing);
  png_set_IHDR(png, info, pic.width, pic.height, pic.bit_depth, pic.color_type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (pic.palette) {
    png_set_PLTE(png, info, pic.palette, pic.palette_size);
    png_set_tRNS(png, info, pic.alpha, pic.palette_size, nullptr);
  }
  png_set_filter(png, PNG_FILTER_TYPE_BASE, pic.filters);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < pic.height; ++y) png_write_row(png, pic.row(pic.source, y));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

Result<std::vector<std::uint8_t>> encode_png(const PngPicture& pic) {
  if (pic.width == 0 || pic.height == 0 || pic.width > PNG_USER_WIDTH_MAX || pic.height > PNG_USER_HEIGHT_MAX)
    return err("cannot encode a " + std::to_string(pic.width) + "x" + std::to_string(pic.height) + " image");
  auto out = std::make_unique<PngOutput>();
  if (!write_png(pic, out.get())) return err(std::string(out->error[0] ? out->error : "cannot encode PNG"));
  return std::move(out->bytes);
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_png_rgba(std::uint32_t width, std::uint32_t height,
                                                  std::span<const std::uint8_t> rgba) {
  if (rgba.size() != static_cast<std::size_t>(width) * height * 4)
    return err(std::string("pixel buffer does not match the image size"));
  struct Rows {
    const std::uint8_t* data;
    std::size_t stride;
  } rows{rgba.data(), static_cast<std::size_t>(width) * 4};
  PngPicture pic;
  pic.width = width;
  pic.height = height;
  pic.source = &rows;
  pic.row = [](const void* source, std::uint32_t y) {
    const auto* r = static_cast<const Rows*>(source);
    return r->data + r->stride * y;
  };
  return encode_png(pic);
}

Result<std::vector<std::uint8_t>> encode_blank_png(std::uint32_t width, std::uint32_t height) {
  const std::vector<std::uint8_t> zeros((static_cast<std::size_t>(width) + 7) / 8, 0);
  static const png_color kBlack{0, 0, 0};
  static const png_byte kClear = 0;
  PngPicture pic;
  pic.width = width;
  pic.height = height;
  pic.color_type = PNG_COLOR_TYPE_PALETTE;
  pic.bit_depth = 1;
  pic.palette = &kBlack;
  pic.palette_size = 1;
  pic.alpha = &kClear;
  pic.filters = PNG_FILTER_NONE;
  pic.source = zeros.data();
  pic.row = [](const void* source, std::uint32_t) { return static_cast<const std::uint8_t*>(source); };
  return encode_png(pic);
}

}  // namespace zv::gfx
