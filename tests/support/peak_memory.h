// The growth of the process's resident memory across a piece of work, for tests that check a
// hostile input is refused without allocating for it (Linux: /proc/self/status and clear_refs).
#pragma once

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

namespace zv::testing {

inline std::uint64_t status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key(field);
  while (std::getline(in, line))
    if (line.starts_with(key)) return std::stoull(line.substr(key.size()));
  return 0;
}

// Resets the peak to what the process holds now, runs `work`, and answers by how many KiB the
// peak rose; none where the system does not let the peak be reset.
template <typename Work>
std::optional<std::uint64_t> peak_growth_kib(Work&& work) {
  std::ofstream("/proc/self/clear_refs") << "5";
  const std::uint64_t before = status_kib("VmRSS:");
  const bool reset = status_kib("VmHWM:") <= before + 1024;
  work();
  const std::uint64_t peak = status_kib("VmHWM:");
  if (!reset) return std::nullopt;
  return peak > before ? peak - before : 0;
}

}  // namespace zv::testing
