// The renderer on a real GPU device (OpenGL ES over llvmpipe, no display): drawing into render
// targets, blending, region copies, tiled textures, staged pixel writes, frames and capture.
// Every case runs with a BGRA and with an RGBA frame format; results must not differ.
#include <gtest/gtest.h>

#include <set>

#include "gfx/wgpu/renderer_test_util.h"

namespace zv::gfx {
namespace {

using testing::make_offscreen;
using testing::pixel_at;
using testing::Rgba;
using testing::solid;

// Each test gets its own renderer, built in SetUp with a 64 x 48 offscreen image, so texture ids,
// counters and pending captures do not leak between tests. The test parameter is the frame format.
// The helpers report a failure and then return a fallback value, because gtest's ASSERT macros
// only work in functions that return void.
class RendererGpu : public ::testing::TestWithParam<WGPUTextureFormat> {
 protected:
  void SetUp() override {
    // The size is relied on below: captures are indexed with a row width of 64, and the letterbox
    // tests work out their bars from 64 x 48.
    r_ = make_offscreen(64, 48, GetParam());
    // A fatal failure here makes gtest skip the test body but still run TearDown, which is why
    // TearDown checks the pointer again.
    ASSERT_NE(r_, nullptr);
  }
  void TearDown() override {
    if (r_) {
      // GPU errors are collected by the renderer, so a test whose pixels are all right still fails
      // here if any command was rejected. Tests that only expect refusals, or that end with a
      // render, rely on this check too.
      EXPECT_EQ(r_->gpu_error_count(), 0u) << r_->last_gpu_error();
    }
  }
  // Returns id 0 after recording the failure, so the calling test runs on and fails at its next
  // use of the id.
  TextureId target(std::uint32_t w, std::uint32_t h) {
    auto id = r_->create_render_target(w, h);
    EXPECT_TRUE(id.ok());
    return id.ok() ? id.value() : 0;
  }
  // Reads the whole texture when no region is given. The result is tightly packed, 4 bytes per
  // pixel in R, G, B, A order, row after row from the top. On failure it is an empty vector.
  std::vector<std::uint8_t> read(TextureId id, std::optional<PixelRegion> region = std::nullopt) {
    auto px = r_->read_pixels(id, region);
    EXPECT_TRUE(px.ok()) << (px.ok() ? "" : px.error());
    return px.ok() ? px.value() : std::vector<std::uint8_t>{};
  }
  // The set of pixels of a w x h read-back that differ from the background colour.
  static std::set<std::pair<int, int>> painted(const std::vector<std::uint8_t>& px, std::uint32_t w,
                                               std::uint32_t h, Rgba bg) {
    // Comparing whole sets catches stray pixels as well as missing ones, and a failure prints the
    // (x, y) pairs.
    std::set<std::pair<int, int>> out;
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x)
        if (pixel_at(px, w, x, y) != bg) out.insert({int(x), int(y)});
    return out;
  }
  std::unique_ptr<WgpuRenderer> r_;
};

TEST_P(RendererGpu, NewRenderTargetIsTransparentBlackAndReadsBackRgba) {
  const TextureId t = target(5, 3);
  // 5 * 3 * 4 = 60 zero bytes, read before anything has been drawn, so the creation itself must
  // leave the texture cleared.
  EXPECT_EQ(read(t), std::vector<std::uint8_t>(5 * 3 * 4, 0));
  ASSERT_TRUE(r_->draw_to_texture(t, [](DrawRecorder& d) {
                  d.set_color(255, 0, 0, 255);
                  d.clear();
                }).ok());
  // Pure red reads back as R, G, B, A whatever the texture's byte order.
  EXPECT_EQ(read(t), solid(5, 3, {255, 0, 0, 255}));
}

TEST_P(RendererGpu, LinesCoverExactlyTheirPixels) {
  // Two end points as passed to line(), and the full set of pixels that may be touched.
  struct Case {
    int x1, y1, x2, y2;
    std::set<std::pair<int, int>> expect;
  };
  // Both ends are included: column(5, 2, 9) holds 8 pixels, y from 2 to 9.
  auto column = [](int x, int y0, int y1) {
    std::set<std::pair<int, int>> s;
    for (int y = y0; y <= y1; ++y) s.insert({x, y});
    return s;
  };
  auto row = [](int y, int x0, int x1) {
    std::set<std::pair<int, int>> s;
    for (int x = x0; x <= x1; ++x) s.insert({x, y});
    return s;
  };
  // A line of one point, a vertical one drawn upwards, a horizontal one drawn leftwards and a
  // diagonal. Both end points belong to the line, and reversed end points must neither drop one
  // nor shift the line by a pixel.
  const Case cases[] = {
      {3, 3, 3, 3, {{3, 3}}},
      {5, 9, 5, 2, column(5, 2, 9)},
      {9, 4, 2, 4, row(4, 2, 9)},
      {0, 0, 7, 7, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}}},
  };
  for (const Case& c : cases) {
    // A new target per case, since painted() would otherwise also report the lines of earlier
    // cases.
    const TextureId t = target(16, 12);
    ASSERT_TRUE(r_->draw_to_texture(t, [&](DrawRecorder& d) {
                    d.set_color(0, 255, 0, 255);
                    d.line(c.x1, c.y1, c.x2, c.y2);
                  }).ok());
    EXPECT_EQ(painted(read(t), 16, 12, {0, 0, 0, 0}), c.expect)
        << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
  }
}

