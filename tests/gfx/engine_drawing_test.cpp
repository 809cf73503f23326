// Drawing commands: lines and boxes, circles, polygons and CLS, checked on the recorded steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "engine_fixture.h"
#include "support/peak_memory.h"

namespace zv::gfx::testing {
namespace {

using C = GfxCommand;
using Steps = std::vector<std::string>;

// A vertex without texture coordinates, which is enough for outlines and plain fills.
Vertex P(float x, float y) { return Vertex{x, y, std::nullopt, std::nullopt}; }

// The layer is left unset, so the line goes to the current layer unless the caller fills that
// field in afterwards.
C::Line line(int x1, int y1, int x2, int y2, int color, std::optional<int> fill, bool box) {
  C::Line l;
  l.x1 = x1;
  l.y1 = y1;
  l.x2 = x2;
  l.y2 = y2;
  l.color = color;
  l.fill = fill;
  l.is_box = box;
  return l;
}

TEST_F(EngineTest, LinesAndBoxes) {
  struct Case {
    const char* name;
    C::Line cmd;
    Steps want;
  };
  // Both corners belong to the box, and they are sorted first: x from 10 and 5 gives left 5 and
  // width 10 - 5 + 1 = 6, y from 10 to 20 gives height 11. The fill covers the full rectangle,
  // border included, so it has to be drawn before the border or it would hide it.
  const Case cases[] = {
      {"plain line ignores fill",
       line(1, 2, 30, 4, 15, 4, false),
       {"set_color 255,255,255,255", "line 1,2,30,4"}},
      {"box with swapped corners",
       line(10, 10, 5, 20, 15, std::nullopt, true),
       {"set_color 255,255,255,255", "rect 5,10,6,11"}},
      {"filled box: fill then border",
       line(2, 3, 4, 5, 15, 4, true),
       {"set_color 170,0,0,255", "fill_rect 2,3,3,3", "set_color 255,255,255,255", "rect 2,3,3,3"}},
  };
  open();
  for (const auto& c : cases) {
    // Clearing here leaves only this case's steps in the log, so each comparison stands alone.
    R->clear_log();
    run(c.cmd);
    EXPECT_EQ(draws_on(layer_tex(0)), c.want) << c.name;
  }
}

TEST_F(EngineTest, FilledBoxPixels) {
  open();
  // The border occupies coordinates 1 and 4, the fill shows at 2 and 3, and 5 is outside and
  // untouched.
  run(line(1, 1, 4, 4, 15, 4, true));
  const TextureId t = layer_tex(0);
  EXPECT_EQ(R->pixel(t, 1, 1), rgba(255, 255, 255));
  EXPECT_EQ(R->pixel(t, 4, 4), rgba(255, 255, 255));
  EXPECT_EQ(R->pixel(t, 2, 2), rgba(170, 0, 0));
  EXPECT_EQ(R->pixel(t, 3, 3), rgba(170, 0, 0));
  EXPECT_EQ(R->pixel(t, 5, 5), 0u);
}

TEST_F(EngineTest, CircleFillSpansAndOutline) {
  open();
  run(C::Circle{10, 10, 2, 15, 4, std::nullopt});
  const Steps d = draws_on(layer_tex(0));
  // The first six steps are one colour and five spans, one for each row from 8 to 12. A row's half
  // width is the root of 4 - dy * dy rounded down: 0, 1, 2, 1, 0.
  const Steps fill(d.begin(), d.begin() + 6);
  EXPECT_EQ(fill, (Steps{"set_color 170,0,0,255", "line 10,8,10,8", "line 9,9,11,9", "line 8,10,12,10",
                         "line 9,11,11,11", "line 10,12,10,12"}));
  // Outline: midpoint rule, eight points per step, repeats included.
  const Steps outline(d.begin() + 6, d.end());
  // One colour step, then two rounds of eight mirrored points: offset 2,0 first, which repeats the
  // points on the axes, then offset 1,1, starting at 11,11.
  ASSERT_EQ(outline.size(), 1u + 8 * 2);
  EXPECT_EQ(outline[0], "set_color 255,255,255,255");
  EXPECT_EQ(Steps(outline.begin() + 1, outline.begin() + 9),
            (Steps{"point 12,10", "point 10,12", "point 10,12", "point 8,10", "point 8,10", "point 10,8",
                   "point 10,8", "point 12,10"}));
  EXPECT_EQ(outline[9], "point 11,11");
}

TEST_F(EngineTest, CircleEdgeRadii) {
  open();
  // Several cases draw nothing, so the texture has to exist before the loop for its id to be
  // looked up.
  run(C::Pset{0, 0, 1, std::nullopt});  // make layer 0's texture
  const TextureId t = layer_tex(0);
  struct Case {
    int radius;
    bool fill;
    size_t steps;
  };
  // A negative radius draws nothing. Radius 0 is still a circle: colour and one span for the fill,
  // then colour and eight equal points for the outline. The huge radius is dropped as a whole,
  // fill included, instead of stepping through millions of rows.
  const Case cases[] = {
      {-1, true, 0}, {-1, false, 0}, {0, true, 2 + 1 + 8}, {0, false, 1 + 8}, {2000000, true, 0}};
  for (const auto& c : cases) {
    R->clear_log();
    C::Circle circle{5, 5, c.radius, 15, std::nullopt, std::nullopt};
    if (c.fill) circle.fill = 2;
    run(circle);
    EXPECT_EQ(draws_on(t).size(), c.steps) << "radius " << c.radius << " fill " << c.fill;
  }
}

TEST_F(EngineTest, CircleNearIntRangeDoesNotOverflow) {
  open();
  // The centre sits in a corner of the integer range, so adding the radius to x or subtracting it
  // from y leaves the range, while x - 3 = 2147483644 stays inside.
  run(C::Circle{INT32_MAX, INT32_MIN, 3, 15, 2, std::nullopt});
  const Steps d = draws_on(layer_tex(0));
  // Points beyond the 32-bit range are left out; those inside are kept.
  EXPECT_NE(std::find(d.begin(), d.end(), "point 2147483644,-2147483648"), d.end());
  // Clamping x + 3 back to the limit would produce exactly this point, so its absence shows that
  // such points are skipped and not pulled to the edge.
  for (const auto& s : d) EXPECT_EQ(s.find("point 2147483647,-2147483648"), std::string::npos);
}

TEST_F(EngineTest, Polygons) {
  open();
  image("tex", 4, 4);
  const std::vector<Vertex> uv = {{0, 0, 0.f, 0.f}, {10, 0, 1.f, 0.f}, {10, 10, 1.f, 1.f}};
  // One vertex lacking v is enough to rule out texturing for the whole polygon.
  const std::vector<Vertex> missing_v = {{0, 0, 0.f, 0.f}, {10, 0, 1.f, std::nullopt}, {10, 10, 1.f, 1.f}};
  // The fractions show how outline coordinates are cut: towards zero, so 10.7 becomes 10 and -3.9
  // becomes -3, where rounding down would give -4.
  const std::vector<Vertex> plain = {P(0, 0), P(10.7f, 0), P(-3.9f, 10)};
  struct Case {
    const char* name;
    std::vector<Vertex> v;
    std::optional<int> fill;
    std::optional<std::string> texture;
    std::vector<std::string> want_kinds;
  };
  // Three things decide the steps: a fill, a texture name and complete coordinates. Naming a
  // texture together with a fill suppresses the outline even when the coordinates are incomplete
  // and the plain fill is used instead. With no fill the outline is what remains. The last outline
  // line returns to the first vertex.
  const Case cases[] = {
      {"outline only",
       plain,
       std::nullopt,
       std::nullopt,
       {"set_color 255,255,255,255", "line 0,0,10,0", "line 10,0,-3,10", "line -3,10,0,0"}},
      {"fill and outline",
       plain,
       4,
       std::nullopt,
       {"set_color 170,0,0,255", "fill_polygon", "set_color", "line", "line", "line"}},
      {"textured with fill: no outline", uv, 4, "tex", {"draw_textured_polygon"}},
      {"texture without full uv, no fill: outline only",
       missing_v,
       std::nullopt,
       "tex",
       {"set_color", "line", "line", "line"}},
      {"texture without uv, with fill: filled, no outline",
       missing_v,
       4,
       "tex",
       {"set_color 170,0,0,255", "fill_polygon"}},
  };
  run(C::Pset{0, 0, 1, std::nullopt});
  const TextureId t = layer_tex(0);
  for (const auto& c : cases) {
    R->clear_log();
    run(C::Polygon{c.v, 15, c.fill, c.texture, std::nullopt});
    const Steps got = draws_on(t);
    // This must stop the test on a mismatch, since the loop below indexes the expected list by the
    // position in the recorded one.
    ASSERT_EQ(got.size(), c.want_kinds.size()) << c.name;
    // Expected strings are prefixes, so a case can name just the kind of step or spell out its
    // numbers too.
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_EQ(got[i].rfind(c.want_kinds[i], 0), 0u) << c.name << ": " << got[i];
  }
}

// A polygon of millions of vertices would hold the frame loop up for seconds on the GPU: it is
// refused with the engine's error and nothing is drawn; the longest allowed one is drawn.
TEST_F(EngineTest, PolygonVertexLimit) {
  open();
  run(C::Pset{0, 0, 1, std::nullopt});
  const TextureId t = layer_tex(0);
  // The limit itself, one above it, and a size far beyond it: the first must draw, the other two
  // must be refused.
  for (const std::size_t n : {kMaxPolygonVertices, kMaxPolygonVertices + 1, std::size_t{2'000'000}}) {
    R->clear_log();
    std::vector<Vertex> v(n, P(1, 1));
    const auto start = std::chrono::steady_clock::now();
    std::optional<GfxEvent> reply;
    // The vertices are built before the measurement and moved into the command inside it, so the
    // growth counted is what the engine itself allocates.
    C::Polygon polygon{std::move(v), 15, 4, std::nullopt, std::nullopt};
    const auto grew = zv::testing::peak_growth_kib([&] { reply = run(std::move(polygon)); });
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    if (n <= kMaxPolygonVertices) {
      EXPECT_FALSE(reply);
      EXPECT_FALSE(draws_on(t).empty());
      continue;
    }
    ASSERT_TRUE(reply && reply->is<GfxEvent::Error>()) << n;
    EXPECT_EQ(reply->get<GfxEvent::Error>()->message,
              "Polygon has " + std::to_string(n) + " vertices; at most 65536 can be drawn");
    EXPECT_EQ(reply->get<GfxEvent::Error>()->operation, "Polygon");
    EXPECT_TRUE(draws_on(t).empty()) << n;
    // The growth is optional; where no figure is available, the memory check is skipped and the
    // others still hold.
    if (grew) {
      EXPECT_LT(*grew, 8u * 1024) << n;  // nothing is built for a refused polygon
    }
  }
}

// Two vertices make no polygon, but the target is resolved before that is decided, so layer 9 gets
// its texture even though no step is recorded.
TEST_F(EngineTest, PolygonWithTwoVerticesStillCreatesLayer) {
  open();
  run(C::Polygon{{P(0, 0), P(5, 5)}, 15, std::nullopt, std::nullopt, 9});
  EXPECT_TRUE(E->layers().render_target(9));
  EXPECT_TRUE(R->draws.empty());
}

TEST_F(EngineTest, ClsColours) {
  open();
  struct Case {
    std::optional<int> color;
    std::uint32_t want;
  };
  // No colour and -1 are different requests: the first clears to opaque black, the second to fully
  // transparent. The cases share one layer, so the zero pixel also proves that clearing replaces
  // the black and does not blend over it.
  const Case cases[] = {{std::nullopt, rgba(0, 0, 0)}, {-1, 0u}, {1, rgba(0, 0, 170)}};
  for (const auto& c : cases) {
    C::Cls cls;
    cls.color = c.color;
    run(cls);
    EXPECT_EQ(R->pixel(layer_tex(0), 3, 3), c.want);
  }
}

TEST_F(EngineTest, ClsHomesCursorAndEndsAnimation) {
  open();
  E->state().text_state(0).row = 5;
  E->state().text_state(0).col = 7;
  run(C::CreateLayer{11, 8, 8});
  // Layer 11 becomes an animation frame of layer 0, which ties its lifetime to that animation.
  run(C::SetLayerAnimation{0, {11}, 100});
  run(C::Cls{});
  EXPECT_EQ(E->state().text_state(0).row, 0);
  EXPECT_EQ(E->state().text_state(0).col, 0);
  EXPECT_TRUE(E->layers().animations.empty());
  EXPECT_FALSE(E->layers().render_target(11));  // the frame layer's texture went with it
}

TEST_F(EngineTest, ClsWithEffectBakesTilemapAndQueuesTransitionStarted) {
  open(64, 32);
  image("tiles", 32, 16);
  C::CreateTilemap tm;
  tm.layer_id = 2;
  tm.width = 2;
  tm.height = 1;
  tm.tile_width = 16;
  tm.tile_height = 16;
  tm.tileset = "tiles";
  // Tile numbers start at 1 for the first cell: tile 1 is read from x = 0 and tile 2 from x = 16
  // of the 32-pixel-wide tileset.
  tm.tiles = {1, 2};
  run(tm);
  run(C::CreateLayer{2, 64, 32});
  // Drawing and frees from the setup are dropped here, so the counts below belong to the Cls
  // alone.
  R->clear_log();
  C::Cls cls;
  cls.layer = 2;
  cls.effect = 0;
  run(cls);
  // The map is gone because its picture now lies in the layer itself, where the transition can
  // work on it.
  EXPECT_FALSE(E->layers().tilemap(2));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], GfxEvent(GfxEvent::TransitionStarted{2, "FADE"}));
  // The bake drew both tiles into layer 2; the map texture was freed.
  const Steps d = draws_on(layer_tex(2));
  ASSERT_EQ(d.size(), 2u);
  EXPECT_NE(d[0].find("src=0,0,16,16 dst=0,0,16,16"), std::string::npos) << d[0];
  EXPECT_NE(d[1].find("src=16,0,16,16 dst=16,0,16,16"), std::string::npos) << d[1];
  EXPECT_EQ(R->calls_starting("free_texture").size(), 1u);
}

