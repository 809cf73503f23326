// The commands each drawing statement sends, checked against a fake engine.
#include <gtest/gtest.h>

#include <cmath>

#include "fake_engine.h"

namespace zv::gfx_statements::bus_testing {
namespace {

using Names = std::vector<std::string>;

// Adds nothing to EngineProgramTest. The separate name gives these tests a suite of their own, so
// a gtest filter such as DrawingStatements.* selects them.
class DrawingStatements : public EngineProgramTest {};

TEST_F(DrawingStatements, PsetConvertsPointAndColour) {
  struct Case {
    std::string source;
    std::int32_t x, y, colour;
  };
  for (const auto& c : std::vector<Case>{
           {"PSET (10.7, -3.2)", 10, -3, 15},
           {"PSET (1000000000000.0, -1000000000000.0), 4", 2147483647, -2147483647 - 1, 4},
           {"PSET \"a\"", 0, 0, 15},
           {"PSET (1, 2), 4294967311 \\ 1", 1, 2, 15},
           {"PSET (1, 2), 4294967311", 1, 2, 2147483647},
           {"PSET (1, 2), \"red\"", 1, 2, 0},
           {"PSET (1, 2), -1.9", 1, 2, -1},
       }) {
    auto r = run(c.source);
    EXPECT_TRUE(r.errors.empty()) << c.source;
    auto psets = only<GfxCommand::Pset>(r.traffic);
    // ASSERT rather than EXPECT, because psets[0] below would read past the end of an empty
    // vector.
    ASSERT_EQ(psets.size(), 1u) << c.source;
    EXPECT_EQ(psets[0].x, c.x) << c.source;
    EXPECT_EQ(psets[0].y, c.y) << c.source;
    EXPECT_EQ(psets[0].color, c.colour) << c.source;
    EXPECT_EQ(psets[0].layer, std::optional<std::uint8_t>(0)) << c.source;
  }
}

// Three BEGIN or END FRAME lines around the middle statements must not reach the engine as extra
// brackets. The first PSET stands outside any frame and gets a pair of its own; the other three
// share the outer BEGIN FRAME's pair.
TEST_F(DrawingStatements, AutomaticFrameWrapsEachStatementOutsideAnOpenFrame) {
  auto r =
      run("PSET (1, 1)\nBEGIN FRAME\nPSET (2, 2)\nBEGIN FRAME\nPSET (3, 3)\nEND FRAME\nPSET (4, 4)\n"
          "END FRAME\n");
  EXPECT_TRUE(r.errors.empty());
  // The nested BEGIN FRAME and its END FRAME send nothing, so PSET (4, 4) is still inside the
  // outer frame and gets no pair of its own.
  EXPECT_EQ(names(r.traffic),
            (Names{"BeginFrame", "Pset", "EndFrame", "BeginFrame", "Pset", "Pset", "Pset", "EndFrame"}));
}

TEST_F(DrawingStatements, EndFrameWithoutFrameEndsTheProgram) {
  auto r = run("END FRAME\nPSET (1, 1)\n");
  ASSERT_EQ(r.errors.size(), 1u);
  // The message is made of the statement's name and the reason, and the keyword field repeats the
  // name on its own.
  EXPECT_EQ(r.errors[0].message, "Graphics error in END FRAME: Not in a frame");
  EXPECT_EQ(r.errors[0].keyword, std::optional<std::string>("END FRAME"));
  // No Pset shows that the program stopped at the error, and no EndFrame shows that the unmatched
  // END FRAME was refused before it reached the engine.
  EXPECT_TRUE(only<GfxCommand::Pset>(r.traffic).empty());
  EXPECT_TRUE(only<GfxCommand::EndFrame>(r.traffic).empty());
}

// A runtime error in a drawing statement's arguments resets the screen and is the last thing sent: the
// statement draws nothing after the reset (no stray pixel), and the error is reported once.
TEST_F(DrawingStatements, RuntimeErrorInTheArgumentsDrawsNothingAfterTheReset) {
  // The failing division sits in the sole point of PSET and then in the second endpoint of LINE,
  // where the first endpoint has already been dealt with and still must not lead to any output.
  for (const char* statement :
       {"PSET (1 / 0, 10)", "LINE (0, 0)-(1 / 0, 5), 15", "LINE (u.v, 0)-(1 / 0, 5), 15"}) {
    SCOPED_TRACE(statement);
    auto r = run(std::string("PSET (5, 5)\n") + statement + "\nPSET (6, 6)\n");
    // The one frame belongs to PSET (5, 5). The failing statement does not even send its automatic
    // BeginFrame, and PSET (6, 6) is not reached.
    EXPECT_EQ(names(r.traffic), (Names{"BeginFrame", "Pset", "EndFrame", "ResetAllLayers"}));
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0].line, 2u);
    EXPECT_EQ(r.exits, 1u);
  }
}

