// The image decoder: the seven formats read from small files made here, cut-off files, formats it
// does not read, and hostile headers refused before anything is decoded, in bounded time and
// memory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "gfx/image_decoder.h"
#include "gfx/image_library.h"
#include "support/bounded.h"
#include "support/image_files.h"
#include "support/peak_memory.h"

namespace zv::gfx {
namespace {

using zv::testing::image_file;
using zv::testing::ImageBytes;
using zv::testing::kImageFormats;
using zv::testing::kImageSide;
using zv::testing::quadrant_colour;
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
#if defined(__SANITIZE_ADDRESS__)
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
