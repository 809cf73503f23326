// SHA-256, HMAC-SHA-256, HKDF-SHA-256 and AES-256-GCM over OpenSSL.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace zv::crypto {

using Bytes = std::vector<uint8_t>;
using Digest = std::array<uint8_t, 32>;

inline std::span<const uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

Digest sha256(std::span<const uint8_t> data);
inline Digest sha256(std::string_view data) { return sha256(as_bytes(data)); }

// Incremental SHA-256 for data that arrives in pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::span<const uint8_t> data);
  Digest finish();

 private:
  void* ctx_;
};

// Lowercase hexadecimal text of bytes.
std::string to_hex(std::span<const uint8_t> bytes);
// Bytes of hexadecimal text (either case); fails on odd length or a non-hex digit.
Result<Bytes> from_hex(std::string_view hex);

// SHA-256 of the data as 64 lowercase hex digits.
inline std::string sha256_hex(std::span<const uint8_t> data) { return to_hex(sha256(data)); }
inline std::string sha256_hex(std::string_view data) { return to_hex(sha256(data)); }

Digest hmac_sha256(std::span<const uint8_t> key, std::span<const uint8_t> data);

// HKDF-SHA-256 (extract and expand); `length` at most 255 * 32.
Result<Bytes> hkdf_sha256(std::span<const uint8_t> ikm, std::span<const uint8_t> salt,
                          std::span<const uint8_t> info, size_t length);

inline constexpr size_t kGcmKeySize = 32;
inline constexpr size_t kGcmNonceSize = 12;
inline constexpr size_t kGcmTagSize = 16;

// AES-256-GCM with a 96-bit nonce; the output is ciphertext followed by the 16-byte tag.
Result<Bytes> aes256gcm_seal(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                             std::span<const uint8_t> plaintext, std::span<const uint8_t> aad = {});
// Opens ciphertext followed by its tag; fails when the tag does not verify.
Result<Bytes> aes256gcm_open(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                             std::span<const uint8_t> sealed, std::span<const uint8_t> aad = {});

}  // namespace zv::crypto
