// The image decoder: the seven formats read from small files made here, cut-off files, formats it
// does not read, and hostile headers refused before anything is decoded, in bounded time and
// memory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <png.h>

#include "gfx/image_decoder.h"
#include "gfx/image_library.h"
#include "gfx/texture_store.h"
#include "support/bounded.h"
#include "support/image_files.h"
#include "support/peak_memory.h"
#include "support/sanitizers.h"
#include "util/base64.h"

namespace zv::gfx {
namespace {

using zv::testing::image_file;
using zv::testing::ImageBytes;
using zv::testing::kImageFormats;
using zv::testing::kImageSide;
using zv::testing::quadrant_colour;
using zv::testing::Rgba8;
using zv::testing::image_detail::be32;
using zv::testing::image_detail::le16;
using zv::testing::image_detail::le32;

Result<DecodedImage> decode(const ImageBytes& b) { return decode_image(b.data(), b.size()); }
Result<DecodedImage> decode(std::string_view s) {
  return decode_image(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

TEST(ImageDecoder, ReadsEachOfTheSevenFormats) {
  for (ImageFormat format : kImageFormats) {
    SCOPED_TRACE(image_format_name(format));
    const ImageBytes file = image_file(format);
    ASSERT_FALSE(file.empty());
    auto header = probe_image(file.data(), file.size());
    ASSERT_TRUE(header.ok()) << header.error();
    EXPECT_EQ(header->format, format);
    auto img = decode(file);
    ASSERT_TRUE(img.ok()) << img.error();
    ASSERT_EQ(img->width, kImageSide);
    ASSERT_EQ(img->height, kImageSide);
    ASSERT_EQ(img->pixels.size(), std::size_t{kImageSide} * kImageSide * 4);
    // The middle of each quadrant; JPEG is lossy and shares colour between neighbours.
    const int slack = format == ImageFormat::Jpeg ? 48 : 0;
    for (std::uint32_t y : {3u, 12u})
      for (std::uint32_t x : {3u, 12u}) {
        const auto want = quadrant_colour(x, y);
        const std::uint8_t* got = img->pixels.data() + (std::size_t{y} * kImageSide + x) * 4;
        for (int c = 0; c < 4; ++c)
          EXPECT_NEAR(got[c], want[c], slack) << "pixel " << x << "," << y << " channel " << c;
      }
  }
}

TEST(ImageDecoder, AnInterlacedGifPutsItsRowsInPlace) {
  auto plain = decode(zv::testing::image_detail::gif(false));
  auto interlaced = decode(zv::testing::image_detail::gif(true));
  ASSERT_TRUE(plain.ok() && interlaced.ok());
  EXPECT_EQ(interlaced->pixels, plain->pixels);
}

// A first frame smaller than the GIF's screen is put in its place on the screen, the rest transparent.
TEST(ImageDecoder, AGifFrameSitsInItsPlaceOnTheScreen) {
  // A 3 x 2 screen; the frame is the 1 x 1 red pixel at (2, 1).
  const ImageBytes gif = {'G', 'I', 'F', '8', '9', 'a', 3, 0, 2, 0, 0x80, 0, 0, 255, 0, 0, 0, 0, 255,
                          0x2C, 2, 0, 1, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0, 0x3B};
  auto img = decode(gif);
  ASSERT_TRUE(img.ok()) << img.error();
  ASSERT_EQ(img->width, 3u);
  ASSERT_EQ(img->height, 2u);
  for (std::size_t i = 0; i < 6; ++i) {
    const std::uint8_t* px = img->pixels.data() + i * 4;
    if (i == 5)
      EXPECT_EQ((std::array<std::uint8_t, 4>{px[0], px[1], px[2], px[3]}), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
    else
      EXPECT_EQ(px[3], 0) << "pixel " << i;
  }
}

// A GIF's transparent colour becomes transparent pixels.
TEST(ImageDecoder, TransparentColoursStayTransparent) {
  // 2 x 1: colour 0 opaque red, colour 1 the transparent one.
  const ImageBytes gif = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 1, 0, 0x80, 0, 0, 255, 0, 0, 0, 0, 255,
                          0x21, 0xF9, 4, 0x01, 0, 0, 1, 0,  // graphic control: colour 1 is transparent
                          0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0, 2, 2, 0x44, 0x0A, 0, 0x3B};
  auto img = decode(gif);
  ASSERT_TRUE(img.ok()) << img.error();
  ASSERT_EQ(img->pixels.size(), 8u);
  EXPECT_EQ(img->pixels[0], 255);
  EXPECT_EQ(img->pixels[3], 255);
  EXPECT_EQ(img->pixels[7], 0);
}

TEST(ImageDecoder, ACutOffFileOfEachFormatIsRefused) {
  for (ImageFormat format : kImageFormats) {
    const ImageBytes file = image_file(format);
    for (std::size_t keep : {file.size() / 2, file.size() * 3 / 4, std::size_t{12}}) {
      SCOPED_TRACE(std::string(image_format_name(format)) + " cut to " + std::to_string(keep) + " of " +
                   std::to_string(file.size()) + " bytes");
      const ImageBytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(keep));
      auto img = decode(cut);
      ASSERT_FALSE(img.ok());
      EXPECT_TRUE(img.error().starts_with("Image decode error: ")) << img.error();
    }
  }
}

// What a child process wrote: its report and its standard error, each in a file of its own.
struct ChildFiles {
  std::string report_path = ::testing::TempDir() + "zv_image_cuts_report.txt";
  std::string stderr_path = ::testing::TempDir() + "zv_image_cuts_stderr.txt";
  static std::string read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  // In the child: standard error goes to its file.
  void redirect_stderr() const {
    const int fd = ::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) ::dup2(fd, 2);
  }
};

// Every cut of a small file of each format, and of files shaped like those that froze the window (a
// PNG with ancillary chunks after IHDR, one whose tRNS claims 1 MiB, a TIFF that repeats its size, an
// icon holding a PNG, an animated WebP): each is refused as cut off or damaged (a cut inside the
// format's signature is no image at all), in a child process under time and memory limits, and the
// libraries write at most one line on standard error for each file.
TEST(ImageDecoder, EveryCutOfEveryFormatIsRefusedQuietly) {
  std::vector<ImageBytes> seeds;
  for (ImageFormat format : kImageFormats) seeds.push_back(image_file(format));
  for (ImageBytes& b : zv::testing::awkward_image_files()) seeds.push_back(std::move(b));
#if ZV_ASAN
  constexpr std::size_t kStride = 7;  // every length would take the sanitizer build some seconds
#else
  constexpr std::size_t kStride = 1;
#endif
  const ChildFiles files;
  std::size_t cuts = 0;
  for (const ImageBytes& seed : seeds) cuts += (seed.size() + kStride - 1) / kStride;
  const auto run = zv::testing::run_bounded(
      [&] {
        files.redirect_stderr();
        std::ofstream report(files.report_path, std::ios::trunc);
        for (const ImageBytes& seed : seeds)
          for (std::size_t keep = 0; keep < seed.size(); keep += kStride) {
            auto img = decode_image(seed.data(), keep);
            const std::string why = img.ok() ? "decoded" : img.error();
            const bool named = why.find("cut off") != std::string::npos || why.find("damaged") != std::string::npos ||
                               (keep < 12 && why.find("not an image the player reads") != std::string::npos);
            if (!named) report << seed.size() << "-byte file cut to " << keep << ": " << why << "\n";
          }
        return true;
      },
      512, 60);
  EXPECT_TRUE(run.finished) << run.why;
  EXPECT_EQ(ChildFiles::read(files.report_path), "");
  const std::string err = ChildFiles::read(files.stderr_path);
  EXPECT_LE(static_cast<std::size_t>(std::count(err.begin(), err.end(), '\n')), cuts) << err.substr(0, 2000);
  RecordProperty("cuts", std::to_string(cuts) + " in " + std::to_string(run.seconds) + " s, " +
                              std::to_string(run.peak_kib) + " KiB");
}

// The files that froze the window, flooded standard error or took gigabytes, built here: each gives
// its error (or its picture) in a child process of bounded time and memory.
TEST(ImageDecoder, TheReportedFilesAreReadOrRefusedInBoundedTimeAndMemory) {
  using namespace zv::testing::image_detail;
  const ImageBytes ancillary = png_with_ancillary_chunks();
  struct Case {
    std::string what;
    ImageBytes bytes;
    std::string error;  // empty: the file decodes
  };
  std::vector<Case> cases = {
      {"a PNG cut inside its cHRM chunk", ImageBytes(ancillary.begin(), ancillary.begin() + 70),
       "Image decode error: the PNG file is cut off"},
      {"a 163-byte PNG whose tRNS claims 1 MiB", png_with_huge_trns(), "Image decode error: the PNG file is cut off"},
      {"a TIFF giving its size twice, 28000 then 16", tiff_with_repeated_size(28000),
       "Image decode error: the TIFF file is damaged: its tag 256 is given twice"},
      {"a TIFF giving its size twice, 16 both times", tiff_with_repeated_size(16),
       "Image decode error: the TIFF file is damaged: its tag 256 is given twice"},
      {"an icon holding a PNG", ico_with_png(), ""},
      {"an animated WebP", animated_webp(), ""},
  };
  for (std::size_t n = 4; n <= 7; ++n) {
    ImageBytes b = {'I', 'I', 42, 0, 8, 0, 0};
    b.resize(n);
    cases.push_back({"a TIFF of " + std::to_string(n) + " bytes", b, "Image decode error: the TIFF file is cut off"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto run = zv::testing::run_bounded(
        [&] {
          auto img = decode_image(c.bytes.data(), c.bytes.size());
          return img.ok() == c.error.empty();
        },
        256, 10);
    EXPECT_TRUE(run.finished) << run.why;
    auto img = decode_image(c.bytes.data(), c.bytes.size());
    if (c.error.empty()) {
      ASSERT_TRUE(img.ok()) << img.error();
      ASSERT_EQ(img->width, kImageSide);
      ASSERT_EQ(img->height, kImageSide);
      // The first frame, the picture of an icon: the quadrant colours.
      for (std::uint32_t y : {3u, 12u})
        for (std::uint32_t x : {3u, 12u}) {
          const auto want = quadrant_colour(x, y);
          const std::uint8_t* got = img->pixels.data() + (std::size_t{y} * kImageSide + x) * 4;
          EXPECT_EQ((zv::testing::Rgba8{got[0], got[1], got[2], got[3]}), want) << x << "," << y;
        }
    } else {
      ASSERT_FALSE(img.ok());
      EXPECT_EQ(img.error(), c.error);
    }
    RecordProperty(c.what, std::to_string(run.seconds) + " s, " + std::to_string(run.peak_kib) + " KiB");
  }
}

// TIFF, ICO and WebP failures give the library's reason, not "no reason given".
TEST(ImageDecoder, LibraryFailuresKeepTheirReason) {
  ImageBytes tiff = zv::testing::image_detail::tiff();
  tiff[8 + 2 + 4 * 12 + 8] = 99;  // photometric interpretation (the fifth entry) 99, which does not exist
  ImageBytes ico = zv::testing::image_detail::ico();
  ico[22 + 14] = 7;  // 7 bits a pixel
  ImageBytes webp = zv::testing::image_detail::webp();
  webp[24] |= 0xE0;  // VP8L version 7 (there is only 0)
  for (const ImageBytes& b : {tiff, ico, webp}) {
    auto img = decode(b);
    ASSERT_FALSE(img.ok()) << b.size() << " bytes";
    EXPECT_EQ(img.error().find("no reason given"), std::string::npos) << img.error();
    EXPECT_NE(img.error().find("damaged: "), std::string::npos) << img.error();
  }
}

TEST(ImageDecoder, OnlyTheSevenFormatsAreRead) {
  const std::string kRefused =
      "Image decode error: not an image the player reads (PNG, JPEG, GIF, BMP, TIFF, ICO or WebP)";
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      // 16-bit grey PNM whose pixels would run far past the file.
      {"16-bit PGM", std::string("P5 100 100 65535\nab")},
      {"8-bit PPM", std::string("P6\n1 1\n255\n\xff\x00\x00", 14)},
      {"QOI", std::string("qoif\0\0\0\1\0\0\0\1\4\0", 14) + std::string(8, '\0')},
      {"TGA", std::string("\0\0\2\0\0\0\0\0\0\0\0\0\1\0\1\0\x20\x08\xff\0\0\xff", 22)},
      {"big-endian TIFF of 64-bit offsets", std::string("MM\0\x2b\0\x08\0\0", 8)},
      {"text", "hello, world"},
      {"nothing", ""},
  };
  for (const Case& c : cases) {
    auto img = decode(c.bytes);
    ASSERT_FALSE(img.ok()) << c.name;
    EXPECT_EQ(img.error(), kRefused) << c.name;
  }
}

// Bytes shaped as a format's header, with a picture claimed far larger than the file.
namespace hostile {

ImageBytes png(std::uint32_t w, std::uint32_t h) {
  ImageBytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  be32(b, w);
  be32(b, h);
  b.insert(b.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});
  return b;
}

// A grey JPEG: frame header, one-code tables and `scans` scans without data; `bad_table` adds a
// Huffman table of sixteen lengths of 255 codes each (4080 codes where 256 fit).
ImageBytes jpeg(std::uint32_t w, std::uint32_t h, int scans, bool bad_table = false) {
  ImageBytes b = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
  b.insert(b.end(), 64, 1);
  b.insert(b.end(), {0xFF, 0xC2, 0x00, 0x0B, 0x08, static_cast<std::uint8_t>(h >> 8), static_cast<std::uint8_t>(h),
                     static_cast<std::uint8_t>(w >> 8), static_cast<std::uint8_t>(w), 0x01, 0x01, 0x11, 0x00});
  if (bad_table) {
    const std::uint32_t len = 2 + 1 + 16 + 16 * 255;
    b.insert(b.end(), {0xFF, 0xC4, static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len), 0x00});
    b.insert(b.end(), 16, 0xFF);
    for (int i = 0; i < 16 * 255; ++i) b.push_back(static_cast<std::uint8_t>(i));
  }
  for (std::uint8_t table : {0x00, 0x10}) {
    b.insert(b.end(), {0xFF, 0xC4, 0x00, 0x14, table, 0x01});
    b.insert(b.end(), 16, 0x00);
  }
  for (int s = 0; s < scans; ++s)
    b.insert(b.end(), {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x01, 0x3F, 0x00, 0x00});
  b.insert(b.end(), {0xFF, 0xD9});
  return b;
}

ImageBytes gif(std::uint32_t w, std::uint32_t h) {
  ImageBytes b = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255, 0x2C, 0, 0, 0, 0};
  le16(b, w);
  le16(b, h);
  b.insert(b.end(), {0x00, 0x02, 0x02, 0x4C, 0x01, 0x00, 0x3B});
  return b;
}

ImageBytes bmp(std::int32_t w, std::int32_t h) {
  ImageBytes b = {'B', 'M'};
  le32(b, 58);
  le32(b, 0);
  le32(b, 54);
  le32(b, 40);
  le32(b, static_cast<std::uint32_t>(w));
  le32(b, static_cast<std::uint32_t>(h));
  le16(b, 1);
  le16(b, 24);
  b.insert(b.end(), 24, 0);
  b.insert(b.end(), 4, 0x80);
  return b;
}

// One icon whose picture claims w x h (its height counts the mask rows too, so twice h).
ImageBytes ico(std::uint32_t w, std::uint32_t h) {
  ImageBytes b = {0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 32, 0};
  le32(b, 48);
  le32(b, 22);
  le32(b, 40);
  le32(b, w);
  le32(b, h * 2);
  le16(b, 1);
  le16(b, 32);
  b.insert(b.end(), 24 + 8, 0);
  return b;
}

// A 16 x 16 grey TIFF with its own tile size and samples per pixel.
ImageBytes tiff(std::uint32_t tile, std::uint32_t samples) {
  ImageBytes b = {'I', 'I', 42, 0, 8, 0, 0, 0};
  std::vector<std::array<std::uint32_t, 2>> tags = {{256, 16}, {257, 16}, {258, 8}, {259, 1}, {262, 1},
                                                    {277, samples}};
  if (tile) tags.insert(tags.end(), {{322, tile}, {323, tile}});
  le16(b, static_cast<std::uint32_t>(tags.size()));
  for (const auto& [tag, value] : tags) {
    le16(b, tag);
    le16(b, 3);
    le32(b, 1);
    le16(b, value);
    le16(b, 0);
  }
  le32(b, 0);
  b.insert(b.end(), 64, 0x80);
  return b;
}

ImageBytes webp_canvas(std::uint32_t w, std::uint32_t h) {
  ImageBytes b = {'R', 'I', 'F', 'F', 22, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X', 10, 0, 0, 0, 0, 0, 0, 0};
  for (std::uint32_t v : {w - 1, h - 1}) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v >> 16));
  }
  return b;
}

}  // namespace hostile

