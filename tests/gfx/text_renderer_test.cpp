// The font registry, text rendering, the layouts and the typewriter.
#include "gfx/text_renderer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine_fixture.h"
#include "gfx/embedded_fonts.h"
#include "gfx/typewriter.h"
#include "util/base64.h"
#include "util/utf8.h"

namespace zv::gfx::testing {
namespace {

std::string embedded_base64(const char* key) {
  for (const auto& b : embedded::kFontBlobs)
    if (std::strcmp(b.key, key) == 0) return base64::encode(b.begin, static_cast<std::size_t>(b.end - b.begin));
  ADD_FAILURE() << "no embedded font " << key;
  return {};
}

// Bounding box of the pixels that differ from `blank`.
struct Box {
  std::int64_t x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
  int count = 0;
};
Box painted(const RenderedText& img, std::uint32_t blank) {
  Box b;
  for (std::uint32_t y = 0; y < img.height; ++y)
    for (std::uint32_t x = 0; x < img.width; ++x) {
      std::uint32_t p;
      std::memcpy(&p, &img.rgba[(static_cast<std::size_t>(y) * img.width + x) * 4], 4);
      if (p == blank) continue;
      b.x0 = std::min<std::int64_t>(b.x0, x);
      b.y0 = std::min<std::int64_t>(b.y0, y);
      b.x1 = std::max<std::int64_t>(b.x1, x);
      b.y1 = std::max<std::int64_t>(b.y1, y);
      ++b.count;
    }
  return b;
}

class TextRendererTest : public ::testing::Test {
 protected:
  TextRenderer text;
};

TEST_F(TextRendererTest, RegistryNamesAndCells) {
  EXPECT_TRUE(text.has_font("Roboto"));
  EXPECT_FALSE(text.has_font("roboto"));
  EXPECT_TRUE(text.has_font("IBM EGA 8x8"));
  EXPECT_TRUE(text.has_font("Permanent Marker"));
  EXPECT_FALSE(text.is_loaded("Roboto"));
  struct Case {
    const char* font;
    float size;
    std::int32_t w, h;
  };
  for (const auto& c : std::vector<Case>{{"Press Start 2P", 16.0f, 16, 20},
                                         {"IBM EGA 8x8", 8.0f, 4, 10},
                                         {"No Such Font", 10.0f, 6, 12},
                                         {"IBM BIOS", 8.0f, 8, 10},
                                         {"Roboto", 0.0f, 0, 0},
                                         {"Roboto", 4294967295.0f, 2147483647, 2147483647}}) {
    EXPECT_EQ(text.cell_size(c.font, c.size), (std::pair<std::int32_t, std::int32_t>{c.w, c.h})) << c.font;
  }
}

TEST_F(TextRendererTest, EveryBuiltInFontParsesAndDraws) {
  for (const char* name :
       {"IBM BIOS", "Liberation Sans", "Liberation Sans Bold", "Liberation Sans Italic",
        "Liberation Sans Bold Italic", "Liberation Serif", "Liberation Serif Bold", "Liberation Serif Italic",
        "Liberation Serif Bold Italic", "Liberation Mono", "Liberation Mono Bold", "Liberation Mono Italic",
        "Liberation Mono Bold Italic", "Open Sans", "Open Sans Bold", "Open Sans Italic", "Roboto",
        "Roboto Bold", "Roboto Italic", "Inter", "Inter Bold", "Inter Italic", "Source Sans 3",
        "Source Sans 3 Bold", "Source Sans 3 Italic", "Source Code Pro", "Source Code Pro Bold",
        "Source Code Pro Italic", "Press Start 2P", "VT323", "Silkscreen", "Silkscreen Bold", "Bangers",
        "Permanent Marker"}) {
    auto img = text.render_text("Hg", name, 20.0f, 0xFFFFFFFFu, std::nullopt);
    ASSERT_TRUE(img) << name;
    EXPECT_TRUE(text.is_loaded(name)) << name;
    EXPECT_GT(painted(*img, 0).count, 20) << name;
  }
}

TEST_F(TextRendererTest, LazyLoadingLogsOnce) {
  ::testing::internal::CaptureStderr();
  (void)text.render_text("a", "Roboto", 12.0f, 0xFFFFFFFFu, std::nullopt);
  (void)text.render_text("b", "Roboto", 12.0f, 0xFFFFFFFFu, std::nullopt);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[tivragfx] Lazy-loading font: Roboto\n");
}

TEST_F(TextRendererTest, RenderingTheDefaultFont) {
  const std::uint32_t red = rgba(255, 0, 0), blue = rgba(0, 0, 255);
  auto plain = text.render_text("A", "IBM EGA 8x8", 8.0f, red, std::nullopt);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->width, 8u);
  EXPECT_GE(plain->height, 8u);
  const Box b = painted(*plain, 0);
  EXPECT_GT(b.count, 10);
  // Every pixel is either transparent black or the opaque foreground (the font is pixel-exact at 8).
  for (std::size_t i = 0; i < plain->rgba.size(); i += 4) {
    std::uint32_t p;
    std::memcpy(&p, &plain->rgba[i], 4);
    EXPECT_TRUE(p == 0 || p == red) << std::hex << p;
  }
  auto on_blue = text.render_text("A", "IBM EGA 8x8", 8.0f, red, blue);
  ASSERT_TRUE(on_blue);
  const Box bb = painted(*on_blue, blue);
  EXPECT_EQ(bb.count, b.count);
  // A font that does not exist draws in the default font.
  auto fallback = text.render_text("A", "Nope", 8.0f, red, std::nullopt);
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->rgba, plain->rgba);
  // Spaces only: the background over the spaces' advances.
  auto spaces = text.render_text("   ", "IBM EGA 8x8", 8.0f, red, blue);
  ASSERT_TRUE(spaces);
  EXPECT_EQ(spaces->width, 24u);
  EXPECT_EQ(painted(*spaces, blue).count, 0);
  EXPECT_FALSE(text.render_text("", "IBM EGA 8x8", 8.0f, red, blue));
  EXPECT_FALSE(text.render_text("A", "IBM EGA 8x8", 0.0f, red, blue));
}

