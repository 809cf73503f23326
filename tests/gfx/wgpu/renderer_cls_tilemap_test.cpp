// The built-in CLS transition shaders, the tile-map pass and the wrapped-layer pass on a real GPU
// device (OpenGL ES over llvmpipe, no display), checked pixel by pixel against their rules.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "gfx/transitions.h"
#include "gfx/wgpu/renderer_test_util.h"

namespace zv::gfx {
namespace {

using testing::make_offscreen;
using testing::pixel_at;
using testing::Rgba;
using testing::solid;

constexpr std::uint32_t kSw = 64, kSh = 48;

// Colours within a few steps of each other (blending and float rounding).
::testing::AssertionResult near_colour(const Rgba& got, const Rgba& want, int tolerance = 3) {
  for (int i = 0; i < 4; ++i) {
    if (std::abs(int(got[i]) - int(want[i])) > tolerance)
      return ::testing::AssertionFailure()
             << "got (" << int(got[0]) << ", " << int(got[1]) << ", " << int(got[2]) << ", " << int(got[3])
             << ") want (" << int(want[0]) << ", " << int(want[1]) << ", " << int(want[2]) << ", "
             << int(want[3]) << ")";
  }
  return ::testing::AssertionSuccess();
}

class RendererPasses : public ::testing::Test {
 protected:
  void SetUp() override {
    r_ = make_offscreen(kSw, kSh);
    ASSERT_NE(r_, nullptr);
  }
  void TearDown() override {
    if (r_) {
      EXPECT_EQ(r_->gpu_error_count(), 0u) << r_->last_gpu_error();
    }
  }
  // Clears the screen to `background`, queues what `draw` queues and captures the frame.
  std::vector<std::uint8_t> shoot(const std::function<void()>& draw, Rgba background = {0, 0, 255, 255}) {
    (void)r_->take_captured_frame();
    r_->clear(background[0], background[1], background[2], background[3]);
    draw();
    r_->render();
    auto cap = r_->take_captured_frame();
    EXPECT_TRUE(cap.ok());
    return cap.ok() ? cap.value() : std::vector<std::uint8_t>(kSw * kSh * 4);
  }
  std::unique_ptr<WgpuRenderer> r_;
};

// ---- CLS transitions ----

constexpr Rgba kSource{0, 0, 200, 255};
constexpr Rgba kColour{250, 120, 0, 255};
// The target image: a 2 x 2 picture stretched over the layer, one colour per quarter.
constexpr Rgba kQuarters[4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {255, 255, 0, 255}, {0, 255, 255, 255}};

float cls_hash_cpu(float px, float py) {
  const float kx = 0.3183099f, ky = 0.3678794f;
  const float qx = px * kx + ky, qy = py * ky + kx;
  float inner = qx * qy * (qx + qy);
  inner -= std::floor(inner);
  const float v = 16.0f * kx * inner;
  return v - std::floor(v);
}

Rgba mix(const Rgba& a, const Rgba& b, float t) {
  Rgba out{};
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(std::lround(a[i] + (b[i] - a[i]) * t));
  return out;
}

// What an effect shows at the centre of pixel (x, y); nothing where the rule's test lies too close
// to its threshold for float rounding to be sure of the side.
std::optional<Rgba> expected_cls(std::uint8_t effect, float progress, int x, int y, bool image) {
  const float u = (x + 0.5f) / kSw, v = (y + 0.5f) / kSh;
  const Rgba dest = image ? kQuarters[(v < 0.5f ? 0 : 2) + (u < 0.5f ? 0 : 1)] : kColour;
  auto pick = [&](float value, float threshold) -> std::optional<Rgba> {
    if (std::fabs(value - threshold) < 0.05f) return std::nullopt;
    return value < threshold ? dest : kSource;
  };
  switch (effect) {
    case 0:
      return mix(kSource, dest, progress);
    case 1: {
      const float h = cls_hash_cpu(std::floor(u * kSw), 0.0f);
      const float offset = 1.5f * std::max(0.0f, progress - 0.3f * h) * (0.5f + h);
      return pick(v - offset, 0.0f);
    }
    case 2:
      return pick(cls_hash_cpu(std::floor(u * kSw / 8.0f), std::floor(v * kSh / 8.0f)), progress);
    case 3:
      // One hash per pixel of a point that is not a whole number: rounding of the interpolated
      // coordinate moves it, so only the ends of the transition are certain pixel by pixel.
      if (progress > 0.0f && progress < 1.0f) return std::nullopt;
      return pick(cls_hash_cpu(u * kSw, v * kSh), progress);
    case 4:
      return pick(u, progress);
    default:
      return pick(v, progress);
  }
}

TEST_F(RendererPasses, EveryBuiltInEffectFollowsItsPixelRuleToAColourAndToAnImage) {
  const TextureId layer = r_->create_render_target(kSw, kSh).value();
  ASSERT_TRUE(r_->draw_to_texture(layer, [](DrawRecorder& d) {
                  d.set_color(kSource[0], kSource[1], kSource[2], kSource[3]);
                  d.clear();
                }).ok());
  std::vector<std::uint8_t> quarters;
  for (const Rgba& c : kQuarters) quarters.insert(quarters.end(), c.begin(), c.end());
  const TextureId picture = r_->create_texture(2, 2, quarters).value();

  for (std::uint8_t effect = 0; effect < 6; ++effect) {
    const auto shader = builtin_transition_shader(*builtin_transition_shader_name(effect));
    ASSERT_TRUE(shader);
    const std::string name(shader->name);
    ASSERT_TRUE(
        r_->create_shader(name, std::string(shader->wgsl), shader->param_slots, {}, shader->defaults).ok())
        << name;
    for (bool image : {false, true}) {
      ASSERT_TRUE(r_->set_layer_shader(1, name,
                                       {{"target_r", kColour[0] / 255.0f},
                                        {"target_g", kColour[1] / 255.0f},
                                        {"target_b", kColour[2] / 255.0f},
                                        {"target_a", 1.0f},
                                        {"use_target_image", image ? 1.0f : 0.0f}},
                                       {})
                      .ok());
      if (image) {
        ASSERT_TRUE(r_->set_layer_shader_target_texture(1, picture).ok());
      }
      for (float progress : {0.0f, 0.5f, 1.0f}) {
        ASSERT_TRUE(r_->update_layer_shader_params(1, {{"progress", progress}}, 0).ok());
        const auto px = shoot(
            [&] {
              r_->set_draw_tag8(1);
              ASSERT_TRUE(r_->draw_texture(layer, SourceRect::whole(), DestRect{0, 0, kSw, kSh}).ok());
              r_->set_draw_tag8(std::nullopt);
            },
            {0, 0, 0, 255});
        int shown = 0, kept = 0;
        for (int y = 1; y < int(kSh); y += 3)
          for (int x = 2; x < int(kSw); x += 3) {
            const auto want = expected_cls(effect, progress, x, y, image);
            if (!want) continue;
            (*want == kSource ? kept : shown) += 1;
            ASSERT_TRUE(near_colour(pixel_at(px, kSw, x, y), *want))
                << name << (image ? " to the image" : " to the colour") << " at progress " << progress
                << ", pixel " << x << "," << y;
          }
        if (effect == 3 && progress == 0.5f) {
          // Every pixel is either the source or the destination, about half and half.
          for (int y = 0; y < int(kSh); ++y)
            for (int x = 0; x < int(kSw); ++x) {
              const Rgba got = pixel_at(px, kSw, x, y);
              const Rgba dest =
                  image ? kQuarters[(y < int(kSh) / 2 ? 0 : 2) + (x < int(kSw) / 2 ? 0 : 1)] : kColour;
              if (near_colour(got, kSource))
                ++kept;
              else if (near_colour(got, dest))
                ++shown;
              else
                ADD_FAILURE() << name << " pixel " << x << "," << y << " is neither source nor destination";
            }
          const double share = double(shown) / (kSw * kSh);
          EXPECT_GT(share, 0.35) << name;
          EXPECT_LT(share, 0.65) << name;
        }
        if (progress == 0.5f && effect != 0) {
          EXPECT_GT(shown, 10) << name;  // the midway picture has both parts
          EXPECT_GT(kept, 10) << name;
        }
      }
    }
  }
}

// ---- tile maps ----

// A 64 x 32 tileset of eight 16 x 16 tiles; the pixel (sx, sy) of tile index k is
// (30 k + 10, 16 sx, 16 sy), so a drawn pixel tells both the tile and the place inside it.
Rgba tile_pixel(int k, int sx, int sy) {
  return {static_cast<std::uint8_t>(30 * k + 10), static_cast<std::uint8_t>(16 * sx),
          static_cast<std::uint8_t>(16 * sy), 255};
}

std::vector<std::uint8_t> tileset_pixels(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const Rgba c = tile_pixel(int((y / 16) * (w / 16) + x / 16) % 8, int(x % 16), int(y % 16));
      px.insert(px.end(), c.begin(), c.end());
    }
  return px;
}

class RendererTilemap : public RendererPasses {
 protected:
  void SetUp() override {
    RendererPasses::SetUp();
    if (!r_) return;
    tileset_ = r_->create_texture(64, 32, tileset_pixels(64, 32)).value();
  }
  // A 4 x 3 map of 16-pixel tiles over the whole 64 x 48 screen.
  std::vector<std::uint8_t> map_frame(const std::vector<std::int32_t>& ids, std::int32_t scroll_x,
                                      bool wrap_x, std::uint32_t time_ms = 0,
                                      const std::vector<float>& anims = {},
                                      std::optional<std::uint8_t> layer = std::nullopt) {
    const TextureId map = r_->create_texture_from_colors(4, 3, ids).value();
    auto px = shoot([&] {
      r_->set_draw_tag8(layer);
      EXPECT_TRUE(r_->draw_tilemap(tileset_, map, 4, 3, 16, 16, 64, 32, scroll_x, 0, DestRect{0, 0, kSw, kSh},
                                   time_ms, anims, wrap_x, false)
                      .ok());
      r_->set_draw_tag8(std::nullopt);
    });
    r_->free_texture(map);
    return px;
  }
  TextureId tileset_ = 0;
};

constexpr Rgba kBackground{0, 0, 255, 255};

TEST_F(RendererTilemap, EachCellShowsItsTileAndZeroOrNegativeIdsAreTransparent) {
  const std::vector<std::int32_t> ids = {1, 2, 0, -3, 5, 6, 7, 8, 4, 3, 2, 70000};
  const auto px = map_frame(ids, 0, false);
  for (int cell = 0; cell < 12; ++cell) {
    const int x = (cell % 4) * 16 + 8, y = (cell / 4) * 16 + 8;
    const std::int32_t id = ids[static_cast<size_t>(cell)];
    // A tile past the tileset's last (70000 of 8) shows tile 1.
    const Rgba want = id > 8 ? tile_pixel(0, 8, 8) : id > 0 ? tile_pixel(id - 1, 8, 8) : kBackground;
    EXPECT_TRUE(near_colour(pixel_at(px, kSw, x, y), want, 0)) << "cell " << cell << " id " << id;
  }
  // The corners of a tile come from the corners of its tileset cell.
  EXPECT_EQ(pixel_at(px, kSw, 16, 16), tile_pixel(5, 0, 0));
  EXPECT_EQ(pixel_at(px, kSw, 31, 31), tile_pixel(5, 15, 15));
}

TEST_F(RendererTilemap, AnimatedTilesShowTheFrameOfTheTimeAndTheFirstMatchWins) {
  const std::vector<float> anims = {
      1,  100, 3, 5, 6, 7, 0, 0,   // base 1: frames 5, 6, 7 of 100 ms
      1,  100, 1, 8, 0, 0, 0, 0,   // base 1 again: never used
      2,  100, 0, 8, 0, 0, 0, 0,   // no frames: never animates
      3,  100, 7, 4, 5, 6, 7, 8,   // seven frames: the sixth and seventh show the base tile
      4,  0,   2, 8, 8, 0, 0, 0,   // no frame time: never animates
      -5, 50,  2, 6, 6, 0, 0, 0};  // a negative base tile animates into a drawn one
  const std::vector<std::int32_t> ids = {1, 2, 3, 4, -5, 1, 1, 1, 1, 1, 1, 1};
  struct Case {
    std::uint32_t time;
    std::int32_t shown[5];
  };
  const Case cases[] = {{250, {7, 2, 6, 4, 6}}, {300, {5, 2, 7, 4, 6}}, {550, {7, 2, 3, 4, 6}}};
  for (const Case& c : cases) {
    const auto px = map_frame(ids, 0, false, c.time, anims);
    for (int cell = 0; cell < 5; ++cell)
      EXPECT_EQ(pixel_at(px, kSw, cell % 4 * 16 + 8, cell / 4 * 16 + 8), tile_pixel(c.shown[cell] - 1, 8, 8))
          << "time " << c.time << " cell " << cell;
  }
}

TEST_F(RendererTilemap, ANegativeScrollLeavesAnEmptyBandOrWrapsToTheLastColumn) {
  const std::vector<std::int32_t> ids = {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4};
  const auto off = map_frame(ids, -10, false);
  for (int x : {0, 9}) EXPECT_EQ(pixel_at(off, kSw, x, 20), kBackground) << x;
  EXPECT_EQ(pixel_at(off, kSw, 10, 20), tile_pixel(4, 0, 4));

  const auto on = map_frame(ids, -10, true);
  EXPECT_EQ(pixel_at(on, kSw, 0, 20), tile_pixel(7, 6, 4));  // the map's last column, from sub-pixel 6
  EXPECT_EQ(pixel_at(on, kSw, 9, 20), tile_pixel(7, 15, 4));
  EXPECT_EQ(pixel_at(on, kSw, 10, 20), tile_pixel(4, 0, 4));

  // Far beyond the map's width the scroll wraps as many times as it takes.
  const auto far = map_frame(ids, 64 * 5 - 10, true);
  EXPECT_EQ(pixel_at(far, kSw, 0, 20), tile_pixel(7, 6, 4));
}

TEST_F(RendererTilemap, TiledOrUnknownTexturesAreRefusedSoTheCallerDrawsTileByTile) {
  const TextureId big = r_->create_texture(1024, 16, tileset_pixels(1024, 16)).value();
  const TextureId map = r_->create_texture_from_colors(2, 1, {1, 2}).value();
  const TextureId wide_map =
      r_->create_texture_from_colors(600, 1, std::vector<std::int32_t>(600, 1)).value();
  ASSERT_TRUE(r_->textures().tiled.count(big));
  auto draw = [&](TextureId set, TextureId m) {
    return r_->draw_tilemap(set, m, 2, 1, 16, 16, 64, 32, 0, 0, DestRect{0, 0, kSw, kSh}, 0, {}, false,
                            false);
  };
  EXPECT_EQ(draw(big, map).error(), "Tileset texture not found: " + std::to_string(big));
  EXPECT_EQ(draw(tileset_, wide_map).error(), "Map texture not found: " + std::to_string(wide_map));
  EXPECT_FALSE(draw(9999, map).ok());
  EXPECT_TRUE(r_->draw_list().empty());
  EXPECT_TRUE(draw(tileset_, map).ok());
}

TEST_F(RendererTilemap, AMapOnALayerWithAShaderIsDrawnThroughIt) {
  // A wipe half way to red, over the map drawn at its own size into a temporary texture.
  const auto wipe = builtin_transition_shader("WIPEX");
  ASSERT_TRUE(r_->create_shader(std::string(wipe->name), std::string(wipe->wgsl), wipe->param_slots, {},
                                wipe->defaults)
                  .ok());
  ASSERT_TRUE(
      r_->set_layer_shader(3, std::string(wipe->name), {{"progress", 0.5f}, {"target_r", 1.0f}}, {}).ok());
  const std::vector<std::int32_t> ids = {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 0, 4};
  const auto px = map_frame(ids, 0, false, 0, {}, 3);
  EXPECT_EQ(pixel_at(px, kSw, 8, 8), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(pixel_at(px, kSw, 40, 8), tile_pixel(2, 8, 8));
  EXPECT_EQ(pixel_at(px, kSw, 40, 40), kBackground) << "the temporary texture starts transparent";
  // A layer without a shader draws in one pass.
  EXPECT_EQ(pixel_at(map_frame(ids, 0, false, 0, {}, 4), kSw, 8, 8), tile_pixel(0, 8, 8));

  // A destination without pixels draws nothing and upsets nothing.
  const TextureId map = r_->create_texture_from_colors(4, 3, ids).value();
  const auto none = shoot([&] {
    r_->set_draw_tag8(3);
    EXPECT_TRUE(r_->draw_tilemap(tileset_, map, 4, 3, 16, 16, 64, 32, 0, 0, DestRect{0, 0, 0, kSh}, 0, {},
                                 false, false)
                    .ok());
    r_->set_draw_tag8(std::nullopt);
  });
  EXPECT_EQ(pixel_at(none, kSw, 8, 8), kBackground);
}

// ---- wrapped layers ----

Rgba layer_pixel(int x, int y) {
  return {static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 5), 100, 255};
}

TEST_F(RendererPasses, AWrappedLayerRepeatsAlongItsWrappedAxisOnly) {
  std::vector<std::uint8_t> px;
  for (int y = 0; y < int(kSh); ++y)
    for (int x = 0; x < int(kSw); ++x) {
      const Rgba c = layer_pixel(x, y);
      px.insert(px.end(), c.begin(), c.end());
    }
  const TextureId layer = r_->create_texture(kSw, kSh, px).value();
  auto frame = [&](std::int32_t sx, std::int32_t sy, std::optional<std::uint8_t> tag = std::nullopt) {
    return shoot([&] {
      r_->set_draw_tag8(tag);
      EXPECT_TRUE(r_->draw_wrap_layer(layer, kSw, kSh, sx, sy, true, false, kSw, kSh).ok());
      r_->set_draw_tag8(std::nullopt);
    });
  };
  const auto down = frame(0, 20);
  EXPECT_EQ(pixel_at(down, kSw, 7, 0), layer_pixel(7, 20));
  EXPECT_EQ(pixel_at(down, kSw, 7, 27), layer_pixel(7, 47));
  EXPECT_EQ(pixel_at(down, kSw, 7, 28), kBackground) << "the bottom 20 rows are empty";
  EXPECT_EQ(pixel_at(down, kSw, 7, 47), kBackground);

  const auto up = frame(0, -20);
  EXPECT_EQ(pixel_at(up, kSw, 7, 19), kBackground) << "the top 20 rows are empty";
  EXPECT_EQ(pixel_at(up, kSw, 7, 20), layer_pixel(7, 0));

  const auto left = frame(-5, 0);
  EXPECT_EQ(pixel_at(left, kSw, 0, 9), layer_pixel(59, 9)) << "the layer's last 5 columns at the left edge";
  EXPECT_EQ(pixel_at(left, kSw, 4, 9), layer_pixel(63, 9));
  EXPECT_EQ(pixel_at(left, kSw, 5, 9), layer_pixel(0, 9));
  EXPECT_EQ(pixel_at(frame(-5 - 64 * 7, 0), kSw, 0, 9), layer_pixel(59, 9));

  // Through a layer shader: a wipe that has covered the left half in red.
  const auto wipe = builtin_transition_shader("WIPEX");
  ASSERT_TRUE(r_->create_shader(std::string(wipe->name), std::string(wipe->wgsl), wipe->param_slots, {},
                                wipe->defaults)
                  .ok());
  ASSERT_TRUE(
      r_->set_layer_shader(2, std::string(wipe->name), {{"progress", 0.5f}, {"target_r", 1.0f}}, {}).ok());
  const auto shaded = frame(-5, 20, 2);
  EXPECT_EQ(pixel_at(shaded, kSw, 3, 3), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(pixel_at(shaded, kSw, 40, 3), layer_pixel(35, 23));
  EXPECT_EQ(pixel_at(shaded, kSw, 40, 40), kBackground);

  // A tiled texture is not drawn.
  const TextureId big = r_->create_texture(600, 8, solid(600, 8, {255, 255, 255, 255})).value();
  const auto none =
      shoot([&] { EXPECT_TRUE(r_->draw_wrap_layer(big, 600, 8, 0, 0, true, true, kSw, kSh).ok()); });
  EXPECT_EQ(pixel_at(none, kSw, 3, 3), kBackground);
}

}  // namespace
}  // namespace zv::gfx
