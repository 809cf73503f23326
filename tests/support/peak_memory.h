// The growth of the process's resident memory across a piece of work, for tests that check a
// hostile input is refused without allocating for it (Linux: /proc/self/status and clear_refs), and
// the memory figures of another running process (a player the test started).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdlib>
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

// A field of a running process's status, in KiB (0 when it cannot be read): "VmHWM:" its peak
// resident memory, "VmPeak:" its peak address space.
inline long process_status_kib(pid_t pid, const char* field = "VmHWM:") {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  const std::string key(field);
  for (std::string line; std::getline(status, line);)
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
  return 0;
}

// The peak resident memory of a running process, in KiB (0 when it cannot be read).
inline long peak_rss_kib(pid_t pid) { return process_status_kib(pid); }

}  // namespace zv::testing