TEST_F(TextRendererTest, OversizedTextDrawsNothing) {
  EXPECT_FALSE(text.render_text("A", "Roboto", 1.0e6f, 0xFFFFFFFFu, std::nullopt));
  EXPECT_FALSE(text.render_text(std::string(5000, 'W'), "IBM BIOS", 8000.0f, 0xFFFFFFFFu, std::nullopt));
  EXPECT_FALSE(text.emoji_image(0x1F600, 100000));
}

TEST_F(TextRendererTest, TextWidth) {
  EXPECT_EQ(text.text_width("abc", "Nope", 10.0f, 0.6f), 18u);
  EXPECT_EQ(text.text_width("abc", "IBM EGA 8x8", 10.0f, 0.6f), 30u);
  EXPECT_EQ(text.text_width("", "IBM EGA 8x8", 10.0f, 0.6f), 0u);
  EXPECT_EQ(text.text_width("hello", "Press Start 2P", 10.0f, 1.0f), 50u);
}

// The width a text is measured with is the width it is drawn with, pictographs included, so the
// piece after a pictograph starts at its right edge instead of under it.
TEST_F(TextRendererTest, MeasuredWidthIsTheDrawnWidth) {
  const std::string grin = "\xF0\x9F\x98\x80";  // U+1F600, from the emoji font
  struct Case {
    std::string text;
    const char* font;
    float size;
  };
  for (const auto& c : std::vector<Case>{{"Hello, World", "Roboto", 20.0f},
                                         {"iiiWWW", "Liberation Sans", 13.0f},
                                         {"A" + grin + "B", "Liberation Sans", 16.0f},
                                         {grin + grin, "IBM EGA 8x8", 8.0f},
                                         {"x" + grin, "VT323", 20.0f},
                                         {"\xE2\x98\x83 snow", "Roboto", 24.0f},  // U+2603, not in Roboto
                                         {"caf\xC3\xA9", "Open Sans", 18.0f}}) {
    SCOPED_TRACE(c.text + " in " + c.font);
    auto img = text.render_text(c.text, c.font, c.size, 0xFFFFFFFFu, std::nullopt);
    ASSERT_TRUE(img);
    EXPECT_EQ(text.text_width(c.text, c.font, c.size, 0.6f), img->width);
  }
  // A pictograph at size 16 advances 16 pixels, whatever the font holds for it.
  EXPECT_EQ(text.text_width(grin, "Liberation Sans", 16.0f, 0.6f), 16u);
  const MeasureContext m{text, "Liberation Sans", 16.0f, 0.6f};
  auto pieces = layout_text_chars("A" + grin + "B", 0, 0, TextWindow{0, 0, 640, 480}, 0, 9, 20, m);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[2].x, pieces[1].x + 16);
}