TEST_P(RendererGpu, PointsRectanglesOutlinesAndPolygons) {
  const TextureId t = target(20, 20);
  ASSERT_TRUE(r_->draw_to_texture(t, [](DrawRecorder& d) {
                  d.set_color(10, 20, 30, 255);
                  d.point(1, 1);
                  d.set_color(200, 0, 0, 255);
                  // Covers x 4 to 6 and y 4 to 5, six pixels: the far edges at x = 7 and y = 6 are
                  // outside.
                  d.fill_rect(4, 4, 3, 2);
                  d.set_color(0, 0, 200, 255);
                  // The outline lies inside its 5 x 4 box: x 10 to 14, y 10 to 13, with the 3 x 2
                  // interior left untouched.
                  d.rect(10, 10, 5, 4);
                  d.set_color(0, 255, 255, 255);
                  // The vertices are pixel corners, not pixel centres, so the square from (0, 15)
                  // to (4, 19) fills 4 x 4 pixels and leaves out column 4 and row 19.
                  d.fill_polygon({{0, 15}, {4, 15}, {4, 19}, {0, 19}});
                }).ok());
  const auto px = read(t);
  EXPECT_EQ(pixel_at(px, 20, 1, 1), (Rgba{10, 20, 30, 255}));
  EXPECT_EQ(pixel_at(px, 20, 0, 1), (Rgba{0, 0, 0, 0}));
  std::set<std::pair<int, int>> rect_px;
  for (int y = 4; y < 6; ++y)
    for (int x = 4; x < 7; ++x) rect_px.insert({x, y});
  std::set<std::pair<int, int>> outline;
  // The top and bottom rows take the corners, so the side columns below only need y 11 and 12.
  // That makes 5 + 5 + 2 + 2 = 14 pixels.
  for (int x = 10; x < 15; ++x) outline.insert({x, 10}), outline.insert({x, 13});
  for (int y = 11; y < 13; ++y) outline.insert({10, y}), outline.insert({14, y});
  std::set<std::pair<int, int>> poly;
  for (int y = 15; y < 19; ++y)
    for (int x = 0; x < 4; ++x) poly.insert({x, y});
  // Scans the whole target, so each comparison below also fails if that colour turns up anywhere
  // outside its shape. The four shapes use different colours to make this possible.
  auto with_color = [&](Rgba c) {
    std::set<std::pair<int, int>> s;
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 20; ++x)
        if (pixel_at(px, 20, x, y) == c) s.insert({x, y});
    return s;
  };
  EXPECT_EQ(with_color({200, 0, 0, 255}), rect_px);
  EXPECT_EQ(with_color({0, 0, 200, 255}), outline);
  EXPECT_EQ(with_color({0, 255, 255, 255}), poly);
}

// Consecutive draws into one texture go to the GPU together; pixel writes, draws into other
// textures that sample it, reads and texture updates still see everything in the order given.
TEST_P(RendererGpu, BatchedDrawsKeepTheirOrderAgainstEverythingElse) {
  const TextureId a = target(8, 8), b = target(8, 8);
  // The counter is a running total, so only the difference from this point is compared.
  const std::uint64_t before = r_->texture_draw_submissions();
  for (int i = 0; i < 6; ++i)
    ASSERT_TRUE(r_->draw_to_texture(a, [i](DrawRecorder& d) {
                    // The last pass, i = 5, leaves red at 40 * 5 = 200. That is the value B must
                    // copy; a smaller one would mean the rectangles were merged in the wrong
                    // order.
                    d.set_color(static_cast<std::uint8_t>(40 * i), 0, 0, 255);
                    d.fill_rect(0, 0, 8, 8);
                  }).ok());
  ASSERT_TRUE(r_->set_pixel(a, 1, 1, 0, 255, 0, 255).ok());  // over the rectangles
  ASSERT_TRUE(r_->draw_to_texture(a, [](DrawRecorder& d) {
                  d.set_color(0, 0, 255, 255);
                  d.point(2, 2);
                }).ok());
  // B copies A as it is now; A then changes again.
  ASSERT_TRUE(r_->draw_to_texture(b, [a](DrawRecorder& d) { d.draw_texture(a, std::nullopt, 0, 0, 8, 8); }).ok());
  ASSERT_TRUE(r_->draw_to_texture(a, [](DrawRecorder& d) {
                  d.set_color(9, 9, 9, 255);
                  d.fill_rect(0, 0, 8, 8);
                }).ok());
  // B must show the state of A at the moment of the copy: the last rectangle at (0, 0), the pixel
  // write at (1, 1) and the blue point at (2, 2). The 9, 9, 9 fill came later and may not appear
  // here.
  const auto pb = read(b);
  EXPECT_EQ(pixel_at(pb, 8, 0, 0), (Rgba{200, 0, 0, 255}));
  EXPECT_EQ(pixel_at(pb, 8, 1, 1), (Rgba{0, 255, 0, 255}));
  EXPECT_EQ(pixel_at(pb, 8, 2, 2), (Rgba{0, 0, 255, 255}));
  EXPECT_EQ(read(a), solid(8, 8, {9, 9, 9, 255}));
  // The six rectangles went as one; then one each for A after the pixel write, B and A again.
  EXPECT_EQ(r_->texture_draw_submissions() - before, 4u);

  // A pending draw is not lost when its texture is replaced, nor does it touch a freed one.
  ASSERT_TRUE(r_->draw_to_texture(a, [](DrawRecorder& d) {
                  d.set_color(1, 2, 3, 255);
                  d.fill_rect(0, 0, 8, 8);
                }).ok());
  // The last argument is the row stride in bytes: 8 pixels * 4 = 32. The update comes after the
  // fill, so 7, 7, 7 must win even though the fill may still be waiting.
  ASSERT_TRUE(r_->update_texture(a, solid(8, 8, {7, 7, 7, 255}), 32).ok());
  EXPECT_EQ(read(a), solid(8, 8, {7, 7, 7, 255}));
  ASSERT_TRUE(r_->draw_to_texture(b, [](DrawRecorder& d) {
                  d.set_color(1, 2, 3, 255);
                  d.fill_rect(0, 0, 8, 8);
                }).ok());
  // The fill of B is still pending at this point. There is no pixel left to compare, so the test
  // relies on the error count in TearDown to show that the freed texture was not used wrongly.
  r_->free_texture(b);
  r_->render();
}

