#include "gfx/image_decoder.h"

#include <gif_lib.h>
#include <png.h>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gfx/image_library.h"

namespace zv::gfx {

// A progressive JPEG is decoded once per scan over the whole picture; real files have about ten.
inline constexpr unsigned kMaxJpegScans = 100;
// Components a TIFF pixel may have (RGB or CMYK with a few extra samples).
inline constexpr std::uint64_t kMaxTiffSamples = 8;
// The data all the tags of a TIFF's directory may hold together. The TIFF library reads every tag,
// private ones too, into a buffer of its own as it opens the file, so that many tags pointing at one
// large block cost that block many times over; a real file's tags (strip offsets, a colour profile,
// its metadata) hold a few megabytes at most.
inline constexpr std::uint64_t kMaxTiffTagBytes = std::uint64_t{64} << 20;
// Chunks a WebP file may have, frames apart, and frames an animation may have (only the first is
// shown). Real files have a handful of chunks; the bounds are counted from the chunk headers before
// the library sees the file.
inline constexpr std::uint64_t kMaxWebPChunks = 4096;
inline constexpr std::uint64_t kMaxWebPFrames = 4096;

Status check_image_size(std::uint64_t width, std::uint64_t height) {
  if (width > kMaxImageSide || height > kMaxImageSide || width * height > kMaxImagePixels) {
    return err("image size " + std::to_string(width) + "x" + std::to_string(height) +
               " exceeds the limit of " + std::to_string(kMaxImageSide) + " pixels a side and " +
               std::to_string(kMaxImagePixels) + " pixels in all");
  }
  return {};
}

std::string_view image_format_name(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png:
      return "PNG";
    case ImageFormat::Jpeg:
      return "JPEG";
    case ImageFormat::Gif:
      return "GIF";
    case ImageFormat::Bmp:
      return "BMP";
    case ImageFormat::Tiff:
      return "TIFF";
    case ImageFormat::Ico:
      return "ICO";
    case ImageFormat::WebP:
      return "WebP";
  }
  return "image";
}

namespace {

// Bounds-checked reads of a file's bytes.
struct Bytes {
  const std::uint8_t* p;
  std::size_t n;