TEST(ImageDecoder, HostileHeadersAreRefusedBeforeDecoding) {
  const std::string kLimit = "exceeds the limit of 16384 pixels a side and 67108864 pixels in all";
  struct Case {
    const char* name;
    ImageBytes bytes;
    std::string error;  // the text after "Image decode error: "
  };
  const Case cases[] = {
      {"PNG of 100000 x 100000", hostile::png(100000, 100000), "image size 100000x100000 " + kLimit},
      {"PNG of 16384 x 16384", hostile::png(16384, 16384), "image size 16384x16384 " + kLimit},
      {"JPEG of 65500 x 65500", hostile::jpeg(65500, 65500, 1), "image size 65500x65500 " + kLimit},
      {"JPEG of 10000 scans", hostile::jpeg(512, 512, 10000),
       "the JPEG file has more than 100 scans, far more than any picture needs"},
      {"JPEG without its end", [] {
         auto b = hostile::jpeg(64, 64, 1);
         b.resize(b.size() - 2);
         return b;
       }(), "the JPEG file is cut off"},
      {"GIF of a 1 x 1 screen holding a 65535 x 65535 picture", hostile::gif(65535, 65535),
       "image size 65535x65535 " + kLimit},
      {"BMP of 100000 x -100000", hostile::bmp(100000, -100000), "image size 100000x100000 " + kLimit},
      {"BMP of negative width", hostile::bmp(-5, 5), "the BMP file is damaged"},
      {"ICO of a 70000 x 70000 picture", hostile::ico(70000, 70000), "image size 70000x70000 " + kLimit},
      {"TIFF of 65520 x 65520 tiles", hostile::tiff(65520, 1), "the TIFF file's tiles are larger than its picture"},
      {"TIFF of 1000 samples a pixel", hostile::tiff(0, 1000),
       "the TIFF file has 1000 samples a pixel; at most 8 are read"},
      {"WebP canvas of 16777216 x 1", hostile::webp_canvas(16777216, 1), "image size 16777216x1 " + kLimit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<DecodedImage> img = err(std::string("not run"));
    const auto t0 = std::chrono::steady_clock::now();
    const auto grew = zv::testing::peak_growth_kib([&] { img = decode(c.bytes); });
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    ASSERT_FALSE(img.ok());
    EXPECT_EQ(img.error(), "Image decode error: " + c.error);
    // Refused from the header: nothing near the picture's size was allocated.
    if (grew) {
      EXPECT_LT(*grew, 32u * 1024);
    }
  }
}

// A Huffman table with more codes than fit, in an otherwise well-formed JPEG: the JPEG library
// refuses it.
TEST(ImageDecoder, AnOverfullHuffmanTableIsRefused) {
  auto img = decode(hostile::jpeg(64, 64, 1, true));
  ASSERT_FALSE(img.ok());
  EXPECT_TRUE(img.error().starts_with("Image decode error: the JPEG file is damaged: ")) << img.error();
}

// Every kind of PNG pixel (grey, grey with alpha, palette, RGB, RGBA; each depth; with tRNS, gamma and
// interlacing) decodes to the RGBA libpng's own simplified reader gives for the same file.
TEST(ImageDecoder, EveryKindOfPngPixelBecomesTheRgbaLibpngGives) {
  struct Kind {
    const char* name;
    int color, depth;
    bool interlaced = false, trns = false;
    double gamma = 0;  // 0: no gAMA chunk
  };
  const Kind kinds[] = {
      {"grey 1", PNG_COLOR_TYPE_GRAY, 1},           {"grey 2", PNG_COLOR_TYPE_GRAY, 2},
      {"grey 4", PNG_COLOR_TYPE_GRAY, 4},           {"grey 8", PNG_COLOR_TYPE_GRAY, 8},
      {"grey 16", PNG_COLOR_TYPE_GRAY, 16},         {"grey 8, tRNS", PNG_COLOR_TYPE_GRAY, 8, false, true},
      {"grey+alpha 8", PNG_COLOR_TYPE_GA, 8},       {"grey+alpha 16", PNG_COLOR_TYPE_GA, 16},
      {"palette 1", PNG_COLOR_TYPE_PALETTE, 1},     {"palette 2", PNG_COLOR_TYPE_PALETTE, 2},
      {"palette 4", PNG_COLOR_TYPE_PALETTE, 4},     {"palette 8, tRNS", PNG_COLOR_TYPE_PALETTE, 8, false, true},
      {"RGB 8", PNG_COLOR_TYPE_RGB, 8},             {"RGB 16", PNG_COLOR_TYPE_RGB, 16},
      {"RGB 8, tRNS", PNG_COLOR_TYPE_RGB, 8, false, true},
      {"RGB 8, gamma 1.0", PNG_COLOR_TYPE_RGB, 8, false, false, 1.0},
      {"RGBA 8", PNG_COLOR_TYPE_RGBA, 8},           {"RGBA 16", PNG_COLOR_TYPE_RGBA, 16},
      {"RGBA 16, gamma 0.8", PNG_COLOR_TYPE_RGBA, 16, false, false, 0.8},
      {"RGBA 8, interlaced", PNG_COLOR_TYPE_RGBA, 8, true},
      {"palette 4, interlaced", PNG_COLOR_TYPE_PALETTE, 4, true, true},
  };
  constexpr png_uint_32 kSide = 13;  // odd, so that interlacing leaves passes short
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    ImageBytes file;
    {
      png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
      png_infop info = png_create_info_struct(png);
      png_set_write_fn(
          png, &file,
          [](png_structp p, png_bytep d, png_size_t n) {
            auto* out = static_cast<ImageBytes*>(png_get_io_ptr(p));
            out->insert(out->end(), d, d + n);
          },
          nullptr);
      png_set_IHDR(png, info, kSide, kSide, k.depth, k.color, k.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                   PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
      if (k.color == PNG_COLOR_TYPE_PALETTE) {
        std::vector<png_color> palette(std::size_t{1} << k.depth);
        for (std::size_t i = 0; i < palette.size(); ++i)
          palette[i] = {static_cast<png_byte>(i * 5), static_cast<png_byte>(255 - i), static_cast<png_byte>(i * 11)};
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
        if (k.trns) {
          const png_byte alpha[] = {0, 64, 128, 200, 255, 7};
          png_set_tRNS(png, info, alpha, 6, nullptr);
        }
      } else if (k.trns) {
        png_color_16 key{};
        key.gray = 37;
        key.red = 37;
        key.green = 74;
        key.blue = 111;
        png_set_tRNS(png, info, nullptr, 0, &key);
      }
      if (k.gamma > 0) png_set_gAMA(png, info, k.gamma);
      png_write_info(png, info);
      const std::size_t row_bytes = png_get_rowbytes(png, info);
      std::vector<png_byte> pixels(row_bytes * kSide);
      for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<png_byte>(i * 37 + (i / row_bytes) * 11);
      std::vector<png_bytep> rows(kSide);
      for (png_uint_32 y = 0; y < kSide; ++y) rows[y] = pixels.data() + y * row_bytes;
      png_write_image(png, rows.data());
      png_write_end(png, nullptr);
      png_destroy_write_struct(&png, &info);
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, file.data(), file.size())) << image.message;
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> want(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, want.data(), 0, nullptr)) << image.message;
    png_image_free(&image);

    auto img = decode(file);
    ASSERT_TRUE(img.ok()) << img.error();
    EXPECT_EQ(img->width, kSide);
    EXPECT_EQ(img->height, kSide);
    EXPECT_EQ(img->pixels, want);
  }
}