TEST_P(RendererGpu, ClearInTheMiddleWipesWhatCameBefore) {
  const TextureId t = target(8, 8);
  ASSERT_TRUE(r_->draw_to_texture(t, [](DrawRecorder& d) {
                  d.set_color(255, 255, 255, 255);
                  d.fill_rect(0, 0, 8, 8);
                  // Clearing to transparent black brings back the state of a new target. The clear
                  // replaces pixels rather than blending, as alpha 0 would otherwise leave the
                  // white rectangle in place.
                  d.set_color(0, 0, 0, 0);
                  d.clear();
                  d.set_color(9, 9, 9, 255);
                  d.point(2, 2);
                }).ok());
  EXPECT_EQ(painted(read(t), 8, 8, {0, 0, 0, 0}), (std::set<std::pair<int, int>>{{2, 2}}));
}

TEST_P(RendererGpu, TexturedDrawWithAndWithoutBlending) {
  // A red texture at alpha 0.5 over opaque black: blended gives half red and full alpha, unblended
  // replaces the pixel, alpha included.
  auto tex = r_->create_texture(2, 2, solid(2, 2, {255, 0, 0, 255}));
  ASSERT_TRUE(tex.ok());
  // 128 / 255 is about 0.502, not exactly one half, so the checks below allow a difference of 1
  // for rounding.
  r_->set_texture_alpha(tex.value(), 128);
  // Each mode starts from its own target, so the second result does not build on the first.
  for (bool blend : {true, false}) {
    const TextureId t = target(4, 4);
    ASSERT_TRUE(r_->draw_to_texture(t, [&](DrawRecorder& d) {
                    d.set_color(0, 0, 0, 255);
                    d.clear();
                    d.set_blend(blend);
                    d.draw_texture(tex.value(), std::nullopt, 0, 0, 4, 4);
                  }).ok());
    const Rgba p = pixel_at(read(t), 4, 1, 1);
    // Blended: red is 255 * 128 / 255 + 0 = 128, and alpha 128 over an opaque pixel adds up to 255
    // again.
    if (blend) {
      EXPECT_NEAR(p[0], 128, 1);
      EXPECT_EQ(p[3], 255);
    } else {
      // Unblended: red stays at 255 because the texture alpha scales only the alpha channel, not
      // the colour, which is why alpha is the one near 128.
      EXPECT_EQ(p[0], 255);
      EXPECT_NEAR(p[3], 128, 1);
    }
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(p[2], 0);
  }
}

TEST_P(RendererGpu, ColoredShapeWithZeroAlphaLeavesTargetUnchanged) {
  const TextureId t = target(4, 4);
  ASSERT_TRUE(r_->draw_to_texture(t, [](DrawRecorder& d) {
                  d.set_color(1, 2, 3, 255);
                  d.clear();
                  // set_blend is not called, so this checks how shapes are drawn by default: white
                  // at alpha 0 must add nothing instead of overwriting the pixels with 255, 255,
                  // 255, 0.
                  d.set_color(255, 255, 255, 0);
                  d.fill_rect(0, 0, 4, 4);
                }).ok());
  EXPECT_EQ(read(t), solid(4, 4, {1, 2, 3, 255}));
}

