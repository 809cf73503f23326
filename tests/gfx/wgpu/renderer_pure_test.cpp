// Renderer behaviour that needs no GPU: letterbox and pointer mapping, texel packing, tiling,
// textured quads, conversion of recorded drawing, the draw list, frame batches and key events.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "gfx/wgpu/wgpu_renderer.h"

namespace zv::gfx {
namespace {

// Feeds hand-made inputs to the renderer's CPU-side helpers and compares the plain data they
// return. Most tests are tables of cases run through one function, and the geometry tests look
// sprites up in the small fake table from sample_table. Recorded shapes pass through
// build_dtt_geometry and queued draws through build_frame_geometry; both write into a caller's
// geometry object that the tests reuse between builds. The event tests turn synthetic SDL events
// into RawWindowEvent lists, with an EventState carrying the pointer position and sizes from one
// event to the next.
TEST(RendererPure, Letterbox) {
  struct Case {
    std::uint32_t lw, lh, sw, sh;
    Letterbox want;
  };
  // The scale is the smaller of the two axis ratios, and the unused space is split evenly. For 320
  // x 200 on 1280 x 720 the ratios are 4 and 3.6, so the picture is 1152 wide and (1280 - 1152) /
  // 2 = 64 is left on each side. A zero logical size gives the identity mapping instead of a
  // division by zero, while a zero surface gives scale 0.
  const Case cases[] = {
      {320, 200, 1280, 720, {64.0f, 0.0f, 3.6f}},
      {320, 200, 640, 400, {0.0f, 0.0f, 2.0f}},
      {320, 240, 640, 200, {186.66667f, 0.0f, 0.8333333f}},
      {0, 200, 640, 400, {0.0f, 0.0f, 1.0f}},
      {320, 200, 0, 0, {0.0f, 0.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    const Letterbox lb = compute_letterbox(c.lw, c.lh, c.sw, c.sh);
    EXPECT_NEAR(lb.offset_x, c.want.offset_x, 1e-3) << c.lw << "x" << c.lh << " on " << c.sw << "x" << c.sh;
    EXPECT_NEAR(lb.offset_y, c.want.offset_y, 1e-3);
    // The scale gets a tighter tolerance than the offsets because an error in it is multiplied by
    // the picture size.
    EXPECT_NEAR(lb.scale, c.want.scale, 1e-5);
  }
}

TEST(RendererPure, PointerMapping) {
  struct Case {
    double px, py;
    std::uint32_t lw, lh, sw, sh;
    std::int32_t x, y;
  };
  // Mapping subtracts the letterbox offset and divides by the scale: (1216 - 64) / 3.6 = 320.
  // Results are not clamped to the logical picture, so x 10 in the left bar gives (10 - 64) / 3.6
  // = -15. Values beyond the 32-bit range saturate at its ends and NaN becomes 0, since converting
  // either directly to an integer is undefined in C++.
  const Case cases[] = {
      {64, 0, 320, 200, 1280, 720, 0, 0},
      {1216, 720, 320, 200, 1280, 720, 320, 200},
      {10, 10, 320, 200, 1280, 720, -15, 2},
      {33, 44, 320, 200, 0, 0, 33, 44},  // minimised: unmapped
      {1e12, -1e12, 1, 1, 1, 1, 2147483647, -2147483647 - 1},
      {std::nan(""), 5, 320, 200, 0, 0, 0, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(map_pointer(c.px, c.py, c.lw, c.lh, c.sw, c.sh), std::make_pair(c.x, c.y))
        << c.px << "," << c.py;
  }
}

TEST(RendererPure, ColorValuePacking) {
  struct Case {
    std::int32_t v;
    std::array<std::uint8_t, 4> px;
  };
  // The low 23 bits of the magnitude go into red, green and blue, lowest byte first, and the top
  // bit of blue holds the sign. 70000 is 1 * 65536 + 17 * 256 + 112, hence 112, 17, 1. Bit 23 is
  // dropped, so 8388608 packs like 0. The minimum integer keeps just its sign bit, and its
  // magnitude does not fit in a signed 32-bit value.
  const Case cases[] = {
      {5, {5, 0, 0, 255}},
      {-5, {5, 0, 128, 255}},
      {70000, {112, 17, 1, 255}},
      {0, {0, 0, 0, 255}},
      {-1, {1, 0, 128, 255}},
      {8388608, {0, 0, 0, 255}},
      {1, {1, 0, 0, 255}},
      {std::numeric_limits<std::int32_t>::min(), {0, 0, 128, 255}},
      {0x7FFFFF, {255, 255, 127, 255}},
  };
  for (const Case& c : cases) EXPECT_EQ(pack_color_value(c.v), c.px) << c.v;
}

TEST(RendererPure, TileLayout) {
  using T = TextureTile;
  // Tiles are at most 512 on a side and come row by row, left to right. The first field is the
  // texture id, still 0 here because the layout is computed before textures exist.
  EXPECT_EQ(tile_layout(512, 512), (std::vector<T>{{0, 0, 0, 512, 512}}));
  // One pixel over the limit is enough to add a tile, here 1 pixel wide.
  EXPECT_EQ(tile_layout(513, 512), (std::vector<T>{{0, 0, 0, 512, 512}, {0, 512, 0, 1, 512}}));
  // The last column and row take what remains: 1100 - 2 * 512 = 76 and 600 - 512 = 88.
  EXPECT_EQ(tile_layout(1100, 600), (std::vector<T>{{0, 0, 0, 512, 512},
                                                    {0, 512, 0, 512, 512},
                                                    {0, 1024, 0, 76, 512},
                                                    {0, 0, 512, 512, 88},
                                                    {0, 512, 512, 512, 88},
                                                    {0, 1024, 512, 76, 88}}));
}

// A texture table without GPU objects: plain 64 x 16 id 1, tiled 1024 x 512 id 10 (tiles 11, 12).
TextureTable sample_table() {
  TextureTable t;
  TextureEntry plain;
  plain.width = 64;
  plain.height = 16;
  t.plain[1] = plain;
  TextureEntry tile;
  tile.width = 512;
  tile.height = 512;
  // Each tile is also a plain entry under its own id, while id 10 exists in the tiled map alone.
  t.plain[11] = tile;
  t.plain[12] = tile;
  TiledTexture tt;
  tt.width = 1024;
  tt.height = 512;
  tt.columns = 2;
  tt.rows = 1;
  // Positions are in pixels of the whole image, so the second tile starts at x 512.
  tt.tiles = {{11, 0, 0, 512, 512}, {12, 512, 0, 512, 512}};
  t.tiled[10] = tt;
  return t;
}

// Corner order is top left, top right, bottom left, bottom right. Screen corners and UVs both use
// it, and vertex numbers in the checks below rely on it.
const std::array<Vec2, 4> kUnit{Vec2{0, 0}, Vec2{1, 0}, Vec2{0, 1}, Vec2{1, 1}};

TEST(RendererPure, TexturedQuadUvs) {
  const TextureTable t = sample_table();
  const std::array<Vec2, 4> corners{Vec2{0, 0}, Vec2{200, 0}, Vec2{0, 100}, Vec2{200, 100}};
  // Plain texture with a source rectangle.
  auto q = build_textured_quads(t, 1, TexRegion{16, 0, 16, 16}, corners, kUnit, 400, 300);
  ASSERT_EQ(q.size(), 1u);
  // Pixel (0, 0) is the top left of clip space, (-1, 1), because clip y points up. The source
  // starts at 16 of 64 texels, so u is 0.25.
  EXPECT_EQ(q[0].vertices[0], (TexVertex{-1.0f, 1.0f, 0.25f, 0.0f}));
  EXPECT_EQ(q[0].vertices[1].u, 0.5f);
  // The right edge is 200 / 400 * 2 - 1 = 0 in clip space, and the source ends at u = 32 / 64 =
  // 0.5.
  EXPECT_EQ(q[0].vertices[3], (TexVertex{0.0f, 1.0f - 200.0f / 300.0f, 0.5f, 1.0f}));
  // Mirrored UVs without a source pass through.
  const std::array<Vec2, 4> mirrored{Vec2{1, 0}, Vec2{0, 0}, Vec2{1, 1}, Vec2{0, 1}};
  q = build_textured_quads(t, 1, std::nullopt, corners, mirrored, 400, 300);
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].vertices[0].u, 1.0f);
  EXPECT_EQ(q[0].vertices[1].u, 0.0f);
  // Tiled: one quad per tile, x 0..100 and 100..200 (clip -1..-0.5 and -0.5..0).
  q = build_textured_quads(t, 10, std::nullopt, corners, kUnit, 400, 300);
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0].texture, 11u);
  EXPECT_EQ(q[1].texture, 12u);
  EXPECT_FLOAT_EQ(q[0].vertices[0].x, -1.0f);
  EXPECT_FLOAT_EQ(q[0].vertices[1].x, -0.5f);
  EXPECT_FLOAT_EQ(q[1].vertices[1].x, 0.0f);
  // UVs are relative to the tile, not the image: the first tile covers image u 0 to 0.5 but its
  // own u runs the full 0 to 1.
  EXPECT_EQ(q[0].vertices[0].u, 0.0f);
  EXPECT_EQ(q[0].vertices[1].u, 1.0f);
  // Tiled and mirrored: the second tile lands on the left, u running 1 to 0.
  q = build_textured_quads(t, 10, std::nullopt, corners, mirrored, 400, 300);
  ASSERT_EQ(q.size(), 2u);
  // Quads stay in tile order even when mirrored; the positions change, not the sequence.
  EXPECT_EQ(q[1].texture, 12u);
  EXPECT_FLOAT_EQ(q[1].vertices[0].x, -1.0f);
  EXPECT_FLOAT_EQ(q[1].vertices[1].x, -0.5f);
  EXPECT_EQ(q[1].vertices[0].u, 1.0f);
  EXPECT_EQ(q[1].vertices[1].u, 0.0f);
  // A source inside one tile gives one quad; empty sources and unknown ids give none.
  EXPECT_EQ(build_textured_quads(t, 10, TexRegion{600, 0, 10, 10}, corners, kUnit, 400, 300).size(), 1u);
  // A source with zero width covers no texels, so it is dropped even though the target corners
  // span a real area.
  EXPECT_TRUE(build_textured_quads(t, 10, TexRegion{0, 0, 0, 10}, corners, kUnit, 400, 300).empty());
  EXPECT_TRUE(build_textured_quads(t, 99, std::nullopt, corners, kUnit, 400, 300).empty());
}

TEST(RendererPure, RectOutlineRecords) {
  struct Case {
    std::uint32_t w, h;
    size_t records;
  };
  // The counts fit an outline whose edges do not overlap. 5 x 5 needs four; 5 x 2 has no rows
  // between top and bottom, so two; 1 x 5 has a single column between its ends, so three; a zero
  // side gives nothing.
  for (const Case& c : {Case{1, 1, 1}, Case{5, 2, 2}, Case{1, 5, 3}, Case{0, 7, 0}, Case{5, 5, 4}}) {
    RecordingDrawRecorder r;
    r.rect(10, 10, c.w, c.h);
    EXPECT_EQ(r.records.size(), c.records) << c.w << "x" << c.h;
  }
}

// Picks the batches of one kind and copies them out in their original order. Other kinds make
// get_if return null and are skipped, so the result says nothing about what lay between two
// batches.
template <typename T>
std::vector<T> batches_of(const DttGeometry& g) {
  std::vector<T> out;
  for (const auto& b : g.batches)
    if (const auto* p = std::get_if<T>(&b)) out.push_back(*p);
  return out;
}

TEST(RendererPure, RecordedDrawingBatches) {
  const TextureTable t = sample_table();
  // Shared by the blocks below, so each build has to replace the previous contents; the exact
  // counts would fail if old batches or vertices were left over.
  DttGeometry g;
  {
    // Red, blue, red: three coloured batches over two distinct colours.
    RecordingDrawRecorder r;
    r.set_color(255, 0, 0, 255);
    r.fill_rect(0, 0, 1, 1);
    r.set_color(0, 0, 255, 255);
    r.fill_rect(0, 0, 1, 1);
    r.set_color(255, 0, 0, 255);
    r.fill_rect(0, 0, 1, 1);
    build_dtt_geometry(t, r.records, 10, 10, g);
    EXPECT_EQ(batches_of<DttColoredBatch>(g).size(), 3u);
    // The colour table holds red once, but the two red batches stay apart: merging them would move
    // the last red rectangle beneath the blue one.
    EXPECT_EQ(g.colors.size(), 2u);
  }
  {
    // Same texture twice: one batch; after set_blend(false) a new one.
    RecordingDrawRecorder r;
    r.draw_texture(1, std::nullopt, 0, 0, 4, 4);
    r.draw_texture(1, std::nullopt, 4, 0, 4, 4);
    r.set_blend(false);
    r.draw_texture(1, std::nullopt, 8, 0, 4, 4);
    build_dtt_geometry(t, r.records, 10, 10, g);
    const auto tb = batches_of<DttTexturedBatch>(g);
    ASSERT_EQ(tb.size(), 2u);
    // Two quads of two triangles each, at three indices per triangle.
    EXPECT_EQ(tb[0].index_count, 12u);
    EXPECT_FALSE(tb[1].blend);
  }
  {
    // A polygon of two points draws nothing but still ends the textured batch.
    RecordingDrawRecorder r;
    r.draw_texture(1, std::nullopt, 0, 0, 4, 4);
    r.fill_polygon({{0, 0}, {1, 1}});
    r.draw_texture(1, std::nullopt, 0, 0, 4, 4);
    build_dtt_geometry(t, r.records, 10, 10, g);
    EXPECT_EQ(batches_of<DttTexturedBatch>(g).size(), 2u);
    EXPECT_TRUE(batches_of<DttColoredBatch>(g).empty());
  }
  {
    // A tiled 1024 x 512 image into 500 x 150: two quads split at x 250; unknown ids add nothing.
    RecordingDrawRecorder r;
    r.draw_texture(10, std::nullopt, 0, 0, 500, 150);
    r.draw_texture(77, std::nullopt, 0, 0, 5, 5);
    build_dtt_geometry(t, r.records, 500, 150, g);
    // Two quads with four vertices each, so vertex 1 is the top right of the first quad and vertex
    // 5 that of the second. The split falls at 512 / 1024 * 500 = 250.
    ASSERT_EQ(g.textured_vertices.size(), 8u);
    EXPECT_FLOAT_EQ(g.textured_vertices[1].x, 0.0f);  // x 250 of 500
    EXPECT_FLOAT_EQ(g.textured_vertices[5].x, 1.0f);
    const auto tb = batches_of<DttTexturedBatch>(g);
    ASSERT_EQ(tb.size(), 2u);
    EXPECT_EQ(tb[0].texture, 11u);
    EXPECT_EQ(tb[1].texture, 12u);
  }
  {
    // Nothing recorded, or only degenerate shapes: no batches at all.
    RecordingDrawRecorder r;
    r.fill_polygon({});
    // Three points but a single UV: the lists do not match, so the polygon yields no batch.
    r.draw_textured_polygon(1, {{0, 0}, {1, 0}, {1, 1}}, {{0, 0}});
    build_dtt_geometry(t, r.records, 10, 10, g);
    EXPECT_TRUE(g.batches.empty());
  }
}

TEST(RendererPure, NewRendererState) {
  WgpuRenderer r;
  EXPECT_FALSE(r.has_window());
  EXPECT_EQ(r.surface_size(), std::make_pair(0u, 0u));
  EXPECT_EQ(r.viewport(), (Letterbox{0.0f, 0.0f, 1.0f}));
  EXPECT_TRUE(r.poll_events().empty());
  EXPECT_EQ(r.shader_time(), 0.0f);
  EXPECT_EQ(r.next_texture_id(), 1u);
  EXPECT_TRUE(r.supports_pixel_writes());
  EXPECT_FALSE(r.confirm_dialog("Ready to go?", "Are you sure you want to exit?"));
  EXPECT_FALSE(r.platform_query());
  // any_cast by value throws unless the stored type is exactly WgpuRenderer*, so this checks the
  // held type as well as the address.
  EXPECT_EQ(std::any_cast<WgpuRenderer*>(r.as_any()), &r);
  r.set_title("no window yet");
  r.enable_text_input();
  EXPECT_TRUE(r.text_input_enabled());
  r.disable_text_input();
  EXPECT_FALSE(r.text_input_enabled());
  // Without a window render keeps the queue and only advances the clock.
  r.clear(1, 2, 3, 4);
  r.render();
  EXPECT_EQ(r.draw_list().size(), 1u);
  // One render call adds a fixed 1/60 second, independent of real time; advance_shader_time then
  // adds to that same clock.
  EXPECT_FLOAT_EQ(r.shader_time(), 1.0f / 60.0f);
  r.advance_shader_time(0.5f);
  EXPECT_FLOAT_EQ(r.shader_time(), 1.0f / 60.0f + 0.5f);
  EXPECT_EQ(r.read_pixels_async({}).error(), "Async pixel reads not supported by this renderer");
  EXPECT_EQ(r.copy_to_screen_with_shader().error(),
            "copy_to_screen_with_shader not supported - use SET LAYER SHADER");
  EXPECT_TRUE(r.poll_pixel_reads().empty());
  auto missing = r.update_texture(5, {}, 4);
  // Stops the test here, because error() is read next and is meaningful just for a failed result.
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Texture not found");
  EXPECT_EQ(r.set_pixel(5, 0, 0, 0, 0, 0, 0).error(), "Texture not found");
}

TEST(RendererPure, DrawListEntriesAndTags) {
  WgpuRenderer r;
  // Tags stay in force for the draws that follow until they are changed. The texture and the quad
  // therefore both carry sprite tag 7.
  r.set_draw_tag8(3);
  r.set_draw_tag16(7);
  r.clear(255, 0, 0, 128);
  ASSERT_TRUE(r.draw_texture(4, SourceRect::whole(), DestRect{1, 2, 3, 4}).ok());
  ASSERT_TRUE(r.draw_texture_quad(4, SourceRect::region(1, 1, 2, 2), {}, {}).ok());
  std::vector<float> anim(20, 1.5f);
  // A tile map needs both textures as plain ones of the table; refused, it queues nothing.
  EXPECT_EQ(
      r.draw_tilemap(1, 2, 10, 11, 8, 9, 64, 65, -3, 4, DestRect{0, 0, 320, 200}, 1000, anim, true, false)
          .error(),
      "Tileset texture not found: 1");
  // Clears the layer tag alone, so the wrap layer queued next must come out without one.
  r.set_draw_tag8(std::nullopt);
  ASSERT_TRUE(r.draw_wrap_layer(6, 100, 50, 1, 2, true, true, 320, 200).ok());
  const auto& list = r.draw_list();
  // Clear, texture, quad and wrap layer; the refused tile map left no gap.
  ASSERT_EQ(list.size(), 4u);
  const auto& c = std::get<ClearEntry>(list[0]);
  EXPECT_EQ(c.color, (std::array<float, 4>{1.0f, 0.0f, 0.0f, 128 / 255.0f}));
  const auto& t = std::get<TextureDrawEntry>(list[1]);
  EXPECT_EQ(t.layer_tag, std::optional<std::uint8_t>(3));
  EXPECT_EQ(t.sprite_tag, std::optional<std::uint16_t>(7));
  EXPECT_EQ(std::get<QuadDrawEntry>(list[2]).sprite_tag, std::optional<std::uint16_t>(7));
  const auto tm =
      tilemap_params(10, 11, 8, 9, 64, 65, -3, 4, DestRect{0, 0, 320, 200}, 1000, anim, true, false);
  EXPECT_EQ(tm[0], -3.0f);
  // An animation takes 8 floats, and 20 / 8 rounds down to 2. The 4 left-over floats are still
  // copied, as the check of index 16 + 19 shows, and the slots after them are zero.
  EXPECT_EQ(tm[9], 2.0f);  // 20 floats: two animations
  EXPECT_EQ(tm[14], 1.0f);
  EXPECT_EQ(tm[15], 0.0f);
  EXPECT_EQ(tm[16 + 19], 1.5f);
  EXPECT_EQ(tm[16 + 20], 0.0f);
  EXPECT_FALSE(std::get<WrapLayerEntry>(list[3]).layer_tag.has_value());
  // Eight animations: count 6 and only the first 48 floats.
  const auto p = tilemap_params(1, 1, 1, 1, 1, 1, 0, 0, {}, 0, std::vector<float>(64, 2.0f), false, false);
  EXPECT_EQ(p[9], 6.0f);
  // Animation floats start at index 16, so index 63 is the 48th and last one kept.
  EXPECT_EQ(p[63], 2.0f);
}

TEST(RendererPure, FrameBatches) {
  const TextureTable t = sample_table();
  // Marks which sprite tags have a shader. Tag 9 is absent on purpose and must batch together with
  // untagged draws.
  std::unordered_map<std::uint16_t, bool> sprites{{1, true}, {2, true}};
  std::unordered_map<std::uint8_t, bool> layers;
  FrameGeometry g;
  auto tex = [](TextureId id, std::optional<std::uint16_t> sprite) {
    return DrawEntry{TextureDrawEntry{std::nullopt, sprite, SourceRect::whole(), id, DestRect{0, 0, 8, 8}}};
  };
  // Gives one number per step, with 0 for a step that is not a batch list, so a comparison also
  // catches an unexpected extra step.
  auto batch_counts = [&] {
    std::vector<size_t> out;
    for (const auto& s : g.steps) {
      if (const auto* b = std::get_if<StepBatches>(&s))
        out.push_back(b->batches.size());
      else
        out.push_back(0);
    }
    return out;
  };
  // Two sprites of one texture: one batch. With two shader keys: two. A key with no shader
  // counts as absent.
  build_frame_geometry(t, {tex(1, std::nullopt), tex(1, std::nullopt)}, 64, 64, {&layers, &sprites}, g);
  EXPECT_EQ(batch_counts(), (std::vector<size_t>{1}));
  build_frame_geometry(t, {tex(1, 1), tex(1, 2)}, 64, 64, {&layers, &sprites}, g);
  // The texture is the same, but the two tags have separate shader instances, so one draw call
  // cannot serve both.
  EXPECT_EQ(batch_counts(), (std::vector<size_t>{2}));
  build_frame_geometry(t, {tex(1, std::nullopt), tex(1, 9)}, 64, 64, {&layers, &sprites}, g);
  EXPECT_EQ(batch_counts(), (std::vector<size_t>{1}));
  // Clears and tile maps split the passes, in list order; unknown textures add nothing.
  build_frame_geometry(t,
                       {DrawEntry{ClearEntry{}}, tex(1, std::nullopt), DrawEntry{TilemapEntry{}},
                        tex(99, std::nullopt), tex(1, std::nullopt), DrawEntry{TilemapEntry{}}},
                       64, 64, {&layers, &sprites}, g);
  // Clear, batches, tile map, batches, tile map. The unknown texture 99 sits next to a valid draw
  // and does not create a step of its own.
  ASSERT_EQ(g.steps.size(), 5u);
  EXPECT_TRUE(std::holds_alternative<StepClear>(g.steps[0]));
  EXPECT_TRUE(std::holds_alternative<StepBatches>(g.steps[1]));
  EXPECT_TRUE(std::holds_alternative<TilemapEntry>(g.steps[2]));
  EXPECT_TRUE(std::holds_alternative<StepBatches>(g.steps[3]));
  // More than 16,384 quads keep distinct vertex indices.
  std::vector<DrawEntry> many(17000, tex(1, std::nullopt));
  build_frame_geometry(t, many, 64, 64, {&layers, &sprites}, g);
  // 17000 quads use 68000 vertices, so the last index is 67999. Sixteen-bit indices end at 65535,
  // the last vertex of quad 16384, and would wrap around to earlier quads.
  EXPECT_EQ(g.indices.back(), 17000u * 4 - 1);
}

// ---- key and window events ----

SDL_Event key(bool down, SDL_Keycode sym, SDL_Scancode sc, Uint16 mod = 0) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.keysym.sym = sym;
  e.key.keysym.scancode = sc;
  e.key.keysym.mod = mod;
  return e;
}
SDL_Event text(const char* t) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  // snprintf cuts text that does not fit SDL's fixed buffer and still ends it with a null.
  std::snprintf(e.text.text, sizeof e.text.text, "%s", t);
  return e;
}
SDL_Event window_event(Uint8 ev, int d1 = 0, int d2 = 0) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = ev;
  // For a size change SDL puts the new width in data1 and the height in data2.
  e.window.data1 = d1;
  e.window.data2 = d2;
  return e;
}

