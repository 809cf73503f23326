// The text and font statements against a fake engine: what they send and the cells they keep.
#include "gfx_statements/text_statements.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "builtins/input_state.h"
#include "fake_engine.h"
#include "gfx/embedded_fonts.h"
#include "gfx/text_renderer.h"

namespace zv::gfx_statements::bus_testing {
namespace {

class TextStatements : public EngineProgramTest {};

std::string embedded_font(const char* key) {
  for (const auto& b : gfx::embedded::kFontBlobs)
    if (std::strcmp(b.key, key) == 0)
      return std::string(reinterpret_cast<const char*>(b.begin), b.end - b.begin);
  ADD_FAILURE() << "no embedded font " << key;
  return {};
}

// After SETFONT, LOCATE 2, 2 puts the cursor one cell right and one line down, so the next GPRINT
// shows the interpreter's cell for that font.
TEST_F(TextStatements, SetFontCellsFollowTheSquareFontNames) {
  struct Case {
    std::string font;
    std::string size;
    std::int32_t cw, ch;
    std::uint32_t sent_size;
  };
  for (const auto& c : std::vector<Case>{
           {"IBM BIOS", "16", 16, 20, 16},
           {"Roboto", "20", 12, 25, 20},
           {"Silkscreen", "10", 10, 12, 10},
           {"silkscreen", "10", 6, 12, 10},
           {"IBM EGA 8x8", "8", 8, 10, 8},
           {"Press Start 2P", "16", 16, 20, 16},
           {"Roboto", "0", 0, 0, 0},
           {"Roboto", "-1", 2147483647, 2147483647, 4294967295u},
           {"Roboto", "1000000000000", 2147483647, 2147483647, 4294967295u},
       }) {
    auto r = run("SETFONT \"" + c.font + "\", " + c.size + "\nLOCATE 2, 2\nGPRINT \"x\"\n");
    EXPECT_TRUE(r.errors.empty()) << c.font << c.size;
    auto fonts = only<GfxCommand::SetFont>(r.traffic);
    ASSERT_EQ(fonts.size(), 1u);
    EXPECT_EQ(fonts[0].name, c.font);
    EXPECT_EQ(fonts[0].size, c.sent_size) << c.size;
    auto prints = only<GfxCommand::Print>(r.traffic);
    ASSERT_EQ(prints.size(), 1u);
    EXPECT_EQ(prints[0].x, std::optional<std::int32_t>(c.cw)) << c.font << " " << c.size;
    EXPECT_EQ(prints[0].y, std::optional<std::int32_t>(c.ch)) << c.font << " " << c.size;
  }
  EXPECT_EQ(font_cell("Roboto", 20), (std::pair<std::int32_t, std::int32_t>{12, 25}));
}

TEST_F(TextStatements, GprintJoinsItemsAndSendsItsFlags) {
  auto r = run("SCREEN 640, 480\nGPRINT \"A\"; \"B\";\nGPRINT WORDS RATE(15) \"C\"\nGPRINT RATE(5) \"\"\n");
  EXPECT_TRUE(r.errors.empty());
  auto p = only<GfxCommand::Print>(r.traffic);
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0].text, "AB");
  EXPECT_TRUE(p[0].no_newline);
  EXPECT_EQ(p[0].x, std::optional<std::int32_t>(0));
  EXPECT_EQ(p[0].layer, std::optional<std::uint8_t>(0));
  EXPECT_FALSE(p[0].window_x1);
  EXPECT_FALSE(p[0].rate);
  // The trailing separator keeps the line: the next print starts two cells on.
  EXPECT_EQ(p[1].x, std::optional<std::int32_t>(16));
  EXPECT_EQ(p[1].y, std::optional<std::int32_t>(0));
  EXPECT_TRUE(p[1].word_wrap);
  EXPECT_EQ(p[1].rate, std::optional<std::uint32_t>(15));
  EXPECT_EQ(p[2].rate, std::optional<std::uint32_t>(5));
  EXPECT_EQ(p[2].y, std::optional<std::int32_t>(10));
}

