// Layer manager: ensuring, re-creating, animations, destroying and resetting layers.
#include <gtest/gtest.h>

#include "engine_fixture.h"

namespace zv::gfx::testing {
namespace {

using C = GfxCommand;
using namespace std::chrono_literals;

class LayerManagerTest : public ::testing::Test {
 protected:
  LayerManagerTest() : L([this] { return now; }) {}
  TextureId rt(std::uint8_t id) { return L.render_target(id).value_or(0); }
  RecordingRenderer R;
  SteadyTime now = SteadyTime{} + 1h;
  LayerManager L;
};

TEST_F(LayerManagerTest, EnsureKeepsExistingSizeAndPixels) {
  L.create_layer(5, 320, 200, R);
  const TextureId t = rt(5);
  ASSERT_TRUE(R.set_pixel(t, 1, 1, 9, 9, 9, 9));
  L.ensure_layer(5, 640, 480, R);
  EXPECT_EQ(rt(5), t);
  EXPECT_EQ(L.settings.at(5).width, 320u);
  EXPECT_EQ(R.pixel(t, 1, 1), rgba(9, 9, 9, 9));
}

TEST_F(LayerManagerTest, CreateLayerAgain) {
  L.create_layer(4, 10, 10, R);
  const TextureId t = rt(4);
  ASSERT_TRUE(R.set_pixel(t, 0, 0, 1, 1, 1, 1));
  L.settings.at(4) = LayerSettings{10, 10, 0.5f, 3, 4, true, true};
  L.create_layer(4, 10, 10, R);  // same size: pixels stay, settings back to defaults
  EXPECT_EQ(rt(4), t);
  EXPECT_EQ(R.pixel(t, 0, 0), rgba(1, 1, 1, 1));
  const auto& s = L.settings.at(4);
  EXPECT_EQ(s.alpha, 1.0f);
  EXPECT_EQ(s.scroll_x, 0);
  EXPECT_FALSE(s.wrap_x || s.wrap_y);
  L.create_layer(4, 12, 10, R);  // another size: a fresh transparent texture
  EXPECT_NE(rt(4), t);
  EXPECT_FALSE(R.tex(t));
  EXPECT_EQ(R.pixel(rt(4), 0, 0), 0u);
}

TEST_F(LayerManagerTest, FailedTextureCreationKeepsSettingsAndRetries) {
  R.fail.insert("create_render_target");
  L.ensure_layer(3, 8, 8, R);
  EXPECT_TRUE(L.settings.count(3));
  EXPECT_FALSE(L.render_target(3));
  R.fail.clear();
  L.ensure_layer(3, 8, 8, R);
  EXPECT_TRUE(L.render_target(3));
}

TEST_F(LayerManagerTest, AnimationCyclesFromIndexOne) {
  L.create_layer(10, 4, 4, R);
  for (std::uint8_t f : {11, 12, 13}) L.create_layer(f, 4, 4, R);
  L.set_animation(10, {11, 12, 13}, 100);
  EXPECT_FALSE(L.settings.count(11));  // frame layers are no longer composed
  EXPECT_TRUE(L.render_target(11));
  std::vector<std::uint64_t> shown;
  for (int step = 0; step < 6; ++step) {
    now += 50ms;
    L.step_animations(R);
    shown.push_back(L.animations.at(10).index);
  }
  EXPECT_EQ(shown, (std::vector<std::uint64_t>{0, 1, 1, 2, 2, 0}));
  // Each switch clears the animated layer and draws the frame layer over it.
  const auto d = R.draws;
  ASSERT_EQ(d.size(), 9u);
  EXPECT_EQ(d[0], std::to_string(rt(10)) + ": set_color 0,0,0,0");
  EXPECT_EQ(d[2], std::to_string(rt(10)) + ": draw_texture " + std::to_string(rt(12)) + " src=- dst=0,0,4,4");
}

TEST_F(LayerManagerTest, AnimationEdgeCases) {
  L.set_animation(1, {2}, 0);   // frame time 0 switches every frame
  L.set_animation(3, {}, 0);    // empty list never switches
  L.set_animation(5, {6}, 10);  // missing textures: skipped, index still advances
  for (int i = 0; i < 3; ++i) {
    now += 10ms;
    L.step_animations(R);
  }
  EXPECT_EQ(L.animations.at(1).index, 0u);  // one frame: always index 0
  EXPECT_EQ(L.animations.at(1).last_switch, now);
  EXPECT_EQ(L.animations.at(3).index, 0u);
  EXPECT_EQ(L.animations.at(5).last_switch, now);
  EXPECT_TRUE(R.draws.empty());
}

TEST_F(LayerManagerTest, DestroyAnimatedLayerFreesFrameTextures) {
  L.create_layer(10, 4, 4, R);
  L.create_layer(11, 4, 4, R);
  LayerTilemap tm;
  tm.map_texture = R.create_texture_from_colors(1, 1, {1}).value();
  L.set_tilemap(10, tm);
  L.set_animation(10, {11}, 100);
  const TextureId t10 = rt(10), t11 = rt(11), map = *tm.map_texture;
  L.destroy_layer(10, R);
  EXPECT_FALSE(R.tex(t10) || R.tex(t11) || R.tex(map));
  EXPECT_TRUE(L.animations.empty() && L.tilemaps.empty() && !L.settings.count(10));
  L.destroy_layer(77, R);  // unknown id: nothing happens
}

TEST_F(LayerManagerTest, ResetAllLeavesOneLayerZero) {
  L.create_layer(0, 8, 8, R);
  L.create_layer(7, 8, 8, R);
  L.current_layer = 7;
  L.reset_all(320, 200, R);
  ASSERT_EQ(L.settings.size(), 1u);
  EXPECT_EQ(L.settings.at(0).width, 320u);
  EXPECT_EQ(L.settings.at(0).height, 200u);
  EXPECT_EQ(L.settings.at(0).alpha, 1.0f);
  EXPECT_EQ(L.current_layer, 0);
  EXPECT_TRUE(L.render_targets.empty());
  EXPECT_TRUE(R.textures.empty());
}

// ---- Layer commands through the engine ----

TEST_F(EngineTest, SetLayerWithOnlyIdSelectsWithoutCreating) {
  open();
  run(C::SetLayer{6, std::nullopt, std::nullopt, std::nullopt});
  EXPECT_EQ(E->layers().current_layer, 6);
  EXPECT_FALSE(E->layers().settings.count(6));
  run(C::Pset{1, 1, 15, std::nullopt});  // drawing into it creates it
  EXPECT_TRUE(E->layers().render_target(6));
  run(C::SetLayer{8, 0.25f, true, std::nullopt});
  EXPECT_EQ(E->layers().settings.at(8).alpha, 0.25f);
  EXPECT_TRUE(E->layers().settings.at(8).wrap_x);
}

TEST_F(EngineTest, FreeLayerStopsCompositionAndSwitchesOffSprites) {
  open();
  image("a", 2, 2);
  for (std::uint16_t id : {1, 2}) {
    C::SetSprite s;
    s.id = id;
    s.texture = "a";
    s.layer = id == 1 ? 3 : 0;
    run(s);
  }
  run(C::CreateLayer{3, 8, 8});
  E->state().set_layer_shader_slot(3, "glow");
  run(C::FreeLayer{3});
  EXPECT_FALSE(E->layers().settings.count(3));
  EXPECT_TRUE(E->layers().render_target(3));  // the texture stays
  EXPECT_EQ(E->state().sprites[1].active, 0);
  EXPECT_FALSE(E->state().sprites[1].visible);
  EXPECT_EQ(E->state().sprites[2].active, 1);
  EXPECT_FALSE(E->state().layer_shaders[3].shader);
}

TEST_F(EngineTest, ResetLayersKeepsLayerZeroSpritesAndText) {
  open();
  image("a", 2, 2);
  for (std::uint16_t id : {1, 2}) {
    C::SetSprite s;
    s.id = id;
    s.texture = "a";
    s.layer = id == 1 ? 0 : 5;
    run(s);
  }
  E->state().text_state(0).row = 3;
  E->state().text_state(5).row = 3;
  E->state().set_layer_shader_slot(0, "x");
  run(C::ResetLayers{});
  EXPECT_EQ(E->state().sprites[1].active, 1);
  EXPECT_EQ(E->state().sprites[2].active, 0);
  EXPECT_EQ(E->state().text_states.count(0), 1u);
  EXPECT_EQ(E->state().text_states.count(5), 0u);
  EXPECT_FALSE(E->state().layer_shaders[0].shader);
}

TEST_F(EngineTest, TilemapCommands) {
  open();
  C::CreateTilemap tm;
  tm.layer_id = 2;
  tm.width = 2;
  tm.height = 2;
  tm.tiles = {1, 0, -5, 3};
  run(tm);
  const auto first = E->layers().tilemap(2)->map_texture;
  ASSERT_TRUE(first);
  EXPECT_EQ(R->pixel(*first, 0, 1), rgba(5, 0, 128));
  run(tm);  // replacing frees the old map texture first
  EXPECT_FALSE(R->tex(*first));
  const auto second = E->layers().tilemap(2)->map_texture;
  // A tile list that does not match the map size gets no map texture.
  tm.tiles = {1};
  run(tm);
  EXPECT_FALSE(R->tex(*second));
  EXPECT_FALSE(E->layers().tilemap(2)->map_texture);
  run(C::DestroyTilemap{2});
  EXPECT_FALSE(E->layers().tilemap(2));
}

}  // namespace
}  // namespace zv::gfx::testing

namespace zv::gfx::testing {
namespace {

TEST_F(LayerManagerTest, OversizedLayerGetsNoTexture) {
  L.create_layer(9, 100000, 100000, R);
  EXPECT_TRUE(L.settings.count(9));
  EXPECT_FALSE(L.render_target(9));
  EXPECT_TRUE(R.calls_starting("create_render_target").empty());
}

}  // namespace
}  // namespace zv::gfx::testing