// Inside an open frame the same holds: nothing of the failing statement follows the reset.
TEST_F(DrawingStatements, RuntimeErrorInsideAFrameDrawsNothingAfterTheReset) {
  auto r = run("BEGIN FRAME\nPSET (5, 5)\nPSET (1 / 0, 10)\nEND FRAME\n");
  // No EndFrame follows the reset, although BEGIN FRAME was sent: after a runtime error the reset
  // is the last command, unlike a program that simply runs out with a frame open.
  EXPECT_EQ(names(r.traffic), (Names{"BeginFrame", "Pset", "ResetAllLayers"}));
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].message, "Division by zero");
}

// The inner END FRAME ends no frame; the bracket still open when the program ends is closed by its
// end, without showing the half-drawn frame.
TEST_F(DrawingStatements, BeginFrameHeldOpenIsClosedUnshownByTheProgramsEnd) {
  auto r = run("BEGIN FRAME\nBEGIN FRAME\nPSET (1, 1)\nEND FRAME\n");
  EXPECT_EQ(names(r.traffic), (Names{"BeginFrame", "Pset", "EndFrame"}));
  const auto ends = only<GfxCommand::EndFrame>(r.traffic);
  ASSERT_EQ(ends.size(), 1u);
  // The abandoned flag is what tells this closing EndFrame from one that shows the finished frame.
  // Without it the engine would receive the same three commands as for a complete frame.
  EXPECT_TRUE(ends[0].abandoned);
}

TEST_F(DrawingStatements, LineStylesAndEndpoints) {
  auto r =
      run("LINE (1, 2)-(3, 4), 15\nLINE (1, 2)-(3, 4), 5, B\nLINE (1, 2)-(3, 4), 4, BF\nLINE (9, 9), 3\n");
  auto lines = only<GfxCommand::Line>(r.traffic);
  ASSERT_EQ(lines.size(), 4u);
  // Comparing the coordinates as one tuple makes a failure print all four together.
  EXPECT_EQ(std::tie(lines[0].x1, lines[0].y1, lines[0].x2, lines[0].y2), std::tuple(1, 2, 3, 4));
  EXPECT_EQ(lines[0].color, 15);
  EXPECT_FALSE(lines[0].is_box);
  // fill is an optional colour, so this checks that none was sent at all, which differs from a
  // fill with colour 0.
  EXPECT_FALSE(lines[0].fill);
  EXPECT_TRUE(lines[1].is_box);
  EXPECT_FALSE(lines[1].fill);
  EXPECT_TRUE(lines[2].is_box);
  // BF has no colour argument of its own for the inside: the line colour 4 is sent again as the
  // fill.
  EXPECT_EQ(lines[2].fill, std::optional<std::int32_t>(4));
  // A single point instead of a range draws from and to the origin.
  EXPECT_EQ(std::tie(lines[3].x1, lines[3].y1, lines[3].x2, lines[3].y2), std::tuple(0, 0, 0, 0));
  EXPECT_EQ(lines[3].color, 3);
}

