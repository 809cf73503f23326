// Small image files of the seven formats the player reads, made in the test: PNG and JPEG written
// by SDL2_image, BMP by SDL, and GIF, TIFF, ICO and WebP (lossless) written here byte by byte.
// Every picture is `kImageSide` pixels square in four quadrants: red, green / blue, white.
#pragma once

#include <SDL.h>
#include <SDL_image.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gfx/image_decoder.h"

namespace zv::testing {

using ImageBytes = std::vector<std::uint8_t>;
using Rgba8 = std::array<std::uint8_t, 4>;

inline constexpr std::uint32_t kImageSide = 16;

inline constexpr gfx::ImageFormat kImageFormats[] = {gfx::ImageFormat::Png,  gfx::ImageFormat::Jpeg,
                                                    gfx::ImageFormat::Gif,  gfx::ImageFormat::Bmp,
                                                    gfx::ImageFormat::Tiff, gfx::ImageFormat::Ico,
                                                    gfx::ImageFormat::WebP};

// A file name extension of the format (the player goes by the content, never by the name).
inline std::string image_extension(gfx::ImageFormat f) {
  std::string e(gfx::image_format_name(f));
  for (char& c : e) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return e;
}

// The colour of the quadrant pixel (x, y) lies in: red, green on top; blue, white below.
inline Rgba8 quadrant_colour(std::uint32_t x, std::uint32_t y) {
  const bool right = x >= kImageSide / 2, bottom = y >= kImageSide / 2;
  if (!bottom) return right ? Rgba8{0, 255, 0, 255} : Rgba8{255, 0, 0, 255};
  return right ? Rgba8{255, 255, 255, 255} : Rgba8{0, 0, 255, 255};
}

namespace image_detail {

inline void le16(ImageBytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void le32(ImageBytes& b, std::uint32_t v) {
  le16(b, v & 0xFFFF);
  le16(b, v >> 16);
}
inline void be16(ImageBytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
inline void be32(ImageBytes& b, std::uint32_t v) {
  be16(b, v >> 16);
  be16(b, v & 0xFFFF);
}

// An SDL stream that writes into (and may seek within) a growing buffer.
struct BufferStream {
  ImageBytes bytes;
  std::size_t at = 0;
};
inline Sint64 stream_size(SDL_RWops* rw) {
  return static_cast<Sint64>(static_cast<BufferStream*>(rw->hidden.unknown.data1)->bytes.size());
}
inline Sint64 stream_seek(SDL_RWops* rw, Sint64 offset, int whence) {
  auto* s = static_cast<BufferStream*>(rw->hidden.unknown.data1);
  const Sint64 base = whence == RW_SEEK_SET ? 0 : whence == RW_SEEK_CUR ? static_cast<Sint64>(s->at)
                                                                          : static_cast<Sint64>(s->bytes.size());
  if (base + offset < 0) return -1;
  s->at = static_cast<std::size_t>(base + offset);
  return static_cast<Sint64>(s->at);
}
inline size_t stream_read(SDL_RWops*, void*, size_t, size_t) { return 0; }
inline size_t stream_write(SDL_RWops* rw, const void* p, size_t size, size_t n) {
  auto* s = static_cast<BufferStream*>(rw->hidden.unknown.data1);
  const auto* bytes = static_cast<const std::uint8_t*>(p);
  if (s->bytes.size() < s->at + size * n) s->bytes.resize(s->at + size * n);
  std::copy(bytes, bytes + size * n, s->bytes.begin() + static_cast<std::ptrdiff_t>(s->at));
  s->at += size * n;
  return n;
}
inline int stream_close(SDL_RWops* rw) {
  SDL_FreeRW(rw);
  return 0;
}

// Writes the quadrant picture with an SDL writer (`write` gets the surface and the stream).
template <typename Write>
ImageBytes with_sdl(Write write) {
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, kImageSide, kImageSide, 32, SDL_PIXELFORMAT_RGBA32);
  if (!s) return {};
  for (std::uint32_t y = 0; y < kImageSide; ++y)
    for (std::uint32_t x = 0; x < kImageSide; ++x) {
      const Rgba8 c = quadrant_colour(x, y);
      std::copy(c.begin(), c.end(), static_cast<std::uint8_t*>(s->pixels) + y * s->pitch + x * 4);
    }
  BufferStream out;
  SDL_RWops* rw = SDL_AllocRW();
  rw->size = stream_size;
  rw->seek = stream_seek;
  rw->read = stream_read;
  rw->write = stream_write;
  rw->close = stream_close;
  rw->hidden.unknown.data1 = &out;
  const bool ok = write(s, rw);
  SDL_RWclose(rw);
  SDL_FreeSurface(s);
  return ok ? out.bytes : ImageBytes{};
}

// GIF: a four-colour palette in quadrant order, the picture as 3-bit LZW codes with a clear code
// before the table would grow a bit; interlaced, its rows come in four passes.
inline ImageBytes gif(bool interlaced = false) {
  ImageBytes b = {'G', 'I', 'F', '8', '9', 'a'};
  le16(b, kImageSide);
  le16(b, kImageSide);
  b.insert(b.end(), {0x81, 0x00, 0x00});  // global palette of 4 colours
  b.insert(b.end(), {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255});
  b.push_back(0x2C);
  le16(b, 0);
  le16(b, 0);
  le16(b, kImageSide);
  le16(b, kImageSide);
  b.push_back(interlaced ? 0x40 : 0x00);
  b.push_back(2);  // minimum code size: clear 4, end 5, codes of 3 bits
  ImageBytes codes;
  std::uint32_t acc = 0, bits = 0;
  auto put = [&](std::uint32_t code) {
    acc |= code << bits;
    bits += 3;
    while (bits >= 8) {
      codes.push_back(static_cast<std::uint8_t>(acc));
      acc >>= 8;
      bits -= 8;
    }
  };
  std::vector<std::uint32_t> rows;
  if (interlaced) {
    for (auto [start, step] : {std::pair{0u, 8u}, {4u, 8u}, {2u, 4u}, {1u, 2u}})
      for (std::uint32_t y = start; y < kImageSide; y += step) rows.push_back(y);
  } else {
    for (std::uint32_t y = 0; y < kImageSide; ++y) rows.push_back(y);
  }
  std::uint32_t run = 0;
  put(4);
  for (std::uint32_t y : rows)
    for (std::uint32_t x = 0; x < kImageSide; ++x) {
      if (run == 2) {  // the table reaches code 8 (4 bits) after three more codes
        put(4);
        run = 0;
      }
      const bool right = x >= kImageSide / 2, bottom = y >= kImageSide / 2;
      put((bottom ? 2u : 0u) + (right ? 1u : 0u));
      ++run;
    }
  put(5);
  if (bits) codes.push_back(static_cast<std::uint8_t>(acc));
  for (std::size_t i = 0; i < codes.size(); i += 255) {
    const std::size_t n = std::min<std::size_t>(255, codes.size() - i);
    b.push_back(static_cast<std::uint8_t>(n));
    b.insert(b.end(), codes.begin() + static_cast<std::ptrdiff_t>(i),
             codes.begin() + static_cast<std::ptrdiff_t>(i + n));
  }
  b.push_back(0x00);
  b.push_back(0x3B);
  return b;
}

// TIFF: little-endian, one uncompressed strip of 8-bit RGB.
inline ImageBytes tiff() {
  ImageBytes b = {'I', 'I', 42, 0};
  le32(b, 8);
  constexpr std::uint32_t kEntries = 10;
  const std::uint32_t bits_at = 8 + 2 + kEntries * 12 + 4, data_at = bits_at + 6;
  const std::uint32_t data_size = kImageSide * kImageSide * 3;
  const std::uint32_t tags[kEntries][4] = {
      {256, 3, 1, kImageSide}, {257, 3, 1, kImageSide}, {258, 3, 3, bits_at},   {259, 3, 1, 1},
      {262, 3, 1, 2},          {273, 4, 1, data_at},    {277, 3, 1, 3},         {278, 3, 1, kImageSide},
      {279, 4, 1, data_size},  {284, 3, 1, 1}};
  le16(b, kEntries);
  for (const auto& t : tags) {
    le16(b, t[0]);
    le16(b, t[1]);
    le32(b, t[2]);
    if (t[1] == 3 && t[2] == 1) {
      le16(b, t[3]);
      le16(b, 0);
    } else {
      le32(b, t[3]);
    }
  }
  le32(b, 0);
  for (int i = 0; i < 3; ++i) le16(b, 8);
  for (std::uint32_t y = 0; y < kImageSide; ++y)
    for (std::uint32_t x = 0; x < kImageSide; ++x) {
      const Rgba8 c = quadrant_colour(x, y);
      b.insert(b.end(), {c[0], c[1], c[2]});
    }
  return b;
}

// ICO: one 32-bit picture (rows from the bottom, blue-green-red-alpha) and its empty mask.
inline ImageBytes ico() {
  ImageBytes b;
  le16(b, 0);
  le16(b, 1);
  le16(b, 1);
  const std::uint32_t pixels = kImageSide * kImageSide * 4, mask = kImageSide * 4;
  b.insert(b.end(), {static_cast<std::uint8_t>(kImageSide), static_cast<std::uint8_t>(kImageSide), 0, 0});
  le16(b, 1);
  le16(b, 32);
  le32(b, 40 + pixels + mask);
  le32(b, 22);
  le32(b, 40);
  le32(b, kImageSide);
  le32(b, kImageSide * 2);
  le16(b, 1);
  le16(b, 32);
  for (int i = 0; i < 6; ++i) le32(b, i == 1 ? pixels + mask : 0);
  for (std::uint32_t row = 0; row < kImageSide; ++row) {
    const std::uint32_t y = kImageSide - 1 - row;
    for (std::uint32_t x = 0; x < kImageSide; ++x) {
      const Rgba8 c = quadrant_colour(x, y);
      b.insert(b.end(), {c[2], c[1], c[0], c[3]});
    }
  }
  b.insert(b.end(), mask, 0);
  return b;
}

// WebP, lossless: no transforms, and a two-symbol code (0 or 255) for each of red, green and blue,
// so every pixel takes three bits.
// `inverted` turns each colour channel over (0 and 255 swap): a second picture for an animation.
inline ImageBytes webp(bool inverted = false) {
  ImageBytes data;
  std::uint64_t acc = 0;
  unsigned bits = 0;
  auto put = [&](std::uint32_t value, unsigned n) {
    acc |= static_cast<std::uint64_t>(value) << bits;
    bits += n;
    while (bits >= 8) {
      data.push_back(static_cast<std::uint8_t>(acc));
      acc >>= 8;
      bits -= 8;
    }
  };
  put(0x2F, 8);
  put(kImageSide - 1, 14);
  put(kImageSide - 1, 14);
  put(0, 1);  // no alpha hint
  put(0, 3);  // version
  put(0, 1);  // no transform
  put(0, 1);  // no colour cache
  put(0, 1);  // one set of codes for the whole picture
  auto two_symbols = [&] {  // 0 (code 0) and 255 (code 1)
    put(1, 1);
    put(1, 1);
    put(0, 1);
    put(0, 1);
    put(255, 8);
  };
  two_symbols();  // green
  two_symbols();  // red
  two_symbols();  // blue
  put(1, 1);      // alpha: always 255
  put(0, 1);
  put(1, 1);
  put(255, 8);
  put(1, 1);  // distance: one symbol, never used
  put(0, 1);
  put(0, 1);
  put(0, 1);
  for (std::uint32_t y = 0; y < kImageSide; ++y)
    for (std::uint32_t x = 0; x < kImageSide; ++x) {
      const Rgba8 c = quadrant_colour(x, y);
      put((c[1] != 0) != inverted ? 1 : 0, 1);
      put((c[0] != 0) != inverted ? 1 : 0, 1);
      put((c[2] != 0) != inverted ? 1 : 0, 1);
    }
  if (bits) data.push_back(static_cast<std::uint8_t>(acc));
  ImageBytes b = {'R', 'I', 'F', 'F'};
  const std::uint32_t chunk = static_cast<std::uint32_t>(data.size());
  le32(b, 4 + 8 + chunk + (chunk & 1));
  b.insert(b.end(), {'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'});
  le32(b, chunk);
  b.insert(b.end(), data.begin(), data.end());
  if (chunk & 1) b.push_back(0);
  return b;
}

// A PNG chunk: its length, type, data and CRC.
inline void png_chunk(ImageBytes& b, const char* type, const ImageBytes& data) {
  be32(b, static_cast<std::uint32_t>(data.size()));
  const std::size_t at = b.size();
  b.insert(b.end(), type, type + 4);
  b.insert(b.end(), data.begin(), data.end());
  be32(b, static_cast<std::uint32_t>(crc32(0, b.data() + at, static_cast<uInt>(b.size() - at))));
}

// A PNG's signature and its IHDR chunk: `width` x `height`, 8 bits a sample, of `colour_type`.
inline ImageBytes png_start(std::uint32_t width, std::uint32_t height, std::uint8_t colour_type) {
  ImageBytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  ImageBytes ihdr;
  be32(ihdr, width);
  be32(ihdr, height);
  ihdr.insert(ihdr.end(), {8, colour_type, 0, 0, 0});
  png_chunk(b, "IHDR", ihdr);
  return b;
}

// The quadrant picture as an 8-bit RGB PNG written here, with `extra` chunks after IHDR.
inline ImageBytes png_with(const std::vector<std::pair<const char*, ImageBytes>>& extra) {
  ImageBytes b = png_start(kImageSide, kImageSide, 2);
  for (const auto& [type, data] : extra) png_chunk(b, type, data);
  ImageBytes raw;
  for (std::uint32_t y = 0; y < kImageSide; ++y) {
    raw.push_back(0);
    for (std::uint32_t x = 0; x < kImageSide; ++x) {
      const Rgba8 c = quadrant_colour(x, y);
      raw.insert(raw.end(), {c[0], c[1], c[2]});
    }
  }
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  ImageBytes packed(packed_size);
  compress(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()));
  packed.resize(packed_size);
  png_chunk(b, "IDAT", packed);
  png_chunk(b, "IEND", {});
  return b;
}

// A PNG with the ancillary chunks a camera or an editor leaves after IHDR: gAMA, cHRM, bKGD, tIME.
inline ImageBytes png_with_ancillary_chunks() {
  ImageBytes gama, chrm, bkgd, time;
  be32(gama, 45455);
  for (std::uint32_t v : {31270u, 32900u, 64000u, 33000u, 30000u, 60000u, 15000u, 6000u}) be32(chrm, v);
  for (int i = 0; i < 3; ++i) be16(bkgd, 0);
  be16(time, 2020);
  time.insert(time.end(), {1, 1, 0, 0, 0});
  return png_with({{"gAMA", gama}, {"cHRM", chrm}, {"bKGD", bkgd}, {"tIME", time}});
}

// An 8 x 8 PNG whose tRNS chunk claims 1 MiB: 163 bytes in all.
inline ImageBytes png_with_huge_trns() {
  ImageBytes b = png_start(8, 8, 2);
  be32(b, 1u << 20);
  b.insert(b.end(), {'t', 'R', 'N', 'S', 0, 0, 0, 0, 0, 0});
  ImageBytes raw(8 * 25, 0), packed(compressBound(8 * 25));
  uLongf packed_size = packed.size();
  compress(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()));
  packed.resize(packed_size);
  png_chunk(b, "IDAT", packed);
  png_chunk(b, "IEND", {});
  b.resize(163, 0);
  return b;
}

// A grey TIFF whose first directory gives ImageWidth and ImageLength twice: `first`, then 16 (the
// strip holds 16 x 16 pixels).
inline ImageBytes tiff_with_repeated_size(std::uint32_t first) {
  ImageBytes b = {'I', 'I', 42, 0};
  le32(b, 8);
  const std::uint32_t tags[][3] = {{256, 4, first}, {256, 4, 16}, {257, 4, first}, {257, 4, 16},
                                   {258, 3, 8},     {259, 3, 1},  {262, 3, 1},     {273, 4, 0},
                                   {277, 3, 1},     {278, 4, 16}, {279, 4, 256}};
  const std::uint32_t count = static_cast<std::uint32_t>(std::size(tags));
  const std::uint32_t data_at = 8 + 2 + count * 12 + 4;
  le16(b, count);
  for (const auto& t : tags) {
    le16(b, t[0]);
    le16(b, t[1]);
    le32(b, 1);
    const std::uint32_t v = t[0] == 273 ? data_at : t[2];
    if (t[1] == 3) {
      le16(b, v);
      le16(b, 0);
    } else {
      le32(b, v);
    }
  }
  le32(b, 0);
  for (std::uint32_t i = 0; i < 256; ++i) b.push_back(static_cast<std::uint8_t>(i));
  b.resize(5700, 0);  // the size of the file that was reported
  return b;
}

// An icon whose only picture is the quadrant PNG, as modern icons store their 256-pixel picture.
inline ImageBytes ico_with_png();

// A WebP animation of two frames: the quadrant picture, then the same turned over.
inline ImageBytes animated_webp();

}  // namespace image_detail

