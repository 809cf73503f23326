// The Aseprite reader: frames laid out side by side, colour depths, layers and blending, and files that
// lie about their sizes.
#include "gfx/aseprite.h"

#include <gtest/gtest.h>
#include <png.h>

#include <atomic>
#include <chrono>
#include <cstring>

#include "gfx/aseprite_writer.h"
#include "support/bounded.h"
#include "support/fuzz_mutator.h"

namespace zv::gfx {
namespace {

using namespace ase_testing;
using Px = std::array<std::uint8_t, 4>;

Px sheet_px(const AsepriteSheet& s, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (static_cast<std::size_t>(y) * s.sheet_width() + x) * 4;
  return {s.rgba[at], s.rgba[at + 1], s.rgba[at + 2], s.rgba[at + 3]};
}

// Every pixel of every frame equals the pattern.
void expect_pattern_sheet(const AsepriteSheet& s, std::uint32_t frames, std::uint32_t w, std::uint32_t h) {
  ASSERT_EQ(s.frames, frames);
  ASSERT_EQ(s.canvas_width, w);
  ASSERT_EQ(s.canvas_height, h);
  ASSERT_EQ(s.rgba.size(), std::size_t{w} * frames * h * 4);
  for (std::uint32_t f = 0; f < frames; ++f)
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x)
        ASSERT_EQ(sheet_px(s, f * w + x, y), pattern_pixel(f, x, y, w))
            << "frame " << f << " at " << x << "," << y;
}

// The RGBA pixels of a PNG file that must be `w` x `h`; empty when it cannot be read or has another size.
std::vector<std::uint8_t> read_png_rgba(const std::vector<std::uint8_t>& png, std::uint32_t w, std::uint32_t h) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return {};
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> back(PNG_IMAGE_SIZE(image), 0xAB);
  if (image.width != w || image.height != h || !png_image_finish_read(&image, nullptr, back.data(), 0, nullptr)) {
    png_image_free(&image);
    return {};
  }
  return back;
}

TEST(AsepriteReader, FramesLieSideBySideInTheSheet) {
  for (auto kind : {CelKind::Raw, CelKind::Compressed}) {
    auto sheet = read_aseprite_sheet(write_aseprite(pattern_spec(4, 16, 16, kind)));
    ASSERT_TRUE(sheet.ok()) << sheet.error();
    EXPECT_EQ(sheet->sheet_width(), 64u);
    expect_pattern_sheet(*sheet, 4, 16, 16);
  }
}

// Indexed colour through the palette (the transparent index clear except on a background layer) and
// grayscale with its alpha.
TEST(AsepriteReader, IndexedAndGrayscalePixels) {
  AseSpec indexed;
  indexed.width = 4;
  indexed.height = 1;
  indexed.depth = 8;
  indexed.transparent_index = 0;
  indexed.palette = {{9, 9, 9, 255}, {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 128}};
  indexed.cels.push_back(CelSpec{0, 0, 0, 0, 255, CelKind::Compressed, 4, 1, {0, 1, 2, 3}, 0, {}});
  auto s = read_aseprite_sheet(write_aseprite(indexed));
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(sheet_px(*s, 0, 0), (Px{0, 0, 0, 0}));
  EXPECT_EQ(sheet_px(*s, 1, 0), (Px{255, 0, 0, 255}));
  EXPECT_EQ(sheet_px(*s, 2, 0), (Px{0, 255, 0, 255}));
  EXPECT_EQ(sheet_px(*s, 3, 0), (Px{0, 0, 255, 128}));

  indexed.layers[0].flags = 1 | 8;  // a background layer draws index 0 too
  s = read_aseprite_sheet(write_aseprite(indexed));
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(sheet_px(*s, 0, 0), (Px{9, 9, 9, 255}));

  AseSpec gray;
  gray.width = 2;
  gray.height = 1;
  gray.depth = 16;
  gray.cels.push_back(CelSpec{0, 0, 0, 0, 255, CelKind::Raw, 2, 1, {77, 255, 200, 0}, 0, {}});
  s = read_aseprite_sheet(write_aseprite(gray));
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(sheet_px(*s, 0, 0), (Px{77, 77, 77, 255}));
  EXPECT_EQ(sheet_px(*s, 1, 0), (Px{0, 0, 0, 0}));
}

