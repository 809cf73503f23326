/*
 * Checks base64 encoding and strict decoding, padding included, on short texts and on bytes that
 * are not valid UTF-8.
 */
#include <gtest/gtest.h>

#include <string>

#include "util/base64.h"

namespace zv::base64 {
namespace {

TEST(Base64, KnownVectorsRoundTrip) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe", "//4="}};
  for (const auto& [raw, text] : vectors) {
    EXPECT_EQ(encode(raw), text);
    auto back = decode(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(std::string(back->begin(), back->end()), raw);
  }
}

TEST(Base64, StrictDecodingRejects) {
  // `Zh==` fails because h is 33 (100001) and its last four bits, which carry no data, must be
  // zero.
  for (const char* bad : {"Zg", "Zg=", "Zh==", "Zm9=", "Zm 9v", "Zm9v\n", "Z===", "=Zg=", "Zg==Zg==", "Zm-v"}) {
    EXPECT_FALSE(decode(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace zv::base64
