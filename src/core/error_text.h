// Small text helpers shared by the error and message code.
#pragma once

#include <string>
#include <string_view>

namespace zv::core {

// True for the code points with the Unicode White_Space property.
bool is_white_space(char32_t cp);

// The text without leading and/or trailing white space (Unicode White_Space).
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);
bool contains(std::string_view s, std::string_view part);

// Replaces each "{}" of `pattern`, left to right, with the next argument.
std::string format_text(std::string_view pattern, std::initializer_list<std::string_view> args);

}  // namespace zv::core