using K = RawWindowEvent;

TEST(RendererEvents, KeysAndText) {
  struct Case {
    const char* name;
    std::vector<SDL_Event> in;
    std::vector<RawWindowEvent> out;
  };
  // A release repeats the name reported at the press, even when the modifier has gone by then: "A"
  // goes down with shift and comes up as "A" without it. Enter arrives with no SDL text event, so
  // the translation supplies the carriage return itself. Keys that are not reported, such as F13,
  // leave no entry at all.
  const Case cases[] = {
      {"shift and a",
       {key(true, SDLK_LSHIFT, SDL_SCANCODE_LSHIFT), key(true, SDLK_a, SDL_SCANCODE_A, KMOD_LSHIFT),
        text("A"), key(false, SDLK_a, SDL_SCANCODE_A, KMOD_LSHIFT),
        key(false, SDLK_LSHIFT, SDL_SCANCODE_LSHIFT)},
       {K::key_down(60, "Shift"), K::key_down(19, "A"), K::text_input("A"), K::key_up(19, "A"),
        K::key_up(60, "Shift")}},
      {"release after shift",
       {key(true, SDLK_a, SDL_SCANCODE_A, KMOD_LSHIFT), text("A"), key(false, SDLK_a, SDL_SCANCODE_A)},
       {K::key_down(19, "A"), K::text_input("A"), K::key_up(19, "A")}},
      {"f5 and f13",
       {key(true, SDLK_F5, SDL_SCANCODE_F5), key(true, SDLK_F13, SDL_SCANCODE_F13)},
       {K::key_down(163, "F5")}},
      {"enter types a carriage return",
       {key(true, SDLK_RETURN, SDL_SCANCODE_RETURN)},
       {K::key_down(57, "Enter"), K::text_input("\r")}},
      {"backspace types nothing",
       {key(true, SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE)},
       {K::key_down(52, "Backspace")}},
      {"space",
       {key(true, SDLK_SPACE, SDL_SCANCODE_SPACE), text(" ")},
       {K::key_down(62, "Space"), K::text_input(" ")}},
      {"control c has no text", {key(true, SDLK_c, SDL_SCANCODE_C, KMOD_LCTRL)}, {K::key_down(21, "c")}},
      {"shifted digit",
       {key(true, SDLK_1, SDL_SCANCODE_1, KMOD_LSHIFT), text("!")},
       {K::key_down(6, "!"), K::text_input("!")}},
      {"meta is not reported", {key(true, SDLK_LGUI, SDL_SCANCODE_LGUI)}, {}},
      {"unclaimed text", {text("é")}, {K::text_input("é")}},
  };
  for (const Case& c : cases) {
    // A fresh state for each case, so a key left down in one, such as F5, cannot affect the next.
    EventState st;
    EXPECT_EQ(translate_events(c.in, st), c.out) << c.name;
  }
}