TEST_F(DrawingStatements, CircleAndPreset) {
  // The arguments after the centre are radius, colour and fill. The third circle gives a plain
  // number where the point belongs, which puts its centre at (0, 0), and its radius 20.9 is cut to
  // 20.
  auto r = run("CIRCLE (100, 100), 20\nCIRCLE (100, 100), 20, 4, 4\nCIRCLE 5, 20.9, 1\nPRESET (5, 5)\n");
  auto circles = only<GfxCommand::Circle>(r.traffic);
  ASSERT_EQ(circles.size(), 3u);
  EXPECT_EQ(std::tie(circles[0].x, circles[0].y, circles[0].radius, circles[0].color),
            std::tuple(100, 100, 20, 15));
  EXPECT_FALSE(circles[0].fill);
  EXPECT_EQ(circles[1].fill, std::optional<std::int32_t>(4));
  EXPECT_EQ(std::tie(circles[2].x, circles[2].y, circles[2].radius), std::tuple(0, 0, 20));
  auto psets = only<GfxCommand::Pset>(r.traffic);
  ASSERT_EQ(psets.size(), 1u);
  // PRESET has no command of its own; it goes out as a Pset with colour -1.
  EXPECT_EQ(psets[0].color, -1);
}

TEST_F(DrawingStatements, PaletteStoresAndSendsTheColour) {
  struct Case {
    std::string source;
    std::uint8_t index, r, g, b, a;
  };
  // One number holds the colour as alpha, red, green and blue bytes from the top: 2148540464 is
  // 0x80102030. An alpha byte of 0 is sent as 255, so plain RGB such as 16711680 (0xFF0000) comes
  // out opaque. Separate components keep their low 8 bits, so 300 becomes 300 - 256 = 44. A string
  // counts as 0, for the index as for a colour.
  for (const auto& c : std::vector<Case>{
           {"PALETTE 5, 16711680", 5, 255, 0, 0, 255},
           {"PALETTE 5, 2148540464", 5, 0x10, 0x20, 0x30, 0x80},
           {"PALETTE 5, 300, 0, 0", 5, 44, 0, 0, 255},
           {"PALETTE 7, 1, 2, 3, 4", 7, 1, 2, 3, 4},
           {"PALETTE 2.9, \"x\"", 2, 0, 0, 0, 255},
           {"PALETTE \"x\", 1, 2, 3", 0, 1, 2, 3, 255},
       }) {
    auto r = run(c.source);
    EXPECT_TRUE(r.errors.empty()) << c.source << ": " << (r.errors.empty() ? "" : r.errors[0].message);
    auto sets = only<GfxCommand::SetPalette>(r.traffic);
    ASSERT_EQ(sets.size(), 1u) << c.source;
    EXPECT_EQ(std::tie(sets[0].index, sets[0].r, sets[0].g, sets[0].b, sets[0].a),
              std::tie(c.index, c.r, c.g, c.b, c.a))
        << c.source;
    // Comparing the whole list, not just the SetPalette entries, is what proves that no BeginFrame
    // or EndFrame surrounds it.
    EXPECT_EQ(names(r.traffic), Names{"SetPalette"}) << "no frame around PALETTE";
  }
}

TEST_F(DrawingStatements, PaletteErrors) {
  struct Case {
    std::string source, message;
    std::optional<std::string> hint;
  };
  // The index is checked and refused outside 0 to 255, whereas a component of 300 is accepted and
  // wrapped. In the third case the first number is the index, which leaves two components, a count
  // that fits none of the accepted forms. That case is the one that carries a hint.
  for (const auto& c : std::vector<Case>{
           {"PALETTE 256, 1, 2, 3", "Index must be 0-255, got 256", std::nullopt},
           {"PALETTE -1, 1", "Index must be 0-255, got -1", std::nullopt},
           {"PALETTE 1, 2, 3", "Expected 1, 3, or 4 color components, got 2",
            "Use PALETTE index, r, g, b (each 0 to 255), PALETTE index, r, g, b, alpha, or PALETTE index, "
            "rgb "
            "(one number: red * 65536 + green * 256 + blue)"},
       }) {
    auto r = run(c.source);
    ASSERT_EQ(r.errors.size(), 1u) << c.source;
    EXPECT_EQ(r.errors[0].message, c.message);
    EXPECT_EQ(r.errors[0].keyword, std::optional<std::string>("PALETTE"));
    EXPECT_EQ(r.errors[0].hint, c.hint);
    // A rejected PALETTE must leave the engine's palette alone, so the checks have to come before
    // the command is sent.
    EXPECT_TRUE(only<GfxCommand::SetPalette>(r.traffic).empty());
  }
}

