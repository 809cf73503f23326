// Loading, making, drawing and freeing images, checked against a fake engine: the commands sent, the
// sizes the sprite world learns and what FRAMECOUNT and EXISTS answer afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

#include "fake_engine.h"
#include "gfx/aseprite.h"
#include "gfx/aseprite_writer.h"
#include "gfx/engine.h"
#include "gfx/recording_renderer.h"
#include "gfx_statements/image_names.h"
#include "gfx_statements/made_image.h"
#include "interpreter/graphics_records.h"
#include "sprites/behavior_world.h"
#include "support/image_files.h"
#include "util/base64.h"

namespace zv::gfx_statements::bus_testing {
namespace {

using Names = std::vector<std::string>;
using Size = std::pair<std::uint32_t, std::uint32_t>;

// A sprite world that records the image sizes and removals it is told about and answers the sprite
// queries of FREE from a script.
class ImageRecordingWorld : public sprites::EmptyBehaviorWorld {
 public:
  std::map<std::string, std::vector<std::uint16_t>> sprites_by_image;
  std::map<std::uint8_t, std::vector<std::uint16_t>> sprites_by_layer;

  std::vector<std::uint16_t> sprites_with_image(const std::string& image) const override {
    auto it = sprites_by_image.find(image);
    return it == sprites_by_image.end() ? std::vector<std::uint16_t>{} : it->second;
  }
  std::vector<std::uint16_t> sprite_ids_on_layer(std::uint8_t layer) const override {
    auto it = sprites_by_layer.find(layer);
    return it == sprites_by_layer.end() ? std::vector<std::uint16_t>{} : it->second;
  }
  void set_image_size(const std::string& image, std::uint32_t w, std::uint32_t h) override {
    std::lock_guard lock(mu_);
    sizes_[image] = {w, h};
  }
  void forget_image(const std::string& image) override {
    std::lock_guard lock(mu_);
    log_.push_back("forget " + image);
  }
  void remove_sprite(std::uint16_t id) override {
    std::lock_guard lock(mu_);
    log_.push_back("remove " + std::to_string(id));
  }
  std::optional<Size> size(const std::string& image) {
    std::lock_guard lock(mu_);
    auto it = sizes_.find(image);
    return it == sizes_.end() ? std::nullopt : std::optional<Size>(it->second);
  }
  std::vector<std::string> log() {
    std::lock_guard lock(mu_);
    return log_;
  }

 private:
  std::mutex mu_;
  std::map<std::string, Size> sizes_;
  std::vector<std::string> log_;
};

// The size the engine's decoder reads from a local picture (1 x 1 without one or for what it refuses).
std::pair<std::uint32_t, std::uint32_t> decoded_size(const std::shared_ptr<gfx::LocalPicture>& local) {
  if (!local) return {1, 1};
  auto img = gfx::decode_picture(local.get(), {}, 0, nullptr);
  return img ? std::pair{img->width, img->height} : std::pair{1u, 1u};
}

// Answers the image requests as the engine would when they succeed; `sheet_width` is what a
// ToSpriteSheet answer gives per source.
GfxEvent answer_images(const GfxCommand& c) {
  if (const auto* cw = c.get<GfxCommand::CreateWindow>())
    return GfxEvent::Ready{cw->width, cw->height, false, std::nullopt};
  if (const auto* t = c.get<GfxCommand::LoadTexture>()) {
    const auto [w, h] = decoded_size(t->local);
    return GfxEvent::ResourceLoaded{t->name, w, h};
  }
  if (const auto* s = c.get<GfxCommand::LoadSpriteSheet>()) {
    const auto [w, h] = decoded_size(s->local);
    return GfxEvent::ResourceLoaded{s->name, w, h};
  }
  if (const auto* t = c.get<GfxCommand::TextToImage>()) return GfxEvent::ResourceLoaded{t->name, 50, 12};
  if (const auto* t = c.get<GfxCommand::CreateTexture>()) return GfxEvent::ResourceLoaded{t->name, t->width, t->height};
  if (const auto* g = c.get<GfxCommand::GetImage>()) {
    const auto w = static_cast<std::uint32_t>(std::llabs(std::int64_t{g->x2} - g->x1));
    const auto h = static_cast<std::uint32_t>(std::llabs(std::int64_t{g->y2} - g->y1));
    if (w == 0 || h == 0) return GfxEvent::Ack{};  // nothing made
    return GfxEvent::ResourceLoaded{g->name, w, h};
  }
  if (const auto* s = c.get<GfxCommand::ToSpriteSheet>())
    return GfxEvent::ResourceLoaded{s->output_name, static_cast<std::uint32_t>(32 * s->source_images.size()),
                                    24};
  return GfxEvent::Ack{};
}

std::vector<std::uint8_t> solid_png(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4, 200);
  auto png = gfx::encode_png_rgba(w, h, px);
  EXPECT_TRUE(png.ok());
  return png.ok() ? *png : std::vector<std::uint8_t>{};
}

// The texts of the Print commands, one each.
std::vector<std::string> printed(const std::vector<GfxCommand>& traffic) {
  std::vector<std::string> out;
  for (const auto& p : only<GfxCommand::Print>(traffic)) out.push_back(p.text);
  return out;
}

class ImageStatements : public EngineProgramTest {
 protected:
  void write_file(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(game_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // Runs with the recording world and the image answers (or `answer`), keeping the run's shared parts.
  ProgramRun run_images(const std::string& source, FakeEngine::Answer answer = answer_images) {
    return run(
        source, [&](FakeEngine& e) { e.set_fallback(answer); },
        [&](interpreter::Interpreter& in) {
          in.shared().world = world_;
          shared_ = in.shared_handle();
        });
  }
  interpreter::ImageBook& book() { return shared_->graphics->images; }

  std::shared_ptr<ImageRecordingWorld> world_ = std::make_shared<ImageRecordingWorld>();
  std::shared_ptr<interpreter::RunShared> shared_;
};

// ---- LOADPNG ----

TEST_F(ImageStatements, PngLoadRecordsItsSizeAndOneFrame) {
  const auto png = solid_png(20, 10);
  write_file("hero.PNG", png);
  auto r = run_images(
      "LOADPNG \"hero.PNG\", \"Hero\"\n"
      "PRINT FRAMECOUNT(\"hero\")\nPRINT EXISTS(\"HERO\")\nPRINT EXISTS(\"hero.PNG\")\n"
      "PRINT EXISTS(\"HERO.PNG\")\nPRINT FRAMECOUNT(\"nothing\")\nPRINT ISMOBILE()\n");
  ASSERT_TRUE(r.errors.empty()) << r.errors[0].message;
  auto loads = only<GfxCommand::LoadTexture>(r.traffic);
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0].name, "Hero");
  // A local file reaches the engine as its bytes, never as Base64.
  EXPECT_FALSE(loads[0].data);
  ASSERT_TRUE(loads[0].local);
  EXPECT_EQ(loads[0].local->file, png);
  EXPECT_EQ(world_->size("Hero"), Size(20, 10));
  EXPECT_EQ(printed(r.traffic), (Names{"1", "1", "1", "0", "1", "0"}));
}

TEST_F(ImageStatements, IsMobileAnswersFromTheEngine) {
  auto r = run_images("SCREEN 320, 200\nPRINT ISMOBILE()\n", [](const GfxCommand& c) -> GfxEvent {
    if (const auto* cw = c.get<GfxCommand::CreateWindow>())
      return GfxEvent::Ready{cw->width, cw->height, true, std::nullopt};
    return GfxEvent::Ack{};
  });
  ASSERT_TRUE(r.errors.empty()) << r.errors[0].message;
  EXPECT_EQ(printed(r.traffic), (Names{"1"}));
}

TEST_F(ImageStatements, SpriteSheetClauseCutsTheImageIntoFrames) {
  write_file("tiles.png", solid_png(128, 64));
  auto r =
      run_images("LOADIMG \"tiles.png\", \"tiles\" AS SPRITESHEET(32, 32)\nPRINT FRAMECOUNT(\"TILES\")\n");
  ASSERT_TRUE(r.errors.empty()) << r.errors[0].message;
  auto sheets = only<GfxCommand::LoadSpriteSheet>(r.traffic);
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].frame_width, 32u);
  EXPECT_EQ(sheets[0].frame_height, 32u);
  EXPECT_EQ(world_->size("tiles"), Size(32, 32));
  EXPECT_EQ(printed(r.traffic), (Names{"8"}));
}

