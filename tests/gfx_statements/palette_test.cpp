// Palette colours: the default palette, colour texts of palette files, default.tvp and SCENE's restore.
#include "interpreter/palette.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "fake_engine.h"
#include "interpreter/graphics_bus.h"
#include "interpreter/palette_files.h"

namespace zv::gfx_statements::bus_testing {
namespace {

using interpreter::parse_colour_text;

TEST(PaletteColours, DefaultPalette) {
  // Colours are packed as 0xAARRGGBB, with every expected entry opaque.
  const auto& p = interpreter::default_palette_colours();
  struct Case {
    int index;
    std::uint32_t colour;
  };
  // The samples sit at the edges of three ranges. Entries 0 to 15 are the classic sixteen, with 6
  // as brown (AA5500), not dark yellow. From 16 the index is 16 + 36r + 6g + b with steps 0 to 5,
  // so 196 is r = 5, pure red, and 17 is b = 1, whose level is 5F. From 232 the greys are 8 + 10 *
  // (index - 232), so 255 gives 238, which is EE.
  for (const auto& c : std::vector<Case>{{0, 0xFF000000},
                                         {1, 0xFF0000AA},
                                         {6, 0xFFAA5500},
                                         {15, 0xFFFFFFFF},
                                         {16, 0xFF000000},
                                         {17, 0xFF00005F},
                                         {21, 0xFF0000FF},
                                         {196, 0xFFFF0000},
                                         {231, 0xFFFFFFFF},
                                         {232, 0xFF080808},
                                         {233, 0xFF121212},
                                         {255, 0xFFEEEEEE}})
    EXPECT_EQ(p[c.index], c.colour) << "index " << c.index;
}

// A colour text never fails: what cannot be read as a whole becomes opaque black, while an
// unreadable part falls back on its own, a colour part to 0 and alpha to FF.
TEST(PaletteColours, ColourTexts) {
  struct Case {
    std::string text;
    std::uint32_t colour;
  };
  // Alpha comes last in the text but lands in the top byte, so #FF000080 gives 80FF0000. In rgba
  // an alpha with a point is a fraction, clamped to 0..1 and rounded (0.5 * 255 = 127.5, so 80),
  // while a plain 128 is taken as the byte itself. An rgb part out of range, such as 300 or -5,
  // counts as 0 and is not clamped to 255. Extra parts and a missing closing bracket are
  // tolerated; too few parts are not.
  for (const auto& c : std::vector<Case>{
           {"#abc", 0xFFAABBCC},
           {"#F80", 0xFFFF8800},
           {"#12345", 0xFF000000},
           {"#123456", 0xFF123456},
           {"#FF000080", 0x80FF0000},
           {"#FF0000ZZ", 0xFFFF0000},
           {"#GG0000", 0xFF000000},
           {"#+F0000", 0xFF0F0000},
           {"#", 0xFF000000},
           {"", 0xFF000000},
           {"red", 0xFF000000},
           {"#ééé", 0xFF000000},
           {"rgba(255, 0, 0, 0.5)", 0x80FF0000},
           {"rgba(255, 0, 0, 128)", 0x80FF0000},
           {"rgba(255, 0, 0, 1.5)", 0xFFFF0000},
           {"rgba(255, 0, 0, -0.5)", 0x00FF0000},
           {"rgba(255, 0, 0, x)", 0xFFFF0000},
           {"rgba(255, 0, 0, 1.x)", 0xFFFF0000},
           {"rgba(1, 2, 3, )", 0xFF010203},
           {"rgba(255, 0, 0)", 0xFF000000},
           {"rgb(300, 20, 30)", 0xFF00141E},
           {"rgb( +10 ,-5, 7, 99)", 0xFF0A0007},
           {"rgb(1, 2, 3", 0xFF010203},
           {"rgb(1, 2)", 0xFF000000},
           {"RGB(1, 2, 3)", 0xFF000000},
       })
    EXPECT_EQ(parse_colour_text(c.text), c.colour) << c.text;
  // A JSON value that is not a string is not taken as a packed colour: 255 gives opaque black, not
  // blue.
  EXPECT_EQ(interpreter::palette_file_colour(nlohmann::json(255)), 0xFF000000u);
}

TEST(PaletteColours, SetEntryWrapsAndRestoreReportsChanges) {
  interpreter::Palette p(interpreter::default_palette_colours());
  const auto saved = p.snapshot();
  // The index wraps modulo 256, so 256 lands on entry 0.
  p.set_entry(256, 0x11223344);
  EXPECT_EQ(p.entry(0), 0x11223344u);
  p.set_entry(5, 0x01020304);
  p.set_entry(9, 0x01020304);
  // Entry 9 holds its saved colour again, so restore leaves it out: it compares values and does
  // not remember writes. The changed indices come back in ascending order.
  p.set_entry(9, saved[9]);
  EXPECT_EQ(p.restore(saved), (std::vector<std::uint8_t>{0, 5}));
  EXPECT_EQ(p.snapshot(), saved);
}

class PaletteFiles : public EngineProgramTest {
 protected:
  // The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
  // closed before a program runs.
  void write(const std::string& name, const std::string& text) { std::ofstream(game_ / name) << text; }
};

TEST_F(PaletteFiles, ColoursArrayIsAppliedEntryByEntry) {
  auto [end, main] = core::GfxChannel::create();
  FakeEngine engine(std::move(main));
  interpreter::GraphicsBus bus(std::move(end));
  interpreter::Palette palette(interpreter::default_palette_colours());
  // The raw string needs the j delimiter, because the )" that ends the rgb text would otherwise
  // close it.
  ASSERT_TRUE(
      interpreter::apply_palette_json(palette, bus, R"j({"colors": ["#102030", 255, "rgb(1,2,3)"]})j").ok());
  nlohmann::json many = nlohmann::json::array();
  // More colours than the palette has entries: since set_entry wraps, using all 300 would write
  // entries 0 to 43 a second time.
  for (int i = 0; i < 300; ++i) many.push_back("#010101");
  ASSERT_TRUE(interpreter::apply_palette_json(palette, bus, nlohmann::json{{"colors", many}}.dump()).ok());
  engine.stop();
  auto sets = only<GfxCommand::SetPalette>(engine.traffic());
  // Three from the first array, then 256 from the second; the 44 colours past the end are dropped.
  ASSERT_EQ(sets.size(), 3u + 256u);
  EXPECT_EQ(std::tie(sets[0].index, sets[0].r, sets[0].g, sets[0].b, sets[0].a),
            std::tuple(std::uint8_t{0}, std::uint8_t{0x10}, std::uint8_t{0x20}, std::uint8_t{0x30},
                       std::uint8_t{255}));
  // The number 255 in second place still uses up its entry and sets it to opaque black, replacing
  // the default blue, so later colours keep their positions.
  EXPECT_EQ(std::tie(sets[1].r, sets[1].g, sets[1].b, sets[1].a),
            std::tuple(std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{255}));
  EXPECT_EQ(sets.back().index, 255);
  EXPECT_EQ(palette.entry(255), 0xFF010101u);
}

TEST_F(PaletteFiles, Errors) {
  // No channel is needed, since each case fails before a colour is applied.
  interpreter::GraphicsBus bus(nullptr);
  interpreter::Palette palette(interpreter::default_palette_colours());
  const builtins::FileSystemRef fs = std::make_shared<builtins::SandboxFs>(game_);
  struct Case {
    std::string text, error;
  };
  // The key must be spelled "colors", its value must be an array, and the top level must be an
  // object.
  for (const auto& c : std::vector<Case>{
           {R"({"colours": []})", "Palette file must have a 'colors' array"},
           {R"({"colors": "#fff"})", "Palette file must have a 'colors' array"},
           {R"(["#fff"])", "Palette file must have a 'colors' array"},
       }) {
    auto st = interpreter::apply_palette_json(palette, bus, c.text);
    ASSERT_FALSE(st.ok()) << c.text;
    EXPECT_EQ(st.error(), c.error);
  }
  auto bad = interpreter::apply_palette_json(palette, bus, "{not json");
  ASSERT_FALSE(bad.ok());
  // Only the prefix is compared, because the rest is the parser's own wording.
  EXPECT_TRUE(bad.error().starts_with("Failed to parse palette JSON: ")) << bad.error();
  auto missing = interpreter::load_palette_file(palette, bus, fs, "nope.tvp");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().starts_with("Failed to read palette file 'nope.tvp': ")) << missing.error();
  // Checked once after all the failures, so a partial change by any one of them would show here.
  EXPECT_EQ(palette.snapshot(), interpreter::default_palette_colours()) << "failures change nothing";
}

TEST_F(PaletteFiles, DefaultTvpIsLoadedAfterEachWindow) {
  write("default.tvp", R"({"colors": ["#FF0000", "#00FF00"]})");
  auto r = run("PALETTE 1, 1, 2, 3\nSCREEN 320, 200\n");
  EXPECT_TRUE(r.errors.empty());
  auto sets = only<GfxCommand::SetPalette>(r.traffic);
  // Default screen: entries 0 and 1; PALETTE 1; SCREEN: entries 0 and 1 again, over the program's colour.
  ASSERT_EQ(sets.size(), 5u);
  // Index 2 is the program's own PALETTE, after the two entries of the first load.
  EXPECT_EQ(sets[2].index, 1);
  EXPECT_EQ(sets[2].r, 1);
  EXPECT_EQ(std::tie(sets[4].index, sets[4].r, sets[4].g),
            std::tuple(std::uint8_t{1}, std::uint8_t{0}, std::uint8_t{255}));
}

// A default.tvp that cannot be a palette only warns, quickly and without taking memory for it: it
// is read as every JSON file of a game is, bounded in size, depth and what its values take.
TEST_F(PaletteFiles, BrokenDefaultTvpOnlyWarns) {
  // A sibling of the game folder, not a child, so that the link made below really leads out of it.
  const TempDir outside = TempDir::create("zv-outside-").value();
  const struct {
    const char* what;
    std::function<void()> make;
    std::string warning;  // empty: no warning, and no palette either
  } cases[] = {
      {"not JSON", [&] { write("default.tvp", "this is not json"); }, "Failed to parse palette JSON: "},
      {"past its size",
       [&] {
         write("default.tvp", "");
         // Resizing needs an existing file, hence the empty write before it. The result is 100 *
         // 2^20 bytes, a hundred times the limit.
         std::filesystem::resize_file(game_ / "default.tvp", std::uint64_t{100} << 20);
       },
       "Failed to read palette file 'default.tvp': the file is larger than 1 MiB"},
      {"nested too deep",
       [&] { write("default.tvp", std::string(2000, '[') + std::string(2000, ']')); },
       "Failed to parse palette JSON: it nests deeper than 1000 levels"},
      {"a link out of the game folder",
       [&] {
         // The link's target is a valid palette, so following the link would show up as SetPalette
         // commands.
         std::ofstream(outside.path() / "palette.tvp") << R"({"colors": ["#FF0000"]})";
         std::filesystem::create_symlink(outside.path() / "palette.tvp", game_ / "default.tvp");
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous case's file must go first: create_symlink throws if the path already exists.
    std::filesystem::remove(game_ / "default.tvp");
    c.make();
    ::testing::internal::CaptureStderr();
    auto r = run("SCREEN 320, 200\nPSET (1, 1)\n");
    // This also ends the capture, which must happen before the next case starts one, as only one
    // can be active.
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(r.errors.empty());
    // The link is treated like an absent file, so the name default.tvp must not appear in the
    // output at all.
    if (c.warning.empty())
      EXPECT_EQ(err.find("default.tvp"), std::string::npos) << err;
    else
      EXPECT_NE(err.find("[GraphicsBus] Warning: Failed to load default.tvp: " + c.warning), std::string::npos) << err;
    EXPECT_TRUE(only<GfxCommand::SetPalette>(r.traffic).empty());
    // The point still arrives, so the program carries on after a failed load.
    EXPECT_EQ(only<GfxCommand::Pset>(r.traffic).size(), 1u);
  }
}

TEST_F(PaletteFiles, RestoreSendsOnlyChangedEntries) {
  auto [end, main] = core::GfxChannel::create();
  FakeEngine engine(std::move(main));
  interpreter::GraphicsBus bus(std::move(end));
  interpreter::Palette palette(interpreter::default_palette_colours());
  const auto saved = palette.snapshot();
  palette.set_entry(5, 0x12345678);
  palette.set_entry(6, 0x12345678);
  // Entry 6 is back at its saved colour, so only entry 5 differs when the restore compares.
  palette.set_entry(6, saved[6]);
  interpreter::restore_palette(palette, bus, saved);
  engine.stop();
  auto sets = only<GfxCommand::SetPalette>(engine.traffic());
  ASSERT_EQ(sets.size(), 1u);
  // The command carries the restored default, AA00AA and opaque, not the 12345678 that the entry
  // held before.
  EXPECT_EQ(std::tie(sets[0].index, sets[0].r, sets[0].g, sets[0].b, sets[0].a),
            std::tuple(std::uint8_t{5}, std::uint8_t{0xAA}, std::uint8_t{0x00}, std::uint8_t{0xAA},
                       std::uint8_t{0xFF}));
}

}  // namespace
}  // namespace zv::gfx_statements::bus_testing