// A PNG of one pixel whose text chunks before the picture unpack to ~380 MiB: its picture is read, in
// a child process that may not grow by even 256 MiB, the file alone, inside an icon, and as the
// Base64 a remote LoadTexture sends. A reader that kept the texts (as libpng does by default) runs
// out of memory.
TEST(ImageDecoder, CompressedTextChunksAreNotKept) {
  using namespace zv::testing::image_detail;
  for (const char* kind : {"zTXt", "iTXt"}) {
    const ImageBytes png = png_with_packed_texts(kind, 48, 7'900'000);
    const ImageBytes ico = ico_holding(png, 1);
    std::string base64 = base64::encode(png);
    struct Case {
      std::string what;
      std::function<Result<DecodedImage>()> load;
    };
    const Case cases[] = {
        {std::string(kind) + " PNG", [&] { return decode(png); }},
        {std::string(kind) + " PNG in an icon", [&] { return decode(ico); }},
        {std::string(kind) + " PNG in Base64", [&] { return decode_base64_image(base64, 0); }},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const auto run = zv::testing::run_bounded(
          [&] {
            auto img = c.load();
            return img.ok() && img->width == 1 && img->height == 1 &&
                   img->pixels == std::vector<std::uint8_t>{0x80, 0x80, 0x80, 0xFF};
          },
          256, 20);
      EXPECT_TRUE(run.finished) << run.why;
      RecordProperty(c.what, std::to_string(run.seconds) + " s, " + std::to_string(run.peak_kib) + " KiB");
    }
  }
}