// Drawn without a background a pictograph keeps its own colours and coverage to its very edge: the
// text image holds the picture's pixels as they are (no rim blended with black), and the picture,
// scaled down from the font's large strike, has an edge as bright as the face inside it.
TEST_F(TextRendererTest, APictographsEdgeIsNotDarkened) {
  const std::string grin = "\xF0\x9F\x98\x80";
  auto picture = text.emoji_image(0x1F600, 32);
  ASSERT_TRUE(picture);
  auto drawn = text.render_text(grin, "Roboto", 32.0f, 0xFFFFFFFFu, std::nullopt);
  ASSERT_TRUE(drawn);
  ASSERT_EQ(drawn->width, 32u);
  ASSERT_EQ(drawn->height, 32u);
  EXPECT_EQ(drawn->rgba, picture->rgba);
  // The face is yellow up to its rim: the rim's partly covered pixels are as red as its opaque
  // ones, where a rim darkened by black would be far less.
  int rim = 0;
  for (std::size_t i = 0; i < picture->rgba.size(); i += 4) {
    const std::uint8_t* p = &picture->rgba[i];
    if (p[3] < 32 || p[3] > 160) continue;  // the barely covered pixels carry little colour at all
    ++rim;
    EXPECT_GT(p[0], 200) << "pixel " << i / 4 << " alpha " << int(p[3]);
  }
  EXPECT_GT(rim, 20);
  // Over a background it is blended into the background as before.
  auto on_blue = text.render_text(grin, "Roboto", 32.0f, 0xFFFFFFFFu, rgba(0, 0, 255));
  ASSERT_TRUE(on_blue);
  for (std::size_t i = 3; i < on_blue->rgba.size(); i += 4) ASSERT_EQ(on_blue->rgba[i], 255);
}

TEST_F(TextRendererTest, GameFonts) {
  struct Case {
    std::string data;
    std::string error_prefix;
  };
  for (const auto& c : std::vector<Case>{
           {"!!!", "Base64 decode error: "},
           {base64::encode(std::string_view("wOFFxxxxxxxxxxxxxxxxxxxxx")),
            "WOFF1 fonts not yet supported, please use WOFF2 or TTF"},
           {base64::encode(std::string_view("wOF2xxxxxxxxxxxxxxxxxxxxx")), "WOFF2 decode error: "},
           {base64::encode(std::string_view("abc")), "Font parse error: "},
       }) {
    auto st = text.load_font("Mine", c.data);
    ASSERT_FALSE(st.ok()) << c.error_prefix;
    EXPECT_EQ(st.error().rfind(c.error_prefix, 0), 0u) << st.error();
  }
  EXPECT_FALSE(text.has_font("Mine"));
  // A TrueType file replaces a built-in face and its width factor.
  EXPECT_EQ(text.width_factor("IBM BIOS"), std::optional<float>(1.0f));
  ASSERT_TRUE(text.load_font("IBM BIOS", embedded_base64("roboto")).ok());
  EXPECT_EQ(text.width_factor("IBM BIOS"), std::optional<float>(0.6f));
  EXPECT_NE(text.text_width("iii", "IBM BIOS", 20.0f, 0.6f), 60u);
  // A WOFF2 file.
  ASSERT_TRUE(text.load_font("Pixel", embedded_base64("press_start_2p")).ok());
  auto img = text.render_text("A", "Pixel", 16.0f, 0xFFFFFFFFu, std::nullopt);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 16u);
}

// The bytes of a built-in font, as a game's font file would bring them.
std::shared_ptr<std::vector<std::uint8_t>> embedded_file(const char* key) {
  for (const auto& b : embedded::kFontBlobs)
    if (std::strcmp(b.key, key) == 0) return std::make_shared<std::vector<std::uint8_t>>(b.begin, b.end);
  ADD_FAILURE() << "no embedded font " << key;
  return std::make_shared<std::vector<std::uint8_t>>();
}

