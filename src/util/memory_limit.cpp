#include "util/memory_limit.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>

namespace zv::util {

namespace {

// The number at the start of a small file (a control group's limit: "max" when there is none).
std::uint64_t first_number_in(const char* path) {
  std::ifstream in(path);
  std::string word;
  if (!(in >> word)) return std::numeric_limits<std::uint64_t>::max();
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), n);
  if (ec != std::errc() || end != word.data() + word.size()) return std::numeric_limits<std::uint64_t>::max();
  return n;
}

std::uint64_t soft_limit(int resource) {
  rlimit r{};
  if (getrlimit(resource, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return std::numeric_limits<std::uint64_t>::max();
  return r.rlim_cur;
}

std::uint64_t read_ceiling() {
  std::uint64_t ceiling = std::numeric_limits<std::uint64_t>::max();
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  if (pages > 0 && page > 0) ceiling = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
  ceiling = std::min({ceiling, soft_limit(RLIMIT_AS), soft_limit(RLIMIT_DATA)});
  // The control group of a container (cgroup v2, where it is mounted in the usual place).
  return std::min(ceiling, first_number_in("/sys/fs/cgroup/memory.max"));
}

}  // namespace

std::uint64_t memory_the_player_may_use() {
  static const std::uint64_t ceiling = read_ceiling();
  return ceiling;
}

std::uint64_t resident_bytes() {
  // The second number of statm: the resident pages.
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long long size = 0, resident = 0;
  const int got = std::fscanf(f, "%llu %llu", &size, &resident);
  std::fclose(f);
  const long page = sysconf(_SC_PAGESIZE);
  if (got != 2 || page <= 0) return 0;
  return resident * static_cast<std::uint64_t>(page);
}

}  // namespace zv::util
