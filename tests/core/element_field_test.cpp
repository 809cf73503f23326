// Fields of objects held in arrays, read and written in place under the array's lock.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/value.h"
#include "core/array.h"
#include "util/text.h"

namespace zv::core {
namespace {

using Indices = std::vector<std::uint64_t>;

Object with_field(std::string_view name, Value v) {
  Object o = Object::new_shared();
  o.set_field(name, std::move(v));
  return o;
}

// An array of [object with X = 1, integer 5, text "t"]; a 2x2 array of objects in `grid`.
struct ElementRow {
  ArrayRef row = [] {
    std::vector<Value> v;
    v.emplace_back(with_field("X", Value(std::int64_t{1})));
    v.emplace_back(std::int64_t{5});
    v.emplace_back(std::string("t"));
    return ArrayRef::from_vec(std::move(v));
  }();
};

TEST(ElementFields, ReadFindsTheFieldOrTheElement) {
  ElementRow f;
  struct Case {
    Indices at;
    const char* field;
    std::optional<std::string> field_value;    // shown; none when the element is no object
    std::optional<std::string> element_value;  // shown; none when no element
  };
  const std::vector<Case> cases = {
      {{0}, "x", "1", std::nullopt},           // any letter case reaches the upper-cased name
      {{0}, "missing", "0", std::nullopt},     // an object without the field reads 0
      {{1}, "x", std::nullopt, "5"},           // not an object: the element itself
      {{2}, "x", std::nullopt, "t"},
      {{3}, "x", std::nullopt, std::nullopt},  // past the end
      {{0, 0}, "x", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<Value> element = Value(std::int64_t{99});
    auto field = element_field(f.row, c.at, c.field, element);
    ASSERT_EQ(field.has_value(), c.field_value.has_value()) << c.at[0];
    if (field) {
      EXPECT_EQ(field->display(), *c.field_value);
    }
    ASSERT_EQ(element.has_value(), c.element_value.has_value()) << c.at[0];
    if (element) {
      EXPECT_EQ(element->display(), *c.element_value);
    }
  }
}

TEST(ElementFields, WriteChangesTheSharedObjectOnly) {
  ElementRow f;
  Object first = f.row.get({0})->as_object()->deep_copy();
  Value shared = *f.row.get({0});
  EXPECT_TRUE(set_element_field(f.row, Indices{0}, "y", Value(std::int64_t{7})));
  EXPECT_EQ(shared.as_object()->get_field("Y")->display(), "7");  // the same object, seen by every holder
  EXPECT_FALSE(first.get_field("Y"));
  // Not an object, or no element: nothing is set and the array is unchanged.
  EXPECT_FALSE(set_element_field(f.row, Indices{1}, "y", Value(std::int64_t{7})));
  EXPECT_FALSE(set_element_field(f.row, Indices{9}, "y", Value(std::int64_t{7})));
  EXPECT_EQ(f.row.get({1})->display(), "5");
  EXPECT_EQ(f.row.size(), 3u);
}

TEST(ElementFields, OutsideDataNamesAreReachedInAnyCase) {
  std::vector<std::pair<std::string, Value>> fields;
  fields.emplace_back("score", Value(std::int64_t{3}));
  auto row = ArrayRef::from_vec({Value(Object::from_document(std::move(fields)))});
  std::optional<Value> element;
  EXPECT_EQ(element_field(row, Indices{0}, "Score", element)->display(), "3");
  // Written through any case, the document's own name is the one changed.
  EXPECT_TRUE(set_element_field(row, Indices{0}, "SCORE", Value(std::int64_t{4})));
  EXPECT_EQ(row.get({0})->as_object()->field_names(), std::vector<std::string>{"score"});
  EXPECT_EQ(element_field(row, Indices{0}, "score", element)->display(), "4");
}

TEST(ElementFields, ContainerHoldingItselfIsReadWithoutDeadlock) {
  // The element object holds the array: reading its field takes the object's lock inside the array's.
  Object o = Object::new_shared();
  auto row = ArrayRef::from_vec({Value(o)});
  o.set_field("ROW", Value(row));
  o.set_field("N", Value(std::int64_t{2}));
  std::optional<Value> element;
  auto back = element_field(row, Indices{0}, "row", element);
  ASSERT_TRUE(back && back->as_array());
  EXPECT_TRUE(back->as_array()->same_as(row));
  EXPECT_TRUE(set_element_field(row, Indices{0}, "n", Value(std::int64_t{3})));
  EXPECT_EQ(o.get_field("N")->display(), "3");
  o.set_field("ROW", Value(std::int64_t{0}));  // break the cycle
}

// The waiting-free forms answer Busy instead of waiting for a container another holder keeps, and
// otherwise agree with the waiting ones.
TEST(ElementFields, TriedAccessAgreesOrReportsBusy) {
  ElementRow f;
  using A = ArrayRef::Attempt;
  Value out;
  EXPECT_EQ(try_element_field(f.row, Indices{0}, "x", out), A::Done);
  EXPECT_EQ(out.display(), "1");
  EXPECT_EQ(try_element_field(f.row, Indices{0}, "missing", out), A::Done);
  EXPECT_EQ(out.display(), "0");
  for (const Indices& at : {Indices{1}, Indices{2}, Indices{3}, Indices{0, 0}}) {
    EXPECT_EQ(try_element_field(f.row, at, "x", out), A::Missing) << at.size();
    Value v(std::int64_t{4});
    EXPECT_EQ(try_set_element_field(f.row, at, "x", v), A::Missing) << at.size();
    EXPECT_EQ(v.display(), "4");  // not taken
  }
  Value v(std::int64_t{8});
  EXPECT_EQ(try_set_element_field(f.row, Indices{0}, "x", v), A::Done);
  EXPECT_EQ(v.display(), "1");  // the old value, handed back for release
  Value fresh(std::int64_t{9});
  EXPECT_EQ(try_set_element_field(f.row, Indices{0}, "new", fresh), A::Done);
  EXPECT_EQ(fresh.kind(), ValueKind::Integer);
  std::optional<Value> element;
  EXPECT_EQ(element_field(f.row, Indices{0}, "NEW", element)->display(), "9");

  const Value held = *f.row.get({0});
  const Object& o = *held.as_object();
  o.inspect([&](const FieldMap&) {  // a reader: fields may be read, not written
    Value w(std::int64_t{5});
    EXPECT_EQ(try_element_field(f.row, Indices{0}, "x", out), A::Done);
    EXPECT_EQ(try_set_element_field(f.row, Indices{0}, "x", w), A::Busy);
    EXPECT_EQ(w.display(), "5");
  });
  o.modify([&](FieldMap&) {  // a writer of the object
    Value w(std::int64_t{5});
    EXPECT_EQ(try_element_field(f.row, Indices{0}, "x", out), A::Busy);
    EXPECT_EQ(try_set_element_field(f.row, Indices{0}, "x", w), A::Busy);
  });
  f.row.modify([&](Array&) {  // a writer of the array
    Value w(std::int64_t{5});
    EXPECT_EQ(try_element_field(f.row, Indices{0}, "x", out), A::Busy);
    EXPECT_EQ(try_set_element_field(f.row, Indices{0}, "x", w), A::Busy);
  });
  EXPECT_EQ(element_field(f.row, Indices{0}, "x", element)->display(), "8");
}

// The one-index forms take a shorter way when the containers need no lock; whatever the case, they
// answer as the general forms do: the same attempt, value, handed-back value and resulting array.
TEST(ElementFields, OneIndexFormsAgreeWithTheGeneralOnes) {
  struct Fixture {
    ArrayRef row;
    std::vector<Value> keep;  // other holders, when a case needs them
  };
  enum Shape { Plain, SharedObject, SharedArray, Document, Poisoned, Compact, Grid };
  auto make = [](Shape shape) -> Fixture {
    std::vector<Value> v;
    if (shape == Compact) return {ArrayRef::new_filled({3}, Value(std::int64_t{4})).value(), {}};
    if (shape == Grid) return {ArrayRef::new_filled({2, 2}, Value(with_field("X", Value(std::int64_t{1})))).value(), {}};
    if (shape == Document) {
      std::vector<std::pair<std::string, Value>> fields;
      fields.emplace_back("score", Value(std::int64_t{3}));
      v.emplace_back(Object::from_document(std::move(fields)));
    } else if (shape == Poisoned) {
      Object o = with_field("X", Value(std::int64_t{1}));
      EXPECT_THROW(o.modify([](FieldMap&) { throw std::runtime_error("died"); }), std::runtime_error);
      v.emplace_back(o);
    } else {
      v.emplace_back(with_field("X", Value(std::int64_t{1})));
    }
    v.emplace_back(std::int64_t{5});
    std::vector<Value> keep;
    if (shape == SharedObject) keep.push_back(v[0]);
    Fixture f{ArrayRef::from_vec(std::move(v)), std::move(keep)};
    if (shape == SharedArray) f.keep.emplace_back(f.row);
    return f;
  };
  using A = ArrayRef::Attempt;
  for (Shape shape : {Plain, SharedObject, SharedArray, Document, Poisoned, Compact, Grid})
    for (bool held : {true, false})
      for (std::uint64_t at : {0, 1, 2, 7})
        for (const char* name : {"X", "x", "SCORE", "NEW", "\xc3\x84X"}) {
          const std::string where = std::to_string(shape) + (held ? " held " : " ") + std::to_string(at) + " " + name;
          Fixture general = make(shape), quick = make(shape);
          Value out_general(std::string("unset")), out_quick(std::string("unset"));
          const A read_general = try_element_field(general.row, Indices{at}, name, out_general, held);
          EXPECT_EQ(try_element_field_at(quick.row, at, name, out_quick, held), read_general) << where;
          EXPECT_EQ(out_quick.debug_text(), out_general.debug_text()) << where;
          Value put_general(std::int64_t{8}), put_quick(std::int64_t{8});
          const A set_general = try_set_element_field(general.row, Indices{at}, name, put_general, held);
          EXPECT_EQ(try_set_element_field_at(quick.row, at, name, put_quick, held), set_general) << where;
          EXPECT_EQ(put_quick.debug_text(), put_general.debug_text()) << where;
          EXPECT_EQ(Value(quick.row).debug_text(), Value(general.row).debug_text()) << where;
          if (!util::is_plain_upper(name)) continue;
          // The forms for a name known to be plain answer the same.
          Fixture plain = make(shape);
          Value out_plain(std::string("unset")), put_plain(std::int64_t{8});
          EXPECT_EQ(try_plain_element_field_at(plain.row, at, name, util::name_tag(name), out_plain, held), read_general) << where;
          EXPECT_EQ(out_plain.debug_text(), out_general.debug_text()) << where;
          EXPECT_EQ(try_set_plain_element_field_at(plain.row, at, name, util::name_tag(name), put_plain, held), set_general) << where;
          EXPECT_EQ(put_plain.debug_text(), put_general.debug_text()) << where;
          EXPECT_EQ(Value(plain.row).debug_text(), Value(general.row).debug_text()) << where;
        }
}

// Readers and writers of fields race with a thread replacing the elements themselves: every read sees
// a whole value written by someone, and no write is lost on an element nobody replaced.
TEST(ElementFields, ConcurrentReadsWritesAndReplacements) {
  constexpr int kElements = 8;
  std::vector<Value> init;
  for (int i = 0; i < kElements; ++i) init.emplace_back(with_field("V", Value(std::int64_t{0})));
  auto row = ArrayRef::from_vec(std::move(init));
  std::atomic<bool> bad{false};
  constexpr int kRounds = 20000;
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w)
    threads.emplace_back([&, w] {
      for (int r = 0; r < kRounds; ++r)
        set_element_field(row, Indices{static_cast<std::uint64_t>(w * 3 + r % 3)}, "v", Value(std::int64_t{r}));
    });
  threads.emplace_back([&] {
    std::optional<Value> element;
    for (int r = 0; r < kRounds; ++r) {
      auto v = element_field(row, Indices{static_cast<std::uint64_t>(r % kElements)}, "V", element);
      if (!v || !v->is_integer() || *v->as_integer() < 0 || *v->as_integer() >= kRounds) bad = true;
    }
  });
  threads.emplace_back([&] {  // only the last element is replaced
    for (int r = 0; r < kRounds; ++r) row.set({kElements - 1}, Value(with_field("V", Value(std::int64_t{r}))));
  });
  for (auto& t : threads) t.join();
  EXPECT_FALSE(bad.load());
  std::optional<Value> element;
  const std::uint64_t last = (kRounds - 1) % 3;  // each writer's last round, on its own elements
  for (std::uint64_t at : {last, 3 + last, std::uint64_t{kElements - 1}})
    EXPECT_EQ(element_field(row, Indices{at}, "V", element)->display(), std::to_string(kRounds - 1)) << at;
}

}  // namespace
}  // namespace zv::core