// Each of the seven formats loads through the engine's texture store, plain and as a sheet, with the
// size its decoder reads; a cut-off file of each, and a format the player does not read, end the
// program with the decode error and record nothing.
TEST_F(ImageStatements, EachOfTheSevenFormatsLoadsThroughTheEngine) {
  auto engine = std::make_shared<gfx::GfxEngine>(std::make_unique<gfx::RecordingRenderer>());
  auto through_engine = [engine](const GfxCommand& c) {
    auto reply = engine->execute_command(c);
    return reply ? *reply : GfxEvent(GfxEvent::Ack{});
  };
  std::string program;
  for (auto format : zv::testing::kImageFormats) {
    const std::string file = "picture." + zv::testing::image_extension(format);
    const std::string name(gfx::image_format_name(format));
    write_file(file, zv::testing::image_file(format));
    program += "LOADPNG \"" + file + "\", \"" + name + "\"\n";
    program += "LOADPNG \"" + file + "\", \"" + name + "sheet\" AS SPRITESHEET(8, 4)\n";
    program += "PRINT FRAMECOUNT(\"" + name + "\"); FRAMECOUNT(\"" + name + "sheet\")\n";
  }
  auto r = run_images(program, through_engine);
  ASSERT_TRUE(r.errors.empty()) << r.errors[0].message;
  for (auto format : zv::testing::kImageFormats) {
    const std::string name(gfx::image_format_name(format));
    EXPECT_EQ(world_->size(name), Size(zv::testing::kImageSide, zv::testing::kImageSide)) << name;
    EXPECT_EQ(world_->size(name + "sheet"), Size(8, 4)) << name;
  }
  EXPECT_EQ(printed(r.traffic), Names(7, "1 8"));

  const std::string pgm = "P5 100 100 65535\nab";
  write_file("gray.pgm", std::vector<std::uint8_t>(pgm.begin(), pgm.end()));
  std::vector<std::pair<std::string, std::string>> refused = {
      {"gray.pgm", "not an image the player reads (PNG, JPEG, GIF, BMP, TIFF, ICO or WebP)"}};
  for (auto format : zv::testing::kImageFormats) {
    auto bytes = zv::testing::image_file(format);
    bytes.resize(bytes.size() / 2);
    const std::string file = "cut." + zv::testing::image_extension(format);
    write_file(file, bytes);
    refused.emplace_back(file, "");
  }
  for (const auto& [file, reason] : refused) {
    SCOPED_TRACE(file);
    world_ = std::make_shared<ImageRecordingWorld>();
    auto cut = run_images("LOADPNG \"" + file + "\", \"x\"\n", through_engine);
    ASSERT_EQ(cut.errors.size(), 1u);
    EXPECT_TRUE(cut.errors[0].message.starts_with(
        "Graphics error in LOADPNG: Failed to load texture 'x': Image decode error: " + reason))
        << cut.errors[0].message;
    EXPECT_FALSE(world_->size("x"));
    EXPECT_FALSE(book().exists("x"));
  }
}

TEST_F(ImageStatements, LoadFailures) {
  write_file("hero.png", solid_png(4, 4));
  namespace ase = gfx::ase_testing;
  write_file("empty.ase", ase::write_aseprite(ase::pattern_spec(0, 8, 8, ase::CelKind::Raw)));
  auto truncated = ase::write_aseprite(ase::pattern_spec(2, 8, 8, ase::CelKind::Raw));
  truncated.resize(truncated.size() - 10);
  write_file("cut.aseprite", truncated);
  write_file("bad.ase", solid_png(4, 4));
  // A sheet goes through the engine, whose decoder reads an Aseprite file.
  auto engine = std::make_shared<gfx::GfxEngine>(std::make_unique<gfx::RecordingRenderer>());
  auto refuse = [engine](const GfxCommand& c) -> GfxEvent {
    if (c.is<GfxCommand::LoadTexture>()) {
      GfxEvent::Error e;
      e.message = "Failed to load texture 'x': broken";
      return e;
    }
    if (c.is<GfxCommand::LoadSpriteSheet>()) return engine->execute_command(c).value_or(GfxEvent::Ack{});
    return answer_images(c);
  };
  struct Case {
    std::string source;
    std::string message;
    std::string hint;
    bool sent = false;  // the file reached the engine's decoder
  };
  for (const auto& c : std::vector<Case>{
           {"LOADPNG \"nope.png\", \"x\"",
            "Cannot read 'nope.png': No such file or directory",
            "Check that the file path is correct and the file exists"},
           {"LOADPNG \"nope.ase\", \"x\"", "Cannot read ASE file 'nope.ase': No such file or directory",
            "Check that the file path is correct and the file exists"},
           {"LOADPNG \"empty.ase\", \"x\"", "Cannot load ASE file 'empty.ase': ASE file has no frames",
            "Check that the ASE file is valid"},
           {"LOADPNG \"cut.aseprite\", \"x\"",
            "Cannot load ASE file 'cut.aseprite': Cannot parse ASE file: frame 1 runs past the end of the "
            "file",
            "Check that the ASE file is valid", true},
           {"LOADPNG \"bad.ase\", \"x\"",
            "Cannot load ASE file 'bad.ase': Cannot parse ASE file: file is too short for its header (79 bytes)",
            "Check that the ASE file is valid"},
           {"LOADPNG \"hero.png\", \"x\"", "Graphics error in LOADPNG: Failed to load texture 'x': broken",
            ""},
       }) {
    SCOPED_TRACE(c.source);
    world_ = std::make_shared<ImageRecordingWorld>();
    auto r = run_images(c.source + "\n", refuse);
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0].message, c.message);  // the file and its cause named once each
    EXPECT_EQ(r.errors[0].keyword, std::optional<std::string>("LOADPNG"));
    if (!c.hint.empty()) {
      EXPECT_EQ(r.errors[0].hint, std::optional<std::string>(c.hint));
    }
    EXPECT_EQ(only<GfxCommand::LoadSpriteSheet>(r.traffic).size(), c.sent ? 1u : 0u);
    EXPECT_FALSE(world_->size("x"));
    EXPECT_FALSE(book().exists("x"));
  }
}

