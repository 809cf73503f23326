#include "util/json_size.h"

#include <gtest/gtest.h>

#include <string>

namespace zv::json {
namespace {

// Costs that make each part visible in the total: a value 1, a container 10 more, a member 100 more,
// a text 1000 more.
constexpr DocumentCosts kCosts{.value = 1, .container = 10, .member = 100, .text = 1000, .key_copies = 2};

TEST(JsonDocumentSize, ReckonsEachPartAndStopsAtTheFirstBound) {
  const std::string long_text(16, 'x');  // one past the inline length: its characters and an allocation count
  const struct {
    const char* name;
    std::string text;
    std::uint64_t bytes;  // what the text reckons to: fits at this bound, not one below
  } cases[] = {
      {"Numbers", "[1, 2.5, -3, true, null]", 11 + 5},
      {"ShortText", "\"abc\"", 1 + 1000},
      {"LongText", "\"" + long_text + "\"", 1 + 1000 + 16 + kHeapText},
      {"Members", "{\"a\": 1, \"b\": {}}", 11 + 2 * 100 + 1 + 11},
      {"LongKeyCopies", "{\"" + long_text + "\": 0}", 11 + 100 + 2 * (16 + kHeapText) + 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reckon_document(c.text, kCosts, {.max_bytes = c.bytes}), DocumentSize::Fits) << c.name;
    EXPECT_EQ(reckon_document(c.text, kCosts, {.max_bytes = c.bytes - 1}), DocumentSize::TooLarge) << c.name;
  }
  // Text that is not JSON is left to the reader that builds to describe.
  EXPECT_EQ(reckon_document("[1, 2,", kCosts, {.max_bytes = 1000}), DocumentSize::Fits);
}

TEST(JsonDocumentSize, CountsTheElementsOfEachListApart) {
  const struct {
    const char* text;
    DocumentSize want;  // with at most 2 elements a list
  } cases[] = {
      {"[1, 2]", DocumentSize::Fits},
      {"[1, 2, 3]", DocumentSize::TooManyItems},
      {"[[1, 2], [3, 4]]", DocumentSize::Fits},
      {"[[1, 2, 3]]", DocumentSize::TooManyItems},
      {"[[1, 2], 3, 4]", DocumentSize::TooManyItems},
      {"{\"a\": 1, \"b\": 2, \"c\": 3}", DocumentSize::Fits},  // an object's members are no list
      {"{\"a\": [1, 2, [3]]}", DocumentSize::TooManyItems},
  };
  for (const auto& c : cases)
    EXPECT_EQ(reckon_document(c.text, kCosts, {.max_items = 2}), c.want) << c.text;
}

// The one admission of every JSON file: its nesting and its reckoning, and the words of each refusal.
TEST(JsonDocumentSize, AdmitsByDepthAndSizeAndSaysWhy) {
  const DocumentLimits limits{kCosts, {.max_bytes = 100, .max_items = 3}, 3};
  const struct {
    std::string text;
    DocumentSize want;
    std::string words;
  } cases[] = {
      {"[[[1]]]", DocumentSize::Fits, ""},
      {"[[[[1]]]]", DocumentSize::TooDeep, "it nests deeper than 3 levels"},
      {"[[[[", DocumentSize::TooDeep, "it nests deeper than 3 levels"},  // deep before it is cut
      {"\"abc\"", DocumentSize::TooLarge, "it would take more than 100 bytes once read"},
      {"[1, 2, 3, 4]", DocumentSize::TooManyItems, "a list in it has more than 3 elements"},
      {"[1, 2", DocumentSize::Fits, ""},  // not JSON: left to the reader that builds
  };
  for (const auto& c : cases) {
    const DocumentSize got = admit_document(c.text, limits);
    EXPECT_EQ(got, c.want) << c.text;
    EXPECT_EQ(document_refusal(got, limits), c.words) << c.text;
  }
}

TEST(JsonDocumentSize, AsksToStopEveryFewThousandValues) {
  std::string text = "[0";
  for (std::uint32_t i = 0; i < 3 * kStopCheckEvery; ++i) text += ",0";
  text += "]";
  int asked = 0;
  EXPECT_EQ(reckon_document(text, kCosts, {}, [&] { return ++asked == 2; }), DocumentSize::Stopped);
  EXPECT_EQ(asked, 2);
  asked = 0;
  EXPECT_EQ(reckon_document(text, kCosts, {}, [&] { return ++asked < 0; }), DocumentSize::Fits);
  EXPECT_EQ(asked, 3);
}

}  // namespace
}  // namespace zv::json