TEST_P(RendererGpu, RegionCopiesAndReadRegions) {
  const TextureId t = target(10, 10);
  ASSERT_TRUE(r_->draw_to_texture(t, [](DrawRecorder& d) {
                  d.set_color(0, 0, 255, 255);
                  d.fill_rect(2, 3, 4, 5);
                }).ok());
  // Taken before the copy to pin down the numbering: a copy receives exactly the id that
  // next_texture_id announced.
  const TextureId before = r_->next_texture_id();
  auto copy = r_->copy_texture_region(t, {2, 3, 4, 5});
  ASSERT_TRUE(copy.ok());
  EXPECT_EQ(copy.value(), before);
  EXPECT_EQ(r_->texture_size(copy.value()), std::make_pair(4u, 5u));
  EXPECT_EQ(read(copy.value()), solid(4, 5, {0, 0, 255, 255}));
  // A region reaching past the source: the missing part is transparent black.
  auto edge = r_->copy_texture_region(t, {8, 8, 4, 4});
  ASSERT_TRUE(edge.ok());
  const auto e = read(edge.value());
  // Pixel (1, 1) of the copy is (9, 9) in the source, inside it but never painted, while (3, 3)
  // would be (11, 11), outside the 10 x 10 source. Both must read as transparent.
  EXPECT_EQ(pixel_at(e, 4, 1, 1), (Rgba{0, 0, 0, 0}));
  EXPECT_EQ(pixel_at(e, 4, 3, 3), (Rgba{0, 0, 0, 0}));
  // Read a sub-rectangle straddling the blue block's corner.
  const auto sub = read(t, PixelRegion{1, 2, 2, 2});
  // The region covers x 1 to 2 and y 2 to 3. Of its four pixels only (2, 3) lies in the blue
  // block, and it comes last in row order.
  EXPECT_EQ(sub, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255}));
  // Copies are drawable targets in their own right.
  ASSERT_TRUE(r_->draw_to_texture(copy.value(), [](DrawRecorder& d) { d.point(0, 0); }).ok());
  // The point was drawn without a set_color call, so this also fixes the recorder's starting
  // colour as opaque white.
  EXPECT_EQ(pixel_at(read(copy.value()), 4, 0, 0), (Rgba{255, 255, 255, 255}));
}

TEST_P(RendererGpu, RegionCopyErrors) {
  const TextureId t = target(4, 4);
  // 600 pixels is wide enough for the image to be stored as tiles, which copy_texture_region does
  // not accept as a source.
  auto big = r_->create_texture(600, 10, solid(600, 10, {1, 1, 1, 255}));
  ASSERT_TRUE(big.ok());
  const TextureId next = r_->next_texture_id();
  // Both the id and the size are bad here. The expected message shows that the size is checked
  // before the texture is looked up.
  auto zero = r_->copy_texture_region(999, {0, 0, 0, 3});
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(zero.error(), "Cannot copy zero-size region");
  auto missing = r_->copy_texture_region(999, {0, 0, 1, 1});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Source texture not found");
  // The texture exists, but callers get the same message as for an unknown id.
  auto tiled = r_->copy_texture_region(big.value(), {0, 0, 1, 1});
  ASSERT_FALSE(tiled.ok());
  EXPECT_EQ(tiled.error(), "Source texture not found");
  // Refused copies must not use up ids.
  EXPECT_EQ(r_->next_texture_id(), next);
  (void)t;
}

TEST_P(RendererGpu, ReadBackPadsRowsOnlyOnTheGpu) {
  // WebGPU wants rows in a texture-to-buffer copy aligned to 256 bytes. Width 1 gives 4 bytes and
  // needs much padding, 64 gives exactly 256 and needs none, and 65 gives 260, just over the
  // limit. The padding must be gone from the result in each case.
  for (std::uint32_t w : {1u, 64u, 65u}) {
    auto tex = r_->create_texture(w, 3, solid(w, 3, {7, 8, 9, 10}));
    ASSERT_TRUE(tex.ok());
    EXPECT_EQ(read(tex.value()), solid(w, 3, {7, 8, 9, 10})) << w;
  }
  auto missing = r_->read_pixels(12345, std::nullopt);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Texture not found");
}