// An Aseprite file reaches the engine's decoder as its bytes; what the decoder makes of it is the
// pixels of its frames side by side.
TEST_F(ImageStatements, AsepriteFileBecomesASpriteSheet) {
  using namespace gfx::ase_testing;
  write_file("anim.Aseprite", write_aseprite(pattern_spec(4, 16, 16, CelKind::Compressed)));
  auto r = run_images(
      "LOADPNG \"anim.Aseprite\", \"anim\"\nPRINT FRAMECOUNT(\"anim\")\n"
      "LOADPNG \"anim.Aseprite\", \"narrow\" AS SPRITESHEET(8, 16)\nPRINT FRAMECOUNT(\"narrow\")\n");
  ASSERT_TRUE(r.errors.empty()) << r.errors[0].message;
  auto sheets = only<GfxCommand::LoadSpriteSheet>(r.traffic);
  ASSERT_GE(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].name, "anim");
  EXPECT_EQ(sheets[0].frame_width, 16u);
  EXPECT_EQ(sheets[0].frame_height, 16u);
  EXPECT_FALSE(sheets[0].data);
  ASSERT_TRUE(sheets[0].local && sheets[0].local->aseprite);
  auto decoded = gfx::decode_picture(sheets[0].local.get(), {}, 0, nullptr);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  const gfx::DecodedImage& sheet = *decoded;
  ASSERT_EQ(sheet.width, 64u);
  ASSERT_EQ(sheet.height, 16u);
  const auto& px = sheet.pixels;
  ASSERT_EQ(px.size(), std::size_t{64} * 16 * 4);
  for (std::uint32_t f = 0; f < 4; ++f)
    for (std::uint32_t y = 0; y < 16; ++y)
      for (std::uint32_t x = 0; x < 16; ++x) {
        const std::size_t at = (static_cast<std::size_t>(y) * 64 + f * 16 + x) * 4;
        ASSERT_EQ((std::array<std::uint8_t, 4>{px[at], px[at + 1], px[at + 2], px[at + 3]}),
                  pattern_pixel(f, x, y, 16));
      }
  EXPECT_EQ(world_->size("anim"), Size(16, 16));
  EXPECT_EQ(world_->size("narrow"), Size(8, 16));
  EXPECT_EQ(printed(r.traffic), (Names{"4", "8"}));
}

// ---- ASIMAGE ----

TEST_F(ImageStatements, AsImagePaintsTheVisiblePixels) {
  auto r = run_images(
      "DATA \"pic\"\n1, -1, 3, 4\nEND DATA\nASIMAGE \"pic\", \"dots\", 2, 2\nPRINT EXISTS(\"dots\")\n"
      "SET IMAGE \"dots\"\n");
  ASSERT_TRUE(r.errors.empty()) << r.errors[0].message;
  EXPECT_EQ(names(r.traffic), (Names{"CreateTexture", "SetRenderTarget", "Pset", "Pset", "Pset",
                                     "SetRenderTarget", "Print", "SetRenderTarget"}));
  auto created = only<GfxCommand::CreateTexture>(r.traffic);
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].name, "dots");
  EXPECT_EQ(created[0].color, -1);
  // Every pixel goes into the image through its drawing-target slot, the one SET IMAGE then uses;
  // the program's own target (the screen, where PRINT goes) stays.
  auto targets = only<GfxCommand::SetRenderTarget>(r.traffic);
  ASSERT_EQ(targets.size(), 3u);
  EXPECT_EQ(targets[0].name, std::optional<std::string>("dots"));
  EXPECT_EQ(targets[0].layer, std::optional<std::uint8_t>(100));
  EXPECT_EQ(targets[1].name, std::nullopt);
  EXPECT_EQ(targets[2].layer, std::optional<std::uint8_t>(100));
  std::vector<std::tuple<int, int, int>> dots;
  for (const auto& p : only<GfxCommand::Pset>(r.traffic)) {
    dots.emplace_back(p.x, p.y, p.color);
    EXPECT_EQ(p.layer, std::optional<std::uint8_t>(100));
  }
  EXPECT_EQ(dots, (std::vector<std::tuple<int, int, int>>{{0, 0, 1}, {0, 1, 3}, {1, 1, 4}}));
  EXPECT_EQ(only<GfxCommand::Print>(r.traffic).at(0).layer, std::optional<std::uint8_t>(0));
  EXPECT_EQ(world_->size("dots"), Size(2, 2));
  EXPECT_EQ(printed(r.traffic), (Names{"1"}));
}

