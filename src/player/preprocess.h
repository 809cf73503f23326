// Source preprocessing: expands the IMPORT lines at the head of each source file into one
// combined source text and records where every combined line came from.
#pragma once

#include <string>
#include <string_view>

#include "util/line_map.h"
#include "util/result.h"

namespace zv::player {

struct PreprocessedSource {
  std::string source;  // every line ends with a single '\n'
  LineMap line_map;    // entry i describes line i + 1 of `source`
};

// Imports nested deeper than this are reported as a circular import.
inline constexpr size_t kMaxImportDepth = 64;
// The most imported files one source may expand, each import of a file counted (an import is
// textual: a file imported from two places is expanded twice); past it the load stops with an error
// naming the file that would pass it.
inline constexpr size_t kMaxImportedFiles = 1000;
// The largest source file, and the largest source with all its imports expanded (a file imported
// twice counts twice).
inline constexpr size_t kMaxSourceBytes = size_t{16} << 20;

// Reads the main file at `main_path` and expands its imports.
Result<PreprocessedSource, std::string> load_source_with_imports(const std::string& main_path);

// The whole file as text, or "Cannot read '<path>': <reason>" (also for text that is not UTF-8, a
// file that is not a regular file and one larger than kMaxSourceBytes).
Result<std::string, std::string> read_source_file(const std::string& path);

// The file name between the quotes of a trimmed IMPORT line.
Result<std::string, std::string> parse_import_line(std::string_view trimmed_line);

// The path of the file that `name`, imported from the file at `importing_path`, refers to:
// relative to the importing file's folder, with ".bas" added when the name has no extension.
std::string resolve_import_path(const std::string& importing_path, const std::string& name);

// `s` without Unicode white space at either end.
std::string_view trim_unicode_space(std::string_view s);

}  // namespace zv::player
