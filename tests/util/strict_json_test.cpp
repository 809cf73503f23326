// The shared strict JSON reader: parsing, positioned messages and records in both forms.
#include "util/strict_json.h"

#include <gtest/gtest.h>

#include <string>

namespace zv::json {
namespace {

// A record of three fields, the last optional, read into text.
Result<std::string, std::string> read_point(std::string_view text) {
  auto root = parse(text);
  if (!root) return err(std::move(root).error());
  Reader r(text);
  // The third entry is another key for the field: {"x":1,"why":2} fills y, and giving both y and
  // why is a duplicate, reported as `y`.
  static constexpr Field kFields[] = {{"x"}, {"y", true, "why"}, {"label", false}};
  std::string out;
  // idx is the place in kFields, while calls follow the order of the text: {"y":2,"x":-1} arrives
  // as 1, then 0, and gives y=2;x=-1;. An unknown key such as "other" is passed over without a
  // call.
  auto s = r.record(*root.value(), "Point", kFields, [&](size_t idx, const Node& v) -> Status {
    if (idx == 2) {
      auto t = r.text(v);
      if (!t) return err(std::move(t).error());
      out += "label=" + t.value() + ";";
      return {};
    }
    // Values outside the bounds, such as 101 and -101, fail; the last argument becomes the wording
    // after "expected".
    auto n = r.signed_int(v, -100, 100, "i8-ish");
    if (!n) return err(std::move(n).error());
    out += (idx == 0 ? "x=" : "y=") + std::to_string(n.value()) + ";";
    return {};
  });
  if (!s) return err(std::move(s).error());
  return out;
}

TEST(StrictJson, RecordsInObjectAndArrayForm) {
  struct Case {
    const char* text;
    const char* result;  // value, or the start of the error
    bool ok;
  };
  // Columns count from 1 and mark where the fault was noticed: the closing quote of the second "x"
  // is column 10, and the closing brace of {"x":1}, where y proves missing, is column 7.
  const Case cases[] = {
      {R"({"y":2,"x":-1})", "y=2;x=-1;", true},
      {R"({"x":1,"why":2,"other":[1,{"deep":true}]})", "x=1;y=2;", true},
      {R"([1,2])", "x=1;y=2;", true},
      {R"([1,2,"a"])", "x=1;y=2;label=a;", true},
      {R"({"x":1,"x":2,"y":3})", "duplicate field `x` at line 1 column 10", false},
      {R"({"x":1,"y":2,"why":3})", "duplicate field `y`", false},
      {"{\"x\":1}", "missing field `y` at line 1 column 7", false},
      {R"([1])", "invalid length 1, expected struct Point with 3 elements", false},
      {R"([1,2,"a",4])", "invalid length 4, expected struct Point with 3 elements", false},
      {R"({"x":101,"y":0})", "invalid value: integer `101`, expected i8-ish", false},
      {R"({"x":-101,"y":0})", "invalid value: integer `-101`, expected i8-ish", false},
      {R"({"x":1.5,"y":0})", "invalid type: floating point `1.5`, expected i8-ish", false},
      {R"({"x":1,"y":0,"label":null})", "invalid type: null, expected a string", false},
      {"\"p\"", "invalid type: string \"p\", expected struct Point", false},
      {"{\"x\":1,\n\"y\":}", "syntax error", false},
  };
  for (const auto& c : cases) {
    auto r = read_point(c.text);
    ASSERT_EQ(r.ok(), c.ok) << c.text;
    // An error need only contain the expected text, so a case may leave out the position.
    if (c.ok)
      EXPECT_EQ(r.value(), c.result) << c.text;
    else
      EXPECT_NE(r.error().find(c.result), std::string::npos) << c.text << " gave " << r.error();
  }
}

TEST(StrictJson, KeepsDuplicateKeysKindsAndDepthLimit) {
  auto root = parse(R"({"a":1,"a":-2,"f":2.0,"s":"t"})");
  ASSERT_TRUE(root.ok());
  const Node& n = *root.value();
  ASSERT_EQ(n.members.size(), 4u);
  // find gives the first of two equal keys, the 1 kept as UInt; the second, -2, is reached through
  // members and is Int because it is negative.
  EXPECT_EQ(n.find("a")->kind, Node::Kind::UInt);
  EXPECT_EQ(n.members[1].value->kind, Node::Kind::Int);
  EXPECT_EQ(Reader::describe(*n.find("f")), "floating point `2.0`");
  EXPECT_EQ(n.find("missing"), nullptr);

  // Five nested arrays fit a limit of 5; under a limit of 4 the fifth bracket, at column 5, is
  // refused.
  const std::string nested = std::string(5, '[') + std::string(5, ']');
  EXPECT_TRUE(parse(nested, 5).ok());
  auto deep = parse(nested, 4);
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column 5");
  EXPECT_FALSE(parse("[1] 2").ok());
  EXPECT_FALSE(parse("").ok());
}

// A tree of many small values takes many times its text: it is bounded as it is built.
TEST(StrictJson, TheTreeIsBoundedAsItIsBuilt) {
  // 10001 zeros make about 20 KB of text, well under the 64 KiB given below, so the failure there
  // comes from the size of the tree, not of the text.
  std::string many = "[0";
  for (int i = 0; i < 10000; ++i) many += ",0";
  many += "]";
  EXPECT_TRUE(parse(many).ok());
  auto bounded = parse(many, kDefaultMaxDepth, 64 * 1024);
  ASSERT_FALSE(bounded.ok());
  EXPECT_EQ(bounded.error(), "the document would take more than 64 KiB once read");
  auto keys = parse("{\"" + std::string(100000, 'k') + "\": 1}", kDefaultMaxDepth, 64 * 1024);
  ASSERT_FALSE(keys.ok());  // a long key's storage counts too
}

TEST(StrictJson, NumbersAndBooleans) {
  auto root = parse(R"([1, -3, 2.5, true, "x", 18446744073709551615])");
  ASSERT_TRUE(root.ok());
  Reader r("");
  const auto& it = root.value()->items;
  EXPECT_EQ(r.number(*it[0], "f32").value(), 1.0);
  EXPECT_EQ(r.number(*it[1], "f32").value(), -3.0);
  EXPECT_EQ(r.number(*it[2], "f32").value(), 2.5);
  EXPECT_FALSE(r.number(*it[3], "f32").ok());
  EXPECT_TRUE(r.boolean(*it[3]).value());
  EXPECT_FALSE(r.boolean(*it[4]).ok());
  EXPECT_FALSE(r.unsigned_int(*it[1], 10, "u8").ok());
  // 2^64 - 1 must be read exactly, then be refused as signed even with the widest range.
  EXPECT_EQ(r.unsigned_int(*it[5], UINT64_MAX, "u64").value(), UINT64_MAX);
  EXPECT_FALSE(r.signed_int(*it[5], INT64_MIN, INT64_MAX, "i64").ok());
}

// The array-form rules for records whose optional fields without a default must still be written:
// extra elements fail after the fields are read, a short array names the first field it lacks.
TEST(StrictJson, RecordRulesOfTheArrayForm) {
  // b may be left out of an object but, by its last flag, must be present in an array under the
  // strict rules, where null is enough; c may be missing from both.
  static constexpr Field kFields[] = {{"a"}, {"b", false, nullptr, true}, {"c", false}};
  auto read = [](std::string_view text, RecordRules rules) -> std::string {
    auto root = parse(text);
    if (!root) return root.error();
    Reader r(text);
    std::string seen;
    auto s = r.record(*root.value(), "Rec", kFields, rules, [&](size_t i, const Node&) -> Status {
      seen += std::to_string(i);
      return {};
    });
    // The indices of the fields read come before the error, showing how far record got.
    return s ? seen : seen + " " + s.error();
  };
  // With these rules the three fields of [1,2,3,4] are read before the fourth element fails; with
  // the default rules the length is refused first, so no index precedes the error.
  const RecordRules strict{.extra_elements_trail = true, .length_at_missing_field = true};
  EXPECT_EQ(read("[1,null]", strict), "01");
  EXPECT_EQ(read("[1]", strict), "0 invalid length 1, expected struct Rec with 3 elements at line 1 column 3");
  EXPECT_EQ(read("[1,2,3,4]", strict), "012 trailing characters at line 1 column 9");
  EXPECT_EQ(read("[1,2,3,4]", {}), " invalid length 4, expected struct Rec with 3 elements at line 1 column 9");
  EXPECT_EQ(read(R"({"a":1})", strict), "0");  // the key may be left out of the object form
}

TEST(StrictJson, Enumerations) {
  static constexpr const char* kNames[] = {"sine", "square"};
  struct Case {
    const char* text;
    const char* result;
  };
  // A name gives its index, written as a string or as an object with that one key and null;
  // matching is case-sensitive.
  const Case cases[] = {
      {R"("square")", "1"},
      {R"({"sine":null})", "0"},
      {R"("Sine")", "unknown variant `Sine`, expected one of `sine` or `square` at line 1 column 6"},
      {R"({"sine":1})", "invalid type: integer `1`, expected unit variant"},
      {R"({"sine":null,"square":null})", "expected value"},
      {R"(3)", "invalid type: integer `3`, expected an enum"},
  };
  for (const Case& c : cases) {
    auto root = parse(c.text);
    ASSERT_TRUE(root.ok());
    auto v = Reader(c.text).enumeration(*root.value(), kNames);
    const std::string got = v ? std::to_string(*v) : v.error();
    // rfind from position 0 can match only at the start, making this a prefix test.
    EXPECT_EQ(got.rfind(c.result, 0), 0u) << c.text << " gave " << got;
  }
}

TEST(StrictJsonParseFirst, StopsAfterTheFirstValue) {
  size_t end = 0;
  auto a = parse_first(R"({"a":[1,2]}  tail)", end);
  ASSERT_TRUE(a.ok());
  // end is the offset just past the value: {"a":[1,2]} is 11 bytes, and the blanks after it are
  // not counted.
  EXPECT_EQ(end, 11u);
  EXPECT_EQ(a.value()->members.size(), 1u);
  auto b = parse_first("[1, 2] ]", end);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(end, 6u);
  EXPECT_FALSE(parse_first("[1,", end).ok());
  EXPECT_FALSE(parse_first("[[1]]", end, 1).ok());  // the depth limit holds as in parse
  EXPECT_FALSE(parse("[1] x").ok());                  // parse still wants the whole text
}

}  // namespace
}  // namespace zv::json
