#include "util/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zv::util {
namespace {

TEST(Printable, ControlCharactersAreEscapedForLogLines) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain name.bas", "plain name.bas"},
      {"\x1b[2J\x1b[31mError", "\\x1b[2J\\x1b[31mError"},  // would clear the screen and forge a red line
      {"a\nb\rc\td", "a\\x0ab\\x0dc\\x09d"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"del\x7f", "del\\x7f"},
      {"c1 \xc2\x9b" "31m", "c1 \\x9b31m"},  // the one-character CSI, in UTF-8
      {"caf\xc3\xa9 \xe2\x86\x92", "caf\xc3\xa9 \xe2\x86\x92"},  // other non-ASCII text stays
      {"back\\slash", "back\\slash"},
      // Text that would reorder itself or start a line of its own on the terminal.
      {"file \xe2\x80\xaegpj.exe", "file \\u202egpj.exe"},
      {"\xe2\x80\xaa\xe2\x80\xac\xe2\x81\xa6\xe2\x81\xa9\xe2\x80\x8f\xd8\x9c", "\\u202a\\u202c\\u2066\\u2069\\u200f\\u061c"},
      {"a\xe2\x80\xa8[remote] b\xe2\x80\xa9", "a\\u2028[remote] b\\u2029"},
      {"\xe2\x80\x94 \xe2\x81\xa0 \xe2\x80", "\xe2\x80\x94 \xe2\x81\xa0 \xe2\x80"},  // a dash, a word joiner, a cut end
  };
  for (const Case& c : cases) EXPECT_EQ(printable(c.in), c.out);
}

// A plain name is its own upper-cased form under every mapping; anything else must go through one.
TEST(IsPlainUpper, OnlyNamesWithoutLowerCaseOrNonAsciiBytes) {
  struct Case {
    std::string_view text;
    bool plain;
  };
  const Case cases[] = {
      {"", true},          {"X", true},   {"DX_2", true},          {"A.B$ ~", true},
      {"x", false},        {"dX", false}, {"Xz", false},           {"\xc3\x84X", false},  // Ä: upper case, yet not ASCII
      {"STRA\xc3\x9f" "E", false},  // ß upper-cases to SS under the Unicode mapping
  };
  for (const Case& c : cases) EXPECT_EQ(is_plain_upper(c.text), c.plain) << c.text;
  static_assert(is_plain_upper("FIELD") && !is_plain_upper("Field"));
}

TEST(NameTag, EqualForShortNamesExactlyWhenTheNamesAre) {
  using namespace std::string_literals;
  const std::vector<std::string> names = {"",        "X",        "Y",       "DX",       "XD",      "A\0"s,
                                          "\0A"s,   "SCORE",    "SCORF",   "HEALTH",   "HEALTI",  "SPEEDXY",
                                          "SPEEDYX", "POSITIO",  "ABC",     "ABD",      "BBC"};
  for (const auto& a : names) {
    if (!a.empty()) {
      EXPECT_NE(name_tag(a), 0u) << a;
    }
    for (const auto& b : names) EXPECT_EQ(name_tag(a) == name_tag(b), a == b) << a << " / " << b;
  }
  // Past seven bytes the tag holds the first seven and the length only.
  EXPECT_EQ(name_tag("POSITION_X"), name_tag("POSITION_Y"));
  EXPECT_NE(name_tag("POSITION_X"), name_tag("POSITION__X"));
  EXPECT_NE(name_tag("POSITIO"), name_tag("POSITION"));
}

// The edits that make "Did you mean": a byte added, dropped or changed, or two neighbours swapped.
TEST(EditDistance, CountsASwapOfNeighboursAsOneEdit) {
  const struct {
    const char *a, *b;
    std::size_t distance;
  } cases[] = {
      {"MSG$", "MSG$", 0},   {"MGS$", "MSG$", 1}, {"SPEED", "SPED", 1}, {"SPED", "SPEED", 1},
      {"SCORE", "SCROE", 1}, {"AB", "BA", 1},     {"ABC", "CBA", 2},    {"SPCAE", "SPACE", 1},
      {"", "ABC", 3},        {"ABC", "", 3},      {"CA", "ABC", 3},     {"AAB", "ABA", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(edit_distance(c.a, c.b), c.distance) << c.a << " / " << c.b;
    EXPECT_EQ(edit_distance(c.b, c.a), c.distance) << c.b << " / " << c.a;
  }
}

}  // namespace
}  // namespace zv::util