  bool has(std::uint64_t at, std::uint64_t len) const { return at <= n && len <= n - at; }
  bool starts(std::size_t at, std::string_view magic) const {
    return has(at, magic.size()) && std::memcmp(p + at, magic.data(), magic.size()) == 0;
  }
  std::uint32_t le16(std::size_t at) const { return p[at] | (std::uint32_t{p[at + 1]} << 8); }
  std::uint32_t be16(std::size_t at) const { return (std::uint32_t{p[at]} << 8) | p[at + 1]; }
  std::uint32_t le24(std::size_t at) const { return le16(at) | (std::uint32_t{p[at + 2]} << 16); }
  std::uint32_t le32(std::size_t at) const { return le16(at) | (le16(at + 2) << 16); }
  std::uint32_t be32(std::size_t at) const { return (be16(at) << 16) | be16(at + 2); }
};

Err<std::string> cut_off(ImageFormat f) { return err("the " + std::string(image_format_name(f)) + " file is cut off"); }
Err<std::string> damaged(ImageFormat f) {
  return err("the " + std::string(image_format_name(f)) + " file is damaged");
}

// The size a signed 32-bit header field gives (a negative height means rows from the top).
std::uint64_t magnitude(std::uint32_t field) {
  const auto v = static_cast<std::int64_t>(static_cast<std::int32_t>(field));
  return static_cast<std::uint64_t>(v < 0 ? -v : v);
}

// Every chunk up to IEND must lie whole within the file: a copy cut short is refused here, before
// the PNG library reads it.
Result<ImageHeader> probe_png(const Bytes& b) {
  constexpr ImageFormat kF = ImageFormat::Png;
  if (!b.has(8, 16)) return cut_off(kF);
  if (!b.starts(12, "IHDR")) return damaged(kF);
  const ImageHeader header{kF, b.be32(16), b.be32(20)};
  if (!check_image_size(header.width, header.height)) return header;  // refused for its size
  for (std::uint64_t at = 8;;) {
    if (!b.has(at, 8)) return cut_off(kF);
    const std::uint64_t length = b.be32(at);
    if (length > 0x7FFFFFFFu) return damaged(kF);
    if (!b.has(at + 8, length + 4)) return cut_off(kF);
    const bool end = b.starts(at + 4, "IEND");
    at += 12 + length;
    if (end) break;
  }
  return header;
}

bool is_jpeg_frame_marker(std::uint8_t m) {
  return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

// Walks the markers: the frame header gives the size, the scans are counted, and the file must
// reach its end marker (the library would fill a cut-off picture with grey and call it decoded).
Result<ImageHeader> probe_jpeg(const Bytes& b) {
  constexpr ImageFormat kF = ImageFormat::Jpeg;
  std::size_t at = 2;
  bool frame = false, end = false;
  std::uint64_t width = 0, height = 0;
  unsigned scans = 0;
  while (at < b.n && !end) {
    if (b.p[at] != 0xFF) return damaged(kF);
    while (at < b.n && b.p[at] == 0xFF) ++at;  // fill bytes
    if (at >= b.n) break;
    const std::uint8_t m = b.p[at++];
    if (m == 0xD9) {
      end = true;
      break;
    }
    if (m == 0x01 || m == 0xD8 || (m >= 0xD0 && m <= 0xD7)) continue;  // markers without a segment
    if (!b.has(at, 2)) break;
    const std::size_t len = b.be16(at);
    if (len < 2) return damaged(kF);
    if (!b.has(at, len)) break;
    if (is_jpeg_frame_marker(m)) {
      if (len < 7) return damaged(kF);
      height = b.be16(at + 3);
      width = b.be16(at + 5);
      frame = true;
    }
    at += len;
    if (m == 0xDA) {
      if (!frame) return damaged(kF);
      if (++scans > kMaxJpegScans) {
        return err("the JPEG file has more than " + std::to_string(kMaxJpegScans) +
                   " scans, far more than any picture needs");
      }
      // The coded data runs to the next marker: 0xFF followed by neither 0 nor a restart marker.
      while (at + 1 < b.n &&
             !(b.p[at] == 0xFF && b.p[at + 1] != 0x00 && !(b.p[at + 1] >= 0xD0 && b.p[at + 1] <= 0xD7)))
        ++at;
      if (at + 1 >= b.n) at = b.n;
    }
  }
  if (!end) return frame ? cut_off(kF) : damaged(kF);
  if (!frame || scans == 0) return damaged(kF);
  return ImageHeader{kF, width, height};
}

// Steps over a GIF's chain of data blocks up to the empty one that ends it; false when the file
// ends first.
bool skip_sub_blocks(const Bytes& b, std::uint64_t& at) {
  for (;;) {
    if (!b.has(at, 1)) return false;
    const std::uint8_t len = b.p[at++];
    if (len == 0) return true;
    at += len;
  }
}

// The decoded picture is the first image's size; the screen size is taken too, as a bound.
Result<ImageHeader> probe_gif(const Bytes& b) {
  constexpr ImageFormat kF = ImageFormat::Gif;
  if (!b.has(6, 7)) return cut_off(kF);
  const std::uint64_t screen_w = b.le16(6), screen_h = b.le16(8);
  const std::uint8_t flags = b.p[10];
  std::uint64_t at = 13;
  if (flags & 0x80) at += 3ull << ((flags & 7) + 1);
  for (;;) {
    if (!b.has(at, 1)) return cut_off(kF);
    const std::uint8_t block = b.p[at++];
    if (block == 0x2C) {
      if (!b.has(at, 9)) return cut_off(kF);
      const std::uint64_t w = b.le16(at + 4), h = b.le16(at + 6);
      if (w == 0 || h == 0) return damaged(kF);
      const std::uint8_t image_flags = b.p[at + 8];
      at += 9;
      if (image_flags & 0x80) at += 3ull << ((image_flags & 7) + 1);
      // The picture's data must end within the file: the decoder would show a cut-off one as decoded.
      ++at;  // the code size
      if (!skip_sub_blocks(b, at)) return cut_off(kF);
      // So must the rest, up to the trailer: a file cut after its first picture is cut off too.
      for (;;) {
        if (!b.has(at, 1)) return cut_off(kF);
        const std::uint8_t next = b.p[at++];
        if (next == 0x3B) break;
        if (next == 0x2C) {
          if (!b.has(at, 9)) return cut_off(kF);
          const std::uint8_t flags_here = b.p[at + 8];
          at += 9;
          if (flags_here & 0x80) at += 3ull << ((flags_here & 7) + 1);
        } else if (next != 0x21) {
          return damaged(kF);
        }
        ++at;  // the code size, or the extension's label
        if (!skip_sub_blocks(b, at)) return cut_off(kF);
      }
      return ImageHeader{kF, std::max(w, screen_w), std::max(h, screen_h)};
    }
    if (block == 0x3B) return err(std::string("the GIF file holds no picture"));
    if (block != 0x21) return damaged(kF);
    ++at;  // the extension's label
    if (!skip_sub_blocks(b, at)) return cut_off(kF);
  }
}

Result<ImageHeader> probe_bmp(const Bytes& b) {
  constexpr ImageFormat kF = ImageFormat::Bmp;
  if (!b.has(14, 4)) return cut_off(kF);
  const std::uint32_t header = b.le32(14);
  if (header == 12) {
    if (!b.has(18, 4)) return cut_off(kF);
    return ImageHeader{kF, b.le16(18), b.le16(20)};
  }
  if (header < 16) return damaged(kF);
  if (!b.has(18, 8)) return cut_off(kF);
  if (static_cast<std::int32_t>(b.le32(18)) <= 0) return damaged(kF);
  return ImageHeader{kF, b.le32(18), magnitude(b.le32(22))};
}

// An icon file holds several pictures; the decoder picks one, so the largest of them is the bound.
Result<ImageHeader> probe_ico(const Bytes& b) {
  constexpr ImageFormat kF = ImageFormat::Ico;
  const std::uint64_t count = b.le16(4);
  if (!b.has(6, 16 * count)) return cut_off(kF);
  ImageHeader h{kF, 0, 0};
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t at = b.le32(6 + 16 * i + 12);
    if (!b.has(at, b.le32(6 + 16 * i + 8))) return cut_off(kF);
    std::uint64_t w = 0, hgt = 0;
    if (b.starts(at, "\x89PNG\r\n\x1a\n")) {
      if (!b.has(at + 16, 8)) return cut_off(kF);
      w = b.be32(at + 16);
      hgt = b.be32(at + 20);
    } else {
      if (!b.has(at, 12)) return cut_off(kF);
      if (static_cast<std::int32_t>(b.le32(at + 4)) <= 0) return damaged(kF);
      w = b.le32(at + 4);
      hgt = (magnitude(b.le32(at + 8)) + 1) / 2;  // the colour rows and the mask rows
    }
    h.width = std::max(h.width, w);
    h.height = std::max(h.height, hgt);
  }
  return h;
}

// The bytes of one value of a TIFF field type that holds integers (BYTE, SHORT, LONG, their signed
// forms, IFD and the 8-byte LONG8, SLONG8 and IFD8 the TIFF library also takes); 0 for any other type.
unsigned tiff_integer_size(std::uint32_t type) {
  switch (type) {
    case 1:  // BYTE
    case 6:  // SBYTE
      return 1;
    case 3:  // SHORT
    case 8:  // SSHORT
      return 2;
    case 4:   // LONG
    case 9:   // SLONG
    case 13:  // IFD
      return 4;
    case 16:  // LONG8
    case 17:  // SLONG8
    case 18:  // IFD8
      return 8;
    default:
      return 0;
  }
}

// The bytes one value of a TIFF field type takes once the TIFF library has read it: the integer types
// above, the texts and undefined bytes, the floating-point and rational types; 0 for a type the
// library steps over. The strip and tile offsets and byte counts are held as 8-byte numbers whatever
// their type in the file.
unsigned tiff_value_memory(std::uint32_t tag, std::uint32_t type) {
  if (tag == 273 || tag == 279 || tag == 324 || tag == 325) return 8;
  switch (type) {
    case 2:  // ASCII
    case 7:  // UNDEFINED
      return 1;
    case 11:  // FLOAT
      return 4;
    case 5:   // RATIONAL
    case 10:  // SRATIONAL
    case 12:  // DOUBLE
      return 8;
    default:
      return tiff_integer_size(type);
  }
}

// The first directory gives the picture that is decoded. The tags that size it (width, length, tiles,
// samples and their bits) are read in every integer type the TIFF library takes for them; a value of
// another type, a negative one or a count other than one (one a sample for the bits) refuses the file,
// as whatever the probe did not read could be read by the library as something else.
Result<ImageHeader> probe_tiff(const Bytes& b) {
  constexpr ImageFormat kF = ImageFormat::Tiff;
  const bool le = b.p[0] == 'I';
  auto u16 = [&](std::size_t at) { return le ? b.le16(at) : b.be16(at); };
  auto u32 = [&](std::size_t at) { return le ? b.le32(at) : b.be32(at); };
  auto u64 = [&](std::size_t at) {
    return le ? u32(at) | (std::uint64_t{u32(at + 4)} << 32) : (std::uint64_t{u32(at)} << 32) | u32(at + 4);
  };
  if (!b.has(4, 4)) return cut_off(kF);
  const std::uint64_t dir = u32(4);
  if (!b.has(dir, 2)) return cut_off(kF);
  const std::uint64_t entries = u16(dir);
  if (!b.has(dir + 2, 12 * entries)) return cut_off(kF);
  std::uint64_t width = 0, height = 0, samples = 1, tile_w = 0, tile_h = 0, bits = 1;
  // A tag given twice is read by the TIFF library one way and could be read here another: the size
  // checked would not be the size decoded.
  std::vector<bool> seen(std::size_t{1} << 16);
  std::uint64_t tag_bytes = 0;  // the data of every tag read so far, as the library would hold it
  for (std::uint64_t i = 0; i < entries; ++i) {
    const std::size_t e = dir + 2 + 12 * i;
    const std::uint32_t tag = u16(e), type = u16(e + 2);
    if (seen[tag]) return err("the TIFF file is damaged: its tag " + std::to_string(tag) + " is given twice");
    seen[tag] = true;
    tag_bytes += std::uint64_t{u32(e + 4)} * tiff_value_memory(tag, type);  // at most 2^35 a tag
    if (tag_bytes > kMaxTiffTagBytes)
      return err("the TIFF file's tags hold more than " + std::to_string(kMaxTiffTagBytes >> 20) +
                 " MiB of data in all");
    std::uint64_t* field = nullptr;
    switch (tag) {
      case 256: field = &width; break;
      case 257: field = &height; break;
      case 258: field = &bits; break;
      case 277: field = &samples; break;
      case 322: field = &tile_w; break;
      case 323: field = &tile_h; break;
      default: continue;
    }
    const unsigned size = tiff_integer_size(type);
    if (size == 0) {
      return err("the TIFF file's tag " + std::to_string(tag) + " is of field type " + std::to_string(type) +
                 ", which the player does not read there");
    }
    const std::uint64_t count = u32(e + 4);
    if (count == 0 || (count != 1 && tag != 258) || count > 0xFFFF)  // a pixel has at most 65535 samples
      return err("the TIFF file is damaged: its tag " + std::to_string(tag) + " holds " + std::to_string(count) +
                 " values");
    // Values that fit in the entry's last four bytes are there, the others where those bytes point.
    std::uint64_t at = e + 8;
    if (count * size > 4) {
      at = u32(e + 8);
      if (!b.has(at, count * size)) return cut_off(kF);
    }
    // The bits may be given once a sample: the largest of them bounds the memory.
    std::uint64_t largest = 0;
    for (std::uint64_t k = 0; k < count; ++k, at += size) {
      std::uint64_t v = 0;
      bool negative = false;
      auto signed_value = [&](std::int64_t x) {
        negative = x < 0;
        v = static_cast<std::uint64_t>(x);
      };
      switch (type) {
        case 1: v = b.p[at]; break;
        case 6: signed_value(static_cast<std::int8_t>(b.p[at])); break;
        case 3: v = u16(at); break;
        case 8: signed_value(static_cast<std::int16_t>(u16(at))); break;
        case 4: case 13: v = u32(at); break;
        case 9: signed_value(static_cast<std::int32_t>(u32(at))); break;
        case 17: signed_value(static_cast<std::int64_t>(u64(at))); break;
        default: v = u64(at); break;  // LONG8, IFD8
      }
      if (negative)
        return err("the TIFF file is damaged: its tag " + std::to_string(tag) + " holds a negative value");
      largest = std::max(largest, v);
    }
    *field = largest;
  }
  if (width == 0 || height == 0) return damaged(kF);
  if (samples > kMaxTiffSamples) {
    return err("the TIFF file has " + std::to_string(samples) + " samples a pixel; at most " +
               std::to_string(kMaxTiffSamples) + " are read");
  }
  // The library holds a strip of samples as stored: at most as much as the decoded picture.
  if (bits > 32 || (width <= kMaxImageSide && height <= kMaxImageSide &&
                    width * height * samples * bits > 8 * 4 * kMaxImagePixels))
    return err("the TIFF file's samples (" + std::to_string(samples) + " of " + std::to_string(bits) +
               " bits a pixel) take more memory than a picture of its size may");
  // Tiles are decoded whole: one larger than the picture (rounded to 16) only costs memory.
  if (tile_w > ((width + 15) & ~std::uint64_t{15}) || tile_h > ((height + 15) & ~std::uint64_t{15}))
    return err(std::string("the TIFF file's tiles are larger than its picture"));
  return ImageHeader{kF, width, height};
}

// What a walk over a WebP file's chunks found: the canvas, and where the picture to decode is.
struct WebPLayout {
  std::uint64_t width = 0, height = 0;  // the canvas (of a still, the picture)
  bool animation = false;
  // The first frame of an animation: its place on the canvas, its size, whether it is blended onto
  // the canvas, and its bitstream (its ALPH chunk, if any, and its VP8 or VP8L chunk).
  std::uint64_t frame_x = 0, frame_y = 0, frame_w = 0, frame_h = 0;
  bool frame_blended = false;
  std::size_t frame_at = 0, frame_size = 0;
};

// Counts chunk headers from `at` up to `end`, each of which must lie whole within the file (padded
// to an even size); `visit` sees each one's type, data offset and data size. The count is bounded
// before anything is decoded: a file of millions of tiny chunks is refused here, not walked by the
// library into a record for each.
template <typename Visit>
Status walk_webp_chunks(const Bytes& b, std::uint64_t at, std::uint64_t end, std::uint64_t& chunks,
                        std::uint64_t& frames, Visit visit) {
  constexpr ImageFormat kF = ImageFormat::WebP;
  while (at < end) {
    if (end - at < 8) return cut_off(kF);
    const std::uint64_t size = b.le32(at + 4);
    if (size > end - at - 8) return cut_off(kF);
    const bool frame = b.starts(at, "ANMF");
    if (frame ? ++frames > kMaxWebPFrames : ++chunks > kMaxWebPChunks) {
      return err("the WebP file has more than " + std::to_string(frame ? kMaxWebPFrames : kMaxWebPChunks) +
                 (frame ? " frames" : " chunks besides its frames"));
    }
    if (auto ok = visit(at, at + 8, size); !ok) return ok;
    at += 8 + size + (size & 1);
  }
  return {};
}

// Walks the whole file (its chunks, and those of its first frame), as far as its RIFF size says.
Result<WebPLayout> read_webp_layout(const Bytes& b) {
  constexpr ImageFormat kF = ImageFormat::WebP;
  if (!b.has(12, 8)) return cut_off(kF);
  const std::uint64_t end = 8 + std::uint64_t{b.le32(4)};  // the RIFF size counts from byte 8
  if (!b.has(0, end)) return cut_off(kF);
  WebPLayout layout;
  if (b.starts(12, "VP8 ")) {
    if (!b.has(20, 10)) return cut_off(kF);
    if (b.p[23] != 0x9D || b.p[24] != 0x01 || b.p[25] != 0x2A) return damaged(kF);
    layout.width = b.le16(26) & 0x3FFFu;
    layout.height = b.le16(28) & 0x3FFFu;
  } else if (b.starts(12, "VP8L")) {
    if (!b.has(20, 5)) return cut_off(kF);
    if (b.p[20] != 0x2F) return damaged(kF);
    const std::uint32_t bits = b.le32(21);
    layout.width = 1 + (bits & 0x3FFFu);
    layout.height = 1 + ((bits >> 14) & 0x3FFFu);
  } else if (b.starts(12, "VP8X")) {
    if (!b.has(20, 10)) return cut_off(kF);
    layout.animation = (b.p[20] & 0x02) != 0;
    layout.width = 1 + std::uint64_t{b.le24(24)};
    layout.height = 1 + std::uint64_t{b.le24(27)};
  } else {
    return damaged(kF);
  }
  // A canvas over the limits is refused by its size alone.
  if (!check_image_size(layout.width, layout.height)) return layout;
  std::uint64_t chunks = 0, frames = 0;
  bool picture = false;  // a still's bitstream, or an animation's first frame
  auto visit = [&](std::uint64_t, std::uint64_t data, std::uint64_t size) -> Status {
    if (picture || !layout.animation || !b.starts(data - 8, "ANMF")) {
      if (!layout.animation && (b.starts(data - 8, "VP8 ") || b.starts(data - 8, "VP8L"))) picture = true;
      return {};
    }
    if (size < 16) return damaged(kF);
    layout.frame_x = 2 * std::uint64_t{b.le24(data)};
    layout.frame_y = 2 * std::uint64_t{b.le24(data + 3)};
    layout.frame_w = 1 + std::uint64_t{b.le24(data + 6)};
    layout.frame_h = 1 + std::uint64_t{b.le24(data + 9)};
    layout.frame_blended = (b.p[data + 15] & 0x02) == 0;
    if (layout.frame_x + layout.frame_w > layout.width || layout.frame_y + layout.frame_h > layout.height)
      return err(std::string("the WebP file is damaged: its first frame lies outside its canvas"));
    // The frame's bitstream: its ALPH chunk, if any, then its VP8 or VP8L chunk; chunks after it are
    // stepped over, and count too.
    std::uint64_t inner_frames = 0, inner = 0, bitstream_end = 0;
    auto ok = walk_webp_chunks(b, data + 16, data + size, chunks, inner_frames,
                               [&](std::uint64_t at, std::uint64_t chunk_data, std::uint64_t chunk_size) -> Status {
                                 const bool image = b.starts(at, "VP8 ") || b.starts(at, "VP8L");
                                 if (bitstream_end == 0 && image) bitstream_end = chunk_data + chunk_size;
                                 if (bitstream_end == 0 && !(inner == 0 && b.starts(at, "ALPH")))
                                   return err(std::string("the WebP file is damaged: its first frame holds no picture"));
                                 ++inner;
                                 return {};
                               });
    if (!ok) return ok;
    if (bitstream_end == 0) return err(std::string("the WebP file is damaged: its first frame holds no picture"));
    layout.frame_at = static_cast<std::size_t>(data + 16);
    layout.frame_size = static_cast<std::size_t>(bitstream_end - (data + 16));
    picture = true;
    return {};
  };
  if (auto ok = walk_webp_chunks(b, 12, end, chunks, frames, visit); !ok) return err(ok.error());
  if (!picture)
    return err(std::string(layout.animation ? "the WebP file is damaged: its animation has no frame"
                                            : "the WebP file is damaged: it holds no picture"));
  return layout;
}

Result<ImageHeader> probe_webp(const Bytes& b) {
  auto layout = read_webp_layout(b);
  if (!layout) return err(layout.error());
  return ImageHeader{ImageFormat::WebP, layout->width, layout->height};
}

Result<ImageHeader> probe_any(const Bytes& b) {
  if (b.starts(0, "\x89PNG\r\n\x1a\n")) return probe_png(b);
  if (b.has(0, 3) && b.p[0] == 0xFF && b.p[1] == 0xD8 && b.p[2] == 0xFF) return probe_jpeg(b);
  if (b.starts(0, "GIF87a") || b.starts(0, "GIF89a")) return probe_gif(b);
  if (b.starts(0, "BM")) return probe_bmp(b);
  if (b.starts(0, std::string_view("II*\0", 4)) || b.starts(0, std::string_view("MM\0*", 4))) return probe_tiff(b);
  if (b.starts(0, "RIFF") && b.starts(8, "WEBP")) return probe_webp(b);
  if (b.has(0, 6) && b.le16(0) == 0 && b.le16(2) == 1 && b.le16(4) > 0) return probe_ico(b);
  return err(std::string("not an image the player reads (PNG, JPEG, GIF, BMP, TIFF, ICO or WebP)"));
}

// The first error libtiff reported for the picture this thread decodes; its warnings are dropped.
thread_local std::string tiff_error;

void keep_tiff_error(const char* module, const char* format, va_list args) {
  if (!tiff_error.empty()) return;
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  tiff_error = module && *module ? std::string(module) + ": " + text : std::string(text);
}
void drop_tiff_warning(const char*, const char*, va_list) {}

// SDL2_image is opened, and its codecs set up, on the first picture it reads; a library that cannot
// be opened fails every such picture with the same error. libtiff's messages go to the decoder,
// never to standard error.
const Result<ImageLibrary>& image_library() {
  static const Result<ImageLibrary> library = [] {
    auto lib = open_image_library(kImageLibraryFile);
    if (lib) {
      (void)lib->init(IMG_INIT_JPG | IMG_INIT_TIF);
      if (lib->tiff_set_error_handler) lib->tiff_set_error_handler(keep_tiff_error);
      if (lib->tiff_set_warning_handler) lib->tiff_set_warning_handler(drop_tiff_warning);
    }
    return lib;
  }();
  return library;
}

const Result<WebPLibrary>& webp_library() {
  static const Result<WebPLibrary> library = open_webp_library(kWebPLibraryFile);
  return library;
}

SDL_Surface* load_surface(const ImageLibrary& lib, ImageFormat format, SDL_RWops* rw) {
  switch (format) {
    case ImageFormat::Jpeg:
      return lib.load_jpg(rw);
    case ImageFormat::Bmp:
      return lib.load_bmp(rw);
    case ImageFormat::Tiff:
      return lib.load_tif(rw);
    case ImageFormat::Ico:
      return lib.load_ico(rw);
    case ImageFormat::Png:   // read by libpng
    case ImageFormat::Gif:   // by giflib
    case ImageFormat::WebP:  // by libwebp
      break;
  }
  return nullptr;
}

struct SurfaceFree {
  decltype(&SDL_FreeSurface) free;
  void operator()(SDL_Surface* s) const { free(s); }
};
using Surface = std::unique_ptr<SDL_Surface, SurfaceFree>;

std::string sdl_error(const ImageLibrary& lib) {
  const char* e = lib.get_error();
  return e && *e ? std::string(e) : std::string("no reason given");
}

// GIF goes through giflib: it is read up to its first picture, whose palette indices become RGBA
// (the transparent index of its graphic control block transparent, an index past the palette black).
struct GifSource {
  const std::uint8_t* p;
  std::size_t n;
  std::size_t at = 0;
};

int gif_read(GifFileType* gif, GifByteType* out, int len) {
  auto* s = static_cast<GifSource*>(gif->UserData);
  const std::size_t k = std::min(static_cast<std::size_t>(std::max(len, 0)), s->n - s->at);
  std::memcpy(out, s->p + s->at, k);
  s->at += k;
  return static_cast<int>(k);
}

struct GifClose {
  void operator()(GifFileType* g) const {
    int e = 0;
    DGifCloseFile(g, &e);
  }
};

Result<DecodedImage> decode_gif(const std::uint8_t* data, std::size_t size, const ImageHeader& header) {
  auto damaged_gif = [](int code) {
    const char* why = GifErrorString(code);
    return err(std::string("Image decode error: the GIF file is damaged: ") + (why ? why : "no reason given"));
  };
  GifSource src{data, size};
  int error = 0;
  std::unique_ptr<GifFileType, GifClose> gif(DGifOpen(&src, gif_read, &error));
  if (!gif) return damaged_gif(error);
  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return damaged_gif(gif->Error);
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif.get(), &code, &ext) == GIF_ERROR) return damaged_gif(gif->Error);
      GraphicsControlBlock gcb{};
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4 &&
          DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK)
        transparent = gcb.TransparentColor;
      while (ext)
        if (DGifGetExtensionNext(gif.get(), &ext) == GIF_ERROR) return damaged_gif(gif->Error);
      continue;
    }
    if (type == TERMINATE_RECORD_TYPE) return err(std::string("Image decode error: the GIF file holds no picture"));
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return damaged_gif(gif->Error);
    const GifImageDesc& d = gif->Image;
    if (d.Width <= 0 || d.Height <= 0 || static_cast<std::uint64_t>(d.Width) > header.width ||
        static_cast<std::uint64_t>(d.Height) > header.height)
      return err(std::string("Image decode error: the GIF file is damaged"));
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    if (!map || !map->Colors) return err(std::string("Image decode error: the GIF file has no palette"));
    const auto w = static_cast<std::size_t>(d.Width), h = static_cast<std::size_t>(d.Height);
    // The picture is the logical screen with the first frame in its place; a frame reaching past the
    // screen is taken alone.
    const auto left = static_cast<std::size_t>(std::max(d.Left, 0)), top = static_cast<std::size_t>(std::max(d.Top, 0));
    const bool on_screen = left + w <= static_cast<std::size_t>(std::max(gif->SWidth, 0)) &&
                           top + h <= static_cast<std::size_t>(std::max(gif->SHeight, 0));
    const std::size_t cw = on_screen ? static_cast<std::size_t>(gif->SWidth) : w;
    const std::size_t ch = on_screen ? static_cast<std::size_t>(gif->SHeight) : h;
    const std::size_t x0 = on_screen ? left : 0, y0 = on_screen ? top : 0;
    DecodedImage out;
    out.width = static_cast<std::uint32_t>(cw);
    out.height = static_cast<std::uint32_t>(ch);
    out.pixels.resize(cw * ch * 4);
    std::vector<GifPixelType> line(w);
    auto put_row = [&](std::size_t y) -> bool {
      if (DGifGetLine(gif.get(), line.data(), d.Width) == GIF_ERROR) return false;
      std::uint8_t* px = out.pixels.data() + ((y0 + y) * cw + x0) * 4;
      for (std::size_t x = 0; x < w; ++x, px += 4) {
        const int index = line[x];
        if (index == transparent) continue;  // stays transparent black
        if (index < map->ColorCount) {
          const GifColorType& c = map->Colors[index];
          px[0] = c.Red;
          px[1] = c.Green;
          px[2] = c.Blue;
        }
        px[3] = 255;
      }
      return true;
    };
    if (d.Interlace) {  // rows in four passes: every 8th from 0 and from 4, every 4th from 2, every 2nd from 1
      static constexpr std::size_t kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass)
        for (std::size_t y = kStart[pass]; y < h; y += kStep[pass])
          if (!put_row(y)) return damaged_gif(gif->Error);
    } else {
      for (std::size_t y = 0; y < h; ++y)
        if (!put_row(y)) return damaged_gif(gif->Error);
    }
    return out;
  }
}


