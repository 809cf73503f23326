// Symbols: every variable name a process meets, numbered once. The syntax tree numbers its names as it
// is built, so a variable access finds its binding by number instead of by comparing text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace zv {

using Symbol = std::uint32_t;
inline constexpr Symbol kNoSymbol = UINT32_MAX;

// The number of a name (as written: callers upper-case first), the same for the life of the process.
Symbol intern(std::string_view name);
// The name a number was given for.
const std::string& symbol_name(Symbol symbol);

// The hash every lookup of a name by text uses; the syntax tree stores it beside each name.
inline std::size_t name_hash(std::string_view name) noexcept { return std::hash<std::string_view>{}(name); }

}  // namespace zv