TEST_F(ImageStatements, AsImageFailures) {
  struct Case {
    std::string source;
    std::string message;
    std::optional<std::string> hint;
  };
  const std::string data = "DATA \"pic\"\n1, 2, 256, 3, 4, 5, 6, 7, 8, 9\nEND DATA\n";
  for (const auto& c : std::vector<Case>{
           {"ASIMAGE \"pic\", \"x\", 2, 2", "Color index out of range: 256 (must be -1 to 255)",
            "Color indices must be -1 (transparent) or 0-255"},
           {"ASIMAGE \"pic\", \"x\", 0, 2", "Dimensions must be positive", std::nullopt},
           {"ASIMAGE \"pic\", \"x\", 2, -5", "Dimensions must be positive", std::nullopt},
           {"ASIMAGE \"nope\", \"x\", 2, 2",
            "DATA block 'nope' not found: ", "Ensure the DATA block is defined before using ASIMAGE"},
           {"ASIMAGE \"pic\", \"x\", 100000, 100000", "Image 'x' is too large: image size 100000x100000",
            "Use a smaller width and height"},
       }) {
    SCOPED_TRACE(c.source);
    auto r = run_images(data + c.source + "\n");
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_TRUE(r.errors[0].message.starts_with(c.message)) << r.errors[0].message;
    EXPECT_EQ(r.errors[0].keyword, std::optional<std::string>("ASIMAGE"));
    EXPECT_EQ(r.errors[0].hint, c.hint);
    EXPECT_FALSE(shared_->file_handles->is_open(255));
  }
  // Too few values: the read past the end fails before anything is sent.
  auto r =
      run_images("DATA \"short\"\n1, 2, 3, 4, 5, 6, 7, 8, 9, 10\nEND DATA\nASIMAGE \"short\", \"x\", 4, 4\n");
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].message, "Failed to read pixel data from 'short': Read past end of DATA");
  EXPECT_EQ(r.errors[0].hint,
            std::optional<std::string>("Ensure DATA block has enough values for width * height pixels"));
  EXPECT_TRUE(only<GfxCommand::CreateTexture>(r.traffic).empty());
  EXPECT_TRUE(only<GfxCommand::Pset>(r.traffic).empty());
  EXPECT_FALSE(shared_->file_handles->is_open(255));
  // A program holding handle 255 makes ASIMAGE fail at the open.
  r = run_images(data + "OPEN DATA \"pic\" AS #255\nASIMAGE \"pic\", \"x\", 1, 1\n");
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_TRUE(r.errors[0].message.starts_with("DATA block 'pic' not found: ")) << r.errors[0].message;
}

// ---- NEWIMAGE, GETIMAGE, SET IMAGE ----

TEST_F(ImageStatements, NewImageAndGetImageRecordSizes) {
  auto r = run_images(
      "NEWIMAGE 64, 32, 4, \"sheet\" AS SPRITESHEET(16, 16)\nNEWIMAGE 64, 32, 4.9, \"plain\"\n"
      "GETIMAGE (10, 10)-(50, 30), \"grab\"\nGETIMAGE (50, 30)-(10, 10), \"back\"\nGETIMAGE 5, \"none\"\n"
      "PRINT EXISTS(\"grab\")\nPRINT FRAMECOUNT(\"grab\")\nPRINT EXISTS(\"plain\")\n");
  ASSERT_TRUE(r.errors.empty()) << r.errors[0].message;
  EXPECT_EQ(names(r.traffic), (Names{"CreateTexture", "SetTextureFrameSize", "CreateTexture", "GetImage",
                                     "GetImage", "GetImage", "Print", "Print", "Print"}));
  auto created = only<GfxCommand::CreateTexture>(r.traffic);
  EXPECT_EQ(created[1].color, 4);
  EXPECT_EQ(created[1].width, 64u);
  auto frame = only<GfxCommand::SetTextureFrameSize>(r.traffic);
  EXPECT_EQ(frame[0].frame_width, 16u);
  auto grabs = only<GfxCommand::GetImage>(r.traffic);
  EXPECT_EQ(std::tie(grabs[0].x1, grabs[0].y1, grabs[0].x2, grabs[0].y2), std::make_tuple(10, 10, 50, 30));
  EXPECT_EQ(grabs[0].layer, std::optional<std::uint8_t>(0));
  EXPECT_EQ(std::tie(grabs[2].x1, grabs[2].y2), std::make_tuple(0, 0));
  EXPECT_EQ(world_->size("sheet"), Size(16, 16));
  EXPECT_EQ(world_->size("plain"), Size(64, 32));
  EXPECT_EQ(world_->size("grab"), Size(40, 20));
  EXPECT_EQ(world_->size("back"), Size(40, 20));
  EXPECT_EQ(printed(r.traffic), (Names{"1", "1", "0"}));
}

TEST_F(ImageStatements, SetImageDrawsIntoImagesAndReturnsToTheScreenLayer) {
  auto r = run_images(
      "SET LAYER 3\nSET IMAGE \"buf\"\nPSET (1, 1)\nSET IMAGE \"other\"\nSET IMAGE \"buf\"\nSET IMAGE \"\"\n"
      "PSET (2, 2)\n");
  ASSERT_TRUE(r.errors.empty()) << r.errors[0].message;
  auto targets = only<GfxCommand::SetRenderTarget>(r.traffic);
  ASSERT_EQ(targets.size(), 4u);
  EXPECT_EQ(targets[0].name, std::optional<std::string>("buf"));
  EXPECT_EQ(targets[0].layer, std::optional<std::uint8_t>(100));
  EXPECT_EQ(targets[1].layer, std::optional<std::uint8_t>(101));
  EXPECT_EQ(targets[2].layer, std::optional<std::uint8_t>(100));
  EXPECT_EQ(targets[3].name, std::nullopt);
  EXPECT_EQ(targets[3].layer, std::nullopt);
  auto psets = only<GfxCommand::Pset>(r.traffic);
  ASSERT_EQ(psets.size(), 2u);
  EXPECT_EQ(psets[0].layer, std::optional<std::uint8_t>(100));
  EXPECT_EQ(psets[1].layer, std::optional<std::uint8_t>(3));
}

// An image's drawing target goes with the image: names painted and freed one after another, a
// thousand of them, never run out of targets, FREE IMAGE or the end of a scene giving each back; a
// freed target is given again after every other free one. Past 156 images drawn into at once, SET
// IMAGE fails with a message saying how to give one back.
TEST_F(ImageStatements, DrawingTargetsGoWithTheirImages) {
  struct Case {
    std::string name;
    std::string source;
  };
  for (const Case& c : std::vector<Case>{
           {"FREE IMAGE",
            "FOR I = 1 TO 1000\n  N$ = \"badge\" + STR$(I)\n  NEWIMAGE 4, 4, 0, N$\n  SET IMAGE N$\n"
            "  PSET (1, 1)\n  SET IMAGE \"\"\n  FREE IMAGE N$\nNEXT\n"},
           {"END SCENE",
            "FOR I = 1 TO 1000\n  BEGIN SCENE \"card\"\n    N$ = \"card\" + STR$(I)\n    NEWIMAGE 4, 4, 0, N$\n"
            "    SET IMAGE N$\n    PSET (1, 1)\n  END SCENE\nNEXT\n"},
       }) {
    SCOPED_TRACE(c.name);
    auto r = run_images(c.source + "PSET (2, 2)\n");
    ASSERT_TRUE(r.errors.empty()) << r.errors[0].message;
    auto psets = only<GfxCommand::Pset>(r.traffic);
    ASSERT_EQ(psets.size(), 1001u);
    // One image alive at a time: each target is given again once every other has been used once.
    for (std::size_t i = 0; i < 1000; ++i)
      EXPECT_EQ(psets[i].layer, std::optional<std::uint8_t>(100 + i % 156)) << i;
    // The image a scene drew into is gone at its end; drawing goes to the screen layer again.
    EXPECT_EQ(psets[1000].layer, std::optional<std::uint8_t>(0));
    EXPECT_TRUE(shared_->image_slots.empty());
  }
  // 156 targets held at once; the one given back is given again, and one more is refused.
  auto r = run_images(
      "FOR I = 1 TO 156\n  SET IMAGE \"held\" + STR$(I)\nNEXT\nFREE IMAGE \"held3\"\nSET IMAGE \"again\"\n"
      "SET IMAGE \"one too many\"\nPRINT \"not reached\"\n");
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].message,
            "Too many images drawn into at once (at most 156 drawing targets); FREE IMAGE gives an image's back");
  auto targets = only<GfxCommand::SetRenderTarget>(r.traffic);
  ASSERT_EQ(targets.size(), 157u);
  EXPECT_EQ(targets[2].layer, std::optional<std::uint8_t>(102));
  EXPECT_EQ(targets[156].name, std::optional<std::string>("again"));
  EXPECT_EQ(targets[156].layer, std::optional<std::uint8_t>(102));
  EXPECT_TRUE(printed(r.traffic).empty());
}

