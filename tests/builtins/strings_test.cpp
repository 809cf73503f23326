/*
 * Checks the text functions, mostly through tables of arguments and expected values that
 * expect_cases runs against a fake host. Lengths and positions are counted in letters, meaning
 * decoded UTF-8 characters and not bytes, so many rows use accented, emoji or broken text. Where a
 * function has a fast or clever method, a slow and plain reference in the test gives the answer to
 * compare with: letter-by-letter decoding for LEN and INSTR, backtracking for the wildcard
 * matcher. Inputs that a function cannot use mostly give a quiet default; results beyond the size
 * limit are reported to the host.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "builtins/string_match.h"
#include "fake_host.h"
#include "util/utf8.h"

namespace zv::builtins {
namespace {

using core::Value;
using core::ValueKind;
using testing::FakeHost;

const std::string kHello = "h\xC3\xA9llo";  // héllo: é is two bytes

Value str_call(FakeHost& host, std::string_view name, std::vector<Value> args) {
  return testing::call(string_builtins(), host, name, std::move(args));
}

// One row of a table. The expected Value fixes the kind as well as the content, so I(2) and F(2.0)
// are different expectations.
struct Case {
  const char* fn;
  std::vector<Value> args;
  Value expected;
};

// Each row gets a fresh host, so a reported error belongs to that row alone; rows that should
// report one need a test of their own. The kind is compared apart from equals(), so an Integer
// cannot pass for a Float whatever equals() makes of the two.
void expect_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    FakeHost host;
    const Value got = str_call(host, c.fn, c.args);
    std::string shown = c.fn;
    for (const auto& a : c.args) shown += " " + a.debug_text();
    EXPECT_EQ(got.kind(), c.expected.kind()) << shown << " gave " << got.debug_text();
    EXPECT_TRUE(got.equals(c.expected))
        << shown << " gave " << got.debug_text() << ", want " << c.expected.debug_text();
    EXPECT_TRUE(host.errors.empty()) << shown;
  }
}

Value I(std::int64_t i) { return Value(i); }
Value F(double d) { return Value(d); }
Value S(std::string s) { return Value(std::move(s)); }

TEST(StringBuiltins, LengthsAndPositionsCountLetters) {
  // Numbers are measured as their text: 12.5 has four letters, and 2.0 is shown as 2 and has one.
  // Positions start at 1, and a MID$ start below that acts as 1 without shortening the count, so
  // starts 0 and -5 with count 2 both give "he". Fractional counts are cut, 2.9 to 2. An empty
  // search text is found at 1, even in an empty text.
  expect_cases({
      {"LEN", {S(kHello)}, I(5)},
      {"LEN", {F(12.5)}, I(4)},
      {"LEN", {F(2.0)}, I(1)},
      {"LEFT$", {S(kHello), I(2)}, S("h\xC3\xA9")},
      {"LEFT$", {S("abc"), I(-1)}, S("")},
      {"LEFT$", {S("abc"), I(10)}, S("abc")},
      {"LEFT$", {S("abc"), F(2.9)}, S("ab")},
      {"RIGHT$", {S(kHello), I(3)}, S("llo")},
      {"RIGHT$", {S(kHello), I(4)}, S("\xC3\xA9llo")},
      {"RIGHT$", {S("abc"), I(0)}, S("")},
      {"RIGHT$", {S("abc"), I(7)}, S("abc")},
      {"MID$", {S(kHello), I(2), I(1)}, S("\xC3\xA9")},
      {"MID$", {S("hello"), I(0), I(2)}, S("he")},
      {"MID$", {S("hello"), I(-5), I(2)}, S("he")},
      {"MID$", {S("hello"), I(1), I(2)}, S("he")},
      {"MID$", {S("hello"), I(9), I(2)}, S("")},
      {"MID$", {S("hello"), I(2), I(100)}, S("ello")},
      {"MID$", {S("hello"), I(2), I(0)}, S("")},
      {"MID$", {S("hello"), I(2), I(-1)}, S("")},
      {"INSTR", {S(kHello), S("l")}, I(3)},
      {"INSTR", {S("abcabc"), S("c")}, I(3)},
      {"INSTR", {S("abc"), S("")}, I(1)},
      {"INSTR", {S(""), S("")}, I(1)},
      {"INSTR", {S(""), S("a")}, I(0)},
      {"INSTR", {S("abc"), S("abcd")}, I(0)},
      {"INSTR", {I(12345), I(34)}, I(3)},
  });
}

// What a game does with the letters of a name: the position INSTR gives and the length LEN gives are
// the ones LEFT$, MID$ and RIGHT$ take, for ASCII, accented and emoji text alike.
TEST(StringBuiltins, InstrAndLenCutWhereLeftAndMidCut) {
  const struct {
    const char* text;
    const char* find;
    std::int64_t len, at;
    const char *before, *after;  // LEFT$(t, at - 1) and MID$(t, at + LEN(find), LEN(t))
  } cases[] = {
      {"John Smith", " ", 10, 5, "John", "Smith"},
      {"Jos\xC3\xA9 Silva", " ", 10, 5, "Jos\xC3\xA9", "Silva"},
      {"Bras\xC3\xADlia", "l", 8, 6, "Bras\xC3\xAD", "ia"},
      {"\xF0\x9F\x8E\xB5 play \xF0\x9F\x8E\xB6", "play", 8, 3, "\xF0\x9F\x8E\xB5 ", " \xF0\x9F\x8E\xB6"},
      {"\xC3\xA9\xC3\xA9\xC3\xA9", "\xC3\xA9", 3, 1, "", "\xC3\xA9\xC3\xA9"},
      // A stray continuation byte is a letter of its own; a needle of one never lands inside é.
      {"\xC3\xA9x\xA9y", "\xA9", 4, 3, "\xC3\xA9x", "y"},
  };
  for (const auto& c : cases) {
    FakeHost host;
    const std::int64_t len = *str_call(host, "LEN", {S(c.text)}).as_integer();
    const std::int64_t at = *str_call(host, "INSTR", {S(c.text), S(c.find)}).as_integer();
    EXPECT_EQ(len, c.len) << c.text;
    EXPECT_EQ(at, c.at) << c.text;
    const std::int64_t find_len = *str_call(host, "LEN", {S(c.find)}).as_integer();
    // For "John Smith" the space is at 5: LEFT$ takes 4 letters, "John", and MID$ starts at 5 + 1
    // = 6 and gives "Smith". Its count is the whole length, more than is left, so it relies on
    // MID$ stopping at the end.
    EXPECT_EQ(*str_call(host, "LEFT$", {S(c.text), I(at - 1)}).as_string(), c.before) << c.text;
    EXPECT_EQ(*str_call(host, "MID$", {S(c.text), I(at + find_len), I(len)}).as_string(), c.after) << c.text;
    // Taking len - at + 1 letters from the right keeps the found text and all that follows: 10 - 5
    // + 1 = 6 gives " Smith". The expected side is cut by bytes, since the part before it is known
    // as bytes.
    EXPECT_EQ(*str_call(host, "RIGHT$", {S(c.text), I(len - at + 1)}).as_string(),
              std::string(c.text).substr(std::string_view(c.before).size()))
        << c.text;
  }
}

// LEN and INSTR read a run of ASCII a word at a time; whatever the text, they must give what decoding
// it letter by letter gives. Each text puts a wide letter (or a stray byte) at every place around the
// word boundaries, and the needle before, across and after it.
TEST(StringBuiltins, AsciiFastPathAgreesWithLetterByLetter) {
  // Reference for LEN: decode moves pos past one letter, so the number of calls is the number of
  // letters.
  const auto letters = [](std::string_view s) {
    std::size_t n = 0;
    for (std::size_t pos = 0; pos < s.size(); ++n) utf8::decode(s, pos);
    return static_cast<std::int64_t>(n);
  };
  // Reference for INSTR: a match is tried at the start of a letter and nowhere else, so a needle
  // cannot be found in the middle of one.
  const auto position = [](std::string_view hay, std::string_view needle) {
    std::int64_t letter = 1;
    for (std::size_t pos = 0; pos <= hay.size(); ++letter) {
      if (hay.substr(pos, needle.size()) == needle) return letter;
      // The end of the text is still tried as a position, for an empty needle, but there is
      // nothing left to decode there, so the loop has to stop before the call below.
      if (pos == hay.size()) break;
      utf8::decode(hay, pos);
    }
    return std::int64_t{0};
  };
  // Letters of two, three and four bytes, a lone continuation byte, and nothing at all, which
  // leaves pure ASCII.
  const char* wides[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xA9", ""};
  for (const char* wide : wides) {
    for (std::size_t place = 0; place <= 20; ++place) {
      std::string text(20, 'a');
      text.insert(place, wide);
      text += "xyz";
      // "aax" spans the last two a's and the x, so a wide letter at place 19 or 20 breaks it and
      // the answer must be 0; at other places it is found. The last two needles are the wide
      // letter itself and one of its bytes alone.
      for (const char* needle : {"a", "xyz", "aax", "\xC3\xA9", "\xA9"}) {
        FakeHost host;
        EXPECT_EQ(*str_call(host, "LEN", {S(text)}).as_integer(), letters(text)) << wide << " at " << place;
        EXPECT_EQ(*str_call(host, "INSTR", {S(text), S(needle)}).as_integer(), position(text, needle))
            << wide << " at " << place << " for " << needle;
      }
    }
  }
  // A long ASCII text keeps its byte answers.
  const std::string plain = std::string(1000, 'q') + "needle" + std::string(999, 'q');
  FakeHost host;
  // 1000 + 6 + 999 letters make 2005, and the needle starts right after the first 1000, at 1001.
  EXPECT_EQ(*str_call(host, "LEN", {S(plain)}).as_integer(), 2005);
  EXPECT_EQ(*str_call(host, "INSTR", {S(plain), S("needle")}).as_integer(), 1001);
}

TEST(StringBuiltins, CharacterCodes) {
  // Built by count, because a string made from a literal would stop at the zero byte and be empty.
  std::string nul(1, '\0');
  // Codes are taken modulo 2^32: 4294967361 is 2^32 + 65 and gives "A". What is then no valid
  // character gives an empty text: -1 and 0x110000 lie above the last code point 0x10FFFF, and
  // 55296 and 57343 are the two ends of the surrogate range. ASC reads a whole letter and treats a
  // number as its text, so 7 gives 55, the code of the digit.
  expect_cases({
      {"CHR$", {I(65)}, S("A")},
      {"CHR$", {I(8364)}, S("\xE2\x82\xAC")},
      {"CHR$", {I(0x10FFFF)}, S("\xF4\x8F\xBF\xBF")},
      {"CHR$", {I(0x110000)}, S("")},
      {"CHR$", {I(-1)}, S("")},
      {"CHR$", {I(55296)}, S("")},
      {"CHR$", {I(57343)}, S("")},
      {"CHR$", {I(4294967361)}, S("A")},
      {"CHR$", {F(65.7)}, S("A")},
      {"CHR$", {I(0)}, S(nul)},
      {"ASC", {S("")}, I(0)},
      {"ASC",
       {S("\xE2\x82\xAC"
          "x")},
       I(8364)},
      {"ASC", {I(7)}, I(55)},
  });
}

TEST(StringBuiltins, TrimmingAndCase) {
  // No-break space, tab, line feed, ideographic space, next line (U+0085), line separator (U+2028).
  const std::string ws = "\xC2\xA0\t\n\xE3\x80\x80\xC2\x85\xE2\x80\xA8 ";
  // Case mapping may change the length: the sharp s becomes SS, so six letters turn into seven.
  // Some literals are split in two because a hex escape takes in all hex digits that follow, and
  // the letters a and e are such digits.
  expect_cases({
      {"TRIM$", {S(ws + "a b" + ws)}, S("a b")},
      {"LTRIM$", {S(ws + "a b" + ws)}, S("a b" + ws)},
      {"RTRIM$", {S(ws + "a b" + ws)}, S(ws + "a b")},
      {"TRIM$", {S(ws)}, S("")},
      // A zero-width space is no white space.
      {"TRIM$",
       {S("\xE2\x80\x8B"
          "a")},
       S("\xE2\x80\x8B"
         "a")},
      {"UCASE$",
       {S("stra\xC3\x9F"
          "e")},
       S("STRASSE")},
      {"UCASE$", {S("abc 1")}, S("ABC 1")},
      // ΣΑΣ lower-cases with a final sigma at the end only: σας.
      {"LCASE$", {S("\xCE\xA3\xCE\x91\xCE\xA3")}, S("\xCF\x83\xCE\xB1\xCF\x82")},
      {"LCASE$", {S("MiXeD")}, S("mixed")},
  });
}

TEST(StringBuiltins, Repetition) {
  // STRING$ repeats the first letter of a text, whole even when it has several bytes, or the
  // character of a numeric code, again modulo 2^32. An empty text, or a code that is no character
  // such as -1 or 55296, falls back to a space. Negative counts act as 0.
  expect_cases({
      {"SPACE$", {I(-3)}, S("")},
      {"SPACE$", {I(3)}, S("   ")},
      {"STRING$", {I(3), S("")}, S("   ")},
      {"STRING$", {I(3), S("xyz")}, S("xxx")},
      {"STRING$", {I(2), S("\xC3\xA9x")}, S("\xC3\xA9\xC3\xA9")},
      {"STRING$", {I(2), I(66)}, S("BB")},
      {"STRING$", {I(2), F(66.9)}, S("BB")},
      {"STRING$", {I(2), I(-1)}, S("  ")},
      {"STRING$", {I(2), I(55296)}, S("  ")},
      {"STRING$", {I(2), I(4294967362)}, S("BB")},
      {"STRING$", {I(-2), S("x")}, S("")},
  });
}

TEST(StringBuiltins, RepetitionPastTheTextLimitIsRefused) {
  // The size has to be judged before anything is built. REPLACE$ here would put 300000 bytes in
  // 1000 places, about 300 million in all, and in 1001 places with an empty search text. The
  // largest Integer times a two-byte letter does not even fit in 64 signed bits, so the check must
  // hold up against overflow.
  for (const auto& [fn, args] : std::vector<std::pair<const char*, std::vector<Value>>>{
           {"SPACE$", {F(1e12)}},
           {"STRING$", {I(std::int64_t{1} << 40), S("x")}},
           {"STRING$", {I(std::numeric_limits<std::int64_t>::max()), S("\xC3\xA9")}},
           {"REPLACE$", {S(std::string(1000, 'a')), S("a"), S(std::string(300000, 'b'))}},
           {"REPLACE$", {S(std::string(1000, 'a')), S(""), S(std::string(300000, 'b'))}},
       }) {
    FakeHost host;
    // The refusal both answers with an empty text and reports one error under the function's own
    // name.
    EXPECT_EQ(str_call(host, fn, args).display(), "") << fn;
    ASSERT_EQ(host.errors.size(), 1u) << fn;
    EXPECT_EQ(host.errors[0].keyword, fn);
    EXPECT_NE(host.errors[0].message.find("Text too long"), std::string::npos);
  }
}

TEST(StringBuiltins, Replace) {
  // The search runs left to right without overlap: in "aaa" the first two letters become b and the
  // third stays, giving "ba". An empty search text matches before each letter and once at the end,
  // so five letters get six bars and é is not cut in two.
  expect_cases({
      {"REPLACE$", {S("aaa"), S("aa"), S("b")}, S("ba")},
      {"REPLACE$", {S("ab"), S(""), S("-")}, S("-a-b-")},
      {"REPLACE$", {S(kHello), S(""), S("|")}, S("|h|\xC3\xA9|l|l|o|")},
      {"REPLACE$", {S(""), S(""), S("x")}, S("x")},
      {"REPLACE$", {I(123), I(2), I(9)}, S("193")},
      {"REPLACE$", {S("abc"), S("x"), S("y")}, S("abc")},
      // The replacement is not searched again.
      {"REPLACE$", {S("aXa"), S("a"), S("aa")}, S("aaXaa")},
      {"REPLACE$", {S("a.b.c"), S("."), S("")}, S("abc")},
  });
}

TEST(StringBuiltins, NumbersToAndFromText) {
  // VAL wants the whole trimmed text to be a number; it does not stop at a valid beginning, so
  // "12abc" and "1e" give 0. A point or an exponent makes a Float, and so does a whole number too
  // large for 64 bits. HEX$ and OCT$ show negative numbers as their 64-bit pattern: for -1 that is
  // 16 F digits, or in octal 21 groups of three bits plus one bit, a 1 and 21 sevens.
  expect_cases({
      {"STR$", {F(2.0)}, S("2")},
      {"STR$", {F(0.1)}, S("0.1")},
      {"STR$", {I(-7)}, S("-7")},
      {"STR$", {S("abc")}, S("abc")},
      {"VAL", {S("  42  ")}, I(42)},
      {"VAL",
       {S("\xC2\xA0"
          "42\xE3\x80\x80")},
       I(42)},
      {"VAL", {S("+7")}, I(7)},
      {"VAL", {S("-")}, I(0)},
      {"VAL", {S("")}, I(0)},
      {"VAL", {S("3.5")}, F(3.5)},
      {"VAL", {S("-.5")}, F(-0.5)},
      {"VAL", {S("5.")}, F(5.0)},
      {"VAL", {S("1e3")}, F(1000.0)},
      {"VAL", {S("2E-2")}, F(0.02)},
      {"VAL", {S("1e")}, I(0)},
      {"VAL", {S(".")}, I(0)},
      {"VAL", {S("12abc")}, I(0)},
      {"VAL", {S("1 2")}, I(0)},
      {"VAL", {S("0x1F")}, I(0)},
      {"VAL", {S("++1")}, I(0)},
      {"VAL", {S("INF")}, F(std::numeric_limits<double>::infinity())},
      {"VAL", {S("-Infinity")}, F(-std::numeric_limits<double>::infinity())},
      {"VAL", {S("infinit")}, I(0)},
      {"VAL", {S("9223372036854775807")}, I(std::numeric_limits<std::int64_t>::max())},
      {"VAL", {S("9223372036854775808")}, F(9223372036854775808.0)},
      {"VAL", {S("1234567890123456789012345")}, F(1234567890123456789012345.0)},
      {"VAL", {I(12)}, I(12)},
      {"HEX$", {I(255)}, S("FF")},
      {"HEX$", {F(255.9)}, S("FF")},
      {"HEX$", {I(0)}, S("0")},
      {"HEX$", {I(-1)}, S("FFFFFFFFFFFFFFFF")},
      {"HEX$", {I(std::numeric_limits<std::int64_t>::min())}, S("8000000000000000")},
      {"OCT$", {I(8)}, S("10")},
      {"OCT$", {I(0)}, S("0")},
      {"OCT$", {I(-1)}, S("1" + std::string(21, '7'))},
  });
  FakeHost host;
  // NaN is not equal even to itself, so this case is checked with isnan and not by a table row.
  const Value nan = str_call(host, "VAL", {S("NaN")});
  ASSERT_TRUE(nan.is_float());
  EXPECT_TRUE(std::isnan(*nan.as_float()));
}

// Turns an array of Strings into a vector that can be compared in one step. Wrong kinds and
// missing elements become marker texts, so a bad result shows up as a readable mismatch. The
// checks are EXPECTs because GoogleTest's ASSERT macros cannot be used in a function that returns
// a value.
std::vector<std::string> strings_of(const Value& v) {
  std::vector<std::string> out;
  const auto* arr = v.as_array();
  if (!arr) return {"<not an array>"};
  // SPLIT$ must give a single dimension as long as the element count; the loop below reads with
  // one index and depends on it.
  EXPECT_EQ(arr->dimensions(), std::vector<std::uint64_t>{arr->size()});
  for (std::uint64_t i = 0; i < arr->size(); ++i) {
    auto e = arr->get({i});
    EXPECT_TRUE(e && e->is_string());
    out.push_back(e ? e->display() : "<missing>");
  }
  return out;
}

TEST(StringBuiltins, Split) {
  using V = std::vector<std::string>;
  // Empty pieces are kept, at the ends too. In "a::b:::c" the delimiter is matched from the left,
  // so the third colon stays with the c. An empty text gives one empty piece, but with an empty
  // delimiter, which splits into letters, it gives none.
  const std::vector<std::tuple<std::string, std::string, V>> cases = {
      {"a,b,,c", ",", {"a", "b", "", "c"}},
      {",a,", ",", {"", "a", ""}},
      {"", ",", {""}},
      {"abc", ",", {"abc"}},
      {"a::b:::c", "::", {"a", "b", ":c"}},
      {"abc", "", {"a", "b", "c"}},
      {kHello, "", {"h", "\xC3\xA9", "l", "l", "o"}},
      {"", "", {}},
  };
  for (const auto& [text, delim, want] : cases) {
    FakeHost host;
    EXPECT_EQ(strings_of(str_call(host, "SPLIT$", {S(text), S(delim)})), want) << text << " / " << delim;
  }
}

TEST(StringBuiltins, Join) {
  const Value mixed(core::ArrayRef::from_vec({S("a"), I(1), F(2.5)}));
  const Value empty(core::ArrayRef::from_vec({}));
  auto grid = core::ArrayRef::new_filled({2, 2}, I(1));
  ASSERT_TRUE(grid.ok());
  // Elements are joined as their display text, so 1 and 2.5 need no conversion first. A value that
  // is no array is returned as its own text and the separator goes unused.
  expect_cases({
      {"JOIN$", {mixed, S("-")}, S("a-1-2.5")},
      {"JOIN$", {mixed, S("")}, S("a12.5")},
      {"JOIN$", {empty, S(",")}, S("")},
      {"JOIN$", {S("abc"), S(",")}, S("abc")},
      {"JOIN$", {I(5), S(",")}, S("5")},
      // A two-dimensional array answers no single index, so it contributes no elements.
      {"JOIN$", {Value(*grid), S(",")}, S("")},
  });
  // SPLIT$ and JOIN$ undo each other.
  FakeHost host;
  // Four commas make five pieces, three of them empty; joining restores the text because none is
  // dropped.
  const Value parts = str_call(host, "SPLIT$", {S(",x,,y,"), S(",")});
  EXPECT_EQ(str_call(host, "JOIN$", {parts, S(",")}).display(), ",x,,y,");
}

TEST(StringBuiltins, WildcardMatch) {
  expect_cases({
      {"MATCH", {S("hello"), S("h*o")}, I(1)},
      {"MATCH", {S("hello"), S("H*")}, I(0)},
      {"MATCH", {S("hello"), S("h?llo")}, I(1)},
      {"MATCH", {S("hello"), S("hell")}, I(0)},
      {"MATCH", {S(""), S("*")}, I(1)},
      {"MATCH", {S(""), S("?")}, I(0)},
      {"MATCH", {S(""), S("")}, I(1)},
      {"MATCH", {S("a*b"), S("a*b")}, I(1)},
      {"MATCH", {S(kHello), S("h?llo")}, I(1)},
      {"MATCH", {S(kHello), S("h??llo")}, I(0)},
      {"MATCH", {S("mississippi"), S("m*iss*ppi")}, I(1)},
      {"MATCH", {S("mississippi"), S("m*iss*iss*iss*ppi")}, I(0)},
      {"MATCH", {S("ab"), S("a*?b")}, I(0)},
      {"MATCH", {S("axb"), S("a*?b")}, I(1)},
      {"MATCH", {S("abc"), S("**a**c")}, I(1)},
      {"MATCH", {S("abc"), S("**b")}, I(0)},
      {"MATCH", {S("abc"), S("**a**")}, I(1)},
      {"MATCH", {I(1234), S("1*4")}, I(1)},
  });
}

// The matcher follows the plain backtracking definition: each "*" tries every remaining position.
bool backtracking_match(const std::u32string& t, std::size_t ti, const std::u32string& p, std::size_t pi) {
  while (pi < p.size()) {
    if (p[pi] == U'*') {
      while (pi < p.size() && p[pi] == U'*') ++pi;
      // k runs up to and including t.size(), so a star may take nothing, or all that is left.
      // Without that last position a closing star could not match at the end of the text.
      for (std::size_t k = ti; k <= t.size(); ++k)
        if (backtracking_match(t, k, p, pi)) return true;
      return false;
    }
    // This test must come before the next one, which reads t[ti]. A "?" also needs a letter, so it
    // fails here at the end of the text.
    if (ti == t.size()) return false;
    if (p[pi] != U'?' && p[pi] != t[ti]) return false;
    ++pi;
    ++ti;
  }
  // The pattern is used up; the text must be too, or "hell" would match "hello".
  return ti == t.size();
}

TEST(StringBuiltins, WildcardMatchAgreesWithBacktrackingOnSmallInputs) {
  // The fixed seed gives the same 20000 pairs on each run, so a failure can be repeated.
  std::mt19937 rng(12345);
  // A small alphabet makes matches likely on short texts. The texts contain a star as well, which
  // the matcher must treat as a plain letter, and é, which is one letter here but two bytes once
  // encoded.
  const std::u32string text_alphabet = U"ab\u00e9*";
  const std::u32string pattern_alphabet = U"ab\u00e9*?";
  auto random_text = [&](const std::u32string& alphabet, std::size_t max_len) {
    // The length is from 0 to max_len, so empty texts and empty patterns are tried too.
    std::u32string s(rng() % (max_len + 1), U' ');
    for (auto& c : s) c = alphabet[rng() % alphabet.size()];
    return s;
  };
  auto utf8_of = [](const std::u32string& s) {
    std::string out;
    for (char32_t c : s) out += utf8::encode(c);
    return out;
  };
  for (int i = 0; i < 20000; ++i) {
    const auto t = random_text(text_alphabet, 8);
    const auto p = random_text(pattern_alphabet, 7);
    ASSERT_EQ(wildcard_match(utf8_of(t), utf8_of(p)), backtracking_match(t, 0, p, 0))
        << utf8_of(t) << " against " << utf8_of(p);
  }
}

TEST(StringBuiltins, WildcardMatchOfLongTextsWithManyStars) {
  // Backtracking would take exponential time on these; the answer must come at once.
  const std::string text(2000, 'a');
  std::string pattern;
  for (int i = 0; i < 40; ++i) pattern += "*a";
  EXPECT_TRUE(wildcard_match(text, pattern));
  // The text has no b, so the first 40 stars match and the last part cannot. A matcher that
  // retried all ways of placing those stars would not finish; adding a b below makes the same
  // pattern match.
  EXPECT_FALSE(wildcard_match(text, pattern + "*b"));
  EXPECT_TRUE(wildcard_match(text + "b", pattern + "*b"));
}

TEST(StringBuiltins, RegularExpressions) {
  // REGEX looks for the pattern anywhere in the text unless anchors tie it down. A pattern that
  // cannot be compiled, such as "(", counts as no match, and expect_cases also makes sure that
  // nothing is reported. "^" means the start of the text, and the start of a line only with (?m).
  expect_cases({
      {"REGEX", {S("abc123"), S("[0-9]+")}, I(1)},
      {"REGEX", {S("abc123"), S("\\d+$")}, I(1)},
      {"REGEX", {S("abc"), S("^b")}, I(0)},
      {"REGEX", {S("ABC"), S("(?i)abc")}, I(1)},
      {"REGEX", {S("ABC"), S("abc")}, I(0)},
      {"REGEX", {S("x"), S("(")}, I(0)},
      {"REGEX", {S("a b"), S("\\w\\s\\w")}, I(1)},
      {"REGEX", {S("color"), S("colou?r|grey")}, I(1)},
      {"REGEX", {S("aaa"), S("^a{2,3}$")}, I(1)},
      // One dot is one character, not one byte.
      {"REGEX", {S(kHello), S("^h.llo$")}, I(1)},
      {"REGEX", {S("a\nb"), S("^b")}, I(0)},
      {"REGEX", {S("a\nb"), S("(?m)^b")}, I(1)},
      // Back-references and look-around are not part of the syntax: no match, no error.
      {"REGEX", {S("aa"), S("(a)\\1")}, I(0)},
      {"REGEX", {S("ab"), S("a(?=b)")}, I(0)},
      {"REGEX", {S("ab"), S("(?<=a)b")}, I(0)},
  });
}

TEST(StringBuiltins, SerializeAndDeserialize) {
  FakeHost host;
  // These three kinds come back unchanged; the Float has a fraction on purpose, since a whole one
  // would not stay a Float.
  for (const Value& v : {S("line\nbreak \"q\" tab\t"), I(-42), F(2.5)}) {
    const Value text = str_call(host, "SERIALIZE$", {v});
    ASSERT_TRUE(text.is_string());
    const Value back = str_call(host, "DESERIALIZE$", {text});
    EXPECT_EQ(back.kind(), v.kind()) << text.display();
    EXPECT_TRUE(back.equals(v)) << text.display();
  }
  EXPECT_EQ(str_call(host, "SERIALIZE$", {S("a\"b")}).display(), "\"a\\\"b\"");
  // A whole Float comes back as an Integer; blank text as ""; text that is not JSON as itself, trimmed.
  EXPECT_TRUE(str_call(host, "DESERIALIZE$", {str_call(host, "SERIALIZE$", {F(3.0)})}).is_integer());
  expect_cases({
      {"DESERIALIZE$", {S(" \t\n")}, S("")},
      {"DESERIALIZE$", {S("  not json ")}, S("not json")},
      {"DESERIALIZE$", {S("[1,]")}, S("[1,]")},
  });
  EXPECT_TRUE(host.errors.empty());
}

TEST(StringBuiltins, EveryStringBodyIsAnswered) {
  for (const char* name : {"LEN",    "LEFT$",  "RIGHT$", "MID$",   "CHR$",   "ASC",     "INSTR",    "TRIM$",
                           "LTRIM$", "RTRIM$", "UCASE$", "LCASE$", "SPACE$", "STRING$", "REPLACE$", "STR$",
                           "VAL",    "HEX$",   "OCT$",   "SPLIT$", "JOIN$",  "MATCH",   "REGEX"})
    EXPECT_NE(body_of(string_builtins(), name), nullptr) << name;
  // body_of takes names exactly as listed, so lower case finds nothing here, and a name that is
  // not among these rows gives a null pointer.
  EXPECT_EQ(body_of(string_builtins(), "len"), nullptr);
  EXPECT_EQ(body_of(string_builtins(), "EOF"), nullptr);
}

}  // namespace
}  // namespace zv::builtins
