// Game shaders on a real GPU device (OpenGL ES over llvmpipe, no display): compiling generated
// WGSL under error scopes, refused programs, instances and their parameters, and layer and sprite
// batches drawn through shaders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "gfx/wgpu/renderer_test_util.h"
#include "shaders/builtin_shaders.h"

namespace zv::gfx {
namespace {

using testing::make_offscreen;
using testing::pixel_at;
using testing::Rgba;
using testing::solid;

const std::filesystem::path kWgslDir = std::filesystem::path(ZV_SOURCE_DIR) / "tests/syntax/golden";

std::string wgsl_file(const std::string& name) {
  std::ifstream in(kWgslDir / name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_FALSE(ss.str().empty()) << name;
  return ss.str();
}

class RendererShaders : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kW = 64, kH = 48;
  void SetUp() override {
    r_ = make_offscreen(kW, kH);
    ASSERT_NE(r_, nullptr);
  }
  void TearDown() override {
    // Nothing a shader did may reach the device-wide error handler.
    if (r_) {
      EXPECT_EQ(r_->gpu_error_count(), 0u) << r_->last_gpu_error();
    }
  }
  Status create(const std::string& name, const std::string& file,
                std::map<std::string, std::uint64_t> slots = {}, std::map<std::string, float> defaults = {}) {
    return r_->create_shader(name, wgsl_file(file), slots, {}, defaults);
  }
  // Draws a white 8 x 8 texture at (8, 8) on a blue screen with the given tags and captures the frame.
  std::vector<std::uint8_t> frame(std::optional<std::uint8_t> layer, std::optional<std::uint16_t> sprite) {
    if (!white_) white_ = r_->create_texture(8, 8, solid(8, 8, {255, 255, 255, 255})).value();
    (void)r_->take_captured_frame();
    r_->clear(0, 0, 255, 255);
    r_->set_draw_tag8(layer);
    r_->set_draw_tag16(sprite);
    EXPECT_TRUE(r_->draw_texture(white_, SourceRect::whole(), DestRect{8, 8, 8, 8}).ok());
    r_->set_draw_tag8(std::nullopt);
    r_->set_draw_tag16(std::nullopt);
    r_->render();
    auto cap = r_->take_captured_frame();
    EXPECT_TRUE(cap.ok());
    return cap.ok() ? cap.value() : std::vector<std::uint8_t>(kW * kH * 4);
  }
  Rgba drawn(std::optional<std::uint8_t> layer, std::optional<std::uint16_t> sprite) {
    return pixel_at(frame(layer, sprite), kW, 11, 11);
  }
  std::unique_ptr<WgpuRenderer> r_;
  TextureId white_ = 0;
};

TEST_F(RendererShaders, EveryGeneratedProgramCompilesAndEveryBrokenOneIsRefused) {
  int good = 0, broken = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kWgslDir)) {
    const std::string file = entry.path().filename().string();
    const Status st = r_->create_shader("Checked", wgsl_file(file), {}, {}, {});
    if (file.starts_with("broken_")) {
      ++broken;
      ASSERT_FALSE(st.ok()) << file;
      // The library's own compiler message, with the place it found the fault.
      const std::map<std::string, std::string> expected = {
          {"broken_assigns_parameter.wgsl", ":43:5 error: redeclaration of 'amount'"},
          {"broken_assigns_twice.wgsl", ":43:5 error: redeclaration of 'v'"},
          {"broken_unknown_name.wgsl", "error: unresolved value 'nothing'"},
          {"broken_scalar_color.wgsl", "error: cannot convert value of type 'abstract-float' to type 'vec4<f32>'"},
      };
      ASSERT_TRUE(expected.count(file)) << file;
      EXPECT_NE(st.error().find(expected.at(file)), std::string::npos) << file << ": " << st.error();
      // The device lives on: the next frame is drawn.
      EXPECT_EQ(drawn(std::nullopt, std::nullopt), (Rgba{255, 255, 255, 255})) << file;
    } else {
      ++good;
      EXPECT_TRUE(st.ok()) << file << ": " << (st.ok() ? "" : st.error());
    }
  }
  EXPECT_GE(good, 8);
  EXPECT_EQ(broken, 4);
}