// The quadrant picture as a file of the given format.
inline ImageBytes image_file(gfx::ImageFormat format) {
  using namespace image_detail;
  switch (format) {
    case gfx::ImageFormat::Png:
      return with_sdl([](SDL_Surface* s, SDL_RWops* rw) { return IMG_SavePNG_RW(s, rw, 0) == 0; });
    case gfx::ImageFormat::Jpeg:
      return with_sdl([](SDL_Surface* s, SDL_RWops* rw) { return IMG_SaveJPG_RW(s, rw, 0, 95) == 0; });
    case gfx::ImageFormat::Bmp:
      return with_sdl([](SDL_Surface* s, SDL_RWops* rw) { return SDL_SaveBMP_RW(s, rw, 0) == 0; });
    case gfx::ImageFormat::Gif:
      return gif();
    case gfx::ImageFormat::Tiff:
      return tiff();
    case gfx::ImageFormat::Ico:
      return ico();
    case gfx::ImageFormat::WebP:
      return webp();
  }
  return {};
}

namespace image_detail {

// An icon holding `png` as its one picture.
inline ImageBytes ico_holding(const ImageBytes& png, std::uint8_t side) {
  ImageBytes b;
  le16(b, 0);
  le16(b, 1);
  le16(b, 1);
  b.insert(b.end(), {side, side, 0, 0});
  le16(b, 1);
  le16(b, 32);
  le32(b, static_cast<std::uint32_t>(png.size()));
  le32(b, 22);
  b.insert(b.end(), png.begin(), png.end());
  return b;
}

inline ImageBytes ico_with_png() {
  return ico_holding(image_file(gfx::ImageFormat::Png), static_cast<std::uint8_t>(kImageSide));
}

inline ImageBytes animated_webp() {
  const ImageBytes still = webp();  // RIFF, size, WEBP, then the VP8L chunk from byte 12
  const ImageBytes vp8l(still.begin() + 12, still.end());
  ImageBytes chunks;
  auto chunk = [&](const char* type, const ImageBytes& data) {
    chunks.insert(chunks.end(), type, type + 4);
    le32(chunks, static_cast<std::uint32_t>(data.size()));
    chunks.insert(chunks.end(), data.begin(), data.end());
    if (data.size() & 1) chunks.push_back(0);
  };
  auto le24 = [](ImageBytes& out, std::uint32_t v) {
    out.insert(out.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16)});
  };
  ImageBytes vp8x = {0x02 | 0x10, 0, 0, 0};  // animation, alpha
  le24(vp8x, kImageSide - 1);
  le24(vp8x, kImageSide - 1);
  chunk("VP8X", vp8x);
  ImageBytes anim;
  le32(anim, 0);  // background colour
  le16(anim, 0);  // loop forever
  chunk("ANIM", anim);
  auto frame = [&](std::uint32_t side, const ImageBytes& bitstream) {  // the VP8L chunk whole
    ImageBytes f;
    le24(f, 0);
    le24(f, 0);
    le24(f, side - 1);
    le24(f, side - 1);
    le24(f, 100);  // duration
    f.push_back(0);
    f.insert(f.end(), bitstream.begin(), bitstream.end());
    chunk("ANMF", f);
  };
  frame(kImageSide, vp8l);
  const ImageBytes second = webp(true);
  frame(kImageSide, ImageBytes(second.begin() + 12, second.end()));
  ImageBytes b = {'R', 'I', 'F', 'F'};
  le32(b, static_cast<std::uint32_t>(4 + chunks.size()));
  b.insert(b.end(), {'W', 'E', 'B', 'P'});
  b.insert(b.end(), chunks.begin(), chunks.end());
  return b;
}

}  // namespace image_detail

