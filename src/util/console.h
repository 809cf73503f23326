// The lock that keeps the game's console text whole: the frame loop's printed text and the few
// lines other threads write to standard output take it, so no line is split by another.
#pragma once

#include <mutex>
#include <ostream>
#include <string_view>

namespace zv::util {

// Never destroyed, so a thread still writing while the process exits finds it intact.
std::mutex& console_text_mutex();

// `line` and a line feed, flushed, under the console-text lock.
void write_console_line(std::ostream& out, std::string_view line);

}  // namespace zv::util
