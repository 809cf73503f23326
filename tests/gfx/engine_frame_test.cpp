// The frame builder's draw list: layers, stable sprite order, scroll, wrap and tile maps.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "engine_fixture.h"

namespace zv::gfx::testing {
namespace {

using C = GfxCommand;
using Steps = std::vector<std::string>;

class FrameTest : public EngineTest {
 protected:
  // The frame's draw calls (clears, texture draws, tile maps, wrapped layers), in order.
  Steps frame() {
    R->clear_log();
    E->build_frame();
    Steps out;
    for (const auto& c : R->calls) {
      if (c.rfind("clear", 0) == 0 || c.rfind("draw_", 0) == 0) out.push_back(c);
    }
    return out;
  }
  void sprite(std::uint16_t id, const std::string& tex, float x, float y, std::uint8_t layer,
              std::int32_t z = 0) {
    C::SetSprite s;
    s.id = id;
    s.texture = tex;
    s.x = x;
    s.y = y;
    s.layer = layer;
    s.z_order = z;
    run(s);
  }
  std::string tex_id(const std::string& name) {
    return std::to_string(E->texture_store().texture(name).value_or(0));
  }
  std::string layer_id(std::uint8_t l) { return std::to_string(layer_tex(l)); }
  // Opens the window and gives layer 0 its texture (a fresh layer has none until drawn into).
  void open_drawn(std::uint32_t w = 64, std::uint32_t h = 48) {
    open(w, h);
    run(C::Cls{});
    R->clear_log();
  }
};

TEST_F(FrameTest, NoWindowBuildsNothing) {
  E->build_frame();
  EXPECT_TRUE(R->calls.empty());
}

TEST_F(FrameTest, NoLayerSettingsIsBlackClearOnly) {
  open();
  image("a", 4, 4);
  sprite(1, "a", 0, 0, 0);
  E->layers().settings.clear();
  EXPECT_EQ(frame(), Steps{"clear 0,0,0,255"});
}

TEST_F(FrameTest, SpritesSortByLayerThenZThenId) {
  open_drawn(64, 48);
  for (const char* n : {"a", "b", "c", "d", "e"}) image(n, 2, 2);
  run(C::CreateLayer{1, 64, 48});
  run(C::CreateLayer{2, 64, 48});
  sprite(5, "a", 0, 0, 1, -100);  // layer 1: above every sprite of layer 0
  sprite(1, "b", 0, 0, 0, 5);
  sprite(2, "c", 0, 0, 0, 5);  // equal z: id order
  sprite(3, "d", 0, 0, 0, -1);
  sprite(4, "e", 0, 0, 7, 0);  // layer 7 has no settings: never drawn
  E->build_frame();            // uploads textures and layer 0's texture
  const Steps got = frame();
  const std::string tail = " src=- dst=0,0,2,2";
  const Steps want = {"clear 0,0,0,255",
                      "draw_texture " + layer_id(0) + " src=- dst=0,0,64,48 tag8=0 tag16=-",
                      "draw_texture " + tex_id("d") + tail + " tag8=- tag16=3",
                      "draw_texture " + tex_id("b") + tail + " tag8=- tag16=1",
                      "draw_texture " + tex_id("c") + tail + " tag8=- tag16=2",
                      "draw_texture " + layer_id(1) + " src=- dst=0,0,64,48 tag8=1 tag16=-",
                      "draw_texture " + tex_id("a") + tail + " tag8=- tag16=5",
                      "draw_texture " + layer_id(2) + " src=- dst=0,0,64,48 tag8=2 tag16=-"};
  EXPECT_EQ(got, want);
  EXPECT_TRUE(E->texture_store().texture("e"));  // uploaded all the same
}

// The order holds over the whole range of z (its ends never reach into the layer's place) and for
// the highest sprite id.
TEST_F(FrameTest, SpriteOrderAtTheEndsOfZAndIds) {
  open_drawn(64, 48);
  image("a", 2, 2);
  run(C::CreateLayer{1, 64, 48});
  constexpr std::int32_t lo = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t hi = std::numeric_limits<std::int32_t>::max();
  struct Placed {
    std::uint16_t id;
    std::uint8_t layer;
    std::int32_t z;
  };
  struct Case {
    const char* name;
    std::vector<Placed> sprites;
    std::vector<std::uint16_t> want;  // ids in draw order
  };
  const Case cases[] = {
      {"z ends on one layer", {{1, 0, hi}, {2, 0, lo}, {3, 0, 0}, {4, 0, -1}, {5, 0, 1}}, {2, 4, 3, 5, 1}},
      {"layer above z ends", {{1, 1, lo}, {2, 0, hi}, {3, 1, hi}, {4, 0, lo}}, {4, 2, 1, 3}},
      {"equal z in id order", {{2047, 0, hi}, {7, 0, hi}, {3, 0, lo}, {2046, 0, lo}}, {3, 2046, 7, 2047}},
  };
  for (const auto& c : cases) {
    for (auto& slot : E->state().sprites) slot = SpriteSlot{};
    for (const auto& p : c.sprites) sprite(p.id, "a", 0, 0, p.layer, p.z);
    std::vector<std::uint16_t> got;
    for (const auto& step : frame()) {
      const auto at = step.find("tag16=");
      if (step.rfind("draw_texture " + tex_id("a") + " ", 0) == 0 && at != std::string::npos)
        got.push_back(static_cast<std::uint16_t>(std::stoi(step.substr(at + 6))));
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST_F(FrameTest, LayerScrollAndWrap) {
  open_drawn(64, 48);
  image("a", 4, 4);
  run(C::CreateLayer{1, 100, 50});
  run(C::SetScroll{1, 10, 5});
  sprite(1, "a", 50, 50, 1);
  E->build_frame();
  Steps f = frame();
  ASSERT_EQ(f.size(), 4u);
  EXPECT_EQ(f[2], "draw_texture " + layer_id(1) + " src=- dst=-10,-5,100,50 tag8=1 tag16=-");
  EXPECT_EQ(f[3], "draw_texture " + tex_id("a") + " src=- dst=40,45,4,4 tag8=- tag16=1");
  run(C::SetLayer{1, std::nullopt, true, std::nullopt});
  f = frame();
  EXPECT_EQ(f[2],
            "draw_wrap_layer " + layer_id(1) + " 100x50 scroll=10,5 wrap=10 screen=64x48 tag8=1 tag16=-");
}

TEST_F(FrameTest, SpriteGeometry) {
  open_drawn(64, 48);
  image("sheet", 64, 32, 16, 16);  // 4 x 2 frames
  E->build_frame();
  struct Case {
    const char* name;
    std::uint32_t frame;
    float rotate;
    bool flip_x;
    PairF origin;
    PairF scale;
    std::string want;
  };
  const Case cases[] = {
      {"frame 5", 5, 0, false, {0, 0}, {1, 1}, "src=16,16,16,16 dst=10,20,16,16"},
      {"frame beyond count shows frame 0", 8, 0, false, {0, 0}, {1, 1}, "src=0,0,16,16 dst=10,20,16,16"},
      {"origin and scale", 0, 0, false, {0.5f, 1}, {2, 0.5f}, "src=0,0,16,16 dst=-6,12,32,8"},
      {"tiny rotation takes the rectangle path",
       0,
       0.00005f,
       false,
       {0, 0},
       {1, 1},
       "src=0,0,16,16 dst=10,20,16,16"},
      {"flip takes the quad path",
       0,
       0,
       true,
       {0, 0},
       {1, 1},
       "src=0,0,16,16 corners=10,20;26,20;10,36;26,36; uv=1,0;0,0;1,1;0,1; tag8=- tag16=1"},
  };
  for (const auto& c : cases) {
    C::SetSprite s;
    s.id = 1;
    s.texture = "sheet";
    s.x = 10;
    s.y = 20;
    s.frame = c.frame;
    s.rotate = c.rotate;
    s.flip_x = c.flip_x;
    s.scale = c.scale;
    run(s);
    E->state().sprites[1].origin = c.origin;
    const Steps f = frame();
    ASSERT_EQ(f.size(), 3u) << c.name;
    EXPECT_NE(f[2].find(c.want), std::string::npos) << c.name << ": " << f[2];
  }
}

TEST_F(FrameTest, SpriteAlphaAndZeroWidthFrame) {
  open_drawn();
  image("a", 4, 4);
  image("bad", 4, 4, 0, 4);
  sprite(1, "a", 0, 0, 0);
  sprite(2, "bad", 0, 0, 0);
  run(C::SetSpriteAlpha{1, 2.0f});
  E->build_frame();
  R->clear_log();
  E->build_frame();
  EXPECT_EQ(R->calls_starting("set_texture_alpha " + tex_id("a")),
            Steps{"set_texture_alpha " + tex_id("a") + " 255"});
  EXPECT_TRUE(R->calls_starting("draw_texture " + tex_id("bad")).empty());
}

class TilemapFrameTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    open_drawn(64, 48);
    image("tiles", 32, 64);  // 16 x 16 tiles: 2 per row, 8 in all (tiles 5 to 7 animate)
    C::CreateTilemap tm;
    tm.layer_id = 0;
    tm.width = 3;
    tm.height = 1;
    tm.tile_width = 16;
    tm.tile_height = 16;
    tm.tileset = "tiles";
    tm.tiles = {0, 1, 5};
    tm.animations.push_back(TilemapAnimation{5, {5, 6, 7}, 100});
    run(tm);
    run(C::SetScroll{0, 3, 0});
  }
};

TEST_F(TilemapFrameTest, GpuPath) {
  R->time = 0.25f;
  const Steps f = frame();
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[1], "draw_texture " + layer_id(0) + " src=- dst=0,0,64,48 tag8=0 tag16=-");
  const std::string map = std::to_string(*E->layers().tilemap(0)->map_texture);
  EXPECT_EQ(f[2], "draw_tilemap " + tex_id("tiles") + " " + map +
                      " map=3x1 tile=16x16 set=32x64 scroll=3,0 dst=0,0,64,48 t=250 anims=5,100,3,5,6,7,0,0, "
                      "wrap=00 tag8=0 tag16=-");
}

TEST_F(TilemapFrameTest, CpuPathWhenGpuDrawFails) {
  R->fail.insert("draw_tilemap");
  const std::string set = [&] {
    E->build_frame();
    return tex_id("tiles");
  }();
  struct Case {
    float time;
    std::string anim_src;
  };
  // Tile 5 animates through 5, 6, 7 every 100 ms: 250 ms shows 7, 300 ms shows 5.
  const Case cases[] = {{0.25f, "src=0,48,16,16"}, {0.30f, "src=0,32,16,16"}};
  for (const auto& c : cases) {
    R->time = c.time;
    const Steps f = frame();
    ASSERT_EQ(f.size(), 5u);
    EXPECT_EQ(f[3], "draw_texture " + set + " src=0,0,16,16 dst=13,0,16,16 tag8=0 tag16=-");
    EXPECT_EQ(f[4], "draw_texture " + set + " " + c.anim_src + " dst=29,0,16,16 tag8=0 tag16=-");
  }
}

TEST_F(FrameTest, TileByTileDrawsOnlyTheCellsThatReachTheScreen) {
  open_drawn(64, 48);
  image("tiles", 32, 16);
  C::CreateTilemap tm;
  tm.layer_id = 0;
  tm.width = 20;
  tm.height = 10;
  tm.tile_width = 16;
  tm.tile_height = 16;
  tm.tileset = "tiles";
  tm.tiles.assign(200, 1);
  run(tm);
  R->fail.insert("draw_tilemap");
  // Scrolled by (-8, 20): columns 0 to 3 (the last one cut at the right edge) and rows 1 to 4
  // (the first one cut at the top) reach the 64 x 48 screen.
  run(C::SetScroll{0, -8, 20});
  (void)frame();
  const std::string set = tex_id("tiles");
  const Steps tiles = R->calls_starting("draw_texture " + set);
  ASSERT_EQ(tiles.size(), 16u);
  EXPECT_EQ(tiles.front(), "draw_texture " + set + " src=0,0,16,16 dst=8,-4,16,16 tag8=0 tag16=-");
  EXPECT_EQ(tiles.back(), "draw_texture " + set + " src=0,0,16,16 dst=56,44,16,16 tag8=0 tag16=-");
  // Scrolled wholly past the map, nothing is queued.
  run(C::SetScroll{0, 400, 0});
  (void)frame();
  EXPECT_TRUE(R->calls_starting("draw_texture " + set).empty());
}

// A tileset without one whole tile draws nothing, on the GPU or tile by tile.
TEST_F(FrameTest, TilemapWithoutAWholeTileIsSkipped) {
  open_drawn();
  image("thin", 8, 32);
  image("flat", 32, 8);
  for (const char* set : {"thin", "flat"}) {
    for (const bool gpu : {true, false}) {
      C::CreateTilemap tm;
      tm.layer_id = 0;
      tm.width = 1;
      tm.height = 1;
      tm.tile_width = 16;
      tm.tile_height = 16;
      tm.tileset = set;
      tm.tiles = {1};
      run(tm);
      R->fail.clear();
      if (!gpu) R->fail.insert("draw_tilemap");
      E->build_frame();
      const Steps f = frame();
      EXPECT_EQ(f.size(), 2u) << set << (gpu ? " on the GPU" : " tile by tile");  // clear, layer texture
    }
  }
}

// One rule for the cell of a sheet, whoever asks: PUTIMAGE with a frame, PUTIMAGE with a map, a sprite,
// a tile map drawn tile by tile and the same map baked into its layer by a CLS effect all show the
// same part of the picture for the same frame, frame 0 for a frame past the last, and nothing of a
// sheet without one whole frame.
TEST_F(FrameTest, EveryUserOfASheetCutsTheSameCell) {
  open_drawn(64, 48);
  run(C::CreateLayer{1, 64, 48});
  struct Case {
    const char* name;
    std::uint32_t w, h, fw, fh;
    std::uint32_t frame;  // from 0 (the tile map's tile is frame + 1)
    std::string want;     // the source rectangle drawn; empty: nothing drawn
  };
  const Case cases[] = {
      {"frame on the second row", 64, 32, 16, 16, 5, "src=16,16,16,16"},
      {"last frame", 64, 32, 16, 16, 7, "src=48,16,16,16"},
      {"past the last frame shows frame 0", 64, 32, 16, 16, 8, "src=0,0,16,16"},
      {"a part-frame at the edges is no frame", 70, 40, 16, 16, 8, "src=0,0,16,16"},
      {"frame wider than the picture", 8, 8, 16, 8, 0, ""},
      {"frame higher than the picture", 8, 8, 8, 16, 0, ""},
      {"frame 0 pixels wide", 8, 8, 0, 8, 0, ""},
  };
  auto src_of = [](const std::string& step) {
    const auto at = step.find("src=");
    return at == std::string::npos ? std::string("?") : step.substr(at, step.find(' ', at) - at);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    image("sheet", c.w, c.h, c.fw, c.fh);
    // PUTIMAGE, a frame and a map of one tile, onto layer 2.
    Steps put;
    for (const bool map : {false, true}) {
      R->clear_log();
      C::PutImage p;
      p.texture = "sheet";
      p.layer = 2;
      if (map) {
        p.map = std::vector<std::vector<std::int32_t>>{{static_cast<std::int32_t>(c.frame)}};
      } else {
        p.frame = c.frame;
      }
      run(p);
      if (const auto rt = E->layers().render_target(2))
        for (const auto& d : draws_on(*rt)) put.push_back(src_of(d));
    }
    // A sprite on layer 0 and a tile map on layer 1, drawn tile by tile.
    C::SetSprite s;
    s.id = 1;
    s.texture = "sheet";
    s.frame = c.frame;
    run(s);
    C::CreateTilemap tm;
    tm.layer_id = 1;
    tm.width = 1;
    tm.height = 1;
    tm.tile_width = c.fw;
    tm.tile_height = c.fh;
    tm.tileset = "sheet";
    tm.tiles = {static_cast<std::int32_t>(c.frame) + 1};
    run(tm);
    R->fail.insert("draw_tilemap");
    Steps sprite, tiles;
    for (const auto& step : frame()) {
      if (step.find("tag16=1") != std::string::npos) sprite.push_back(src_of(step));
      if (step.rfind("draw_texture " + tex_id("sheet"), 0) == 0 && step.find("tag8=1") != std::string::npos)
        tiles.push_back(src_of(step));
    }
    R->clear_log();
    C::Cls fade;
    fade.layer = 1;
    fade.effect = 0;
    run(fade);
    Steps baked;
    for (const auto& d : draws_on(layer_tex(1)))
      if (d.rfind("draw_texture " + tex_id("sheet"), 0) == 0) baked.push_back(src_of(d));
    const Steps want = c.want.empty() ? Steps{} : Steps{c.want};
    EXPECT_EQ(put, (c.want.empty() ? Steps{} : Steps{c.want, c.want})) << "PUTIMAGE, frame then map";
    EXPECT_EQ(sprite, want) << "sprite";
    EXPECT_EQ(tiles, want) << "tile map";
    EXPECT_EQ(baked, want) << "tile map baked";
  }
}

TEST_F(FrameTest, UpdateAndRenderRecordsTheFrame) {
  open_drawn();
  E->update_and_render();
  EXPECT_EQ(R->calls_starting("clear").size(), 1u);
  E->present();
  EXPECT_EQ(R->render_count, 1);
}

// With unchanged frames skipped, a turn draws and presents only when something may have changed.
TEST_F(EngineTest, UnchangedFramesAreNeitherComposedNorPresented) {
  E->set_skip_unchanged_frames(true);
  open();
  auto turn = [&] {
    const int before = R->render_count;
    E->poll_events();
    E->update_and_render();
    E->present();
    return R->render_count - before;
  };
  EXPECT_EQ(turn(), 1) << "the window's first frame";
  EXPECT_EQ(turn(), 0);
  EXPECT_EQ(turn(), 0);

  run(C::Cls{});
  EXPECT_EQ(turn(), 1) << "after a command";
  EXPECT_EQ(turn(), 0);

  R->scripted_events.push_back({RawWindowEvent::simple(RawWindowEvent::Kind::FocusGained)});
  EXPECT_EQ(turn(), 1) << "after a window event";
  EXPECT_EQ(turn(), 0);

  R->presented = false;  // the surface refused the frame: it is drawn again
  run(C::Cls{});
  EXPECT_EQ(turn(), 1);
  R->presented = true;
  EXPECT_EQ(turn(), 1);
  EXPECT_EQ(turn(), 0);

  // Inside a frame batch nothing is presented; the batch's end is. Turns that present nothing
  // still let the GPU's finished work go.
  const int released = R->release_count;
  run(C::BeginFrame{});
  EXPECT_EQ(turn(), 0);
  EXPECT_EQ(R->release_count, released + 1);
  run(C::EndFrame{});
  EXPECT_EQ(turn(), 1);
  EXPECT_EQ(R->release_count, released + 1);
  EXPECT_EQ(turn(), 0);
  EXPECT_EQ(R->release_count, released + 2);
}

// The bracket of a context that ended inside it is closed abandoned: its queued points are dropped and
// its half-drawn frame is not presented for it; the game's next change is.
TEST_F(EngineTest, AnAbandonedFrameIsNotPresented) {
  E->set_skip_unchanged_frames(true);
  open();
  auto turn = [&] {
    const int before = R->render_count;
    E->update_and_render();
    E->present();
    return R->render_count - before;
  };
  (void)turn();
  ASSERT_EQ(turn(), 0);
  run(C::BeginFrame{});
  run(C::Pset{5, 6, 4, std::nullopt});
  C::EndFrame abandoned;
  abandoned.abandoned = true;
  run(abandoned);
  EXPECT_FALSE(E->frames_held());
  EXPECT_EQ(turn(), 0);
  EXPECT_TRUE(R->calls_starting("set_pixel").empty()) << "the queued point is dropped";
  run(C::Cls{});
  EXPECT_EQ(turn(), 1);
}

TEST_F(EngineTest, WhatChangesWithTimeKeepsFramesComing) {
  E->set_skip_unchanged_frames(true);
  open();
  auto turns = [&](int n) {
    const int before = R->render_count;
    for (int i = 0; i < n; ++i) {
      E->update_and_render();
      E->present();
    }
    return R->render_count - before;
  };
  (void)turns(1);
  ASSERT_EQ(turns(3), 0);

  // The line-input cursor blinks twice a second: a frame each time it does, none in between.
  run(C::StartLineInput{});
  EXPECT_EQ(turns(3), 1) << "the frame with the line input";
  now += std::chrono::milliseconds(499);
  EXPECT_EQ(turns(3), 0);
  now += std::chrono::milliseconds(1);
  EXPECT_EQ(turns(3), 1) << "the cursor went off";
  now += std::chrono::milliseconds(500);
  EXPECT_EQ(turns(3), 1) << "and on again";
  run(C::CancelLineInput{});
  EXPECT_EQ(turns(1), 1) << "the frame without the line input";
  now += std::chrono::milliseconds(500);
  EXPECT_EQ(turns(3), 0);

  E->state().set_layer_shader_slot(0, std::string("Wave"));  // a shader sees the time
  EXPECT_EQ(turns(3), 3);
  E->state().set_layer_shader_slot(0, std::nullopt);
  EXPECT_EQ(turns(1), 1);
  EXPECT_EQ(turns(3), 0);

  E->layers().set_animation(0, {0, 1}, 100);
  EXPECT_EQ(turns(3), 3);
}

TEST_F(EngineTest, FramesAreAlwaysDrawnUnlessSkippingIsOn) {
  open();
  for (int i = 0; i < 3; ++i) {
    E->update_and_render();
    E->present();
  }
  EXPECT_EQ(R->render_count, 3);
}

}  // namespace
}  // namespace zv::gfx::testing