TEST_P(RendererGpu, TiledImageReadsBackAndDrawsAcrossItsTiles) {
  // 1100 x 600: 3 x 2 tiles. Each pixel encodes its own position.
  const std::uint32_t W = 1100, H = 600;
  std::vector<std::uint8_t> img(static_cast<size_t>(W) * H * 4);
  for (std::uint32_t y = 0; y < H; ++y)
    for (std::uint32_t x = 0; x < W; ++x) {
      const size_t i = (static_cast<size_t>(y) * W + x) * 4;
      img[i] = static_cast<std::uint8_t>(x & 0xFF);
      img[i + 1] = static_cast<std::uint8_t>(y & 0xFF);
      // Red and green repeat every 256 pixels, so blue holds the high parts: x >> 8 in the low
      // four bits, y >> 8 above them. Pixel (1030, 520) becomes 6, 8, 4 | (2 << 4) = 36. Without
      // this, tiles in the wrong place could go unnoticed.
      img[i + 2] = static_cast<std::uint8_t>((x >> 8) | ((y >> 8) << 4));
      img[i + 3] = 255;
    }
  auto tex = r_->create_texture(W, H, img);
  ASSERT_TRUE(tex.ok());
  EXPECT_EQ(r_->textures().tiled.at(tex.value()).tiles.size(), 6u);
  EXPECT_EQ(read(tex.value()), img);
  // A region spanning four tiles and reaching past the image.
  const PixelRegion reg{1020, 500, 100, 20};
  const auto part = read(tex.value(), reg);
  for (std::uint32_t y = 0; y < reg.height; ++y)
    for (std::uint32_t x = 0; x < reg.width; ++x) {
      const std::uint32_t ix = reg.x + x, iy = reg.y + y;
      // The region runs from x 1020 to 1119, so its last 20 columns lie past the image and must be
      // transparent. Its rows end at 519, below the height of 600, so y needs no check.
      const Rgba want = ix < W ? pixel_at(img, W, ix, iy) : Rgba{0, 0, 0, 0};
      // ASSERT stops at the first wrong pixel; a misplaced tile would otherwise print up to 2,000
      // failures.
      ASSERT_EQ(pixel_at(part, reg.width, x, y), want) << x << "," << y;
    }
  // Drawn 1:1 into a target of the image's size, every tile lands in place.
  const TextureId t = target(W, H);
  ASSERT_TRUE(r_->draw_to_texture(t, [&](DrawRecorder& d) {
                  d.set_blend(false);
                  d.draw_texture(tex.value(), std::nullopt, 0, 0, static_cast<std::int32_t>(W),
                                 static_cast<std::int32_t>(H));
                }).ok());
  EXPECT_EQ(read(t), img);
}

TEST_P(RendererGpu, StagedPixelWritesMatchAndUploadTogether) {
  const TextureId t = target(32, 32);
  std::vector<std::uint8_t> expect(32 * 32 * 4, 0);
  int n = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      // Picks about one pixel in five, scattered over the target, so that an upload which also
      // overwrote the gaps between writes would show up as a mismatch.
      if ((x * 7 + y * 3) % 5 != 0) continue;
      // Alpha runs from 255 down to 128 and then starts again. The bytes must come back exactly as
      // given, which shows that pixel writes replace the target instead of blending with it.
      const Rgba c{static_cast<std::uint8_t>(x * 8), static_cast<std::uint8_t>(y * 8),
                   static_cast<std::uint8_t>(n & 0xFF), static_cast<std::uint8_t>(255 - (n & 0x7F))};
      ASSERT_TRUE(r_->set_pixel(t, x, y, c[0], c[1], c[2], c[3]).ok());
      std::copy(c.begin(), c.end(), expect.begin() + (y * 32 + x) * 4);
      ++n;
    }
  // The same pixel written twice keeps the later value; outside writes are ignored.
  ASSERT_TRUE(r_->set_pixel(t, 0, 0, 1, 2, 3, 4).ok());
  ASSERT_TRUE(r_->set_pixel(t, 0, 0, 5, 6, 7, 8).ok());
  expect[0] = 5, expect[1] = 6, expect[2] = 7, expect[3] = 8;
  // -1 and 32 are the first columns outside on each side. Such writes succeed and do nothing; in
  // particular they must not wrap into a neighbouring row.
  EXPECT_TRUE(r_->set_pixel(t, -1, 0, 1, 1, 1, 1).ok());
  EXPECT_TRUE(r_->set_pixel(t, 32, 0, 1, 1, 1, 1).ok());
  // Sampled after all the writes, so the one extra upload below is the one caused by the read,
  // which has to flush staged pixels before it copies the texture.
  const auto before = r_->pixel_write_uploads();
  EXPECT_EQ(read(t), expect);
  EXPECT_EQ(r_->pixel_write_uploads(), before + 1);
  // Unlike a coordinate outside the texture, an unknown texture is an error.
  auto bad = r_->set_pixel(999, 0, 0, 0, 0, 0, 0);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Texture not found");
}

TEST_P(RendererGpu, PixelWritesKeepTheirOrderWithDrawing) {
  const TextureId t = target(4, 1);
  ASSERT_TRUE(r_->set_pixel(t, 0, 0, 50, 50, 50, 255).ok());
  ASSERT_TRUE(r_->draw_to_texture(t, [](DrawRecorder& d) {
                  d.set_color(9, 9, 9, 255);
                  d.point(1, 0);
                }).ok());
  // Writes the pixel the draw has just painted. If all staged writes were uploaded before the
  // draw, (1, 0) would end up as 9, 9, 9. The earlier write at (0, 0) must also survive, so the
  // draw has to keep what the target held.
  ASSERT_TRUE(r_->set_pixel(t, 1, 0, 60, 60, 60, 255).ok());
  const auto px = read(t);
  EXPECT_EQ(pixel_at(px, 4, 0, 0), (Rgba{50, 50, 50, 255}));
  EXPECT_EQ(pixel_at(px, 4, 1, 0), (Rgba{60, 60, 60, 255}));
}