namespace image_detail {

// A PNG of one grey pixel with `chunks` compressed text chunks before its picture, each `text_bytes`
// of text that packs about 1,000:1: `kind` is "zTXt", or "iTXt" with its compressed flag set. A
// reader that kept its texts would hold chunks x text_bytes.
inline ImageBytes png_with_packed_texts(const char* kind, std::size_t chunks, std::size_t text_bytes) {
  const std::string text(text_bytes, 'a');
  uLongf packed_size = compressBound(static_cast<uLong>(text.size()));
  ImageBytes packed(packed_size);
  compress2(packed.data(), &packed_size, reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()),
            Z_BEST_COMPRESSION);
  packed.resize(packed_size);
  ImageBytes data = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0};  // the keyword
  if (std::string_view(kind) == "iTXt") data.insert(data.end(), {1, 0, 0, 0});  // compressed; no language or key
  else data.push_back(0);                                                      // the compression method
  data.insert(data.end(), packed.begin(), packed.end());
  ImageBytes b = png_start(1, 1, 0);
  for (std::size_t i = 0; i < chunks; ++i) png_chunk(b, kind, data);
  const ImageBytes raw = {0, 0x80};
  uLongf pixel_size = compressBound(2);
  ImageBytes pixel(pixel_size);
  compress(pixel.data(), &pixel_size, raw.data(), 2);
  pixel.resize(pixel_size);
  png_chunk(b, "IDAT", pixel);
  png_chunk(b, "IEND", {});
  return b;
}