// The 4-frame file in indexed form: each pixel's index reaches the sheet as its palette colour.
TEST(AsepriteReader, IndexedSheetEqualsItsFrames) {
  AseSpec spec;
  spec.width = 16;
  spec.height = 16;
  spec.depth = 8;
  spec.frames = 4;
  spec.transparent_index = 255;
  for (std::uint32_t i = 0; i < 255; ++i)
    spec.palette.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), 7, 255});
  auto index_at = [](std::uint32_t f, std::uint32_t x, std::uint32_t y) {
    return static_cast<std::uint8_t>((y * 16 + x + f * 16) % 255);
  };
  for (std::uint32_t f = 0; f < 4; ++f) {
    CelSpec c;
    c.frame = f;
    c.kind = f % 2 ? CelKind::Compressed : CelKind::Raw;
    c.width = c.height = 16;
    for (std::uint32_t y = 0; y < 16; ++y)
      for (std::uint32_t x = 0; x < 16; ++x) c.pixels.push_back(index_at(f, x, y));
    spec.cels.push_back(std::move(c));
  }
  auto s = read_aseprite_sheet(write_aseprite(spec));
  ASSERT_TRUE(s.ok()) << s.error();
  ASSERT_EQ(s->sheet_width(), 64u);
  for (std::uint32_t f = 0; f < 4; ++f)
    for (std::uint32_t y = 0; y < 16; ++y)
      for (std::uint32_t x = 0; x < 16; ++x) {
        const std::uint8_t i = index_at(f, x, y);
        ASSERT_EQ(sheet_px(*s, f * 16 + x, y), (Px{i, static_cast<std::uint8_t>(255 - i), 7, 255}));
      }
}

// Layers draw bottom to top; hidden layers and layers in a hidden group are left out; a layer's and a
// cel's opacity scale the pixel's alpha; a linked cel shows the image of the frame it names; cels
// sticking out of the canvas are cut.
TEST(AsepriteReader, LayersOpacityLinksAndClipping) {
  AseSpec spec;
  spec.width = 4;
  spec.height = 2;
  spec.frames = 2;
  spec.layers = {LayerSpec{1, 0, 0, 255, "bottom"}, LayerSpec{1, 0, 0, 128, "half"},
                 LayerSpec{0, 0, 0, 255, "hidden"}, LayerSpec{0, 1, 0, 255, "closed group"},
                 LayerSpec{1, 0, 1, 255, "inside"}, LayerSpec{1, 0, 0, 255, "top"}};
  auto solid = [](std::uint16_t w, std::uint16_t h, Px c) {
    std::vector<std::uint8_t> px;
    for (int i = 0; i < w * h; ++i) px.insert(px.end(), c.begin(), c.end());
    return px;
  };
  const Px blue{0, 0, 255, 255}, red{255, 0, 0, 255}, green{0, 255, 0, 255}, white{255, 255, 255, 255};
  // Frame 0: blue everywhere; red at half layer opacity over it; hidden ones would paint green.
  spec.cels.push_back(CelSpec{0, 0, 0, 0, 255, CelKind::Raw, 4, 2, solid(4, 2, blue), 0, {}});
  spec.cels.push_back(CelSpec{0, 1, 0, 0, 255, CelKind::Raw, 2, 1, solid(2, 1, red), 0, {}});
  spec.cels.push_back(CelSpec{0, 2, 0, 0, 255, CelKind::Raw, 4, 2, solid(4, 2, green), 0, {}});
  spec.cels.push_back(CelSpec{0, 4, 0, 0, 255, CelKind::Raw, 4, 2, solid(4, 2, green), 0, {}});
  // The top layer: a white 3x3 cel placed at (2, 1), so only its top-left 2x1 corner is on the canvas,
  // and a cel opacity of 0 on frame 1's own white cel.
  spec.cels.push_back(CelSpec{0, 5, 2, 1, 255, CelKind::Compressed, 3, 3, solid(3, 3, white), 0, {}});
  // Frame 1: the bottom layer links to frame 0.
  spec.cels.push_back(CelSpec{1, 0, 0, 0, 255, CelKind::Linked, 0, 0, {}, 0, {}});
  spec.cels.push_back(CelSpec{1, 5, -1, -1, 0, CelKind::Raw, 4, 2, solid(4, 2, white), 0, {}});

  auto s = read_aseprite_sheet(write_aseprite(spec));
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(sheet_px(*s, 0, 0), (Px{128, 0, 127, 255}));  // red at alpha 128 over blue
  EXPECT_EQ(sheet_px(*s, 1, 1), blue);
  EXPECT_EQ(sheet_px(*s, 2, 0), blue);
  EXPECT_EQ(sheet_px(*s, 2, 1), white);
  EXPECT_EQ(sheet_px(*s, 3, 1), white);
  // Frame 1 shows frame 0's bottom cel and nothing of its transparent top cel.
  for (std::uint32_t y = 0; y < 2; ++y)
    for (std::uint32_t x = 0; x < 4; ++x) EXPECT_EQ(sheet_px(*s, 4 + x, y), blue) << x << "," << y;

  spec.flags = 0;  // layer opacity not valid: the half layer draws fully
  s = read_aseprite_sheet(write_aseprite(spec));
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(sheet_px(*s, 0, 0), red);
}