// Rounds each coordinate to thousandths so that the tests can compare with ==. Rotation goes
// through sine and cosine, which leave tiny errors in floats: 9.9999990 becomes 10, and a small
// negative remainder becomes -0, which equals 0.
std::vector<std::pair<float, float>> positions(const GfxCommand::Polygon& p) {
  std::vector<std::pair<float, float>> out;
  for (const auto& v : p.vertices)
    out.emplace_back(std::round(v.x * 1000) / 1000, std::round(v.y * 1000) / 1000);
  return out;
}

TEST_F(DrawingStatements, PolygonVertexModifiers) {
  using P = std::vector<std::pair<float, float>>;
  struct Case {
    std::string source;
    P expected;
  };
  // Ends after the colour with no comma, because modifiers are appended to it directly, separated
  // by a space.
  const std::string square = "POLYGON ((0, 0), (10, 0), (10, 10), (0, 10)), 4";
  // Without a given point, ROTATE and SCALE work about the square's centre (5, 5). ROTATE(90)
  // takes (0, 0), which is (-5, -5) from the centre, to (5, -5) from it, hence (10, 0). SCALE(2,
  // 3) takes the same corner to (5 - 10, 5 - 15) = (-5, -10). SCALETO names the final size: 20 by
  // 5 from a 10 by 10 square means factors 2 and 0.5. When one axis has no span, neither axis
  // changes, even though y here runs from 0 to 9.
  for (const auto& c : std::vector<Case>{
           {square, {{0, 0}, {10, 0}, {10, 10}, {0, 10}}},
           {square + " ROTATE(90)", {{10, 0}, {10, 10}, {0, 10}, {0, 0}}},
           {square + " ROTATE(90, 0, 0)", {{0, 0}, {0, 10}, {-10, 10}, {-10, 0}}},
           {square + " SCALE(2, 3)", {{-5, -10}, {15, -10}, {15, 20}, {-5, 20}}},
           {square + " SCALETO(20, 5)", {{-5, 2.5f}, {15, 2.5f}, {15, 7.5f}, {-5, 7.5f}}},
           // Modifiers apply in a fixed order whatever order they are written in.
           {square + " OFFSET(1, 1) SCALE(2, 2)", {{-4, -4}, {16, -4}, {16, 16}, {-4, 16}}},
           {square + " SCALE(2, 2) OFFSET(1, 1)", {{-4, -4}, {16, -4}, {16, 16}, {-4, 16}}},
           // All vertices share one x: SCALETO has no span to scale.
           {"POLYGON ((3, 0), (3, 5), (3, 9)), 1 SCALETO(10, 10)", {{3, 0}, {3, 5}, {3, 9}}},
           {"POLYGON ((1, 1), (2, 2)), 1", {{1, 1}, {2, 2}}},
       }) {
    auto r = run(c.source);
    EXPECT_TRUE(r.errors.empty()) << c.source;
    auto polys = only<GfxCommand::Polygon>(r.traffic);
    ASSERT_EQ(polys.size(), 1u) << c.source;
    EXPECT_EQ(positions(polys[0]), c.expected) << c.source;
  }
}

TEST_F(DrawingStatements, PolygonTextureCoordinates) {
  // The first polygon gives its texture coordinates as a separate UV list after colour, fill and
  // texture; the second attaches them to a single vertex. Both forms end up in the same optional u
  // and v of each vertex.
  auto r =
      run("POLYGON ((0, 0), (10, 0), (10, 10)), 2, 3, \"tex\", UV((0, 0), (1, 0))\n"
          "POLYGON ((0, 0) UV (5, 6), (10, 0)), 2\n");
  EXPECT_TRUE(r.errors.empty()) << (r.errors.empty() ? "" : r.errors[0].message);
  auto polys = only<GfxCommand::Polygon>(r.traffic);
  ASSERT_EQ(polys.size(), 2u);
  const auto& a = polys[0];
  ASSERT_EQ(a.vertices.size(), 3u);
  EXPECT_EQ(a.vertices[0].u, std::optional<float>(0.0f));
  EXPECT_EQ(a.vertices[1].u, std::optional<float>(1.0f));
  EXPECT_FALSE(a.vertices[2].u) << "a list shorter than the vertices leaves the rest without UV";
  EXPECT_EQ(a.fill, std::optional<std::int32_t>(3));
  EXPECT_EQ(a.texture, std::optional<std::string>("tex"));
  const auto& b = polys[1];
  EXPECT_EQ(b.vertices[0].u, std::optional<float>(5.0f));
  EXPECT_EQ(b.vertices[0].v, std::optional<float>(6.0f));
  // Coordinates written on one vertex do not spread to its neighbours, so the second vertex stays
  // unset rather than 0.
  EXPECT_FALSE(b.vertices[1].u);
}