// PNG goes through libpng's reader over the bytes in memory. Of the ancillary chunks only those that
// change the pixels are read (tRNS, and gAMA, sRGB and cHRM for the colours); every other one, texts
// and profiles above all, is stepped over unread and nothing of it is kept: a file of a thousand
// compressed texts costs what its picture costs. Warnings stay with the library; every kind of pixel
// becomes 8-bit RGBA.
struct PngSource {
  const std::uint8_t* p;
  std::size_t n;
  std::size_t at = 0;
  char why[256] = {};  // the library's error
};

void png_read_memory(png_structp png, png_bytep out, png_size_t len) {
  auto* s = static_cast<PngSource*>(png_get_io_ptr(png));
  if (len > s->n - s->at) png_error(png, "end of data");
  std::memcpy(out, s->p + s->at, len);
  s->at += len;
}

[[noreturn]] void png_read_fail(png_structp png, png_const_charp message) {
  auto* s = static_cast<PngSource*>(png_get_error_ptr(png));
  std::snprintf(s->why, sizeof s->why, "%s", message ? message : "");
  png_longjmp(png, 1);
}
void png_quiet(png_structp, png_const_charp) {}

// The chunks besides the critical ones and tRNS that are read; libpng handles them as it always does.
constexpr png_byte kPngChunksRead[] = {'c', 'H', 'R', 'M', 0, 'g', 'A', 'M', 'A', 0, 's', 'R', 'G', 'B', 0};
// Belt and braces should a chunk be kept after all: how many, and how large any chunk's data may grow.
constexpr png_uint_32 kPngChunksKept = 8;
constexpr png_alloc_size_t kPngChunkBytes = 1u << 20;

