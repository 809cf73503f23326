// The one mapping between values and JSON text (SERIALIZE$, DESERIALIZE$, LOADJSON, SAVEJSON).
#pragma once

#include <string>
#include <string_view>

#include "core/value.h"
#include "util/result.h"

namespace zv::builtins {

// Deepest nesting of arrays and objects that the reader accepts; deeper text is refused.
inline constexpr std::size_t kMaxJsonDepth = 1000;

// Compact JSON text of a value. Strings escape backslash, double quote, line feed, carriage return and
// tab only; NaN is null and the infinities are 1e308 and -1e308; Ranges and Mutations are null;
// Coordinates are lists of their components; Arrays list their elements in row-major order; Objects
// list their fields sorted by name (names escaped like strings). A container met again inside itself
// is written as null.
std::string value_to_json(const core::Value& value);
// The same, refused with the text length error when it would exceed core::kMaxRepeatBytes.
Result<std::string> value_to_json_within_limit(const core::Value& value);

// Reads a complete text as one JSON value (white space around it allowed, nothing else) and maps it
// onto values: null 0, true 1, false 0, integers that fit a signed 64-bit Integer as Integers, other
// numbers as Floats, lists as new one-dimensional Arrays, objects as new Objects (a key written twice
// keeps its last value) whose fields keep the document's names and are found by any letter case
// (`Object::from_document`). The error is the reader's message.
Result<core::Value> parse_json_value(std::string_view text);

// DESERIALIZE$: the text trimmed of Unicode white space; "" when nothing is left; the trimmed text
// itself when it is not JSON; else its value.
core::Value json_text_to_value(std::string_view text);

}  // namespace zv::builtins
