/*
 * Turns an Aseprite file held in memory into one RGBA sheet with its frames side by side, and
 * encodes RGBA pixels as PNG. Reading has two stages: the parser walks the header, frames and
 * chunks through bounded cursors and collects layers, cels and a palette, then the drawing stage
 * sorts the cels by frame and layer and blends them into the sheet. Cel pixels are not copied
 * while parsing; the cels point into the caller's bytes until they are drawn. Malformed input
 * comes back as an error text, while unknown chunks and cel kinds are passed over.
 */
#include "gfx_statements/aseprite.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>

#include "gfx/texture_store.h"

namespace zv::gfx_statements {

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
  // A failed cursor reports nothing left and gives an empty rest(), so a loop driven by
  // remaining() stops after a bad read.
  std::size_t remaining() const { return ok_ ? bytes_.size() - pos_ : 0; }
  std::size_t position() const { return pos_; }
  std::span<const std::uint8_t> rest() const {
    return ok_ ? bytes_.subspan(pos_) : std::span<const std::uint8_t>{};
  }

  std::uint8_t u8() { return static_cast<std::uint8_t>(take(1)); }
  std::uint16_t u16() { return static_cast<std::uint16_t>(take(2)); }
  std::int16_t i16() { return static_cast<std::int16_t>(u16()); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(take(4)); }
  void skip(std::size_t n) {
    // pos_ stays at or below the span's size, so the subtraction cannot wrap, whereas pos_ + n
    // could overflow for a huge n. A failed skip leaves pos_ where it was.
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
    // Each byte is widened to 64 bits before the shift. The bytes E0 A5 give 0xE0 | 0xA5 << 8 =
    // 0xA5E0.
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

// One placement of pixels on a layer in a frame. A linked cel keeps its own position and opacity
// here but has no size or data; those come from the cel it names.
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

// The palette is shared by the whole file: chunks in later frames overwrite entries, and drawing
// starts only after parsing, so all frames use the final colours. The cels' data spans point into
// the input bytes, which must outlive the document.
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
  // The stored opacity counts only when bit 0 of the header flags is set; otherwise the layer is
  // fully opaque. This relies on the header being parsed before the chunks.
  layer.opacity = (doc.flags & 1u) ? opacity : 255;
  // group_visible[n] is the visibility of the latest group at level n, already combined with its
  // own parents, so looking one level up is enough. A level without such an entry counts as
  // hidden.
  const bool parents = level == 0 || (level - 1u < group_visible.size() && group_visible[level - 1u]);
  layer.visible = (layer.flags & kLayerVisible) && parents;
  if (layer.type == kLayerGroup) {
    // Resizing drops the entries of deeper groups that belonged to an earlier branch. If a level
    // was jumped over, the gap is filled with false and layers directly below it stay hidden.
    group_visible.resize(static_cast<std::size_t>(level) + 1);
    group_visible[level] = layer.visible;
  }
  // Groups and other layer types are stored too, because a cel names its layer by position in this
  // list; leaving one out would shift the later numbers.
  doc.layers.push_back(layer);
  return {};
}

Status parse_ase_cel_chunk(AseCursor c, std::uint32_t frame, AseDocument& doc) {
  // The part common to all cel kinds is 16 bytes long. It is checked as a whole before the type
  // decides what follows.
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
      // The size of this data is not compared with width and height here; draw_ase_cel does that,
      // once the colour depth and the canvas are at hand.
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
    // Braced initialisers are evaluated from left to right, so the four reads take the bytes in
    // file order. Passing them as function arguments would not guarantee that.
    const std::array<std::uint8_t, 4> rgba{c.u8(), c.u8(), c.u8(), c.u8()};
    if (flags & 1u) c.skip_string();
    if (!c.ok()) return err(std::string("palette chunk runs past its end"));
    // Entries from 256 up are still read, to keep the cursor in step, but are not stored.
    if (i < doc.palette.size()) doc.palette[i] = rgba;
  }
  doc.has_new_palette = true;
  return {};
}