TEST_P(RendererGpu, FrameRenderAndCapture) {
  // The call fails because no frame exists yet, but it also asks for a capture, which the render
  // below fulfils. Other tests make the same call and drop its result just to place that request.
  auto cap0 = r_->take_captured_frame();
  ASSERT_FALSE(cap0.ok());
  EXPECT_EQ(cap0.error(), "No captured frame available yet (first frame)");
  auto tex = r_->create_texture(2, 2, solid(2, 2, {0, 255, 0, 255}));
  ASSERT_TRUE(tex.ok());
  r_->clear(255, 0, 0, 255);
  ASSERT_TRUE(r_->draw_texture(tex.value(), SourceRect::whole(), DestRect{10, 10, 4, 4}).ok());
  r_->render();
  auto cap = r_->take_captured_frame();
  ASSERT_TRUE(cap.ok());
  // The capture is tightly packed, 64 * 48 * 4 = 12,288 bytes.
  ASSERT_EQ(cap.value().size(), 64u * 48 * 4);
  EXPECT_EQ(pixel_at(cap.value(), 64, 0, 0), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(pixel_at(cap.value(), 64, 11, 11), (Rgba{0, 255, 0, 255}));
  // The quad covers 10 to 13 in both directions, so 14 is the first pixel showing the clear colour
  // again.
  EXPECT_EQ(pixel_at(cap.value(), 64, 14, 14), (Rgba{255, 0, 0, 255}));
  // Handed out once; an empty frame does not serve the pending request.
  r_->render();
  // The successful take above has already asked for the next capture, but nothing was recorded for
  // this frame, so there is no image to hand out.
  EXPECT_FALSE(r_->take_captured_frame().ok());
}

TEST_P(RendererGpu, OneTextureDrawnAtSeveralAlphasInAFrameKeepsEach) {
  // Sprites that share an image but not their alpha: each draw keeps the alpha it was asked with,
  // whatever the texture's alpha is when the frame is drawn.
  auto tex = r_->create_texture(2, 2, solid(2, 2, {255, 255, 255, 255}));
  ASSERT_TRUE(tex.ok());
  r_->clear(0, 0, 0, 255);
  // 128 comes back after other values, so the test also covers a return to an alpha used earlier
  // in the frame.
  const std::uint8_t alphas[] = {128, 255, 64, 128};
  for (int i = 0; i < 4; ++i) {
    // The alpha is changed between draws while the frame is still being recorded, so each draw
    // must store its own value. Reading the alpha at render time would give all four quads the
    // last one.
    r_->set_texture_alpha(tex.value(), alphas[i]);
    ASSERT_TRUE(r_->draw_texture(tex.value(), SourceRect::whole(), DestRect{i * 8, 0, 4, 4}).ok());
  }
  (void)r_->take_captured_frame();
  r_->render();
  auto cap = r_->take_captured_frame();
  ASSERT_TRUE(cap.ok());
  // White at alpha a over opaque black gives a in red: 255 * 64 / 255 = 64. The quads start 8
  // pixels apart and are 4 wide, so the samples at i * 8 + 1 do not influence each other.
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(pixel_at(cap.value(), 64, i * 8 + 1, 1)[0], alphas[i], 1) << i;
  // The next frame, at the texture's last alpha only.
  r_->clear(0, 0, 0, 255);
  ASSERT_TRUE(r_->draw_texture(tex.value(), SourceRect::whole(), DestRect{0, 0, 4, 4}).ok());
  r_->render();
  // No separate request is needed, as the take after the previous frame also asked for this one.
  auto next = r_->take_captured_frame();
  ASSERT_TRUE(next.ok());
  EXPECT_NEAR(pixel_at(next.value(), 64, 1, 1)[0], 128, 1);
}

TEST_P(RendererGpu, FreedTextureStaysUntilTheFrameIsPresented) {
  auto tex = r_->create_texture(2, 2, solid(2, 2, {0, 0, 255, 255}));
  ASSERT_TRUE(tex.ok());
  r_->clear(0, 0, 0, 255);
  ASSERT_TRUE(r_->draw_texture(tex.value(), SourceRect::whole(), DestRect{0, 0, 64, 48}).ok());
  r_->free_texture(tex.value());
  // Freeing twice before the frame is rendered must be harmless.
  r_->free_texture(tex.value());
  // The recorded draw still needs the texture, so its entry stays in place until render() has used
  // it. The blue pixel checked below shows that the draw did find it.
  EXPECT_TRUE(r_->texture_size(tex.value()).has_value());
  (void)r_->take_captured_frame();
  r_->render();
  EXPECT_FALSE(r_->texture_size(tex.value()).has_value());
  auto cap = r_->take_captured_frame();
  ASSERT_TRUE(cap.ok());
  EXPECT_EQ(pixel_at(cap.value(), 64, 30, 30), (Rgba{0, 0, 255, 255}));
  auto gone = r_->read_pixels(tex.value(), std::nullopt);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), "Texture not found");
}