// ---- PUTIMAGE ----

TEST_F(ImageStatements, PutImageConvertsItsOperands) {
  auto r = run_images(
      "PUTIMAGE (10.6, 20), \"tile\"\n"
      "PUTIMAGE (1, 2), \"tile\", 3 ALPHA(0.5), SCALE(2, 3) SCALETO(40, 50) ROTATE(90, 4, 5) REGION(-1, 2, "
      "3, 4) "
      "FLIPX FLIPY\n"
      "PUTIMAGE (1, 2), \"tile\", 1 ROTATE(45)\n"
      "PUTIMAGE \"x\", 5, 0\n");
  ASSERT_TRUE(r.errors.empty()) << r.errors[0].message;
  auto puts = only<GfxCommand::PutImage>(r.traffic);
  ASSERT_EQ(puts.size(), 4u);
  EXPECT_EQ(std::tie(puts[0].x, puts[0].y), std::make_tuple(10, 20));
  EXPECT_EQ(puts[0].texture, "tile");
  EXPECT_EQ(puts[0].frame, std::nullopt);
  EXPECT_EQ(puts[0].layer, std::optional<std::uint8_t>(0));
  EXPECT_FALSE(puts[0].alpha || puts[0].scale || puts[0].rotate || puts[0].region || puts[0].flip_x);
  const auto& m = puts[1];
  EXPECT_EQ(m.frame, std::optional<std::uint32_t>(2));
  EXPECT_EQ(m.alpha, std::optional<float>(0.5f));
  EXPECT_EQ(m.scale, std::optional<gfx::PairF>({2.0f, 3.0f}));
  EXPECT_EQ(m.scale_to, std::optional<gfx::PairF>({40.0f, 50.0f}));
  EXPECT_EQ(m.rotate, std::optional<float>(90.0f));
  EXPECT_EQ(m.rotate_origin, std::optional<gfx::PairF>({4.0f, 5.0f}));
  ASSERT_TRUE(m.region);
  EXPECT_EQ(std::tie(m.region->x1, m.region->y1, m.region->x2, m.region->y2),
            std::make_tuple(std::uint32_t{0xFFFFFFFF}, 2u, 3u, 4u));
  EXPECT_TRUE(m.flip_x && m.flip_y);
  EXPECT_EQ(puts[2].frame, std::optional<std::uint32_t>(0));
  EXPECT_EQ(puts[2].rotate_origin, std::nullopt);
  EXPECT_EQ(std::tie(puts[3].x, puts[3].y), std::make_tuple(0, 0));
  EXPECT_EQ(puts[3].texture, "5");
  EXPECT_EQ(puts[3].frame, std::optional<std::uint32_t>(0));
  EXPECT_EQ(names(r.traffic).front(), "BeginFrame");
}

TEST_F(ImageStatements, PutImageMapSendsTileRows) {
  // A 3 x 4 array: rows 0..2, columns 0..3; cell (r, c) holds r * 4 + c, so (0, 0) holds 0.
  const std::string fill =
      "DIM m(3, 4) AS INTEGER\nFOR r = 0 TO 2\nFOR c = 0 TO 3\nm(r, c) = r * 4 + c\nNEXT c\nNEXT r\n";
  auto r = run_images(fill +
                      "PUTIMAGE (0, 0), \"tiles\", 2 REGION(1, 1, 2, 2) MAP(m, 0, 0, 99, 99)\n"
                      "PUTIMAGE (0, 0), \"tiles\" MAP(m, 1, 2, 2, -1)\n"
                      "PUTIMAGE (0, 0), \"tiles\" MAP(m, 3, 0, 1, 0)\n"
                      "PUTIMAGE (0, 0), \"tiles\" MAP(m, 0, 2, 0, 1)\n"
                      "PUTIMAGE (0, 0), \"tiles\" MAP(5, 0, 0, 9, 9)\n");
  ASSERT_TRUE(r.errors.empty()) << r.errors[0].message;
  auto puts = only<GfxCommand::PutImage>(r.traffic);
  ASSERT_EQ(puts.size(), 5u);
  using Rows = std::vector<std::vector<std::int32_t>>;
  ASSERT_TRUE(puts[0].map);
  EXPECT_EQ(*puts[0].map, (Rows{{-1, 0, 1, 2}, {3, 4, 5, 6}, {7, 8, 9, 10}}));
  EXPECT_EQ(puts[0].frame, std::nullopt);
  EXPECT_EQ(puts[0].region.has_value(), false);
  EXPECT_EQ(*puts[1].map, (Rows{{8, 9}}));  // row 2 to the last row (a negative bound is beyond the end)
  EXPECT_EQ(*puts[2].map, (Rows{{}}));      // columns 3 to 1: the row is empty
  EXPECT_EQ(*puts[3].map, Rows{});          // rows 2 to 1: no rows
  EXPECT_EQ(*puts[4].map, Rows{});          // not an array
}

// ---- FREE ----

TEST_F(ImageStatements, FreeLayerRefusesTheScreenLayer) {
  for (const char* target : {"0", "256", "\"x\"", "512.5"}) {
    SCOPED_TRACE(target);
    auto r = run_images(std::string("FREE LAYER ") + target + "\n");
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0].message, "Cannot free layer 0 (default screen layer)");
    EXPECT_EQ(r.errors[0].keyword, std::optional<std::string>("FREE LAYER"));
    EXPECT_EQ(r.errors[0].hint, std::optional<std::string>("Use FREE LAYER with layer IDs 1 or higher"));
    EXPECT_TRUE(only<GfxCommand::FreeLayer>(r.traffic).empty());
  }
}

