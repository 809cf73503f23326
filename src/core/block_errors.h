// Parse errors whose cause the parser's own report hides: a block left open (an IF without its END IF
// inside a loop, a FOR without NEXT at the end of a SUB or the file), and statement forms that look
// right but don't exist (GOTO SCENE, END SCENE "name", INPUT or READ # into an array element or a
// record's field). Found by reading the source's lines up to the place the parser stopped.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/line_map.h"

namespace zv::core {

// The friendly text for the parse error `error_text` (the parser's display text) of `source`, when it
// is one of those mistakes; nothing otherwise, and the parser's report stands.
std::optional<std::string> friendly_block_error(std::string_view source, std::string_view error_text,
                                                const LineMap& line_map);

}  // namespace zv::core
