// Writes small Aseprite files for the tests: a header, layer and palette chunks in the first frame,
// and raw, compressed or linked image cels. Fields a hostile file would lie about can be overridden.
#pragma once

#include <zlib.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zv::gfx::ase_testing {

enum class CelKind { Raw, Compressed, Linked };

struct LayerSpec {
  std::uint16_t flags = 1;  // visible
  std::uint16_t type = 0;   // 0 image, 1 group
  std::uint16_t level = 0;
  std::uint8_t opacity = 255;
  std::string name = "Layer";
};

struct CelSpec {
  std::uint32_t frame = 0;
  std::uint16_t layer = 0;
  std::int16_t x = 0, y = 0;
  std::uint8_t opacity = 255;
  CelKind kind = CelKind::Raw;
  std::uint16_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;                 // width * height * bytes per pixel
  std::uint16_t link = 0;                           // linked cels: the frame shown
  std::optional<std::vector<std::uint8_t>> stream;  // compressed cels: this instead of the pixels' stream
};

struct AseSpec {
  std::uint16_t width = 16, height = 16;
  std::uint16_t depth = 32;
  std::uint32_t frames = 1;
  std::optional<std::uint16_t> claimed_frames;  // the header's frame count, when it lies
  std::uint32_t flags = 1;                      // layer opacity valid
  std::uint8_t transparent_index = 0;
  std::vector<LayerSpec> layers{LayerSpec{}};
  std::vector<std::array<std::uint8_t, 4>> palette;  // indexed files
  std::vector<CelSpec> cels;
};

inline void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
inline void put_chunk(std::vector<std::uint8_t>& out, std::uint16_t type,
                      const std::vector<std::uint8_t>& data) {
  put32(out, static_cast<std::uint32_t>(data.size() + 6));
  put16(out, type);
  out.insert(out.end(), data.begin(), data.end());
}