TEST_F(DrawingStatements, PolygonFromAVariableThatIsNoMutation) {
  auto r = run("POLYGON pts, 15\n");
  ASSERT_EQ(r.errors.size(), 1u);
  // pts has not been assigned, and it reads as an INTEGER. The message shows the name in capitals
  // although the source has it in lower case.
  EXPECT_EQ(r.errors[0].message, "Variable 'PTS' is not a mutation (got INTEGER)");
  EXPECT_EQ(r.errors[0].keyword, std::optional<std::string>("POLYGON"));
  EXPECT_TRUE(only<GfxCommand::Polygon>(r.traffic).empty());
}

TEST_F(DrawingStatements, ClsEffectsAndOptions) {
  auto r =
      run("CLS\nCLS 3 EFFECT(BLOCK) SPEED 2.9\nCLS EFFECT(DISSOLVE)\nCLS -1 EFFECT(\"ripple\")\n"
          "CLS 0 TOIMAGE(\"buf\") EFFECT(WIPEY) SPEED 2\n");
  EXPECT_TRUE(r.errors.empty()) << (r.errors.empty() ? "" : r.errors[0].message);
  auto cls = only<GfxCommand::Cls>(r.traffic);
  ASSERT_EQ(cls.size(), 5u);
  // No colour is different from colour 0 or -1: the field stays empty when CLS names none, and -1
  // is passed on as a value in the fourth command.
  EXPECT_FALSE(cls[0].color);
  EXPECT_EQ(cls[0].effect, 6);
  EXPECT_FALSE(cls[0].speed);
  EXPECT_FALSE(cls[0].custom_shader);
  EXPECT_FALSE(cls[0].target_image);
  EXPECT_EQ(cls[0].layer, std::optional<std::uint8_t>(0));
  EXPECT_EQ(cls[1].color, std::optional<std::int32_t>(3));
  EXPECT_EQ(cls[1].effect, 2);
  EXPECT_EQ(cls[1].speed, std::optional<std::uint32_t>(2));
  EXPECT_EQ(cls[2].effect, 3);
  EXPECT_EQ(cls[3].color, std::optional<std::int32_t>(-1));
  // A quoted effect travels by name in custom_shader, and effect then holds 6, the same number a
  // plain CLS sends. A reader of the command must therefore look at custom_shader to tell the two
  // apart.
  EXPECT_EQ(cls[3].effect, 6);
  EXPECT_EQ(cls[3].custom_shader, std::optional<std::string>("ripple"));
  EXPECT_EQ(cls[4].effect, 5);
  EXPECT_EQ(cls[4].target_image, std::optional<std::string>("buf"));
  // CLS draws, so it gets the automatic frame like PSET does.
  EXPECT_EQ(names(r.traffic).front(), "BeginFrame");
}

class LayerStatements : public EngineProgramTest {};

TEST_F(LayerStatements, CreateLayerConversions) {
  auto r = run("CREATE LAYER 258, -5.0, 10000000000.0\nCREATE LAYER -3.5, -1 \\ 1, 7\n");
  auto layers = only<GfxCommand::CreateLayer>(r.traffic);
  ASSERT_EQ(layers.size(), 2u);
  EXPECT_EQ(layers[0].id, 2);
  EXPECT_EQ(layers[0].width, 0u);
  EXPECT_EQ(layers[0].height, 4294967295u);
  EXPECT_EQ(layers[1].id, 0);
  EXPECT_EQ(layers[1].width, 4294967295u);
  EXPECT_EQ(names(r.traffic), (Names{"CreateLayer", "CreateLayer"})) << "no frame around CREATE LAYER";
}