// A layer has one cel per frame: a second cel of the same layer and frame is left out, and so is a cel
// of a layer the file never declared.
TEST(AsepriteReader, OneCelPerLayerAndFrame) {
  AseSpec spec;
  spec.width = 1;
  spec.height = 1;
  spec.cels.push_back(CelSpec{0, 0, 0, 0, 255, CelKind::Raw, 1, 1, {255, 0, 0, 255}, 0, {}});
  spec.cels.push_back(CelSpec{0, 0, 0, 0, 255, CelKind::Raw, 1, 1, {0, 255, 0, 255}, 0, {}});
  spec.cels.push_back(CelSpec{0, 7, 0, 0, 255, CelKind::Raw, 1, 1, {0, 0, 255, 255}, 0, {}});
  auto s = read_aseprite_sheet(write_aseprite(spec));
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(sheet_px(*s, 0, 0), (Px{255, 0, 0, 255}));
}

TEST(AsepriteReader, FileWithoutFramesGivesAnEmptySheet) {
  auto s = read_aseprite_sheet(write_aseprite(pattern_spec(0, 16, 16, CelKind::Raw)));
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->frames, 0u);
  EXPECT_TRUE(s->rgba.empty());
}

// Files that claim more than they hold, or more than an image may be, are refused with a reason and
// nothing is allocated for the claim.
TEST(AsepriteReader, HostileFilesAreRefused) {
  struct Case {
    std::string what;
    std::vector<std::uint8_t> file;
    std::string error;
  };
  std::vector<Case> cases;
  {
    AseSpec s;
    s.width = s.height = 65535;
    cases.push_back({"huge canvas", write_aseprite(s), "sprite sheet too large: image size 65535x65535"});
  }
  {
    AseSpec s = pattern_spec(1, 16, 16, CelKind::Raw);
    s.claimed_frames = 65535;
    cases.push_back({"65535 frames", write_aseprite(s), "sprite sheet too large: image size 1048560x16"});
    s.width = s.height = 1;
    s.cels.clear();
    cases.push_back({"65535 frames of one pixel", write_aseprite(s), "sprite sheet too large"});
    s.claimed_frames = 3;
    cases.push_back({"frames missing", write_aseprite(s), "frame 1 runs past the end of the file"});
  }
  {
    AseSpec s = pattern_spec(1, 16, 16, CelKind::Raw);
    s.cels[0].pixels.resize(100);
    cases.push_back({"raw cel claims more bytes", write_aseprite(s),
                     "cel of frame 0 claims 1024 bytes of pixels but its chunk holds 100"});
  }
  {
    AseSpec s = pattern_spec(1, 16, 16, CelKind::Compressed);
    auto stream = deflate_bytes(s.cels[0].pixels);
    stream.resize(stream.size() / 2);
    s.cels[0].stream = stream;
    cases.push_back({"compressed cel cut short", write_aseprite(s), "run past the end of its chunk"});
    s.cels[0].stream = deflate_bytes(std::vector<std::uint8_t>(100, 7));
    cases.push_back({"compressed cel with too few pixels", write_aseprite(s), "end early"});
    s.cels[0].stream = std::vector<std::uint8_t>(64, 0xEE);
    cases.push_back({"damaged stream", write_aseprite(s), "are damaged"});
  }
  {
    auto file = write_aseprite(pattern_spec(2, 8, 8, CelKind::Raw));
    cases.push_back({"truncated chunk", std::vector<std::uint8_t>(file.begin(), file.end() - 40),
                     "frame 1 runs past the end of the file"});
    // The frame's size still fits, but its chunk claims more than the frame holds.
    auto bad_chunk = write_aseprite(pattern_spec(1, 8, 8, CelKind::Raw));
    bad_chunk[128 + 16] = 0xFF;
    bad_chunk[128 + 17] = 0xFF;
    cases.push_back(
        {"chunk longer than its frame", bad_chunk, "a chunk of frame 0 runs past the end of its frame"});
    auto bad_magic = file;
    bad_magic[4] = 0;
    cases.push_back({"bad magic", bad_magic, "not an Aseprite file"});
    cases.push_back({"header cut", std::vector<std::uint8_t>(file.begin(), file.begin() + 100),
                     "file is too short for its header (100 bytes)"});
    auto depth = file;
    depth[12] = 24;
    cases.push_back({"odd depth", depth, "unsupported colour depth 24"});
  }
  for (const auto& c : cases) {
    auto s = read_aseprite_sheet(c.file);
    ASSERT_FALSE(s.ok()) << c.what;
    EXPECT_NE(s.error().find(c.error), std::string::npos) << c.what << ": " << s.error();
  }
}

