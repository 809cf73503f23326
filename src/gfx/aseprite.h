// Aseprite files as sprite sheets: the reader composes every frame of a file (visible layers from the
// bottom up, blended normally with the layer's and the cel's opacity; other blend modes draw as normal)
// and lays the frames out side by side in one RGBA image. The file is untrusted: every size it claims
// is checked against the bytes that are there and against the image limits before anything is
// allocated or inflated, and the records it keeps and the drawing it does are counted and bounded, so
// that a file that fits the file-size cap costs at most about a second and a few hundred megabytes.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace zv::gfx {

struct AsepriteSheet {
  std::uint32_t canvas_width = 0, canvas_height = 0;
  std::uint32_t frames = 0;
  // RGBA rows from the top, (canvas_width * frames) by canvas_height; frame i starts at column
  // i * canvas_width. Empty when the file has no frames, and when no cel draws on the canvas: the
  // sheet is then fully transparent (`blank`) and is never built.
  std::vector<std::uint8_t> rgba;
  bool blank = false;

  std::uint32_t sheet_width() const { return canvas_width * frames; }
};

// The most cels and layers a file may have, together (each is a record the reader keeps).
inline constexpr std::uint64_t kAsepriteMaxRecords = std::uint64_t{1} << 20;
// The most pixels the reader may draw and inflate to make a sheet: each cel's pixels drawn into each
// frame that shows it, plus the pixels of each compressed cel inflated. 8 full layers over the
// largest sheet; some seconds of work at most.
inline constexpr std::uint64_t kAsepriteMaxDrawnPixels = std::uint64_t{1} << 29;

struct AsepriteLimits {
  std::uint64_t records = kAsepriteMaxRecords;
  std::uint64_t drawn_pixels = kAsepriteMaxDrawnPixels;
};

// Every failure of the reader, as a load reports it, starts with this text, so that the statement
// that asked for the load tells a fault of the file from a refusal of the engine.
inline constexpr std::string_view kAsepriteParseFailure = "Cannot parse ASE file: ";

// What the file's 128-byte header says, checked as the reader checks it (the depth, a canvas for a
// file with frames, the sheet's size against the image limits).
struct AsepriteHeader {
  std::uint32_t canvas_width = 0, canvas_height = 0;
  std::uint32_t frames = 0;
  std::uint64_t sheet_width() const { return std::uint64_t{canvas_width} * frames; }
};
Result<AsepriteHeader> read_aseprite_header(std::span<const std::uint8_t> bytes);

// Reads the whole file. The error text says what is wrong with it. `stop`, when given, is looked at
// throughout: once it is set the read ends soon with an error.
Result<AsepriteSheet> read_aseprite_sheet(std::span<const std::uint8_t> bytes, const AsepriteLimits& limits = {},
                                          const std::atomic<bool>* stop = nullptr);

// A PNG file of an RGBA image (width * height * 4 bytes, rows from the top).
Result<std::vector<std::uint8_t>> encode_png_rgba(std::uint32_t width, std::uint32_t height,
                                                  std::span<const std::uint8_t> rgba);
// A PNG file of a fully transparent image, made without an image in memory (one bit a pixel).
Result<std::vector<std::uint8_t>> encode_blank_png(std::uint32_t width, std::uint32_t height);

}  // namespace zv::gfx