inline std::vector<std::uint8_t> deflate_bytes(const std::vector<std::uint8_t>& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> out(size);
  compress(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
  out.resize(size);
  return out;
}

inline std::vector<std::uint8_t> write_aseprite(const AseSpec& spec) {
  std::vector<std::uint8_t> file;
  put32(file, 0);  // file size, filled in at the end
  put16(file, 0xA5E0);
  put16(file, spec.claimed_frames.value_or(static_cast<std::uint16_t>(spec.frames)));
  put16(file, spec.width);
  put16(file, spec.height);
  put16(file, spec.depth);
  put32(file, spec.flags);
  put16(file, 100);
  put32(file, 0);
  put32(file, 0);
  file.push_back(spec.transparent_index);
  file.insert(file.end(), 3, 0);
  put16(file, static_cast<std::uint32_t>(spec.palette.size()));
  file.push_back(1);
  file.push_back(1);
  file.resize(128, 0);

  for (std::uint32_t f = 0; f < spec.frames; ++f) {
    std::vector<std::uint8_t> chunks;
    std::uint32_t count = 0;
    if (f == 0) {
      if (!spec.palette.empty()) {
        std::vector<std::uint8_t> d;
        put32(d, static_cast<std::uint32_t>(spec.palette.size()));
        put32(d, 0);
        put32(d, static_cast<std::uint32_t>(spec.palette.size() - 1));
        d.insert(d.end(), 8, 0);
        for (const auto& c : spec.palette) {
          put16(d, 0);
          d.insert(d.end(), c.begin(), c.end());
        }
        put_chunk(chunks, 0x2019, d);
        ++count;
      }
      for (const auto& l : spec.layers) {
        std::vector<std::uint8_t> d;
        put16(d, l.flags);
        put16(d, l.type);
        put16(d, l.level);
        put16(d, 0);
        put16(d, 0);
        put16(d, 0);  // normal blending
        d.push_back(l.opacity);
        d.insert(d.end(), 3, 0);
        put16(d, static_cast<std::uint32_t>(l.name.size()));
        d.insert(d.end(), l.name.begin(), l.name.end());
        put_chunk(chunks, 0x2004, d);
        ++count;
      }
    }
    for (const auto& c : spec.cels) {
      if (c.frame != f) continue;
      std::vector<std::uint8_t> d;
      put16(d, c.layer);
      put16(d, static_cast<std::uint16_t>(c.x));
      put16(d, static_cast<std::uint16_t>(c.y));
      d.push_back(c.opacity);
      put16(d, c.kind == CelKind::Raw ? 0 : c.kind == CelKind::Linked ? 1 : 2);
      put16(d, 0);
      d.insert(d.end(), 5, 0);
      if (c.kind == CelKind::Linked) {
        put16(d, c.link);
      } else {
        put16(d, c.width);
        put16(d, c.height);
        const auto body = c.kind == CelKind::Raw ? c.pixels : c.stream.value_or(deflate_bytes(c.pixels));
        d.insert(d.end(), body.begin(), body.end());
      }
      put_chunk(chunks, 0x2005, d);
      ++count;
    }
    put32(file, static_cast<std::uint32_t>(chunks.size() + 16));
    put16(file, 0xF1FA);
    put16(file, count > 0xFFFF ? 0xFFFF : count);
    put16(file, 100);
    file.insert(file.end(), 2, 0);
    put32(file, count);
    file.insert(file.end(), chunks.begin(), chunks.end());
  }
  const auto size = static_cast<std::uint32_t>(file.size());
  for (int i = 0; i < 4; ++i) file[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (8 * i));
  return file;
}

// The RGBA pixel of frame `f` at (x, y) of the test pattern: each frame has its own colour ramp, and
// the pixels of the last column are half transparent.
inline std::array<std::uint8_t, 4> pattern_pixel(std::uint32_t f, std::uint32_t x, std::uint32_t y,
                                                 std::uint32_t width) {
  return {static_cast<std::uint8_t>(40 * f + x), static_cast<std::uint8_t>(10 * y),
          static_cast<std::uint8_t>(200 - 30 * f), static_cast<std::uint8_t>(x + 1 == width ? 128 : 255)};
}

// A file of `frames` frames of the test pattern on one layer, in RGBA, one cel per frame.
inline AseSpec pattern_spec(std::uint32_t frames, std::uint16_t w, std::uint16_t h, CelKind kind) {
  AseSpec spec;
  spec.width = w;
  spec.height = h;
  spec.frames = frames;
  for (std::uint32_t f = 0; f < frames; ++f) {
    CelSpec c;
    c.frame = f;
    c.kind = kind;
    c.width = w;
    c.height = h;
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) {
        const auto p = pattern_pixel(f, x, y, w);
        c.pixels.insert(c.pixels.end(), p.begin(), p.end());
      }
    spec.cels.push_back(std::move(c));
  }
  return spec;
}

// One compressed cel of `cel_w` x `cel_h` opaque black pixels in frame 0, shown by a linked cel
// in each of the other frames of a `canvas_w` x `canvas_h` canvas.
inline std::vector<std::uint8_t> linked_cels_file(std::uint32_t frames, std::uint16_t canvas_w, std::uint16_t canvas_h,
                                           std::uint16_t cel_w, std::uint16_t cel_h) {
  AseSpec s;
  s.width = canvas_w;
  s.height = canvas_h;
  s.frames = frames;
  CelSpec image;
  image.kind = CelKind::Compressed;
  image.width = cel_w;
  image.height = cel_h;
  std::vector<std::uint8_t> pixels(std::size_t{cel_w} * cel_h * 4, 0);
  for (std::size_t i = 0; i < pixels.size(); i += 4) pixels[i + 3] = 255;  // opaque black
  image.stream = deflate_bytes(pixels);
  s.cels.push_back(image);
  for (std::uint32_t f = 1; f < frames; ++f) {
    CelSpec link;
    link.frame = f;
    link.kind = CelKind::Linked;
    link.link = 0;
    s.cels.push_back(link);
  }
  return write_aseprite(s);
}

}  // namespace zv::gfx::ase_testing