// Every cut of a small file, raw and compressed cels and several frames: each is refused with the
// reader's own reason, none is read as a sheet and none runs long.
TEST(AsepriteReader, EveryCutIsRefused) {
  for (CelKind kind : {CelKind::Raw, CelKind::Compressed}) {
    const auto file = write_aseprite(pattern_spec(3, 8, 8, kind));
    for (std::size_t keep = 0; keep < file.size(); ++keep) {
      auto s = read_aseprite_sheet(std::vector<std::uint8_t>(file.begin(), file.begin() + keep));
      ASSERT_FALSE(s.ok()) << "cut to " << keep << " of " << file.size();
    }
  }
}

TEST(AsepriteReader, SheetEncodesAsPng) {
  auto s = read_aseprite_sheet(write_aseprite(pattern_spec(3, 5, 7, CelKind::Compressed)));
  ASSERT_TRUE(s.ok()) << s.error();
  auto png = encode_png_rgba(s->sheet_width(), s->canvas_height, s->rgba);
  ASSERT_TRUE(png.ok()) << png.error();
  EXPECT_EQ(read_png_rgba(*png, 15, 7), s->rgba);
  EXPECT_FALSE(encode_png_rgba(2, 2, std::vector<std::uint8_t>(3)).ok());
}

// Shapes that once took minutes or hundreds of megabytes from a few kilobytes.
TEST(AsepriteReader, HostileShapesStayWithinTimeAndMemory) {
  AseSpec empty;
  empty.width = empty.height = 8192;
  AseSpec outside = pattern_spec(1, 16, 16, CelKind::Raw);
  outside.width = outside.height = 8192;
  outside.cels[0].x = -100;  // the only cel lies left of the canvas
  const struct Shape {
    const char* what;
    std::vector<std::uint8_t> file;
    bool blank;
  } shapes[] = {
      // 16 MB of pixels behind 16 KB of stream, shown in 1,024 frames: inflated once, not 1,024 times.
      {"a compressed cel linked by every frame", linked_cels_file(1024, 4, 256, 16384, 256), false},
      {"an empty 8192 x 8192 canvas", write_aseprite(empty), true},
      {"a canvas whose only cel lies outside it", write_aseprite(outside), true},
  };
  for (const Shape& s : shapes) {
    EXPECT_LT(s.file.size(), 64u * 1024) << s.what;
    auto load = [&]() -> bool {
      auto sheet = read_aseprite_sheet(s.file);
      if (!sheet.ok() || sheet->blank != s.blank) return false;
      auto png = sheet->blank ? encode_blank_png(sheet->sheet_width(), sheet->canvas_height)
                              : encode_png_rgba(sheet->sheet_width(), sheet->canvas_height, sheet->rgba);
      return png.ok();
    };
    // The sheet of the linked cels is 16 MB; the blank canvases are never built (256 MB each).
    const auto run = ::zv::testing::run_bounded(load, 96, 5);
    EXPECT_TRUE(run.finished) << s.what << ": " << run.why;
    RecordProperty(s.what, std::to_string(run.seconds) + " s, " + std::to_string(run.peak_kib) + " KiB");
  }

  // What the linked frames show is still the cel: black over the whole canvas in every frame.
  auto linked = read_aseprite_sheet(linked_cels_file(8, 4, 4, 64, 8));
  ASSERT_TRUE(linked.ok()) << linked.error();
  for (std::uint32_t x = 0; x < linked->sheet_width(); ++x)
    for (std::uint32_t y = 0; y < 4; ++y) ASSERT_EQ(sheet_px(*linked, x, y), (Px{0, 0, 0, 255})) << x << "," << y;

  // The blank sheet's picture is the canvas's size and wholly transparent.
  auto blank = read_aseprite_sheet(write_aseprite(empty));
  ASSERT_TRUE(blank.ok());
  EXPECT_TRUE(blank->rgba.empty());
  auto small = encode_blank_png(3, 2);
  ASSERT_TRUE(small.ok()) << small.error();
  EXPECT_EQ(read_png_rgba(*small, 3, 2), std::vector<std::uint8_t>(24, 0));
}

