// The engine's font, text, cursor and line-input commands over a recording renderer.
#include <gtest/gtest.h>

#include <cstring>

#include "engine_fixture.h"

namespace zv::gfx::testing {
namespace {

using C = GfxCommand;

// Adds a scan of what was painted and an error_of that returns a pointer, which hides the
// fixture's own, so a test can ask whether a reply is an error at all.
class EngineTextTest : public EngineTest {
 protected:
  // Bounding box of the painted pixels of a layer.
  std::array<std::int32_t, 5> box(std::uint8_t layer, std::int32_t w = 64, std::int32_t h = 48) {
    // The order is left, top, right, bottom, then the number of painted pixels. On an empty layer
    // the edges keep their starting values, 1048576 and -1, so the count has to tell whether the
    // box means anything.
    std::array<std::int32_t, 5> b{1 << 20, 1 << 20, -1, -1, 0};
    const TextureId t = layer_tex(layer);
    for (std::int32_t y = 0; y < h; ++y)
      for (std::int32_t x = 0; x < w; ++x)
        if (R->pixel(t, x, y) != 0u) {
          b[0] = std::min(b[0], x);
          b[1] = std::min(b[1], y);
          b[2] = std::max(b[2], x);
          b[3] = std::max(b[3], y);
          ++b[4];
        }
    return b;
  }
  // Returns null for no reply or another kind of event. The pointer leads into the argument, so
  // the reply must be kept in a variable while it is used.
  const GfxEvent::Error* error_of(const std::optional<GfxEvent>& e) {
    return e ? std::get_if<GfxEvent::Error>(&e->v) : nullptr;
  }
};

TEST_F(EngineTextTest, PrintPlacesTextAtTheCursorAndMovesIt) {
  open(200, 100);
  // Default font at 8: cells 4 by 10.
  C::Locate loc;
  // Row 2 and column 3 with cells 4 by 10 put the text at x = 12 and y = 20, so its top lies
  // between 20 and 30.
  loc.row = 2;
  loc.col = 3;
  run(loc);
  C::Print p;
  p.text = "Hi";
  run(p);
  const auto b = box(0, 200, 100);
  EXPECT_GE(b[0], 12);
  EXPECT_GE(b[1], 20);
  EXPECT_LT(b[1], 30);
  EXPECT_GT(b[4], 10);
  // A print ends with a new line unless told otherwise: down one row and back to column 0.
  EXPECT_EQ(E->state().text_state(0).row, 3);
  EXPECT_EQ(E->state().text_state(0).col, 0);
  run(loc);
  p.no_newline = true;
  run(p);
  EXPECT_EQ(E->state().text_state(0).row, 2);
  // Without the new line the cursor moves on by the two characters, from column 3 to 5.
  EXPECT_EQ(E->state().text_state(0).col, 5);
}

TEST_F(EngineTextTest, PrintMatchesTheRenderersOwnImage) {
  open(200, 100);
  C::SetTextColor colour;
  colour.fg = 14;
  run(colour);
  C::Print p;
  p.text = "HELLO";
  p.x = 10;
  p.y = 20;
  run(p);
  // Renders the same text apart from the engine, in the colour that index 14 has in the palette,
  // to serve as the expected picture.
  auto img = E->text().render_text("HELLO", "IBM EGA 8x8", 8.0f, pack_rgba(E->palette()[14]), std::nullopt);
  ASSERT_TRUE(img);
  const TextureId t = layer_tex(0);
  for (std::uint32_t y = 0; y < img->height; ++y)
    for (std::uint32_t x = 0; x < img->width; ++x) {
      std::uint32_t want;
      // Copies the four bytes as they lie in memory, which matches the packed form that pixel()
      // returns. Transparent pixels are compared too, as the layer was empty.
      std::memcpy(&want, &img->rgba[(y * img->width + x) * 4], 4);
      ASSERT_EQ(R->pixel(t, 10 + static_cast<std::int32_t>(x), 20 + static_cast<std::int32_t>(y)), want)
          << x << "," << y;
    }
}

TEST_F(EngineTextTest, PrintWindowAndPrintAtColours) {
  open(200, 100);
  C::Locate loc;
  // The text's own origin is added to the window's left edge: 100 + 2 = 102 is the first column it
  // may paint.
  loc.origin_x = 2;
  run(loc);
  C::Print p;
  p.text = "A";
  p.window_x1 = 100;
  run(p);
  auto b = box(0, 200, 100);
  EXPECT_GE(b[0], 102);
  // PrintAt with the state's colours leaves the cursor alone.
  C::SetTextColor colour;
  colour.fg = 14;
  colour.bg = 1;
  run(colour);
  // This must be a copy and not a reference, or the comparison below would hold whatever PrintAt
  // did.
  const auto before = E->state().text_state(0);
  C::PrintAt at;
  at.text = "B";
  at.x = 0;
  at.y = 60;
  run(at);
  const TextureId t = layer_tex(0);
  // The corner is normally background, but a glyph that reaches it paints it in the text colour,
  // so both are accepted.
  EXPECT_EQ(R->pixel(t, 0, 60) == pack_rgba(E->palette()[1]) || R->pixel(t, 0, 60) == pack_rgba(E->palette()[14]),
            true);
  EXPECT_EQ(E->state().text_state(0).row, before.row);
  EXPECT_EQ(E->state().text_state(0).col, before.col);
}

TEST_F(EngineTextTest, SetFontAndItsErrors) {
  open();
  auto bad = run(C::SetFont{"Nope", 12});
  ASSERT_TRUE(error_of(bad));
  EXPECT_EQ(error_of(bad)->message, "Font 'Nope' not found");
  EXPECT_EQ(error_of(bad)->operation, std::optional<std::string>("SetFont"));
  // A refused font leaves the earlier one in use.
  EXPECT_EQ(E->font_name(), "IBM EGA 8x8");
  // Success is silent: no reply means that the font was taken.
  EXPECT_FALSE(run(C::SetFont{"Silkscreen", 20}));
  EXPECT_EQ(E->font_name(), "Silkscreen");
  EXPECT_EQ(E->font_size(), 20.0f);
  EXPECT_EQ(E->state().text_state(0).font, "Silkscreen");
  // A new text state still starts with the default font.
  EXPECT_EQ(E->state().text_state(5).font, "IBM EGA 8x8");
}

TEST_F(EngineTextTest, ExtremeFontSizesNeverStopTheEngine) {
  open();
  // Zero, one and the largest 32-bit value go through each path that uses the font: a plain print,
  // a typed one, an input prompt, a frame and an image. Passing means getting through them all
  // with an answer for the image.
  for (std::uint32_t size : {0u, 1u, 4294967295u}) {
    ASSERT_FALSE(run(C::SetFont{"Roboto", size}));
    C::Print p;
    p.text = "abc\ndef";
    run(p);
    // A rate sends the same print down the typed path, which draws over later frames.
    p.rate = 1;
    run(p);
    C::StartLineInput in;
    in.prompt = "?";
    run(in);
    E->update_and_render();
    auto img = run(C::TextToImage{"xyz", "img", size, std::nullopt});
    ASSERT_TRUE(img);
  }
}

TEST_F(EngineTextTest, LoadFontAnswers) {
  open();
  struct Case {
    C::LoadFont cmd;
    std::optional<GfxEvent> reply;
    std::string error;
  };
  // Just the four letters that mark a WOFF1 file and some zeros: the format is told from its start
  // and refused before the rest matters.
  const std::string woff = base64({'w', 'O', 'F', 'F', 0, 0, 0, 0});
  for (auto& c : std::vector<Case>{
           {{"Roboto", std::nullopt, std::nullopt}, GfxEvent(GfxEvent::ResourceLoaded{"Roboto", {}, {}}), ""},
           {{"Mine", std::nullopt, std::string("abc")}, GfxEvent(GfxEvent::CacheMiss{"abc"}), ""},
           {{"Mine", std::nullopt, std::nullopt}, std::nullopt, std::string("No font data provided for 'Mine'")},
           {{"Mine", woff, std::nullopt},
            std::nullopt,
            std::string("Failed to load font 'Mine': WOFF1 fonts not yet supported, please use WOFF2 or TTF")},
       }) {
    auto reply = run(c.cmd);
    // An empty error text marks the cases that compare the whole reply.
    if (c.error.empty()) {
      EXPECT_EQ(reply, c.reply) << c.cmd.name;
    } else {
      ASSERT_TRUE(error_of(reply)) << c.error;
      EXPECT_EQ(error_of(reply)->message, c.error);
      EXPECT_EQ(error_of(reply)->operation, std::optional<std::string>("LoadFont"));
    }
  }
}

TEST_F(EngineTextTest, LineInputPromptTypingAndCancel) {
  open(200, 100);
  C::StartLineInput in;
  in.prompt = "Name? ";
  run(in);
  EXPECT_TRUE(E->line_input().active);
  EXPECT_EQ(E->line_input().x, 48);  // six cells of the default font's one-em glyphs
  // No cursor text was given, so the default is used.
  EXPECT_EQ(E->line_input().cursor_text, "_");
  EXPECT_GT(box(0, 200, 100)[4], 10);
  run(C::CancelLineInput{});
  EXPECT_FALSE(E->line_input().active);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].is<GfxEvent::LineInputCancelled>());
  run(C::CancelLineInput{});
  // With no input open a second cancel sends no further event.
  EXPECT_EQ(events.size(), 1u);
}