TEST_F(EngineTest, ClsEffectNamesAndCustomShader) {
  open();
  const char* names[] = {"FADE", "MELT", "BLOCK", "DISSOLVE", "WIPEX", "WIPEY"};
  // The effect number is an index into the names, 0 to 5. Number 6 has no fixed name and reports
  // the custom shader's instead. Each Cls announces its own start, even though the earlier
  // transitions on the layer were never run to an end.
  for (std::uint8_t e = 0; e < 6; ++e) {
    C::Cls cls;
    cls.effect = e;
    run(cls);
  }
  C::Cls custom;
  custom.effect = 6;
  custom.custom_shader = "swirl";
  run(custom);
  ASSERT_EQ(events.size(), 7u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(events[i], GfxEvent(GfxEvent::TransitionStarted{0, names[i]}));
  EXPECT_EQ(events[6], GfxEvent(GfxEvent::TransitionStarted{0, "swirl"}));
}

TEST_F(EngineTest, ClsWithTargetImageOrMissingTarget) {
  open(16, 8);
  image("bg", 4, 4);
  C::Cls with;
  with.target_image = "bg";
  run(with);
  const Steps d = draws_on(layer_tex(0));
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0], "set_color 0,0,0,0");
  // The text before "src=" is skipped. The dash means that no source rectangle was given, and the
  // 4x4 image is stretched over the whole 16x8 layer.
  EXPECT_EQ(d[2].substr(d[2].find("src=")), "src=- dst=0,0,16,8");

  R->clear_log();
  C::Cls missing;
  // An unknown image is no error: the command falls back to an ordinary clear in its own colour.
  missing.target_image = "nope";
  missing.color = 4;
  run(missing);
  EXPECT_EQ(draws_on(layer_tex(0)), (Steps{"set_color 170,0,0,255", "clear"}));
}

TEST_F(EngineTest, DrawingIntoUnboundImageSlotDrawsNothing) {
  open();
  run(line(0, 0, 3, 3, 15, std::nullopt, false));
  R->clear_log();
  run(line(0, 0, 3, 3, 15, std::nullopt, true) /* current layer 0 */);
  C::Line slot = line(0, 0, 3, 3, 15, std::nullopt, false);
  // Slot 200 is meant for images and has none bound. Unlike an ordinary layer number, it must not
  // get a texture made for it, so even the list of renderer calls stays empty.
  slot.layer = 200;
  R->clear_log();
  run(slot);
  EXPECT_TRUE(R->draws.empty());
  EXPECT_TRUE(R->calls.empty());
}

}  // namespace
}  // namespace zv::gfx::testing