// A TIFF whose one tag is written in the given field type, holding `value` (two's complement for the
// signed types; the bytes of a non-integer type are whatever `value` gives): a 16 x 16 grey strip.
ImageBytes tiff_field(std::uint32_t tag, std::uint32_t type, std::int64_t value, std::uint32_t count = 1) {
  struct Entry {
    std::uint32_t tag, type;
    std::int64_t value;
  };
  std::vector<Entry> entries = {{256, 3, 16}, {257, 3, 16}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1},
                                {273, 4, 0},  {277, 3, 1},  {278, 3, 16}, {279, 4, 256}};
  auto at = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.tag >= tag; });
  if (at != entries.end() && at->tag == tag) *at = {tag, type, value};
  else entries.insert(at, {tag, type, value});
  static const std::map<std::uint32_t, unsigned> kSize = {{1, 1},  {2, 1},  {3, 2},  {4, 4},  {5, 8},
                                                          {6, 1},  {8, 2},  {9, 4},  {11, 4}, {12, 8},
                                                          {13, 4}, {16, 8}, {17, 8}, {18, 8}};
  const auto n = static_cast<std::uint32_t>(entries.size());
  const std::uint32_t extra_at = 8 + 2 + n * 12 + 4, strip_at = extra_at + 8 * count;
  ImageBytes b = {'I', 'I', 42, 0};
  le32(b, 8);
  le16(b, n);
  ImageBytes extra;
  for (const Entry& e : entries) {
    const unsigned size = kSize.at(e.type);
    const std::uint32_t k = e.tag == tag ? count : 1;
    ImageBytes bytes;
    for (std::uint32_t i = 0; i < k; ++i)
      for (unsigned j = 0; j < size; ++j)
        bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(e.tag == 273 ? strip_at : e.value) >> (8 * j)));
    le16(b, e.tag);
    le16(b, e.type);
    le32(b, k);
    if (bytes.size() <= 4) {
      bytes.resize(4, 0);
      b.insert(b.end(), bytes.begin(), bytes.end());
    } else {
      le32(b, extra_at + static_cast<std::uint32_t>(extra.size()));
      extra.insert(extra.end(), bytes.begin(), bytes.end());
    }
  }
  le32(b, 0);
  extra.resize(8 * count, 0);
  b.insert(b.end(), extra.begin(), extra.end());
  b.insert(b.end(), 256, 0x80);
  return b;
}

