// Long chains of nested arrays and objects: releasing, showing, comparing and copying them must not
// recurse on the native stack. Each walk runs on a thread of a small stack, where a walk that took
// even one call per level would overflow it at these depths.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>
#include <string>

#include "core/value.h"

namespace zv::core {
namespace {

// 256 KiB for 20,000 levels: under 14 bytes a level, less than any call takes (its return address
// and the stack's 16-byte alignment). The main thread's stack may be far larger, or unlimited.
constexpr int kDepth = 20000;
constexpr std::size_t kStackBytes = std::size_t{256} << 10;

// Runs `body` on a thread with a stack of kStackBytes and waits for it.
template <typename Body>
void on_small_stack(Body body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStackBytes);
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        (*static_cast<Body*>(arg))();
        return nullptr;
      },
      &body);
  pthread_attr_destroy(&attr);
  ASSERT_EQ(started, 0);
  pthread_join(thread, nullptr);
}

// [[[ ... [innermost] ... ]]] nested `depth` deep.
Value array_chain(int depth, Value innermost) {
  Value v = std::move(innermost);
  for (int i = 0; i < depth; ++i) v = Value(ArrayRef::from_vec({std::move(v)}));
  return v;
}

// {N: {N: ... {N: innermost} ... }} nested `depth` deep.
Value object_chain(int depth, Value innermost) {
  Value v = std::move(innermost);
  for (int i = 0; i < depth; ++i) {
    Object o = Object::new_shared();
    o.set_field("n", std::move(v));
    v = Value(o);
  }
  return v;
}

TEST(DeepNesting, ReleasingLongChainsDoesNotRecurse) {
  on_small_stack([] {
    { Value chain = array_chain(kDepth, Value(1)); }
    { Value chain = object_chain(kDepth, Value(1)); }
    // A chain that is released while an element is replaced.
    ArrayRef holder = ArrayRef::from_vec({array_chain(kDepth, Value(2))});
    EXPECT_TRUE(holder.set({0}, Value(3)));
    EXPECT_EQ(holder.display(), "[3]");
  });
}

TEST(DeepNesting, DisplayOfLongChainsIsWhole) {
  on_small_stack([] {
    std::string text = array_chain(kDepth, Value(7)).display();
    EXPECT_EQ(text, std::string(kDepth, '[') + "7" + std::string(kDepth, ']'));

    std::string fields = object_chain(kDepth, Value("x")).display();
    ASSERT_EQ(fields.size(), std::size_t{kDepth} * 5 + 1);
    EXPECT_EQ(fields.substr(0, 8), "{N: {N: ");
    EXPECT_EQ(fields.substr(fields.size() - kDepth - 3), ": x" + std::string(kDepth, '}'));
  });
}

TEST(DeepNesting, EqualityFollowsTheWholeChain) {
  on_small_stack([] {
    Value a = array_chain(kDepth, Value(1));
    Value b = array_chain(kDepth, Value(1));
    EXPECT_TRUE(a.equals(b));
    EXPECT_FALSE(a.equals(*b.as_array()->get({0})));  // one level shorter
    // The innermost element differs.
    Value at = b;
    for (int i = 0; i < kDepth - 1; ++i) at = *at.as_array()->get({0});
    ASSERT_TRUE(at.as_array()->set({0}, Value(2)));
    EXPECT_FALSE(a.equals(b));

    Value o = object_chain(kDepth, Value("a"));
    Value copy = o.deep_copy();
    EXPECT_TRUE(o.equals(copy));
    EXPECT_FALSE(o.equals(a));
  });
}

TEST(DeepNesting, DeepCopyOfLongChainsIsIndependent) {
  on_small_stack([] {
    Value original = object_chain(kDepth, Value(ArrayRef::from_vec({Value(1)})));
    Value copy = original.deep_copy();
    EXPECT_TRUE(copy.equals(original));
    EXPECT_FALSE(copy.as_object()->same_as(*original.as_object()));

    // Walk to the innermost array of the copy and change it: the original keeps its value.
    Value at = copy;
    for (int i = 0; i < kDepth; ++i) at = *at.as_object()->get_field("n");
    ASSERT_TRUE(at.as_array());
    EXPECT_TRUE(at.as_array()->set({0}, Value(9)));
    EXPECT_FALSE(copy.equals(original));
  });
}

TEST(DeepNesting, ThreeDimensionalDisplayAndDebugTextOfLongChains) {
  on_small_stack([] {
    // An array of three dimensions shows its elements in their debug text.
    ArrayRef cube = ArrayRef::new_filled({1, 1, 2}, Value(0)).value();
    ASSERT_TRUE(cube.set({0, 0, 0}, array_chain(kDepth, Value(5))));
    ASSERT_TRUE(cube.set({0, 0, 1}, object_chain(kDepth, Value(6))));
    const std::string text = cube.display();
    const std::string array_head = "Array(ArrayRef { inner: RwLock { data: Array { data: [";
    const std::string array_tail = "], dimensions: [1] }, poisoned: false, .. } })";
    const std::string object_head = "Object(Object { data: RwLock { data: {\"N\": ";
    const std::string object_tail = "}, poisoned: false, .. } })";
    std::string expected = "Array[1, 1, 2][";
    for (int i = 0; i < kDepth; ++i) expected += array_head;
    expected += "Integer(5)";
    for (int i = 0; i < kDepth; ++i) expected += array_tail;
    expected += ", ";
    for (int i = 0; i < kDepth; ++i) expected += object_head;
    expected += "Integer(6)";
    for (int i = 0; i < kDepth; ++i) expected += object_tail;
    expected += "]";
    EXPECT_TRUE(text == expected) << "the texts differ; sizes " << text.size() << " and " << expected.size();
  });
}

TEST(DeepNesting, DebugTextMarksContainersItIsAlreadyInside) {
  ArrayRef a = ArrayRef::from_vec({Value(1)});
  Object o = Object::new_shared();
  o.set_field("a", Value(a));
  a.push(Value(o));
  EXPECT_EQ(Value(a).debug_text(),
            "Array(ArrayRef { inner: RwLock { data: Array { data: [Integer(1), Object(Object { data: RwLock { "
            "data: {\"A\": Array(ArrayRef { inner: RwLock { data: <cycle>, poisoned: false, .. } })}, "
            "poisoned: false, .. } })], dimensions: [2] }, poisoned: false, .. } })");
  a.pop();  // break the cycle so both are freed
}

TEST(DeepNesting, SelfContainingContainersStillEndTheWalks) {
  ArrayRef a = ArrayRef::from_vec({Value(1)});
  a.push(Value(a));
  EXPECT_EQ(a.display(), "[1, [...]]");
  ArrayRef b = ArrayRef::from_vec({Value(1)});
  b.push(Value(b));
  EXPECT_TRUE(a.equals(b));
  ArrayRef c = a.deep_copy();
  EXPECT_EQ(c.display(), "[1, [...]]");
  Value inner = *c.get({1});
  EXPECT_TRUE(inner.as_array()->same_as(c));
  // Break the cycles so the arrays are freed.
  a.pop();
  b.pop();
  c.pop();
}

}  // namespace
}  // namespace zv::core