Status parse_ase_old_palette_chunk(AseCursor c, bool six_bit, AseDocument& doc) {
  // Once a new palette chunk has been read, old ones are ignored, in later frames as well. An old
  // one that came first is overwritten only in the range the new chunk lists.
  if (doc.has_new_palette) return {};
  const std::uint16_t packets = c.u16();
  std::size_t index = 0;
  for (std::uint32_t p = 0; p < packets; ++p) {
    // The first byte of a packet is a distance from where the previous packet stopped, so index is
    // not reset. With a skip of 2 and a count of 3 a packet fills entries 2 to 4, and the next
    // skip counts from 5.
    index += c.u8();
    std::uint32_t count = c.u8();
    // A count byte cannot hold 256, so 0 stands for it.
    if (count == 0) count = 256;
    for (std::uint32_t k = 0; k < count; ++k, ++index) {
      std::uint8_t r = c.u8(), g = c.u8(), b = c.u8();
      if (!c.ok()) return err(std::string("old palette chunk runs past its end"));
      if (six_bit) {
        // Scales 0..63 to 0..255, rounding down: 63 gives 255 and 32 gives 129.
        r = static_cast<std::uint8_t>(r * 255 / 63);
        g = static_cast<std::uint8_t>(g * 255 / 63);
        b = static_cast<std::uint8_t>(b * 255 / 63);
      }
      if (index < doc.palette.size()) doc.palette[index] = {r, g, b, 255};
    }
  }
  // Catches a chunk too short even for its packet count: the failed read yields 0 and the loop
  // above does not run.
  if (!c.ok()) return err(std::string("old palette chunk runs past its end"));
  return {};
}

Result<AseDocument> parse_ase_document(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kAseHeaderSize)
    return err("file is too short for its header (" + std::to_string(bytes.size()) + " bytes)");
  // The size check above guarantees the full 128 bytes and the reads below use far fewer, so this
  // cursor needs no ok() check.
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
  // A file without frames is accepted before the canvas is checked, and read_aseprite_sheet turns
  // it into a sheet without pixels.
  if (doc.frames == 0) return doc;
  if (doc.width == 0 || doc.height == 0)
    return err("empty canvas " + std::to_string(doc.width) + "x" + std::to_string(doc.height));
  // The sheet holds every frame side by side: its size is checked before anything is read or made.
  if (auto ok = gfx::check_image_size(std::uint64_t{doc.width} * doc.frames, doc.height); !ok)
    return err("sprite sheet too large: " + ok.error());

  std::vector<bool> group_visible;
  std::size_t pos = kAseHeaderSize;
  for (std::uint32_t f = 0; f < doc.frames; ++f) {
    // pos cannot pass the end of the file, because each frame_size is checked against left before
    // it is added. A truncated header gives fh a shorter span, and its reads then fail.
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
    // Without this check the subtraction that sizes the frame's body would wrap around.
    if (frame_size < kAseFrameHeaderSize) return err(frame_text(f) + " is shorter than its header");
    // The 32-bit count is used when it is not zero; otherwise the older 16-bit one is.
    const std::uint32_t chunks = new_chunks != 0 ? new_chunks : old_chunks;
    AseCursor body(bytes.subspan(pos + kAseFrameHeaderSize, frame_size - kAseFrameHeaderSize));
    for (std::uint32_t k = 0; k < chunks && body.remaining() > 0; ++k) {
      // Taken before the chunk header is read, because chunk_size includes those 6 bytes: a chunk
      // of 30 bytes carries 24 bytes of data.
      const std::size_t chunk_left = body.remaining();
      const std::uint32_t chunk_size = body.u32();
      const std::uint16_t type = body.u16();
      if (!body.ok() || chunk_size < kAseChunkHeaderSize || chunk_size > chunk_left)
        return err("a chunk of " + frame_text(f) + " runs past the end of its frame");
      const auto data = body.rest().first(chunk_size - kAseChunkHeaderSize);
      // The body moves on by the stated size, whatever the chunk's parser reads, since that parser
      // works on a cursor of its own. Unknown chunks are passed over in the same way.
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
    }
    // The next frame starts after frame_size bytes, even if the chunk count ended the loop before
    // the body was used up.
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
        // On a background layer the transparent index is an ordinary colour and goes through the
        // palette.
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
    // The pixel's alpha is scaled by the combined cel and layer opacity, rounding down: 200 at
    // opacity 128 gives 100.
    const std::uint32_t sa = s[3] * opacity / 255;
    if (sa == 0) continue;
    const std::uint32_t da = dst[3];
    // An opaque source hides what is below and an empty destination adds nothing, so in both cases
    // the source colour is copied unmixed.
    if (sa == 255 || da == 0) {
      dst[0] = s[0];
      dst[1] = s[1];
      dst[2] = s[2];
      dst[3] = static_cast<std::uint8_t>(sa);
      continue;
    }
    // With sa 128 over da 255, keep is 32385 and out_a is 65025. A source value of 200 over 100
    // then becomes 150 and the alpha stays 255. The sums stay below 2^24 plus rounding, well
    // within 32 bits.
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
  // The layer fills the low 16 bits, so different pairs cannot share a key: frame 2, layer 3 gives
  // 131075.
  return (std::uint64_t{frame} << 16) | layer;
}

