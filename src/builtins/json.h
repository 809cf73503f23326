// The one mapping between values and JSON text (SERIALIZE$, DESERIALIZE$, LOADJSON, SAVEJSON).
#pragma once

#include <cstdint>
#include <functional>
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

// The most memory the values read from one JSON text (LOADJSON, DESERIALIZE$) may take. It is
// reckoned from the text before any value is made (see kValueCosts in json.cpp); a text past it,
// or with a list of more elements than an array may have (core::kMaxArrayElements), is refused.
inline constexpr std::uint64_t kMaxJsonDocumentBytes = std::uint64_t{512} << 20;

// Why a JSON text gave no value.
struct JsonReadError {
  enum class Kind : std::uint8_t {
    NotJson,   // the text is not one JSON value; the message is the reader's
    TooLarge,  // past kMaxJsonDocumentBytes or the element cap; the message says which
    Stopped,   // the run is ending (`stop` answered true); no message
  };
  Kind kind = Kind::NotJson;
  std::string message;
};

// Reads a complete text as one JSON value (white space around it allowed, nothing else) and maps it
// onto values: null 0, true 1, false 0, integers that fit a signed 64-bit Integer as Integers, other
// numbers as Floats, lists as new one-dimensional Arrays, objects as new Objects (a key written twice
// keeps its last value) whose fields keep the document's names and are found by any letter case
// (`Object::from_document`). `stop`, when given, is asked every few thousand values while the text
// is read, so that the end of the run does not wait for a long document.
Result<core::Value, JsonReadError> parse_json_value(std::string_view text, const std::function<bool()>& stop = {});

// DESERIALIZE$: the text trimmed of Unicode white space; "" when nothing is left; the trimmed text
// itself when it is not JSON; else its value. Fails only past the bounds or when stopped.
Result<core::Value, JsonReadError> json_text_to_value(std::string_view text, const std::function<bool()>& stop = {});

}  // namespace zv::builtins
