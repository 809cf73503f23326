// Texture and image commands: loading, creation, capture, sprite sheets and PutImage.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine_fixture.h"
#include "util/base64.h"

namespace zv::gfx::testing {
namespace {

using C = GfxCommand;
using Steps = std::vector<std::string>;

// Returns a w by h BMP of one colour as base64 text, the form the load commands take. The low byte
// of colour is red, so the default 0x0000FF is pure red and 0x00FF00 is green.
std::string bmp64(int w, int h, std::uint32_t colour = 0x0000FF) {
  return base64(bmp(w, h, [colour](int, int) { return colour; }));
}

// The cases share one engine and run in order: the second finds "hero" only because the first
// stored it.
TEST_F(EngineTest, LoadTextureReplies) {
  open();
  const std::string red = bmp64(3, 2);
  struct Case {
    const char* name;
    C::LoadTexture cmd;
    std::optional<GfxEvent> want;
  };
  // The middle case gives a hash that matches nothing, yet still gets 3x2 back, because a stored
  // image of that name answers before the hash is looked at. The hash comes into play once the
  // name is unknown as well.
  const Case cases[] = {
      {"decodes", {"hero", red, std::nullopt}, GfxEvent(GfxEvent::ResourceLoaded{"hero", 3u, 2u})},
      {"no data, stored: stored size, hash ignored",
       {"hero", std::nullopt, "other"},
       GfxEvent(GfxEvent::ResourceLoaded{"hero", 3u, 2u})},
      {"no data, unknown, hash", {"villain", std::nullopt, "abc"}, GfxEvent(GfxEvent::CacheMiss{"abc"})},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.cmd), c.want) << c.name;
  const ImageData* img = E->texture_store().image("hero");
  ASSERT_NE(img, nullptr);
  // Pixels are stored as four bytes each in the order red, green, blue, alpha, so bytes 0 and 3
  // are the red and alpha of the top-left pixel.
  EXPECT_EQ(img->pixels[0], 255);  // red, opaque
  EXPECT_EQ(img->pixels[3], 255);
}

// Puts a good 3x2 "hero" in the store, then sends commands that fail at different stages. After
// each one the old picture must still be there, so a load may replace an image once the new one
// has decoded and not before.
TEST_F(EngineTest, LoadErrorsKeepTheEarlierImage) {
  open();
  ASSERT_TRUE(run(C::LoadTexture{"hero", bmp64(3, 2), std::nullopt}));
  struct Case {
    const char* name;
    GfxCommand cmd;
    std::string message_prefix;
    std::string hint;
  };
  // The text is valid base64 for six bytes, so this case passes the first stage and fails in the
  // image decoder.
  const std::string not_image = base64({'h', 'e', 'l', 'l', 'o', '!'});
  // The pixel data is 1x1 but the last argument makes the header claim a width of 100000. The
  // refusal has to come from the header's size, before memory for such an image is taken.
  const std::string huge = base64(bmp(
      1, 1, [](int, int) { return 0u; }, 100000));
  std::vector<Case> cases;
  // "aGk" lacks its closing "=", and the decoder is strict about padding.
  cases.push_back({"bad base64", C::LoadTexture{"hero", std::string("aGk"), std::nullopt},
                   "Failed to load texture 'hero': Base64 decode error: ",
                   "Check that the image file is valid and in a supported format (PNG, JPG, GIF, etc.)"});
  cases.push_back({"not an image", C::LoadTexture{"hero", not_image, std::nullopt},
                   "Failed to load texture 'hero': Image decode error: ",
                   "Check that the image file is valid and in a supported format (PNG, JPG, GIF, etc.)"});
  cases.push_back({"oversized header", C::LoadTexture{"hero", huge, std::nullopt},
                   "Failed to load texture 'hero': Image decode error: image size 100000x1 exceeds",
                   "Check that the image file is valid and in a supported format (PNG, JPG, GIF, etc.)"});
  cases.push_back({"sheet, bad base64", C::LoadSpriteSheet{"hero", std::string("!!!!"), std::nullopt, 8, 8},
                   "Failed to load sprite sheet 'hero': Base64 decode error: ",
                   "Check that the image file is valid and in a supported format"});
  // The last two cases use the name "x", which is not stored. With "hero" a command without data
  // would succeed from the stored image.
  cases.push_back({"no data", C::LoadTexture{"x", std::nullopt, std::nullopt},
                   "No image data provided for 'x'", "Load the image with LOADPNG \"file\", \"name\""});
  cases.push_back({"sheet, no data", C::LoadSpriteSheet{"x", std::nullopt, std::nullopt, 8, 8},
                   "No sprite sheet data provided for 'x'",
                   "Load the sheet with LOADPNG \"file\", \"name\" AS SPRITESHEET(width, height)"});
  for (auto& c : cases) {
    // The tag must be read here, since the next line moves the command away. In this table the
    // LoadTexture cases are the ones with tag 5, and the rest are sheets.
    const std::string op = c.cmd.tag() == 5 ? "LoadTexture" : "LoadSpriteSheet";
    const auto e = error_of(run(std::move(c.cmd)));
    // rfind with position 0 can match at the very start or not at all, so this is a prefix test.
    // The decoder's own wording after the prefix is left free.
    EXPECT_EQ(e.message.rfind(c.message_prefix, 0), 0u) << c.name << ": " << e.message;
    EXPECT_EQ(e.hint, c.hint) << c.name;
    EXPECT_EQ(e.operation, op) << c.name;
    ASSERT_NE(E->texture_store().image("hero"), nullptr);
    // The width of 3 is that of the first load, which shows that the entry was neither replaced
    // nor emptied.
    EXPECT_EQ(E->texture_store().image("hero")->width, 3u) << c.name;
  }
}

// Every image a run holds counts against one budget of pixels, however it was made; a refused
// image says so, and freeing or replacing an image gives its pixels back.
TEST_F(EngineTest, AllImagesShareOnePixelBudget) {
  open();
  TextureStore& store = E->texture_store();
  // Two images of the largest size fill the budget (registered GPU copies hold no CPU pixels).
  store.register_texture("big1", 101, 16384, 4096, *R);
  // Each image is 16384 * 4096 = 67108864 pixels, so the two together make exactly the 134217728
  // of the budget, and even a 3x2 image no longer fits.
  store.register_texture("big2", 102, 16384, 4096, *R);
  ASSERT_EQ(store.held_pixels(), kImagePixelBudget);
  // The tail shared by the refusals: pixels held, the budget, and what the player can do about it.
  const std::string full =
      "the images held take 134217728 of the 134217728 pixels a game may keep (free images it no longer "
      "needs)";
  // Each way of making an image is refused.
  struct Case {
    const char* name;
    GfxCommand cmd;
    std::string message;
  };
  std::vector<Case> cases;
  cases.push_back({"load", C::LoadTexture{"hero", bmp64(3, 2), std::nullopt},
                   "Failed to load texture 'hero': no room for another 3x2 image: " + full});
  cases.push_back({"sheet", C::LoadSpriteSheet{"hero", bmp64(3, 2), std::nullopt, 1, 1},
                   "Failed to load sprite sheet 'hero': no room for another 3x2 image: " + full});
  cases.push_back({"new image", C::CreateTexture{"hero", 4, 4, 1},
                   "Cannot create texture 'hero': no room for another 4x4 image: " + full});
  // The expected text stops before the size, because that depends on how the font renders "Hi".
  cases.push_back({"text", C::TextToImage{"Hi", "hero", 16, std::nullopt}, "Cannot make image 'hero': no room for"});
  // A sheet of one source takes that source's size, so the message names 16384x4096. Room is
  // checked although "big1" has no CPU pixels to copy from.
  cases.push_back({"joined sheet", C::ToSpriteSheet{"hero", {"big1"}},
                   "Cannot build sprite sheet 'hero': no room for another 16384x4096 image: " + full});
  for (auto& c : cases) {
    const auto e = error_of(run(std::move(c.cmd)));
    EXPECT_TRUE(e.message.starts_with(c.message)) << c.name << ": " << e.message;
    // A refused image must not leave a half-made entry under its name.
    EXPECT_EQ(E->texture_store().image("hero"), nullptr) << c.name;
  }
  // The refused attempts must not have added to the count, or room would leak away with every
  // failure.
  EXPECT_EQ(store.held_pixels(), kImagePixelBudget);
  // Replacing an image counts only what it grows by.
  EXPECT_TRUE(store.check_room("big2", 16384, 4096).ok());
  // One more row would grow "big2" by 16384 pixels, and the full budget has none left. The same
  // size as before grows it by 0 and passes.
  EXPECT_FALSE(store.check_room("big2", 16384, 4097).ok());
  // Freeing one makes room again.
  (void)run(C::FreeTexture{"big2"});
  // One of the two equal images is gone, so half the budget is held.
  EXPECT_EQ(store.held_pixels(), kImagePixelBudget / 2);
  EXPECT_EQ(run(C::LoadTexture{"hero", bmp64(3, 2), std::nullopt}),
            GfxEvent(GfxEvent::ResourceLoaded{"hero", 3u, 2u}));
  // The new image adds 3 * 2 = 6 pixels.
  EXPECT_EQ(store.held_pixels(), kImagePixelBudget / 2 + 6);
}

// Decoded off the engine's thread, loads answer later, in the order they came: a picture that fails
// does so with the reply it would have given at once, one whose room went meanwhile is refused when
// it is stored, and the loads of a run that ended are dropped.
TEST_F(EngineTest, BackgroundLoadsAnswerLaterInTheirOrder) {
  open();
  // From here on a load gives no direct reply. It is given an id, and its answer is picked up
  // later through take_late_replies.
  E->set_background_decoding(true);
  // Sends a load, checks that nothing was answered at once, and returns the id under which the
  // answer will come.
  auto queue = [&](GfxCommand cmd) {
    EXPECT_EQ(run(std::move(cmd)), std::nullopt);
    return later;
  };
  // Polls until n replies have come, waiting 1 ms between tries. It gives up after 10000 tries,
  // about ten seconds, and returns what it has, so that a lost reply fails the size check instead
  // of hanging the test.
  auto replies = [&](std::size_t n) {
    std::vector<std::pair<std::uint64_t, GfxEvent>> got;
    for (int i = 0; i < 10000 && got.size() < n; ++i) {
      for (auto& r : E->take_late_replies()) got.push_back(std::move(r));
      if (got.size() < n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return got;
  };
  // The first load has the most pixels and the second is broken and fails early, so replies sent
  // in order of completion could come out as b before a. The checks below demand a, b, c.
  const auto a = queue(C::LoadTexture{"a", bmp64(64, 64), std::nullopt});
  const auto b = queue(C::LoadTexture{"b", std::string("aGk"), std::nullopt});
  const auto c = queue(C::LoadSpriteSheet{"c", bmp64(4, 2), std::nullopt, 2, 2});
  ASSERT_TRUE(a && b && c);
  // This does not race with the decoder: a picture that has finished decoding still waits outside
  // the store until its reply is taken.
  EXPECT_EQ(E->texture_store().image("a"), nullptr);  // nothing is stored before its reply
  const auto got = replies(3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], std::make_pair(*a, GfxEvent(GfxEvent::ResourceLoaded{"a", 64u, 64u})));
  // A failure takes its place in the queue like a success, under its own id and with the same
  // message start as an immediate load.
  EXPECT_EQ(got[1].first, *b);
  EXPECT_TRUE(error_of(got[1].second).message.starts_with("Failed to load texture 'b': Base64 decode error: "));
  EXPECT_EQ(got[2], std::make_pair(*c, GfxEvent(GfxEvent::ResourceLoaded{"c", 4u, 2u})));
  ASSERT_NE(E->texture_store().image("c"), nullptr);
  // The frame size given with the sheet has to travel with the picture through the background
  // decode: the 4 pixel wide image keeps frames 2 wide.
  EXPECT_EQ(E->texture_store().image("c")->fw(), 2u);

  // The budget filled while the picture decoded: refused as it is stored.
  const auto d = queue(C::LoadTexture{"d", bmp64(3, 2), std::nullopt});
  // Room is used up after the load was sent but before its reply is taken. Images a and c already
  // hold 64 * 64 + 4 * 2 = 4104 pixels, so these two go past the budget: registering a texture is
  // counted but not refused.
  E->texture_store().register_texture("big1", 101, 16384, 4096, *R);
  E->texture_store().register_texture("big2", 102, 16384, 4096, *R);
  // Taking the reply is what tries to store the picture, so the refusal arises here.
  const auto late = replies(1);
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0].first, *d);
  EXPECT_TRUE(error_of(late[0].second).message.starts_with("Failed to load texture 'd': no room for another 3x2"));
  EXPECT_EQ(E->texture_store().image("d"), nullptr);