// The cel that a linked cel shows: the image cel of the same layer in the frame it names.
const AseCel* resolve_ase_link(const AseCelIndex& index, const AseCel& cel) {
  if (cel.type != kCelLinked) return &cel;
  // The index holds no linked cels, so a link is followed only once and cannot loop. A link to
  // another linked cel or to a frame without a cel finds nothing, and the caller leaves it out.
  auto it = index.find(ase_cel_key(cel.link, cel.layer));
  return it == index.end() ? nullptr : it->second;
}

// Draws an image cel into frame `frame` of the sheet. Only the rows and columns inside the canvas are
// drawn; a compressed cel is inflated row by row into one row buffer and no further than its last row
// inside the canvas.
Status draw_ase_cel(const AseDocument& doc, const AseCel& image, const AseCel& placed, std::uint32_t frame,
                    std::uint32_t opacity, bool background, AsepriteSheet& sheet) {
  const std::string where = "cel of " + frame_text(frame);
  if (auto ok = gfx::check_image_size(image.width, image.height); !ok)
    return err(where + " is too large: " + ok.error());
  const std::size_t bpp = doc.depth / 8;
  const std::size_t row_bytes = static_cast<std::size_t>(image.width) * bpp;
  const std::uint64_t total = static_cast<std::uint64_t>(row_bytes) * image.height;
  // The part of the cel inside the canvas.
  const std::int64_t x0 = placed.x, y0 = placed.y;
  // These bounds are in cel coordinates. On a canvas 32 wide, a cel 16 wide at x = -5 keeps
  // columns 5 to 15, and at x = 24 columns 0 to 7. The 64-bit type keeps the negative positions
  // signed.
  const std::int64_t left = std::max<std::int64_t>(0, -x0);
  const std::int64_t right = std::min<std::int64_t>(image.width, std::int64_t{doc.width} - x0);
  const std::int64_t top = std::max<std::int64_t>(0, -y0);
  const std::int64_t bottom = std::min<std::int64_t>(image.height, std::int64_t{doc.height} - y0);
  // Checked for the whole cel, even if little of it is on the canvas, so that draw_row cannot read
  // past the chunk.
  if (image.type == kCelRaw && image.data.size() < total)
    return err(where + " claims " + std::to_string(total) + " bytes of pixels but its chunk holds " +
               std::to_string(image.data.size()));
  if (left >= right || top >= bottom || image.width == 0 || image.height == 0) return {};

  const std::size_t sheet_row = static_cast<std::size_t>(sheet.sheet_width()) * 4;
  const AsePixelReader read{doc, background};
  auto draw_row = [&](std::int64_t row, const std::uint8_t* src) {
    // y0 + row and x0 + left are not negative, thanks to the clipping above. Frame 2 of a canvas
    // 32 wide starts 64 pixels, or 256 bytes, into each sheet row.
    std::uint8_t* dst =
        sheet.rgba.data() + static_cast<std::size_t>(y0 + row) * sheet_row +
        (static_cast<std::size_t>(frame) * doc.width + static_cast<std::size_t>(x0 + left)) * 4;
    blend_ase_row(src + static_cast<std::size_t>(left) * bpp, bpp, dst,
                  static_cast<std::size_t>(right - left), opacity, read);
  };

  if (image.type == kCelRaw) {
    for (std::int64_t row = top; row < bottom; ++row)
      draw_row(row, image.data.data() + static_cast<std::size_t>(row) * row_bytes);
    return {};
  }

  // The zeroed stream selects zlib's default allocators and has avail_in at 0, so the first pass
  // of the loop below feeds it input.
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return err(where + ": cannot start inflating");
  std::vector<std::uint8_t> buffer(row_bytes);
  z.next_in = const_cast<Bytef*>(image.data.data());
  std::size_t input_left = image.data.size();
  Status result;
  // A deflate stream can only be read from its start, so rows above the canvas are inflated too
  // and merely not drawn. Errors set result and leave the loop instead of returning, so that
  // inflateEnd still runs.
  for (std::int64_t row = 0; row < bottom && result.ok(); ++row) {
    z.next_out = buffer.data();
    z.avail_out = static_cast<uInt>(row_bytes);
    while (z.avail_out > 0) {
      if (z.avail_in == 0) {
        const std::size_t feed = std::min<std::size_t>(input_left, 1u << 20);
        z.avail_in = static_cast<uInt>(feed);
        input_left -= feed;
      }
      const int rc = inflate(&z, Z_NO_FLUSH);
      // The stream may end exactly with a full row, which is then drawn. If another row is needed,
      // the next call reports the end again with room left in the buffer, and that is an error.
      if (rc == Z_STREAM_END) {
        if (z.avail_out > 0) result = err(where + ": its compressed pixels end early");
        break;
      }
      // inflate could make no progress. That is fatal only when there is no more input to feed;
      // otherwise the loop goes round for the next piece.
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
    if (result.ok() && row >= top) draw_row(row, buffer.data());
  }
  inflateEnd(&z);
  return result;
}

}  // namespace

