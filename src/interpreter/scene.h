// SceneFrame: what one open SCENE block has created, released when the block ends.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace zv::interpreter {

struct SceneFrame {
  std::string name;
  std::vector<std::string> images;
  std::vector<std::uint16_t> sprites;
  std::vector<std::uint8_t> layers;
  std::map<std::uint16_t, std::vector<std::string>> sprite_behaviors;
  std::set<std::uint16_t> sprite_patterns;
  std::set<std::uint16_t> sprite_shaders;
  std::set<std::uint8_t> layer_settings;
  std::vector<std::string> threads;
  std::vector<std::string> timers;
  std::vector<std::string> renders;
  std::vector<std::string> events;
  std::array<std::uint32_t, 256> saved_palette{};  // the run's palette when the block started
};

}  // namespace zv::interpreter