// The reading itself, in a frame of its own: libpng leaves through longjmp, past which no C++ object
// with a destructor may live. `rows` has room for `expect_h` row pointers, set here into `pixels`
// (`expect_w` * 4 bytes a row); false on an error.
bool read_png_rgba(png_structp png, png_infop info, png_uint_32 expect_w, png_uint_32 expect_h,
                   std::uint8_t* pixels, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_AS_DEFAULT, kPngChunksRead, 3);
  png_set_chunk_cache_max(png, kPngChunksKept);
  png_set_chunk_malloc_max(png, kPngChunkBytes);
  png_set_benign_errors(png, 1);
  png_read_info(png, info);
  if (png_get_image_width(png, info) != expect_w || png_get_image_height(png, info) != expect_h)
    png_error(png, "its size differs from its header's");
  const int color = png_get_color_type(png, info), depth = png_get_bit_depth(png, info);
  // Colours as the screen shows them (sRGB). A file that gives no gamma is taken as sRGB, or as linear
  // light when its samples have 16 bits (the first call sets the file's gamma only when it has none).
  if (depth == 16) png_set_alpha_mode(png, PNG_ALPHA_PNG, PNG_GAMMA_LINEAR);
  png_set_alpha_mode(png, PNG_ALPHA_PNG, PNG_DEFAULT_sRGB);
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  const bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (trns) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_scale_16(png);
  if (!(color & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
  if (!(color & PNG_COLOR_MASK_ALPHA) && !trns) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != std::size_t{expect_w} * 4) png_error(png, "its pixels do not become RGBA");
  for (png_uint_32 y = 0; y < expect_h; ++y) rows[y] = pixels + std::size_t{y} * expect_w * 4;
  png_read_image(png, rows);
  return true;
}