  // Dropped: never stored, never answered.
  (void)run(C::FreeTexture{"big1"});
  (void)queue(C::LoadTexture{"e", bmp64(3, 2), std::nullopt});
  // "big1" was freed beforehand so that "e" would have room. Its absence below is then due to the
  // drop and not to the budget.
  E->drop_late_replies();
  // Gives the decoder time to finish the small picture, so that a result which outlived the drop
  // would turn up in the next call.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(E->take_late_replies().empty());
  EXPECT_EQ(E->texture_store().image("e"), nullptr);
}

TEST_F(EngineTest, ReloadFreesOldUploadAndTargetCopy) {
  open();
  run(C::LoadTexture{"hero", bmp64(2, 2), std::nullopt});
  // The ids are kept so that the test can ask the renderer about these very textures after the
  // reload.
  const auto up = E->texture_store().upload("hero", *R);
  const auto rt = E->texture_store().render_target("hero", *R);
  ASSERT_TRUE(up && rt);
  run(C::LoadTexture{"hero", bmp64(4, 4, 0x00FF00), std::nullopt});
  // Both copies show the old 2x2 picture. Left alive they would leak, or be drawn in place of the
  // new one.
  EXPECT_FALSE(R->tex(*up));
  EXPECT_FALSE(R->tex(*rt));
  // texture() reports an existing upload and does not make one, so it is empty until upload() is
  // called again.
  EXPECT_FALSE(E->texture_store().texture("hero"));
  const auto again = E->texture_store().upload("hero", *R);
  ASSERT_TRUE(again);
  // Green is the colour of the second picture, so the new upload was made from the new pixels.
  EXPECT_EQ(R->pixel(*again, 0, 0), rgba(0, 255, 0));
}

