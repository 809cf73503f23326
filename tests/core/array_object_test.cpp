#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "core/array.h"
#include "core/builtin_context.h"
#include "core/value.h"
#include "support/peak_memory.h"
#include "support/sanitizers.h"
#include "util/memory_limit.h"

namespace zv::core {
namespace {

using Dims = std::vector<std::uint64_t>;

ArrayRef ints(std::vector<std::int64_t> v) {
  std::vector<Value> out;
  for (auto x : v) out.emplace_back(x);
  return ArrayRef::from_vec(std::move(out));
}

TEST(Arrays, NewFilledSizes) {
  struct Case {
    Dims dims;
    std::size_t count;
  };
  for (const Case& c :
       std::vector<Case>{{{2, 3}, 6}, {{0}, 0}, {{}, 1}, {{4}, 4}, {{2, 0, 5}, 0}, {{1, 1, 1}, 1}}) {
    auto a = ArrayRef::new_filled(c.dims, Value(7));
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a->size(), c.count);
    EXPECT_EQ(a->dimensions(), c.dims);
  }
}

TEST(Arrays, OversizedDimensionsAreRefusedBeforeAllocating) {
  std::vector<Dims> bad = {
      {kMaxArrayElements + 1},
      {std::uint64_t{1} << 32, std::uint64_t{1} << 32},  // wraps to 0 in 64 bits
      {4096, 4096, 2},
      {std::numeric_limits<std::uint64_t>::max()},
      {0, std::numeric_limits<std::uint64_t>::max()},
  };
  for (const Dims& d : bad) {
    auto a = ArrayRef::new_filled(d, Value(0));
    ASSERT_FALSE(a.ok());
    EXPECT_NE(a.error().find("too large"), std::string::npos) << a.error();
  }
  EXPECT_TRUE(ArrayRef::new_filled({kMaxArrayElements, 0}, Value(0)).ok());
}

TEST(Arrays, FillingWithAnArrayGivesEachElementItsOwnCopy) {
  ArrayRef inner = ints({1, 2});
  ArrayRef outer = ArrayRef::new_filled({3}, Value(inner)).value();
  outer.get({0})->as_array()->set({0}, Value(99));
  EXPECT_EQ(Value(outer).display(), "[[99, 2], [1, 2], [1, 2]]");
  EXPECT_EQ(Value(inner).display(), "[1, 2]");
}

// An array filled with numbers keeps them as plain 8-byte numbers until another kind arrives; every
// operation must answer as it does on an array of the same values in the general form.
TEST(Arrays, NumberArraysBehaveLikeAnyOther) {
  for (const Value& fill : {Value(0), Value(0.0)}) {
    SCOPED_TRACE(fill.debug_text());
    ArrayRef compact = ArrayRef::new_filled({4}, fill).value();
    ArrayRef general = ArrayRef::from_vec({fill, fill, fill, fill});
    using Step = std::function<std::optional<Value>(const ArrayRef&)>;
    const std::vector<std::pair<const char*, Step>> steps = {
        {"set an integer", [](const ArrayRef& a) { a.set({1}, Value(7)); return std::nullopt; }},
        {"push an integer", [](const ArrayRef& a) { a.push(Value(-3)); return std::nullopt; }},
        {"read back", [](const ArrayRef& a) { return a.get({1}); }},
        {"dequeue", [](const ArrayRef& a) { return a.dequeue(); }},
        {"set a float", [](const ArrayRef& a) { a.set({0}, Value(1.5)); return std::nullopt; }},
        {"read the float", [](const ArrayRef& a) { return a.get({0}); }},
        {"push a whole float", [](const ArrayRef& a) { a.push(Value(2.0)); return std::nullopt; }},
        {"dequeue the float", [](const ArrayRef& a) { return a.dequeue(); }},
        {"pop the whole float", [](const ArrayRef& a) { return a.pop(); }},
        {"set a text", [](const ArrayRef& a) { a.set({2}, Value("x")); return std::nullopt; }},
        {"pop the text", [](const ArrayRef& a) { return a.pop(); }},
        {"read out of range", [](const ArrayRef& a) { return a.get({9}); }},
    };
    for (const auto& [name, step] : steps) {
      SCOPED_TRACE(name);
      const auto from_compact = step(compact);
      const auto from_general = step(general);
      ASSERT_EQ(from_compact.has_value(), from_general.has_value());
      if (from_compact) {
        EXPECT_EQ(from_compact->debug_text(), from_general->debug_text());
      }
      EXPECT_EQ(Value(compact).display(), Value(general).display());
      EXPECT_EQ(Value(compact).debug_text(), Value(general).debug_text());
      EXPECT_EQ(compact.size(), general.size());
      EXPECT_TRUE(compact.equals(general));
      EXPECT_TRUE(Value(compact).deep_copy().equals(Value(general)));
    }
    EXPECT_EQ(Value(compact).debug_text(), Value(ArrayRef::from_vec({fill, fill})).debug_text());
  }
}

// The Float marks of a number array are kept in 64-bit words: taking elements off either end must move
// every mark across the word boundaries with its element.
TEST(Arrays, NumberArraysKeepFloatsAcrossWordBoundaries) {
  std::vector<Value> values;
  for (int i = 0; i < 140; ++i) values.push_back(i % 3 == 0 ? Value(i + 0.5) : Value(i));
  ArrayRef compact = ArrayRef::new_filled({0}, Value(0)).value();
  for (const Value& v : values) compact.push(v);
  ArrayRef general = ArrayRef::from_vec(values);  // every element a Value
  for (int round = 0; round < 70; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(compact.dequeue()->debug_text(), general.dequeue()->debug_text());
    if (round % 7 == 0) {
      ASSERT_EQ(compact.pop()->debug_text(), general.pop()->debug_text());
    }
    if (round % 5 == 0) {
      compact.push(Value(round * 1.25));
      general.push(Value(round * 1.25));
    }
    ASSERT_EQ(Value(compact).debug_text(), Value(general).debug_text());
  }
}

// DEQUEUE leaves the elements it took as a prefix nobody sees, given up in one move once it is as long
// as the rest: across many such moves, interleaved with pushes and pops, the array must stay the queue
// a plain list would be, for every kind of element and its marks.
TEST(Arrays, DequeuePushAndPopKeepTheQueueAcrossTrims) {
  const std::vector<std::pair<const char*, std::function<Value(int)>>> kinds = {
      {"integers", [](int i) { return Value(std::int64_t{i}); }},
      {"integers and floats", [](int i) { return i % 3 == 0 ? Value(i + 0.5) : Value(std::int64_t{i}); }},
      {"texts", [](int i) { return Value("t" + std::to_string(i)); }},
  };
  for (const auto& [name, make] : kinds) {
    SCOPED_TRACE(name);
    ArrayRef a = ArrayRef::new_filled({0}, Value(0)).value();
    std::deque<Value> model;
    int next = 0;
    for (; next < 300; ++next) {
      ASSERT_TRUE(a.push(make(next)));
      model.push_back(make(next));
    }
    for (int step = 0; step < 3000; ++step) {
      if (step % 3 == 2) {
        ASSERT_TRUE(a.push(make(next)));
        model.push_back(make(next++));
      } else if (step % 97 == 0 && !model.empty()) {
        ASSERT_EQ(a.pop()->debug_text(), model.back().debug_text()) << step;
        model.pop_back();
      } else if (!model.empty()) {
        ASSERT_EQ(a.dequeue()->debug_text(), model.front().debug_text()) << step;
        model.pop_front();
      } else {
        ASSERT_FALSE(a.dequeue().has_value());
      }
      ASSERT_EQ(a.size(), model.size()) << step;
      ASSERT_EQ(a.dimensions(), Dims{model.size()}) << step;
      if (step % 50 == 0 || model.size() < 3) {
        for (std::size_t i = 0; i < model.size(); ++i)
          ASSERT_EQ(a.get({i})->debug_text(), model[i].debug_text()) << step << " at " << i;
      }
    }
  }
}

// PUSH and QUEUE stop at the element bound as DIM does: the element past it is refused and the array
// stays as it was.
TEST(Arrays, PushStopsAtTheElementBound) {
  ArrayRef a = ArrayRef::new_filled({kMaxArrayElements}, Value(0)).value();
  EXPECT_FALSE(a.push(Value(2)));
  EXPECT_EQ(a.size(), kMaxArrayElements);
  EXPECT_EQ(a.dimensions(), Dims{kMaxArrayElements});
  EXPECT_EQ(*a.pop()->as_integer(), 0);
  EXPECT_TRUE(a.push(Value(1)));  // one below the bound: room for one
  EXPECT_FALSE(a.push(Value(2)));
  EXPECT_EQ(*a.pop()->as_integer(), 1);
  EXPECT_EQ(a.size(), kMaxArrayElements - 1);
  EXPECT_EQ(array_too_large_error(), "Array is too large: more than 16777216 elements");
}

// A record (a TYPE instance as DIM makes it) costs what kRecordBytes says: its slot and its own block.
TEST(Arrays, ARecordArrayCostsKRecordBytesARecord) {
  if (ZV_ASAN || ZV_TSAN) GTEST_SKIP() << "the sanitizers' allocators keep their own books";
  constexpr std::uint64_t kRecords = 200000;
  EXPECT_EQ(filled_array_bytes(kRecords, Value(Object::new_shared())), kRecords * kRecordBytes);
  auto heap_in_use = [] {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<std::uint64_t>(m.uordblks + m.hblkhd);
  };
  const std::uint64_t before = heap_in_use();
  ArrayRef records = ArrayRef::new_filled({kRecords}, Value(Object::new_shared())).value();
  const std::uint64_t grown = heap_in_use() - before;
  EXPECT_GE(grown, kRecords * kRecordBytes);
  EXPECT_LE(grown, kRecords * kRecordBytes + kRecords * kRecordBytes / 50);  // within 2%
  // Each is a record of its own.
  records.get({0})->as_object()->set_field("HP", Value(5));
  EXPECT_FALSE(records.get({1})->as_object()->get_field("HP").has_value());
}

// An array that would not fit below the memory ceiling beside what the process holds is refused before
// anything is made; one that fits is made.
TEST(Arrays, AnArrayPastTheMemoryCeilingIsRefusedBeforeItIsMade) {
  const std::uint64_t ceiling = util::resident_bytes() + (std::uint64_t{256} << 20);
  std::optional<Result<ArrayRef>> refused;
  const auto growth = zv::testing::peak_growth_kib(
      [&] { refused.emplace(ArrayRef::new_filled({16000000}, Value(Object::new_shared()), ceiling)); });
  ASSERT_FALSE(refused->ok());
  EXPECT_TRUE(refused->error().starts_with("Not enough memory for an array of 16000000 elements: it would take 2198 MB, "
                                           "and the player may use "))
      << refused->error();
  if (growth) {
    EXPECT_LT(*growth, 16u * 1024);
  }
  // Numbers take 8 bytes each: 128 MB fit.
  EXPECT_TRUE(ArrayRef::new_filled({16000000}, Value(0), ceiling).ok());
  // Without a ceiling nothing is checked; below kCheckedArrayBytes neither.
  EXPECT_TRUE(ArrayRef::new_filled({1000}, Value(Object::new_shared()), 1).ok());
}

// A number array big enough for large-block storage, written through the borrowing store: each store
// hands back the element it replaced, of its own kind, and the array reads back what was stored.
TEST(Arrays, StoresIntoALargeNumberArrayHandBackTheReplacedElement) {
  const std::uint64_t n = 700000;
  ArrayRef a = ArrayRef::new_filled({n}, Value(0)).value();
  struct Step {
    std::uint64_t at;
    Value stored;
    std::string replaced;
  };
  const Step steps[] = {
      {5, Value(7), "Integer(0)"},            // an integer among integers
      {n - 1, Value(2.5), "Integer(0)"},      // the first Float: marks begin
      {6, Value(1.5), "Integer(0)"},          // a Float over an integer, marks kept
      {6, Value(-4.25), "Float(1.5)"},        // a Float over a Float
      {n - 1, Value(9), "Float(2.5)"},        // an integer over a Float
      {5, Value(0.5), "Integer(7)"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.at);
    Value value = step.stored;
    const std::uint64_t at[] = {step.at};
    ASSERT_EQ(a.try_set(at, value), ArrayRef::Attempt::Done);
    EXPECT_EQ(value.debug_text(), step.replaced);
    EXPECT_EQ(a.get({step.at})->debug_text(), step.stored.debug_text());
  }
  EXPECT_EQ(a.get({7})->debug_text(), "Integer(0)");
  EXPECT_EQ(a.deep_copy().get({6})->debug_text(), "Float(-4.25)");
}

TEST(Arrays, CompactIntegerArraysCompareByValue) {
  ArrayRef a = ArrayRef::new_filled({2, 2}, Value(0)).value();
  ArrayRef b = ArrayRef::new_filled({2, 2}, Value(0)).value();
  a.set({1, 1}, Value(4));
  EXPECT_FALSE(a.equals(b));
  EXPECT_EQ(Value(a).display(), "[[0, 0], [0, 4]]");
  b.set({1, 1}, Value(4.0));
  EXPECT_EQ(Value(a).equals(Value(b)), Value(4).equals(Value(4.0)));
  ArrayRef copy = a.deep_copy();
  copy.set({0, 0}, Value(1));
  EXPECT_EQ(a.get({0, 0})->debug_text(), "Integer(0)");
}

TEST(Arrays, GetAndSetByIndexList) {
  ArrayRef a = ArrayRef::new_filled({2, 3}, Value(0)).value();
  a.modify([](Array& arr) {
    auto& data = arr.values();
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = Value(static_cast<std::int64_t>(i));
  });
  struct Case {
    Dims indices;
    std::optional<std::int64_t> expected;
  };
  std::vector<Case> cases = {
      {{1, 2}, 5},
      {{0, 0}, 0},
      {{1, 0}, 3},
      {{0, 2}, 2},
      {{2, 0}, std::nullopt},
      {{0, 3}, std::nullopt},
      {{1}, std::nullopt},
      {{0, 0, 0}, std::nullopt},
      {{std::numeric_limits<std::uint64_t>::max(), 0}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = a.get(c.indices);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(*got->as_integer(), *c.expected);
    }
    EXPECT_EQ(a.set(c.indices, Value("x")), c.expected.has_value());
  }
  EXPECT_EQ(*a.get({1, 2})->as_string(), "x");
  ArrayRef none = ArrayRef::new_filled({}, Value(4)).value();
  EXPECT_EQ(*none.get({})->as_integer(), 4);
  EXPECT_FALSE(none.get({0}).has_value());
}

// The attempts that never wait: Busy while another holder keeps the lock they need, Missing where get
// and set would fail, and the replaced element handed back by a write.
TEST(Arrays, AttemptsGiveUpInsteadOfWaiting) {
  using Attempt = ArrayRef::Attempt;
  ArrayRef a = ArrayRef::new_filled({2, 2}, Value(0)).value();
  Value v(7);
  EXPECT_EQ(a.try_set(Dims{1, 1}, v), Attempt::Done);
  EXPECT_EQ(*v.as_integer(), 0);  // the element it replaced
  Value out;
  EXPECT_EQ(a.try_get(Dims{1, 1}, out), Attempt::Done);
  EXPECT_EQ(*out.as_integer(), 7);
  for (const Dims& bad : {Dims{2, 0}, Dims{0}, Dims{0, 0, 0}}) {
    Value keep("kept");
    EXPECT_EQ(a.try_set(bad, keep), Attempt::Missing);
    EXPECT_EQ(*keep.as_string(), "kept");  // left to the caller for the general path
    EXPECT_EQ(a.try_get(bad, out), Attempt::Missing);
  }
  a.inspect([&](const Array&) {  // readers share: a read goes on, a write gives up
    Value w(9);
    EXPECT_EQ(a.try_set(Dims{0, 0}, w), Attempt::Busy);
    EXPECT_EQ(*w.as_integer(), 9);
    EXPECT_EQ(a.try_get(Dims{1, 1}, out), Attempt::Done);
  });
  a.modify([&](Array&) { EXPECT_EQ(a.try_get(Dims{1, 1}, out), Attempt::Busy); });
  Value s("text");  // a value of another kind leaves the compact form as set does
  EXPECT_EQ(a.try_set(Dims{0, 1}, s), Attempt::Done);
  EXPECT_EQ(*a.get({0, 1})->as_string(), "text");
  EXPECT_EQ(*a.get({1, 1})->as_integer(), 7);
  EXPECT_THROW(a.modify([](Array&) { throw std::runtime_error("died"); }), std::runtime_error);
  EXPECT_EQ(a.try_get(Dims{1, 1}, out), Attempt::Missing);
  EXPECT_EQ(a.try_set(Dims{1, 1}, v), Attempt::Missing);
}

// A caller that holds the only way to the handle skips the array's lock only while that handle is the
// array's one holder: with a second handle about, a writer holding the lock through it still makes both
// attempts give up.
TEST(Arrays, HeldBindingSkipsTheLockOnlyForTheSoleHolder) {
  using Attempt = ArrayRef::Attempt;
  ArrayRef a = ArrayRef::new_filled({3}, Value(0)).value();
  Value out;
  {
    ArrayRef other = a;
    other.modify([&](Array&) {
      Value w(5);
      EXPECT_EQ(a.try_get(Dims{1}, out, true), Attempt::Busy);
      EXPECT_EQ(a.try_set(Dims{1}, w, true), Attempt::Busy);
      EXPECT_EQ(*w.as_integer(), 5);
    });
  }
  Value f(2.5), g(0.5), n(4);
  EXPECT_EQ(a.try_set(Dims{1}, f, true), Attempt::Done);
  EXPECT_EQ(*f.as_integer(), 0);
  EXPECT_EQ(a.try_set(Dims{1}, g, true), Attempt::Done);  // a Float over a Float hands the old one back
  EXPECT_EQ(*g.as_float(), 2.5);
  EXPECT_EQ(a.try_set(Dims{2}, n, true), Attempt::Done);
  EXPECT_EQ(a.try_get(Dims{1}, out, true), Attempt::Done);
  EXPECT_EQ(*out.as_float(), 0.5);
  EXPECT_EQ(a.try_get(Dims{2}, out, true), Attempt::Done);
  EXPECT_EQ(*out.as_integer(), 4);
  EXPECT_EQ(a.try_get(Dims{3}, out, true), Attempt::Missing);
}

// Writers change two elements (and two fields) together under the write lock while readers read them
// together under the read lock and one at a time: a reader never sees a half-done write, and element
// writes from several threads are none of them lost.
TEST(Arrays, ReadersNeverSeeHalfAWriteAcrossThreads) {
  ArrayRef a = ArrayRef::new_filled({4}, Value(0)).value();
  Object o = Object::new_shared();
  o.set_field("A", Value(0));
  o.set_field("B", Value(0));
  constexpr int kWrites = 20000;
  std::atomic<int> torn{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 1; i <= kWrites; ++i) {
        a.modify([&](Array& arr) {
          arr.replace(0, Value(i));
          arr.replace(1, Value(i));
        });
        o.modify([&](FieldMap& m) {
          m["A"] = Value(i);
          m["B"] = Value(i);
        });
        a.set({2 + static_cast<std::uint64_t>(w)}, Value(i));
      }
    });
  }
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&] {
      while (!done.load()) {
        a.inspect([&](const Array& arr) {
          if (arr.at(0).to_integer() != arr.at(1).to_integer()) ++torn;
        });
        o.inspect([&](const FieldMap& m) {
          if (m.at("A").to_integer() != m.at("B").to_integer()) ++torn;
        });
        if (a.get({0})->to_integer() > kWrites || o.get_field("b")->to_integer() > kWrites) ++torn;
      }
    });
  }
  threads[0].join();
  threads[1].join();
  done = true;
  threads[2].join();
  threads[3].join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(a.get({2})->to_integer(), kWrites);
  EXPECT_EQ(a.get({3})->to_integer(), kWrites);
}