TEST(RendererEvents, PointerWheelWindow) {
  EventState st;
  // These sizes give scale 3.6 and a left offset of 64, so the move to (1216, 720) maps to (320,
  // 200).
  st.logical_w = 320;
  st.logical_h = 200;
  st.surface_w = 1280;
  st.surface_h = 720;
  SDL_Event down{};
  down.type = SDL_MOUSEBUTTONDOWN;
  down.button.button = SDL_BUTTON_RIGHT;
  SDL_Event move{};
  move.type = SDL_MOUSEMOTION;
  move.motion.x = 1216;
  move.motion.y = 720;
  SDL_Event up = down;
  up.type = SDL_MOUSEBUTTONUP;
  // Button 9 is reported as 0, whereas the right button is 2.
  up.button.button = 9;
  SDL_Event wheel{};
  wheel.type = SDL_MOUSEWHEEL;
  // Wheel amounts become whole numbers: 0.5 is reported as 0 and -1.0 as -1.
  wheel.wheel.preciseX = 0.5f;
  wheel.wheel.preciseY = -1.0f;
  // Order matters. The first press comes before any move and reports (0, 0), while the release
  // reports the position of the last move. The size change to 0 x 0 precedes the second move,
  // which therefore passes through unmapped.
  const std::vector<SDL_Event> in = {down,
                                     move,
                                     up,
                                     wheel,
                                     window_event(SDL_WINDOWEVENT_FOCUS_LOST),
                                     window_event(SDL_WINDOWEVENT_FOCUS_GAINED),
                                     window_event(SDL_WINDOWEVENT_SIZE_CHANGED, 0, 0),
                                     move,
                                     window_event(SDL_WINDOWEVENT_CLOSE)};
  // Eight results for nine inputs, because losing focus reports nothing.
  const std::vector<RawWindowEvent> want = {K::mouse_button(true, 2, 0, 0),
                                            K::mouse_move(320, 200),
                                            K::mouse_button(false, 0, 320, 200),
                                            K::wheel(0, -1),
                                            K::simple(K::Kind::FocusGained),
                                            K::resized(0, 0),
                                            K::mouse_move(1216, 720),
                                            K::closed()};
  EXPECT_EQ(translate_events(in, st), want);
  EXPECT_EQ(st.surface_w, 0u);
}

}  // namespace
}  // namespace zv::gfx
