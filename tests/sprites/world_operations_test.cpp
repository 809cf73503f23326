// Making, changing and querying sprites; parents; images; removing behaviours and asking whether
// they have finished.
#include <algorithm>
#include <cmath>

#include "world_fixture.h"

namespace zv::sprites::testing {
namespace {

// Exercises a SpriteWorld as a store of sprites looked up by id. Most tests create sprites, change
// them through the setters and compare the fields of a copy; where time matters they step the
// world and look at the updates it returns. A child stores its position relative to its parent, so
// stored coordinates and world positions are checked separately. Removing a behaviour either
// answers with what the screen must put back or with nothing. The second group, at the end, covers
// scaling to a wanted size and sprites set aside and brought back.
class Operations : public WorldTest {};

TEST_F(Operations, NewWorldAnswersEmpty) {
  EXPECT_EQ(w.sprite_count(), 0u);
  EXPECT_EQ(w.next_free_sprite_id(), std::uint16_t{0});
  EXPECT_FALSE(w.sprite_state(3).has_value());
  EXPECT_EQ(w.tick_count(), 0u);
  // Changing an unknown sprite changes nothing and reports nothing.
  w.set_alpha(3, 0.5);
  w.set_parent(3, 4);
  // Unlike the setters, an update does report the unknown id, and it does not create the sprite.
  EXPECT_FALSE(w.update_sprite(3, 1, 2, "img", std::nullopt));
  EXPECT_EQ(w.sprite_count(), 0u);
}

TEST_F(Operations, CreatedSpriteIsHiddenAndSizedFromItsImage) {
  w.set_image_size("ship", 16, 8);
  w.create_sprite(1, 10, 20, "ship", 2u);
  w.create_sprite(2, 0, 0, "unknown", std::nullopt);
  const auto s = get(1);
  EXPECT_FALSE(s.visible);
  EXPECT_EQ(s.width, 16);
  EXPECT_EQ(s.height, 8);
  EXPECT_EQ(s.base_x, 10);
  EXPECT_EQ(s.frame, 2u);
  // An unrecorded image leaves the stored width at 0, although collisions count such a sprite as
  // 32 by 32.
  EXPECT_EQ(get(2).width, 0);
  const auto b = w.sprite_bounds(2);
  // Bounds are still given for a sprite of no size; an empty answer would mean something else.
  ASSERT_TRUE(b);
  EXPECT_EQ(b->width, 0);
  EXPECT_EQ(b->left, 0);
}

TEST_F(Operations, UpdateKeepsAlphaScaleBehavioursAndMeta) {
  make(1, 5, 5, "a");
  w.set_alpha(1, 0.25);
  w.set_scale(1, 2, 3);
  w.set_sprite_meta(1, std::string("hp"), core::Value(std::int64_t{7}));
  attach(1, "spin", {A::Rotate{std::nullopt, V(90), V(30)}});
  // Recorded before the update so that the new image brings its size along: the width checked
  // below is 4.
  w.set_image_size("b", 4, 4);
  ASSERT_TRUE(w.update_sprite(1, 50, 60, "b", 1u));
  const auto s = get(1);
  EXPECT_EQ(s.x, 50);
  EXPECT_EQ(s.base_y, 60);
  EXPECT_EQ(s.image.str(), "b");
  EXPECT_EQ(s.width, 4);
  EXPECT_EQ(s.alpha, 0.25);
  EXPECT_EQ(s.scale_y, 3);
  EXPECT_EQ(w.behavior_names(1), std::vector<std::string>{"spin"});
  EXPECT_EQ(w.get_sprite_meta(1, std::string("hp"))->to_integer(), 7);
  // Asking without a name is a separate question, which the entry under "hp" does not answer.
  EXPECT_FALSE(w.get_sprite_meta(1, std::nullopt).has_value());
}

TEST_F(Operations, FieldSetters) {
  make(1);
  w.set_layer(1, 300);
  // Only the low 8 bits of a layer are kept: 300 - 256 = 44, and 256 itself becomes 0.
  EXPECT_EQ(get(1).layer, 44);
  w.set_layer(1, 256);
  EXPECT_EQ(get(1).layer, 0);
  w.set_flip(1, true, false);
  w.set_max_velocity(1, 3.0, std::nullopt);
  w.set_rotation(1, 45);
  attach(1, "acc", {A::Acceleration{V(1), V(1)}});
  // Two ticks of acceleration build up speed, so the reset has something to clear.
  ticks(2);
  w.reset_motion(1);
  const auto s = get(1);
  EXPECT_FALSE(s.flip_x);
  EXPECT_FALSE(s.max_velocity_x);
  EXPECT_EQ(s.rotation, 0);
  // The acceleration goes to 0 even though the behaviour that caused it stays attached.
  EXPECT_EQ(s.ax, 0);
  EXPECT_EQ(s.vx, 0);
  EXPECT_TRUE(s.visible);                           // left alone
  EXPECT_EQ(w.behavior_names(1).size(), 1u);        // left alone
  w.set_shader(1, "glow");
  w.set_shader(1, "glow");
  // Setting the same shader twice keeps one entry.
  EXPECT_EQ(get(1).shaders.size(), 1u);
}

TEST_F(Operations, NextFreeSpriteIdSkipsUsedIdsAndStopsAt999) {
  make(0);
  make(1);
  make(3);
  EXPECT_EQ(w.next_free_sprite_id(), std::uint16_t{2});
  // This also creates 0, 1 and 3 anew, so exactly the ids 0 to 999 are taken.
  for (std::uint16_t id = 0; id < 1000; ++id) w.create_sprite(id, 0, 0, "", std::nullopt);
  // Ids are 16 bits wide, but the search ends at 999 and gives no answer instead of offering 1000.
  EXPECT_EQ(w.next_free_sprite_id(), std::nullopt);
  w.remove_sprite(999);
  EXPECT_EQ(w.next_free_sprite_id(), std::uint16_t{999});
}

TEST_F(Operations, ImagesAreForgottenByTheirUpperCaseNameAndFoundWithoutRegardToCase) {
  w.set_image_size("PLAYER", 1, 1);
  // Sizes are recorded under the exact spelling, so this adds a second entry and does not
  // overwrite the first.
  w.set_image_size("player", 2, 2);
  // The name is put in upper case before the lookup, so asking for "player" drops the PLAYER
  // entry.
  w.forget_image("player");
  w.create_sprite(1, 0, 0, "PLAYER", std::nullopt);
  w.create_sprite(2, 0, 0, "player", std::nullopt);
  EXPECT_EQ(get(1).width, 0);  // the PLAYER entry is gone
  EXPECT_EQ(get(2).width, 2);  // the player entry stays
  w.create_sprite(3, 0, 0, "Player", std::nullopt);
  w.create_sprite(4, 0, 0, "enemy", std::nullopt);
  auto ids = w.sprites_with_image("player");
  // The order of the answer is not promised, so it is sorted before comparing.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::uint16_t>{1, 2, 3}));
}

TEST_F(Operations, QueriesByTagAndLayer) {
  make(1);
  make(2);
  make(3);
  w.set_tag(1, "Enemy");
  w.set_tag(2, "enemy");
  w.set_layer(3, 2);
  EXPECT_EQ(w.sprite_ids_with_tag("enemy"), std::vector<std::uint16_t>{2});
  EXPECT_EQ(w.sprite_ids_on_layer(2), std::vector<std::uint16_t>{3});
}

// ---- parents ----

TEST_F(Operations, ParentToItselfIsIgnored) {
  make(1, 10, 10);
  w.set_parent(1, 1);
  EXPECT_FALSE(get(1).parent);
}

TEST_F(Operations, GivingAndTakingAParentKeepsTheScreenPlace) {
  make(1, 100, 50);
  make(2, 130, 70);
  // The parent's place is taken off the child's: 130 - 100 = 30 and 70 - 50 = 20. The base
  // position is converted along with the current one.
  w.set_parent(2, 1);
  EXPECT_EQ(get(2).x, 30);
  EXPECT_EQ(get(2).base_y, 20);
  EXPECT_EQ(w.world_position(2), (std::pair{130.0, 70.0}));
  w.set_position(1, 0, 0);  // the child moves with its parent
  EXPECT_EQ(w.world_position(2), (std::pair{30.0, 20.0}));
  // Letting go of the parent turns the offset back into a screen place. The parent is at (0, 0) by
  // now, so the stored numbers stay the same.
  w.set_parent(2, std::nullopt);
  EXPECT_EQ(get(2).x, 30);
  EXPECT_EQ(w.world_position(2), (std::pair{30.0, 20.0}));
}

TEST_F(Operations, UpdateSpriteOfAChildIsGivenInScreenPlaces) {
  make(1, 100, 100);
  make(2, 110, 110);
  w.set_parent(2, 1);
  ASSERT_TRUE(w.update_sprite(2, 150, 120, "img", std::nullopt));
  // 150 - 100 = 50: the update subtracts the parent's position before storing.
  EXPECT_EQ(get(2).x, 50);
  EXPECT_EQ(w.world_position(2), (std::pair{150.0, 120.0}));
  w.set_position(2, 5, 5);  // SET POSITION lands in the parent's frame as it is
  EXPECT_EQ(w.world_position(2), (std::pair{105.0, 105.0}));
}

TEST_F(Operations, ParentLoopsCountEachSpriteOnce) {
  make(1, 1, 10);
  make(2, 2, 20);
  make(3, 4, 40);
  w.set_parent(1, 2);  // 1 -> 2 ; 1 stored relative: (-1, -10)
  // Taking a parent rewrote the stored place, so it is set again; set_position stores its numbers
  // as they are, which makes the sums below easy to follow.
  w.set_position(1, 1, 10);
  w.set_parent(2, 1);  // 2 -> 1 -> 2: a loop
  w.set_position(2, 2, 20);
  // Each member adds its own offset once, 1 + 2 = 3 and 10 + 20 = 30, whichever of the two the
  // walk starts from.
  EXPECT_EQ(w.world_position(1), (std::pair{3.0, 30.0}));
  EXPECT_EQ(w.world_position(2), (std::pair{3.0, 30.0}));
  w.set_parent(3, 1);  // 3 -> 1 -> 2 -> 1
  w.set_position(3, 4, 40);
  // Sprite 3 hangs on the loop without being part of it: 4 + 1 + 2 = 7. The walk has to stop on
  // meeting any sprite again, not just the one it began with.
  EXPECT_EQ(w.world_position(3), (std::pair{7.0, 70.0}));
  // The step reports the same world positions.
  const auto r = tick();
  for (const auto& u : r.updates) {
    const auto want = w.world_position(u.entry.id);
    // Updates carry floats while the world computes in doubles, so the expected value is narrowed
    // before comparing.
    EXPECT_EQ(u.entry.x, static_cast<float>(want.first)) << u.entry.id;
    EXPECT_EQ(u.entry.y, static_cast<float>(want.second)) << u.entry.id;
  }
}

TEST_F(Operations, RemovedParentContributesNothing) {
  make(1, 100, 100);
  make(2, 110, 110);
  w.set_parent(2, 1);
  w.remove_sprite(1);
  // The child keeps the id of the parent that is gone, so code following a parent must cope with
  // an id that has no sprite.
  EXPECT_EQ(get(2).parent, std::uint16_t{1});
  // Only the offset 110 - 100 = 10 is left, so the child's place on screen changes when its parent
  // is removed.
  EXPECT_EQ(w.world_position(2), (std::pair{10.0, 10.0}));
}

TEST_F(Operations, LongParentChainsNeitherOverflowTheStackNorTakeQuadraticTime) {
  constexpr std::uint16_t n = 60000;
  for (std::uint16_t id = 0; id < n; ++id) w.create_sprite(id, 1, 2, "", std::nullopt);
  // From the far end, so that each new link walks no chain yet.
  for (std::uint16_t id = n - 1; id > 0; --id) w.set_parent(id, static_cast<std::uint16_t>(id - 1));
  // Linking turned the stored places into offsets, so each child gets (1, 2) again. The last
  // sprite then adds up 60000 steps, giving (60000, 120000).
  for (std::uint16_t id = 1; id < n; ++id) w.set_position(id, 1, 2);
  EXPECT_EQ(w.world_position(n - 1), (std::pair{double(n), 2.0 * n}));
  // Closing the chain into a loop: every sprite of it counted once.
  w.set_parent(0, n - 1);
  // Closing the loop converted the position of sprite 0 as well, so it too is put back to (1, 2).
  w.set_position(0, 1, 2);
  EXPECT_EQ(w.world_position(n / 2), (std::pair{double(n), 2.0 * n}));
  const auto r = tick();
  ASSERT_EQ(r.updates.size(), n);
  // ASSERT stops at the first mismatch instead of printing up to 60000 of them. The float
  // comparison is exact, since whole numbers up to 2^24 have an exact float.
  for (const auto& u : r.updates) ASSERT_EQ(u.entry.x, float(n));
}

// ---- removing behaviours ----

TEST_F(Operations, RemovingABlinkBehaviourShowsTheSprite) {
  make(1, 3, 4);
  attach(1, "blink", {A::Blink{V(10)}});
  tick();  // hidden by the first blink
  EXPECT_FALSE(get(1).visible);
  const auto c = w.remove_behavior(1, "blink");
  ASSERT_TRUE(c);
  // The blink had hidden the sprite, so the answer orders it shown. Alpha and flip are left empty
  // in the same answer.
  EXPECT_EQ(c->entry.visible, true);
  EXPECT_EQ(c->entry.x, 3.0f);
  EXPECT_FALSE(c->entry.alpha);
  EXPECT_FALSE(c->entry.flip_x);
  EXPECT_TRUE(c->shader_clears.empty());
  EXPECT_TRUE(get(1).visible);
  EXPECT_TRUE(w.behavior_names(1).empty());
}

TEST_F(Operations, RemovingAPlainBehaviourAnswersNothingAndStopsItsVelocity) {
  make(1);
  attach(1, "right", {A::Velocity{V(3), V(0)}});
  attach(1, "down", {A::Velocity{V(0), V(2)}});
  tick();
  // A velocity leaves nothing on screen to put back, so the answer is empty although the removal
  // took effect, as the speeds below show.
  EXPECT_FALSE(w.remove_behavior(1, "right").has_value());
  auto s = get(1);
  EXPECT_EQ(s.behavior_vx, 0);
  EXPECT_EQ(s.behavior_vy, 2);  // another behaviour still sets it
  EXPECT_EQ(s.vy, 2);
  // An unknown sprite gives the same empty answer, so a caller cannot tell the two apart from it.
  EXPECT_FALSE(w.remove_behavior(9, "right").has_value());
}

TEST_F(Operations, RemovingAShaderBehaviourTakesItsShadersOff) {
  make(1);
  attach(1, "glow", {A::Shader{"glow", SharedText("power"), V(0), V(1), V(10)}});
  tick();
  EXPECT_TRUE(get(1).has_shader("glow"));
  const auto c = w.remove_behavior(1, "glow");
  ASSERT_TRUE(c);
  ASSERT_EQ(c->shader_clears.size(), 1u);
  EXPECT_EQ(c->shader_clears[0].str(), "glow");
  // Visibility is empty because no blink was involved; the answer is there only for the shader.
  EXPECT_FALSE(c->entry.visible);
  EXPECT_FALSE(get(1).has_shader("glow"));
  // The next tick hands the clear to the engine too.
  const auto r = tick();
  ASSERT_EQ(r.updates.size(), 1u);
  EXPECT_EQ(r.updates[0].shader_clears.size(), 1u);
}

TEST_F(Operations, ClearingBehavioursStopsEverything) {
  make(1);
  attach(1, "blink", {A::Blink{V(2)}});
  attach(1, "acc", {A::Acceleration{V(1), V(0)}});
  attach(1, "go", {A::Velocity{V(1), V(1)}});
  ticks(3);
  const auto c = w.clear_behaviors(1);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->entry.visible, true);
  const auto s = get(1);
  EXPECT_TRUE(s.behaviors.empty());
  // Speed and acceleration are cleared with the behaviours; left in place, they could go on moving
  // a sprite that no longer has any behaviour.
  EXPECT_EQ(s.ax, 0);
  EXPECT_EQ(s.vx, 0);
  EXPECT_EQ(s.vy, 0);
  EXPECT_FALSE(w.clear_behaviors(7).has_value());
}

TEST_F(Operations, DefinitionFacts) {
  w.define_behavior("b", {A::Blink{V(3)}}, {});
  w.define_behavior("vx", {A::Velocity{V(V::ParamRef{"s", 0}), V(0)}}, {});
  w.define_behavior("nan", {A::Velocity{V(0), V(std::nan(""))}}, {});
  EXPECT_TRUE(w.definition_has_blink("b"));
  EXPECT_FALSE(w.definition_has_blink("vx"));
  EXPECT_TRUE(w.definition_sets_vx("vx"));  // a reference counts, whatever it may hold
  // A fixed 0 does not count as setting the axis.
  EXPECT_FALSE(w.definition_sets_vy("vx"));
  // NaN is not equal to 0, so it counts as setting the axis.
  EXPECT_TRUE(w.definition_sets_vy("nan"));
  EXPECT_FALSE(w.definition_sets_vx("missing"));
  ASSERT_TRUE(w.behavior_definition("b"));
  EXPECT_EQ(w.behavior_definition("b")->actions.size(), 1u);
  EXPECT_TRUE(w.has_behavior(1, "b") == false);
  make(1);
  attach(1, "Walk", {});
  // This query ignores case, whereas attaching a behaviour needs the exact name of its definition.
  EXPECT_TRUE(w.has_behavior(1, "wALK"));
}

// ---- finished behaviours ----

TEST_F(Operations, BehaviourFinished) {
  make(1);
  attach(1, "loops", {A::Alpha{V(1), V(0), V(2), true}, A::Path{V(1), {{0, 0}, {1, 0}}, false, true}});
  attach(1, "anim", {A::Animate{V(1000), "walk", {1, 2}, {}}});
  // Two states of different length under one name: the animation runs out early, the alpha takes 5
  // ticks.
  attach(1, "mixed", {A::Alpha{V(1), V(0), V(5)}, A::Animate{V(1000), "walk", {1}, {}}});
  EXPECT_FALSE(w.behavior_finished(1, "anim"));
  ticks(3);
  EXPECT_TRUE(w.behavior_finished(1, "anim"));    // its frame list has wrapped
  // A behaviour is finished only when all its states are. After 3 ticks the alpha is still
  // running; after 13 it is done.
  EXPECT_FALSE(w.behavior_finished(1, "mixed"));  // the alpha is not done yet
  ticks(10);
  EXPECT_FALSE(w.behavior_finished(1, "loops"));  // looping never finishes
  EXPECT_TRUE(w.behavior_finished(1, "mixed"));
  // A behaviour or sprite that does not exist answers false, so false alone does not mean that
  // something is still running.
  EXPECT_FALSE(w.behavior_finished(1, "missing"));
  EXPECT_FALSE(w.behavior_finished(2, "anim"));
}

}  // namespace
}  // namespace zv::sprites::testing