// The game's fonts share a budget of font file bytes: one file under several names counts (and is
// kept) once, a font past the budget is refused with the budget named, and a font loaded under a name
// in use gives back the file it replaces.
TEST(GameFontBudget, FilesCountOnceAndAFontPastTheBudgetIsRefused) {
  const std::uint64_t silk = embedded_file("silkscreen")->size();
  const std::uint64_t bios = embedded_file("ibm_bios")->size();
  const std::uint64_t press = embedded_file("press_start_2p")->size();
  ASSERT_LT(press, bios);
  TextRenderer text(TextRenderer::Diagnostics::Silent, silk + bios);
  ASSERT_TRUE(text.load_font_file("A", embedded_file("silkscreen")).ok());
  ASSERT_TRUE(text.load_font("B", embedded_base64("silkscreen")).ok());
  EXPECT_EQ(text.held_font_bytes(), silk);
  ASSERT_TRUE(text.load_font_file("C", embedded_file("ibm_bios")).ok());
  EXPECT_EQ(text.held_font_bytes(), silk + bios);

  auto refused = text.load_font_file("D", embedded_file("press_start_2p"));
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("no room for a font"), std::string::npos) << refused.error();
  EXPECT_NE(refused.error().find("of font files a game may keep"), std::string::npos) << refused.error();
  EXPECT_FALSE(text.has_font("D"));
  EXPECT_EQ(text.held_font_bytes(), silk + bios);

  // Replacing C gives its file back; A's replacement leaves the file B still draws with.
  ASSERT_TRUE(text.load_font_file("C", embedded_file("press_start_2p")).ok());
  EXPECT_EQ(text.held_font_bytes(), silk + press);
  ASSERT_TRUE(text.load_font_file("A", embedded_file("press_start_2p")).ok());
  EXPECT_EQ(text.held_font_bytes(), silk + press);
  auto drawn = text.render_text("AB", "B", 16.0f, 0xFFFFFFFFu, std::nullopt);
  ASSERT_TRUE(drawn);
  EXPECT_GT(drawn->width, 0u);
}

TEST_F(TextRendererTest, EmojiPictures) {
  auto at16 = text.emoji_image(0x1F600, 16);
  ASSERT_TRUE(at16);
  EXPECT_EQ(at16->width, 16u);
  EXPECT_EQ(at16->height, 16u);
  auto stored = text.emoji_image(0x1F600, 0);
  ASSERT_TRUE(stored);
  EXPECT_GT(stored->width, 64u);
  EXPECT_EQ(text.emoji_decodes(), 2u);
  (void)text.emoji_image(0x1F600, 16);
  EXPECT_EQ(text.emoji_decodes(), 2u);
  (void)text.emoji_image(0x1F600, 32);
  EXPECT_EQ(text.emoji_decodes(), 3u);
  EXPECT_FALSE(text.emoji_image('A' + 0x100000, 16));
  // The grinning face is yellow: its centre is opaque with more red than blue.
  const std::uint8_t* c = &at16->rgba[(8 * 16 + 8) * 4];
  EXPECT_EQ(c[3], 255);
  EXPECT_GT(c[0], c[2]);
  // In text it is drawn from the emoji font at the font size, whatever the text's font holds.
  auto line = text.render_text("\xF0\x9F\x98\x80", "Liberation Sans", 16.0f, 0xFFFFFFFFu, std::nullopt);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->width, 16u);
  // U+00E9 in a font that has it is never replaced.
  const auto before = text.emoji_decodes();
  auto e = text.render_text("\xC3\xA9", "Roboto", 16.0f, 0xFFFFFFFFu, std::nullopt);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->width, text.text_width("\xC3\xA9", "Roboto", 16.0f, 0.6f));
  EXPECT_EQ(text.emoji_decodes(), before);
}

TEST(LanczosResize, KeepsAFlatColourFlat) {
  std::vector<std::uint8_t> px(10 * 6 * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    px[i] = 200;
    px[i + 1] = 100;
    px[i + 2] = 50;
    px[i + 3] = 255;
  }
  for (auto [nw, nh] : {std::pair<std::uint32_t, std::uint32_t>{4, 4}, {23, 17}}) {
    auto out = resize_lanczos3(px, 10, 6, nw, nh);
    ASSERT_EQ(out.size(), static_cast<std::size_t>(nw) * nh * 4);
    for (std::size_t i = 0; i < out.size(); i += 4) {
      EXPECT_EQ(out[i], 200);
      EXPECT_EQ(out[i + 3], 255);
    }
  }
}

// ---- Layouts ----

TEST_F(TextRendererTest, WordLayoutMovesAWordThatDoesNotFit) {
  // A font that is not loaded measures factor x size per character: 10 pixels here.
  const MeasureContext m{text, "Unmeasured", 10.0f, 1.0f};
  const TextWindow w{0, 0, 100, 100};
  auto pieces = layout_text_words("hello world", 0, 0, w, 0, 10, 12, m);
  EXPECT_EQ(pieces, (std::vector<LayoutPiece>{{"hello", 0, 0}, {"world", 0, 12}}));
  auto lines = layout_text_words("a\nb  c", 5, 0, w, 0, 10, 12, m);
  EXPECT_EQ(lines, (std::vector<LayoutPiece>{{"a", 5, 0}, {"b", 0, 12}, {"c", 30, 12}}));
}