TEST_F(RendererShaders, ARefusedShaderLeavesTheOlderOneOfItsNameInUse) {
  ASSERT_TRUE(create("Look", "red.wgsl").ok());
  ASSERT_TRUE(r_->set_layer_shader(1, "Look", {}, {}).ok());
  EXPECT_EQ(drawn(1, std::nullopt), (Rgba{255, 0, 0, 255}));
  const Status st = create("Look", "broken_scalar_color.wgsl");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(r_->shaders().size(), 1u);
  EXPECT_EQ(drawn(1, std::nullopt), (Rgba{255, 0, 0, 255}));
  // A program that is not WGSL at all, and one without the entry points, are refused the same way.
  EXPECT_FALSE(r_->create_shader("Look", "this is not a shader", {}, {}, {}).ok());
  EXPECT_FALSE(r_->create_shader("Look", "@fragment fn other() {}", {}, {}, {}).ok());
  // Replacing it with a good one takes effect from the next frame.
  ASSERT_TRUE(create("Look", "green.wgsl").ok());
  EXPECT_EQ(drawn(1, std::nullopt), (Rgba{0, 255, 0, 255}));
}

TEST_F(RendererShaders, LayerAndSpriteShadersOnScreenBatches) {
  ASSERT_TRUE(create("Red", "red.wgsl").ok());
  ASSERT_TRUE(create("Green", "green.wgsl").ok());
  EXPECT_EQ(drawn(1, 5), (Rgba{255, 255, 255, 255}));  // no instances: the default pipeline
  ASSERT_TRUE(r_->set_layer_shader(1, "Red", {}, {}).ok());
  const auto px = frame(1, std::nullopt);
  EXPECT_EQ(pixel_at(px, kW, 11, 11), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(pixel_at(px, kW, 30, 30), (Rgba{0, 0, 255, 255}));  // only the layer's quads
  ASSERT_TRUE(r_->set_sprite_shader(5, "Green", {}, {}).ok());
  EXPECT_EQ(drawn(1, 5), (Rgba{0, 255, 0, 255}));  // the sprite's shader wins
  EXPECT_EQ(drawn(1, 6), (Rgba{255, 0, 0, 255}));  // another sprite: its layer's shader
  EXPECT_EQ(drawn(2, 6), (Rgba{255, 255, 255, 255}));
  ASSERT_TRUE(r_->set_sprite_shader(5, std::nullopt, {}, {}).ok());
  EXPECT_EQ(drawn(1, 5), (Rgba{255, 0, 0, 255}));
  ASSERT_TRUE(r_->set_layer_shader(1, std::nullopt, {}, {}).ok());
  EXPECT_EQ(drawn(1, 5), (Rgba{255, 255, 255, 255}));
}

TEST_F(RendererShaders, BindGroupsAreMadeOncePerInstanceAndTexture) {
  ASSERT_TRUE(create("Red", "red.wgsl").ok());
  ASSERT_TRUE(r_->set_sprite_shader(5, "Red", {}, {}).ok());
  for (int i = 0; i < 5; ++i) (void)frame(std::nullopt, 5);
  EXPECT_EQ(r_->shader_bind_groups_made(), 1u);
  EXPECT_EQ(r_->sprite_shaders().at(5).tick, 5u);
}

TEST_F(RendererShaders, TintByAParameter) {
  ASSERT_TRUE(create("Tint", "tint.wgsl", {{"AMOUNT", 0}}).ok());
  ASSERT_TRUE(r_->set_layer_shader(1, "Tint", {{"AMOUNT", 0.0f}}, {}).ok());
  EXPECT_EQ(drawn(1, std::nullopt), (Rgba{255, 255, 255, 255}));
  ASSERT_TRUE(r_->update_layer_shader_params(1, {{"AMOUNT", 1.0f}}, 0).ok());
  EXPECT_EQ(drawn(1, std::nullopt), (Rgba{255, 0, 0, 255}));
}

TEST_F(RendererShaders, ALayerShaderKeepsItsTenthToThirteenthNumbers) {
  std::map<std::string, std::uint64_t> slots;
  for (int i = 1; i <= 13; ++i) slots["P" + std::to_string(i)] = static_cast<std::uint64_t>(i - 1);
  ASSERT_TRUE(create("Thirteen", "thirteen_numbers.wgsl", slots).ok());
  ASSERT_TRUE(r_->set_layer_shader(1, "Thirteen", {{"P10", 1.0f}, {"P11", 0.0f}, {"P12", 1.0f}, {"P13", 1.0f}}, {})
                  .ok());
  EXPECT_EQ(drawn(1, std::nullopt), (Rgba{255, 0, 255, 255}));
}

TEST_F(RendererShaders, InstanceParameters) {
  ASSERT_TRUE(r_->create_shader("P", wgsl_file("red.wgsl"),
                                {{"A", 0}, {"B", 1}, {"FAR", 64}, {"NODEFAULT", 3}},
                                {{"TEX", 4}, {"OTHER", 6}}, {{"A", 2.5f}, {"FAR", 9.0f}, {"NOSLOT", 7.0f}})
                  .ok());
  ASSERT_TRUE(r_->set_sprite_shader(3, "P", {{"B", 4.0f}, {"FAR", 1.0f}, {"UNKNOWN", 5.0f}},
                                    {{"TEX", 77}, {"NOPE", 78}})
                  .ok());
  const SpriteShaderInstance& a = r_->sprite_shaders().at(3);
  ShaderParamArray expect{};
  expect[0] = 2.5f;  // default
  expect[1] = 4.0f;  // given; slot 64 and unknown names go nowhere
  EXPECT_EQ(a.params, expect);
  EXPECT_EQ(a.extra_textures, (std::map<std::uint32_t, TextureId>{{4, 77}}));

  // Names are matched without regard to letter case, as the engine's transitions set them.
  ASSERT_TRUE(r_->update_sprite_shader_params(3, {{"b", 6.0f}}, 0).ok());
  EXPECT_EQ(r_->sprite_shaders().at(3).params[1], 6.0f);

  // Updates persist and defaults are not applied again.
  ASSERT_TRUE(r_->update_sprite_shader_params(3, {{"A", 1.0f}}, 99).ok());
  ASSERT_TRUE(r_->update_sprite_shader_params(3, {{"B", 2.0f}}, 99).ok());
  (void)frame(std::nullopt, 3);
  (void)frame(std::nullopt, 3);
  EXPECT_EQ(r_->sprite_shaders().at(3).params[0], 1.0f);
  EXPECT_EQ(r_->sprite_shaders().at(3).params[1], 2.0f);
  EXPECT_EQ(r_->sprite_shaders().at(3).tick, 2u);  // the update's tick argument is not used
  EXPECT_NE(r_->sprite_shaders().at(3).bind_group, nullptr);

  // Setting the shader again gives a fresh instance.
  ASSERT_TRUE(r_->set_sprite_shader(3, "P", {}, {}).ok());
  const SpriteShaderInstance& b = r_->sprite_shaders().at(3);
  EXPECT_EQ(b.tick, 0u);
  EXPECT_EQ(b.bind_group, nullptr);
  EXPECT_EQ(b.params[0], 2.5f);
  EXPECT_EQ(b.params[1], 0.0f);

  // Errors, and changes that leave nothing behind.
  EXPECT_EQ(r_->set_sprite_shader(4, "Missing", {}, {}).error(), "Shader 'Missing' not found");
  EXPECT_EQ(r_->update_sprite_shader_params(4, {}, 0).error(), "Sprite 4 has no shader");
  EXPECT_EQ(r_->update_layer_shader_params(9, {}, 0).error(), "Layer 9 has no shader");
  EXPECT_EQ(r_->set_layer_shader_target_texture(9, 1).error(), "Layer 9 has no shader");
  EXPECT_TRUE(r_->set_layer_shader(9, std::nullopt, {}, {}).ok());
  EXPECT_EQ(r_->sprite_shaders().count(4), 0u);
}

TEST_F(RendererShaders, ALayerTargetIsLostWhenTheLayerShaderIsSetAgain) {
  ASSERT_TRUE(create("Red", "red.wgsl").ok());
  ASSERT_TRUE(r_->set_layer_shader(2, "Red", {}, {}).ok());
  ASSERT_TRUE(r_->set_layer_shader_target_texture(2, 42).ok());
  EXPECT_EQ(r_->layer_shaders().at(2).target_texture, std::optional<TextureId>(42));
  ASSERT_TRUE(r_->set_layer_shader(2, "Red", {}, {}).ok());
  EXPECT_EQ(r_->layer_shaders().at(2).target_texture, std::nullopt);
  // An unknown target stands in with the drawn texture.
  ASSERT_TRUE(r_->set_layer_shader_target_texture(2, 12345).ok());
  EXPECT_EQ(drawn(2, std::nullopt), (Rgba{255, 0, 0, 255}));
}

// A layer shader that shows its target through the target transform: each fragment reads the
// target where the transform puts it and leaves places outside the tile transparent.
std::string target_probe_wgsl() {
  return shaders::layer_shader_prelude() + R"(@fragment
fn fs_main(in: VertexOutput) -> @location(0) vec4<f32> {
    let p = uniforms.params;
    let t = in.uv * vec2<f32>(p[2].y, p[2].z) + vec2<f32>(p[2].w, p[3].x);
    let c = textureSample(target_texture, sprite_sampler, t);
    let inside = t.x >= 0.0 && t.x < 1.0 && t.y >= 0.0 && t.y < 1.0;
    return select(vec4<f32>(0.0, 0.0, 0.0, 0.0), c, inside);
}
)";
}