// CREATE LAYER asks the engine: a layer past the layers' budget ends the game with the engine's reason,
// and the SCENE around it has nothing to take back.
TEST_F(LayerStatements, ALayerTheEngineRefusesEndsTheGameWithItsReason) {
  // The figures agree with each other: 16384 x 4096 is 67108864 pixels, and the budget of
  // 134217728 is exactly two such layers. The lambdas below hold this string by reference, so it
  // has to outlive the run.
  const std::string reason =
      "Cannot create layer 2: no room for another 16384x4096 layer: the layers held take 134217728 of the "
      "134217728 pixels all layers may take (RESET LAYERS gives them back)";
  auto r = run("CREATE LAYER 1, 64, 64\nCREATE LAYER 2, 16384, 4096\nPRINT \"never\"\n", [&](FakeEngine& e) {
    // The reply depends on the command. The window gets the size it asked for, layer 2 is refused,
    // and the rest, layer 1 included, is acknowledged. get returns null for other command types,
    // which is why l is tested before its id.
    e.set_fallback([&](const GfxCommand& c) -> GfxEvent {
      if (const auto* cw = c.get<GfxCommand::CreateWindow>()) return GfxEvent::Ready{cw->width, cw->height, false, std::nullopt};
      if (const auto* l = c.get<GfxCommand::CreateLayer>(); l && l->id == 2)
        return GfxEvent::Error{reason, std::nullopt, std::string("CreateLayer"), std::nullopt};
      return GfxEvent::Ack{};
    });
  });
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].message, "Graphics error in CREATE LAYER: " + reason);
  EXPECT_EQ(r.errors[0].keyword, std::optional<std::string>("CREATE LAYER"));
  EXPECT_EQ(r.errors[0].line, 2u);
  // The PRINT on the third line is there for this check: had the program gone on after the
  // refusal, its text would be in the traffic.
  EXPECT_TRUE(only<GfxCommand::Print>(r.traffic).empty());
}

TEST_F(LayerStatements, SetLayerChoosesTheDrawingTargetAndResetLayersGoesBack) {
  auto r =
      run("SET LAYER 258\nPSET (1, 1)\nSET LAYER 1, ALPHA(0.5), WRAPX ON\nPSET (2, 2)\nRESET LAYERS\n"
          "PSET (3, 3)\n");
  EXPECT_TRUE(r.errors.empty());
  auto psets = only<GfxCommand::Pset>(r.traffic);
  ASSERT_EQ(psets.size(), 3u);
  // The wrapped id must be used in both places. 258 becomes layer 2 in the SetLayer command and
  // also in the drawing that follows; otherwise PSET would aim at a layer other than the one just
  // set.
  EXPECT_EQ(psets[0].layer, std::optional<std::uint8_t>(2));
  EXPECT_EQ(psets[1].layer, std::optional<std::uint8_t>(1));
  EXPECT_EQ(psets[2].layer, std::optional<std::uint8_t>(0));
  auto sets = only<GfxCommand::SetLayer>(r.traffic);
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].id, 2);
  // Options that a SET LAYER does not name stay empty instead of taking a default value, so the
  // engine can tell "not mentioned" from "set to off". The same goes for wrap_y below when WRAPX
  // alone is given.
  EXPECT_FALSE(sets[0].alpha);
  EXPECT_EQ(sets[1].alpha, std::optional<float>(0.5f));
  EXPECT_EQ(sets[1].wrap_x, std::optional<bool>(true));
  EXPECT_FALSE(sets[1].wrap_y);
  EXPECT_EQ(only<GfxCommand::ResetLayers>(r.traffic).size(), 1u);
}

