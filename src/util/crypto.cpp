/*
 * Wraps OpenSSL's EVP and HMAC calls behind spans, byte vectors and Result values. Digests have a
 * fixed size and are returned directly, while key derivation, the cipher and hex parsing report
 * failure through Result. Sealing and opening share one layout, ciphertext and then tag, so what
 * one produces the other can split by length alone. Cipher and derivation contexts are owned by
 * smart pointers, which free them on the early error returns too.
 */
#include "util/crypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>

#include <memory>

namespace zv::crypto {
namespace {

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};

// OpenSSL takes these lengths as int, so a size passed through here must fit in one.
int to_int(size_t n) { return static_cast<int>(n); }

}  // namespace

Digest sha256(std::span<const uint8_t> data) {
  Digest d{};
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), d.data(), &len, EVP_sha256(), nullptr);
  return d;
}

// The context is held as void*, which keeps OpenSSL's headers out of the class declaration; each
// use casts it back. It is owned from here to the destructor.
Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr);
}
Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }
void Sha256::update(std::span<const uint8_t> data) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data.data(), data.size());
}
// Finalises the context without starting it again, so an object yields one digest: make a new one
// for the next message.
Digest Sha256::finish() {
  Digest d{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), d.data(), &len);
  return d;
}

std::string to_hex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Two digits make one byte, high half first: "4f" gives 4 << 4 | 15 = 79. Empty text gives no
// bytes.
Result<Bytes> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return err("odd number of hex digits");
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Bytes out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return err("invalid hex digit");
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return out;
}

Digest hmac_sha256(std::span<const uint8_t> key, std::span<const uint8_t> data) {
  Digest d{};
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), to_int(key.size()), data.data(), data.size(), d.data(), &len);
  return d;
}

Result<Bytes> hkdf_sha256(std::span<const uint8_t> ikm, std::span<const uint8_t> salt,
                          std::span<const uint8_t> info, size_t length) {
  // HKDF expands in 32-byte blocks numbered by a single byte, which caps the output at 255 * 32 =
  // 8160 bytes.
  if (length == 0 || length > 255 * 32) return err("HKDF output length out of range");
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
  Bytes out(length);
  // Passed in as the buffer's size and set by the derivation to the bytes written, which is why it
  // is compared with the request afterwards.
  size_t out_len = length;
  // OpenSSL rejects an empty salt pointer; an empty salt means a zero-filled one (RFC 5869).
  static const uint8_t kZeroSalt[32] = {};
  const uint8_t* salt_ptr = salt.empty() ? kZeroSalt : salt.data();
  const size_t salt_len = salt.empty() ? sizeof kZeroSalt : salt.size();
  // The steps run left to right and stop at the first failure. Derivation has to be initialised
  // before the parameters are set, and the output is derived last. Empty info is skipped, which
  // means the same as zero-length info.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) <= 0 ||
      EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), salt_ptr, to_int(salt_len)) <= 0 ||
      EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), ikm.data(), to_int(ikm.size())) <= 0 ||
      (!info.empty() && EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), info.data(), to_int(info.size())) <= 0) ||
      EVP_PKEY_derive(ctx.get(), out.data(), &out_len) <= 0 || out_len != length) {
    return err("HKDF key derivation failed");
  }
  return out;
}

// The caller supplies the nonce and must never use one twice with the same key, as GCM loses its
// protection then. The nonce is not part of the output, so the opener needs it separately, along
// with the same additional data.
Result<Bytes> aes256gcm_seal(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                             std::span<const uint8_t> plaintext, std::span<const uint8_t> aad) {
  if (key.size() != kGcmKeySize) return err("AES-256-GCM key must be 32 bytes");
  if (nonce.size() != kGcmNonceSize) return err("AES-256-GCM nonce must be 12 bytes");
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  // Room for the tag after the ciphertext, which is as long as the plaintext: 5 bytes seal to 21,
  // with the tag at offsets 5 to 20.
  Bytes out(plaintext.size() + kGcmTagSize);
  int len = 0, total = 0;
  // Additional data goes in before the plaintext and with a null output, so it is authenticated
  // but not written. The last update overwrites len with the ciphertext's length.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1 ||
      (!aad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), to_int(aad.size())) != 1) ||
      EVP_EncryptUpdate(ctx.get(), out.data(), &len, plaintext.data(), to_int(plaintext.size())) != 1) {
    return err("AES-256-GCM encryption failed");
  }
  total = len;
  // The tag can be read only once encryption is finalised, so the order of these two calls
  // matters.
  if (EVP_EncryptFinal_ex(ctx.get(), out.data() + total, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagSize, out.data() + plaintext.size()) != 1) {
    return err("AES-256-GCM encryption failed");
  }
  return out;
}

Result<Bytes> aes256gcm_open(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                             std::span<const uint8_t> sealed, std::span<const uint8_t> aad) {
  if (key.size() != kGcmKeySize) return err("AES-256-GCM key must be 32 bytes");
  if (nonce.size() != kGcmNonceSize) return err("AES-256-GCM nonce must be 12 bytes");
  if (sealed.size() < kGcmTagSize) return err("AES-256-GCM data shorter than its tag");
  // Exactly 16 bytes of input is valid here and means an empty plaintext with its tag.
  const size_t n = sealed.size() - kGcmTagSize;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  Bytes out(n);
  int len = 0;
  // The tag buffer must be writable for OpenSSL's ctrl call.
  uint8_t tag[kGcmTagSize];
  std::copy(sealed.begin() + static_cast<ptrdiff_t>(n), sealed.end(), tag);
  // Mirrors the sealing order, then hands over the expected tag, which must be set before the
  // final call that compares it.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1 ||
      (!aad.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), to_int(aad.size())) != 1) ||
      EVP_DecryptUpdate(ctx.get(), out.data(), &len, sealed.data(), to_int(n)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagSize, tag) != 1) {
    return err("AES-256-GCM decryption failed");
  }
  int fin = 0;
  // The bytes in out are unverified until this succeeds. A wrong key, nonce, tag, ciphertext or
  // additional data ends here, and the decrypted bytes are discarded with the error.
  if (EVP_DecryptFinal_ex(ctx.get(), out.data() + len, &fin) != 1) {
    return err("AES-256-GCM authentication failed");
  }
  return out;
}

}  // namespace zv::crypto