namespace zv::sprites::testing {
namespace {

class SetAside : public WorldTest {};

// SCALETO keeps, as the sprite's scale, the one that draws its image (a sheet's frame) at the size
// asked; the tick hands that scale on, so the next ticks draw the sprite at that size.
TEST_F(SetAside, ScaleToIsTheScaleOfTheRecordedImageSize) {
  w.set_image_size("ship", 32, 16);
  w.create_sprite(1, 0, 0, "ship", std::nullopt);
  w.create_sprite(2, 0, 0, "unknown", std::nullopt);
  // The recorded size is 32 by 16, so the scale is 64 / 32 = 2 across and 64 / 16 = 4 down.
  EXPECT_EQ(w.set_scale_to(1, 64, 64), (std::optional(std::pair{2.0, 4.0})));
  EXPECT_EQ(w.set_scale_to(2, 64, 16), (std::optional(std::pair{2.0, 0.5})));  // 32 x 32, as for collisions
  EXPECT_EQ(w.set_scale_to(3, 64, 16), std::nullopt);
  const auto r = tick();
  for (const auto& u : r.updates) {
    if (u.entry.id == 1) {
      EXPECT_EQ(u.entry.scale, (gfx::PairF{2.0f, 4.0f}));
    }
  }
  // Bounds follow the scale, 32 * 2 and 16 * 4, unlike the collision box, which ignores it.
  EXPECT_EQ(w.sprite_bounds(1)->width, 64);
  EXPECT_EQ(w.sprite_bounds(1)->height, 64);
}

// DISABLE SPRITE sets the sprite aside: no tick, query or count finds it until ENABLE SPRITE brings it
// back as it was. A new sprite under the id, or its removal, ends what was set aside.
TEST_F(SetAside, ADisabledSpriteComesBackAsItWas) {
  w.set_image_size("ship", 16, 8);
  w.create_sprite(1, 10, 20, "ship", 2u);
  w.set_visible(1, true);
  w.set_alpha(1, 0.5);
  w.set_tag(1, "hero");
  const auto cmd = w.set_aside_sprite(1);
  EXPECT_EQ(cmd.id, 1);
  // While set aside, the sprite answers as if it did not exist: no state, not counted, and no
  // update from a tick.
  EXPECT_FALSE(w.sprite_state(1));
  EXPECT_EQ(w.sprite_count(), 0u);
  EXPECT_TRUE(tick().updates.empty());
  const auto back = w.enable_sprite(1);
  // The answer carries what is needed to draw the sprite again, while the tag checked below comes
  // back in the world's own record.
  ASSERT_TRUE(back);
  EXPECT_EQ(back->texture, "ship");
  EXPECT_EQ(back->frame, 2u);
  EXPECT_EQ(back->alpha, 0.5f);
  EXPECT_TRUE(back->visible);
  EXPECT_EQ(get(1).tag, "hero");
  EXPECT_FALSE(w.enable_sprite(1));  // nothing set aside any more
  // The order of the two matters: the second round sets aside the sprite that the first one
  // created.
  for (const char* end : {"new sprite", "removed"}) {
    SCOPED_TRACE(end);
    (void)w.set_aside_sprite(1);
    // The first letter of the label picks the branch, so the labels must go on differing there.
    if (end[0] == 'n')
      w.create_sprite(1, 0, 0, "other", std::nullopt);
    else
      w.remove_sprite(1);
    EXPECT_FALSE(w.enable_sprite(1));
    // A new sprite under the id stays in the world, while after a removal there is none.
    EXPECT_EQ(w.sprite_state(1).has_value(), end[0] == 'n');
  }
}

}  // namespace
}  // namespace zv::sprites::testing