Result<DecodedImage> decode_png(const std::uint8_t* data, std::size_t size, const ImageHeader& header) {
  PngSource src{data, size};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &src, png_read_fail, png_quiet);
  if (!png) return err(std::string("Image decode error: the PNG library cannot start"));
  png_infop info = png_create_info_struct(png);
  struct Release {
    png_structp* png;
    png_infop* info;
    ~Release() { png_destroy_read_struct(png, info, nullptr); }
  } release{&png, &info};
  if (!info) return err(std::string("Image decode error: the PNG library cannot start"));
  png_set_read_fn(png, &src, png_read_memory);
  DecodedImage out;
  out.width = static_cast<std::uint32_t>(header.width);
  out.height = static_cast<std::uint32_t>(header.height);
  out.pixels.resize(std::size_t{out.width} * out.height * 4);
  std::vector<png_bytep> rows(out.height);
  if (!read_png_rgba(png, info, out.width, out.height, out.pixels.data(), rows.data())) {
    const std::string why = src.why;
    if (why.find("end of data") != std::string::npos || why.find("Not enough image data") != std::string::npos)
      return err(std::string("Image decode error: the PNG file is cut off"));
    return err("Image decode error: the PNG file is damaged: " + (why.empty() ? std::string("no reason given") : why));
  }
  return out;
}