// `layers` visible layers, each with one compressed cel of `cel_w` x `cel_h` half-transparent pixels
// at the canvas's corner in frame 0, shown by a linked cel in each later frame: every layer is
// blended over the one below in every frame.
AseSpec blended_layers_spec(std::uint16_t layers, std::uint32_t frames, std::uint16_t canvas_w, std::uint16_t canvas_h,
                            std::uint16_t cel_w, std::uint16_t cel_h) {
  AseSpec s;
  s.width = canvas_w;
  s.height = canvas_h;
  s.frames = frames;
  s.layers.assign(layers, LayerSpec{});
  std::vector<std::uint8_t> pixels(std::size_t{cel_w} * cel_h * 4, 0);
  for (std::size_t i = 0; i < pixels.size(); i += 4) pixels[i] = 200, pixels[i + 3] = 128;
  const auto stream = deflate_bytes(pixels);
  for (std::uint16_t l = 0; l < layers; ++l) {
    CelSpec image;
    image.layer = l;
    image.kind = CelKind::Compressed;
    image.width = cel_w;
    image.height = cel_h;
    image.stream = stream;
    s.cels.push_back(image);
    for (std::uint32_t f = 1; f < frames; ++f) {
      CelSpec link;
      link.frame = f;
      link.layer = l;
      link.kind = CelKind::Linked;
      s.cels.push_back(link);
    }
  }
  return s;
}

