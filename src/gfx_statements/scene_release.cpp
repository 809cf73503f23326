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

void scene_end_stop_threads(const SceneFrame& f, SceneEnding& e) { interpreter::stop_scene_threads(f, e.in, e.stopped); }
void scene_end_stop_timers(const SceneFrame& f, SceneEnding& e) { interpreter::stop_scene_timers(f, e.in, e.stopped); }
void scene_end_stop_handlers(const SceneFrame& f, SceneEnding& e) {
  interpreter::unregister_scene_events(f, e.in, e.stopped);
}
void scene_end_remove_renders(const SceneFrame& f, SceneEnding& e) { interpreter::remove_scene_renders(f, e.in); }
void scene_end_detach_behaviors(const SceneFrame& f, SceneEnding& e) { interpreter::detach_scene_behaviors(f, e.in); }
void scene_end_detach_patterns(const SceneFrame& f, SceneEnding& e) { interpreter::detach_scene_patterns(f, e.in); }

void scene_end_clear_sprite_shaders(const SceneFrame& f, SceneEnding& e) {
  for (std::uint16_t sprite : f.sprite_shaders)
    (void)set_sprite_shader(e.in.graphics_bus(), sprite, std::nullopt, {}, {});
}

void scene_end_clear_layer_shaders(const SceneFrame& f, SceneEnding& e) {
  for (std::uint8_t layer : f.layer_settings)
    (void)set_layer_shader(e.in.graphics_bus(), layer, std::nullopt, {}, {});
}

void scene_end_remove_sprites(const SceneFrame& f, SceneEnding& e) {
  for (std::uint16_t sprite : f.sprites) (void)e.in.graphics_bus().send(e.in.world().disable_sprite(sprite));
}

void scene_end_destroy_layers(const SceneFrame& f, SceneEnding& e) {
  for (std::uint8_t layer : f.layers) forget_layer(e.in, LayerForget::SceneEnd, layer);
}

void scene_end_free_images(const SceneFrame& f, SceneEnding& e) {
  for (const auto& image : f.images) forget_image(e.in, ImageForget::SceneEnd, image);
}

void scene_end_restore_palette(const SceneFrame& f, SceneEnding& e) {
  interpreter::restore_palette(e.in.graphics().palette, e.in.graphics_bus(), f.saved_palette);
}

}  // namespace

const std::array<SceneThing, 17> kSceneEnd{{
    {"threads", "CALL THREAD", AtSceneEnd::Stopped,
     "stopped: no further statement of theirs runs, however deep in loops and calls", scene_end_stop_threads},
    {"timers", "CALL TIMER", AtSceneEnd::Stopped, "stopped, also while their SUB runs", scene_end_stop_timers},
    {"event handlers", "CALL EVENT", AtSceneEnd::Stopped,
     "unregistered, and the handlers of those events still running are stopped", scene_end_stop_handlers},
    {"render callbacks", "CALL RENDER", AtSceneEnd::TakenBack, "removed: they run on no later tick",
     scene_end_remove_renders},
    {"behaviours", "SET SPRITE ... BEHAVIOR", AtSceneEnd::TakenBack, "detached from their sprites",
     scene_end_detach_behaviors},
    {"patterns", "SET SPRITE ... PATTERN", AtSceneEnd::TakenBack, "detached from their sprites",
     scene_end_detach_patterns},
    {"sprite shaders", "SET SPRITE SHADER", AtSceneEnd::TakenBack, "taken off their sprites",
     scene_end_clear_sprite_shaders},
    {"layer shaders", "SET LAYER ... SHADER", AtSceneEnd::TakenBack, "taken off their layers",
     scene_end_clear_layer_shaders},
    {"sprites", "SET SPRITE", AtSceneEnd::TakenBack, "taken off the screen and out of the sprite world",
     scene_end_remove_sprites},
    {"layers and their maps", "CREATE LAYER, CREATE MAP", AtSceneEnd::TakenBack,
     "destroyed with their maps: MAPWIDTH gives 0, and the map's tiles leave the maps' budget",
     scene_end_destroy_layers},
    {"images loaded, painted or made blank", "LOADPNG, LOADIMG, ASIMAGE, NEWIMAGE", AtSceneEnd::TakenBack,
     "freed, with the drawing target SET IMAGE gave them: EXISTS answers 0 for them", scene_end_free_images},
    {"images grabbed, written or joined", "GETIMAGE, TEXTTOIMAGE, TOSPRITESHEET", AtSceneEnd::Kept,
     "kept, with their drawing target, until FREE IMAGE", nullptr},
    {"palette colours", "PALETTE", AtSceneEnd::TakenBack, "put back as they were when the scene began",
     scene_end_restore_palette},
    {"fonts", "LOADFONT", AtSceneEnd::Kept, "kept", nullptr},
    {"sounds", "LOADWAV, LOADMP3", AtSceneEnd::Kept, "kept until FREE; a sound playing plays on", nullptr},
    {"shaders", "SHADER", AtSceneEnd::Kept, "kept (the scene's SET SPRITE SHADER and SET LAYER SHADER go)",
     nullptr},
    {"transitions", "CLS ... EFFECT", AtSceneEnd::Kept, "kept: a transition under way runs to its end",
     nullptr},
}};

void release_scene(const SceneFrame& frame, Interpreter& in) {
  SceneEnding ending{in, {}};
  bool waited = false;
  for (const SceneThing& row : kSceneEnd) {
    // Once the runners are stopped, and before anything they may be using goes, they are waited for.
    if (!waited && row.at_end != AtSceneEnd::Stopped) {
      interpreter::wait_for_scene_runners(ending.stopped, in);
      waited = true;
    }
    if (row.release) row.release(frame, ending);
  }
}

}  // namespace zv::gfx_statements