TEST_F(RendererShaders, ATiledTargetIsDrawnOncePerTileWithItsTransform) {
  ASSERT_TRUE(r_->create_shader("Probe", target_probe_wgsl(), {}, {}, {}).ok());
  // 1100 x 600: green left of x = 600, red from there on; tiles of 512.
  std::vector<std::uint8_t> px(1100 * 600 * 4);
  for (std::uint32_t y = 0; y < 600; ++y)
    for (std::uint32_t x = 0; x < 1100; ++x) {
      const Rgba c = x < 600 ? Rgba{0, 255, 0, 255} : Rgba{255, 0, 0, 255};
      std::copy(c.begin(), c.end(), px.begin() + (y * 1100 + x) * 4);
    }
  auto target = r_->create_texture(1100, 600, px);
  ASSERT_TRUE(target.ok());
  ASSERT_TRUE(r_->set_layer_shader(1, "Probe", {}, {}).ok());
  ASSERT_TRUE(r_->set_layer_shader_target_texture(1, target.value()).ok());
  auto layer = r_->create_texture(kW, kH, solid(kW, kH, {255, 255, 255, 255}));
  ASSERT_TRUE(layer.ok());
  (void)r_->take_captured_frame();
  r_->clear(0, 0, 0, 255);
  r_->set_draw_tag8(1);
  ASSERT_TRUE(r_->draw_texture(layer.value(), SourceRect::whole(), DestRect{0, 0, kW, kH}).ok());
  r_->set_draw_tag8(std::nullopt);
  r_->render();
  auto cap = r_->take_captured_frame();
  ASSERT_TRUE(cap.ok());

  const auto& chunks = r_->layer_shaders().at(1).chunks;
  ASSERT_EQ(chunks.size(), 6u);
  EXPECT_EQ(chunk_transform(chunks.front()), (TargetTransform{1100.0f / 512, 600.0f / 512, 0.0f, 0.0f}));
  EXPECT_EQ(chunk_transform(chunks.back()),
            (TargetTransform{1100.0f / 76, 600.0f / 88, -1024.0f / 76, -512.0f / 88}));
  // The whole target shows, put together from its tiles: green left of 600/1100 of the width.
  const auto edge = static_cast<std::uint32_t>(kW * 600.0 / 1100.0);
  for (std::uint32_t y : {2u, kH / 2, kH - 2}) {
    EXPECT_EQ(pixel_at(cap.value(), kW, 2, y), (Rgba{0, 255, 0, 255})) << y;
    EXPECT_EQ(pixel_at(cap.value(), kW, edge - 2, y), (Rgba{0, 255, 0, 255})) << y;
    EXPECT_EQ(pixel_at(cap.value(), kW, edge + 2, y), (Rgba{255, 0, 0, 255})) << y;
    EXPECT_EQ(pixel_at(cap.value(), kW, kW - 2, y), (Rgba{255, 0, 0, 255})) << y;
  }
}

