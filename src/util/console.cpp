#include "util/console.h"

namespace zv::util {

std::mutex& console_text_mutex() {
  static std::mutex* mu = new std::mutex();
  return *mu;
}

void write_console_line(std::ostream& out, std::string_view line) {
  std::lock_guard lock(console_text_mutex());
  out << line << '\n';
  out.flush();
  out.clear();  // a failed write to a closed stream is not the writer's concern
}

}  // namespace zv::util