TEST_F(EngineTest, CreateTextureFillsAndChecksSize) {
  open();
  EXPECT_EQ(run(C::CreateTexture{"c", 3, 2, 4}), GfxEvent(GfxEvent::ResourceLoaded{"c", 3u, 2u}));
  const ImageData* img = E->texture_store().image("c");
  ASSERT_NE(img, nullptr);
  // 3 * 2 pixels of four bytes are 24 bytes.
  EXPECT_EQ(img->pixels.size(), 24u);
  // Byte 20 starts the sixth and last pixel, so the fill reached the end. Palette colour 4 is the
  // dark red 170,0,0.
  EXPECT_EQ((Rgba{img->pixels[20], img->pixels[21], img->pixels[22], img->pixels[23]}),
            (Rgba{170, 0, 0, 255}));
  // 70000 * 70000 is 4900000000, more than 32 bits can count, so the size check must not work with
  // a wrapped product.
  const auto e = error_of(run(C::CreateTexture{"big", 70000, 70000, 1}));
  EXPECT_EQ(e.operation, "CreateTexture");
  EXPECT_EQ(E->texture_store().image("big"), nullptr);
}

// Freeing an image also clears the active and visible flags of sprites that show it, so no slot
// goes on drawing a picture that is gone.
TEST_F(EngineTest, FreeTextureSwitchesOffItsSprites) {
  open();
  image("a", 2, 2);
  C::SetSprite s;
  s.id = 3;
  s.texture = "a";
  run(s);
  run(C::FreeTexture{"a"});
  EXPECT_EQ(E->state().sprites[3].active, 0);
  EXPECT_FALSE(E->state().sprites[3].visible);
  EXPECT_EQ(E->texture_store().image("a"), nullptr);
}

