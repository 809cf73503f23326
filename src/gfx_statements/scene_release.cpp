// The table of what a scene makes and what its end does with each, and the release that follows it.
#include "gfx_statements/scene_release.h"

#include <cstdint>
#include <optional>

#include "gfx/channel.h"
#include "gfx_statements/layer_records.h"
#include "gfx_statements/made_image.h"
#include "gfx_statements/shader_statements.h"
#include "interpreter/graphics_bus.h"
#include "interpreter/graphics_records.h"
#include "interpreter/interpreter.h"
#include "interpreter/palette_files.h"
#include "interpreter/scene_statements.h"
#include "sprites/behavior_world.h"

namespace zv::gfx_statements {

using interpreter::Interpreter;
using interpreter::SceneFrame;

namespace {

// The interpreter's own step for a kind it takes back.
template <interpreter::SceneKind kKind>
void scene_end_interpreter_step(const SceneFrame& f, SceneEnding& e) {
  // The kind's value is the index into the interpreter's table of steps, so one template serves
  // each kind the interpreter takes back itself. A step for a runner leaves its stop flags in
  // `e.stopped`, which release_scene later waits on.
  interpreter::kInterpreterSceneSteps[static_cast<std::size_t>(kKind)](f, e.in, e.stopped);
}

// Passing no shader name, with empty parameters and images, is what takes a shader off. These
// sprites are listed apart from `f.sprites`, so one the scene gave a shader is cleared even if the
// scene did not make it.
void scene_end_clear_sprite_shaders(const SceneFrame& f, SceneEnding& e) {
  for (std::uint16_t sprite : f.sprite_shaders)
    (void)set_sprite_shader(e.in.graphics_bus(), sprite, std::nullopt, {}, {});
}

// SET LAYER records a layer here only after its shader was set. The end leaves the layer with no
// shader: one it wore before the scene is not put back.
void scene_end_clear_layer_shaders(const SceneFrame& f, SceneEnding& e) {
  for (std::uint8_t layer : f.layer_settings)
    (void)set_layer_shader(e.in.graphics_bus(), layer, std::nullopt, {}, {});
}

void scene_end_remove_sprites(const SceneFrame& f, SceneEnding& e) {
  // disable_sprite runs first, as the argument of send, so the sprite world has let go of the
  // sprite even when the send fails.
  for (std::uint16_t sprite : f.sprites) (void)e.in.graphics_bus().send(e.in.world().disable_sprite(sprite));
}

void scene_end_destroy_layers(const SceneFrame& f, SceneEnding& e) {
  // The SceneEnd reason has the engine destroy the layer along with its pixels and drawn map, and
  // keeps a failed send quiet.
  for (std::uint8_t layer : f.layers) forget_layer(e.in, LayerForget::SceneEnd, layer);
}

void scene_end_free_images(const SceneFrame& f, SceneEnding& e) {
  // With SceneEnd, forget_image leaves sprites showing the image alone. The scene's own sprites
  // are already gone, since their row stands earlier in the table.
  for (const auto& image : f.images) forget_image(e.in, ImageForget::SceneEnd, image);
}

// The colours come from a copy held in the frame, not from a list of tracked things, which is why
// the palette's row has a step although it tracks `none`.
void scene_end_restore_palette(const SceneFrame& f, SceneEnding& e) {
  interpreter::restore_palette(e.in.graphics().palette, e.in.graphics_bus(), f.saved_palette);
}

}  // namespace

using K = interpreter::SceneKind;

// Row order is the order of release, so moving a row changes behaviour. The header's extern
// declaration gives the table external linkage and repeats its size: a new row means changing 17
// in both places.
constexpr std::array<SceneThing, 17> kSceneEnd{{
    {"threads", "CALL THREAD", AtSceneEnd::Stopped,
     "stopped: no further statement of theirs runs, however deep in loops and calls",
     scene_end_interpreter_step<K::threads>, K::threads},
    {"timers", "CALL TIMER", AtSceneEnd::Stopped, "stopped, also while their SUB runs",
     scene_end_interpreter_step<K::timers>, K::timers},
    {"event handlers", "CALL EVENT", AtSceneEnd::Stopped,
     "unregistered, and the handlers of those events still running are stopped",
     scene_end_interpreter_step<K::events>, K::events},
    {"render callbacks", "CALL RENDER", AtSceneEnd::TakenBack, "removed: they run on no later tick",
     scene_end_interpreter_step<K::renders>, K::renders},
    {"behaviours", "SET SPRITE ... BEHAVIOR", AtSceneEnd::TakenBack, "detached from their sprites",
     scene_end_interpreter_step<K::sprite_behaviors>, K::sprite_behaviors},
    {"patterns", "SET SPRITE ... PATTERN", AtSceneEnd::TakenBack, "detached from their sprites",
     scene_end_interpreter_step<K::sprite_patterns>, K::sprite_patterns},
    {"sprite shaders", "SET SPRITE SHADER", AtSceneEnd::TakenBack, "taken off their sprites",
     scene_end_clear_sprite_shaders, K::sprite_shaders},
    {"layer shaders", "SET LAYER ... SHADER", AtSceneEnd::TakenBack, "taken off their layers",
     scene_end_clear_layer_shaders, K::layer_settings},
    {"sprites", "SET SPRITE", AtSceneEnd::TakenBack, "taken off the screen and out of the sprite world",
     scene_end_remove_sprites, K::sprites},
    {"layers and their maps", "CREATE LAYER, CREATE MAP", AtSceneEnd::TakenBack,
     "destroyed with their maps: MAPWIDTH gives 0, and the map's tiles leave the maps' budget",
     scene_end_destroy_layers, K::layers},
    {"images loaded, painted or made blank", "LOADPNG, LOADIMG, ASIMAGE, NEWIMAGE", AtSceneEnd::TakenBack,
     "freed, with the drawing target SET IMAGE gave them: EXISTS answers 0 for them", scene_end_free_images,
     K::images},
    {"images grabbed, written or joined", "GETIMAGE, TEXTTOIMAGE, TOSPRITESHEET", AtSceneEnd::Kept,
     "kept, with their drawing target, until FREE IMAGE", nullptr, K::none},
    {"palette colours", "PALETTE", AtSceneEnd::TakenBack, "put back as they were when the scene began",
     scene_end_restore_palette, K::none},
    {"fonts", "LOADFONT", AtSceneEnd::Kept, "kept", nullptr, K::none},
    {"sounds", "LOADWAV, LOADMP3", AtSceneEnd::Kept, "kept until FREE; a sound playing plays on", nullptr, K::none},
    {"shaders", "SHADER", AtSceneEnd::Kept, "kept (the scene's SET SPRITE SHADER and SET LAYER SHADER go)",
     nullptr, K::none},
    {"transitions", "CLS ... EFFECT", AtSceneEnd::Kept, "kept: a transition under way runs to its end",
     nullptr, K::none},
}};

// Every kind a scene tracks has exactly one row, the tracked rows stand in the order of
// ZV_SCENE_TRACKED (the one order of a scene's end, which the interpreter's own SCENE walks too), and
// a row stops runners exactly when its kind runs code.
constexpr bool every_tracked_kind_has_its_end_row() {
  // The value the next tracked row must have; rows tracking `none` do not advance it.
  std::size_t next = 0;
  for (const SceneThing& row : kSceneEnd) {
    if (row.tracks == K::none) {
      if (row.at_end == AtSceneEnd::Stopped) return false;
      continue;
    }
    // Catches a row out of order, repeated or left out. With timers and events swapped, the second
    // row would carry 2 where 1 is expected; a second threads row would carry 0 against 1.
    if (static_cast<std::size_t>(row.tracks) != next++) return false;
    if ((row.at_end == AtSceneEnd::Stopped) != interpreter::scene_kind_runs_code(row.tracks)) return false;
    // release_scene skips a null step silently, so a tracked kind without one would outlive its
    // scene unnoticed.
    if (row.release == nullptr) return false;
  }
  // Catches kinds missing at the end of the list, which the comparison inside the loop cannot see:
  // the eleven tracked rows must account for all of kSceneKinds.
  return next == interpreter::kSceneKinds;
}
static_assert(every_tracked_kind_has_its_end_row(),
              "each kind of ZV_SCENE_TRACKED needs one row of kSceneEnd, in the list's order");

void release_scene(const SceneFrame& frame, Interpreter& in) {
  SceneEnding ending{in, {}};
  bool waited = false;
  for (const SceneThing& row : kSceneEnd) {
    // Once the runners are stopped, and before anything they may be using goes, they are waited for.
    if (!waited && row.at_end != AtSceneEnd::Stopped) {
      // Reached once, at the first row that is not Stopped (render callbacks), after threads,
      // timers and events have added their flags. A Stopped row placed further down would have its
      // runners stopped but not waited for.
      interpreter::wait_for_scene_runners(ending.stopped, in);
      waited = true;
    }
    // The test is on the step, not on `tracks`: the palette tracks nothing yet must be restored,
    // while kept rows such as fonts have no step.
    if (row.release) row.release(frame, ending);
  }
}

}  // namespace zv::gfx_statements
