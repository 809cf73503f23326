// Translation of a SHADER block into the WGSL program the renderer compiles, with the tables that
// tell the renderer where each parameter lives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "syntax/ast.h"
#include "util/result.h"

namespace zv::syntax {

// What a SHADER block may hold, checked before the GPU library sees it. The parameter slots and
// image bindings are those of the uniform block and bind group every game shader gets
// (shaders::kShaderParamSlots, shaders::kShaderImageBindings); the GPU library's WGSL parser refuses
// expressions nested more than about 126 brackets deep or about 512 operations long.
inline constexpr unsigned kMaxShaderNesting = 48;        // brackets and calls; a minus sign counts two
inline constexpr unsigned kMaxShaderExpressionDepth = 400;  // operations one expression may chain
inline constexpr std::size_t kMaxShaderWgslBytes = 64 * 1024;

struct GeneratedShader {
  std::string wgsl;
  std::map<std::string, std::uint64_t> param_slots;     // NUMBER and COLOR parameters
  std::map<std::string, std::uint32_t> image_bindings;  // IMAGE parameters, from binding 4
  std::map<std::string, float> defaults;                // NUMBER parameters with a default
  // The game's statement each line of the WGSL comes from (1-based line numbers; the fixed head
  // of the program has none), so that the GPU library's complaint can name it.
  std::map<std::size_t, std::string> origins;
};

// The WGSL program of a SHADER block and the shader's name. Operator chains are written flat, in
// the order the game wrote them (no precedence: each operator applies to everything on its left);
// names that WGSL keeps for itself are renamed. A block over a limit above gives the reason,
// a sentence naming the game's shader as the cause.
Result<GeneratedShader> generate_shader_wgsl(const stmt::ShaderDef& def, const std::string& name);

// The GPU library's complaint about generated WGSL, told in the game's terms: the statement of the
// SHADER block its first error points at, and the error itself without the WGSL source around it.
// An error that points at no statement comes back as it is.
std::string explain_shader_error(const GeneratedShader& shader, const std::string& error);

}  // namespace zv::syntax
