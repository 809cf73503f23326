// Translation of a SHADER block into the WGSL program the renderer compiles, with the tables that
// tell the renderer where each parameter lives.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "syntax/ast.h"

namespace zv::gfx_statements {

struct GeneratedShader {
  std::string wgsl;
  std::map<std::string, std::uint64_t> param_slots;     // NUMBER and COLOR parameters
  std::map<std::string, std::uint32_t> image_bindings;  // IMAGE parameters, from binding 4
  std::map<std::string, float> defaults;                // NUMBER parameters with a default
};

// A pure function of the definition and the shader's name; it never fails.
GeneratedShader generate_shader_wgsl(const syntax::stmt::ShaderDef& def, const std::string& name);

}  // namespace zv::gfx_statements
