/*
 * Brings raw bytes, Base64 text and data URLs down to the same digest: the text forms are decoded
 * first and end in content_hash_hex, so equal content gets an equal name however it arrived.
 */
#include "assets/content_hash.h"

#include "util/base64.h"
#include "util/crypto.h"

namespace zv::assets {

std::string content_hash_hex(std::span<const uint8_t> bytes) { return crypto::sha256_hex(bytes); }

std::string content_hash_hex(std::string_view bytes) { return crypto::sha256_hex(bytes); }

std::optional<std::string> content_hash_of_base64(std::string_view text) {
  auto decoded = base64::decode(text);
  if (!decoded) return std::nullopt;
  return content_hash_hex(std::span<const uint8_t>(decoded->data(), decoded->size()));
}

std::optional<std::string> content_hash_of_data_url(std::string_view text) {
  std::string_view b64 = text;
  if (text.substr(0, 5) == "data:") {
    size_t comma = text.find(',');
    if (comma != std::string_view::npos) {
      size_t next = text.find(',', comma + 1);
      // In "data:a,QUJD,x" the commas are at 6 and 11, so 4 characters are taken: "QUJD".
      b64 =
          text.substr(comma + 1, next == std::string_view::npos ? std::string_view::npos : next - comma - 1);
    }
  }
  return content_hash_of_base64(b64);
}

}  // namespace zv::assets