TEST_P(RendererGpu, LetterboxedFrameWithManyQuads) {
  // Logical 32 x 48 on a 64 x 48 image: scale 1, bars of 16 pixels on both sides. More than
  // 16,384 quads in one frame must all land (no 16-bit index wrap).
  r_->set_logical_size(32, 48);
  auto tex = r_->create_texture(1, 1, solid(1, 1, {255, 255, 255, 255}));
  ASSERT_TRUE(tex.ok());
  r_->clear(0, 0, 0, 255);
  // At four corners per quad this is 80,000 vertices, beyond the 65,536 that a 16-bit index can
  // address.
  const int quads = 20000;
  for (int i = 0; i < quads - 1; ++i) {
    ASSERT_TRUE(r_->draw_texture(tex.value(), SourceRect::whole(), DestRect{0, 0, 1, 1}).ok());
  }
  // The only quad at this place, and the last one recorded. With wrapped indices it would be drawn
  // over an early quad, and the pixel at (47, 47) would stay black.
  ASSERT_TRUE(r_->draw_texture(tex.value(), SourceRect::whole(), DestRect{31, 47, 1, 1}).ok());
  (void)r_->take_captured_frame();
  r_->render();
  auto cap = r_->take_captured_frame();
  ASSERT_TRUE(cap.ok());
  EXPECT_EQ(pixel_at(cap.value(), 64, 16, 0), (Rgba{255, 255, 255, 255}));
  EXPECT_EQ(pixel_at(cap.value(), 64, 47, 47), (Rgba{255, 255, 255, 255}));
  // Right next to the first quad: it must be one image pixel wide, not stretched by the letterbox
  // scaling.
  EXPECT_EQ(pixel_at(cap.value(), 64, 17, 0), (Rgba{0, 0, 0, 255}));
}

TEST_P(RendererGpu, ClearsBeforeDrawsCoverTheBarsAndWipeEarlierDraws) {
  // A clear and the draws after it go to the screen together; the clear still fills the letterbox
  // bars, and a second clear in the frame still wipes what came before it.
  r_->set_logical_size(32, 48);
  auto tex = r_->create_texture(1, 1, solid(1, 1, {0, 255, 0, 255}));
  ASSERT_TRUE(tex.ok());
  // Asks for a capture, renders what has been recorded and returns the image. On failure it
  // returns a black image of the full size, so the pixel checks after it stay within range.
  auto frame = [&] {
    (void)r_->take_captured_frame();
    r_->render();
    auto cap = r_->take_captured_frame();
    EXPECT_TRUE(cap.ok());
    return cap.ok() ? cap.value() : std::vector<std::uint8_t>(64 * 48 * 4);
  };
  r_->clear(255, 0, 0, 255);
  ASSERT_TRUE(r_->draw_texture(tex.value(), SourceRect::whole(), DestRect{0, 0, 4, 4}).ok());
  auto cap = frame();
  EXPECT_EQ(pixel_at(cap, 64, 2, 10), (Rgba{255, 0, 0, 255}));   // left bar
  EXPECT_EQ(pixel_at(cap, 64, 60, 40), (Rgba{255, 0, 0, 255}));  // right bar
  // The bar shifts the quad: logical 0 to 3 becomes image x 16 to 19.
  EXPECT_EQ(pixel_at(cap, 64, 17, 1), (Rgba{0, 255, 0, 255}));
  EXPECT_EQ(pixel_at(cap, 64, 30, 30), (Rgba{255, 0, 0, 255}));

  r_->clear(0, 0, 255, 255);
  ASSERT_TRUE(r_->draw_texture(tex.value(), SourceRect::whole(), DestRect{0, 0, 4, 4}).ok());
  r_->clear(255, 255, 0, 255);
  ASSERT_TRUE(r_->draw_texture(tex.value(), SourceRect::whole(), DestRect{10, 10, 2, 2}).ok());
  cap = frame();
  // The green quad from before the second clear was here. Yellow shows that the clear wiped it,
  // even though both belong to one frame.
  EXPECT_EQ(pixel_at(cap, 64, 17, 1), (Rgba{255, 255, 0, 255}));
  EXPECT_EQ(pixel_at(cap, 64, 26, 10), (Rgba{0, 255, 0, 255}));
  EXPECT_EQ(pixel_at(cap, 64, 2, 10), (Rgba{255, 255, 0, 255}));
}