TEST_F(EngineTextTest, TypedPrintAppearsOverFramesWithTypingEvents) {
  open(200, 100);
  C::Print p;
  p.text = "ab";
  // The rate acts as milliseconds for each character, as the frames below show.
  p.rate = 50;
  run(p);
  // The cursor moves at once to where the text will end.
  EXPECT_EQ(E->state().text_state(0).row, 1);
  EXPECT_EQ(box(0, 200, 100)[4], 0);
  std::vector<GfxEvent> seen;
  std::vector<int> painted;
  for (int frame = 0; frame < 20; ++frame) {
    // The engine's time moves only as the test moves it, 17 ms a frame here, so the result does
    // not depend on the machine.
    now += std::chrono::milliseconds(17);
    E->update_and_render();
    for (auto& e : E->take_events()) seen.push_back(e);
    painted.push_back(box(0, 200, 100)[4]);
  }
  ASSERT_GE(seen.size(), 2u);
  EXPECT_TRUE(seen.front().is<GfxEvent::TypingStarted>());
  EXPECT_TRUE(seen.back().is<GfxEvent::TypingFinished>());
  EXPECT_EQ(painted[0], 0);
  // Frame 3 is 4 * 17 = 68 ms in, past the first character at 50 ms. Frame 7 is at 136 ms, past
  // the second at 100 ms, so more pixels are painted by then.
  EXPECT_GT(painted[3], 0);
  EXPECT_GT(painted[7], painted[3]);
}

}  // namespace
}  // namespace zv::gfx::testing