TEST_F(ImageStatements, FreeRemovesTheSpritesFirst) {
  world_->sprites_by_image["hero"] = {3, 9};
  world_->sprites_by_layer[2] = {5};
  write_file("hero.png", solid_png(4, 4));
  auto r = run_images(
      "LOADPNG \"hero.png\", \"hero\"\nFREE IMAGE \"hero\"\nPRINT EXISTS(\"HERO\")\n"
      "PRINT FRAMECOUNT(\"hero\")\nFREE LAYER 258\n");
  ASSERT_TRUE(r.errors.empty()) << r.errors[0].message;
  std::vector<std::string> sent;
  for (const auto& c : r.traffic) {
    if (const auto* d = c.get<GfxCommand::DisableSprite>())
      sent.push_back("disable " + std::to_string(d->id));
    if (const auto* f = c.get<GfxCommand::FreeTexture>()) sent.push_back("free " + f->name);
    if (const auto* l = c.get<GfxCommand::FreeLayer>()) sent.push_back("free layer " + std::to_string(l->id));
  }
  EXPECT_EQ(sent, (Names{"disable 3", "disable 9", "free hero", "disable 5", "free layer 2"}));
  EXPECT_EQ(world_->log(), (Names{"remove 3", "remove 9", "forget hero", "remove 5"}));
  EXPECT_EQ(printed(r.traffic), (Names{"0", "1"}));
}

// ---- TEXTTOIMAGE, SET CURSOR, TOSPRITESHEET ----

TEST_F(ImageStatements, TextToImageAsksTheEngineAndRecordsTheAnswer) {
  auto r = run_images(
      "TEXTTOIMAGE \"Hi\", \"label\"\nTEXTTOIMAGE 42, \"big\", 12.7, \"mono\"\n"
      "PRINT EXISTS(\"LABEL\")\nPRINT FRAMECOUNT(\"label\")\n");
  ASSERT_TRUE(r.errors.empty()) << r.errors[0].message;
  auto asks = only<GfxCommand::TextToImage>(r.traffic);
  ASSERT_EQ(asks.size(), 2u);
  EXPECT_EQ(asks[0].text, "Hi");
  EXPECT_EQ(asks[0].name, "label");
  EXPECT_EQ(asks[0].font_size, 32u);
  EXPECT_EQ(asks[0].font_name, std::nullopt);
  EXPECT_EQ(asks[1].text, "42");
  EXPECT_EQ(asks[1].font_size, 12u);
  EXPECT_EQ(asks[1].font_name, std::optional<std::string>("mono"));
  EXPECT_EQ(world_->size("label"), Size(50, 12));
  EXPECT_EQ(printed(r.traffic), (Names{"1", "1"}));

  r = run_images("TEXTTOIMAGE \"Hi\", \"label\"\n", [](const GfxCommand& c) -> GfxEvent {
    if (c.is<GfxCommand::TextToImage>()) return GfxEvent::Ack{};
    return answer_images(c);
  });
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_TRUE(
      r.errors[0].message.starts_with("Graphics error in TEXTTOIMAGE: Unexpected response to TextToImage"))
      << r.errors[0].message;
}

TEST_F(ImageStatements, SetCursorSendsWhatIsGiven) {
  auto r = run_images("SET CURSOR \"arrow\", 3, -4\nSET CURSOR \"hand\"\nSET CURSOR OFF\n");
  ASSERT_TRUE(r.errors.empty()) << r.errors[0].message;
  auto cursors = only<GfxCommand::SetCursor>(r.traffic);
  ASSERT_EQ(cursors.size(), 3u);
  EXPECT_EQ(cursors[0].texture, std::optional<std::string>("arrow"));
  EXPECT_EQ(cursors[0].hotspot_x, std::optional<std::uint32_t>(3));
  EXPECT_EQ(cursors[0].hotspot_y, std::optional<std::uint32_t>(static_cast<std::uint32_t>(-4)));
  EXPECT_EQ(cursors[1].hotspot_x, std::nullopt);
  EXPECT_EQ(cursors[2].texture, std::nullopt);
  EXPECT_EQ(names(r.traffic), (Names{"SetCursor", "SetCursor", "SetCursor"}));
}

// The joined sheet is known afterwards: it exists, has one frame per source, and a sprite showing it
// has the size of one frame.
TEST_F(ImageStatements, ToSpriteSheetRecordsTheSheet) {
  auto r = run_images(
      "TOSPRITESHEET \"strip\", \"a\", 3, \"c\"\nPRINT EXISTS(\"STRIP\")\nPRINT FRAMECOUNT(\"strip\")\n"
      "TOSPRITESHEET \"pair\", \"a\", \"b\"\nPRINT FRAMECOUNT(\"pair\")\n");
  ASSERT_TRUE(r.errors.empty()) << r.errors[0].message;
  auto asks = only<GfxCommand::ToSpriteSheet>(r.traffic);
  ASSERT_EQ(asks.size(), 2u);
  EXPECT_EQ(asks[0].output_name, "strip");
  EXPECT_EQ(asks[0].source_images, (Names{"a", "3", "c"}));
  EXPECT_EQ(world_->size("strip"), Size(32, 24));
  EXPECT_EQ(world_->size("pair"), Size(32, 24));
  EXPECT_EQ(printed(r.traffic), (Names{"1", "3", "2"}));
  // One source is not a TOSPRITESHEET statement at all: the grammar asks for two.
  EXPECT_FALSE(interpreter::load_program("TOSPRITESHEET \"strip\", \"a\"\n", "main.bas").ok());

  r = run_images("TOSPRITESHEET \"strip\", \"a\", \"b\"\n", [](const GfxCommand& c) -> GfxEvent {
    if (c.is<GfxCommand::ToSpriteSheet>()) {
      GfxEvent::Error e;
      e.message = "No response from graphics engine";
      return e;
    }
    return answer_images(c);
  });
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].message, "Graphics error in TOSPRITESHEET: No response from graphics engine");
  EXPECT_FALSE(book().exists("strip"));
}

// ---- what a SCENE takes away ----