// The reason libwebp gives for a picture it cannot read.
std::string webp_failure(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return "Image decode error: the WebP file is cut off";
    case VP8_STATUS_OUT_OF_MEMORY:
      return "Image decode error: the WebP file is damaged: out of memory";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "Image decode error: the WebP file is damaged: it uses a feature the decoder lacks";
    default:
      return "Image decode error: the WebP file is damaged: its bitstream is invalid";
  }
}

// WebP goes through libwebp's decoder straight into the picture's own pixels. A still is the whole
// file; of an animation only the first frame is decoded, into its place on a transparent canvas (what
// the first frame of an animation shows, as for a GIF): no other canvas is made, so a load holds the
// picture its header gives, which the pixel budget counted, and the decoder's working rows.
Result<DecodedImage> decode_webp(const std::uint8_t* data, std::size_t size, const ImageHeader& header) {
  const auto& lib = webp_library();
  if (!lib) return err("Image decode error: the WebP file cannot be read: " + lib.error());
  auto layout = read_webp_layout(Bytes{data, size});  // the probe walked it; this finds the frame again
  if (!layout) return err("Image decode error: " + layout.error());
  if (layout->width != header.width || layout->height != header.height)
    return err(std::string("Image decode error: the WebP file decoded to a picture of another size than its header gives"));
  const std::uint8_t* bits = layout->animation ? data + layout->frame_at : data;
  const std::size_t bits_size = layout->animation ? layout->frame_size : size;
  const std::uint64_t want_w = layout->animation ? layout->frame_w : layout->width;
  const std::uint64_t want_h = layout->animation ? layout->frame_h : layout->height;

  WebPDecoderConfig config;
  if (!lib->init_config(&config, WEBP_DECODER_ABI_VERSION))
    return err(std::string("Image decode error: the WebP library is of another version"));
  if (const VP8StatusCode status = lib->get_features(bits, bits_size, &config.input, WEBP_DECODER_ABI_VERSION);
      status != VP8_STATUS_OK)
    return err(webp_failure(status));
  if (config.input.has_animation)
    return err(std::string("Image decode error: the WebP file is damaged: its frame is an animation"));
  if (static_cast<std::uint64_t>(std::max(config.input.width, 0)) != want_w ||
      static_cast<std::uint64_t>(std::max(config.input.height, 0)) != want_h)
    return err(std::string("Image decode error: the WebP file decoded to a picture of another size than its header gives"));

  DecodedImage out;
  out.width = static_cast<std::uint32_t>(layout->width);
  out.height = static_cast<std::uint32_t>(layout->height);
  out.pixels.assign(std::size_t{out.width} * out.height * 4, 0);
  const std::size_t stride = std::size_t{out.width} * 4;
  const std::size_t offset = static_cast<std::size_t>(layout->frame_y) * stride + static_cast<std::size_t>(layout->frame_x) * 4;
  config.options.use_threads = 0;
  config.output.colorspace = MODE_RGBA;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = out.pixels.data() + offset;
  config.output.u.RGBA.stride = static_cast<int>(stride);
  config.output.u.RGBA.size = out.pixels.size() - offset;
  if (const VP8StatusCode status = lib->decode(bits, bits_size, &config); status != VP8_STATUS_OK)
    return err(webp_failure(status));
  // A blended first frame is drawn over a transparent canvas: where it is wholly transparent the
  // canvas shows, with no colour.
  if (layout->animation && layout->frame_blended) {
    for (std::uint64_t y = 0; y < layout->frame_h; ++y) {
      std::uint8_t* px = out.pixels.data() + offset + y * stride;
      for (std::uint64_t x = 0; x < layout->frame_w; ++x, px += 4)
        if (px[3] == 0) std::memset(px, 0, 4);
    }
  }
  return out;
}

