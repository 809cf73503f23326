// Sprites meeting sprites and boundaries: the collision box, the pairs of solid sprites (the grid
// against the pairwise reference), boundary hits and edges.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "sprites/collision.h"
#include "world_fixture.h"

namespace zv::sprites::testing {
namespace {

// Checks how sprites meet one another and named rectangles, both through a SpriteWorld and
// directly on the box-overlap functions. The fixed cases place a few sprites, mark some solid, tag
// them or give them a layer, and then ask one query. Tables build a fresh SpriteWorld for each
// row, so no row sees another's sprites or boundaries. The random cases at the end hand the same
// boxes to two implementations and demand equal lists, order included.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using Collisions = WorldTest;

TEST_F(Collisions, BoxesOverlapStrictlyAtTheStoredPositionWithTheRecordedSize) {
  struct Case {
    const char* what;
    double bx, by;
    bool hit;
  };
  // Sprite 1 at (0, 0) without a recorded image size: 32 by 32.
  const Case cases[] = {{"shared edge", 32, 0, false},  {"half a pixel in", 31.5, 0, true},
                        {"shared corner", 32, 32, false}, {"below", 0, 32, false},
                        {"NaN x", kNaN, 0, false},        {"same place", 0, 0, true}};
  // Both boxes are 32 wide: at x 31.5 they share half a pixel, at 32 only an edge, which strict
  // comparison rejects. Comparisons with NaN are false, so that row expects no hit.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SpriteWorld fresh;
    fresh.create_sprite(1, 0, 0, "unknown", std::nullopt);
    fresh.create_sprite(2, c.bx, c.by, "unknown", std::nullopt);
    EXPECT_EQ(fresh.sprites_collide(1, 2), c.hit);
    // Asked both ways round, because the answer must not depend on which sprite is named first.
    EXPECT_EQ(fresh.sprites_collide(2, 1), c.hit);
  }
  EXPECT_FALSE(w.sprites_collide(1, 2));  // neither exists
}

TEST_F(Collisions, ScaleAndParentsDoNotMoveTheCollisionBox) {
  w.set_image_size("small", 10, 10);
  make(1, 0, 0, "small");
  make(2, 9.5, 0, "small");
  make(3, 10, 0, "small");
  // Sprite 1 covers x 0 to 10, so sprite 2 at 9.5 overlaps it by half a pixel while sprite 3 at 10
  // only shares its edge.
  EXPECT_TRUE(w.sprites_collide(1, 2));
  EXPECT_FALSE(w.sprites_collide(1, 3));
  w.set_scale(1, 4, 4);  // drawn four times as large, collides as before
  // A box that followed the scale would reach x 40 and take in sprite 3.
  EXPECT_FALSE(w.sprites_collide(1, 3));

  // Sprite 5 is drawn at (105, 105) but stored at (5, 5) relative to its parent at (100, 100).
  make(4, 100, 100);
  make(5, 105, 105);
  // The parent is given after both positions are set, so the sprite's place is turned into an
  // offset: 105 - 100 = 5.
  w.set_parent(5, 4);
  make(6, 5, 5);
  make(7, 100, 100);
  // Sprite 6 sits at the stored numbers and sprite 7 at the place on screen. Hitting 6 and missing
  // 7 shows that the parent's position is not added before boxes are compared.
  EXPECT_TRUE(w.sprites_collide(5, 6));
  EXPECT_FALSE(w.sprites_collide(5, 7));
  // A sprite collides with itself only with a box of some size.
  w.set_image_size("dot", 0, 0);
  make(8, 0, 0, "dot");
  EXPECT_TRUE(w.sprites_collide(6, 6));
  // With no width the strict test becomes 0 < 0, which fails even against the same box.
  EXPECT_FALSE(w.sprites_collide(8, 8));
}

TEST_F(Collisions, TouchingFindsAnotherSpriteWithTheTag) {
  make(1, 0, 0);
  make(2, 10, 0);
  make(3, 20, 0);
  // Sprites 1, 2 and 3 overlap one another; 3 ends at x 52, well short of 4 at 100.
  make(4, 100, 0);
  w.set_tag(1, "enemy");
  w.set_tag(3, "enemy");
  w.set_tag(4, "enemy");
  EXPECT_EQ(w.sprites_touching(1, "enemy"), std::optional<std::uint16_t>(3));  // not itself
  EXPECT_EQ(w.sprites_touching(2, "Enemy"), std::nullopt);                     // exact tags
  // Sprite 4 carries the tag itself but overlaps nothing. Sprite 9 below was not created and gives
  // the same empty answer.
  EXPECT_EQ(w.sprites_touching(4, "enemy"), std::nullopt);
  EXPECT_EQ(w.sprites_touching(9, "enemy"), std::nullopt);
}

TEST_F(Collisions, ForCollisionsListsSolidPairsThenBoundaryHits) {
  make(1, 0, 0);
  make(2, 10, 0);
  make(3, 20, 0);
  make(4, 500, 500);
  w.set_solid(1, true);
  w.set_solid(3, true);
  w.set_solid(4, true);
  // 1-2 and 2-3 overlap too but 2 is not solid.
  const auto pairs = w.collisions_of();
  ASSERT_EQ(pairs.size(), 1u);
  // Either order inside the pair is accepted here, but the checks below hold the other queries to
  // the order this one gave.
  EXPECT_TRUE(pairs[0] == std::make_pair(std::uint16_t{1}, std::uint16_t{3}) ||
              pairs[0] == std::make_pair(std::uint16_t{3}, std::uint16_t{1}));
  EXPECT_EQ(pairs, w.collisions_of_pairwise());

  // The two flags at the end are solid and enclosure. The floor starts at y 20, and the sprites at
  // y 0 reach down to 32, so all three of them overlap it.
  w.add_boundary({"floor", std::nullopt, 0, 20, 1000, 40, true, false});
  w.add_boundary({"zone", std::nullopt, 490, 490, 530, 530, false, false});
  // Sprite 2 (not solid) overlaps the solid floor; solid 1 and 3 do too but only the step records those.
  // Solid 4 overlaps the non-solid zone.
  const auto entries = w.collision_pairs();
  // One sprite pair and two boundary hits. A pair has an empty boundary name; a boundary hit has
  // -1 as its other sprite.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].boundary, "");
  EXPECT_EQ(entries[0].id, pairs[0].first);
  EXPECT_EQ(entries[0].other, pairs[0].second);
  std::vector<CollisionEntry> rest(entries.begin() + 1, entries.end());
  // The pair has to come first, but the order among boundary hits is left open, so they are sorted
  // by id before comparing.
  std::sort(rest.begin(), rest.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  EXPECT_EQ(rest, (std::vector<CollisionEntry>{{2, -1, "floor"}, {4, -1, "zone"}}));
}

TEST_F(Collisions, BoundaryHitsHonourEnclosuresAndLayers) {
  struct Case {
    const char* what;
    Boundary b;
    double x, y;
    std::uint32_t layer;
    bool hit;
  };
  // The sprite is 32 by 32. Inside the enclosure, 68 + 32 = 100 just reaches the wall and is no
  // hit, while 68.5 + 32 = 100.5 sticks out and is one. Layer 257 keeps 1 in its low 8 bits and so
  // matches a sprite on layer 1.
  const Case cases[] = {
      {"block overlapped", {"b", std::nullopt, 0, 0, 100, 100, false, false}, 90, 90, 0, true},
      {"block touched at the edge", {"b", std::nullopt, 0, 0, 100, 100, false, false}, 100, 0, 0, false},
      {"corners given reversed", {"b", std::nullopt, 100, 100, 0, 0, false, false}, 90, 90, 0, true},
      {"NaN corner gives way", {"b", std::nullopt, kNaN, 0, 100, 100, false, false}, 90, 90, 0, true},
      {"wholly inside an enclosure", {"b", std::nullopt, 0, 0, 100, 100, false, true}, 68, 68, 0, false},
      {"sticking out of an enclosure", {"b", std::nullopt, 0, 0, 100, 100, false, true}, 68.5, 0, 0, true},
      {"other layer", {"b", 2u, 0, 0, 100, 100, false, false}, 0, 0, 1, false},
      {"same layer by the low 8 bits", {"b", 257u, 0, 0, 100, 100, false, false}, 0, 0, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SpriteWorld fresh;
    fresh.create_sprite(1, c.x, c.y, "img", std::nullopt);
    fresh.set_layer(1, c.layer);
    fresh.add_boundary(c.b);
    const auto hits = fresh.boundary_hits();
    EXPECT_EQ(hits.size(), c.hit ? 1u : 0u);
    // The same boundary made solid is left to the step for a solid sprite, reported for another.
    Boundary solid = c.b;
    solid.solid = true;
    // It has the same tag, so it takes the place of the first boundary; otherwise a hit would be
    // counted twice.
    fresh.add_boundary(solid);
    EXPECT_EQ(fresh.boundary_hits().size(), c.hit ? 1u : 0u);
    fresh.set_solid(1, true);
    EXPECT_TRUE(fresh.boundary_hits().empty());
  }
}

TEST_F(Collisions, TouchingEdgeLooksTwoPixelsAlongTheNamedSide) {
  make(1, 0, 100);  // 32 by 32
  // The boundary names layer 7 although no layer was set on the sprite, and the lookup is still
  // expected to find it.
  w.add_boundary({"ceiling", 7u, 0, 90, 50, 98.5, true, false});  // lower side 1.5 above the top
  for (const char* edge : {"top", "Top", "TOP"}) EXPECT_EQ(w.touching_edge(1, edge), std::optional<std::string>("ceiling"));
  // Only the spelling's case is forgiven: an unknown edge name gives no answer.
  EXPECT_EQ(w.touching_edge(1, "UP"), std::nullopt);
  EXPECT_EQ(w.touching_edge(1, "BOTTOM"), std::nullopt);
  EXPECT_EQ(w.touching_edge(2, "TOP"), std::nullopt);

  struct Case {
    const char* edge;
    Boundary b;
    bool hit;
  };
  // The sprite covers x 0 to 32 and y 100 to 132. LEFT hits because -1 is within 2 of 0, RIGHT
  // because 33 is within 2 of 32. The boundary must also overlap the sprite along the other axis:
  // one starting at y 132 only meets its corner level and misses.
  const Case cases[] = {
      {"BOTTOM", {"t", std::nullopt, 0, 134, 40, 200, true, false}, true},   // 2 below: inclusive
      {"BOTTOM", {"t", std::nullopt, 0, 134.5, 40, 200, true, false}, false},
      {"LEFT", {"t", std::nullopt, -20, 100, -1, 110, true, false}, true},
      {"RIGHT", {"t", std::nullopt, 33, 120, 60, 140, true, false}, true},
      {"RIGHT", {"t", std::nullopt, 33, 132, 60, 140, true, false}, false},  // no vertical overlap
      {"BOTTOM", {"t", std::nullopt, 0, 134, 40, 200, false, false}, false},  // not solid
      // Inside an enclosure, touching its inner top wall: the rectangle's outside is tested.
      {"TOP", {"t", std::nullopt, -50, 100, 200, 300, true, true}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.edge);
    SpriteWorld fresh;
    fresh.create_sprite(1, 0, 100, "img", std::nullopt);
    fresh.add_boundary(c.b);
    EXPECT_EQ(fresh.touching_edge(1, c.edge).has_value(), c.hit);
  }
}

TEST_F(Collisions, AddingABoundaryWithAKnownTagReplacesIt) {
  make(1, 0, 0);
  w.add_boundary({"b", std::nullopt, 0, 0, 10, 10, false, false});
  w.add_boundary({"b", std::nullopt, 500, 500, 510, 510, false, false});
  // Had the first rectangle been kept, the sprite at (0, 0) would still hit it.
  EXPECT_TRUE(w.boundary_hits().empty());
  w.add_boundary({"c", std::nullopt, 0, 0, 10, 10, false, false});
  EXPECT_EQ(w.boundary_hits().size(), 1u);
  w.remove_boundary("c");
  EXPECT_TRUE(w.boundary_hits().empty());
}

// Random boxes drawn so that edges are often shared, with NaN, infinite and huge coordinates and
// zero sizes mixed in.
double draw_coordinate(std::mt19937& g) {
  // Twelve draws in twenty give multiples of 8 from 0 to 160. Sizes are mostly multiples of 8 too,
  // so edges often coincide exactly, where strict and inclusive comparison part.
  switch (std::uniform_int_distribution<int>(0, 19)(g)) {
    case 0: return kNaN;
    case 1: return kInf;
    case 2: return -kInf;
    case 3: return 1e300;
    case 4: return -1e18;
    case 5: return std::uniform_int_distribution<int>(-4, 4)(g) * 1e12;
    case 6: case 7: return std::uniform_int_distribution<int>(0, 400)(g) * 0.5;
    default: return std::uniform_int_distribution<int>(0, 20)(g) * 8.0;
  }
}

double draw_size(std::mt19937& g) {
  switch (std::uniform_int_distribution<int>(0, 15)(g)) {
    case 0: return 0.0;
    // Wider than the whole spread of the 1e12 multiples above: a box starting at -4e12 still
    // reaches 6e12.
    case 1: return 1e13;
    case 2: return kInf;
    case 3: return kNaN;
    case 4: return 5000.0;
    default: return std::uniform_int_distribution<int>(1, 6)(g) * 8.0;
  }
}

TEST(CollisionGrid, MatchesThePairwiseReferenceOnRandomBoxes) {
  // The fixed seed brings a failing trial back on the next run with the same standard library; the
  // distributions may draw differently under another.
  std::mt19937 g(20261214);
  for (int trial = 0; trial < 400; ++trial) {
    const int n = std::uniform_int_distribution<int>(0, 120)(g);
    std::vector<CollisionBox> boxes;
    for (int i = 0; i < n; ++i) boxes.push_back({draw_coordinate(g), draw_coordinate(g), draw_size(g), draw_size(g)});
    const auto reference = overlapping_pairs_pairwise(boxes);
    ASSERT_EQ(overlapping_pairs(boxes), reference) << "trial " << trial;
  }
  // Many boxes on one spot, and a dense crowd of small ones.
  std::vector<CollisionBox> pile(60, CollisionBox{5, 5, 16, 16});
  EXPECT_EQ(overlapping_pairs(pile), overlapping_pairs_pairwise(pile));
  // Each unordered pair counts once, 60 * 59 / 2 = 1770. The fixed number also catches a mistake
  // that both implementations share.
  EXPECT_EQ(overlapping_pairs(pile).size(), 60u * 59u / 2u);
}

TEST(CollisionGrid, WorldsOfSolidSpritesAgreeWithThePairwiseReference) {
  std::mt19937 g(7);
  for (int trial = 0; trial < 40; ++trial) {
    SpriteWorld w;
    w.set_image_size("a", 16, 16);
    w.set_image_size("b", 0, 0);
    w.set_image_size("c", 64, 8);
    const char* images[] = {"a", "b", "c", "unknown"};
    const int n = std::uniform_int_distribution<int>(0, 300)(g);
    for (int i = 0; i < n; ++i) {
      // Ids may repeat within a trial, so a later creation can land on an id already in use and
      // the world can hold fewer than n sprites.
      const auto id = static_cast<std::uint16_t>(std::uniform_int_distribution<int>(0, 4000)(g));
      // The images take turns between a square, a recorded size of zero, a wide strip and an
      // unrecorded name, which collides as 32 by 32. Zero and unrecorded must stay distinct.
      w.create_sprite(id, draw_coordinate(g), draw_coordinate(g), images[i % 4], std::nullopt);
      w.set_solid(id, std::uniform_int_distribution<int>(0, 4)(g) != 0);
    }
    ASSERT_EQ(w.collisions_of(), w.collisions_of_pairwise()) << "trial " << trial;
  }
}

}  // namespace
}  // namespace zv::sprites::testing
