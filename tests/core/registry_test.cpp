#include "core/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <bit>
#include <cmath>
#include <numbers>
#include <thread>

namespace zv::core {
namespace {

struct FakeContext : BuiltinContext {
  int reads = 0;
  void raise_runtime_error(std::string_view, std::string_view, std::optional<std::string_view>) override {}
};

class Registry : public ::testing::Test {
 protected:
  std::shared_ptr<VariableRegistry> reg = VariableRegistry::create();
  FakeContext ctx;

  Value get(const std::string& name) { return reg->get(name, ctx); }
  std::string show(const std::string& name) { return get(name).debug_text(); }
  std::size_t depth() { return reg->thread_scope_stats(ThreadId::current())->depth; }
  // Runs `fn` on a fresh thread and waits for it.
  template <typename F>
  void on_thread(F&& fn) {
    std::thread t(std::forward<F>(fn));
    t.join();
  }
};

// A debugger's view of a BYREF parameter bound to the caller's variable shows that variable as it is
// now, whatever it holds: a number, a text, an array (never the value the parameter was bound with).
TEST_F(Registry, AnAliasShowsTheCallersVariableAsItIsNow) {
  const std::pair<Value, Value> kinds[] = {
      {Value(std::int64_t{1}), Value(std::int64_t{2})},
      {Value(std::string("old")), Value(std::string("new"))},
      {Value(1.5), Value(std::string("a text now"))},
  };
  for (const auto& [before, after] : kinds) {
    SCOPED_TRACE(before.debug_text());
    ASSERT_TRUE(reg->assign("CALLERS", before));  // a global at the top level
    const VariableRegistry::KeptPlace place = reg->store_place(NameKey("CALLERS"));
    ASSERT_TRUE(place);
    const Symbol param = intern("PARAM");
    Value bound = before;  // the parameter's own value, as the call binds it
    auto& scopes = reg->push_scope_with(
        1, [&](std::size_t) { return param; }, [&](std::size_t) -> Value&& { return std::move(bound); },
        [&](std::size_t) -> const VariableRegistry::KeptPlace* { return &place; });
    ASSERT_TRUE(reg->assign("CALLERS", after));  // changed while the call runs
    const auto locals = reg->thread_locals(ThreadId::current());
    ASSERT_EQ(locals.size(), 1u);
    EXPECT_EQ(locals[0].name, "PARAM");
    EXPECT_EQ(locals[0].value.debug_text(), after.debug_text());
    reg->leave_scope(scopes);
  }
}

// A counter, a loop variable or a CONST inside a body stores into the innermost scope's own binding: a
// BYREF parameter of that scope's own is followed to the caller's variable (a constant there refused),
// one of an outer scope is hidden by a binding of the body's own; a CONST of the scope's own BYREF
// parameter makes the call's own constant and leaves the caller's variable as it was.
TEST_F(Registry, BodyStoresFollowOnlyTheInnermostScopesOwnAlias) {
  ASSERT_TRUE(reg->assign("G", Value(std::int64_t{1})));
  reg->define_constant("K", Value(std::int64_t{2}));
  const VariableRegistry::KeptPlace places[] = {reg->store_place(NameKey("G")),
                                                 reg->store_place(NameKey("K"))};
  const Symbol params[] = {intern("P"), intern("Q")};
  Value bound[] = {Value(std::int64_t{1}), Value(std::int64_t{2})};
  auto& scopes = reg->push_scope_with(
      2, [&](std::size_t i) { return params[i]; },
      [&](std::size_t i) -> Value&& { return std::move(bound[i]); },
      [&](std::size_t i) -> const VariableRegistry::KeptPlace* { return &places[i]; });

  reg->push_scope();  // a SUB the call calls: P and Q are its caller's
  VariableRegistry::KeptPlace counter;
  ASSERT_TRUE(reg->store_counter(NameKey("P"), 5.0, false, counter));
  ASSERT_TRUE(reg->set_local("Q", Value(std::int64_t{6})));
  EXPECT_EQ(show("P"), "Float(5.0)");
  EXPECT_EQ(show("Q"), "Integer(6)");
  EXPECT_EQ(show("G"), "Integer(1)");
  EXPECT_EQ(show("K"), "Integer(2)");
  reg->pop_scope();

  EXPECT_EQ(show("P"), "Integer(1)");  // the caller's variable, untouched
  ASSERT_TRUE(reg->store_counter(NameKey("P"), 3.0, false, counter));
  EXPECT_EQ(show("G"), "Float(3.0)");
  EXPECT_FALSE(reg->store_counter(NameKey("Q"), 3.0, false, counter));
  EXPECT_FALSE(reg->set_local("Q", Value(std::int64_t{3})));
  EXPECT_EQ(show("K"), "Integer(2)");

  reg->define_constant("P", Value(std::int64_t{9}));
  EXPECT_EQ(show("P"), "Integer(9)");
  EXPECT_EQ(show("G"), "Float(3.0)");
  EXPECT_FALSE(reg->assign("P", Value(std::int64_t{4})));
  EXPECT_EQ(show("G"), "Float(3.0)");
  reg->leave_scope(scopes);
}

TEST_F(Registry, UnboundNamesReadZeroAndCreateTheStack) {
  EXPECT_EQ(reg->thread_keys().size(), 0u);
  EXPECT_EQ(show("X"), "Integer(0)");
  EXPECT_EQ(show("X$"), "Integer(0)");
  EXPECT_EQ(reg->thread_keys(), std::vector<ThreadId>{ThreadId::current()});
  EXPECT_EQ(depth(), 1u);
}

TEST_F(Registry, PseudoVariablesReadFirstAndIgnoreAssignment) {
  reg->register_pseudo_variable("pi", [] { return Value(std::numbers::pi); });
  reg->register_context_pseudo_variable("rnd", [](BuiltinContext& c) {
    ++static_cast<FakeContext&>(c).reads;
    return Value(0.25);
  });
  EXPECT_EQ(*get("PI").as_float(), std::numbers::pi);
  EXPECT_TRUE(reg->assign("PI", Value(3)));
  EXPECT_EQ(*get("PI").as_float(), std::numbers::pi);
  EXPECT_EQ(reg->globals_snapshot().size(), 1u);  // the assignment made a global named PI
  EXPECT_EQ(*get("RND").as_float(), 0.25);
  EXPECT_EQ(ctx.reads, 1);
  EXPECT_EQ(show("rnd"), "Integer(0)");                            // names are matched byte for byte
  reg->register_pseudo_variable("PI", [] { return Value(3.0); });  // a second reader replaces the first
  EXPECT_EQ(*get("PI").as_float(), 3.0);
}

TEST_F(Registry, AssignmentCreatesGlobalsAtTopAndLocalsInSubs) {
  EXPECT_TRUE(reg->assign("X", Value(1)));
  ASSERT_EQ(reg->globals_snapshot().size(), 1u);
  reg->push_scope();
  EXPECT_TRUE(reg->assign("Y", Value(1)));
  EXPECT_TRUE(reg->is_local("Y"));
  EXPECT_EQ(show("Y"), "Integer(1)");
  EXPECT_TRUE(reg->assign("X", Value(2)));  // existing global
  auto popped = reg->pop_scope();
  ASSERT_TRUE(popped.has_value());
  EXPECT_TRUE(popped->contains("Y"));
  EXPECT_EQ(show("Y"), "Integer(0)");
  EXPECT_EQ(show("X"), "Integer(2)");
}

// One name, one variable: an assignment stores into the binding a read of the name finds, and only a
// name bound nowhere is made where the caller is (a global at the top level, a local inside a body).
TEST_F(Registry, AssignmentStoresWhereAReadFinds) {
  reg->assign("X", Value(1));
  reg->push_scope();
  reg->set_local("X", Value(100));
  EXPECT_TRUE(reg->assign("X", Value(5)));
  EXPECT_EQ(show("X"), "Integer(5)");  // the parameter changed
  reg->pop_scope();
  EXPECT_EQ(show("X"), "Integer(1)");  // the global did not
  // A name that exists only as a global is the global inside a body too.
  reg->assign("G", Value(1));
  reg->push_scope();
  EXPECT_TRUE(reg->assign("G", Value(2)));
  EXPECT_TRUE(reg->assign("NEW", Value(3)));
  reg->pop_scope();
  EXPECT_EQ(show("G"), "Integer(2)");
  EXPECT_EQ(show("NEW"), "Integer(0)");  // made in the body's scope, gone with it
}

TEST_F(Registry, InnerSubsSeeCallersLocalsOtherThreadsDoNot) {
  reg->push_scope();
  reg->set_local("Z", Value(7));
  reg->push_scope();
  EXPECT_EQ(show("Z"), "Integer(7)");
  reg->assign("Z", Value(8));  // lands in the scope that binds Z
  reg->pop_scope();
  EXPECT_EQ(show("Z"), "Integer(8)");
  on_thread([&] { EXPECT_EQ(show("Z"), "Integer(0)"); });
}

TEST_F(Registry, SetLocalAtTopLevelStaysInTheBaseScope) {
  reg->set_local("I", Value(1));
  EXPECT_TRUE(reg->globals_snapshot().empty());
  EXPECT_TRUE(reg->assign("I", Value(2)));
  EXPECT_EQ(show("I"), "Integer(2)");
  EXPECT_TRUE(reg->globals_snapshot().empty());
  on_thread([&] { EXPECT_EQ(show("I"), "Integer(0)"); });
}

TEST_F(Registry, Constants) {
  reg->define_constant("K", Value(1));
  EXPECT_FALSE(reg->assign("K", Value(2)));
  EXPECT_EQ(show("K"), "Integer(1)");
  reg->define_constant("K", Value(2));
  EXPECT_EQ(show("K"), "Integer(2)");

  // A CONST made inside a body is that call's own binding: refused there (also from a call it makes,
  // whose store of the name lands on it), gone with the call.
  reg->push_scope();
  reg->define_constant("C", Value(5));
  EXPECT_EQ(show("C"), "Integer(5)");
  EXPECT_FALSE(reg->assign("C", Value(6)));
  reg->push_scope();
  EXPECT_FALSE(reg->assign("C", Value(6)));
  reg->pop_scope();
  EXPECT_EQ(show("C"), "Integer(5)");
  reg->pop_scope();
  EXPECT_EQ(show("C"), "Integer(0)");
  EXPECT_TRUE(reg->assign("C", Value(1)));
  on_thread([&] { EXPECT_TRUE(reg->assign("C", Value(2))); });

  // A local of a call (a parameter) hides the program's constant, as it hides any global, and can be
  // assigned; so can a local of another call named like a body's constant.
  reg->push_scope();
  reg->set_local("K", Value(7));
  EXPECT_TRUE(reg->assign("K", Value(8)));
  EXPECT_EQ(show("K"), "Integer(8)");
  reg->set_local("C", Value(7));
  EXPECT_TRUE(reg->assign("C", Value(8)));
  EXPECT_EQ(show("C"), "Integer(8)");
  reg->pop_scope();
  EXPECT_EQ(show("K"), "Integer(2)");
  EXPECT_FALSE(reg->assign("K", Value(3)));
}

// Scopes left by leave_scope are reused by later calls: a reused scope must start empty, its old
// bindings gone from reads, assignments and the debugger's views.
TEST_F(Registry, ReusedScopesStartEmpty) {
  EXPECT_FALSE(reg->leave_scope());
  for (int call = 0; call < 3; ++call) {
    SCOPED_TRACE(call);
    const std::string text(40, static_cast<char>('a' + call));
    reg->push_scope();
    EXPECT_EQ(show("A_RATHER_LONG_LOCAL_NAME"), "Integer(0)");
    EXPECT_EQ(show("P"), "Integer(0)");
    reg->set_local(call == 1 ? "Q" : "A_RATHER_LONG_LOCAL_NAME", Value(call));
    reg->set_local("P", Value(text));
    EXPECT_TRUE(reg->assign("R", Value(call)));  // a new local of the sub
    reg->push_scope();
    reg->set_local("INNER", Value(call));
    EXPECT_EQ(reg->thread_locals(ThreadId::current()).size(), 4u);
    EXPECT_TRUE(reg->leave_scope());
    EXPECT_EQ(show("INNER"), "Integer(0)");
    EXPECT_EQ(show("P"), "String(\"" + text + "\")");
    EXPECT_EQ(show(call == 1 ? "Q" : "A_RATHER_LONG_LOCAL_NAME"), "Integer(" + std::to_string(call) + ")");
    EXPECT_EQ(reg->thread_locals(ThreadId::current()).size(), 3u);
    EXPECT_TRUE(reg->leave_scope());
    EXPECT_EQ(depth(), 1u);
    EXPECT_EQ(show("R"), "Integer(0)");
    EXPECT_TRUE(reg->globals_snapshot().empty());
  }
}

TEST_F(Registry, ScopeDepthNeverDropsBelowOne) {
  EXPECT_FALSE(reg->pop_scope().has_value());
  EXPECT_EQ(depth(), 1u);
  reg->push_scope();
  EXPECT_EQ(depth(), 2u);
  EXPECT_TRUE(reg->pop_scope().has_value());
  EXPECT_FALSE(reg->pop_scope().has_value());
  EXPECT_EQ(depth(), 1u);
}

TEST_F(Registry, NamesDifferingInCaseAreDifferentVariables) {
  reg->assign("a", Value(1));
  reg->assign("A", Value(2));
  reg->assign("A$", Value("s"));
  EXPECT_EQ(show("a"), "Integer(1)");
  EXPECT_EQ(show("A"), "Integer(2)");
  EXPECT_EQ(show("A$"), "String(\"s\")");
}

TEST_F(Registry, ReadsShareArraysButCopyOtherKinds) {
  reg->assign("ARR", Value(ArrayRef::from_vec({Value(1)})));
  get("ARR").as_array()->push(Value(2));
  EXPECT_EQ(get("ARR").display(), "[1, 2]");
  reg->assign("M", Value(Mutation{{{1, 1}}, {}, false}));
  Value m = get("M");
  m.as_mutation()->coords.clear();
  EXPECT_EQ(get("M").display(), "Mutation[(1,1)]");
}

TEST_F(Registry, ThreadStackIsDroppedWhenTheThreadEnds) {
  std::atomic<std::uint64_t> other{0};
  on_thread([&] {
    reg->push_scope();
    reg->set_local("T", Value(1));
    other = ThreadId::current().value;
    EXPECT_EQ(reg->thread_keys().size(), 1u);
  });
  EXPECT_NE(other.load(), ThreadId::current().value);
  EXPECT_TRUE(reg->thread_keys().empty());
  EXPECT_FALSE(reg->thread_scope_stats(ThreadId{other.load()}).has_value());
  // A registry released before the thread ends is simply skipped.
  on_thread([] {
    auto gone = VariableRegistry::create();
    gone->set_local("A", Value(1));
    gone.reset();
  });
}

// Two threads run the same code at once: each sees its own locals and both see the shared globals.
TEST_F(Registry, ThreadsShareGlobalsButNotLocals) {
  constexpr int kRounds = 2000;
  reg->assign("SHARED", Value(0));
  std::size_t before = reg->thread_keys().size();
  std::barrier sync(2);
  auto body = [&](std::int64_t me) {
    reg->push_scope();
    reg->set_local("ME", Value(me));
    sync.arrive_and_wait();
    for (int i = 0; i < kRounds; ++i) {
      EXPECT_EQ(*get("ME").as_integer(), me);
      reg->assign("LOCAL_" + std::to_string(me), Value(i));  // depth 2: a local
      EXPECT_EQ(show("LOCAL_" + std::to_string(1 - me)), "Integer(0)");
      reg->assign("SHARED", Value(me));
      std::int64_t seen = *get("SHARED").as_integer();
      EXPECT_TRUE(seen == 0 || seen == 1);
    }
    sync.arrive_and_wait();
    EXPECT_EQ(reg->thread_keys().size(), before + 2);
    sync.arrive_and_wait();  // neither thread ends before both have looked
    reg->pop_scope();
  };
  std::thread a(body, 0), b(body, 1);
  a.join();
  b.join();
  EXPECT_EQ(reg->globals_snapshot().size(), 1u);
  EXPECT_EQ(reg->thread_keys().size(), before);
}

// update_in_place changes the binding a read of the name finds, as an assignment would.
TEST_F(Registry, UpdateInPlaceChangesWhatAReadFinds) {
  auto add_one = [](Value& v) {
    v = Value::add(std::move(v), Value(1)).value();
    return true;
  };
  reg->register_pseudo_variable("PI", [] { return Value(3.0); });
  reg->define_constant("K", Value(5));
  reg->assign("G", Value(1));
  reg->assign("BOTH", Value(100));
  reg->push_scope();
  reg->set_local("L", Value(10));
  reg->set_local("BOTH", Value(200));
  EXPECT_TRUE(reg->update_in_place("G", add_one));
  EXPECT_TRUE(reg->update_in_place("L", add_one));
  EXPECT_TRUE(reg->update_in_place("BOTH", add_one));  // the local a read finds
  EXPECT_FALSE(reg->update_in_place("K", add_one));
  EXPECT_FALSE(reg->update_in_place("PI", add_one));
  EXPECT_FALSE(reg->update_in_place("NONE", add_one));
  EXPECT_FALSE(reg->update_in_place("G", [](Value&) { return false; }));
  EXPECT_EQ(show("G"), "Integer(2)");
  EXPECT_EQ(show("L"), "Integer(11)");
  EXPECT_EQ(show("BOTH"), "Integer(201)");
  EXPECT_EQ(show("K"), "Integer(5)");
  EXPECT_EQ(show("NONE"), "Integer(0)");
  EXPECT_FALSE(reg->is_local("NONE"));
  reg->pop_scope();
  EXPECT_EQ(show("BOTH"), "Integer(100)");
  // Another copy of a text is not changed by an update of the variable it was read from.
  reg->assign("S", Value("ab"));
  Value copy = get("S");
  EXPECT_TRUE(reg->update_in_place("S", [](Value& v) {
    v = Value::add(std::move(v), Value("c")).value();
    return true;
  }));
  EXPECT_EQ(show("S"), "String(\"abc\")");
  EXPECT_EQ(*copy.as_string(), "ab");
}

// The interpreter's number stores by symbol change the binding a read of the name finds, as
// update_in_place does, and decline, changing nothing, for a constant, a pseudo-variable, a name bound
// nowhere and a found binding that holds no number (also a local that hides a global's number).
TEST_F(Registry, NumberStoresBySymbolGoWhereAReadFinds) {
  reg->register_pseudo_variable("PI", [] { return Value(3.0); });
  reg->assign("PI", Value(1));  // a global that the pseudo-variable hides
  reg->define_constant("K", Value(5));
  reg->assign("G", Value(1));
  reg->assign("BOTH", Value(100));
  reg->assign("HIDDEN", Value(1));
  reg->assign("TEXT", Value("g"));
  reg->push_scope();
  reg->set_local("L", Value(10));
  reg->set_local("BOTH", Value(200));
  reg->set_local("HIDDEN", Value("x"));
  const std::size_t globals = reg->globals_snapshot().size();
  struct Case {
    const char* name;
    const char* added;     // after update_number_at adds one; null: declined
    const char* assigned;  // after assign_number_bits_at stores 2.5; null: declined
  };
  const Case cases[] = {
      {"G", "Integer(2)", "Float(2.5)"},     {"L", "Integer(11)", "Float(2.5)"},
      {"BOTH", "Integer(201)", "Float(2.5)"}, {"HIDDEN", nullptr, nullptr},
      {"TEXT", nullptr, nullptr},             {"K", nullptr, nullptr},
      {"PI", nullptr, nullptr},               {"NONE", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Symbol symbol = NameKey(c.name).number();
    const std::string before = show(c.name);
    const bool added = reg->update_number_at(symbol, [](Value& v) {
      v = Value::add(std::move(v), Value(1)).value();
      return true;
    });
    EXPECT_EQ(added, c.added != nullptr);
    EXPECT_EQ(show(c.name), c.added ? c.added : before);
    const bool assigned = reg->assign_number_bits_at(symbol, std::bit_cast<std::uint64_t>(2.5), true);
    EXPECT_EQ(assigned, c.assigned != nullptr);
    EXPECT_EQ(show(c.name), c.assigned ? c.assigned : before);
  }
  EXPECT_FALSE(reg->update_number_at(NameKey("G").number(), [](Value&) { return false; }));
  EXPECT_EQ(show("G"), "Float(2.5)");
  EXPECT_FALSE(reg->is_local("NONE"));
  EXPECT_EQ(reg->globals_snapshot().size(), globals);
  reg->pop_scope();
  EXPECT_EQ(show("BOTH"), "Integer(100)");
  EXPECT_EQ(show("HIDDEN"), "Integer(1)");
  EXPECT_EQ(show("K"), "Integer(5)");
}

// Updates are whole: concurrent increments of one global are never lost.
TEST_F(Registry, ConcurrentUpdatesOfAGlobalAreNotLost) {
  constexpr int kRounds = 5000;
  reg->assign("N", Value(0));
  auto body = [&] {
    for (int i = 0; i < kRounds; ++i)
      reg->update_in_place("N", [](Value& v) {
        v = Value::add(std::move(v), Value(1)).value();
        return true;
      });
  };
  std::thread a(body), b(body);
  a.join();
  b.join();
  EXPECT_EQ(*get("N").as_integer(), 2 * kRounds);
}

// One thread writes and reads a global array's elements through the held global, where the lock of the
// array is skipped while the global's handle is its only one; another thread keeps taking handles of
// the array, writing through them and dropping them. No write is lost and every read sees a value some
// write stored.
TEST_F(Registry, HeldGlobalArrayElementsBesideOtherHandles) {
  constexpr int kRounds = 20000;
  reg->assign("G", Value(ArrayRef::new_filled({2}, Value(0)).value()));
  const Symbol g = NameKey("G").number();
  std::atomic<bool> bad{false};
  std::thread other([&] {
    std::int64_t seen = 0;
    for (int i = 1; i <= kRounds; ++i) {
      Value copy = get("G");
      copy.as_array()->set({1}, Value(i));
      const std::int64_t now = *copy.as_array()->get({0})->as_integer();
      if (now < seen) bad = true;
      seen = now;
    }
  });
  std::int64_t seen = 0;
  for (int i = 1; i <= kRounds; ++i) {
    for (auto attempt = ArrayRef::Attempt::Busy; attempt != ArrayRef::Attempt::Done;) {
      Value v(i);
      ASSERT_TRUE(reg->visit_held_at(g, [&](const Value& a, bool held) {
        attempt = a.as_array()->try_set(std::vector<std::uint64_t>{0}, v, held);
      }));
    }
    Value out;
    auto attempt = ArrayRef::Attempt::Busy;
    reg->visit_held_at(g, [&](const Value& a, bool held) {
      attempt = a.as_array()->try_get(std::vector<std::uint64_t>{1}, out, held);
    });
    if (attempt == ArrayRef::Attempt::Done) {
      if (*out.as_integer() < seen) bad = true;
      seen = *out.as_integer();
    }
  }
  other.join();
  EXPECT_FALSE(bad);
  const Value a = get("G");
  EXPECT_EQ(*a.as_array()->get({0})->as_integer(), kRounds);
  EXPECT_EQ(*a.as_array()->get({1})->as_integer(), kRounds);
}

// Threads remember the global slots they found: the memory must follow the registry, never outlive it,
// and must not hide a global another thread creates later.
TEST_F(Registry, RememberedGlobalsBelongToTheirRegistry) {
  reg->assign("X", Value(1));
  EXPECT_EQ(show("X"), "Integer(1)");        // found and remembered
  for (int round = 0; round < 3; ++round) {  // a new registry may well reuse the old one's memory
    reg.reset();
    reg = VariableRegistry::create();
    EXPECT_EQ(show("X"), "Integer(0)");
    reg->assign("X", Value(round));
    EXPECT_EQ(show("X"), "Integer(" + std::to_string(round) + ")");
  }
  EXPECT_EQ(show("LATER"), "Integer(0)");  // looked for before it exists
  on_thread([&] { reg->assign("LATER", Value(7)); });
  EXPECT_EQ(show("LATER"), "Integer(7)");
  EXPECT_TRUE(reg->assign("LATER", Value(8)));
  on_thread([&] { EXPECT_EQ(show("LATER"), "Integer(8)"); });
}

// Many globals share the per-thread memory's places; each still reads its own value, whichever form of
// the name (text, or text with the hash the syntax tree keeps) reaches it.
TEST_F(Registry, ManyGlobalsReadBackThroughEitherKey) {
  constexpr int kNames = 1500;
  for (int i = 0; i < kNames; ++i) reg->assign("G" + std::to_string(i), Value(i));
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 0; i < kNames; ++i) {
      const std::string name = "G" + std::to_string(i);
      ASSERT_EQ(*get(name).as_integer(), i) << name;
      ASSERT_EQ(*reg->get(NameKey(name, name_hash(name)), ctx).as_integer(), i) << name;
    }
  EXPECT_EQ(reg->globals_snapshot().size(), static_cast<std::size_t>(kNames));
  EXPECT_EQ(show("G1500"), "Integer(0)");
}

// An index read straight from where a variable is stored gives what reading the variable and
// converting it gives, for a global of every number kind and edge, and for a local over it; a value of
// another kind is left to the read by name.
TEST_F(Registry, StoredIndexAgreesWithTheValueRead) {
  const Symbol n = NameKey("N").number();
  auto stored_integer = [&] {
    return reg->number_at_as<std::optional<std::int64_t>>(
        n, [](std::int64_t i) { return i; }, [](double d) { return Value::float_to_integer(d); });
  };
  const std::vector<Value> cases = {Value(std::int64_t{42}),
                                    Value(std::int64_t{-7}),
                                    Value(2.9),
                                    Value(-2.9),
                                    Value(1e300),
                                    Value(-1e300),
                                    Value(std::nan(""))};
  for (const Value& v : cases) {
    reg->assign("N", v);
    auto stored = stored_integer();
    ASSERT_TRUE(stored.has_value()) << v.debug_text();
    EXPECT_EQ(*stored, get("N").to_integer()) << v.debug_text();
  }
  reg->assign("N", Value(std::string("12")));
  EXPECT_EQ(stored_integer(), std::nullopt);
  reg->assign("N", Value(std::int64_t{5}));
  reg->push_scope();
  reg->set_local("N", Value(8.5));
  EXPECT_EQ(stored_integer(), std::optional<std::int64_t>(8));
  reg->set_local("N", Value(std::string("9")));  // a local of another kind hides the global's number
  EXPECT_EQ(stored_integer(), std::nullopt);
  reg->pop_scope();
  EXPECT_EQ(stored_integer(), std::optional<std::int64_t>(5));
}

// Numbers are read without the global's lock. One thread stores numbers of both kinds, texts and arrays
// into one global, by assignment and by update in place, while others read it both ways: every value
// read is one that was stored, never the kind of one value with the bits of another.
TEST_F(Registry, GlobalReadWithoutLockIsNeverTorn) {
  constexpr std::int64_t kRounds = 20000;
  reg->assign("V", Value(0));
  std::atomic<bool> done{false};
  // Integers are even, Floats end in .5, texts are "t" and arrays hold three equal numbers.
  auto check = [](const Value& v) {
    if (const std::int64_t* i = v.as_integer()) {
      ASSERT_TRUE(*i % 2 == 0 && *i >= 0 && *i < 4 * kRounds) << *i;
    } else if (const double* d = v.as_float()) {
      ASSERT_TRUE(*d >= 0 && *d < kRounds && *d - std::floor(*d) == 0.5) << *d;
    } else if (const std::string* t = v.as_string()) {
      ASSERT_EQ(*t, "t");
    } else {
      const ArrayRef* a = v.as_array();
      ASSERT_NE(a, nullptr) << kind_name(v.kind());
      ASSERT_EQ(a->size(), 3u);
      EXPECT_EQ(a->get({0})->debug_text(), a->get({2})->debug_text());
    }
  };
  auto reader = [&] {
    FakeContext own;
    const NameKey key("V");
    while (!done.load()) {
      check(reg->get(key, own));
      ASSERT_TRUE(reg->visit_held_at(key.number(), [&](const Value& v, bool) { check(v); }));
    }
  };
  std::thread r1(reader), r2(reader);
  for (std::int64_t i = 0; i < kRounds; ++i) {
    switch (i % 5) {
      case 0: reg->assign("V", Value(2 * i)); break;
      case 1: reg->assign("V", Value(static_cast<double>(i) + 0.5)); break;
      case 2: reg->assign("V", Value("t")); break;
      case 3: reg->assign("V", Value(ArrayRef::from_vec({Value(i), Value(i), Value(i)}))); break;
      default:
        reg->assign("V", Value(2 * i));
        reg->update_in_place("V", [](Value& v) {
          v = Value::add(std::move(v), Value(2)).value();
          return true;
        });
    }
  }
  done = true;
  r1.join();
  r2.join();
}

// Writers on two threads and a reader through the debugger views, all on the same global.
TEST_F(Registry, GlobalWrittenByTwoThreadsWhileViewed) {
  constexpr int kRounds = 3000;
  reg->assign("T$", Value("start"));
  std::atomic<bool> done{false};
  std::thread viewer([&] {
    while (!done.load()) {
      for (const auto& b : reg->globals_snapshot()) {
        const std::string* text = b.value.as_string();
        ASSERT_NE(text, nullptr);
        EXPECT_TRUE(*text == "start" || *text == "aaaa" || *text == "bbbb") << *text;
      }
    }
  });
  auto writer = [&](const char* text) {
    for (int i = 0; i < kRounds; ++i) {
      reg->assign("T$", Value(text));
      const std::string seen = *get("T$").as_string();
      EXPECT_TRUE(seen == "aaaa" || seen == "bbbb") << seen;
    }
  };
  std::thread a(writer, "aaaa"), b(writer, "bbbb");
  a.join();
  b.join();
  done = true;
  viewer.join();
}

// The owning thread changes its scopes while another thread reads them through the debugger views.
TEST_F(Registry, DebuggerViewsReadAScopeStackWhileItsOwnerChangesIt) {
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> owner{0};
  std::thread worker([&] {
    owner = ThreadId::current().value;
    for (int i = 0; i < 3000; ++i) {
      reg->push_scope();
      reg->set_local("I", Value(i));
      reg->assign("J", Value(i));
      reg->pop_scope();
    }
    done = true;
  });
  while (!done) {
    if (owner.load() == 0) continue;
    for (const auto& b : reg->thread_locals(ThreadId{owner.load()}))
      EXPECT_TRUE(b.name == "I" || b.name == "J") << b.name;
  }
  worker.join();
}

// A loop rewrites its counter without the lock while another thread views the owner's scopes: every
// number the view reads is one the owner stored.
TEST_F(Registry, CounterRewrittenWithoutLockWhileViewed) {
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> owner{0};
  std::thread worker([&] {
    const NameKey key("K");
    VariableRegistry::KeptPlace counter;
    reg->push_scope();  // a loop inside a body: the counter is the body's own local
    ASSERT_TRUE(reg->store_counter(key, 0.5, false, counter));
    owner = ThreadId::current().value;
    for (int i = 1; !stop.load(std::memory_order_relaxed); ++i)
      ASSERT_TRUE(reg->store_counter(key, 0.5 + (i & 0xFFFFF), false, counter));
  });
  while (owner.load() == 0) std::this_thread::yield();
  for (int views = 0; views < 2000; ++views) {
    const auto locals = reg->thread_locals(ThreadId{owner.load()});
    ASSERT_EQ(locals.size(), 1u);
    ASSERT_EQ(locals[0].name, "K");
    ASSERT_TRUE(locals[0].value.is_float());
    const double k = *locals[0].value.as_float();
    EXPECT_TRUE(k >= 0.5 && k < 0x100000 && k - std::floor(k) == 0.5) << k;
  }
  stop = true;
  worker.join();
}

// A kept place is used only while it is the binding a read of the name finds (a local also in the
// innermost scope); otherwise the store lands where an assignment or set_local puts it and the place is
// found again.
TEST_F(Registry, KeptCounterFollowsScopesAndKinds) {
  const NameKey key("I");
  auto local_of = [&](VariableRegistry::KeptPlace& p) -> const Value* {
    return reg->still_found(p) ? reg->kept_local(p) : nullptr;
  };
  reg->push_scope();  // the body the loop runs in
  VariableRegistry::KeptPlace counter;
  ASSERT_TRUE(reg->store_counter(key, 1.0, false, counter));
  ASSERT_NE(local_of(counter), nullptr);
  EXPECT_EQ(show("I"), "Float(1.0)");

  EXPECT_EQ(reg->advance_counter(counter, 0.5), 1.5);
  EXPECT_EQ(show("I"), "Float(1.5)");
  ASSERT_TRUE(reg->store_counter(key, 1.0, false, counter));

  reg->push_scope();  // a call from the loop's body: the binding belongs to an outer scope now
  EXPECT_EQ(local_of(counter), nullptr);
  EXPECT_EQ(reg->advance_counter(counter, 1.0), std::nullopt);
  reg->set_local("I", Value(std::string("inner")));
  EXPECT_EQ(show("I"), "String(\"inner\")");
  reg->pop_scope();
  ASSERT_NE(local_of(counter), nullptr);
  EXPECT_EQ(show("I"), "Float(1.0)");

  reg->set_local("I", Value(std::string("text")));  // the body gave the counter a text
  EXPECT_EQ(local_of(counter)->debug_text(), "String(\"text\")");
  EXPECT_EQ(reg->advance_counter(counter, 1.0), std::nullopt);  // nothing changed
  EXPECT_EQ(show("I"), "String(\"text\")");
  ASSERT_TRUE(reg->store_counter(key, 2.0, false, counter));  // the slow path stores a number again
  EXPECT_EQ(show("I"), "Float(2.0)");
  ASSERT_TRUE(reg->store_counter(key, 3.0, false, counter));
  EXPECT_EQ(show("I"), "Float(3.0)");
  EXPECT_EQ(reg->thread_locals(ThreadId::current()).size(), 1u);  // one binding throughout

  VariableRegistry::KeptPlace inner;  // a loop in a called SUB binds its own counter
  reg->push_scope();
  ASSERT_TRUE(reg->store_counter(key, 7.0, false, inner));
  EXPECT_EQ(show("I"), "Float(7.0)");
  EXPECT_EQ(local_of(counter), nullptr);
  reg->pop_scope();
  EXPECT_EQ(local_of(inner), nullptr);  // its scope is gone
  EXPECT_EQ(show("I"), "Float(3.0)");

  // The binding found by one pass serves the next ones while no scope or binding comes or goes; a
  // new binding (the list may move) has it looked at again.
  EXPECT_EQ(reg->advance_counter(counter, 1.0), 4.0);
  EXPECT_EQ(reg->advance_counter(counter, 1.0), 5.0);
  for (char c = 'A'; c <= 'H'; ++c) reg->set_local(std::string(1, c), Value(std::int64_t{c}));
  EXPECT_EQ(reg->advance_counter(counter, 1.0), 6.0);
  EXPECT_EQ(show("I"), "Float(6.0)");
  EXPECT_EQ(show("H"), "Integer(72)");
  reg->push_scope();
  EXPECT_EQ(reg->advance_counter(counter, 1.0), std::nullopt);
  reg->pop_scope();
  EXPECT_EQ(reg->advance_counter(counter, 1.0), 7.0);
  EXPECT_EQ(show("I"), "Float(7.0)");
  reg->pop_scope();
}

// At the top level the counter is the program's global: a local that hides it, or a CONST of its name,
// ends its use; a constant refuses the store.
TEST_F(Registry, KeptTopCounterIsTheGlobalWhileNothingHidesIt) {
  const NameKey key("N");
  VariableRegistry::KeptPlace counter;
  ASSERT_TRUE(reg->store_counter(key, 1.0, true, counter));
  EXPECT_EQ(reg->advance_counter(counter, 1.0), 2.0);
  EXPECT_EQ(show("N"), "Float(2.0)");
  reg->push_scope();
  reg->set_local("N", Value(std::int64_t{5}));
  EXPECT_EQ(reg->advance_counter(counter, 1.0), std::nullopt);
  reg->pop_scope();
  EXPECT_EQ(reg->advance_counter(counter, 1.0), 3.0);
  reg->define_constant("N", Value(2.5));
  EXPECT_EQ(reg->advance_counter(counter, 1.0), std::nullopt);
  EXPECT_FALSE(reg->store_counter(key, 9.0, true, counter));
  EXPECT_EQ(show("N"), "Float(2.5)");
}

// A kept place is the binding itself: a store reaches it although another binding of the name now
// hides it from reads.
TEST_F(Registry, StoreKeptReachesTheBindingBehindALocal) {
  reg->push_scope();
  reg->set_local("B", Value(std::int64_t{2}));
  VariableRegistry::KeptPlace caller = reg->store_place(NameKey("B"));
  reg->push_scope();
  reg->set_local("B", Value(std::int64_t{1}));  // the callee's own B
  ASSERT_TRUE(reg->store_kept(caller, Value(std::int64_t{9})));
  EXPECT_EQ(show("B"), "Integer(1)");
  reg->pop_scope();
  EXPECT_EQ(show("B"), "Integer(9)");
  reg->pop_scope();
  EXPECT_NE(reg->store_place(NameKey("FRESH")).global, nullptr);  // bound nowhere: made as a global
}

// A store into a kept place is refused exactly where an assignment would be: on a global CONST made,
// and on a local only when a CONST inside a body made its name constant (a local hides a program's
// constant). The place is kept before CONST runs, as a caller's variable is kept for a BYREF parameter.
TEST_F(Registry, StoreKeptRefusesAConstantsBinding) {
  struct Case {
    const char* what;
    bool top_constant_first;  // CONST at the top level before the binding is made
    bool in_body;             // the kept binding is a local of a body, else the global
    bool constant_after;      // CONST of the name after the place was kept, where the binding is
    bool refused;
  };
  const Case cases[] = {
      {"global made constant at the top level", false, false, true, true},
      {"local of a body hiding a top-level constant", true, true, false, false},
      {"local made constant inside its body", false, true, true, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "KEPT" + std::to_string(n++);
    if (c.top_constant_first) reg->define_constant(name, Value(std::int64_t{5}));
    if (c.in_body) {
      reg->push_scope();
      reg->set_local(name, Value(std::int64_t{1}));
    } else {
      reg->assign(name, Value(std::int64_t{1}));
    }
    const VariableRegistry::KeptPlace place = reg->store_place(NameKey(name));
    if (c.constant_after) reg->define_constant(name, Value(std::int64_t{1}));
    EXPECT_EQ(reg->store_kept(place, Value(std::int64_t{7})), !c.refused) << c.what;
    EXPECT_EQ(show(name), c.refused ? "Integer(1)" : "Integer(7)") << c.what;
    if (c.in_body) reg->pop_scope();
  }
}

// ---- debugger views ----

TEST_F(Registry, DumpOfAThreadWithoutStack) {
  EXPECT_EQ(reg->dump(), "Thread " + ThreadId::current().text() + ": <no data>");
  EXPECT_TRUE(reg->thread_keys().empty());  // the view created nothing
}

TEST_F(Registry, DumpWithGlobalsAndLocals) {
  reg->assign("SCORE", Value(10));
  std::string id = ThreadId::current().text();
  EXPECT_EQ(reg->dump(), "SHARED GLOBALS (1 vars):\n  SCORE = 10\nThread " + id + " (depth=1, vars=0)\n");
  reg->push_scope();
  reg->set_local("N", Value(3));
  EXPECT_EQ(reg->dump(), "SHARED GLOBALS (1 vars):\n  SCORE = 10\nThread " + id +
                             " (depth=2, vars=1)\n  [Scope 1] N = 3\n");
}

TEST_F(Registry, ThreadScopeStatsAndLocals) {
  reg->set_local("A", Value(1));
  reg->push_scope();
  reg->set_local("B", Value(2));
  auto stats = reg->thread_scope_stats(ThreadId::current());
  ASSERT_TRUE(stats.has_value());
  EXPECT_EQ(stats->depth, 2u);
  EXPECT_EQ(stats->vars, 2u);
  ASSERT_EQ(stats->bindings.size(), 2u);
  EXPECT_EQ(stats->bindings[0].name, "A");
  EXPECT_EQ(stats->bindings[0].scope, 0u);
  EXPECT_EQ(stats->bindings[1].name, "B");
  EXPECT_EQ(stats->bindings[1].scope, 1u);
  EXPECT_EQ(stats->bindings[1].thread, ThreadId::current());
  ThreadId nobody{~std::uint64_t{0}};
  EXPECT_TRUE(reg->thread_locals(nobody).empty());
  EXPECT_FALSE(reg->thread_scope_stats(nobody).has_value());
}

TEST_F(Registry, FindEverywhereUpperCasesAndListsTheGlobalFirst) {
  reg->assign("SCORE", Value(1));
  reg->set_local("SCORE", Value(2));
  reg->set_local("score", Value(9));
  std::barrier sync(2);
  std::thread timer([&] {
    reg->push_scope();
    reg->set_local("SCORE", Value(3));
    sync.arrive_and_wait();  // bound
    sync.arrive_and_wait();  // looked at
  });
  sync.arrive_and_wait();
  auto found = reg->find_everywhere("score");
  sync.arrive_and_wait();
  timer.join();
  ASSERT_EQ(found.size(), 3u);
  EXPECT_FALSE(found[0].thread.has_value());
  EXPECT_EQ(found[0].value.display(), "1");
  std::vector<std::string> rest = {found[1].value.display(), found[2].value.display()};
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(rest, (std::vector<std::string>{"2", "3"}));
  for (const auto& b : found) EXPECT_EQ(b.name, "SCORE");
}

TEST_F(Registry, AllAndMutationVariables) {
  reg->assign("G", Value(Mutation{{{1, 2}}, {}, false}));
  reg->assign("H", Value(1));
  reg->set_local("L", Value(Mutation{}));
  EXPECT_EQ(reg->all_variables().size(), 3u);
  auto muts = reg->mutation_variables();
  ASSERT_EQ(muts.size(), 2u);
  EXPECT_EQ(muts[0].name, "G");
  EXPECT_EQ(muts[1].name, "L");
}

TEST_F(Registry, PseudoVariableViews) {
  const char* plain[] = {"PI",    "E",     "TRUE",        "FALSE",       "TIME$",
                         "DATE$", "TIMER", "SCREENWIDTH", "SCREENHEIGHT"};
  const char* context[] = {"RND", "INKEY$", "MOUSEX", "MOUSEY", "TYPING", "INSTATE$", "PURCHASE"};
  for (const char* n : plain) reg->register_pseudo_variable(n, [] { return Value(std::numbers::pi); });
  for (const char* n : context)
    reg->register_context_pseudo_variable(n, [](BuiltinContext&) { return Value(1); });
  auto names = reg->pseudo_variable_names();
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected(std::begin(plain), std::end(plain));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  EXPECT_FALSE(reg->is_pseudo_variable("rnd"));
  EXPECT_TRUE(reg->is_context_pseudo_variable("rnd"));
  EXPECT_TRUE(reg->is_pseudo_variable("pi"));
  EXPECT_FALSE(reg->is_context_pseudo_variable("PI"));
  EXPECT_EQ(*reg->pseudo_variable_value("PI").as_float(), std::numbers::pi);
  EXPECT_EQ(reg->pseudo_variable_value("RND").debug_text(), "Integer(0)");
  reg->assign("RND", Value(4));
  EXPECT_EQ(reg->pseudo_variable_value("RND").debug_text(), "Integer(4)");
}

TEST_F(Registry, DebugThreadEntries) {
  reg->push_scope();
  reg->set_local("A", Value(1));
  ThreadId me = ThreadId::current();
  ThreadId other{me.value + 1000000};
  auto entries = debug_thread_entry(*reg, {me, other}, me);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].id, me.text());
  EXPECT_EQ(entries[0].name, "current");
  EXPECT_EQ(entries[0].depth, 2u);
  EXPECT_EQ(entries[0].vars, 1u);
  EXPECT_EQ(entries[1].id, "ThreadId(" + std::to_string(other.value) + ")");
  EXPECT_EQ(entries[1].name, "thread-ThreadId(" + std::to_string(other.value) + ")");
  EXPECT_EQ(entries[1].depth, 0u);
  EXPECT_EQ(entries[1].vars, 0u);
}

TEST(ThreadIds, UniqueNonZeroAndStable) {
  ThreadId mine = ThreadId::current();
  EXPECT_NE(mine.value, 0u);
  EXPECT_EQ(ThreadId::current(), mine);
  ThreadId theirs;
  std::thread([&] { theirs = ThreadId::current(); }).join();
  EXPECT_NE(theirs, mine);
  EXPECT_NE(theirs.value, 0u);
  EXPECT_EQ(ThreadId{3}.text(), "ThreadId(3)");
}

}  // namespace
}  // namespace zv::core
