// The one JSON string writer: the two choices its users make differently (malformed UTF-8, the short
// escapes of backspace and form feed), and what every style shares.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "util/json_string.h"

namespace zv::util {
namespace {

std::string written(std::string_view text, JsonStringStyle style) {
  std::string out = "x";  // appended after what is there
  append_json_string(out, text, style);
  return out.substr(1);
}

TEST(JsonString, TheTwoStylesDifferOnlyWhereTheyChoose) {
  struct Case {
    std::string in;
    std::string message;    // kMessageJson: the error report, the debug adapter
    std::string game_data;  // kGameDataJson: SAVEJSON, SERIALIZE$
  };
  const Case cases[] = {
      {"", R"("")", R"("")"},
      {"plain text", R"("plain text")", R"("plain text")"},
      {"q\"b\\s/", R"("q\"b\\s/")", R"("q\"b\\s/")"},
      {"\n\r\t", R"("\n\r\t")", R"("\n\r\t")"},
      {"\b\f", R"("\b\f")", R"("\u0008\u000c")"},
      {std::string("\0\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\"", "\"\\u0000\\u0001\\u001f\x7f\""},
      {"— ü \xEF\xBF\xBD 😀", "\"— ü \xEF\xBF\xBD 😀\"", "\"— ü \xEF\xBF\xBD 😀\""},  // well formed, U+FFFD too
      {"a\xff" "b", "\"a\xEF\xBF\xBD" "b\"", "\"a\xff" "b\""},                   // a malformed byte
      {"\xE2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\"", "\"\xE2\x82\""},              // a cut character
      {"\xC0\xAF\"", "\"\xEF\xBF\xBD\xEF\xBF\xBD\\\"\"", "\"\xC0\xAF\\\"\""},  // an overlong form
  };
  for (const Case& c : cases) {
    EXPECT_EQ(written(c.in, kMessageJson), c.message) << c.in;
    EXPECT_EQ(written(c.in, kGameDataJson), c.game_data) << c.in;
  }
}

TEST(JsonString, EveryAsciiCharacterReadsBack) {
  std::string all;
  for (int c = 0; c < 0x80; ++c) all += static_cast<char>(c);
  for (JsonStringStyle style : {kMessageJson, kGameDataJson})
    EXPECT_EQ(nlohmann::json::parse(written(all, style)).get<std::string>(), all);
}

}  // namespace
}  // namespace zv::util
