// The number grammars of text read at run time (VAL; INPUT and READ # from a file) and the Unicode white
// space that trimming removes.
#pragma once

#include <optional>
#include <string_view>

#include "core/value.h"

namespace zv::builtins {

// True for the characters with the Unicode White_Space property (tab to carriage return, space, NEL,
// no-break space, the Unicode spaces, the line and paragraph separators, ...).
bool is_white_space(char32_t c);

// `text` without white space at the start, at the end, or at both ends.
std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);
std::string_view trim_white_space(std::string_view text);

// The number the whole of `text` spells once trimmed of white space: an Integer for an optional sign and
// decimal digits that fit 64 bits, else a Float for a decimal number (digits with an optional point and
// fraction, an optional exponent; larger integers too) or inf, infinity or nan in any case, each with an
// optional sign. Nothing for anything else: trailing characters, hexadecimal, a lone sign, an empty text.
std::optional<core::Value> parse_number_text(std::string_view text);

// What a game's own reading of typed or stored text (INPUT's answers, READ # from a file) turns into a
// number: the whole of `text`, once trimmed of white space, when it is written in decimal (an Integer
// for an optional sign and digits that fit 64 bits, else a Float for digits with an optional point and
// fraction and an optional exponent). The words inf, infinity and nan are no decimal form: they stay
// text, so a player called Nan keeps the name. Nothing for every other text.
std::optional<core::Value> parse_decimal_number_text(std::string_view text);

}  // namespace zv::builtins