TEST(Arrays, GetReturnsSharedHandlesForNestedContainers) {
  ArrayRef a = ArrayRef::from_vec({Value(ints({1}))});
  a.get({0})->as_array()->push(Value(2));
  EXPECT_EQ(Value(a).display(), "[[1, 2]]");
}

TEST(Arrays, PushPopQueueDequeue) {
  ArrayRef a = ints({10, 20, 30});
  a.push(Value(40));
  EXPECT_EQ(a.dimensions(), Dims{4});
  EXPECT_EQ(*a.pop()->as_integer(), 40);
  EXPECT_EQ(a.dimensions(), Dims{3});
  EXPECT_EQ(*a.dequeue()->as_integer(), 10);
  EXPECT_EQ(Value(a).display(), "[20, 30]");
  EXPECT_EQ(a.dimensions(), Dims{2});
  a.pop();
  a.pop();
  EXPECT_FALSE(a.pop().has_value());
  EXPECT_FALSE(a.dequeue().has_value());
  EXPECT_EQ(a.dimensions(), Dims{0});

  ArrayRef grid = ArrayRef::new_filled({2, 2}, Value(1)).value();
  grid.push(Value(5));
  EXPECT_EQ(grid.dimensions(), (Dims{2, 2}));
  EXPECT_EQ(grid.size(), 5u);
  grid.dequeue();
  EXPECT_EQ(grid.dimensions(), (Dims{2, 2}));
  EXPECT_EQ(grid.size(), 4u);
}

