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
  C::CreateTilemap tm;
  tm.layer_id = 3;
  tm.width = tm.height = 1;
  tm.tiles = {1};
  run(tm);
  const std::uint64_t held = E->layers().held_pixels();
  run(C::FreeLayer{3});
  EXPECT_FALSE(E->layers().settings.count(3));
  // Its texture and its map go with it: the layers' budget has its pixels back at once.
  EXPECT_FALSE(E->layers().render_target(3));
  EXPECT_FALSE(E->layers().tilemap(3));
  EXPECT_EQ(E->layers().held_pixels(), held - 64);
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

namespace zv::gfx::testing {
namespace {

// Keeps no pixels for large render targets (only their size), so that layers of the largest sizes cost
// a test nothing; nothing may be drawn into those.
class SizesOnlyRenderer : public RecordingRenderer {
 public:
  Result<TextureId> create_render_target(std::uint32_t width, std::uint32_t height) override {
    if (std::uint64_t{width} * height <= (1u << 20)) return RecordingRenderer::create_render_target(width, height);
    Texture t;
    t.width = width;
    t.height = height;
    t.render_target = true;
    textures[next_] = std::move(t);
    return next_++;
  }

 private:
  TextureId next_ = TextureId{1} << 40;
};

constexpr std::uint32_t kSide = 16384, kHalfBudgetRows = 4096;  // 16384 x 4096: half the budget

// All the layers share one budget of pixels, the textures that drawing makes as much as those of
// CREATE LAYER; one past it gets no texture, and what is freed (a destroyed layer, an animation's
// frames, RESET LAYERS) makes room again.
TEST(LayerBudget, LayersShareOneBudgetOfPixels) {
  SizesOnlyRenderer R;
  LayerManager L;
  L.create_layer(1, kSide, kHalfBudgetRows, R);
  L.ensure_layer(2, kSide, kHalfBudgetRows, R);  // as drawing makes a layer
  EXPECT_EQ(L.held_pixels(), kLayerPixelBudget);
  EXPECT_EQ(L.room_for(3, 1, 1).error(),
            "no room for another 1x1 layer: the layers held take 134217728 of the 134217728 pixels all layers "
            "may take (FREE LAYER and RESET LAYERS give them back)");
  EXPECT_TRUE(L.room_for(2, kSide, kHalfBudgetRows).ok());  // its own texture would be replaced
  L.create_layer(3, 1, 1, R);
  EXPECT_TRUE(L.settings.count(3));
  EXPECT_FALSE(L.render_target(3));
  // The same size again keeps the texture; a smaller one gives the difference back.
  L.create_layer(1, kSide, kHalfBudgetRows, R);
  EXPECT_EQ(L.held_pixels(), kLayerPixelBudget);
  L.create_layer(1, kSide, kHalfBudgetRows - 1, R);
  EXPECT_EQ(L.held_pixels(), kLayerPixelBudget - kSide);
  L.ensure_layer(3, 1, 1, R);
  EXPECT_TRUE(L.render_target(3));
  // An animation's frames are layers: clearing the animation frees them.
  L.destroy_layer(2, R);
  EXPECT_EQ(L.held_pixels(), std::uint64_t{kSide} * (kHalfBudgetRows - 1) + 1);
  for (std::uint8_t f : {20, 21}) L.create_layer(f, kSide, 2048, R);
  ASSERT_TRUE(L.render_target(21));
  L.set_animation(3, {20, 21}, 50);
  L.clear_animation(3, R);
  EXPECT_EQ(L.held_pixels(), std::uint64_t{kSide} * (kHalfBudgetRows - 1) + 1);
  L.reset_all(64, 48, R);
  EXPECT_EQ(L.held_pixels(), 0u);
}

// CREATE LAYER past the budget is refused with its reason and changes nothing; any other failure to
// make a layer's texture is only reported, as before.
TEST(LayerBudget, TheEngineRefusesCreateLayerPastTheBudget) {
  GfxEngine E(std::make_unique<SizesOnlyRenderer>(), [] { return SteadyTime{}; });
  GfxCommand::CreateWindow cw;
  cw.width = 64;
  cw.height = 48;
  ASSERT_TRUE(E.handle_command(std::move(cw)).reply->is<GfxEvent::Ready>());
  (void)E.handle_command(GfxCommand::Pset{1, 1, 15, 0});  // layer 0's texture: 64 x 48
  auto reply = [&](GfxCommand c) { return E.handle_command(std::move(c)).reply; };
  EXPECT_EQ(reply(GfxCommand::CreateLayer{1, kSide, kHalfBudgetRows}), GfxEvent(GfxEvent::Ack{}));
  const auto refused = reply(GfxCommand::CreateLayer{2, kSide, kHalfBudgetRows});
  ASSERT_TRUE(refused && refused->is<GfxEvent::Error>());
  const auto& e = *refused->get<GfxEvent::Error>();
  EXPECT_EQ(e.operation, "CreateLayer");
  EXPECT_EQ(e.message,
            "Cannot create layer 2: no room for another 16384x4096 layer: the layers held take 67111936 of the "
            "134217728 pixels all layers may take (FREE LAYER and RESET LAYERS give them back)");
  EXPECT_EQ(e.hint, "Free the layers you no longer need with FREE LAYER or RESET LAYERS, or make smaller ones");
  EXPECT_FALSE(E.layers().settings.count(2));
  // What fits is made; a size no texture may have is refused too, and the layer is not made.
  EXPECT_EQ(reply(GfxCommand::CreateLayer{2, kSide, kHalfBudgetRows - 1}), GfxEvent(GfxEvent::Ack{}));
  EXPECT_TRUE(E.layers().render_target(2));
  const auto too_large = reply(GfxCommand::CreateLayer{3, 100000, 100000});
  ASSERT_TRUE(too_large && too_large->is<GfxEvent::Error>());
  EXPECT_EQ(too_large->get<GfxEvent::Error>()->message,
            "Cannot create layer 3: image size 100000x100000 exceeds the limit of 16384 pixels a side and "
            "67108864 pixels in all");
  EXPECT_FALSE(E.layers().settings.count(3));
  EXPECT_EQ(E.layers().held_pixels(), std::uint64_t{kSide} * (2 * kHalfBudgetRows - 1) + 64 * 48);
  // FREE LAYER gives a layer's pixels back at once: the layer refused above now fits.
  (void)reply(GfxCommand::FreeLayer{1});
  EXPECT_EQ(E.layers().held_pixels(), std::uint64_t{kSide} * (kHalfBudgetRows - 1) + 64 * 48);
  EXPECT_EQ(reply(GfxCommand::CreateLayer{4, kSide, kHalfBudgetRows}), GfxEvent(GfxEvent::Ack{}));
}

}  // namespace
}  // namespace zv::gfx::testing