// END SCENE frees what the scene loaded, painted or made blank, and leaves what it grabbed from the
// screen, rendered from text or joined from other images; EXISTS knows the image inside the scene, and
// after it answers 0 for every image the scene freed (a level that loads its picture when EXISTS says
// it is missing loads it again), 1 for what the scene left.
TEST_F(ImageStatements, EndSceneFreesTheImagesTheSceneLoadedPaintedOrMadeBlank) {
  write_file("hero.png", solid_png(4, 4));
  namespace ase = gfx::ase_testing;
  write_file("anim.ase", ase::write_aseprite(ase::pattern_spec(2, 8, 8, ase::CelKind::Raw)));
  struct Case {
    std::string statement;
    bool freed;
    bool exists;
  };
  for (const auto& c : std::vector<Case>{
           {"LOADPNG \"hero.png\", \"img\"", true, true},
           {"LOADIMG \"hero.png\", \"img\" AS SPRITESHEET(2, 2)", true, true},
           {"LOADPNG \"anim.ase\", \"img\"", true, true},
           {"ASIMAGE \"dots\", \"img\", 2, 1", true, true},
           {"NEWIMAGE 8, 8, 1, \"img\"", true, false},
           {"GETIMAGE (0, 0)-(4, 4), \"img\"", false, true},
           {"TEXTTOIMAGE \"Hi\", \"img\"", false, true},
           {"TOSPRITESHEET \"img\", \"a\", \"b\"", false, true},
       }) {
    SCOPED_TRACE(c.statement);
    auto r = run_images("DATA \"dots\"\n1, 2\nEND DATA\nBEGIN SCENE \"s\"\n  " + c.statement +
                        "\n  PRINT EXISTS(\"img\")\nEND SCENE\nPRINT \"after\"\nPRINT EXISTS(\"IMG\")\n");
    ASSERT_TRUE(r.errors.empty()) << r.errors[0].message;
    const char* after_scene = c.exists && !c.freed ? "1" : "0";
    EXPECT_EQ(printed(r.traffic), (Names{c.exists ? "1" : "0", "after", after_scene}));
    // What the scene frees goes at its end: after everything its body sent, before what follows it.
    const auto sent = names(r.traffic);
    const auto after = std::find(sent.begin(), sent.end(), "Print") + 1;
    ASSERT_NE(after, sent.end());
    const Names at_end = c.freed ? Names{"FreeTexture", "Print", "Print"} : Names{"Print", "Print"};
    EXPECT_EQ(Names(after, sent.end()), at_end);
    const auto freed = only<GfxCommand::FreeTexture>(r.traffic);
    if (c.freed) {
      ASSERT_EQ(freed.size(), 1u);
      EXPECT_EQ(freed[0].name, "img");
    }
  }
}

// The image book's record per maker and forget per reason, in one table: what EXISTS and FRAMECOUNT
// answer (under the one case rule: "IMG" finds "img"), whether a drawing statement may still name the
// image (exactly as written), and what the sprite world and the engine hear. Both forget the name's
// records with the image; the end of a SCENE takes back only the image it made, and only if it made it.
TEST_F(ImageStatements, RecordPerMakerAndForgetPerReason) {
  write_file("hero.png", solid_png(4, 4));
  namespace ase = gfx::ase_testing;
  write_file("anim.ase", ase::write_aseprite(ase::pattern_spec(2, 8, 8, ase::CelKind::Raw)));
  struct Maker {
    std::string statement;
    bool exists;         // EXISTS knows the image
    std::string frames;  // FRAMECOUNT's answer
    bool in_scene;       // the scene that made it frees it
  };
  const std::vector<Maker> makers = {
      {"LOADPNG \"hero.png\", \"img\"", true, "1", true},
      {"LOADIMG \"hero.png\", \"img\" AS SPRITESHEET(2, 2)", true, "4", true},
      {"LOADPNG \"anim.ase\", \"img\"", true, "2", true},
      {"ASIMAGE \"dots\", \"img\", 2, 1", true, "1", true},
      {"NEWIMAGE 8, 8, 1, \"img\"", false, "1", true},
      {"GETIMAGE (0, 0)-(4, 4), \"img\"", true, "1", false},
      {"TEXTTOIMAGE \"Hi\", \"img\"", true, "1", false},
      {"TOSPRITESHEET \"img\", \"a\", \"b\"", true, "2", false},
  };
  const std::string made = "DATA \"dots\"\n1, 2\nEND DATA\nNEWIMAGE 4, 4, 1, \"a\"\nNEWIMAGE 4, 4, 1, \"b\"\n";
  const std::string ask = "PRINT EXISTS(\"IMG\")\nPRINT FRAMECOUNT(\"IMG\")\nPUTIMAGE (0, 0), \"img\"\n";
  for (const Maker& m : makers) {
    for (const ImageForget reason : {ImageForget::FreeImage, ImageForget::SceneEnd}) {
      const bool free = reason == ImageForget::FreeImage;
      SCOPED_TRACE(m.statement + (free ? " / FREE IMAGE" : " / END SCENE"));
      world_ = std::make_shared<ImageRecordingWorld>();
      world_->sprites_by_image["img"] = {9};
      const std::string source =
          free ? made + m.statement + "\n" + ask + "FREE IMAGE \"img\"\n" + ask
               : made + "BEGIN SCENE \"s\"\n" + m.statement + "\n" + ask + "END SCENE\n" + ask;
      auto r = run_images(source);
      ASSERT_TRUE(r.errors.empty()) << r.errors[0].message;
      const bool forgotten = free || m.in_scene;  // the image is gone afterwards
      const bool records_forgotten = forgotten;   // EXISTS and FRAMECOUNT forget it too
      const std::string exists = m.exists ? "1" : "0";
      EXPECT_EQ(printed(r.traffic), (Names{exists, m.frames, records_forgotten ? "0" : exists,
                                           records_forgotten ? "1" : m.frames}));
      EXPECT_EQ(r.notes.size(), forgotten ? 1u : 0u) << "the drawing after it is noted once it is gone";
      EXPECT_EQ(only<GfxCommand::FreeTexture>(r.traffic).size(), forgotten ? 1u : 0u);
      EXPECT_TRUE(world_->size("img")) << "every maker tells the sprite world the image's size";
      const auto log = world_->log();
      EXPECT_EQ(std::count(log.begin(), log.end(), "forget img"), free ? 1 : 0);
      EXPECT_EQ(only<GfxCommand::DisableSprite>(r.traffic).size(), free ? 1u : 0u)
          << "FREE IMAGE takes the sprites showing the image off the screen";
    }
  }
}

}  // namespace
}  // namespace zv::gfx_statements::bus_testing