Result<AsepriteSheet> read_aseprite_sheet(std::span<const std::uint8_t> bytes) {
  auto parsed = parse_ase_document(bytes);
  if (!parsed.ok()) return err(parsed.error());
  const AseDocument& doc = *parsed;
  AsepriteSheet sheet;
  sheet.canvas_width = doc.width;
  sheet.canvas_height = doc.height;
  sheet.frames = doc.frames;
  if (doc.frames == 0) return sheet;
  // Zeroed pixels are fully transparent, so places that no cel covers stay empty.
  sheet.rgba.assign(static_cast<std::size_t>(sheet.sheet_width()) * doc.height * 4, 0);

  // Cels of each frame, bottom layer first.
  std::vector<const AseCel*> order;
  order.reserve(doc.cels.size());
  AseCelIndex images;
  for (const auto& c : doc.cels) {
    order.push_back(&c);
    // emplace keeps the first cel when a key repeats, matching the choice made in the drawing
    // loop. The stored pointers hold because doc.cels does not change any more.
    if (c.type != kCelLinked) images.emplace(ase_cel_key(c.frame, c.layer), &c);
  }
  // The sort must be stable: repeated cels of one layer and frame stay in file order, so the first
  // is the one drawn.
  std::stable_sort(order.begin(), order.end(), [](const AseCel* a, const AseCel* b) {
    return a->frame != b->frame ? a->frame < b->frame : a->layer < b->layer;
  });
  std::optional<std::uint64_t> last_key;
  for (const AseCel* cel : order) {
    // One cel per layer and frame, as the format has it: a repeated one is left out.
    const std::uint64_t key = ase_cel_key(cel->frame, cel->layer);
    if (last_key == key) continue;
    last_key = key;
    // Checked here rather than while parsing, since layer chunks may come after the cels that name
    // them.
    if (cel->layer >= doc.layers.size()) continue;
    const AseLayer& layer = doc.layers[cel->layer];
    if (!layer.visible || layer.type != kLayerNormal) continue;
    const AseCel* image = resolve_ase_link(images, *cel);
    if (!image) continue;
    // Both opacities are multiplied, rounding down: 128 and 128 give 64.
    const std::uint32_t opacity = std::uint32_t{cel->opacity} * layer.opacity / 255;
    // Pixels and size come from image, position and opacity from cel, so a linked cel can show the
    // same picture elsewhere. One damaged cel fails the whole sheet.
    if (auto st = draw_ase_cel(doc, *image, *cel, cel->frame, opacity, layer.flags & kLayerBackground, sheet);
        !st.ok())
      return err(st.error());
  }
  return sheet;
}

Result<std::vector<std::uint8_t>> encode_png_rgba(std::uint32_t width, std::uint32_t height,
                                                  std::span<const std::uint8_t> rgba) {
  if (rgba.size() != static_cast<std::size_t>(width) * height * 4)
    return err(std::string("pixel buffer does not match the image size"));
  png_image image;
  // libpng's simplified API needs the structure cleared before use, with its opaque pointer null.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // Without an output buffer this call only works out the size needed. The row stride of 0 means
  // tightly packed rows, which the size check above ensures.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr)) {
    std::string why = image.message;
    png_image_free(&image);
    return err(why);
  }
  std::vector<std::uint8_t> out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr)) {
    std::string why = image.message;
    png_image_free(&image);
    return err(why);
  }
  // The second call sets size to the number of bytes written, and the buffer is trimmed to it.
  out.resize(size);
  return out;
}

}  // namespace zv::gfx_statements