TEST_F(LayerStatements, SetLayerShaderParametersAndFailures) {
  auto r = run("SET LAYER 1 SHADER \"Glow\", @tex = \"noise\", @amount = 0.5\nSET LAYER 1 SHADER NONE\n");
  EXPECT_TRUE(r.errors.empty()) << (r.errors.empty() ? "" : r.errors[0].message);
  auto shaders = only<GfxCommand::SetLayerShader>(r.traffic);
  ASSERT_EQ(shaders.size(), 2u);
  EXPECT_EQ(shaders[0].shader, std::optional<std::string>("Glow"));
  // The type of the value picks the map: a string is an image name, a number is a float parameter.
  // Parameter names lose their @ and are put in capitals, while the shader name "Glow" keeps its
  // spelling. 0.5 is exact in a float, so the maps can be compared directly.
  EXPECT_EQ(shaders[0].image_params, (std::map<std::string, std::string>{{"TEX", "noise"}}));
  EXPECT_EQ(shaders[0].params, (std::map<std::string, float>{{"AMOUNT", 0.5f}}));
  // SHADER NONE still sends a command; the empty shader name is what takes the shader off.
  EXPECT_FALSE(shaders[1].shader);
  EXPECT_TRUE(shaders[1].params.empty());

  auto missing = run("SET LAYER 1 SHADER \"Nope\"\n", [](FakeEngine& e) {
    e.set_fallback([](const GfxCommand& c) -> GfxEvent {
      if (c.is<GfxCommand::SetLayerShader>()) return GfxEvent::Error{"Shader 'Nope' not found", {}, {}, {}};
      return GfxEvent::Ready{};
    });
  });
  ASSERT_EQ(missing.errors.size(), 1u);
  // The engine's text comes through as it is, without the "Graphics error in" prefix that CREATE
  // LAYER puts before it.
  EXPECT_EQ(missing.errors[0].message, "Shader 'Nope' not found");
  EXPECT_EQ(missing.errors[0].keyword, std::optional<std::string>("SET LAYER SHADER"));
  EXPECT_EQ(only<GfxCommand::SetLayer>(missing.traffic).size(), 1u) << "SetLayer goes out before the shader";

  // A reply that is neither success nor an Error is a failure too, and the message names both the
  // command and the event that came back.
  auto failing = run("SET LAYER 1 SHADER \"Bad\"\n", [](FakeEngine& e) {
    e.set_fallback([](const GfxCommand& c) -> GfxEvent {
      if (c.is<GfxCommand::SetLayerShader>()) return GfxEvent::WindowClosed{};
      return GfxEvent::Ready{};
    });
  });
  ASSERT_EQ(failing.errors.size(), 1u);
  EXPECT_EQ(failing.errors[0].message, "Unexpected response to SetLayerShader: WindowClosed");
}

TEST_F(LayerStatements, SetScrollStoresAndSendsInAFrame) {
  auto r = run("SET SCROLL 10, 20\nSET LAYER 3\nSET SCROLL 10.9, -3.2\n");
  EXPECT_TRUE(r.errors.empty());
  auto scrolls = only<GfxCommand::SetScroll>(r.traffic);
  ASSERT_EQ(scrolls.size(), 2u);
  // SET SCROLL names no layer itself; it takes the current drawing target, 0 at the start and 3
  // after SET LAYER 3.
  EXPECT_EQ(std::tie(scrolls[0].layer, scrolls[0].x, scrolls[0].y), std::tuple(std::uint8_t{0}, 10, 20));
  EXPECT_EQ(std::tie(scrolls[1].layer, scrolls[1].x, scrolls[1].y), std::tuple(std::uint8_t{3}, 10, -3));
  EXPECT_EQ(names(r.traffic), (Names{"BeginFrame", "SetScroll", "EndFrame", "SetLayer", "BeginFrame",
                                     "SetScroll", "EndFrame"}));
}

class ScreenStatement : public EngineProgramTest {};