TEST_F(EngineTest, GetImageCopiesNormalisedRectangle) {
  open();
  // Drawing one point gives layer 0 a texture. GetImage copies from a layer that has one and does
  // not make it.
  run(C::Pset{0, 0, 1, std::nullopt});
  const TextureId l0 = layer_tex(0);
  // The x corners are given as 10 and 5, right before left. Sorted they are 5 to 10 and 10 to 20,
  // with the far edge left out, which gives a 5x10 region at 5,10.
  const auto reply = run(C::GetImage{"cap", 10, 10, 5, 20, std::nullopt});
  EXPECT_EQ(reply, GfxEvent(GfxEvent::ResourceLoaded{"cap", 5u, 10u}));
  EXPECT_EQ(R->calls_starting("copy_texture_region"),
            Steps{"copy_texture_region " + std::to_string(l0) + " 5,10,5,10"});
  const ImageData* img = E->texture_store().image("cap");
  ASSERT_NE(img, nullptr);
  // The capture stays on the renderer's side: the store knows its size and texture but holds no
  // bytes for it.
  EXPECT_TRUE(img->pixels.empty());
  // Without a sheet size the whole image is one frame.
  EXPECT_EQ(img->frame_width, 5u);
  // Empty rectangles, layers without a texture and rectangles off the layer make nothing, and the
  // answer says so (the statement waits for it).
  EXPECT_EQ(run(C::GetImage{"e", 3, 3, 3, 9, std::nullopt}), GfxEvent(GfxEvent::Ack{}));
  // Layer 42 has not been drawn on in this test.
  EXPECT_EQ(run(C::GetImage{"e", 0, 0, 4, 4, 42}), GfxEvent(GfxEvent::Ack{}));
  // Two columns lie left of the layer. The rectangle is turned down whole, not cut to the part
  // that fits.
  EXPECT_EQ(run(C::GetImage{"e", -2, 0, 4, 4, std::nullopt}), GfxEvent(GfxEvent::Ack{}));
  // Asking to copy from layer 42 must not have created it.
  EXPECT_FALSE(E->layers().render_target(42));
  EXPECT_EQ(E->texture_store().image("e"), nullptr);
  // A copy the renderer refuses is an error that names the image.
  R->fail.insert("copy_texture_region");
  // The rectangle is valid here, so the error can come from nothing but the renderer's copy.
  const auto refused = run(C::GetImage{"f", 0, 0, 4, 4, std::nullopt});
  ASSERT_TRUE(refused && refused->is<GfxEvent::Error>());
  EXPECT_EQ(refused->get<GfxEvent::Error>()->message, "Cannot copy image 'f': copy refused");
  EXPECT_EQ(E->texture_store().image("f"), nullptr);
}

