// Content hashes: assets are named by the SHA-256 digest of their bytes, written as 64
// lowercase hexadecimal digits.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zv::assets {

std::string content_hash_hex(std::span<const uint8_t> bytes);
std::string content_hash_hex(std::string_view bytes);

// The hash of the bytes that strict standard Base64 `text` encodes; nothing when it is not
// valid Base64 (padding required, no white space).
std::optional<std::string> content_hash_of_base64(std::string_view text);

// As content_hash_of_base64 for either bare Base64 or a "data:" URL, whose Base64 part runs
// from the first comma to the next comma or the end.
std::optional<std::string> content_hash_of_data_url(std::string_view text);

}  // namespace zv::assets