TEST(Arrays, PoisonedArrayRefusesEverything) {
  ArrayRef a = ints({1, 2});
  EXPECT_THROW(a.modify([](Array&) { throw std::runtime_error("died"); }), std::runtime_error);
  ASSERT_TRUE(a.poisoned());
  EXPECT_FALSE(a.get({0}).has_value());
  EXPECT_FALSE(a.set({0}, Value(1)));
  a.push(Value(3));
  EXPECT_FALSE(a.pop().has_value());
  EXPECT_FALSE(a.dequeue().has_value());
  EXPECT_TRUE(a.dimensions().empty());
  ArrayRef copy = a.deep_copy();
  EXPECT_FALSE(copy.poisoned());
  EXPECT_EQ(copy.size(), 0u);
  EXPECT_EQ(copy.dimensions(), Dims{0});
}

TEST(Arrays, DeepCopyIsIndependentAtEveryDepth) {
  ArrayRef a = ArrayRef::from_vec({Value(ints({1})), Value(Object::new_shared())});
  a.get({1})->set_field("k", Value(1));
  ArrayRef b = a.deep_copy();
  EXPECT_TRUE(Value(a).equals(Value(b)));
  a.get({0})->as_array()->push(Value(2));
  a.get({1})->set_field("k", Value(2));
  EXPECT_EQ(Value(b).display(), "[[1], {K: 1}]");
}

