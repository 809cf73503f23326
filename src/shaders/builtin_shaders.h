// The WGSL of the built-in shaders: the renderer's pipelines, the tile-map and wrapped-layer
// passes, the CLS transitions and the start of every game shader. Each lives as a .wgsl file in
// this folder, built into the player as `files::<file name>` (shaders/shader_files.h, generated
// from the folder). WGSL has no includes: a shader is the files it names, joined.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "shaders/shader_files.h"

namespace zv::shaders {

// The pieces one after the other.
std::string join_wgsl(std::initializer_list<std::string_view> pieces);

// What every layer shader starts with: the uniform block (time, tick, screen size and 64
// parameters) at binding 0, the drawn texture, its sampler and the target texture at bindings 1
// to 3, then `extra_bindings` (declarations, one a line), and the vertex stage the textured
// pipelines share (`vs_main`, its output `VertexOutput` with `uv`). A fragment stage
// `fs_main(in: VertexOutput)` completes it.
std::string layer_shader_prelude(std::string_view extra_bindings = {});

}  // namespace zv::shaders