namespace zv::gfx::testing {
namespace {

// A print is drawn through one texture, with the same pixels as drawing its pieces one by one.
TEST_F(EngineTextTest, APrintIsOneTextureWithThePiecesPixels) {
  open(200, 100);
  ASSERT_FALSE(run(C::SetFont{"Roboto", 14}));
  const std::string text = "Wrap these words, please";
  const TextWindow win{0, 0, 120, 100};
  R->clear_log();
  // Layer 1 gets the text through the normal path. The same layout is drawn piece by piece on
  // layer 2 below, and the two must agree.
  E->print_words(1, text, 3, 4, win, 0, rgba(250, 200, 10), rgba(0, 0, 90));
  EXPECT_EQ(R->calls_starting("create_texture").size(), 1u);
  const auto [cw, ch] = E->text().cell_size("Roboto", 14.0f);
  const MeasureContext m{E->text(), "Roboto", 14.0f, 0.6f};
  // Uses the same window, start, font and cell size as the print, so both layers get the same line
  // breaks.
  const auto pieces = layout_text_words(text, 3, 4, win, 0, cw, ch, m);
  ASSERT_GT(pieces.size(), 2u);
  EXPECT_GT(pieces.back().y, 4);  // the text wrapped
  for (const auto& p : pieces) (void)E->draw_text_run(2, p.text, p.x, p.y, rgba(250, 200, 10), rgba(0, 0, 90));
  const TextureId a = layer_tex(1), b = layer_tex(2);
  int painted = 0;
  for (std::int32_t y = 0; y < 100; ++y)
    for (std::int32_t x = 0; x < 200; ++x) {
      ASSERT_EQ(R->pixel(a, x, y), R->pixel(b, x, y)) << x << "," << y;
      painted += R->pixel(a, x, y) != 0u;
    }
  // Guards against two blank layers passing as equal.
  EXPECT_GT(painted, 500);
}

}  // namespace
}  // namespace zv::gfx::testing

namespace zv::gfx::testing {
namespace {

TEST_F(EngineTextTest, TheEngineResetDropsTextNotYetTyped) {
  open(200, 100);
  C::Print p;
  p.text = "abcdef";
  p.rate = 1;
  run(p);
  // Two frames are too few for six characters: the typing still has to be ended by the reset.
  now += std::chrono::milliseconds(20);
  E->update_and_render();
  now += std::chrono::milliseconds(20);
  E->update_and_render();
  (void)E->take_events();
  run(C::ResetAllLayers{});
  // Clears the record so that whatever it holds at the end was made after the reset.
  R->clear_log();
  for (int frame = 0; frame < 10; ++frame) {
    now += std::chrono::milliseconds(20);
    E->update_and_render();
    for (auto& e : E->take_events()) events.push_back(e);
  }
  // No character was drawn after the reset (each would have been its own texture).
  EXPECT_TRUE(R->calls_starting("create_texture").empty());
  // TypingStarted was taken before the reset. What remains is one TypingFinished, so a program
  // waiting for the typing to end is let go although the text was dropped.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].is<GfxEvent::TypingFinished>());
}

}  // namespace
}  // namespace zv::gfx::testing