Result<DecodedImage> decode_with_sdl(const std::uint8_t* data, std::size_t size, const ImageHeader& header);

// An icon holds several pictures, each a BMP without its file header or a whole PNG file. The
// largest is shown: a PNG one through the PNG decoder, a BMP one through SDL2_image, given a
// directory without the PNG pictures it does not read.
Result<DecodedImage> decode_ico(const std::uint8_t* data, std::size_t size, const ImageHeader& header) {
  const Bytes b{data, size};
  const std::size_t count = b.le16(4);  // the probe saw the directory and every picture whole
  auto entry = [&](std::size_t i) { return 6 + 16 * i; };
  auto side = [&](std::size_t i, std::size_t at) -> std::uint64_t { return b.p[entry(i) + at] ? b.p[entry(i) + at] : 256; };
  auto is_png = [&](std::size_t i) { return b.starts(b.le32(entry(i) + 12), "\x89PNG\r\n\x1a\n"); };
  std::size_t best = 0;
  bool any_png = false;
  for (std::size_t i = 0; i < count; ++i) {
    any_png = any_png || is_png(i);
    const std::uint64_t area = side(i, 0) * side(i, 1), best_area = side(best, 0) * side(best, 1);
    if (area > best_area || (area == best_area && b.le16(entry(i) + 6) > b.le16(entry(best) + 6))) best = i;
  }
  if (is_png(best)) {
    const std::uint8_t* png = data + b.le32(entry(best) + 12);
    const std::size_t png_size = b.le32(entry(best) + 8);
    auto png_header = probe_png(Bytes{png, png_size});
    if (!png_header) return err("Image decode error: the ICO file's PNG picture: " + png_header.error());
    if (png_header->width > header.width || png_header->height > header.height)
      return err(std::string("Image decode error: the ICO file is damaged"));
    auto img = decode_png(png, png_size, *png_header);
    if (!img) return err("Image decode error: the ICO file's PNG picture: " + img.error().substr(20));
    return img;
  }
  if (!any_png) return decode_with_sdl(data, size, header);
  std::vector<std::uint8_t> bmp_only(data, data + size);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count; ++i)
    if (!is_png(i)) std::memcpy(bmp_only.data() + entry(kept++), data + entry(i), 16);
  bmp_only[4] = static_cast<std::uint8_t>(kept);
  bmp_only[5] = static_cast<std::uint8_t>(kept >> 8);
  return decode_with_sdl(bmp_only.data(), bmp_only.size(), header);
}

}  // namespace