// The tags that size a TIFF's memory, each written in each field type: every integer type the TIFF
// library takes is read (a size as given, a value over its bound refused), a negative value and every
// other type refused.
TEST(ImageDecoder, TiffSizeTagsAreReadInEveryIntegerType) {
  struct Tag {
    std::uint32_t tag;
    std::int64_t value;  // read as the size, or refused with `error`
    std::string error;
  };
  const Tag tags[] = {
      {256, 100, ""},
      {257, 100, ""},
      {258, 64, "the TIFF file's samples (1 of 64 bits a pixel) take more memory than a picture of its size may"},
      {277, 100, "the TIFF file has 100 samples a pixel; at most 8 are read"},
      {322, 100, "the TIFF file's tiles are larger than its picture"},
      {323, 100, "the TIFF file's tiles are larger than its picture"},
  };
  struct Type {
    std::uint32_t type;
    const char* name;
    bool integer, is_signed;
  };
  const Type types[] = {{1, "BYTE", true, false},    {3, "SHORT", true, false},   {4, "LONG", true, false},
                        {6, "SBYTE", true, true},    {8, "SSHORT", true, true},   {9, "SLONG", true, true},
                        {13, "IFD", true, false},    {16, "LONG8", true, false},  {17, "SLONG8", true, true},
                        {18, "IFD8", true, false},   {2, "ASCII", false, false},  {5, "RATIONAL", false, false},
                        {11, "FLOAT", false, false}, {12, "DOUBLE", false, false}};
  for (const Tag& t : tags)
    for (const Type& ty : types) {
      SCOPED_TRACE("tag " + std::to_string(t.tag) + " as " + ty.name);
      const ImageBytes file = tiff_field(t.tag, ty.type, t.value);
      auto header = probe_image(file.data(), file.size());
      if (!ty.integer) {
        ASSERT_FALSE(header.ok());
        EXPECT_EQ(header.error(), "the TIFF file's tag " + std::to_string(t.tag) + " is of field type " +
                                      std::to_string(ty.type) + ", which the player does not read there");
        continue;
      }
      if (t.error.empty()) {
        ASSERT_TRUE(header.ok()) << header.error();
        EXPECT_EQ(t.tag == 256 ? header->width : header->height, 100u);
      } else {
        ASSERT_FALSE(header.ok());
        EXPECT_EQ(header.error(), t.error);
      }
      if (ty.is_signed) {
        const ImageBytes negative = tiff_field(t.tag, ty.type, -1);
        auto refused = probe_image(negative.data(), negative.size());
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error(),
                  "the TIFF file is damaged: its tag " + std::to_string(t.tag) + " holds a negative value");
      }
    }
  // A size given twice in one entry is refused; the bits, one a sample, are bounded by the largest.
  const ImageBytes two_widths = tiff_field(256, 3, 16, 2);
  auto refused = probe_image(two_widths.data(), two_widths.size());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "the TIFF file is damaged: its tag 256 holds 2 values");
  ImageBytes bits = tiff_field(258, 3, 8, 3);
  const std::size_t bits_at = 8 + 2 + 9 * 12 + 4;
  bits[bits_at + 4] = 64;  // the third sample's bits
  refused = probe_image(bits.data(), bits.size());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            "the TIFF file's samples (1 of 64 bits a pixel) take more memory than a picture of its size may");
}

