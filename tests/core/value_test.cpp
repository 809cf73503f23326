/*
 * Drives Value through its text forms, its conversions, its equality and ordering, and its copies,
 * moves and assignments. Most tests are tables: a row pairs an input with the exact result, one
 * loop checks the rows, and the failure message carries debug_text so that a broken row can be
 * found. Copies of a container value share the container, so a change made through one shows in
 * the other, and the tests that build cycles have to break them before they end.
 */
#include "core/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/array.h"

#include "value_fixtures.h"

namespace zv::core {
namespace {

using namespace value_fixtures;

// The shape and the elements are set in two steps, so the caller must pass as many elements as
// dims call for. They run row by row: dims {2, 2} with 1, 2, 3, 4 is [[1, 2], [3, 4]], and empty
// dims go with one element.
Value filled(std::vector<std::uint64_t> dims, std::vector<Value> data) {
  ArrayRef a = ArrayRef::new_filled(std::move(dims), Value(0)).value();
  a.modify([&](Array& inner) { inner.values() = std::move(data); });
  return Value(a);
}
// Field names come back in upper case however they are passed in, so a row built with "hp" expects
// HP.
Value obj(std::vector<std::pair<std::string, Value>> fields) {
  Object o = Object::new_shared();
  for (auto& [k, v] : fields) o.set_field(k, v);
  return Value(o);
}
// Poisons a container the way a thread that dies in the middle of a write does.
template <typename C>
void poison(const C& c) {
  try {
    // The exception must leave the callback, because that is how modify learns that the write was
    // cut short. The catch below keeps it from ending the test.
    c.modify([](auto&) { throw std::runtime_error("writer died"); });
  } catch (const std::runtime_error&) {
  }
}

struct DisplayCase {
  Value value;
  std::string display;
};

// A float shows without an exponent and with enough digits to read back: 0.1 + 0.2 needs 17. A
// coordinate drops the sign of a zero that a plain float keeps, and a mutation leaves out its name
// and flag. Arrays of one or two dimensions show as nested lists, {0, 3} with no rows and {2, 0}
// with two empty ones; three dimensions, or none, fall back to the dimension list and the
// elements' debug text.
TEST(ValueDisplay, EveryKind) {
  Mutation m{{{10, 20}, {30, 40}}, std::string("walk"), true};
  std::vector<DisplayCase> cases = {
      {Value("abc"), "abc"},
      {Value(-42), "-42"},
      {Value(kMin), "-9223372036854775808"},
      {Value(3.0), "3"},
      {Value(0.1), "0.1"},
      {Value(0.1 + 0.2), "0.30000000000000004"},
      {Value(2.5e-7), "0.00000025"},
      {Value(1e21), "1000000000000000000000"},
      {Value(1e100), "1" + std::string(100, '0')},
      {Value(-1.5), "-1.5"},
      {Value(123456.789), "123456.789"},
      {Value(-0.0), "-0"},
      {Value(0.0), "0"},
      {Value(kNaN), "NaN"},
      {Value(kInf), "inf"},
      {Value(-kInf), "-inf"},
      {Value(5e-324), "0." + std::string(323, '0') + "5"},
      {Value(Range{{1, 2}, {3, 4}}), "(1,2)-(3,4)"},
      {Value(Range{{-1}, {5}}), "(-1)-(5)"},
      {Value(m), "Mutation[(10,20), (30,40)]"},
      {Value(Mutation{}), "Mutation[]"},
      {coord({1, 2.5, -3}), "(1, 2.5, -3)"},
      {coord({1e10, 0.5}), "(10000000000, 0.5)"},
      {coord({3, 0.5}), "(3, 0.5)"},
      {coord({-0.0}), "(0)"},
      {coord({9999999999.0}), "(9999999999)"},
      {coord({kNaN, kInf}), "(NaN, inf)"},
      {coord({}), "()"},
      {arr({Value(1), Value(2.5), Value("abc")}), "[1, 2.5, abc]"},
      {arr({Value("abc")}), "[abc]"},
      {arr({}), "[]"},
      {filled({2, 2}, {Value(1), Value(2), Value(3), Value(4)}), "[[1, 2], [3, 4]]"},
      {filled({0, 3}, {}), "[]"},
      {filled({2, 0}, {}), "[[], []]"},
      {filled({2, 1, 1}, {Value(1), Value(2)}), "Array[2, 1, 1][Integer(1), Integer(2)]"},
      {filled({}, {Value(7)}), "Array[][Integer(7)]"},
      {arr({arr({Value(1)}), obj({{"x", Value(2)}})}), "[[1], {X: 2}]"},
      {obj({}), "{}"},
      {obj({{"hp", Value(10)}}), "{HP: 10}"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.display(), c.display) << c.value.debug_text();
}

TEST(ValueDisplay, ObjectFieldsInAnyOrder) {
  std::string text = obj({{"hp", Value(10)}, {"name", Value("Bob")}}).display();
  EXPECT_TRUE(text == "{HP: 10, NAME: Bob}" || text == "{NAME: Bob, HP: 10}") << text;
}

TEST(ValueDisplay, TwoDimensionalArrayAfterPopLeavesMissingPositionsOut) {
  Value v = filled({2, 2}, {Value(1), Value(2), Value(3), Value(4)});
  // Pop takes the 4 from the end of the flat list while the rows keep their width of two, so the
  // second row simply ends early.
  ASSERT_TRUE(v.as_array()->pop().has_value());
  EXPECT_EQ(v.display(), "[[1, 2], [3]]");
}

TEST(ValueDisplay, FloatsRoundTrip) {
  // Whatever the layout, the text reads back as the same float.
  for (double d : {0.1, 1.0 / 3.0, 2.0 / 3.0 * 1e-300, 1.7976931348623157e308, 123456789012345680.0, 4.35e-5,
                   -9.87654321e15, 1e-7}) {
    std::string text = format_float(d);
    EXPECT_EQ(text.find('e'), std::string::npos) << text;
    // The comparison is exact, without a tolerance, so a single lost digit in format_float fails
    // here; the inputs include the largest finite double.
    EXPECT_EQ(parse_float(text), d) << text;
  }
}

// The row with a NUL inside passes its length, 21 bytes, because a plain literal would end at the
// NUL. Its bytes C2 85 are one control character and give one escape, whereas a printable é stays
// as it is. Whole floats written without an exponent keep their .0; the exponent form appears at
// 1e16 and 1.5e-5 but not yet at 1e15 or 1.0001e-4.
TEST(ValueDebugText, EveryKind) {
  std::vector<DisplayCase> cases = {
      {Value("Hi"), "String(\"Hi\")"},
      {Value(std::string("a\\b\"c\td\re\nf\0g\x01h\x7fi\xc2\x85j'", 21)),
       "String(\"a\\\\b\\\"c\\td\\re\\nf\\0g\\u{1}h\\u{7f}i\\u{85}j'\")"},
      {Value("\xc3\xa9"), "String(\"\xc3\xa9\")"},
      {Value(-5), "Integer(-5)"},
      {Value(1.0), "Float(1.0)"},
      {Value(2.5), "Float(2.5)"},
      {Value(1e16), "Float(1e16)"},
      {Value(1.5e-5), "Float(1.5e-5)"},
      {Value(1e15), "Float(1000000000000000.0)"},
      {Value(1.0001e-4), "Float(0.00010001)"},
      {Value(-2.5e20), "Float(-2.5e20)"},
      {Value(0.0), "Float(0.0)"},
      {Value(-0.0), "Float(-0.0)"},
      {Value(kNaN), "Float(NaN)"},
      {Value(-kInf), "Float(-inf)"},
      {Value(Range{{1, 2}, {3, 4}}), "Range(Range { start: [1, 2], end: [3, 4] })"},
      {Value(Mutation{{{10, 20}}, std::nullopt, false}),
       "Mutation(Mutation { coords: [Coord2D { x: 10, y: 20 }], name: None, registered: false })"},
      {Value(Mutation{{}, std::string("m\"1"), true}),
       "Mutation(Mutation { coords: [], name: Some(\"m\\\"1\"), registered: true })"},
      {coord({1, 2.5}), "Coordinate(Coordinate { components: [1.0, 2.5] })"},
      {arr({Value(1)}),
       "Array(ArrayRef { inner: RwLock { data: Array { data: [Integer(1)], dimensions: [1] }, poisoned: "
       "false, .. } })"},
      {obj({{"hp", Value(1)}}),
       "Object(Object { data: RwLock { data: {\"HP\": Integer(1)}, poisoned: false, .. } })"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.debug_text(), c.display);
}

// Text counts only when the whole of it is a number: a blank at either end or a cut-off exponent
// gives 0, while 1e400 overflows to infinity. Arrays, mutations and objects give their number of
// elements, coordinates or fields. A coordinate gives its length, so {3, 4} is the square root of
// 9 + 16, which is 5.
TEST(ValueConversions, ToNumber) {
  struct Case {
    Value value;
    double expected;
  };
  std::vector<Case> cases = {
      {Value("1e3"), 1000.0},
      {Value("+7.5"), 7.5},
      {Value("-.5"), -0.5},
      {Value("5."), 5.0},
      {Value("1E-2"), 0.01},
      {Value("INFINITY"), kInf},
      {Value("-inf"), -kInf},
      {Value("1e400"), kInf},
      {Value("-1e400"), -kInf},
      {Value("1e-400"), 0.0},
      {Value(" 1"), 0.0},
      {Value("1 "), 0.0},
      {Value(""), 0.0},
      {Value("-"), 0.0},
      {Value("."), 0.0},
      {Value("1e"), 0.0},
      {Value("0x10"), 0.0},
      {Value("1_000"), 0.0},
      {Value("infinit"), 0.0},
      {Value(kMax), 9223372036854775807.0},
      {Value(2.5), 2.5},
      {Value(Range{{1}, {2}}), 0.0},
      {arr({Value(1), Value(2), Value(3)}), 3.0},
      {Value(Mutation{{{1, 1}, {2, 2}}, {}, false}), 2.0},
      {coord({3, 4}), 5.0},
      {obj({{"a", Value(1)}, {"b", Value(2)}}), 2.0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.to_number(), c.expected) << c.value.debug_text();
  // NaN is not equal to itself, so these two cannot be rows of the table above.
  EXPECT_TRUE(std::isnan(Value("NaN").to_number()));
  EXPECT_TRUE(std::isnan(Value("-nan").to_number()));
  double empty = coord({}).to_number();
  EXPECT_EQ(empty, 0.0);
  // The equality above holds for both zeros, so only the sign bit tells that an empty coordinate
  // gives -0.0. The squares of 0.0 and -0.0 are both +0.0, and so is their sum.
  EXPECT_TRUE(std::signbit(empty));
  EXPECT_FALSE(std::signbit(coord({0.0, -0.0}).to_number()));
}

// Text is read as a decimal integer and not by way of a float, so "1e3" is 0 here although
// to_number makes it 1000. Text out of range gives 0, whereas a float out of range is clamped to
// kMin or kMax. A coordinate gives its number of components, so {3, 4} is 2 and not the length 5.
TEST(ValueConversions, ToInteger) {
  struct Case {
    Value value;
    std::int64_t expected;
  };
  std::vector<Case> cases = {
      {Value(""), 0},
      {Value(" 5"), 0},
      {Value("5 "), 0},
      {Value("3.5"), 0},
      {Value("1e3"), 0},
      {Value("9223372036854775808"), 0},
      {Value("9223372036854775807"), kMax},
      {Value("-9223372036854775808"), kMin},
      {Value("+7"), 7},
      {Value("-12"), -12},
      {Value("+-1"), 0},
      {Value("+"), 0},
      {Value(1e300), kMax},
      {Value(-1e300), kMin},
      {Value(9223372036854775808.0), kMax},
      {Value(-9223372036854775808.0), kMin},
      {Value(kNaN), 0},
      {Value(kInf), kMax},
      {Value(-kInf), kMin},
      {Value(-2.9), -2},
      {Value(2.9), 2},
      {Value(Range{{1}, {2}}), 0},
      {arr({Value(1), Value(2)}), 2},
      {coord({3, 4}), 2},
      {obj({{"a", Value(1)}}), 1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.to_integer(), c.expected) << c.value.debug_text();
}

// Text is false only when empty; it is not parsed, so "0" and "FALSE" are true. Containers go by
// their size and not their contents: an array holding a single 0 is true.
TEST(ValueConversions, Truthiness) {
  struct Case {
    Value value;
    bool truthy;
  };
  std::vector<Case> cases = {
      {Value(""), false},     {Value("0"), true},  {Value("FALSE"), true},  {Value(0), false},
      {Value(-1), true},      {Value(0.0), false}, {Value(-0.0), false},    {Value(kNaN), true},
      {Value(Range{}), true}, {arr({}), false},    {arr({Value(0)}), true}, {Value(Mutation{}), false},
      {coord({}), false},     {coord({0}), true},  {obj({}), false},        {obj({{"a", Value(0)}}), true},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.is_truthy(), c.truthy) << c.value.debug_text();
}

TEST(ValueConversions, PoisonedContainersCountAsEmpty) {
  Value a = arr({Value(1), Value(2)});
  Value o = obj({{"a", Value(1)}});
  poison(*a.as_array());
  poison(*o.as_object());
  ASSERT_TRUE(a.as_array()->poisoned());
  EXPECT_EQ(a.display(), "[locked]");
  EXPECT_EQ(a.to_number(), 0.0);
  EXPECT_EQ(a.to_integer(), 0);
  EXPECT_FALSE(a.is_truthy());
  // Even the same container is unequal to itself once poisoned, so equality must not answer true
  // from identity before it has looked at the flag.
  EXPECT_FALSE(a.equals(a));
  EXPECT_FALSE(a.equals(arr({Value(1), Value(2)})));
  EXPECT_NE(a.debug_text().find("poisoned: true"), std::string::npos);
  EXPECT_EQ(o.display(), "{}");
  EXPECT_EQ(o.to_integer(), 0);
  EXPECT_FALSE(o.is_truthy());
  EXPECT_FALSE(o.equals(o));
}

struct PairCase {
  Value left;
  Value right;
  bool expected;
};

// Two texts compare exactly, so "2" and "2.0" differ. A text against another kind is read as a
// number and compared with the other side's to_number, which makes "3" equal to an array of three
// elements; a text that is no number does not match even 0, though to_number would give 0 for it.
// Arrays need equal dimensions as well as equal elements.
TEST(ValueEquals, AcrossKinds) {
  Mutation m1{{{1, 2}}, std::string("a"), false};
  // m2 and m3 each differ from m1 in a single member, so the rows show that the flag and the name
  // both take part in equality.
  Mutation m2 = m1;
  m2.registered = true;
  Mutation m3 = m1;
  m3.name = std::nullopt;
  std::vector<PairCase> cases = {
      {Value(3), Value(3), true},
      {Value(3), Value(3.0), true},
      {Value(3.0), Value(3), true},
      {Value(kMax), Value(9223372036854775807.0), true},
      {Value(0.0), Value(-0.0), true},
      {Value(kNaN), Value(kNaN), false},
      {Value("abc"), Value("abc"), true},
      {Value("abc"), Value("ABC"), false},
      {Value("1.0"), Value("1"), false},
      {Value("2"), Value("2.0"), false},
      {Value("2"), Value(2.0), true},
      {Value(2), Value(" 2"), false},
      {Value("abc"), Value(0), false},
      {Value("0x10"), Value(16), false},
      {Value("3"), arr({Value(1), Value(2), Value(3)}), true},
      {arr({Value(1), Value(2), Value(3)}), Value("3"), true},
      {Value("5"), coord({3, 4}), true},
      {Value("nan"), Value(kNaN), false},
      {Value(Range{{1, 2}, {3, 4}}), Value(Range{{1, 2}, {3, 4}}), true},
      {Value(Range{{1, 2}, {3, 4}}), Value(Range{{1, 2}, {3, 5}}), false},
      {Value(m1), Value(m1), true},
      {Value(m1), Value(m2), false},
      {Value(m1), Value(m3), false},
      {coord({1, 2}), coord({1, 2}), true},
      {coord({1, 2}), coord({1, 2, 0}), false},
      {arr({Value(1), Value("x")}), arr({Value(1.0), Value("x")}), true},
      {filled({4}, {Value(1), Value(2), Value(3), Value(4)}),
       filled({2, 2}, {Value(1), Value(2), Value(3), Value(4)}), false},
      {obj({{"a", Value(1)}, {"b", Value(2)}}), obj({{"b", Value(2)}, {"a", Value(1)}}), true},
      {obj({{"a", Value(1)}}), obj({{"b", Value(1)}}), false},
      {obj({{"a", Value(1)}}), obj({{"a", Value(1)}, {"b", Value(1)}}), false},
      {Value(1), coord({1}), false},
      {arr({}), obj({}), false},
      {Value(Range{}), Value(0), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.left.equals(c.right), c.expected) << c.left.debug_text() << " = " << c.right.debug_text();
}

// Two texts order by bytes, so "10" comes before "9", but against a number the text is converted
// and "10" is above 9; "abc" counts as 0 there and falls below 1. kMax and kMax - 1 must compare
// as integers, because both round to the same double.
TEST(ValueCompare, OrderingAcrossKinds) {
  using O = std::partial_ordering;
  struct Case {
    Value left;
    Value right;
    O expected;
  };
  std::vector<Case> cases = {
      {Value("10"), Value("9"), O::less},
      {Value("10"), Value(9), O::greater},
      {Value("abc"), Value(1), O::less},
      {Value("ab"), Value("abc"), O::less},
      {Value("abc"), Value("abc"), O::equivalent},
      {Value("\xc3\xa9"), Value("z"), O::greater},  // bytes compare unsigned
      {Value(kMax), Value(kMax - 1), O::greater},
      {Value(kMin), Value(kMax), O::less},
      {Value(1.5), Value(2), O::less},
      {Value(kNaN), Value(1.0), O::unordered},
      {Value(1), Value(kNaN), O::unordered},
      {Value("nan"), Value(0), O::unordered},
      {coord({3, 4}), Value(5), O::equivalent},
      {arr({Value(1)}), Value(0.5), O::greater},
  };
  for (const auto& c : cases)
    EXPECT_TRUE(c.left.compare(c.right) == c.expected)
        << c.left.debug_text() << " vs " << c.right.debug_text();
}

TEST(ValueCopies, CloneSharesContainersDeepCopyDoesNot) {
  Value a = arr({Value(1), arr({Value(2)})});
  Value shared = a.clone();
  Value deep = a.deep_copy();
  ASSERT_TRUE(a.as_array()->set({0}, Value(9)));
  EXPECT_EQ(shared.display(), "[9, [2]]");
  EXPECT_EQ(deep.display(), "[1, [2]]");
  // Changes the nested array, which a copy of the outer level alone would still share with a.
  a.as_array()->get({1})->as_array()->push(Value(3));
  EXPECT_EQ(deep.display(), "[1, [2]]");
}

// A container that holds itself must not recurse forever or deadlock. Each test breaks its cycle at the
// end so that the containers are released.
TEST(ValueSelfContaining, ArrayShowsComparesAndCopiesOnce) {
  Value a = arr({Value(1)});
  a.as_array()->push(a);
  EXPECT_EQ(a.display(), "[1, [...]]");
  EXPECT_NE(a.debug_text().find("<cycle>"), std::string::npos);
  EXPECT_TRUE(a.equals(a));
  Value b = arr({Value(1)});
  b.as_array()->push(b);
  // These are separate cycles of the same shape. Comparing them leads back to the pair a and b,
  // which must then count as equal for the walk to end.
  EXPECT_TRUE(a.equals(b));
  Value c = a.deep_copy();
  EXPECT_FALSE(c.as_array()->same_as(*a.as_array()));
  EXPECT_TRUE(c.as_array()->get({1})->as_array()->same_as(*c.as_array()));  // the copy holds itself
  EXPECT_TRUE(c.equals(a));
  EXPECT_EQ(a.to_integer(), 2);
  // Each array holds itself as its last element, so pop removes exactly the reference that keeps
  // it alive.
  for (Value* v : {&a, &b, &c}) v->as_array()->pop();
}

TEST(ValueSelfContaining, ObjectsThroughEachOther) {
  Value p = obj({{"name", Value("p")}});
  Value q = obj({{"name", Value("q")}});
  p.set_field("other", q);
  q.set_field("other", p);
  std::string text = p.display();
  EXPECT_NE(text.find("{...}"), std::string::npos) << text;
  EXPECT_TRUE(p.equals(p));
  EXPECT_FALSE(p.equals(q));
  Value copy = p.deep_copy();
  EXPECT_TRUE(copy.equals(p));
  // Two steps along "other" lead from the copy to its partner and back. The end must be the copy
  // itself and not p, which shows that the cycle was rebuilt among the copies.
  Value back = *copy.as_object()->get_field("other")->as_object()->get_field("other");
  EXPECT_TRUE(back.as_object()->same_as(*copy.as_object()));
  // Overwriting "other" drops the references that close the cycles; back is the same object as
  // copy, so its turn repeats that write.
  for (Value* v : {&p, &q, &copy, &back}) v->set_field("other", Value(0));
  copy.as_object()->get_field("other")->set_field("other", Value(0));
}

TEST(ValueSelfContaining, ArrayInsideObjectInsideArray) {
  Value a = arr({});
  Value o = obj({{"list", a}});
  // o already shares a's array, so this push closes a cycle across two kinds. The container met
  // again is an array, hence [...] and not {...} in the display.
  a.as_array()->push(o);
  EXPECT_EQ(a.display(), "[{LIST: [...]}]");
  Value copy = a.deep_copy();
  EXPECT_TRUE(a.equals(copy));
  for (Value* v : {&a, &copy}) v->as_array()->pop();
}

// Copies of a String value share one text; appending to one copy never shows in the other, and the
// copy that holds the text alone appends where it is.
TEST(ValueCopies, SharedTextIsCopiedBeforeItChanges) {
  Value a("abc");
  Value b = a;
  EXPECT_EQ(a.as_string(), b.as_string());  // one text, not two
  // b is moved in, yet a still holds the same text, so add has to write to a copy of it.
  Value grown = Value::add(std::move(b), Value("d")).value();
  EXPECT_EQ(*a.as_string(), "abc");
  EXPECT_EQ(*grown.as_string(), "abcd");
  // The address is that of the string object and not of its characters, so it stays the same even
  // if appending moves the characters to a larger buffer.
  const std::string* where = grown.as_string();
  grown = Value::add(std::move(grown), Value(1)).value();
  EXPECT_EQ(grown.as_string(), where);  // alone: appended in place
  EXPECT_EQ(*grown.as_string(), "abcd1");
  // Both operands share one text with grown, so the result must be built apart from it.
  Value self = Value::add(grown, grown).value();
  EXPECT_EQ(*self.as_string(), "abcd1abcd1");
  EXPECT_EQ(*grown.as_string(), "abcd1");
}

// Copying, moving and assigning between every pair of kinds keeps each value whole: the copy shows and
// compares as the source did, a moved-from value is usable, and assigning a value to itself changes
// nothing.
TEST(ValueCopies, EveryKindCopiesMovesAndAssignsOverEveryOther) {
  // Builds new values on each call, because the inner loop overwrites a target in each round and a
  // reused vector would carry earlier assignments along.
  auto samples = [] {
    return std::vector<Value>{Value("text"),
                              Value(-7),
                              Value(2.5),
                              Value(Range{{1, 2}, {3, 4}}),
                              arr({Value(1), Value("a")}),
                              Value(Mutation{{{1, 2}}, std::string("m"), false}),
                              coord({3, 4}),
                              obj({{"k", Value(1)}})};
  };
  const std::vector<Value> originals = samples();
  for (std::size_t i = 0; i < originals.size(); ++i) {
    const Value& from = originals[i];
    const std::string shown = from.debug_text();
    Value copy(from);
    EXPECT_EQ(copy.kind(), from.kind());
    EXPECT_EQ(copy.debug_text(), shown);
    Value moved(std::move(copy));
    EXPECT_EQ(moved.debug_text(), shown);
    if (from.is_integer() || from.is_float()) {
      EXPECT_EQ(copy.debug_text(), shown);  // a moved-from number keeps its value
    } else {
      EXPECT_EQ(copy.display(), "0");  // any other moved-from value is the Integer 0
    }
    for (std::size_t j = 0; j < originals.size(); ++j) {
      std::vector<Value> targets = samples();
      targets[j] = from;
      EXPECT_EQ(targets[j].debug_text(), shown) << i << " over " << j;
      Value source(from);
      targets[j] = std::move(source);
      EXPECT_EQ(targets[j].debug_text(), shown) << i << " moved over " << j;
    }
    Value self(from);
    // The alias makes both assignments below write to the object they read from; releasing the old
    // content first would lose it.
    Value& same = self;
    self = same;
    EXPECT_EQ(self.debug_text(), shown);
    self = std::move(same);
    EXPECT_EQ(self.debug_text(), shown);
  }
}

// Assigning to a value one of the elements of the container that value alone holds: the element must
// be taken before the container goes.
TEST(ValueCopies, AssigningAnElementOfTheOnlyHolderOfItsContainer) {
  for (bool move : {false, true}) {
    Value holder = arr({Value("element text"), Value(2)});
    Value* element = nullptr;
    // The pointer leaves modify and points into storage that lives only as long as holder keeps
    // its array.
    holder.as_array()->modify([&](Array& a) { element = &a.values()[0]; });
    if (move) holder = std::move(*element);
    else holder = *element;
    EXPECT_EQ(holder.debug_text(), "String(\"element text\")");
  }
  Value holder = obj({{"inner", arr({Value(5)})}});
  Value* field = nullptr;
  holder.as_object()->modify([&](FieldMap& m) { field = &m.at("INNER"); });
  // The field is itself an array, reached through the object about to be released, so its handle
  // must be taken over first or the 5 would be gone.
  holder = *field;
  EXPECT_EQ(holder.display(), "[5]");
}

}  // namespace
}  // namespace zv::core