TEST_F(TextRendererTest, CharacterLayoutWrapsAtTheRightEdge) {
  const MeasureContext m{text, "Unmeasured", 10.0f, 1.0f};
  auto pieces = layout_text_chars("abc\nd", 0, 0, TextWindow{0, 0, 25, 100}, 2, 10, 12, m);
  EXPECT_EQ(pieces, (std::vector<LayoutPiece>{{"a", 0, 0}, {"b", 10, 0}, {"c", 2, 12}, {"d", 2, 24}}));
}

// The end of a layout is where the pen stands after its last piece: the next piece printed from there
// continues the text as if it had been part of it.
TEST_F(TextRendererTest, LayoutEndIsWhereTheNextPieceGoesOn) {
  struct Case {
    std::string text;
    const char* font;
    float size;
    std::int32_t x2;
    bool words;
  };
  for (const auto& c : std::vector<Case>{{"hello", "IBM EGA 8x8", 8.0f, 640, false},
                                         {std::string(73, 'M'), "VT323", 20.0f, 640, false},
                                         {"Wide and thin iiii words", "Roboto", 20.0f, 150, true},
                                         {"wrap me\nand me", "Roboto", 20.0f, 60, false},
                                         {"ends at the edge ", "Liberation Mono", 10.0f, 102, true},
                                         {"", "Roboto", 20.0f, 100, false}}) {
    SCOPED_TRACE(c.text);
    const MeasureContext m{text, c.font, c.size, text.width_factor(c.font).value_or(0.6f)};
    const auto [cw, lh] = text.cell_size(c.font, c.size);
    const TextWindow w{0, 0, c.x2, 480};
    const auto end = layout_text_end(c.text, 5, 7, w, 0, cw, lh, m, c.words);
    const auto whole = c.words ? layout_text_words(c.text + " z", 5, 7, w, 0, cw, lh, m)
                               : layout_text_chars(c.text + "z", 5, 7, w, 0, cw, lh, m);
    const auto next = c.words ? layout_text_words("z", end.first, end.second, w, 0, cw, lh, m)
                              : layout_text_chars("z", end.first, end.second, w, 0, cw, lh, m);
    ASSERT_FALSE(whole.empty());
    ASSERT_EQ(next.size(), 1u);
    if (c.words) {
      // A word printed after the text starts a cell after the end (the space between them).
      const auto after = layout_text_words(" z", end.first, end.second, w, 0, cw, lh, m);
      EXPECT_EQ(after.back(), whole.back());
    } else {
      EXPECT_EQ(next.back(), whole.back());
    }
  }
  // 73 characters of VT323 at 20 stay on their line.
  const MeasureContext vt{text, "VT323", 20.0f, 0.6f};
  EXPECT_EQ(
      layout_text_end(std::string(73, 'M'), 0, 0, TextWindow{0, 0, 640, 480}, 0, 12, 25, vt, false).second,
      0);
}

TEST(TextCursor, AdvanceCells) {
  struct Case {
    std::string text;
    std::int32_t x, x2;
    bool wrap;
    std::pair<std::int32_t, std::int32_t> end;
  };
  for (const auto& c : std::vector<Case>{
           {"abc", 0, 16, false, {8, 10}},
           {"", 3, 16, false, {3, 0}},
           {"ab\nc", 0, 100, false, {8, 10}},
           {"ab cd", 0, 36, true, {16, 10}},   // "cd" moves down whole
           {"abcdefgh", 8, 40, true, {32, 10}},  // longer than a line: broken where it reaches the edge
       }) {
    EXPECT_EQ(advance_text_cursor_cells(c.text, c.x, 0, TextWindow{0, 0, c.x2, 100}, 0, 8, 10, c.wrap), c.end)
        << c.text;
  }
  // 64-bit arithmetic, saturating: nothing wraps around at the 32-bit limits.
  auto far = advance_text_cursor_cells("a\nb\nc", 0, 2147483000, TextWindow{0, 0, 100, 0}, 0, 8, 2147483647, false);
  EXPECT_EQ(far.second, 2147483647);
}

// ---- Typewriter ----

