// Standard Base64 (RFC 4648 alphabet). Decoding is strict: padding is required, no
// whitespace or foreign characters, and the unused bits of the last group must be zero.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace zv::base64 {

std::string encode(const uint8_t* data, size_t size);
std::string encode(std::string_view bytes);
inline std::string encode(const std::vector<uint8_t>& bytes) { return encode(bytes.data(), bytes.size()); }

// Decodes strict Base64; the error names the first offending character and its offset, or the
// length problem.
Result<std::vector<uint8_t>> decode_strict(std::string_view text);

// Nothing when `text` is not strict Base64.
std::optional<std::vector<uint8_t>> decode(std::string_view text);

}  // namespace zv::base64
