/*
 * Checks the JSON writer and both readers on tables of values and texts. value_to_json gives exact
 * text; parse_json_value takes strict JSON and reports an error for the rest, while
 * json_text_to_value trims its input and falls back to a plain String. The round-trip table feeds
 * the writer's text to the lenient reader and records which kinds change on the way.
 */
#include "builtins/json.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/array.h"

namespace zv::builtins {
namespace {

using core::Value;

// The kind is part of the text because display() alone cannot tell an Integer 2 from a Float 2.
std::string shown(const Value& v) { return std::string(core::kind_name(v.kind())) + " " + v.display(); }

// DESERIALIZE$'s value of a text within the bounds.
Value deserialized(std::string_view text) {
  auto v = json_text_to_value(text);
  if (!v.ok()) throw std::logic_error("refused: " + v.error().message);
  return std::move(v).value();
}

TEST(JsonWriter, ExactTextPerKind) {
  auto inner = core::ArrayRef::from_vec({Value(1), Value("x")});
  // emplace keeps a field name as written, unlike set_field, which upper-cases it. The names go in
  // as b, a"q, c and are written in sorted order.
  core::FieldMap fields;
  fields.emplace("b", Value(2.5));
  fields.emplace("a\"q", Value(core::ArrayRef::from_vec({})));
  fields.emplace("c", Value(core::Object::new_shared()));
  const double inf = std::numeric_limits<double>::infinity();
  // Whole Floats lose their fraction, so 2.0 is written as 2, but -0.0 keeps its sign. JSON has no
  // NaN or infinity: NaN becomes null and the infinities become 1e308 and -1e308.
  const struct {
    Value value;
    const char* json;
  } cases[] = {
      {Value("q\"b\\n\nr\rt\tf\f\x01é"), "\"q\\\"b\\\\n\\nr\\rt\\tf\\u000c\\u0001é\""},
      {Value(-5), "-5"},
      {Value(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {Value(2.0), "2"},
      {Value(0.1), "0.1"},
      {Value(1e-3), "0.001"},
      {Value(1e21), "1000000000000000000000"},
      {Value(-0.0), "-0"},
      {Value(std::numeric_limits<double>::quiet_NaN()), "null"},
      {Value(inf), "1e308"},
      {Value(-inf), "-1e308"},
      {Value(core::Range{{1}, {5}}), "null"},
      {Value(core::Mutation{{{1, 2}}, std::string("M"), false}), "null"},
      {Value(core::Coordinate{{3, 4.5}}), "[3,4.5]"},
      {Value(core::ArrayRef::from_vec({})), "[]"},
      {Value(core::ArrayRef::from_vec({Value(inner), Value(0.5)})), "[[1,\"x\"],0.5]"},
      {Value(core::Object::from_map(std::move(fields))), "{\"a\\\"q\":[],\"b\":2.5,\"c\":{}}"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_to_json(c.value), c.json) << c.value.debug_text();
  // Several dimensions: all elements, row-major.
  auto grid = core::ArrayRef::new_filled({2, 2}, Value(0));
  ASSERT_TRUE(grid.ok());
  // Row 1, column 0 of a 2 x 2 grid is element 1 * 2 + 0 = 2, so the 7 comes third in the flat
  // list.
  ASSERT_TRUE(grid->set({1, 0}, Value(7)));
  EXPECT_EQ(value_to_json(Value(*grid)), "[0,0,7,0]");
}

TEST(JsonWriter, SelfContainingContainersRepeatAsNull) {
  auto arr = core::ArrayRef::from_vec({Value(1)});
  // An ArrayRef is a handle to shared storage, so this makes the array its own second element. The
  // writer has to notice that it is already inside that container.
  arr.push(Value(arr));
  auto obj = core::Object::new_shared();
  obj.set_field("ME", Value(obj));
  obj.set_field("LIST", Value(arr));
  EXPECT_EQ(value_to_json(Value(arr)), "[1,null]");
  EXPECT_EQ(value_to_json(Value(obj)), "{\"LIST\":[1,null],\"ME\":null}");
  // The same container twice side by side is no cycle.
  auto leaf = core::ArrayRef::from_vec({Value(1)});
  EXPECT_EQ(value_to_json(Value(core::ArrayRef::from_vec({Value(leaf), Value(leaf)}))), "[[1],[1]]");
  // The containers refer to themselves; emptying them breaks the loops, which counting references
  // alone could not release.
  arr.modify([](core::Array& a) { a.data.clear(); });
  obj.modify([](core::FieldMap& m) { m.clear(); });
}

TEST(JsonWriter, LongChainsAreWrittenWithoutRecursion) {
  // Each round adds an array and an object, so 100000 rounds nest 200000 containers, too deep to
  // rely on one call per level.
  constexpr int kDepth = 100000;
  Value chain(1);
  for (int i = 0; i < kDepth; ++i) {
    core::Object o = core::Object::new_shared();
    o.set_field("n", core::ArrayRef::from_vec({std::move(chain)}));
    chain = Value(o);
  }
  std::string json = value_to_json(chain);
  std::string expected;
  for (int i = 0; i < kDepth; ++i) expected += "{\"N\":[";
  expected += "1";
  for (int i = 0; i < kDepth; ++i) expected += "]}";
  EXPECT_EQ(json, expected);
}

TEST(JsonReader, MapsKindsAndKeepsTheLastDuplicate) {
  // null and the booleans become Integers. A number written with a fraction is a Float even when
  // whole, and so is an integer outside the 64-bit range: 9223372036854775808 is one above the
  // largest Integer.
  const struct {
    const char* text;
    const char* value;
  } cases[] = {
      {"null", "Integer 0"},
      {"true", "Integer 1"},
      {" false ", "Integer 0"},
      {"2", "Integer 2"},
      {"2.0", "Float 2"},
      {"2.5", "Float 2.5"},
      {"9223372036854775807", "Integer 9223372036854775807"},
      {"9223372036854775808", "Float 9223372036854776000"},
      {"18446744073709551615", "Float 18446744073709552000"},
      {"-9223372036854775808", "Integer -9223372036854775808"},
      {"\"a\\\"b\\u00e9\\n\"", "String a\"bé\n"},
      {"[3, 4.5, [1]]", "Array [3, 4.5, [1]]"},
  };
  for (const auto& c : cases) {
    auto v = parse_json_value(c.text);
    ASSERT_TRUE(v.ok()) << c.text << ": " << v.error().message;
    EXPECT_EQ(shown(*v), c.value) << c.text;
  }
  auto o = parse_json_value(R"({"k": 1, "name": "x", "k": [true]})");
  ASSERT_TRUE(o.ok());
  ASSERT_NE(o->as_object(), nullptr);
  EXPECT_EQ(value_to_json(*o), R"({"k":[1],"name":"x"})");
  for (const char* bad : {"", "[1,]", "nope", "{\"a\":1} x", "[1"})
    EXPECT_FALSE(parse_json_value(bad).ok()) << bad;
  // Nesting beyond the limit is refused cleanly; at the limit it reads.
  EXPECT_FALSE(
      parse_json_value(std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']')).ok());
  EXPECT_TRUE(parse_json_value(std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']')).ok());
}

TEST(JsonReader, DeserializeTrimsAndFallsBackToText) {
  // The trim covers Unicode spaces such as U+00A0 and U+3000. Text that is not JSON afterwards,
  // such as [1,], comes back as the trimmed String and not as an error.
  const struct {
    const char* text;
    const char* value;
  } cases[] = {
      {" \t\n\u00a0\u3000", "String "},
      {"", "String "},
      {"  [1,]  ", "String [1,]"},
      {"\u2003hello world\u2003", "String hello world"},
      {" \"quoted\\tvalue\" ", "String quoted\tvalue"},
      {"\u00a0 42 \u00a0", "Integer 42"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(deserialized(c.text)), c.value) << c.text;
  auto obj = deserialized(" {\"a\": null} ");
  ASSERT_NE(obj.as_object(), nullptr);
  EXPECT_EQ(value_to_json(obj), "{\"a\":0}");
}

TEST(JsonRoundTrip, WrittenValuesReadBack) {
  // Strings survive exactly, control characters included. Other kinds shift: 2.0 is written as 2
  // and returns as an Integer, NaN goes through null to 0, and a Coordinate returns as an Array.
  const struct {
    Value value;
    const char* back;
  } cases[] = {
      {Value(2.0), "Integer 2"},
      {Value(2.5), "Float 2.5"},
      {Value(std::numeric_limits<std::int64_t>::min()), "Integer -9223372036854775808"},
      {Value(std::numeric_limits<double>::quiet_NaN()), "Integer 0"},
      {Value(core::Coordinate{{3, 4.5}}), "Array [3, 4.5]"},
      {Value("tab\there \"q\" back\\slash\nline"), "String tab\there \"q\" back\\slash\nline"},
      {Value("form\ffeed \x01\x1f end"), "String form\ffeed \x01\x1f end"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(deserialized(value_to_json(c.value))), c.back);
  auto big = deserialized(value_to_json(Value(std::numeric_limits<double>::infinity())));
  ASSERT_TRUE(big.is_float());
  EXPECT_EQ(*big.as_float(), 1e308);
}

}  // namespace
}  // namespace zv::builtins