// Shows the image bound at binding 4.
std::string show_image_wgsl() {
  return shaders::layer_shader_prelude("@group(0) @binding(4) var image_texture: texture_2d<f32>;\n") + R"(@fragment
fn fs_main(in: VertexOutput) -> @location(0) vec4<f32> {
    return textureSample(image_texture, sprite_sampler, in.uv);
}
)";
}

TEST_F(RendererShaders, AnImageParameterFreedByTheGameGivesWayToTheDrawnTexture) {
  ASSERT_TRUE(r_->create_shader("Show", show_image_wgsl(), {}, {{"TEX", 4}}, {}).ok());
  auto image = r_->create_texture(4, 4, solid(4, 4, {255, 0, 255, 255}));
  ASSERT_TRUE(image.ok());
  ASSERT_TRUE(r_->set_sprite_shader(2, "Show", {}, {{"TEX", image.value()}}).ok());
  ASSERT_TRUE(r_->set_layer_shader(3, "Show", {}, {{"TEX", image.value()}}).ok());
  EXPECT_EQ(drawn(std::nullopt, 2), (Rgba{255, 0, 255, 255}));
  EXPECT_EQ(drawn(3, std::nullopt), (Rgba{255, 0, 255, 255}));
  r_->free_texture(image.value());
  (void)frame(std::nullopt, std::nullopt);  // the image goes at the end of this frame
  // No frame refers to the destroyed texture (TearDown checks the device saw no error).
  EXPECT_EQ(drawn(std::nullopt, 2), (Rgba{255, 255, 255, 255}));
  EXPECT_EQ(drawn(3, std::nullopt), (Rgba{255, 255, 255, 255}));
}

TEST(RendererShaderUniforms, TheTargetTransformTakesFourSlotsOnlyWhenGiven) {
  ShaderParamArray p{};
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<float>(i + 1);
  const ShaderUniformData plain = shader_uniforms(1.5f, 7, 640, 480, p);
  EXPECT_EQ(plain[0], 1.5f);
  EXPECT_EQ(plain[1], 7.0f);
  EXPECT_EQ(plain[2], 640.0f);
  EXPECT_EQ(plain[3], 480.0f);
  for (size_t i = 0; i < p.size(); ++i) EXPECT_EQ(plain[4 + i], p[i]);
  const ShaderUniformData with = shader_uniforms(1.5f, 7, 640, 480, p, TargetTransform{2, 3, -1, -0.5f});
  EXPECT_EQ((std::array<float, 4>{with[13], with[14], with[15], with[16]}), (std::array<float, 4>{2, 3, -1, -0.5f}));
  EXPECT_EQ(with[12], p[8]);
  EXPECT_EQ(with[17], p[13]);
}

}  // namespace
}  // namespace zv::gfx