TEST_F(EngineTest, ToSpriteSheetJoinsSideBySide) {
  open();
  // Every byte of a is 10 and every byte of b is 20, so a single channel tells which source a
  // sheet pixel came from, and 0 means none.
  E->texture_store().store_pixels("a", 16, 16, std::vector<std::uint8_t>(16 * 16 * 4, 10), std::nullopt,
                                  std::nullopt, *R);
  E->texture_store().store_pixels("b", 20, 8, std::vector<std::uint8_t>(20 * 8 * 4, 20), std::nullopt,
                                  std::nullopt, *R);
  // The first source sets the cell, here 16x16, and each name gets one cell, missing ones too: 3 *
  // 16 = 48 wide. "b" is 20 wide and is cut to 16, and its 8 rows leave the lower half of its cell
  // empty.
  const auto reply = run(C::ToSpriteSheet{"sheet", {"a", "b", "missing"}});
  EXPECT_EQ(reply, GfxEvent(GfxEvent::ResourceLoaded{"sheet", 48u, 16u}));
  const ImageData* s = E->texture_store().image("sheet");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->frame_width, 16u);
  EXPECT_EQ(s->frame_height, 16u);
  // Reads the red byte of a pixel, with the sheet's width of 48 as the row length.
  auto px = [&](int x, int y) { return s->pixels[(static_cast<size_t>(y) * 48 + x) * 4]; };
  EXPECT_EQ(px(0, 15), 10);
  EXPECT_EQ(px(16, 0), 20);
  // Column 31 is the last of the second cell and row 7 the last of "b".
  EXPECT_EQ(px(31, 7), 20);
  EXPECT_EQ(px(16, 8), 0);  // below the shorter image
  EXPECT_EQ(px(40, 4), 0);  // missing source
  // With no names, or with a first name that is unknown, there is no cell size to build on, so
  // nothing is made and no reply is sent.
  EXPECT_FALSE(run(C::ToSpriteSheet{"x", {}}));
  EXPECT_FALSE(run(C::ToSpriteSheet{"x", {"missing", "a"}}));
}

TEST_F(EngineTest, ToSpriteSheetRefusesHugeSheet) {
  open();
  image("wide", 10000, 1);
  // The sheet would be 20000x1. That is few pixels and well within the budget, so it is refused
  // for its width.
  const auto e = error_of(run(C::ToSpriteSheet{"x", {"wide", "wide"}}));
  EXPECT_EQ(e.operation, "ToSpriteSheet");
  EXPECT_EQ(E->texture_store().image("x"), nullptr);
}

TEST_F(EngineTest, TextToImageWithoutRenderableTextIsOnePixel) {
  open();
  EXPECT_EQ(run(C::TextToImage{"", "t", 8, std::nullopt}), GfxEvent(GfxEvent::ResourceLoaded{"t", 1u, 1u}));
  // Empty text still yields an image that can be drawn: one transparent pixel, four zero bytes.
  EXPECT_EQ(E->texture_store().image("t")->pixels, std::vector<std::uint8_t>(4, 0));
}

// ---- PutImage ----

C::PutImage put(const std::string& tex) {
  // Whatever a test does not set stays at its default, which draws the whole image at 0,0 on layer
  // 0.
  C::PutImage p;
  p.texture = tex;
  return p;
}

C::SetSprite sprite_of(std::uint16_t id, const std::string& tex) {
  C::SetSprite s;
  s.id = id;
  s.texture = tex;
  return s;
}