TypewriterJob job_of(std::string text, std::chrono::steady_clock::time_point t0, std::uint32_t interval) {
  TypewriterJob j;
  j.text = std::move(text);
  j.font = "Unmeasured";
  j.last_step = t0;
  j.x2 = 64;
  j.interval = interval;
  j.size = 8.0f;
  j.width_factor = 1.0f;
  return j;
}

TEST_F(TextRendererTest, TypewriterRevealsOneCharacterPerIntervalThenEnds) {
  Typewriter tw;
  auto t = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  tw.push(job_of("Hi\n", t, 50));
  using K = TypewriterOutput::Kind;
  std::vector<std::vector<K>> steps;
  std::vector<TypewriterOutput> chars;
  for (int frame = 1; frame <= 16; ++frame) {
    t += std::chrono::microseconds(16667);
    std::vector<K> kinds;
    for (const auto& o : tw.step(text, t)) {
      kinds.push_back(o.kind);
      if (o.kind == K::Char) chars.push_back(o);
      if (o.kind == K::Char && tw.front()) tw.front()->cursor_x += 8;  // as the engine does
    }
    steps.push_back(kinds);
  }
  // Frame 1 starts typing; H at frame 3 (50 ms), i three frames later, the line feed three later,
  // the end one interval after it, and the finish at the next step.
  EXPECT_EQ(steps[0], (std::vector<K>{K::Started}));
  EXPECT_EQ(steps[2], (std::vector<K>{K::Char}));
  EXPECT_EQ(steps[5], (std::vector<K>{K::Char}));
  EXPECT_EQ(steps[8], (std::vector<K>{}));
  EXPECT_EQ(steps[11], (std::vector<K>{K::Ended}));
  EXPECT_EQ(steps[12], (std::vector<K>{K::Finished}));
  ASSERT_EQ(chars.size(), 2u);
  EXPECT_EQ(chars[0].code_point, U'H');
  EXPECT_EQ(chars[0].x, 0);
  EXPECT_EQ(chars[1].code_point, U'i');
  EXPECT_EQ(chars[1].x, 8);
  EXPECT_TRUE(tw.empty());
  EXPECT_FALSE(tw.active());
}

TEST_F(TextRendererTest, TypewriterWrapsWordsAndKeepsOneStartForBackToBackJobs) {
  Typewriter tw;
  auto t = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  auto j = job_of("ab cdefgh", t, 0);
  j.word_wrap = true;
  j.x2 = 40;
  tw.push(j);
  tw.push(job_of("z", t, 0));
  std::vector<TypewriterOutput> chars;
  int started = 0, finished = 0;
  for (int frame = 0; frame < 20; ++frame) {
    t += std::chrono::milliseconds(16);
    for (const auto& o : tw.step(text, t)) {
      if (o.kind == TypewriterOutput::Kind::Started) ++started;
      if (o.kind == TypewriterOutput::Kind::Finished) ++finished;
      if (o.kind == TypewriterOutput::Kind::Char) {
        chars.push_back(o);
        if (tw.front()) tw.front()->cursor_x += 8;
      }
    }
  }
  EXPECT_EQ(started, 1);
  EXPECT_EQ(finished, 1);
  ASSERT_EQ(chars.size(), 10u);
  // "cdefgh" (48 wide) is longer than the line (40): it starts after the space and breaks at the edge.
  EXPECT_EQ(chars[3].code_point, U'c');
  EXPECT_EQ(chars[3].x, 24);
  EXPECT_EQ(chars[5].code_point, U'e');
  EXPECT_EQ(chars[5].x, 0);
  EXPECT_EQ(chars[5].y, 10);
}

// Where a typed text ends is where the typewriter's cursor ends once the engine has drawn every
// character (moving the cursor on by each one's drawn width).
TEST_F(TextRendererTest, TypedTextEndIsWhereTheTypewriterStops) {
  struct Case {
    std::string text;
    bool words;
  };
  for (const auto& c : std::vector<Case>{{"Wide and thin iiii words typed", true},
                                         {"Wide and thin iiii words typed", false},
                                         {"two\nlines", false},
                                         {"", true}}) {
    SCOPED_TRACE(c.text);
    auto t = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    TypewriterJob j;
    j.text = c.text;
    j.font = "Roboto";
    j.size = 20.0f;
    j.width_factor = 0.6f;
    j.x1 = 10;
    j.x2 = 130;
    j.cursor_x = 30;
    j.cursor_y = 4;
    j.word_wrap = c.words;
    j.last_step = t;
    const auto end = typed_text_end(text, j);
    Typewriter tw;
    tw.push(j);
    std::optional<std::pair<std::int32_t, std::int32_t>> stopped;
    for (int frame = 0; frame < 100 && !stopped; ++frame) {
      t += std::chrono::milliseconds(16);
      for (const auto& o : tw.step(text, t)) {
        if (o.kind == TypewriterOutput::Kind::Char && tw.front()) {
          auto img = text.render_text(utf8::encode(static_cast<char32_t>(o.code_point)), "Roboto", 20.0f,
                                      0xFFFFFFFFu, std::nullopt);
          tw.front()->cursor_x += img ? static_cast<std::int32_t>(img->width) : 0;
        }
        if (o.kind == TypewriterOutput::Kind::Ended) stopped = std::pair{o.x, o.y};
      }
    }
    ASSERT_TRUE(stopped);
    EXPECT_EQ(end, *stopped);
  }
}

}  // namespace
}  // namespace zv::gfx::testing

