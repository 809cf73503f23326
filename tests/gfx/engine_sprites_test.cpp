// Sprite, palette and shader commands, shader frame counters and the turned-image geometry.
#include <gtest/gtest.h>

#include <cmath>

#include "engine_fixture.h"

namespace zv::gfx::testing {
namespace {

using C = GfxCommand;

// Sets id and texture and leaves the optional fields empty, which SetSpriteFieldRules needs for
// its second command.
C::SetSprite sprite(std::uint16_t id, const std::string& tex) {
  C::SetSprite s;
  s.id = id;
  s.texture = tex;
  return s;
}

TEST_F(EngineTest, SetSpriteScaleTo) {
  open();
  image("img", 32, 16);
  image("sheet", 64, 64, 16, 32);
  struct Case {
    const char* name;
    std::string tex;
    std::optional<PairF> scale;
    PairF want;
  };
  // scale_to is turned into factors by dividing by the frame: 64 / 32 = 2 and 64 / 16 = 4 for the
  // plain image, 64 / 16 = 4 and 64 / 32 = 2 for the sheet. An unknown image has no size to divide
  // by, so the plain scale is used.
  const Case cases[] = {
      {"image size", "img", std::nullopt, {2, 4}},
      {"frame size", "sheet", std::nullopt, {4, 2}},
      {"unknown image: scale given alongside", "none", PairF{3, 3}, {3, 3}},
  };
  for (const auto& c : cases) {
    auto s = sprite(1, c.tex);
    s.scale_to = PairF{64, 64};
    s.scale = c.scale;
    run(s);
    EXPECT_EQ(E->state().sprites[1].scale, c.want) << c.name;
  }
}

// Shows which fields a second SetSprite keeps when they are left out: layer and z_order stay,
// while bbox is cleared.
TEST_F(EngineTest, SetSpriteFieldRules) {
  open();
  auto s = sprite(7, "a");
  s.layer = 4;
  s.bbox = BBoxF{1, 2, 3, 4};
  s.z_order = -3;
  run(s);
  // Origin and tag are written straight into the slot, and the second command must not reset them.
  E->state().sprites[7].origin = {0.5f, 0.5f};
  E->state().sprites[7].tag = "hero";
  run(sprite(7, "b"));  // without layer, bbox, z_order
  const SpriteSlot& slot = E->state().sprites[7];
  EXPECT_EQ(slot.layer, 4);
  EXPECT_EQ(slot.z_order, -3);
  EXPECT_FALSE(slot.bbox);
  EXPECT_EQ(slot.texture, "b");
  EXPECT_EQ(slot.origin, (PairF{0.5f, 0.5f}));
  EXPECT_EQ(slot.tag, "hero");
  EXPECT_EQ(slot.active, 1);
}

TEST_F(EngineTest, SpriteCommandsIgnoreIdsOutsideTable) {
  open();
  run(sprite(2048, "a"));
  run(C::EnableSprite{65535});
  run(C::MoveSprite{4000, 1, 1});
  C::SpriteStateUpdate u;
  // The bad id comes first on purpose: it must be skipped without losing the entry behind it.
  for (std::uint16_t id : {5000, 5}) {
    SpriteStateUpdateEntry e;
    e.id = id;
    e.x = 9;
    u.updates.push_back(e);
  }
  run(u);
  // The table has a fixed size, and a large id must not make it grow.
  EXPECT_EQ(E->state().sprites.size(), kSpriteSlots);
  EXPECT_EQ(E->state().sprites[5].x, 9);
  // Slot 5 was empty before, so a state update switches a sprite on, unlike MoveSprite in the next
  // test.
  EXPECT_EQ(E->state().sprites[5].active, 1);
}

TEST_F(EngineTest, MoveDisabledSpriteDoesNotActivate) {
  open();
  // Moving stores the position even while the slot is off, and leaves it off.
  run(C::MoveSprite{3, 10, 20});
  EXPECT_EQ(E->state().sprites[3].x, 10);
  EXPECT_EQ(E->state().sprites[3].active, 0);
  run(C::HideSprite{3});
  EXPECT_FALSE(E->state().sprites[3].visible);
  run(C::ShowSprite{3});
  EXPECT_TRUE(E->state().sprites[3].visible);
  run(C::SetSpriteAlpha{3, 0.5f});
  // Disabling puts the slot back to its defaults: x goes from 10 to 0 and alpha from 0.5 to 1.
  run(C::DisableSprite{3});
  EXPECT_EQ(E->state().sprites[3].x, 0);
  EXPECT_EQ(E->state().sprites[3].alpha, 1.0f);
  EXPECT_TRUE(E->state().sprites[3].visible);
}

TEST_F(EngineTest, SpriteStateUpdateFields) {
  open();
  image("big", 10, 20);
  run(sprite(1, "big"));
  SpriteStateUpdateEntry e;
  e.id = 1;
  e.x = 3;
  e.y = 4;
  // The image is 10x20, so a size of 20x10 means factors of 20 / 10 = 2 and 10 / 20 = 0.5.
  e.scale_to = PairF{20, 10};  // uses the slot's texture when the entry names none
  e.rotation = 90;
  e.origin = PairF{1, 1};
  e.flip_y = true;
  C::SpriteStateUpdate u;
  u.updates.push_back(e);
  run(u);
  const SpriteSlot& s = E->state().sprites[1];
  EXPECT_EQ(s.scale, (PairF{2.0f, 0.5f}));
  EXPECT_EQ(s.rotate, 90);
  EXPECT_EQ(s.origin, (PairF{1, 1}));
  EXPECT_TRUE(s.flip_y);
  // The entry did not mention flip_x, so it stays as it was.
  EXPECT_FALSE(s.flip_x);
}

TEST_F(EngineTest, ShaderCommands) {
  open();
  // Names put into fail make the recording renderer refuse that call until they are removed.
  R->fail.insert("create_shader");
  auto e = error_of(run(C::CreateShader{"wave", "fn", {}, {}, {}}));
  EXPECT_EQ(e.operation, "CreateShader");
  EXPECT_EQ(e.message, "Failed to create shader 'wave': WGSL parse error");
  EXPECT_EQ(e.hint, "Check the SHADER block syntax.");
  R->fail.clear();
  EXPECT_EQ(run(C::CreateShader{"wave", "fn", {}, {}, {}}), GfxEvent(GfxEvent::Ack{}));

  e = error_of(run(C::SetSpriteShader{4, "wave", {}, {{"noise", "missing"}}}));
  EXPECT_EQ(e.message, "Image 'missing' not found for shader parameter 'noise'");
  EXPECT_EQ(e.hint, "Load the image with LOADPNG before using it in a shader");
  // The missing image is found before the renderer is called.
  EXPECT_TRUE(R->calls_starting("set_sprite_shader").empty());
  // The engine's record and the renderer's state can therefore differ after an error.
  EXPECT_EQ(E->state().sprites[4].shader, "wave");  // recorded before the failure

  image("noise", 2, 2);
  EXPECT_EQ(run(C::SetLayerShader{3, "wave", {{"amp", 2}}, {{"noise", "noise"}}}), GfxEvent(GfxEvent::Ack{}));
  // The image had no texture before. Binding it to the shader uploaded it, and the recorded call
  // carries that upload's id.
  const auto tex = E->texture_store().texture("noise");
  ASSERT_TRUE(tex);
  EXPECT_EQ(R->calls_starting("set_layer_shader"),
            std::vector<std::string>{"set_layer_shader 3 wave amp=2 noise=#" + std::to_string(*tex)});

  // Updating a layer's parameters is silent on success, while the sprite form answers with Ack.
  // Both report errors, as the forced failure below shows for the layer.
  EXPECT_FALSE(run(C::UpdateLayerShaderParams{3, {}, 1}));
  EXPECT_EQ(run(C::UpdateSpriteShaderParams{4, {}, 1}), GfxEvent(GfxEvent::Ack{}));
  R->fail.insert("update_layer_shader_params");
  EXPECT_EQ(error_of(run(C::UpdateLayerShaderParams{3, {}, 1})).operation, "UpdateLayerShaderParams");
  R->fail.insert("set_sprite_shader");
  // No shader is named here, and the renderer's refusal is reported without a hint.
  e = error_of(run(C::SetSpriteShader{4, std::nullopt, {}, {}}));
  EXPECT_EQ(e.message, "Shader not found");
  EXPECT_FALSE(e.hint);
}

TEST_F(EngineTest, ShaderSlotsOutsideTablesAreNotRecorded) {
  open();
  // Calls the state directly, as this guard belongs to it and not to the commands.
  E->state().set_sprite_shader_slot(2048, "x");
  E->state().set_layer_shader_slot(100, "x");
  // The two lists hold the slots whose counters advanced; a slot written outside its table would
  // show up in them.
  const auto [sprites, layers] = E->state().tick_shader_slots();
  EXPECT_TRUE(sprites.empty());
  EXPECT_TRUE(layers.empty());
}

// The counter is raised before the parameters are sent, so the first frame after setting a shader
// sends tick 1, not 0.
TEST_F(EngineTest, ShaderFrameCountersTickEachFrame) {
  open();
  run(C::SetSpriteShader{9, "wave", {}, {}});
  run(C::SetLayerShader{2, "wave", {}, {}});
  R->clear_log();
  E->update_and_render();
  E->update_and_render();
  EXPECT_EQ(R->calls_starting("update_sprite_shader_params"),
            (std::vector<std::string>{"update_sprite_shader_params 9 n=0 tick=1",
                                      "update_sprite_shader_params 9 n=0 tick=2"}));
  EXPECT_EQ(R->calls_starting("update_layer_shader_params").back(),
            "update_layer_shader_params 2 n=0 tick=2");
  run(C::SetSpriteShader{9, "wave", {}, {}});  // setting again restarts the counter
  E->update_and_render();
  EXPECT_EQ(R->calls_starting("update_sprite_shader_params").back(),
            "update_sprite_shader_params 9 n=0 tick=1");
  // At the top of its range the counter stays put. Wrapping to 0 would make an animation jump back
  // to its start.
  E->state().sprites[9].shader_frame = UINT32_MAX;
  E->state().tick_shader_slots();
  EXPECT_EQ(E->state().sprites[9].shader_frame, UINT32_MAX);
}

TEST(SpriteQuad, Geometry) {
  // Rotated corners come from sine and cosine and are compared within 1e-4. The unrotated cases
  // below are compared exactly.
  auto near = [](Vec2 a, Vec2 b) { return std::fabs(a.x - b.x) < 1e-4 && std::fabs(a.y - b.y) < 1e-4; };
  // 90 degrees about the centre keeps the centre.
  Quad q = sprite_quad(0, 0, 10, 20, 90, std::nullopt, false, false);
  // The centre is 5,10, so the top left corner lies at -5,-10 from it. A quarter turn maps x,y to
  // -y,x, which gives 10,-5 and so the point 15,5.
  EXPECT_TRUE(near(q.corners[0], {15, 5})) << q.corners[0].x << "," << q.corners[0].y;
  // In the same way the bottom right corner, 5,10 from the centre, turns to -10,5 and lands on
  // -5,15.
  EXPECT_TRUE(near(q.corners[3], {-5, 15}));
  // A tiny angle is no rotation.
  q = sprite_quad(1, 2, 3, 4, 0.00005f, std::nullopt, false, false);
  // The corners are the plain rectangle from 1,2 to 4,6, in the order top left, top right, bottom
  // left, bottom right.
  EXPECT_EQ(q.corners, (std::array<Vec2, 4>{Vec2{1, 2}, Vec2{4, 2}, Vec2{1, 6}, Vec2{4, 6}}));
  EXPECT_EQ(q.uvs, (std::array<Vec2, 4>{Vec2{0, 0}, Vec2{1, 0}, Vec2{0, 1}, Vec2{1, 1}}));
  // Flips exchange texture coordinates.
  q = sprite_quad(0, 0, 1, 1, 0, std::nullopt, true, false);
  EXPECT_EQ(q.uvs[0], (Vec2{1, 0}));
  q = sprite_quad(0, 0, 1, 1, 0, std::nullopt, false, true);
  EXPECT_EQ(q.uvs[0], (Vec2{0, 1}));
  // Pivot at the top-left corner.
  q = sprite_quad(0, 0, 10, 20, 90, PairF{0, 0}, false, false);
  EXPECT_TRUE(near(q.corners[0], {0, 0}));
  // With the pivot at 0,0 the top right corner 10,0 turns to 0,10, while the pivot itself stays
  // where it is.
  EXPECT_TRUE(near(q.corners[1], {0, 10}));
}

TEST_F(EngineTest, TextStateDefaultsIgnoreEngineFont) {
  open();
  // Nothing has been printed on layer 5, so this is a state with its starting values.
  const LayerTextState& ts = E->state().text_state(5);
  EXPECT_EQ(ts.font, "IBM EGA 8x8");
  EXPECT_EQ(ts.size, 8u);
  EXPECT_EQ(ts.fg, 15);
  EXPECT_FALSE(ts.bg || ts.window || ts.cursor);
}

TEST_F(EngineTest, DrawTextRunUsesTemporaryTexture) {
  open();
  // Empty text returns a width of 0 before anything is made, so not even the layer's texture
  // appears.
  EXPECT_EQ(E->draw_text_run(12, "", 0, 0, 0xFFFFFFFF, std::nullopt), 0u);
  EXPECT_FALSE(E->layers().render_target(12));
  // The default font's glyphs advance one em: 8 pixels each at size 8.
  EXPECT_EQ(E->draw_text_run(12, "abc", 1, 1, rgba(1, 2, 3), std::nullopt), 24u);
  // The three glyphs returned 3 * 8 = 24 as their advance, and drawing them created layer 12.
  const TextureId l12 = layer_tex(12);  // made at the screen size
  EXPECT_EQ(E->layers().settings.at(12).width, 64u);
  // Scans a little more than the text can cover. With no background given, a pixel is either the
  // text colour or untouched, and none lies left of or above the start.
  int painted = 0;
  for (std::uint32_t y = 0; y < 12; ++y)
    for (std::uint32_t x = 0; x < 30; ++x) {
      const auto p = R->pixel(l12, x, y);
      if (p != 0u) {
        EXPECT_EQ(p, rgba(1, 2, 3));
        EXPECT_GE(x, 1u);
        EXPECT_GE(y, 1u);
        ++painted;
      }
    }
  // A loose bound, so that the test proves something was drawn without depending on the glyphs'
  // shapes.
  EXPECT_GT(painted, 10);
  // The temporary texture is gone again.
  EXPECT_EQ(R->calls_starting("create_texture").size(), R->calls_starting("free_texture").size());
}

TEST_F(EngineTest, TextToImageRendersInWhite) {
  open();
  auto reply = run(C::TextToImage{"hi", "label", 16, std::nullopt});
  const auto* loaded = std::get_if<GfxEvent::ResourceLoaded>(&reply->v);
  ASSERT_TRUE(loaded);
  // Two glyphs of one em each at size 16 are 32 pixels wide.
  EXPECT_EQ(loaded->width, 32u);
  const ImageData* img = E->texture_store().image("label");
  ASSERT_TRUE(img);
  // Edge pixels may be partly transparent, so one fully opaque white pixel is enough.
  bool white = false;
  for (std::size_t i = 0; i < img->pixels.size(); i += 4)
    white = white || (img->pixels[i] == 255 && img->pixels[i + 1] == 255 && img->pixels[i + 3] == 255);
  EXPECT_TRUE(white);
}

}  // namespace
}  // namespace zv::gfx::testing
