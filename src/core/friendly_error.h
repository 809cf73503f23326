// Tivra-tan's friendly wording of runtime, graphics, parse and import errors (markdown).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/line_map.h"

namespace zv::core {

// The whole friendly text of a runtime error. A given hint (even an empty one) is the tip;
// without one the tip comes from the message and the keyword. The location names `file` when there
// is one.
std::string compose_error_message(std::string_view keyword, std::string_view message,
                                  const std::optional<std::string>& hint, uint64_t line, uint64_t column,
                                  std::string_view file = {});

// The raw runtime-error message rewritten as a friendly sentence (unchanged when no rule fits).
std::string friendly_error_body(std::string_view keyword, std::string_view message);

// The tip of every load whose file is missing or can't be read.
inline constexpr std::string_view kMissingFileTip = "Check that the file path is correct and the file exists";
// The tip of a load that failed with `message`: what to change in a name refused for how it is
// written, else kMissingFileTip.
std::string_view file_failure_tip(std::string_view message);

// The statement budget ran out in a stretch of the program that drew nothing.
inline constexpr std::string_view kBudgetWithoutDrawing =
    "Program executed too many statements without yielding or drawing anything";

// The default tip for a message and keyword.
std::string_view default_error_tip(std::string_view keyword, std::string_view message);

// Friendly text for an engine or graphics failure of `operation`.
std::string classify_graphics_error(std::string_view operation, std::string_view message);

// The text between the first pair of single quotes, else of double quotes.
std::optional<std::string> extract_quoted_name(std::string_view text);

// Friendly text for a parse error's display text; the line map names the source file.
std::string friendly_parse_error(std::string_view error_text, const LineMap& line_map);
// A program refused before it runs because a statement stores into a builtin value's name (`name`,
// whose reads give `value`), with where that statement was written (`file` empty when unknown).
std::string friendly_builtin_store_error(std::string_view file, uint64_t line, uint64_t column,
                                         std::string_view name, std::string_view value);
// A program that names a variable, an array or a parameter with a word the grammar reads as a statement,
// a clause or an operator.
std::string friendly_keyword_store_error(std::string_view file, uint64_t line, uint64_t column,
                                         std::string_view name);
// A program that names a FUNCTION with a word of the language (whose calls would be read as that word).
std::string friendly_keyword_function_error(std::string_view file, uint64_t line, uint64_t column,
                                            std::string_view name);
// A program that names an array like a builtin function (whose elements would be read as its calls).
std::string friendly_function_array_error(std::string_view file, uint64_t line, uint64_t column,
                                          std::string_view name);
// A program whose SUB makes a CONST of its own BYREF parameter `name` (the caller's variable).
std::string friendly_byref_constant_error(std::string_view file, uint64_t line, uint64_t column,
                                          std::string_view name, std::string_view sub);

// One friendly sentence for a failed IMPORT.
std::string friendly_import_error(std::string_view error_text);

}  // namespace zv::core