Result<ImageHeader> probe_image(const std::uint8_t* data, std::size_t size) {
  auto header = probe_any(Bytes{data, size});
  if (!header) return header;
  if (header->width == 0 || header->height == 0)
    return err("the " + std::string(image_format_name(header->format)) + " file gives no picture size");
  if (auto ok = check_image_size(header->width, header->height); !ok) return err(ok.error());
  return header;
}

Result<DecodedImage> decode_image(const std::uint8_t* data, std::size_t size) {
  auto header = probe_image(data, size);
  if (!header) return err("Image decode error: " + header.error());
  return decode_image(data, size, *header);
}

Result<DecodedImage> decode_image(const std::uint8_t* data, std::size_t size, const ImageHeader& header) {
  const std::string format(image_format_name(header.format));
  if (size > static_cast<std::size_t>(INT_MAX)) return err("Image decode error: the " + format + " file is too large");
  switch (header.format) {
    case ImageFormat::Gif:
      return decode_gif(data, size, header);
    case ImageFormat::Png:
      return decode_png(data, size, header);
    case ImageFormat::WebP:
      return decode_webp(data, size, header);
    case ImageFormat::Ico:
      return decode_ico(data, size, header);
    default:
      return decode_with_sdl(data, size, header);
  }
}

namespace {

Result<DecodedImage> decode_with_sdl(const std::uint8_t* data, std::size_t size, const ImageHeader& header) {
  const std::string format(image_format_name(header.format));
  const auto& lib = image_library();
  if (!lib) return err("Image decode error: the " + format + " file cannot be read: " + lib.error());

  lib->clear_error();
  tiff_error.clear();
  SDL_RWops* rw = lib->rw_from_const_mem(data, static_cast<int>(size));
  if (!rw) return err("Image decode error: " + sdl_error(*lib));
  Surface surface(load_surface(*lib, header.format, rw), SurfaceFree{lib->free_surface});
  lib->rw_close(rw);
  if (!surface) {
    const std::string why = header.format == ImageFormat::Tiff && !tiff_error.empty() ? tiff_error : sdl_error(*lib);
    return err("Image decode error: the " + format + " file is damaged: " + why);
  }
  const auto w = static_cast<std::uint64_t>(std::max(surface->w, 0));
  const auto h = static_cast<std::uint64_t>(std::max(surface->h, 0));
  if (w == 0 || h == 0 || w > header.width || h > header.height)
    return err("Image decode error: the " + format + " file decoded to a picture of another size than its header gives");

  if (surface->format->format != SDL_PIXELFORMAT_RGBA32) {
    // Palette colours, colour keys and masks become plain RGBA, transparent where the file says so.
    Surface rgba(lib->convert_surface_format(surface.get(), SDL_PIXELFORMAT_RGBA32, 0), SurfaceFree{lib->free_surface});
    if (!rgba) return err("Image decode error: the " + format + " picture cannot be converted: " + sdl_error(*lib));
    surface = std::move(rgba);
  }
  DecodedImage out;
  out.width = static_cast<std::uint32_t>(w);
  out.height = static_cast<std::uint32_t>(h);
  out.pixels.resize(w * h * 4);
  if (lib->lock_surface(surface.get()) != 0) return err("Image decode error: " + sdl_error(*lib));
  const auto* src = static_cast<const std::uint8_t*>(surface->pixels);
  for (std::uint64_t y = 0; y < h; ++y)
    std::memcpy(out.pixels.data() + y * w * 4, src + y * static_cast<std::uint64_t>(surface->pitch), w * 4);
  lib->unlock_surface(surface.get());
  return out;
}

}  // namespace

}  // namespace zv::gfx
