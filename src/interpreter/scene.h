// SceneFrame: what one open SCENE block has created, released when the block ends.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace zv::interpreter {

using SceneNames = std::vector<std::string>;
using SceneSprites = std::vector<std::uint16_t>;
using SceneSpriteSet = std::set<std::uint16_t>;
using SceneLayers = std::vector<std::uint8_t>;
using SceneLayerSet = std::set<std::uint8_t>;
using SceneSpriteBehaviors = std::map<std::uint16_t, std::vector<std::string>>;

// Everything a scene tracks, one line a kind, in the order the end of a scene takes them back (the
// runners first, so that they are stopped and waited for before anything they use goes): the kind's
// field of SceneFrame and its type, whether its things are runners of code (stopped, then waited for),
// then the parameters of its tracking function,
// Interpreter::scene_track_<kind>, and what that function records in the open frame `f`. The fields,
// the tracking functions and SceneKind are made from it; gfx_statements/scene_release.cpp checks when
// it compiles that every kind has its row in the table of what a scene's end does, in this order.
#define ZV_SCENE_TRACKED(X)                                                                             \
  X(threads, SceneNames, true, (const std::string& name), f.threads.push_back(name))                    \
  X(timers, SceneNames, true, (const std::string& name), f.timers.push_back(name))                      \
  X(events, SceneNames, true, (const std::string& name), f.events.push_back(name))                      \
  X(renders, SceneNames, false, (const std::string& name), f.renders.push_back(name))                   \
  X(sprite_behaviors, SceneSpriteBehaviors, false, (std::uint16_t sprite, const std::string& behavior), \
    f.sprite_behaviors[sprite].push_back(behavior))                                                     \
  X(sprite_patterns, SceneSpriteSet, false, (std::uint16_t sprite), f.sprite_patterns.insert(sprite))   \
  X(sprite_shaders, SceneSpriteSet, false, (std::uint16_t sprite), f.sprite_shaders.insert(sprite))     \
  X(layer_settings, SceneLayerSet, false, (std::uint8_t layer), f.layer_settings.insert(layer))         \
  X(sprites, SceneSprites, false, (std::uint16_t sprite), f.sprites.push_back(sprite))                  \
  X(layers, SceneLayers, false, (std::uint8_t layer), f.layers.push_back(layer))                        \
  X(images, SceneNames, false, (const std::string& name), f.images.push_back(name))

enum class SceneKind : std::uint8_t {
#define ZV_SCENE_KIND(kind, type, runners, params, record) kind,
  ZV_SCENE_TRACKED(ZV_SCENE_KIND)
#undef ZV_SCENE_KIND
      none,  // a row of what a scene may make that the scene does not track (kept, or saved whole)
};
inline constexpr std::size_t kSceneKinds = static_cast<std::size_t>(SceneKind::none);

// Whether the things of a kind are runners of code: stopped, and waited for before the rest goes.
constexpr bool scene_kind_runs_code(SceneKind kind) {
  constexpr bool kRuns[] = {
#define ZV_SCENE_RUNS(kind, type, runners, params, record) runners,
      ZV_SCENE_TRACKED(ZV_SCENE_RUNS)
#undef ZV_SCENE_RUNS
  };
  return kind != SceneKind::none && kRuns[static_cast<std::size_t>(kind)];
}

struct SceneFrame {
  std::string name;
#define ZV_SCENE_FIELD(kind, type, runners, params, record) type kind;
  ZV_SCENE_TRACKED(ZV_SCENE_FIELD)
#undef ZV_SCENE_FIELD
  std::array<std::uint32_t, 256> saved_palette{};  // the run's palette when the block started
};

}  // namespace zv::interpreter
