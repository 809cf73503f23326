// UTF-8 helpers: decoding, code-point counting and 1-based columns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zv::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the code point at `pos` and advances `pos` past it. Malformed or truncated
// sequences, overlong forms, surrogates and values past U+10FFFF decode as U+FFFD and
// consume one byte, so decoding always makes progress.
char32_t decode(std::string_view s, size_t& pos);

// All code points of `s`.
std::vector<char32_t> decode_all(std::string_view s);

// Appends the UTF-8 form of `cp` (U+FFFD for surrogates and values past U+10FFFF).
void append(std::string& out, char32_t cp);
std::string encode(char32_t cp);
std::string encode(const std::vector<char32_t>& cps);

// Number of code points in `s` (each malformed byte counts as one).
size_t count(std::string_view s);

// 1-based column of byte offset `byte_offset` within its line: one more than the number of
// code points between the start of the line (after the last '\n' before it) and the offset.
size_t column_at(std::string_view text, size_t byte_offset);

// 1-based line of byte offset `byte_offset`.
size_t line_at(std::string_view text, size_t byte_offset);

// True when `s` is well-formed UTF-8.
bool valid(std::string_view s);

}  // namespace zv::utf8
