// The end of a BEGIN SCENE block: what the scene's body created is taken back.
//
// One table, kSceneEnd, lists everything a program can make and what the end of the SCENE block that
// made it does with it; release_scene follows it row by row, and docs/guide.md (section 9) says the
// same. A row that takes its things back names the step that does it; a row whose things outlive the
// scene has none.
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "interpreter/runtime.h"
#include "interpreter/scene.h"

namespace zv::interpreter {
class Interpreter;
}

namespace zv::gfx_statements {

// What the end of a scene does with one kind of thing its body made.
enum class AtSceneEnd {
  Stopped,    // a runner of code: stopped, and END SCENE returns once it has ended
  TakenBack,  // freed, destroyed, detached, cleared or put back as it was
  Kept,       // outlives the scene, as if made outside it
};

// What one release step is given besides the frame: the runners it stopped, which END SCENE waits for
// before the things they may be using go.
struct SceneEnding {
  interpreter::Interpreter& in;
  std::vector<interpreter::StopFlag> stopped;
};

struct SceneThing {
  std::string_view what;     // "threads"
  std::string_view made_by;  // "CALL THREAD"
  AtSceneEnd at_end;
  std::string_view how;  // what happens to them, as the guide says it
  // Takes this row's things of the frame back; null for a kept row.
  void (*release)(const interpreter::SceneFrame& frame, SceneEnding& ending);
  // The kind of ZV_SCENE_TRACKED whose things the row takes back (none: nothing the scene tracks).
  interpreter::SceneKind tracks;
};

// Everything a scene can make, runners first, in the order the end of a scene takes them back.
extern const std::array<SceneThing, 17> kSceneEnd;

// Releases what a finished scene recorded, row by row of kSceneEnd: the runners are stopped and waited
// for (up to interpreter::kSceneStopWait, and not the runner of the context ending the scene), then the rest goes.
// Failures are ignored: every step is attempted.
void release_scene(const interpreter::SceneFrame& frame, interpreter::Interpreter& in);

}  // namespace zv::gfx_statements