// Each case is one PutImage, and the recorded draw shows which part of the image was taken and
// where it landed. "sheet" has 96 / 32 = 3 columns and 2 rows.
TEST_F(EngineTest, PutImageSourcesAndSizes) {
  open();
  image("sheet", 96, 64, 32, 32);
  image("img", 16, 16);
  struct Case {
    const char* name;
    C::PutImage cmd;
    std::string want;  // source and destination of the recorded draw_texture
  };
  std::vector<Case> cases;
  {
    auto p = put("sheet");
    // Frames count from 0 along the rows: 4 % 3 = 1 is the column and 4 / 3 = 1 the row, so the
    // source starts at 32,32.
    p.frame = 4;
    cases.push_back({"frame 4 of a 3-column sheet", p, "src=32,32,32,32 dst=0,0,32,32"});
  }
  {
    auto p = put("sheet");
    p.frame = 1;
    // scale_to is the size on the screen in pixels, whatever the frame's own size.
    p.scale_to = PairF{64, 32};
    p.x = 5;
    p.y = 6;
    cases.push_back({"scale_to", p, "src=32,0,32,32 dst=5,6,64,32"});
  }
  {
    auto p = put("img");
    // scale multiplies the size: 16 * 2 = 32 by 16 * 3 = 48.
    p.scale = PairF{2, 3};
    cases.push_back({"scale", p, "src=0,0,16,16 dst=0,0,32,48"});
  }
  {
    auto p = put("img");
    // A factor of -2 gives a width of -32, which becomes 0. It does not mirror the image; flip_x
    // is there for that.
    p.scale = PairF{-2, 1};
    cases.push_back({"negative scale truncates to 0", p, "src=0,0,16,16 dst=0,0,0,16"});
  }
  {
    auto p = put("img");
    // The region is given by its corners, not by a size: from 2,3 to 10,7 is 8 by 4.
    p.region = Rect{2, 3, 10, 7};
    cases.push_back({"region", p, "src=2,3,8,4 dst=0,0,8,4"});
  }
  {
    auto p = put("img");
    // So small an angle must take the plain path. The quad path records corners and has no "src="
    // to find.
    p.rotate = 0.00005f;
    cases.push_back({"tiny angle is unrotated", p, "src=0,0,16,16 dst=0,0,16,16"});
  }
  for (auto& c : cases) {
    R->clear_log();
    run(c.cmd);
    const Steps d = draws_on(layer_tex(0));
    ASSERT_EQ(d.size(), 1u) << c.name;
    // The ids before "src=" differ from run to run of the table, so the comparison starts after
    // them.
    EXPECT_EQ(d[0].substr(d[0].find("src=")), c.want) << c.name;
  }
}

TEST_F(EngineTest, PutImageAlphaClamps) {
  open();
  image("img", 4, 4);
  struct Case {
    std::optional<float> alpha;
    int want;
  };
  // Alpha is held to 0 to 1 and then scaled: 0.5 * 255 = 127.5 is cut to 127, not rounded. No
  // alpha means opaque.
  const Case cases[] = {{1.5f, 255}, {-0.2f, 0}, {0.5f, 127}, {std::nullopt, 255}};
  for (const auto& c : cases) {
    R->clear_log();
    auto p = put("img");
    p.alpha = c.alpha;
    run(p);
    const auto a = R->calls_starting("set_texture_alpha");
    ASSERT_EQ(a.size(), 1u);
    // The alpha is the last word of the recorded call.
    EXPECT_EQ(a[0].substr(a[0].rfind(' ') + 1), std::to_string(c.want));
  }
}

// A flipped image is drawn as a quad whose corners stay put while the texture coordinates change
// places.
TEST_F(EngineTest, PutImageTurnedUsesQuad) {
  open();
  image("img", 10, 20);
  auto p = put("img");
  p.flip_x = true;
  run(p);
  const Steps d = draws_on(layer_tex(0));
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].rfind("draw_texture_quad", 0), 0u);
  // Corners run top left, top right, bottom left, bottom right. With flip_x the top left corner
  // takes u = 1, the picture's right edge.
  EXPECT_NE(d[0].find("corners=0,0;10,0;0,20;10,20; uv=1,0;0,0;1,1;0,1;"), std::string::npos) << d[0];
}

TEST_F(EngineTest, PutImageMapSkipsNegativeTiles) {
  open();
  image("tiles", 32, 16, 8, 8);  // 4 columns
  auto p = put("tiles");
  // Tile 5 is 5 % 4 = 1 across and 5 / 4 = 1 down, so its source is 8,8. The -1 draws nothing but
  // keeps its place, so tile 5 lands at 100 + 2 * 8 = 116.
  p.map = std::vector<std::vector<std::int32_t>>{{0, -1, 5}};
  p.x = 100;
  run(p);
  const Steps d = draws_on(layer_tex(0));
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].substr(d[0].find("src=")), "src=0,0,8,8 dst=100,0,8,8");
  EXPECT_EQ(d[1].substr(d[1].find("src=")), "src=8,8,8,8 dst=116,0,8,8");
}

