// Text in the real window: PRINT and GPRINT drawn by the engine's fonts, typed text, INPUT with keys
// pressed on the window, and game fonts loaded from the game folder.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "gfx/embedded_fonts.h"
#include "gfx/engine.h"
#include "gfx/text_renderer.h"
#include "player_window.h"
#include "support/child_process.h"
#include "support/peak_memory.h"
#include "support/sanitizers.h"
#include "support/slurp.h"

namespace zv::player {
namespace {

namespace fs = std::filesystem;

class TextWindow : public PlayerWindowTest {
 protected:
  void write_game_file(const std::string& name, const unsigned char* begin, const unsigned char* end) {
    std::ofstream(dir_->path() / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(begin), static_cast<std::streamsize>(end - begin));
  }
};

std::pair<const unsigned char*, const unsigned char*> blob(const char* key) {
  for (const auto& b : gfx::embedded::kFontBlobs)
    if (std::strcmp(b.key, key) == 0) return {b.begin, b.end};
  return {nullptr, nullptr};
}

int count_colour(const Shot& s, Rgb c, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) n += s.at(x, y) == c;
  return n;
}

constexpr Rgb kWhiteText{255, 255, 255};
constexpr Rgb kYellowText{255, 255, 85};

const char* kLoop = "DO\n  YIELD\nLOOP\n";

TEST_F(TextWindow, PrintEqualsTheTextRenderersImage) {
  auto player = start(std::string("SCREEN 640, 480\nPRINT \"HELLO\"\n") + kLoop);
  ASSERT_TRUE(player->started());
  auto shot = wait_for(*player, [](const Shot& s) { return count_colour(s, kWhiteText, 0, 0, 60, 12) > 20; });
  ASSERT_TRUE(shot) << "no text appeared; stderr:\n" << player->err();
  gfx::TextRenderer text;
  const auto white = gfx::pack_rgba(gfx::default_palette()[15]);
  auto img = text.render_text("HELLO", "IBM EGA 8x8", 8.0f, white, std::nullopt);
  ASSERT_TRUE(img);
  for (std::uint32_t y = 0; y < img->height + 4; ++y)
    for (std::uint32_t x = 0; x < img->width + 4; ++x) {
      Rgb want = kBlack;
      if (x < img->width && y < img->height) {
        const std::uint8_t* p = &img->rgba[(y * img->width + x) * 4];
        if (p[3] == 255) want = Rgb{p[0], p[1], p[2]};
      }
      ASSERT_EQ(shot->at(static_cast<int>(x), static_cast<int>(y)), want) << x << "," << y;
    }
}

TEST_F(TextWindow, GprintInAChosenFontAndColour) {
  auto player = start(std::string("SCREEN 640, 480\nSETFONT \"Roboto\", 20\nCOLOR 14\nLOCATE 3, 2\n"
                                  "GPRINT \"Roboto text\"\n") +
                      kLoop);
  ASSERT_TRUE(player->started());
  // Cells of 12 by 25: row 3 starts at y 50, column 2 at x 12.
  auto shot = wait_for(*player, [](const Shot& s) { return count_colour(s, kYellowText, 0, 0, 640, 480) > 30; });
  ASSERT_TRUE(shot) << "no yellow text appeared; stderr:\n" << player->err();
  EXPECT_EQ(count_colour(*shot, kYellowText, 0, 0, 640, 50), 0);
  EXPECT_EQ(count_colour(*shot, kYellowText, 0, 0, 12, 480), 0);
  EXPECT_GT(count_colour(*shot, kYellowText, 12, 50, 200, 80), 30);
  EXPECT_NE(player->err().find("[tivragfx] Lazy-loading font: Roboto"), std::string::npos);
}

// The game types only once go.txt exists: start() may wait seconds for a player that starts at once,
// and the typing must not be over before the first picture is taken.
TEST_F(TextWindow, TypedPrintAppearsOverFrames) {
  auto player = start(
      "SCREEN 640, 480\n"
      "DO WHILE FILEEXISTS(\"go.txt\") = 0\n  YIELD\nLOOP\n"
      "PRINT RATE(20) \"ABCDEFGHIJKLMNOPQRSTUVWXYZ\"\n"
      "t1 = TYPING\n"
      "DO WHILE TYPING <> 0\n  YIELD\nLOOP\n"
      "SAVETEXT \"typing.txt\", STR$(t1) + \",\" + STR$(TYPING)\n" +
      std::string(kLoop));
  ASSERT_TRUE(player->started());
  std::ofstream(dir_->path() / "go.txt") << "go";
  auto first = wait_for(*player, [](const Shot& s) { return count_colour(s, kWhiteText, 0, 0, 640, 12) > 0; });
  ASSERT_TRUE(first) << player->err();
  const int early = count_colour(*first, kWhiteText, 0, 0, 640, 12);
  auto later = wait_for(*player, [&](const Shot& s) { return count_colour(s, kWhiteText, 0, 0, 640, 12) > early; });
  ASSERT_TRUE(later) << "the text did not grow; stderr:\n" << player->err();
  EXPECT_GT(count_colour(*first, kBlack, 150, 0, 208, 10), 460) << "the end of the line came at once";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(dir_->path() / "typing.txt") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(testing::slurp(dir_->path() / "typing.txt"), "1,0") << player->err();
}

TEST_F(TextWindow, InputGetsTheLineTypedOnTheWindow) {
  auto player = start(
      "SCREEN 640, 480\n"
      "INPUT \"Name? \"; N$\n"
      "SAVETEXT \"line.txt\", N$\n" +
      std::string(kLoop));
  ASSERT_TRUE(player->started());
  auto prompt = wait_for(*player, [](const Shot& s) { return count_colour(s, kWhiteText, 0, 0, 48, 10) > 10; });
  ASSERT_TRUE(prompt) << "no prompt; stderr:\n" << player->err();
  ASSERT_TRUE(xdotool({"search", "--sync", "--onlyvisible", "--name", ".*", "windowfocus", "--sync"}));
  ASSERT_TRUE(xdotool({"type", "--delay", "40", "Hi"}));
  ASSERT_TRUE(xdotool({"key", "Return"}));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(dir_->path() / "line.txt") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(testing::slurp(dir_->path() / "line.txt"), "Hi") << player->err();
  // The echo stays after the prompt (six cells of 8 pixels), and the cursor is gone.
  auto echo = wait_for(*player, [](const Shot& s) { return count_colour(s, kWhiteText, 48, 0, 64, 10) > 10; },
                       std::chrono::seconds(10));
  ASSERT_TRUE(echo) << player->err();
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  auto settled = window_shot(640, 480);
  ASSERT_TRUE(settled);
  EXPECT_EQ(count_colour(*settled, kWhiteText, 64, 0, 100, 10), 0);
  EXPECT_GT(count_colour(*settled, kWhiteText, 48, 0, 64, 10), 10);
}

// INPUT inside BEGIN FRAME ... END FRAME: while it waits, the window shows what the frame has drawn so
// far, the prompt and the letters as they are typed; after the line, END FRAME shows the whole frame.
TEST_F(TextWindow, InputInsideAFrameShowsThePromptAndWhatIsTyped) {
  auto player = start(
      "SCREEN 640, 480\n"
      "BEGIN FRAME\n"
      "CLS 1\n"
      "LINE (0, 100)-(639, 140), 14, BF\n"
      "INPUT \"Name? \"; N$\n"
      "LINE (0, 200)-(639, 240), 4, BF\n"
      "END FRAME\n"
      "SAVETEXT \"line.txt\", N$\n" +
      std::string(kLoop));
  ASSERT_TRUE(player->started());
  constexpr Rgb kBlue{0, 0, 170}, kYellow{255, 255, 85}, kRed{170, 0, 0};
  auto prompt = wait_for(*player, [&](const Shot& s) {
    return count_colour(s, kWhiteText, 0, 0, 48, 10) > 10 && s.at(320, 120) == kYellow;
  });
  ASSERT_TRUE(prompt) << "no prompt inside the frame; stderr:\n" << player->err();
  EXPECT_EQ(prompt->at(320, 300), kBlue);
  EXPECT_EQ(prompt->at(320, 220), kBlue) << "drawing after the INPUT shown before the line";
  ASSERT_TRUE(xdotool({"search", "--sync", "--onlyvisible", "--name", ".*", "windowfocus", "--sync"}));
  ASSERT_TRUE(xdotool({"type", "--delay", "40", "Hi"}));
  auto typed = wait_for(*player, [](const Shot& s) { return count_colour(s, kWhiteText, 48, 0, 64, 10) > 10; },
                        std::chrono::seconds(20));
  ASSERT_TRUE(typed) << "the typed letters did not show; stderr:\n" << player->err();
  keep_shot(*typed, "input_inside_a_frame");
  EXPECT_FALSE(fs::exists(dir_->path() / "line.txt"));
  ASSERT_TRUE(xdotool({"key", "Return"}));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(dir_->path() / "line.txt") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(testing::slurp(dir_->path() / "line.txt"), "Hi") << player->err();
  auto whole = wait_for(*player, [&](const Shot& s) { return s.at(320, 220) == kRed; }, std::chrono::seconds(10));
  ASSERT_TRUE(whole) << "the frame's end was not shown; stderr:\n" << player->err();
  keep_shot(*whole, "input_inside_a_frame_after");
  EXPECT_EQ(whole->at(320, 120), kYellow);
  EXPECT_GT(count_colour(*whole, kWhiteText, 0, 0, 64, 10), 20);
}

// A player who types on after Enter, while the game answers (here it takes 0.3 s), loses no key: the
// next INPUT starts with what was typed, also inside a frame. A game that reads the keys between two
// INPUTs takes them as its own: its next INPUT starts empty.
TEST_F(TextWindow, KeysTypedBeforeTheNextInputAreItsOwn) {
  auto player = start(
      "SCREEN 640, 480\n"
      "INPUT \"> \"; a$\n"
      "PRINT \"You are in the hall.\"\n"
      "DELAY 300\n"
      "INPUT \"> \"; b$\n"
      "BEGIN FRAME\n"
      "CLS 1\n"
      "INPUT \"> \"; c$\n"
      "END FRAME\n"
      "SAVETEXT \"typed.txt\", a$ + \"|\" + b$ + \"|\" + c$\n"
      "DO\n  YIELD\nLOOP UNTIL KEYDOWN(\"Y\")\n"
      "COLOR 14\n"
      "INPUT \"> \"; d$\n"
      "SAVETEXT \"last.txt\", d$\n" +
      std::string(kLoop));
  ASSERT_TRUE(player->started());
  auto prompt =
      wait_for(*player, [](const Shot& s) { return count_colour(s, kWhiteText, 0, 0, 16, 10) > 4; });
  ASSERT_TRUE(prompt) << "no prompt; stderr:\n" << player->err();
  ASSERT_TRUE(xdotool({"search", "--sync", "--onlyvisible", "--name", ".*", "windowfocus", "--sync"}));
  // One key every 60 ms, Enter included, without a pause.
  ASSERT_TRUE(xdotool({"key", "--delay", "60", "t", "a", "k", "e", "space", "k", "e", "y", "Return", "e", "a",
                       "s", "t", "Return", "n", "Return"}));
  const auto wait_file = [&](const char* name) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(dir_->path() / name) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return testing::slurp(dir_->path() / name);
  };
  EXPECT_EQ(wait_file("typed.txt"), "take key|east|n") << player->err();
  ASSERT_TRUE(xdotool({"keydown", "y"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(xdotool({"keyup", "y"}));
  // The last prompt, in yellow.
  auto last = wait_for(
      *player, [](const Shot& s) { return count_colour(s, kYellowText, 0, 0, 640, 100) > 4; },
      std::chrono::seconds(20));
  ASSERT_TRUE(last) << player->err();
  keep_shot(*last, "keys_typed_before_the_next_input");
  ASSERT_TRUE(xdotool({"key", "--delay", "60", "g", "o", "Return"}));
  EXPECT_EQ(wait_file("last.txt"), "go") << player->err();
}

// A long answer typed on while the game answers the line before: 400 letters, Enter, a second line
// and Enter, all typed ahead, reach the next two INPUTs whole, neither cut nor glued together.
TEST_F(TextWindow, FourHundredLettersTypedAheadReachTwoInputsWhole) {
  auto player = start(
      "SCREEN 640, 480\n"
      "INPUT \"> \"; a$\n"
      "DO WHILE FILEEXISTS(\"go.txt\") = 0\n  YIELD\nLOOP\n"
      "INPUT \"> \"; b$\n"
      "INPUT \"> \"; c$\n"
      "SAVETEXT \"typed.txt\", a$ + \"|\" + b$ + \"|\" + c$\n" +
      std::string(kLoop));
  ASSERT_TRUE(player->started());
  auto prompt = wait_for(*player, [](const Shot& s) { return count_colour(s, kWhiteText, 0, 0, 16, 10) > 4; });
  ASSERT_TRUE(prompt) << "no prompt; stderr:\n" << player->err();
  ASSERT_TRUE(xdotool({"search", "--sync", "--onlyvisible", "--name", ".*", "windowfocus", "--sync"}));
  ASSERT_TRUE(xdotool({"type", "--delay", "20", "go"}));
  ASSERT_TRUE(xdotool({"key", "Return"}));
  std::string long_line;
  for (int i = 0; i < 40; ++i) long_line += "abcdefghij";
  ASSERT_TRUE(xdotool({"type", "--delay", "4", long_line}));
  ASSERT_TRUE(xdotool({"key", "Return"}));
  ASSERT_TRUE(xdotool({"type", "--delay", "4", "second"}));
  ASSERT_TRUE(xdotool({"key", "Return"}));
  std::ofstream(dir_->path() / "go.txt") << "go";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(dir_->path() / "typed.txt") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(testing::slurp(dir_->path() / "typed.txt"), "go|" + long_line + "|second") << player->err();
}

TEST_F(TextWindow, ClosingTheWindowDuringInputEndsThePlayer) {
  auto player = start("SCREEN 640, 480\nINPUT \"? \"; A$\nSAVETEXT \"reached.txt\", A$\n");
  ASSERT_TRUE(player->started());
  auto prompt = wait_for(*player, [](const Shot& s) { return count_colour(s, kWhiteText, 0, 0, 16, 10) > 4; });
  ASSERT_TRUE(prompt) << player->err();
  ASSERT_TRUE(request_window_close(640, 480));
  const auto code = player->wait_for(std::chrono::seconds(10));
  ASSERT_TRUE(code) << "the player did not end; stderr:\n" << player->err();
  EXPECT_EQ(*code, 0) << player->err();
  EXPECT_FALSE(fs::exists(dir_->path() / "reached.txt"));
  EXPECT_EQ(player->err().find("Program exited with code"), std::string::npos) << player->err();
}

TEST_F(TextWindow, GameFontsFromTheGameFolderDraw) {
  auto [ttf_begin, ttf_end] = blob("liberation_serif_bold");
  auto [woff_begin, woff_end] = blob("bangers");
  ASSERT_TRUE(ttf_begin && woff_begin);
  write_game_file("serif.ttf", ttf_begin, ttf_end);
  write_game_file("bangers.woff2", woff_begin, woff_end);
  auto player = start(std::string("SCREEN 640, 480\n"
                                  "LOADFONT \"serif.ttf\", \"My Serif\"\n"
                                  "LOADFONT \"bangers.woff2\", \"My Bangers\"\n"
                                  "SETFONT \"My Serif\", 40\n"
                                  "GPRINT \"Serif\"\n"
                                  "LOCATE 5, 1\n"
                                  "SETFONT \"My Bangers\", 40\n"
                                  "GPRINT \"Bangers\"\n") +
                      kLoop);
  ASSERT_TRUE(player->started());
  auto shot = wait_for(*player, [](const Shot& s) {
    return count_colour(s, kWhiteText, 0, 0, 300, 50) > 100 && count_colour(s, kWhiteText, 0, 200, 300, 260) > 100;
  });
  ASSERT_TRUE(shot) << "the game fonts did not draw; stderr:\n" << player->err();
  EXPECT_EQ(player->err().find("runtime_error"), std::string::npos) << player->err();
}

// Whether the shot shows `text` as the default font draws it (size 8, white) with its top-left corner
// at (x, y), and nothing else in the cells around it.
::testing::AssertionResult shows_text(const Shot& shot, const std::string& text, int x, int y) {
  static gfx::TextRenderer renderer(gfx::TextRenderer::Diagnostics::Silent);
  const auto white = gfx::pack_rgba(gfx::default_palette()[15]);
  auto img = renderer.render_text(text, "IBM EGA 8x8", 8.0f, white, std::nullopt);
  if (!img) return ::testing::AssertionFailure() << "no image of " << text;
  for (std::uint32_t r = 0; r < 10; ++r)
    for (std::uint32_t c = 0; c < img->width + 8; ++c) {
      Rgb want = kBlack;
      if (c < img->width && r < img->height) {
        const std::uint8_t* p = &img->rgba[(r * img->width + c) * 4];
        if (p[3] == 255) want = Rgb{p[0], p[1], p[2]};
      }
      const int sx = x + static_cast<int>(c), sy = y + static_cast<int>(r);
      if (sx >= shot.width || sy >= shot.height) continue;
      if (shot.at(sx, sy) != want)
        return ::testing::AssertionFailure() << text << " differs at " << sx << "," << sy;
    }
  return ::testing::AssertionSuccess();
}

// A game without SCREEN prints on the 640 x 480 screen every run opens: each PRINT is a line of its
// own, across the screen (not one character a line).
TEST_F(TextWindow, WithoutScreenEachPrintIsOneLine) {
  auto player = start(std::string("PRINT \"hello\"\nPRINT \"world\"\n") + kLoop);
  ASSERT_TRUE(player->started());
  auto shot =
      wait_for(*player, [](const Shot& s) { return count_colour(s, kWhiteText, 0, 10, 40, 20) > 10; });
  ASSERT_TRUE(shot) << "no second line appeared; stderr:\n" << player->err();
  keep_shot(*shot, "no_screen_hello_world");
  EXPECT_TRUE(shows_text(*shot, "hello", 0, 0));
  EXPECT_TRUE(shows_text(*shot, "world", 0, 10));
  EXPECT_EQ(count_colour(*shot, kWhiteText, 0, 20, 640, 480), 0);
}

// SCREEN TEXT 40, 12 opens a window of 40 x 12 cells of 8 x 10 pixels: all twelve rows show, the
// last one to its bottom and right edges.
TEST_F(TextWindow, ScreenTextShowsAllItsRows) {
  auto player = start(std::string("SCREEN TEXT 40, 12\n"
                                  "FOR I = 1 TO 11\n  PRINT \"ROW\" + STR$(I)\nNEXT\n"
                                  "PRINT STRING$(40, \"#\");\n") +
                      kLoop);
  ASSERT_TRUE(player->started());
  auto shot = wait_for(
      *player, [](const Shot& s) { return count_colour(s, kWhiteText, 0, 110, 8, 120) > 4; },
      std::chrono::seconds(60), 320, 120);
  ASSERT_TRUE(shot) << "the twelfth row did not show; stderr:\n" << player->err();
  keep_shot(*shot, "screen_text_40x12");
  for (int row = 0; row < 11; ++row)
    EXPECT_TRUE(shows_text(*shot, "ROW" + std::to_string(row + 1), 0, row * 10)) << "row " << row + 1;
  EXPECT_TRUE(shows_text(*shot, std::string(40, '#'), 0, 110));
  EXPECT_GT(count_colour(*shot, kWhiteText, 312, 110, 320, 120), 4);
}

// In VT323 at size 20 a line of 73 characters fits the 640-pixel screen: the next PRINT goes on the
// very next line (25 pixels lower), with no blank line between.
TEST_F(TextWindow, ALineThatFitsInANarrowFontTakesOneLine) {
  {
    gfx::TextRenderer measure(gfx::TextRenderer::Diagnostics::Silent);
    ASSERT_LE(measure.text_width(std::string(73, 'M'), "VT323", 20.0f, 0.6f), 640u)
        << "the line does not fit in one line of this font";
  }
  auto player = start(std::string("SCREEN 640, 480\nSETFONT \"VT323\", 20\n"
                                  "PRINT STRING$(73, \"M\")\nCOLOR 14\nPRINT \"MMMM\"\n") +
                      kLoop);
  ASSERT_TRUE(player->started());
  auto shot =
      wait_for(*player, [](const Shot& s) { return count_colour(s, kYellowText, 0, 0, 640, 480) > 20; });
  ASSERT_TRUE(shot) << "the second line did not show; stderr:\n" << player->err();
  keep_shot(*shot, "vt323_73_characters");
  EXPECT_GT(count_colour(*shot, kWhiteText, 560, 0, 640, 25), 20) << "the first line does not reach its end";
  EXPECT_EQ(count_colour(*shot, kWhiteText, 0, 25, 640, 480), 0) << "the first line wrapped";
  EXPECT_GT(count_colour(*shot, kYellowText, 0, 25, 60, 50), 20);
  EXPECT_EQ(count_colour(*shot, kYellowText, 0, 50, 640, 480), 0);
}

// The real splash through the real interpreter and engine: its typed credit line shows in the window
// and it runs to its end before the game starts. A game that opens no screen of its own after the
// splash then reads the splash's screen size. (One player start for both: the splash is seconds long.)
TEST_F(TextWindow, TheSplashTypesItsCreditsRunsToItsEndAndLeavesItsScreenSize) {
  auto player =
      start(std::string("SAVETEXT \"size.txt\", STR$(SCREENWIDTH) + \"x\" + STR$(SCREENHEIGHT)\n") + kLoop,
            /*splash=*/true);
  ASSERT_TRUE(player->started());
  constexpr Rgb kGrey{170, 170, 170};  // palette 7
  bool credits_shown = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (player->err().find("[tivraplayer] Splash complete, starting game") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    if (auto shot = window_shot(640, 480); shot && count_colour(*shot, kGrey, 0, 0, 300, 25) > 150)
      credits_shown = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_NE(player->err().find("[tivraplayer] Splash complete, starting game"), std::string::npos) << player->err();
  EXPECT_TRUE(credits_shown) << "the credit line never showed";
  const auto written = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(dir_->path() / "size.txt") && std::chrono::steady_clock::now() < written)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(testing::slurp(dir_->path() / "size.txt"), "640x480") << player->err();
  const std::string err = player->err();
  EXPECT_EQ(err.find("runtime_error"), std::string::npos) << err;
  EXPECT_EQ(err.find("Program exited with code"), std::string::npos) << err;
}

// A title that zooms, a frame at each size: the glyphs of every size drawn once were all kept
// (some 2 GB from size 8 to 1000); the glyph cache keeps its budget and the player stays small.
TEST_F(TextWindow, AZoomingTitleKeepsThePlayerSmall) {
#if ZV_ASAN
  GTEST_SKIP() << "the sanitizer's allocator keeps freed memory in quarantine";
#endif
  auto player = start(std::string("SCREEN 640, 480\n"
                                  "FOR s = 8 TO 1000 STEP 4\n"
                                  "  CLS\n"
                                  "  SETFONT \"Liberation Sans\", s\n"
                                  "  LOCATE 1, 1\n"
                                  "  PRINT \"GAME OVER\"\n"
                                  "  YIELD\n"
                                  "NEXT\n"
                                  "CLS 2\n") +
                      kLoop);
  ASSERT_TRUE(player->started());
  constexpr Rgb kPalGreen{0, 170, 0};
  auto done = wait_for(
      *player, [&](const Shot& s) { return s.at(5, 5) == kPalGreen; }, std::chrono::seconds(120));
  ASSERT_TRUE(done) << "the zoom did not finish; stderr:\n" << player->err();
  const long peak = testing::peak_rss_kib(player->pid());
  ASSERT_GT(peak, 0);
  std::printf("[ figures ] zooming title: peak %ld KiB\n", peak);
  EXPECT_LT(peak, 400 * 1024) << "peak resident memory " << peak << " KiB";
}

}  // namespace
}  // namespace zv::player