namespace zv::gfx::testing {
namespace {

// The glyph cache made small (2 MiB: a sixteenth of the player's, glyphs of up to 512 KiB kept), so
// that the sizes that fill and pass it are cheap to draw; the rule is the same at the player's budget.
constexpr std::uint64_t kSmallGlyphBudget = std::uint64_t{2} << 20;

// A title that zooms, and text in many sizes: the glyph cache keeps at most its budget of bytes
// whatever the sizes drawn, and still draws every size whole.
TEST(GlyphCache, HoldsItsBudgetOverSizesAndCounts) {
  struct Shape {
    const char* text;
    std::uint32_t first, last, step;
  };
  const std::vector<Shape> shapes = {
      {"GAME OVER", 8, 250, 2},                      // a zooming title
      {"abcdefghijklmnopqrstuvwxyz", 10, 100, 3},   // many glyphs at each size
      {"W", 375, 1000, 125},                         // glyphs up to and past the largest kept
  };
  for (const auto& s : shapes) {
    TextRenderer text(TextRenderer::Diagnostics::Silent, kFontBudgetBytes, util::kEmojiCacheBytes, kSmallGlyphBudget);
    for (std::uint32_t size = s.first; size <= s.last; size += s.step) {
      auto img = text.render_text(s.text, "Liberation Sans", static_cast<float>(size), 0xFFFFFFFFu, std::nullopt);
      ASSERT_TRUE(img) << size;
      EXPECT_EQ(img->width, text.text_width(s.text, "Liberation Sans", static_cast<float>(size), 0.6f));
      ASSERT_LE(text.held_glyph_bytes(), kSmallGlyphBudget) << s.text << " at " << size;
    }
    EXPECT_GT(text.held_glyph_bytes(), 0u);
  }
}

// The emoji cache made small (512 KiB: pictures of up to 181 x 181 kept), so that the sizes that fill
// and pass it are cheap to make; the rule is the same at the player's budget.
constexpr std::uint64_t kSmallEmojiBudget = std::uint64_t{512} << 10;

// One pictograph printed at sizes 10 to 200 (those to 180 kept, more than the budget together) and
// at 400: the emoji cache keeps at most its budget, and a picture drawn again soon after is not
// decoded again.
TEST(EmojiCache, HoldsItsBudgetOverSizes) {
  TextRenderer text(TextRenderer::Diagnostics::Silent, kFontBudgetBytes, kSmallEmojiBudget);
  std::uint64_t most = 0;
  for (std::uint32_t size = 10; size <= 400; size += size < 200 ? 10 : 200) {
    auto img = text.emoji_image(0x1F600, size);
    ASSERT_TRUE(img) << size;
    EXPECT_EQ(img->width, size);
    ASSERT_LE(text.held_emoji_bytes(), kSmallEmojiBudget) << size;
    most = std::max(most, text.held_emoji_bytes());
  }
  EXPECT_GT(most, kSmallEmojiBudget / 2);  // the sizes kept did fill the cache
  const auto decodes = text.emoji_decodes();
  (void)text.emoji_image(0x1F600, 400);  // too large to keep: made again
  EXPECT_EQ(text.emoji_decodes(), decodes + 1);
  (void)text.emoji_image(0x1F600, 64);
  (void)text.emoji_image(0x1F600, 64);  // small: kept
  EXPECT_EQ(text.emoji_decodes(), decodes + 2);
  EXPECT_GT(text.held_emoji_bytes(), 64u * 64 * 4);
}

// A clipped text is the same pixels as that part of the whole text, for glyphs and pictographs.
TEST_F(TextRendererTest, AClippedTextIsThatPartOfTheWhole) {
  const std::string s = "Hi \xF0\x9F\x98\x80 gjq";
  auto whole = text.render_text(s, "Roboto", 40.0f, 0xFF20E0F0u, 0xFF400000u);
  ASSERT_TRUE(whole);
  const std::vector<TextClip> clips = {
      {0, 0, 20, 20}, {13, 7, 90, 31}, {-50, -50, 10000, 10000}, {60, 10, 61, 11}, {100, 0, 140, 999}};
  for (const auto& c : clips) {
    auto part = text.render_text(s, "Roboto", 40.0f, 0xFF20E0F0u, 0xFF400000u, &c);
    ASSERT_TRUE(part);
    EXPECT_EQ(part->whole_width, whole->width);
    EXPECT_EQ(part->whole_height, whole->height);
    for (std::uint32_t y = 0; y < part->height; ++y)
      for (std::uint32_t x = 0; x < part->width; ++x) {
        const std::size_t wx = x + static_cast<std::size_t>(part->left), wy = y + static_cast<std::size_t>(part->top);
        ASSERT_EQ(0, std::memcmp(&part->rgba[(y * part->width + x) * 4], &whole->rgba[(wy * whole->width + wx) * 4], 4))
            << x << "," << y << " of clip at " << c.x0 << "," << c.y0;
      }
  }
  // Outside the text: no pixels, but the whole text's size.
  const TextClip away{5000, 5000, 5100, 5100};
  auto none = text.render_text(s, "Roboto", 40.0f, 0xFFFFFFFFu, std::nullopt, &away);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->width * none->height, 0u);
  EXPECT_EQ(none->whole_width, whole->width);
}

// A text far larger than any picture draws the part asked for, and its glyphs are made only there:
// the cache keeps none of them.
TEST_F(TextRendererTest, AHugeTextDrawsOnlyItsClip) {
  struct Shape {
    std::string text;
    float size;
  };
  const std::vector<Shape> shapes = {{"ABCDEFGHIJKLMNOPQRSTUVWXYZ", 4000.0f}, {std::string(30000, 'A'), 100.0f}};
  for (const auto& s : shapes) {
    // A screen's worth from the middle of the first glyph's height.
    const auto top = static_cast<std::int64_t>(s.size / 2);
    const TextClip screen{0, top, 640, top + 480};
    auto part = text.render_text(s.text, "Liberation Sans", s.size, 0xFFFFFFFFu, std::nullopt, &screen);
    ASSERT_TRUE(part);
    EXPECT_EQ(part->width, 640u);
    EXPECT_EQ(part->height, std::min<std::int64_t>(480, part->whole_height - top));
    EXPECT_GT(part->whole_width, 640);
    int painted = 0;
    for (std::size_t i = 3; i < part->rgba.size(); i += 4) painted += part->rgba[i] != 0;
    EXPECT_GT(painted, 100) << s.size;
    EXPECT_LE(text.held_glyph_bytes(), util::kGlyphCacheBytes);
  }
}

}  // namespace
}  // namespace zv::gfx::testing