// The reported TIFF: 16 x 16 pixels in one 32752 x 32752 tile, its tile size written as signed SHORTs,
// is refused from its header in a child that may grow by 256 MiB (the TIFF library would allocate the
// whole tile, 1 GiB).
TEST(ImageDecoder, ASignedShortTileLargerThanThePictureIsRefused) {
  const ImageBytes file = zv::testing::image_detail::tiff_in_one_signed_tile(32752, 64u << 20);
  const auto run = zv::testing::run_bounded(
      [&] {
        auto img = decode(file);
        return !img.ok() && img.error() == "Image decode error: the TIFF file's tiles are larger than its picture";
      },
      256, 20);
  EXPECT_TRUE(run.finished) << run.why;
  auto img = decode(file);
  ASSERT_FALSE(img.ok());
  EXPECT_EQ(img.error(), "Image decode error: the TIFF file's tiles are larger than its picture");
  RecordProperty("signed tile", std::to_string(run.seconds) + " s, " + std::to_string(run.peak_kib) + " KiB");
}

// A 16 x 16 grey TIFF whose directory also holds `tags` private tags of `block` undefined bytes each,
// all pointing at the one block the file holds.
ImageBytes tiff_with_private_tags(std::uint32_t tags, std::uint32_t block) {
  const std::uint32_t base[][3] = {{256, 3, 16}, {257, 3, 16}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1},
                                   {273, 4, 0},  {277, 3, 1},  {278, 3, 16}, {279, 4, 256}};
  const std::uint32_t n = 9 + tags, block_at = 8 + 2 + 12 * n + 4, strip_at = block_at + block;
  ImageBytes b = {'I', 'I', 42, 0};
  le32(b, 8);
  le16(b, n);
  for (const auto& t : base) {
    le16(b, t[0]);
    le16(b, t[1]);
    le32(b, 1);
    le32(b, t[0] == 273 ? strip_at : t[2]);  // a SHORT sits in the low half, little-endian
  }
  for (std::uint32_t i = 0; i < tags; ++i) {
    le16(b, 40000 + i);
    le16(b, 7);
    le32(b, block);
    le32(b, block_at);
  }
  le32(b, 0);
  b.resize(b.size() + block, 0x55);
  b.insert(b.end(), 256, 0x80);
  return b;
}