TEST(Arrays, IndexErrorMessages) {
  struct Case {
    std::string name;
    Dims indices;
    std::optional<Dims> dims;
    std::string message;
  };
  std::vector<Case> cases = {
      {"SCORES", {5}, Dims{3}, "Array index out of bounds: SCORES(5) - valid bounds are (3)"},
      {"GRID", {1, 7}, Dims{2, 3}, "Array index out of bounds: GRID(1, 7) - valid bounds are (2, 3)"},
      {"ITEMS",
       {18446744073709551615u},
       std::nullopt,
       "Array index out of bounds: ITEMS(18446744073709551615)"},
      {"<nested array>", {0, 0}, std::nullopt, "Array index out of bounds: <nested array>(0, 0)"},
  };
  for (const auto& c : cases) EXPECT_EQ(array_index_error_message(c.name, c.indices, c.dims), c.message);
}

TEST(Objects, FieldNamesAreUpperCasedWithFullUnicodeMapping) {
  Object o = Object::new_shared();
  o.set_field("hp", Value(10));
  EXPECT_EQ(*o.get_field("Hp")->as_integer(), 10);
  EXPECT_EQ(o.field_names(), std::vector<std::string>{"HP"});
  o.set_field(
      "stra\xc3\x9f"
      "e",
      Value(1));  // straße
  EXPECT_TRUE(o.get_field("STRASSE").has_value());
  o.set_field("\xc3\xa9t\xc3\xa9", Value(2));  // été
  EXPECT_TRUE(o.get_field("\xc3\x89T\xc3\x89").has_value());
  o.set_field("HP", Value(11));
  EXPECT_EQ(*o.get_field("hp")->as_integer(), 11);
  EXPECT_EQ(o.size(), 3u);
  EXPECT_FALSE(o.get_field("missing").has_value());
  // Long names and names mixing ASCII with other letters reach the same field by any case.
  for (const std::string& name : {std::string(63, 'a') + "b", std::string(64, 'a') + "b", std::string(200, 'q'),
                                 std::string("mix\xc3\xa9" "d_") + std::string(70, 'x')}) {
    std::string upper;
    for (char c : name) upper += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    if (name.find('\xc3') != std::string::npos) upper.replace(3, 2, "\xc3\x89");
    o.set_field(name, Value(static_cast<std::int64_t>(name.size())));
    ASSERT_TRUE(o.get_field(upper).has_value()) << name;
    EXPECT_EQ(o.get_field(upper)->to_integer(), static_cast<std::int64_t>(name.size())) << name;
    EXPECT_TRUE(o.get_field(name)->equals(*o.get_field(upper))) << name;
  }
  EXPECT_EQ(o.size(), 7u);
}