namespace zv::gfx::testing {
namespace {

// A pictograph too large to keep is made only for the part drawn: the same pixels as the whole.
TEST(EmojiCache, APartOfALargePictureIsThatPartOfTheWhole) {
  TextRenderer text(TextRenderer::Diagnostics::Silent, kFontBudgetBytes, kSmallEmojiBudget);
  const std::uint32_t size = 600;  // 1.4 MB: past a quarter of the cache
  auto whole = text.emoji_image(0x1F600, size);
  ASSERT_TRUE(whole);
  for (const TextClip& c : {TextClip{250, 230, 310, 280}, TextClip{-10, 590, 30, 700}}) {
    auto part = text.emoji_image(0x1F600, size, &c);
    ASSERT_TRUE(part);
    EXPECT_LE(std::uint64_t{part->width} * part->height, 60u * 50u);
    for (std::uint32_t y = 0; y < part->height; ++y)
      for (std::uint32_t x = 0; x < part->width; ++x) {
        const std::size_t wx = x + static_cast<std::size_t>(part->left), wy = y + static_cast<std::size_t>(part->top);
        ASSERT_EQ(0, std::memcmp(&part->rgba[(y * part->width + x) * 4], &whole->rgba[(wy * size + wx) * 4], 4))
            << x << "," << y;
      }
  }
  EXPECT_EQ(text.held_emoji_bytes(), 0u);
}

}  // namespace
}  // namespace zv::gfx::testing
