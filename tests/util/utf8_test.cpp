/*
 * Checks UTF-8 decoding, encoding and text positions: malformed bytes become U+FFFD, and columns
 * count code points while offsets count bytes.
 */
#include <gtest/gtest.h>

#include <string>

#include "util/utf8.h"

namespace zv::utf8 {
namespace {

TEST(Utf8, DecodesAndReplacesMalformedInput) {
  struct Case {
    std::string in;
    std::u32string want;
  } cases[] = {
      {"aé€😀", U"aé€😀"},
      {"\xC3", U"\uFFFD"},                  // truncated
      {"\xC0\xAF", U"\uFFFD\uFFFD"},        // overlong '/'
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},  // surrogate
      {"\xF4\x90\x80\x80x", U"\uFFFD\uFFFD\uFFFD\uFFFDx"},  // past U+10FFFF
      {"\xFFz", U"\uFFFDz"},
  };
  for (const auto& c : cases) {
    auto cps = decode_all(c.in);
    EXPECT_EQ(std::u32string(cps.begin(), cps.end()), c.want) << c.in;
    // Replacements count too, so the three bytes of the surrogate case count as 3.
    EXPECT_EQ(count(c.in), c.want.size());
  }
  // A U+FFFD written in the text itself is valid, so finding one after decoding does not prove the
  // input malformed.
  EXPECT_TRUE(valid("aé€😀\xEF\xBF\xBD"));
  EXPECT_FALSE(valid("a\xC3"));
}

TEST(Utf8, EncodeRoundTripsAndRejectsSurrogates) {
  for (char32_t cp : {U'\0', U'A', U'\u00e9', U'\u20ac', U'\U0001F600', U'\U0010FFFF'}) {
    std::string s = encode(cp);
    // decode moves pos past what it read, here to the end of the string.
    size_t pos = 0;
    EXPECT_EQ(decode(s, pos), cp);
    EXPECT_EQ(pos, s.size());
  }
  EXPECT_EQ(encode(char32_t{0xD800}), "\xEF\xBF\xBD");
}

TEST(Utf8, LinesAndColumnsCountCodePoints) {
  const std::string text = "ab\n\xC3\xA9x = 1\n";
  EXPECT_EQ(line_at(text, 0), 1u);
  EXPECT_EQ(column_at(text, 0), 1u);
  EXPECT_EQ(column_at(text, 2), 3u);  // the newline itself
  EXPECT_EQ(line_at(text, 3), 2u);
  EXPECT_EQ(column_at(text, 3), 1u);
  EXPECT_EQ(column_at(text, 5), 2u);  // after the two-byte é
  EXPECT_EQ(column_at(text, 6), 3u);
}

}  // namespace
}  // namespace zv::utf8