// The cursor moves on by the width the engine draws the text with, in the font the engine draws it
// in: a print ending in ";" leaves the next one at the end of its text.
TEST_F(TextStatements, TheCursorMovesOnByTheDrawnWidth) {
  gfx::TextRenderer measure(gfx::TextRenderer::Diagnostics::Silent);
  const std::string grin = "\xF0\x9F\x98\x80";
  struct Case {
    std::string setup;
    std::string text;
    std::string font;  // the engine's font after the setup
    float size;
  };
  for (const auto& c : std::vector<Case>{
           {"", "hello", "IBM EGA 8x8", 8},
           {"SETFONT \"Roboto\", 20\n", "Wide W, thin i", "Roboto", 20},
           {"SETFONT \"VT323\", 20\n", "abc", "VT323", 20},
           {"SETFONT \"Liberation Sans\", 16\n", "A" + grin + "B", "Liberation Sans", 16},
           {"SETFONT \"Roboto\", 20\nSETFONT \"No Such Font\", 30\n", "iii", "Roboto", 20},
           {"SETFONT \"Roboto\", 20\nFONT RESET\n", "iii", "IBM BIOS", 8},
       }) {
    SCOPED_TRACE(c.setup + c.text);
    auto r = run(c.setup + "GPRINT \"" + c.text + "\";\nGPRINT \"x\"\n");
    auto p = only<GfxCommand::Print>(r.traffic);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[1].x, std::optional<std::int32_t>(static_cast<std::int32_t>(measure.text_width(
                          c.text, c.font, c.size, measure.width_factor(c.font).value_or(0.6f)))));
    EXPECT_EQ(p[1].y, std::optional<std::int32_t>(0));
  }
  // A font the game loads measures as the engine will measure it.
  { std::ofstream(game_ / "mono.ttf", std::ios::binary) << embedded_font("liberation_mono"); }
  auto loaded = run("LOADFONT \"mono.ttf\", \"Mine\"\nSETFONT \"Mine\", 20\nGPRINT \"abc\";\nGPRINT \"x\"\n");
  ASSERT_TRUE(loaded.errors.empty());
  auto p = only<GfxCommand::Print>(loaded.traffic);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[1].x, std::optional<std::int32_t>(static_cast<std::int32_t>(
                        measure.text_width("abc", "Liberation Mono", 20.0f, 0.6f))));
}

// Lines end where the engine's layout ends them: at the right edge of the screen every run opens (a
// program without SCREEN included), of a SCREEN TEXT window, or of the text window; typed text as the
// typewriter wraps it.
TEST_F(TextStatements, LinesBreakWhereTheEngineBreaksThem) {
  struct Case {
    std::string source;  // ends with a PRINT of "x"
    std::int32_t x, y;   // where that "x" goes
  };
  for (const auto& c : std::vector<Case>{
           {"PRINT \"hello\"\nPRINT \"x\"", 0, 10},
           {"PRINT STRING$(81, \"#\")\nPRINT \"x\"", 0, 20},
           {"PRINT STRING$(80, \"#\")\nPRINT \"x\"", 0, 10},  // a full line is one line
           {"SCREEN TEXT 40, 12\nPRINT STRING$(41, \"#\")\nPRINT \"x\"", 0, 20},
           {"SCREEN TEXT 40, 12\nPRINT STRING$(41, \"#\");\nPRINT \"x\"", 8, 10},
           {"SETFONT \"VT323\", 20\nPRINT STRING$(73, \"M\")\nPRINT \"x\"", 0, 25},
           // Laid out by words the second word (six cells of 12) does not fit in the 100 pixels;
           // typed, it is measured and does.
           {"SETFONT \"Roboto\", 20\nWINDOW (0, 0)-(100, 200)\nGPRINT WORDS \"iiiiiiii iiiiii\";\nGPRINT "
            "\"x\"",
            -1, 25},
           {"SETFONT \"Roboto\", 20\nWINDOW (0, 0)-(100, 200)\nGPRINT WORDS RATE(1) \"iiiiiiii iiiiii\";\n"
            "GPRINT \"x\"",
            -1, 0},
       }) {
    SCOPED_TRACE(c.source);
    auto r = run(c.source + "\n");
    EXPECT_TRUE(r.errors.empty());
    auto p = only<GfxCommand::Print>(r.traffic);
    ASSERT_FALSE(p.empty());
    if (c.x >= 0) {
      EXPECT_EQ(p.back().x, std::optional<std::int32_t>(c.x));
    }
    EXPECT_EQ(p.back().y, std::optional<std::int32_t>(c.y));
  }
}

// SCREEN TEXT's window is the screen the input state reports, 8 x 10 pixels a cell.
TEST_F(TextStatements, ScreenTextWindowIsTheScreenSize) {
  auto r = run("SCREEN TEXT 40, 12\nPRINT SCREENWIDTH\nPRINT SCREENHEIGHT\n");
  EXPECT_TRUE(r.errors.empty());
  auto p = only<GfxCommand::Print>(r.traffic);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].text, "320");
  EXPECT_EQ(p[1].text, "120");
  builtins::InputState::set_screen_size(0, 0);
}