// A 16 x 16 grey TIFF, Deflate-compressed, in one tile of `tile` x `tile` pixels whose width and length
// are written as signed SHORTs: its tile holds the Deflate of `zero_bytes` zero samples (the whole
// tile's, or fewer: the tile is then cut short, which only a reader that gets that far sees), padded
// to a 500th of the tile so that the tile's size looks plausible to a reader that checks it.
inline ImageBytes tiff_in_one_signed_tile(std::uint32_t tile, std::uint64_t zero_bytes) {
  ImageBytes packed;
  {
    z_stream z{};
    deflateInit(&z, Z_BEST_SPEED);
    const ImageBytes zeros(1 << 20, 0);
    std::vector<std::uint8_t> out(1 << 16);
    for (std::uint64_t left = zero_bytes;;) {
      const std::uint64_t n = std::min<std::uint64_t>(left, zeros.size());
      left -= n;
      z.next_in = const_cast<Bytef*>(zeros.data());
      z.avail_in = static_cast<uInt>(n);
      const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
      int rc = Z_OK;
      do {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        rc = deflate(&z, flush);
        packed.insert(packed.end(), out.data(), out.data() + (out.size() - z.avail_out));
      } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
      if (left == 0) break;
    }
    deflateEnd(&z);
    packed.resize(std::max<std::uint64_t>(packed.size(), std::uint64_t{tile} * tile / 500), 0);
  }
  ImageBytes b = {'I', 'I', 42, 0};
  le32(b, 8);
  constexpr std::uint32_t kEntries = 10;
  const std::uint32_t data_at = 8 + 2 + kEntries * 12 + 4;
  const std::uint32_t tags[kEntries][3] = {{256, 3, 16},      {257, 3, 16},  {258, 3, 8},  {259, 3, 8},
                                           {262, 3, 1},       {277, 3, 1},   {322, 8, tile}, {323, 8, tile},
                                           {324, 4, data_at}, {325, 4, static_cast<std::uint32_t>(packed.size())}};
  le16(b, kEntries);
  for (const auto& t : tags) {
    le16(b, t[0]);
    le16(b, t[1]);
    le32(b, 1);
    if (t[1] == 4) {
      le32(b, t[2]);
    } else {
      le16(b, t[2]);
      le16(b, 0);
    }
  }
  le32(b, 0);
  b.insert(b.end(), packed.begin(), packed.end());
  return b;
}