TEST_F(EngineTest, PutImageWithOversizedFrameDoesNotDivideByZero) {
  open();
  image("odd", 8, 8, 0, 0);
  // A frame 32 wide does not fit once into 8 pixels, so 8 / 32 gives 0 columns, and frame numbers
  // are divided by the columns.
  image("wide", 8, 8, 32, 8);
  for (const char* n : {"odd", "wide"}) {
    auto p = put(n);
    p.frame = 3;
    run(p);
    // The map path works out columns as well, so both paths are run for each image.
    auto m = put(n);
    m.map = std::vector<std::vector<std::int32_t>>{{1, 2}};
    run(m);
  }
  // There is no picture to compare: the test passes by getting here, since an integer division by
  // zero would normally end the process.
  SUCCEED();
}

TEST_F(EngineTest, PutImageIntoImageSlotDropsItsUpload) {
  open();
  image("canvas", 16, 16);
  image("img", 4, 4);
  // The upload is made first so that there is a copy which the drawing below puts out of date.
  ASSERT_TRUE(E->texture_store().upload("canvas", *R));
  // Drawing on layer 130 now goes into the image "canvas".
  run(C::SetRenderTarget{"canvas", 130});
  auto p = put("img");
  p.layer = 130;
  run(p);
  const auto rt = E->texture_store().image_target("canvas");
  ASSERT_TRUE(rt);
  EXPECT_EQ(draws_on(*rt).size(), 1u);
  // The upload shows the canvas as it was before the draw, so it must go; the render-target copy
  // is now the image.
  EXPECT_FALSE(E->texture_store().texture("canvas"));
}