// The data of a TIFF's tags is counted over all of them, not tag by tag: 256 KiB tags that stay within
// 64 MiB together decode, one more is refused; 4,000 of them (1 GB for the TIFF library, which reads each
// into a buffer of its own) are refused from the header, in a child that may grow by 192 MiB.
TEST(ImageDecoder, TiffTagDataIsCountedOverAllTags) {
  constexpr std::uint32_t kBlock = 256 << 10;
  const std::string refused = "Image decode error: the TIFF file's tags hold more than 64 MiB of data in all";
  auto within = decode(tiff_with_private_tags(255, kBlock));
  ASSERT_TRUE(within.ok()) << within.error();
  EXPECT_EQ(within->width, 16u);
  auto past = decode(tiff_with_private_tags(256, kBlock));
  ASSERT_FALSE(past.ok());
  EXPECT_EQ(past.error(), refused);

  const ImageBytes file = tiff_with_private_tags(4000, kBlock);
  const auto run = zv::testing::run_bounded(
      [&] {
        auto img = decode(file);
        return !img.ok() && img.error() == refused;
      },
      192, 20);
  EXPECT_TRUE(run.finished) << run.why;
  EXPECT_LT(run.seconds, 5);
  RecordProperty("4000 tags", std::to_string(run.seconds) + " s, " + std::to_string(run.peak_kib) + " KiB");
}

// WebP chunks and frames are counted from their headers before anything is decoded: files of many
// chunks or frames are refused past the bounds with a text naming which, at a cost of their bytes
// only; files within them decode.
TEST(ImageDecoder, WebPChunksAndFramesAreCountedBeforeDecoding) {
  namespace webp = zv::testing::image_detail::webp_files;
  // `count` copies of one chunk, end to end (made once and copied: the large files are built quickly).
  auto repeated = [](const ImageBytes& chunk, std::size_t count) {
    ImageBytes run;
    run.reserve(chunk.size() * count);
    for (std::size_t i = 0; i < count; ++i) run.insert(run.end(), chunk.begin(), chunk.end());
    return run;
  };
  auto with_chunks = [&](std::size_t extra, bool in_frame) {
    const ImageBytes filler = repeated(webp::chunk("ZZZZ", {}), extra);
    ImageBytes bits = webp::lossless(2, 2);
    if (!in_frame) return webp::file({bits, filler});
    ImageBytes frame_bits = bits;  // the frame's picture, then the other chunks
    frame_bits.insert(frame_bits.end(), filler.begin(), filler.end());
    return webp::file({webp::vp8x(true, 2, 2), webp::anim(), webp::frame(0, 0, 2, 2, frame_bits)});
  };
  auto with_frames = [&](std::size_t frames) {
    return webp::file({webp::vp8x(true, 2, 2), webp::anim(), repeated(webp::frame(0, 0, 1, 1, webp::lossless(1, 1)), frames)});
  };
  const std::string kChunks = "Image decode error: the WebP file has more than 4096 chunks besides its frames";
  const std::string kFrames = "Image decode error: the WebP file has more than 4096 frames";
  struct Case {
    std::string what;
    ImageBytes bytes;
    std::string error;  // empty: decodes
  };
  const Case cases[] = {
      {"a still and 100 other chunks", with_chunks(100, false), ""},
      {"a still and 4095 other chunks", with_chunks(4095, false), ""},
      {"a still and 4096 other chunks", with_chunks(4096, false), kChunks},
      {"a still and 1000000 other chunks", with_chunks(1000000, false), kChunks},
      {"a first frame of 4094 chunks", with_chunks(4093, true), ""},
      {"a first frame of 5000 chunks", with_chunks(5000, true), kChunks},
      {"an animation of 4096 frames", with_frames(4096), ""},
      {"an animation of 4097 frames", with_frames(4097), kFrames},
      {"an animation of 200000 frames", with_frames(200000), kFrames},
  };
  // The first WebP decode loads the library: that is not a cost of any file's chunks.
  ASSERT_TRUE(decode(cases[0].bytes).ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<DecodedImage> img = err(std::string("not run"));
    const auto t0 = std::chrono::steady_clock::now();
    const auto grew = zv::testing::peak_growth_kib([&] { img = decode(c.bytes); });
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    if (c.error.empty()) {
      ASSERT_TRUE(img.ok()) << img.error();
      EXPECT_EQ(img->pixels.size(), std::size_t{img->width} * img->height * 4);
    } else {
      ASSERT_FALSE(img.ok());
      EXPECT_EQ(img.error(), c.error);
    }
    // Nothing is kept for each chunk or frame: the cost is the file's, which is held already.
    if (grew) {
      EXPECT_LT(*grew, 1024u) << c.bytes.size() << "-byte file";
    }
  }
}