TEST(Objects, FromMapKeepsNamesAsGiven) {
  Object o = Object::from_map({{"name", Value("x")}});
  EXPECT_EQ(o.field_names(), std::vector<std::string>{"name"});
  EXPECT_FALSE(o.get_field("name").has_value());
}

// Objects read from outside data keep the document's names and find them by any letter case; among
// names differing only in case the exact upper-case one wins, then the first written.
TEST(Objects, FromDocumentFindsNamesByAnyCase) {
  Object o = Object::from_document({{"name", Value("n")},
                                    {"Mode", Value("first")},
                                    {"mode", Value("second")},
                                    {"level", Value(1)},
                                    {"LEVEL", Value(2)},
                                    {"Level", Value(3)},
                                    {"stra\xc3\x9f" "e", Value(4)}});
  struct Case {
    const char* asked;
    const char* expected;
  };
  for (const Case& c : std::vector<Case>{{"name", "n"},
                                         {"Name", "n"},
                                         {"NAME", "n"},
                                         {"mode", "first"},
                                         {"MODE", "first"},
                                         {"level", "2"},
                                         {"Level", "2"},
                                         {"strasse", "4"}}) {
    auto v = o.get_field(c.asked);
    ASSERT_TRUE(v.has_value()) << c.asked;
    EXPECT_EQ(v->display(), c.expected) << c.asked;
  }
  EXPECT_FALSE(o.get_field("nam").has_value());
  EXPECT_EQ(o.size(), 7u);

  // Writing by any case reaches the document's field instead of adding an upper-case twin, and a
  // deep copy resolves names the same way.
  o.set_field("NAME", Value("m"));
  EXPECT_EQ(o.size(), 7u);
  Object copy = o.deep_copy();
  o.set_field("name", Value("changed"));
  EXPECT_EQ(copy.get_field("Name")->display(), "m");
  EXPECT_EQ(copy.get_field("MODE")->display(), "first");
  auto names = copy.field_names();
  EXPECT_NE(std::find(names.begin(), names.end(), "name"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "NAME"), names.end());
}

TEST(Objects, SetFieldOnValues) {
  Value i(5);
  EXPECT_FALSE(i.set_field("a", Value(1)));
  EXPECT_EQ(i.debug_text(), "Integer(5)");
  Value o(Object::new_shared());
  Value shared = o;
  EXPECT_TRUE(o.set_field("a", Value(1)));
  EXPECT_EQ(shared.display(), "{A: 1}");
  Value copy = o.deep_copy();
  o.set_field("a", Value(2));
  EXPECT_EQ(copy.display(), "{A: 1}");
}

TEST(Objects, PoisonedObject) {
  Object o = Object::new_shared();
  o.set_field("a", Value(1));
  EXPECT_THROW(o.modify([](FieldMap&) { throw std::runtime_error("died"); }), std::runtime_error);
  EXPECT_FALSE(o.get_field("a").has_value());
  EXPECT_TRUE(o.field_names().empty());
  o.set_field("b", Value(1));
  EXPECT_EQ(o.size(), 0u);
  EXPECT_EQ(o.deep_copy().size(), 0u);
  EXPECT_FALSE(o.deep_copy().poisoned());
}

}  // namespace
}  // namespace zv::core
