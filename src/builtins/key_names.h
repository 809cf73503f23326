// The names of the keys the player reports (KEYDOWN, INKEY$): the named keys, and any one character
// typed with a key. A name outside them can never be held; the note that says so offers the nearest
// names there are.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zv::builtins {

// The named keys, upper-cased, in the order the guide lists them.
std::span<const std::string_view> named_keys();

// Whether `upper` (an upper-cased name) is a key the player reports: a named key or one character.
bool is_key_name(std::string_view upper);

// The key names nearest to `upper`, best first (at most three): the key another system calls so
// (RETURN is ENTER here, ESC is ESCAPE), then the names a letter or two away. Empty when none is near.
std::vector<std::string> nearest_key_names(std::string_view upper);

}  // namespace zv::builtins