namespace zv::gfx::testing {
namespace {

// Adds up the sizes of the textures in the recorded calls and raises *largest to the biggest. It
// does not reset *largest, so the caller must start it at 0.
std::uint64_t texture_pixels(const std::vector<std::string>& calls, std::uint64_t* largest) {
  std::uint64_t total = 0;
  for (const auto& c : calls) {
    unsigned w = 0, h = 0;
    // Lines without a size in this form are skipped.
    if (std::sscanf(c.c_str(), "create_texture %ux%u", &w, &h) != 2) continue;
    total += std::uint64_t{w} * h;
    *largest = std::max<std::uint64_t>(*largest, std::uint64_t{w} * h);
  }
  return total;
}

// A long or large PRINT makes only what falls on the screen: a few textures no larger than it,
// however much text runs below it or off its side.
TEST_F(EngineTextTest, APrintMakesOnlyWhatFallsOnItsTarget) {
  struct Shape {
    std::string text;
    std::uint32_t size;
    bool words;
    std::int32_t x, y;  // where it starts: strokes of its first glyph on the screen
  };
  // A very long line, glyphs far larger than the screen, large text that wraps, and one word of
  // 200000 letters with no place to break. The negative starts move a part of the first glyph that
  // has ink onto the screen.
  const std::vector<Shape> shapes = {
      {std::string(30000, 'A'), 100, false, 0, -25},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", 4000, false, -2080, -3700},
      {"GAME OVER", 1000, true, -100, -400},
      {std::string(200000, 'x') + " tail", 12, true, 0, 0},
  };
  for (const auto& s : shapes) {
    // Each shape gets a newly opened engine, so pixels from the last one cannot count for the
    // next.
    open(320, 240);
    ASSERT_FALSE(run(C::SetFont{"Liberation Sans", s.size}));
    R->clear_log();
    C::Print p;
    p.text = s.text;
    p.word_wrap = s.words;
    p.x = s.x;
    p.y = s.y;
    run(p);
    std::uint64_t largest = 0;
    const std::uint64_t total = texture_pixels(R->calls_starting("create_texture"), &largest);
    EXPECT_GT(total, 0u) << s.size;
    EXPECT_LE(largest, 384u * 256u) << s.size;  // the screen, padded to a step of 64
    // The total may reach four screens, 307200 pixels, whatever the length of the text.
    EXPECT_LE(total, 4u * 320u * 240u) << s.size;
    EXPECT_GT(box(0, 320, 240)[4], 100) << s.size;  // something was drawn
    // Huge glyphs must not push the glyph cache past its limit either.
    EXPECT_LE(E->text().held_glyph_bytes(), util::kGlyphCacheBytes);
  }
}

// Each shader keeps pipelines: past the bound a new name is refused with a message naming it, while
// a name in use may always be defined again.
TEST_F(EngineTextTest, ShadersUnderNewNamesAreBounded) {
  open();
  // Fills the table with names s0, s1 and so on, up to the bound.
  for (std::size_t i = 0; i < util::kUserShaderCount; ++i)
    ASSERT_EQ(run(C::CreateShader{"s" + std::to_string(i), "fn", {}, {}, {}}), GfxEvent(GfxEvent::Ack{})) << i;
  const auto reply = run(C::CreateShader{"one more", "fn", {}, {}, {}});
  const auto* e = error_of(reply);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message, "Failed to create shader 'one more': a game may define at most " +
                            std::to_string(util::kUserShaderCount) + " shaders under different names");
  // The name is already in the table, so defining it again takes no new place even when the table
  // is full.
  EXPECT_EQ(run(C::CreateShader{"s3", "fn", {}, {}, {}}), GfxEvent(GfxEvent::Ack{}));
  // The bound plus the one redefinition: the refused shader did not reach the renderer.
  EXPECT_EQ(R->calls_starting("create_shader ").size(), util::kUserShaderCount + 1);
}

}  // namespace
}  // namespace zv::gfx::testing