TEST_P(RendererGpu, CursorIsDrawnOnTopAndReplacedCursorsAreFreed) {
  ASSERT_TRUE(r_->set_cursor_texture(solid(2, 2, {0, 255, 0, 255}), 2, 2, 0, 0).ok());
  // set_cursor_texture does not hand back its texture here, so the id is taken as the newest one
  // given out. This holds only while no other texture is created in between.
  const TextureId first = r_->next_texture_id() - 1;
  ASSERT_TRUE(r_->set_cursor_texture(solid(3, 3, {255, 0, 255, 255}), 3, 3, 1, 1).ok());
  (void)r_->take_captured_frame();
  r_->clear(0, 0, 0, 255);
  r_->render();
  // Replacing the cursor gives up the old texture, and it must be gone once a frame has been
  // rendered.
  EXPECT_FALSE(r_->texture_size(first).has_value());
  auto cap = r_->take_captured_frame();
  ASSERT_TRUE(cap.ok());
  // The pointer has not moved: (0, 0) minus the hot spot (1, 1).
  EXPECT_EQ(pixel_at(cap.value(), 64, 0, 0), (Rgba{255, 0, 255, 255}));
  // With the hot spot at (1, 1) the 3 x 3 cursor covers -1 to 1, so this is its last visible pixel
  // and (2, 2) already shows the background.
  EXPECT_EQ(pixel_at(cap.value(), 64, 1, 1), (Rgba{255, 0, 255, 255}));
  EXPECT_EQ(pixel_at(cap.value(), 64, 2, 2), (Rgba{0, 0, 0, 255}));
  r_->clear_cursor_texture();
  r_->clear(0, 0, 0, 255);
  r_->render();
  cap = r_->take_captured_frame();
  ASSERT_TRUE(cap.ok());
  EXPECT_EQ(pixel_at(cap.value(), 64, 0, 0), (Rgba{0, 0, 0, 255}));
}

TEST_P(RendererGpu, UpdatingATiledTextureReadsStridedRows) {
  // Rows are 2,400 bytes of pixels plus 40 of padding, 2,440 in all. Pixel (2, 1) therefore starts
  // at byte 2,448.
  const std::uint32_t W = 600, H = 4, stride = W * 4 + 40;
  // The padding keeps the value 0xEE, so a row read with the wrong stride brings in bytes that
  // differ from the expected pixels.
  std::vector<std::uint8_t> src(stride * H, 0xEE);
  std::vector<std::uint8_t> want;
  for (std::uint32_t y = 0; y < H; ++y)
    for (std::uint32_t x = 0; x < W; ++x) {
      // Green holds x >> 8 because red repeats every 256 columns; without it columns 44 and 300
      // would look alike.
      const Rgba c{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x >> 8),
                   static_cast<std::uint8_t>(y), 255};
      std::copy(c.begin(), c.end(), src.begin() + y * stride + x * 4);
      want.insert(want.end(), c.begin(), c.end());
    }
  auto tex = r_->create_texture(W, H, solid(W, H, {0, 0, 0, 255}));
  ASSERT_TRUE(tex.ok());
  ASSERT_TRUE(r_->update_texture(tex.value(), src, stride).ok());
  EXPECT_EQ(read(tex.value()), want);
  // Too little data is refused rather than read past its end.
  EXPECT_FALSE(r_->update_texture(tex.value(), std::vector<std::uint8_t>(10), stride).ok());
  // 4 x 4 pixels need 64 bytes, so creation applies the same length check as an update.
  EXPECT_FALSE(r_->create_texture(4, 4, std::vector<std::uint8_t>(10)).ok());
}

TEST_P(RendererGpu, DrawToTextureTargets) {
  auto big = r_->create_texture(600, 10, solid(600, 10, {1, 1, 1, 255}));
  ASSERT_TRUE(big.ok());
  bool called = false;
  auto cb = [&](DrawRecorder&) { called = true; };
  // An unknown id and a tiled texture are refused with the same message: a tiled texture can be
  // drawn from but not drawn into.
  for (TextureId bad : {TextureId{999}, big.value()}) {
    auto s = r_->draw_to_texture(bad, cb);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "Target texture not found");
  }
  // The target is checked before the callback runs, so a refused call has no side effects in the
  // caller.
  EXPECT_FALSE(called);
  // Nothing recorded: success and the target stays as it was.
  const TextureId t = target(2, 2);
  EXPECT_TRUE(r_->draw_to_texture(t, cb).ok());
  EXPECT_TRUE(called);
  EXPECT_EQ(read(t), std::vector<std::uint8_t>(16, 0));
}

TEST_P(RendererGpu, ColorTexturesCarryTheirValues) {
  auto tex = r_->create_texture_from_colors(3, 1, {1, -1, 0});
  ASSERT_TRUE(tex.ok());
  // 1 and -1 share the red value 1 and differ in blue, 0 against 128, so the sign is kept. 0
  // becomes opaque black, not a transparent pixel.
  EXPECT_EQ(read(tex.value()), (std::vector<std::uint8_t>{1, 0, 0, 255, 1, 0, 128, 255, 0, 0, 0, 255}));
  // Two values for three pixels: the count must match the size.
  EXPECT_FALSE(r_->create_texture_from_colors(3, 1, {1, 2}).ok());
}

INSTANTIATE_TEST_SUITE_P(Formats, RendererGpu,
                         ::testing::Values(WGPUTextureFormat_BGRA8Unorm, WGPUTextureFormat_RGBA8Unorm),
                         [](const auto& info) {
                           // The names become part of the test names, so they must be unique and
                           // free of punctuation. Any format other than BGRA is called Rgba here,
                           // so a third format needs a case of its own.
                           return info.param == WGPUTextureFormat_BGRA8Unorm ? std::string("Bgra")
                                                                             : std::string("Rgba");
                         });

}  // namespace
}  // namespace zv::gfx