// `cels` raw cels of no pixels, all in one frame of an 8 x 8 canvas: each one a record the reader
// keeps, at 26 bytes of file apiece.
std::vector<std::uint8_t> empty_cels_file(std::uint32_t cels) {
  std::vector<std::uint8_t> chunk;
  put32(chunk, 26);
  put16(chunk, 0x2005);
  chunk.insert(chunk.end(), 20, 0);  // layer 0 at (0, 0), opacity 0, raw, 0 x 0
  AseSpec s;
  s.width = s.height = 8;
  auto file = write_aseprite(s);  // the header, one frame with its layer chunk
  std::vector<std::uint8_t> frame(file.begin() + 128, file.end());
  file.resize(128);
  file.insert(file.end(), frame.begin(), frame.end());
  const std::size_t first = file.size();
  file.resize(first + std::size_t{cels} * chunk.size());
  for (std::size_t at = first; at < file.size(); at += chunk.size()) std::memcpy(&file[at], chunk.data(), chunk.size());
  auto set32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) file[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  set32(0, static_cast<std::uint32_t>(file.size()));
  set32(128, static_cast<std::uint32_t>(file.size() - 128));  // the frame's size
  set32(128 + 12, cels + 1);                                  // its chunks
  return file;
}

// The records a file keeps (cels and layers together) and the pixels its drawing takes (each cel's
// pixels drawn in every frame that shows it, and each compressed cel's rows inflated whole) are
// counted against their bounds before the work is done.
TEST(AsepriteReader, RecordsAndDrawingAreBounded) {
  AseSpec wide;  // a 1 x 1 canvas under a compressed cel 4,096 wide: one pixel drawn, 4,096 inflated
  wide.width = wide.height = 1;
  wide.cels.push_back(CelSpec{0, 0, 0, 0, 255, CelKind::Compressed, 4096, 1, std::vector<std::uint8_t>(4096 * 4, 255), 0, std::nullopt});
  AseSpec many_layers;  // layers count as records too
  many_layers.layers.assign(10, LayerSpec{});
  const struct Case {
    const char* what;
    std::vector<std::uint8_t> file;
    AsepriteLimits limits;
    std::string refused;  // empty: read
  } cases[] = {
      {"10 cels and a layer within 11 records", empty_cels_file(10), {11, 1000}, ""},
      {"11 cels and a layer past 11 records", empty_cels_file(11), {11, 1000},
       "frame 0: it has more than 11 cels and layers together, the most a file may have"},
      {"10 layers past 9 records", write_aseprite(many_layers), {9, 1000},
       "frame 0: it has more than 9 cels and layers together, the most a file may have"},
      // 3 layers of 8 x 4 in 4 frames: 384 pixels drawn, 3 x 32 inflated.
      {"blending within its bound", write_aseprite(blended_layers_spec(3, 4, 8, 4, 8, 4)), {100, 480}, ""},
      {"blending past its bound", write_aseprite(blended_layers_spec(3, 4, 8, 4, 8, 4)), {100, 479},
       "its frames take 480 pixels of drawing, more than the 479 a file may take"},
      {"a cel cropped to the canvas, inflated whole", write_aseprite(wide), {100, 4096},
       "its frames take 4097 pixels of drawing, more than the 4096 a file may take"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto sheet = read_aseprite_sheet(c.file, c.limits);
    if (c.refused.empty()) {
      EXPECT_TRUE(sheet.ok()) << sheet.error();
    } else {
      ASSERT_FALSE(sheet.ok());
      EXPECT_EQ(sheet.error(), c.refused);
    }
  }
  // The layers blend as before the counting: 200 red at half alpha, three times over.
  auto blended = read_aseprite_sheet(write_aseprite(blended_layers_spec(3, 2, 2, 2, 2, 2)));
  ASSERT_TRUE(blended.ok()) << blended.error();
  EXPECT_EQ(sheet_px(*blended, 3, 1), (Px{200, 0, 0, 224}));
}

// A file of empty cels just past the bound of records, read under the real bounds in a child whose
// memory is limited: refused within a second and a few tens of megabytes beyond the file. (Ten
// times as many took 2.6 GB and 18 s.)
TEST(AsepriteReader, EmptyCelsPastTheBoundAreRefusedWithinTimeAndMemory) {
  const auto file = empty_cels_file(static_cast<std::uint32_t>(kAsepriteMaxRecords));
  const auto run = ::zv::testing::run_bounded(
      [&] {
        auto sheet = read_aseprite_sheet(file);
        return !sheet.ok() && sheet.error().find("cels and layers together") != std::string::npos;
      },
      160, 10);
  EXPECT_TRUE(run.finished) << run.why;
  RecordProperty("figures", std::to_string(run.seconds) + " s, " + std::to_string(run.peak_kib) + " KiB");
}

// A stopped read ends at once, with an error, however much work the file asks for.
TEST(AsepriteReader, AStoppedReadEndsAtOnce) {
  std::atomic<bool> stop{true};
  for (const auto& file : {write_aseprite(blended_layers_spec(16, 16, 1024, 1024, 1024, 1024)),
                           empty_cels_file(100000)}) {
    const auto start = std::chrono::steady_clock::now();
    auto sheet = read_aseprite_sheet(file, {}, &stop);
    ASSERT_FALSE(sheet.ok());
    EXPECT_EQ(sheet.error(), "the load was stopped");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  }
}

TEST(AsepriteReader, MutatedFilesReadOrFailCleanly) {
  std::vector<std::string> seeds;
  auto add = [&](const std::vector<std::uint8_t>& f) { seeds.emplace_back(f.begin(), f.end()); };
  add(write_aseprite(pattern_spec(3, 8, 6, CelKind::Raw)));
  add(write_aseprite(pattern_spec(2, 5, 4, CelKind::Compressed)));
  add(linked_cels_file(6, 4, 4, 32, 8));
  {
    AseSpec indexed = pattern_spec(1, 4, 4, CelKind::Raw);
    indexed.depth = 8;
    indexed.palette = {{1, 2, 3, 255}, {9, 9, 9, 128}};
    indexed.cels[0].pixels.assign(16, 1);
    indexed.layers.push_back(LayerSpec{1, 1, 0, 200, "group"});
    add(write_aseprite(indexed));
  }
  std::uint64_t read = 0;
  // Magic numbers, chunk types and a zlib header.
  const std::vector<std::string> pieces = {"\xE0\xA5", "\xFA\xF1", "\x05\x20", "\x04\x20", "\x19\x20", "\x78\x9C"};
  ::zv::testing::fuzz_each(seeds, pieces, 16384, [&](const std::string& input, std::uint64_t i) {
    auto sheet = read_aseprite_sheet(std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
    if (sheet.ok()) {
      ++read;
      ASSERT_EQ(sheet->rgba.size(), sheet->blank || sheet->frames == 0
                                        ? 0u
                                        : std::size_t{sheet->sheet_width()} * sheet->canvas_height * 4)
          << "input " << i;
      if (!sheet->rgba.empty() && sheet->rgba.size() <= (std::size_t{1} << 22)) {
        EXPECT_TRUE(encode_png_rgba(sheet->sheet_width(), sheet->canvas_height, sheet->rgba).ok()) << "input " << i;
      }
    } else {
      EXPECT_FALSE(sheet.error().empty()) << "input " << i;
    }
  });
  RecordProperty("read", static_cast<int>(read));
}

}  // namespace
}  // namespace zv::gfx