// An animation's first frame is decoded into its place on a transparent canvas, the one picture the
// load holds: the peak grows by the canvas (which the pixel budget counts), not by the library's
// canvases besides it.
TEST(ImageDecoder, WebPFirstFrameIsDrawnOnItsCanvasWithoutOtherCanvases) {
  namespace webp = zv::testing::image_detail::webp_files;
  struct Case {
    std::uint32_t canvas_w, canvas_h, x, y, w, h;
    bool blend;
  };
  const Case cases[] = {
      {1, 1, 0, 0, 1, 1, true},        {64, 32, 6, 2, 8, 4, true},     {64, 32, 56, 28, 8, 4, false},
      {2048, 2048, 0, 0, 1, 1, true},  {4096, 2048, 100, 50, 3, 5, true},
  };
  const Rgba8 kColour = {10, 200, 30, 255};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " at " + std::to_string(c.x) + "," +
                 std::to_string(c.y) + " on " + std::to_string(c.canvas_w) + "x" + std::to_string(c.canvas_h));
    const ImageBytes file = webp::file({webp::vp8x(true, c.canvas_w, c.canvas_h), webp::anim(),
                                        webp::frame(c.x, c.y, c.w, c.h, webp::lossless(c.w, c.h, kColour), c.blend),
                                        webp::frame(0, 0, c.canvas_w, c.canvas_h, webp::lossless(c.canvas_w, c.canvas_h))});
    EXPECT_LT(file.size(), 160u);  // two frames, whatever the canvas
    Result<DecodedImage> img = err(std::string("not run"));
    const auto grew = zv::testing::peak_growth_kib([&] { img = decode(file); });
    ASSERT_TRUE(img.ok()) << img.error();
    ASSERT_EQ(img->width, c.canvas_w);
    ASSERT_EQ(img->height, c.canvas_h);
    const std::uint64_t canvas_kib = std::uint64_t{c.canvas_w} * c.canvas_h * 4 / 1024;
    if (grew) {
      EXPECT_LT(*grew, canvas_kib + canvas_kib / 4 + 2048);
      RecordProperty(std::to_string(c.canvas_w) + "x" + std::to_string(c.canvas_h),
                     std::to_string(*grew) + " KiB for a canvas of " + std::to_string(canvas_kib) + " KiB");
    }
    auto at = [&](std::uint32_t x, std::uint32_t y) {
      const std::uint8_t* p = img->pixels.data() + (std::size_t{y} * c.canvas_w + x) * 4;
      return Rgba8{p[0], p[1], p[2], p[3]};
    };
    const Rgba8 clear = {0, 0, 0, 0};
    EXPECT_EQ(at(c.x, c.y), kColour);
    EXPECT_EQ(at(c.x + c.w - 1, c.y + c.h - 1), kColour);
    if (c.x > 0) {
      EXPECT_EQ(at(c.x - 1, c.y), clear);
    }
    if (c.y + c.h < c.canvas_h) {
      EXPECT_EQ(at(c.x, c.y + c.h), clear);
    }
    if (c.x + c.w < c.canvas_w) {
      EXPECT_EQ(at(c.canvas_w - 1, c.canvas_h - 1), clear);
    }
  }
}

// A first frame that does not fit its canvas, or a frame whose picture is not the size it gives, is
// damaged; an animation without frames holds no picture.
TEST(ImageDecoder, WebPFramesThatDoNotFitTheirCanvasAreRefused) {
  namespace webp = zv::testing::image_detail::webp_files;
  struct Case {
    const char* what;
    ImageBytes bytes;
    std::string error;
  };
  const Case cases[] = {
      {"a frame past the canvas's right", webp::file({webp::vp8x(true, 8, 8), webp::anim(),
                                                      webp::frame(6, 0, 4, 4, webp::lossless(4, 4))}),
       "the WebP file is damaged: its first frame lies outside its canvas"},
      {"a frame of 4 x 4 holding a 5 x 4 picture", webp::file({webp::vp8x(true, 8, 8), webp::anim(),
                                                               webp::frame(0, 0, 4, 4, webp::lossless(5, 4))}),
       "the WebP file decoded to a picture of another size than its header gives"},
      {"an animation without frames", webp::file({webp::vp8x(true, 8, 8), webp::anim()}),
       "the WebP file is damaged: its animation has no frame"},
      {"an extended still without its picture", webp::file({webp::vp8x(false, 8, 8)}),
       "the WebP file is damaged: it holds no picture"},
      {"a first frame that starts with another chunk",
       webp::file({webp::vp8x(true, 8, 8), webp::anim(), webp::frame(0, 0, 8, 8, [] {
                     ImageBytes bits = webp::chunk("ZZZZ", {});
                     const ImageBytes picture = webp::lossless(8, 8);
                     bits.insert(bits.end(), picture.begin(), picture.end());
                     return bits;
                   }())}),
       "the WebP file is damaged: its first frame holds no picture"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto img = decode(c.bytes);
    ASSERT_FALSE(img.ok());
    EXPECT_EQ(img.error(), "Image decode error: " + c.error);
  }
  // The file that gives its sizes twice decodes by the first of each.
  auto img = decode(zv::testing::image_detail::webp_files::repeating_size_tags());
  ASSERT_TRUE(img.ok()) << img.error();
  EXPECT_EQ(img->width, 8u);
  EXPECT_EQ(img->height, 8u);
  EXPECT_EQ(img->pixels[(2 * 8 + 2) * 4], 255);
  EXPECT_EQ(img->pixels[(2 * 8 + 2) * 4 + 1], 0);
  EXPECT_EQ(img->pixels[3], 0);  // outside the first frame: clear
}

// SDL2_image is opened at run time: a file that is not there, or a library without its functions, is
// an error naming the file (the decoder gives it for every picture SDL2_image would have read).
TEST(ImageLibrary, OpensTheLibraryOrNamesWhatIsMissing) {
  auto lib = open_image_library(kImageLibraryFile);
  ASSERT_TRUE(lib.ok()) << lib.error();
  EXPECT_NE(lib->load_tif, nullptr);
  EXPECT_NE(lib->tiff_set_error_handler, nullptr);
  auto webp = open_webp_library(kWebPLibraryFile);
  ASSERT_TRUE(webp.ok()) << webp.error();

  auto absent = open_image_library("libzv-no-such-image-library.so.0");
  ASSERT_FALSE(absent.ok());
  EXPECT_TRUE(absent.error().starts_with(
      "cannot open the image library (libzv-no-such-image-library.so.0): libzv-no-such-image-library.so.0: "))
      << absent.error();

  auto other = open_image_library("libSDL2-2.0.so.0");  // there, but not SDL2_image
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error(), "the image library (libSDL2-2.0.so.0) lacks the function IMG_Init");
}

}  // namespace
}  // namespace zv::gfx
