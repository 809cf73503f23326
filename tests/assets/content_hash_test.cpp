/*
 * Checks the hex content hash of raw bytes, of base64 text and of data URLs against known SHA-256
 * digests. The two table-driven suites share HashCase: a row gives an input and the digest wanted
 * for it. The same digests are wanted in all three, so what is hashed is the decoded bytes and not
 * the text that carries them.
 */
#include "assets/content_hash.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zv::assets {
namespace {

constexpr const char* kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char* kHello = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";  // "hello"

TEST(ContentHash, HexOfKnownInputs) {
  EXPECT_EQ(content_hash_hex(std::string_view("")), kEmpty);
  EXPECT_EQ(content_hash_hex(std::string_view("abc")), kAbc);
  // The length is given because the bytes begin with a NUL, where a plain C string would end.
  std::string binary("\x00\xff\x10", 3);
  std::string h = content_hash_hex(binary);
  EXPECT_EQ(h.size(), 64u);
  EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
}

struct HashCase {
  const char* name;
  std::string input;
  // nullopt means that the input must be refused, not hashed.
  std::optional<std::string> want;
};

class Base64HashTest : public ::testing::TestWithParam<HashCase> {};

TEST_P(Base64HashTest, Base64) {
  const auto& c = GetParam();
  EXPECT_EQ(content_hash_of_base64(c.input), c.want) << c.name;
}

// In "aGVsbG9=" the last group has three characters, 18 bits for two bytes, and '9' leaves a spare
// low bit set; the '8' of "aGVsbG8=" leaves both clear.
INSTANTIATE_TEST_SUITE_P(Cases, Base64HashTest,
                         ::testing::Values(HashCase{"empty", "", kEmpty}, HashCase{"abc", "YWJj", kAbc},
                                         HashCase{"hello padded", "aGVsbG8=", kHello},
                                         HashCase{"missing padding", "aGVsbG8", std::nullopt},
                                         HashCase{"line break", "aGVs\nbG8=", std::nullopt},
                                         HashCase{"space", "aGVsbG8= ", std::nullopt},
                                         HashCase{"url alphabet", "a-_b", std::nullopt},
                                         HashCase{"stray bits", "aGVsbG9=", std::nullopt}),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           // Test names take letters, digits and underscores: "hello padded"
                           // becomes "hello_padded".
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

class DataUrlHashTest : public ::testing::TestWithParam<HashCase> {};

TEST_P(DataUrlHashTest, DataUrl) {
  const auto& c = GetParam();
  EXPECT_EQ(content_hash_of_data_url(c.input), c.want) << c.name;
}

// Text decoded whole fails on characters outside the alphabet, such as the ':' of "DATA:" or
// "data:"; "YWJ" fails because its length is no multiple of four.
INSTANTIATE_TEST_SUITE_P(
    Cases, DataUrlHashTest,
    ::testing::Values(HashCase{"media type and marker", "data:audio/wav;base64,aGVsbG8=", kHello},
                    HashCase{"second comma ends the data", "data:x;base64,aGVsbG8=,trailing text", kHello},
                    HashCase{"capital prefix is decoded whole", "DATA:x;base64,aGVsbG8=", std::nullopt},
                    HashCase{"no comma is taken whole", "data:", std::nullopt},
                    HashCase{"empty data part", "data:x;base64,", kEmpty},
                    HashCase{"bare base64", "YWJj", kAbc}, HashCase{"bare invalid", "YWJ", std::nullopt}),
    [](const auto& info) {
      std::string n = info.param.name;
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

}  // namespace
}  // namespace zv::assets
