// Where each line of a combined source text (the main file with its imports expanded)
// came from. Entry i describes combined line i + 1.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zv {

struct LineMapEntry {
  std::shared_ptr<const std::string> file;  // one shared text per source file
  uint32_t line = 0;                        // 1-based line within `file`
};

using LineMap = std::vector<LineMapEntry>;

// The entry for a 1-based combined line, or nullptr when the map has none.
inline const LineMapEntry* line_map_lookup(const LineMap& map, uint64_t combined_line) {
  if (combined_line == 0 || combined_line > map.size()) return nullptr;
  return &map[combined_line - 1];
}

}  // namespace zv
