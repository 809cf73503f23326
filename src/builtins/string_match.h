// Wildcard matching for MATCH: "*" matches any run of characters (the empty run too), "?" exactly one
// character, every other character only itself (by code, so case counts); the whole text must match.
#pragma once

#include <string_view>

namespace zv::builtins {

// Compares characters (code points), not bytes. Runs in O(text length x pattern length) at worst.
bool wildcard_match(std::string_view text, std::string_view pattern);

}  // namespace zv::builtins