// WebP files of any shape, built from their chunks. A picture of one colour costs a few bytes
// whatever its size (one-symbol codes take no bits a pixel), so large canvases and many frames make
// small files.
namespace webp_files {

inline void le24(ImageBytes& b, std::uint32_t v) {
  b.insert(b.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16)});
}

// A chunk: its type, size, data and the pad byte of an odd size.
inline ImageBytes chunk(const char* type, const ImageBytes& data) {
  ImageBytes b(type, type + 4);
  le32(b, static_cast<std::uint32_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  if (data.size() & 1) b.push_back(0);
  return b;
}

// The VP8L chunk of a w x h picture all of one colour (opaque).
inline ImageBytes lossless(std::uint32_t w, std::uint32_t h, Rgba8 colour = {255, 255, 255, 255}) {
  ImageBytes data;
  std::uint64_t acc = 0;
  unsigned bits = 0;
  auto put = [&](std::uint32_t value, unsigned n) {
    acc |= static_cast<std::uint64_t>(value) << bits;
    bits += n;
    for (; bits >= 8; bits -= 8, acc >>= 8) data.push_back(static_cast<std::uint8_t>(acc));
  };
  put(0x2F, 8);
  put(w - 1, 14);
  put(h - 1, 14);
  put(0, 1);  // no alpha hint
  put(0, 3);  // version
  put(0, 3);  // no transform, no colour cache, one set of codes
  for (std::uint8_t symbol : {colour[1], colour[0], colour[2], colour[3], std::uint8_t{0}}) {
    put(1, 1);  // a simple code of one 8-bit symbol: green, red, blue, alpha, distance
    put(0, 1);
    put(1, 1);
    put(symbol, 8);
  }
  if (bits) data.push_back(static_cast<std::uint8_t>(acc));
  return chunk("VP8L", data);
}

inline ImageBytes vp8x(bool animation, std::uint32_t w, std::uint32_t h) {
  ImageBytes d = {static_cast<std::uint8_t>(animation ? 0x12 : 0), 0, 0, 0};  // animation with alpha
  le24(d, w - 1);
  le24(d, h - 1);
  return chunk("VP8X", d);
}

inline ImageBytes anim() { return chunk("ANIM", ImageBytes(6, 0)); }

// A frame at (x, y) (even numbers) of the picture `bitstream` (its chunks), blended or not.
inline ImageBytes frame(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, const ImageBytes& bitstream,
                        bool blend = true) {
  ImageBytes f;
  le24(f, x / 2);
  le24(f, y / 2);
  le24(f, w - 1);
  le24(f, h - 1);
  le24(f, 100);
  f.push_back(blend ? 0 : 2);
  f.insert(f.end(), bitstream.begin(), bitstream.end());
  return chunk("ANMF", f);
}

// The RIFF file around the chunks.
inline ImageBytes file(const std::vector<ImageBytes>& chunks) {
  ImageBytes body = {'W', 'E', 'B', 'P'};
  for (const ImageBytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
  ImageBytes b = {'R', 'I', 'F', 'F'};
  le32(b, static_cast<std::uint32_t>(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// An animation whose canvas and first frame give their sizes twice: two VP8X chunks, the second of
// another canvas, and a first frame holding two bitstreams of other sizes.
inline ImageBytes repeating_size_tags() {
  const ImageBytes small = lossless(2, 2, {255, 0, 0, 255});
  ImageBytes two = small;
  const ImageBytes big = lossless(6, 6);
  two.insert(two.end(), big.begin(), big.end());
  return file({vp8x(true, 8, 8), vp8x(true, 4000, 4000), anim(), frame(2, 2, 2, 2, two), frame(0, 0, 8, 8, lossless(8, 8))});
}

}  // namespace webp_files

}  // namespace image_detail

// Files shaped like the ones that used to freeze or flood: seeds for the cut-off and fuzz tests.
inline std::vector<ImageBytes> awkward_image_files() {
  using namespace image_detail;
  return {png_with_ancillary_chunks(), png_with_huge_trns(), tiff_with_repeated_size(28000), ico_with_png(),
          animated_webp(), webp_files::repeating_size_tags()};
}

}  // namespace zv::testing
