/*
 * Builds WGSL source by joining text pieces in the order given; the prelude puts shared
 * declarations first, the caller's bindings next and the vertex stage last.
 */
#include "shaders/builtin_shaders.h"

namespace zv::shaders {

std::string join_wgsl(std::initializer_list<std::string_view> pieces) {
  std::size_t size = 0;
  for (std::string_view p : pieces) size += p.size();
  std::string out;
  out.reserve(size);
  for (std::string_view p : pieces) out += p;
  return out;
}

std::string layer_shader_prelude(std::string_view extra_bindings) {
  return join_wgsl({files::shader_uniforms, files::layer_bindings, extra_bindings, "\n", files::quad_vertex, "\n"});
}

}  // namespace zv::shaders