// What an image costs while it is held is counted, its textures too: however a game draws an image and
// draws into it, the image keeps one texture (its upload, or its render-target copy once drawn into)
// beside its pixels, so the images take at most kImageBytesPerPixel bytes a pixel of the budget. A
// captured region, which has no pixels, keeps its picture when it is drawn into.
TEST_F(EngineTest, AnImageKeepsOneTextureHoweverItIsDrawnAndDrawnInto) {
  open();
  TextureStore& store = E->texture_store();
  image("a", 8, 8);
  image("b", 4, 4);
  // The shader takes one image under the name PIC, to which a later step binds "a".
  ASSERT_EQ(run(C::CreateShader{"tint", "fn", {}, {{"PIC", 0}}, {}}), GfxEvent(GfxEvent::Ack{}));
  enum class Copy { None, Upload, Target };
  // Tells which copy an image holds now, without making one, and fails the test if it holds both.
  auto copy_of = [&](const std::string& name) {
    const bool up = store.texture(name).has_value(), target = store.image_target(name).has_value();
    EXPECT_FALSE(up && target) << name << " holds two textures";
    return target ? Copy::Target : up ? Copy::Upload : Copy::None;
  };
  // The store's count against what the renderer holds for the images.
  auto check_books = [&](const std::string& step) {
    // Adds up the store's CPU bytes and the bytes the renderer really holds for the handles. A
    // texture that leaked or was counted twice makes the two sums differ.
    std::uint64_t bytes = 0;
    for (const std::string& name : store.image_names()) {
      bytes += store.image(name)->pixels.size();
      for (auto id : {store.texture(name), store.image_target(name)})
        if (id && R->tex(*id)) bytes += R->tex(*id)->rgba.size();
    }
    EXPECT_EQ(store.held_bytes(), bytes) << step;
    // The budget is checked in pixels, so this ratio is what turns it into a limit on memory.
    EXPECT_LE(store.held_bytes(), kImageBytesPerPixel * store.held_pixels()) << step;
  };
  // Sprites and layer shaders take effect when a frame is drawn, so the steps that need them call
  // this.
  auto frame = [&] {
    E->update_and_render();
    E->present();
  };
  C::Polygon poly;
  // Each vertex is x and y, then the texture coordinates u and v.
  poly.vertices = {{0, 0, 0.0f, 0.0f}, {4, 0, 1.0f, 0.0f}, {0, 4, 0.0f, 1.0f}};
  poly.texture = "b";
  C::Cls cls;
  cls.target_image = "a";
  C::Line line;
  line.x2 = 7;
  line.y2 = 7;
  line.color = 4;
  line.layer = 120;
  // The steps build on each other and must stay in this order. a and b are the copies expected
  // after the step: an image goes from none to upload to target, and does not go back when it is
  // merely shown again.
  const struct Step {
    const char* name;
    std::function<void()> run;
    Copy a, b;
  } steps[] = {
      {"a sprite of a, drawn", [&] { run(sprite_of(1, "a")); frame(); }, Copy::Upload, Copy::None},
      {"a line drawn into a", [&] { run(C::SetRenderTarget{"a", 120}); run(line); }, Copy::Target, Copy::None},
      {"the sprite drawn again", [&] { frame(); frame(); }, Copy::Target, Copy::None},
      {"a put on the screen", [&] { run(put("a")); }, Copy::Target, Copy::None},
      {"b on a polygon", [&] { run(poly); }, Copy::Target, Copy::Upload},
      {"a as a CLS target", [&] { run(cls); frame(); }, Copy::Target, Copy::Upload},
      {"a as a shader's image", [&] { run(C::SetLayerShader{0, "tint", {}, {{"PIC", "a"}}}); frame(); },
       Copy::Target, Copy::Upload},
      {"a points into b", [&] { run(C::SetRenderTarget{"b", 121}); run(C::Pset{1, 1, 2, 121}); }, Copy::Target,
       Copy::Target},
  };
  for (const Step& step : steps) {
    step.run();
    EXPECT_EQ(copy_of("a"), step.a) << step.name;
    EXPECT_EQ(copy_of("b"), step.b) << step.name;
    // Checked after every step, so that a failure names the step that upset the count.
    check_books(step.name);
  }
  // The sprite shows a from its drawn copy.
  const TextureId a_target = *store.image_target("a");
  // A draw recorded with the target's id proves that the sprite followed the image to its new
  // copy.
  EXPECT_FALSE(R->calls_starting("draw_texture " + std::to_string(a_target)).empty());

  // A captured region holds only its texture; drawn into, its copy starts as the captured picture.
  const TextureId screen = layer_tex(0);
  // One marked pixel makes the captured picture recognisable later. It lies away from 5,5, where
  // the test draws.
  ASSERT_TRUE(R->set_pixel(screen, 2, 3, 10, 20, 30, 255));
  run(C::GetImage{"c", 0, 0, 6, 6, 0});
  ASSERT_EQ(copy_of("c"), Copy::Upload);
  run(C::SetRenderTarget{"c", 122});
  // The first draw into "c" is what replaces its upload with a render target.
  run(C::Pset{5, 5, 4, 122});
  ASSERT_EQ(copy_of("c"), Copy::Target);
  // The image has no CPU pixels to refill from, so the mark can have survived only if the upload
  // was copied across before it was let go.
  EXPECT_EQ(R->pixel(*store.image_target("c"), 2, 3), rgba(10, 20, 30));
  check_books("a captured region drawn into");

  run(C::FreeTexture{"a"});
  check_books("a freed");
  EXPECT_FALSE(R->tex(a_target));
}

// Accepts just the one canonical spelling of each byte string. For refused inputs the third field
// is not compared and serves as a note.
TEST(StrictBase64, Cases) {
  struct Case {
    std::string in;
    bool ok;
    std::string out;
  };
  // Bits that padding leaves over must be zero: "k" is 100100 and ends in two zeros, while "l" is
  // 100101, so "aGl=" is refused. For the same reason "YQ==" passes and "aR==" does not. A line
  // break, or padding in the middle, is refused too.
  const Case cases[] = {
      {"", true, ""},
      {"aGk=", true, "hi"},
      {"aGVsbG8=", true, "hello"},
      {"aGVsbA==", true, "hell"},
      {"aGk", false, ""},
      {"aGk=\n", false, ""},
      {"aG=k", false, ""},
      {"aGl=", false, "stray bits"},
      {"aR==", false, "stray"},
      {"a===", false, ""},
      {"aGk=aGk=", false, ""},
      {"aG!k", false, ""},
      {"YQ==", true, "a"},
      {"+/+/", true, "\xfb\xff\xbf"},
  };
  for (const auto& c : cases) {
    auto r = base64::decode_strict(c.in);
    EXPECT_EQ(r.ok(), c.ok) << c.in;
    if (r.ok() && c.ok) {
      // Compared as a std::string built from iterators, so bytes above 127 are checked like the
      // rest.
      EXPECT_EQ(std::string(r.value().begin(), r.value().end()), c.out) << c.in;
    }
  }
}

}  // namespace
}  // namespace zv::gfx::testing