TEST_F(ScreenStatement, ModesSizesAndTitles) {
  struct Case {
    std::string source;
    std::uint32_t width, height;
    float scale_x, scale_y;
    std::string title;
  };
  for (const auto& c : std::vector<Case>{
           {"SCREEN 13", 320, 200, 1, 1, "VavivIror"},
           {"SCREEN 12.7", 640, 480, 1, 1, "VavivIror"},
           {"SCREEN \"big\"", 640, 400, 1, 1, "VavivIror"},
           {"SCREEN 1024, 768, 2", 1024, 768, 1, 1, "2"},
           {"SCREEN 1024, 768, 2, 3", 1024, 768, 2, 3, "VavivIror"},
           {"SCREEN 1024, 768, 2, 3, \"Game\"", 1024, 768, 2, 3, "Game"},
           {"SCREEN -5.0, 300.5", 0, 300, 1, 1, "VavivIror"},
           {"SCREEN -1, 2", 0, 2, 1, 1, "VavivIror"},
           {"SCREEN -1 \\ 1, 2", 4294967295u, 2, 1, 1, "VavivIror"},
       }) {
    auto r = run(c.source);
    EXPECT_TRUE(r.errors.empty()) << c.source;
    auto windows = only<GfxCommand::CreateWindow>(r.traffic);
    // The first window is the 640 x 480 one that opens the run before the program's own
    // statements; the second comes from SCREEN.
    ASSERT_EQ(windows.size(), 2u) << c.source;
    EXPECT_EQ(windows[0].title, "DododIDAVU");
    EXPECT_EQ(std::tie(windows[0].width, windows[0].height), std::tuple(640u, 480u));
    const auto& w = windows[1];
    EXPECT_EQ(std::tie(w.width, w.height), std::tie(c.width, c.height)) << c.source;
    EXPECT_EQ(std::tie(w.scale_x, w.scale_y), std::tie(c.scale_x, c.scale_y)) << c.source;
    EXPECT_EQ(w.title, c.title) << c.source;
    EXPECT_FALSE(w.native);
    EXPECT_FALSE(w.fullscreen);
  }
}

TEST_F(ScreenStatement, NativeAndFailures) {
  auto native = run("SCREEN NATIVE, \"N\"\n");
  auto windows = only<GfxCommand::CreateWindow>(native.traffic);
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_TRUE(windows[1].native);
  // A native window sends 0 by 0 in place of a size, and the argument after NATIVE is the title.
  EXPECT_EQ(std::tie(windows[1].width, windows[1].height), std::tuple(0u, 0u));
  EXPECT_EQ(windows[1].title, "N");

  struct Case {
    std::string source, message;
  };
  // A single -1 is read as a mode and refused, unlike "SCREEN -1, 2", where it is a width and
  // stops at 0.
  for (const auto& c : std::vector<Case>{{"SCREEN 3", "Unknown screen mode 3"},
                                         {"SCREEN -1", "Unknown screen mode -1"},
                                         {"SCREEN 14", "Unknown screen mode 14"}}) {
    auto r = run(c.source);
    ASSERT_EQ(r.errors.size(), 1u) << c.source;
    EXPECT_EQ(r.errors[0].message, c.message);
    EXPECT_EQ(r.errors[0].hint,
              std::optional<std::string>(
                  "Valid modes: 0, 1, 2, 7, 8, 9, 10, 11, 12, 13 or use SCREEN width, height"));
    // The one window counted here is the one that opened the run.
    EXPECT_EQ(only<GfxCommand::CreateWindow>(r.traffic).size(), 1u) << "nothing sent for a bad mode";
  }

  // Replies are used up in order: Ready answers the opening window and WindowClosed answers the
  // one from SCREEN. With the first left out, the closing would hit the opening window instead.
  auto closed = run("SCREEN 320, 200\n", [](FakeEngine& e) {
    e.queue_reply(GfxEvent::Ready{});
    e.queue_reply(GfxEvent::WindowClosed{});
  });
  ASSERT_EQ(closed.errors.size(), 1u);
  EXPECT_EQ(closed.errors[0].message,
            "Graphics error in SCREEN: Unexpected response to CreateWindow: WindowClosed");
}

TEST_F(ScreenStatement, DefaultScreenAcceptsAnyReply) {
  auto r = run("PSET (1, 1)\n", [](FakeEngine& e) {
    // This one reply goes to the window that opens the run. Its error is not reported, and the
    // program carries on drawing.
    e.queue_reply(GfxEvent::Error{"no engine", {}, {}, {}});
  });
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(names(r.traffic), (Names{"BeginFrame", "Pset", "EndFrame"}));
}

}  // namespace
}  // namespace zv::gfx_statements::bus_testing