namespace zv::gfx_statements::bus_testing {
namespace {

// ---- names that no image has ----

// Drawing with a name that no load made still sends the command (the engine draws nothing), and the
// author hears of it once per name: the statement, its file and line, and the images there are.
TEST_F(ImageStatements, ANameNoLoadMadeIsNotedOncePerName) {
  write_file("hero.png", solid_png(4, 4));
  auto r = run_images(
      "LOADPNG \"hero.png\", \"hero\"\n"
      "NEWIMAGE 8, 8, 1, \"badge\"\n"
      "FOR i = 1 TO 3\n"
      "  PUTIMAGE (100, 100), \"heor\"\n"
      "  SET SPRITE 1, 100, 100, \"heor\"\n"
      "NEXT i\n"
      "PUTIMAGE (0, 0), \"hero\"\n"
      "SET SPRITE 2, 0, 0, \"Hero\"\n");
  ASSERT_TRUE(r.errors.empty()) << r.errors[0].message;
  EXPECT_EQ(only<GfxCommand::PutImage>(r.traffic).size(), 4u);
  EXPECT_EQ(
      r.notes,
      (Names{"main.bas, line 4: PUTIMAGE names \"heor\", an image that no load made, so nothing is drawn "
             "with it. Images loaded: \"badge\", \"hero\".",
             "main.bas, line 8: SET SPRITE names \"Hero\", an image that no load made, so nothing is drawn "
             "with it. Images loaded: \"badge\", \"hero\". Image names match exactly, capitals included."}));
}

// Every statement that draws with an image by its name goes through the check, and none notes a
// name that an image has.
TEST_F(ImageStatements, EveryStatementThatTakesAnImageNameNotesAMissingOne) {
  const std::string made = "NEWIMAGE 4, 4, 1, \"x\"\nNEWIMAGE 4, 4, 1, \"y\"\n";
  struct Case {
    const char* statement;
    const char* keyword;
  } cases[] = {
      {"PUTIMAGE (0, 0), \"x\"", "PUTIMAGE"},
      {"SET SPRITE 1, 0, 0, \"x\"", "SET SPRITE"},
      {"SET IMAGE \"x\"", "SET IMAGE"},
      {"POLYGON ((0, 0), (9, 0), (0, 9)), 4, 4, \"x\"", "POLYGON"},
      {"CLS 0 TOIMAGE(\"x\") EFFECT(WIPEY)", "CLS"},
      {"EMITPARTICLE (0, 0), \"x\", \"fx\", \"\", 10", "EMITPARTICLE"},
      {"SET CURSOR \"x\"", "SET CURSOR"},
      {"GAMEPAD SETIMAGE \"a\", \"x\"", "GAMEPAD SETIMAGE"},
      {"TOSPRITESHEET \"sheet\", \"y\", \"x\"", "TOSPRITESHEET"},
  };
  for (const Case& c : cases) {
    auto r = run_images(std::string("PRINT 1\n") + c.statement + "\n");
    ASSERT_TRUE(r.errors.empty()) << c.statement << ": " << r.errors[0].message;
    ASSERT_FALSE(r.notes.empty()) << c.statement;
    EXPECT_TRUE(r.notes[0].starts_with(std::string("main.bas, line 2: ") + c.keyword + " names \""))
        << r.notes[0];
    r = run_images(made + c.statement + "\n");
    ASSERT_TRUE(r.errors.empty()) << c.statement << ": " << r.errors[0].message;
    EXPECT_EQ(r.notes, Names{}) << c.statement;
  }
}

// What makes an image a statement may draw with, and what takes it away again.
TEST_F(ImageStatements, WhatMakesAndWhatTakesAwayADrawableName) {
  write_file("x.png", solid_png(4, 4));
  write_file("x", solid_png(4, 4));
  std::ofstream(game_ / "map.json")
      << R"({"mapWidth": 1, "mapHeight": 1, "tileWidth": 4, "tileHeight": 4, "tileset": "x", "layers": [{"data": [[1]]}]})";
  const std::string draw = "PUTIMAGE (0, 0), \"x\"\n";
  struct Case {
    std::string before;
    bool noted;
  } cases[] = {
      {"LOADPNG \"x.png\", \"x\"\n", false},
      {"LOADIMG \"x.png\", \"x\" AS SPRITESHEET(2, 2)\n", false},
      {"NEWIMAGE 4, 4, 1, \"x\"\n", false},
      {"GETIMAGE (0, 0)-(4, 4), \"x\"\n", false},
      {"DATA \"pic\"\n1, 2, 3, 4\nEND DATA\nASIMAGE \"pic\", \"x\", 2, 2\n", false},
      {"CREATE MAP(\"map.json\") AS LAYER 1\n", false},
      {"TEXTTOIMAGE \"Hi\", \"x\"\n", false},
      {"NEWIMAGE 4, 4, 1, \"a\"\nNEWIMAGE 4, 4, 1, \"b\"\nTOSPRITESHEET \"x\", \"a\", \"b\"\n", false},
      {"NEWIMAGE 4, 4, 1, \"x\"\nFREE IMAGE \"x\"\n", true},
      {"BEGIN SCENE \"s\"\n  LOADPNG \"x.png\", \"x\"\nEND SCENE\n", true},
  };
  for (const Case& c : cases) {
    auto r = run_images(c.before + draw);
    ASSERT_TRUE(r.errors.empty()) << c.before << r.errors[0].message;
    EXPECT_EQ(r.notes.size(), c.noted ? 1u : 0u) << c.before;
  }
}

// A picture a thread is still loading is no mistake: while a thread runs nothing is noted, and a name
// still missing once it has ended is noted by the next statement that draws with it.
TEST_F(ImageStatements, NothingIsNotedWhileAThreadMayStillLoadTheImage) {
  write_file("hero.png", solid_png(4, 4));
  auto r = run_images(
      "loaded = 0\n"
      "SUB LoadHero()\n"
      "  DELAY 100\n"
      "  LOADPNG \"hero.png\", \"hero\"\n"
      "  loaded = 1\n"
      "END SUB\n"
      "CALL THREAD LoadHero() AS \"loader\"\n"
      "PUTIMAGE (0, 0), \"hero\"\n"
      "PUTIMAGE (0, 0), \"ghost\"\n"
      "DO WHILE loaded = 0\n"
      "  DELAY 5\n"
      "LOOP\n"
      "FOR i = 1 TO 60\n"
      "  PUTIMAGE (0, 0), \"hero\"\n"
      "  PUTIMAGE (0, 0), \"ghost\"\n"
      "  DELAY 5\n"
      "NEXT i\n");
  ASSERT_TRUE(r.errors.empty()) << r.errors[0].message;
  EXPECT_EQ(r.notes,
            (Names{"main.bas, line 15: PUTIMAGE names \"ghost\", an image that no load made, so nothing "
                   "is drawn with it. Images loaded: \"hero\"."}));
}

// A program that makes up names without end is told of the first ones only, and the loaded images
// are listed up to a number.
TEST_F(ImageStatements, NotesAndTheirListsAreBounded) {
  auto r = run_images(
      "FOR i = 1 TO 25\n  NEWIMAGE 1, 1, 1, \"i\" + STR$(i)\nNEXT i\n"
      "FOR i = 1 TO 60\n  PUTIMAGE (0, 0), \"f\" + STR$(i)\nNEXT i\n");
  ASSERT_TRUE(r.errors.empty()) << r.errors[0].message;
  ASSERT_EQ(r.notes.size(), kMaxImageNameNotes);
  EXPECT_NE(r.notes[0].find(" and 5 more."), std::string::npos) << r.notes[0];
  EXPECT_EQ(r.notes[0].find("Further"), std::string::npos);
  EXPECT_TRUE(r.notes.back().ends_with(" Further image names that no load made are not noted."))
      << r.notes.back();
}

}  // namespace
}  // namespace zv::gfx_statements::bus_testing
