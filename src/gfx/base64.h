// Strict standard Base64 (RFC 4648, "+" and "/", "=" padding required, no stray bits).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace zv::gfx {

// Decodes `text`; the error names the first offending character or the length problem.
Result<std::vector<std::uint8_t>> base64_decode_strict(std::string_view text);

}  // namespace zv::gfx
