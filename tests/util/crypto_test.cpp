/*
 * Checks the hashing, key derivation, AES-GCM and hex helpers against known answers and against
 * input they must refuse, then the lifetime of a temporary directory. The tests share just the
 * hex() helper and do not depend on each other's order.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "util/crypto.h"
#include "util/self_path.h"
#include "util/temp_dir.h"

namespace zv::crypto {
namespace {

// Takes value() without testing ok(), so callers pass well-formed hex; the refusals are tested on
// from_hex itself.
Bytes hex(std::string_view h) { return from_hex(h).value(); }

TEST(Crypto, Sha256AndHmacKnownAnswers) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 inc;
  inc.update(as_bytes("a"));
  inc.update(as_bytes("bc"));
  EXPECT_EQ(inc.finish(), sha256("abc"));
  // RFC 4231 test case 2
  EXPECT_EQ(to_hex(hmac_sha256(as_bytes("Jefe"), as_bytes("what do ya want for nothing?"))),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(Crypto, HkdfRfc5869Case1) {
  auto okm = hkdf_sha256(hex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"), hex("000102030405060708090a0b0c"),
                         hex("f0f1f2f3f4f5f6f7f8f9"), 42);
  ASSERT_TRUE(okm.ok());
  EXPECT_EQ(to_hex(*okm),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
  // A length of 0 is an error, not an empty key.
  EXPECT_FALSE(hkdf_sha256(hex("00"), {}, {}, 0).ok());
}

TEST(Crypto, AesGcmSealOpenAndTamper) {
  const Bytes key(32, 7), nonce(12, 9);
  auto sealed = aes256gcm_seal(key, nonce, as_bytes("secret level data"));
  ASSERT_TRUE(sealed.ok());
  // The plaintext has 17 bytes and GCM keeps that length; the rest is the tag.
  EXPECT_EQ(sealed->size(), 17u + kGcmTagSize);
  auto opened = aes256gcm_open(key, nonce, *sealed);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(std::string(opened->begin(), opened->end()), "secret level data");

  Bytes tampered = *sealed;
  // Flipping one ciphertext bit must make the tag check fail, so no plaintext comes back.
  tampered[0] ^= 1;
  EXPECT_FALSE(aes256gcm_open(key, nonce, tampered).ok());
  EXPECT_FALSE(aes256gcm_open(Bytes(32, 8), nonce, *sealed).ok());
  // Too short to hold a tag.
  EXPECT_FALSE(aes256gcm_open(key, nonce, Bytes(5)).ok());
  // A 16-byte key is refused: AES-256 takes 32.
  EXPECT_FALSE(aes256gcm_open(Bytes(16), nonce, *sealed).ok());
  // Empty plaintext still carries a tag that must verify.
  auto empty = aes256gcm_seal(key, nonce, {});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(aes256gcm_open(key, nonce, *empty).ok());
}

TEST(Crypto, HexParsing) {
  EXPECT_EQ(to_hex(hex("00ABff")), "00abff");
  EXPECT_FALSE(from_hex("abc").ok());
  EXPECT_FALSE(from_hex("zz").ok());
}

TEST(TempDir, PrivateAndRemovedOnEveryPath) {
  std::filesystem::path where;
  {
    auto dir = TempDir::create("zv-test-");
    ASSERT_TRUE(dir.ok());
    where = dir->path();
    auto perms = std::filesystem::status(where).permissions();
    EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(where / "a" / "b");
    std::ofstream(where / "a" / "b" / "f.txt") << "x";
    // `moved` takes over the directory and is destroyed at the closing brace, which removes the
    // whole tree, the nested file included.
    TempDir moved = std::move(*dir);
    EXPECT_EQ(moved.path(), where);
  }
  EXPECT_FALSE(std::filesystem::exists(where));
  EXPECT_TRUE(std::filesystem::exists(self_path()));
}

}  // namespace
}  // namespace zv::crypto