TEST_F(TextStatements, WindowAndLocateOriginReachTheNextPrint) {
  auto r = run("WINDOW (10, 20)-(300, 200)\nLOCATE 1, 1 ORIGIN(3, 4)\nGPRINT \"a\"\nWINDOW RESET\nGPRINT \"b\"\n");
  EXPECT_TRUE(r.errors.empty()) << (r.errors.empty() ? "" : r.errors[0].message);
  auto p = only<GfxCommand::Print>(r.traffic);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].window_x1, std::optional<std::int32_t>(10));
  EXPECT_EQ(p[0].window_y2, std::optional<std::int32_t>(200));
  EXPECT_EQ(p[0].x, std::optional<std::int32_t>(3));
  EXPECT_EQ(p[0].y, std::optional<std::int32_t>(4));
  EXPECT_FALSE(p[1].window_x1);
}

TEST_F(TextStatements, ColorBackgroundRules) {
  struct Case {
    std::string source;
    std::int32_t fg;
    std::optional<std::int32_t> bg;
  };
  for (const auto& c : std::vector<Case>{{"COLOR 7, -1", 7, std::nullopt},
                                         {"COLOR 7", 7, std::nullopt},
                                         {"COLOR 7, \"x\"", 7, 0},
                                         {"COLOR 14, 1", 14, 1},
                                         {"COLOR -3.7, 2.9", -3, 2}}) {
    auto r = run(c.source);
    EXPECT_TRUE(r.errors.empty()) << c.source;
    auto colours = only<GfxCommand::SetTextColor>(r.traffic);
    ASSERT_EQ(colours.size(), 1u) << c.source;
    EXPECT_EQ(colours[0].fg, c.fg) << c.source;
    EXPECT_EQ(colours[0].bg, c.bg) << c.source;
  }
}

TEST_F(TextStatements, FontResetSelectsTheBiosFontAndItsCells) {
  auto r = run("SETFONT \"Roboto\", 40\nFONT RESET\nLOCATE 3, 5\nGPRINT \"x\"\n");
  EXPECT_TRUE(r.errors.empty());
  auto fonts = only<GfxCommand::SetFont>(r.traffic);
  ASSERT_EQ(fonts.size(), 2u);
  EXPECT_EQ(fonts[1].name, "IBM BIOS");
  EXPECT_EQ(fonts[1].size, 8u);
  auto p = only<GfxCommand::Print>(r.traffic);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].x, std::optional<std::int32_t>(32));
  EXPECT_EQ(p[0].y, std::optional<std::int32_t>(20));
}

TEST_F(TextStatements, LoadFontReadsTheFileAndReportsErrors) {
  {
    std::ofstream(game_ / "f.ttf", std::ios::binary) << "abc";
  }
  auto ok = run("LOADFONT \"f.ttf\", \"Mine\"\n");
  EXPECT_TRUE(ok.errors.empty());
  std::vector<GfxCommand::LoadFont> loads;
  for (const auto& c : ok.traffic)
    if (const auto* l = c.get<GfxCommand::LoadFont>()) loads.push_back(*l);
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0].name, "Mine");
  // The file's bytes, never Base64.
  EXPECT_EQ(loads[0].data, std::nullopt);
  ASSERT_NE(loads[0].local, nullptr);
  ASSERT_NE(loads[0].local->file, nullptr);
  EXPECT_EQ(std::string(loads[0].local->file->begin(), loads[0].local->file->end()), "abc");
  EXPECT_EQ(loads[0].local->hold.bytes(), 3u);

  auto missing = run("LOADFONT \"nope.ttf\", \"Mine\"\nGPRINT \"after\"\n");
  ASSERT_EQ(missing.errors.size(), 1u);
  EXPECT_EQ(missing.errors[0].message, "Cannot read 'nope.ttf': No such file or directory");
  EXPECT_EQ(missing.errors[0].keyword, std::optional<std::string>("LOADFONT"));
  EXPECT_TRUE(only<GfxCommand::Print>(missing.traffic).empty());

  auto refused = run("LOADFONT \"f.ttf\", \"Mine\"\n", [](FakeEngine& e) {
    e.set_fallback([](const GfxCommand& c) -> GfxEvent {
      if (const auto* cw = c.get<GfxCommand::CreateWindow>())
        return GfxEvent::Ready{cw->width, cw->height, false, std::nullopt};
      GfxEvent::Error err;
      err.message = "Failed to load font 'Mine': Font parse error: bad";
      return GfxEvent(std::move(err));
    });
  });
  ASSERT_EQ(refused.errors.size(), 1u);
  EXPECT_EQ(refused.errors[0].message,
            "Graphics error in LOADFONT: Failed to load font 'Mine': Font parse error: bad");
}

}  // namespace
}  // namespace zv::gfx_statements::bus_testing
