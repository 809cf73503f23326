/*
 * Checks the builtin catalogue against what register_all_builtins puts into a FunctionRegistry:
 * names, parameter lists, variadic flags and bodies. Each test fills a registry of its own and
 * looks entries up through builtin(); signature() turns an entry into text that can be compared at
 * a glance. An override is set without naming a registry, so the last test sets it first and
 * registers afterwards.
 */
#include "builtins/catalogue.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "builtins/function.h"
#include "fake_host.h"

namespace zv::builtins {
namespace {

// A variadic builtin gets its dots after the closing bracket, so one without named parameters
// reads SPRITEX()... here.
std::string signature(const BuiltinFunction& b) {
  std::string s = b.name + "(";
  for (std::size_t i = 0; i < b.params.size(); ++i) s += (i ? ", " : "") + b.params[i].name;
  return s + ")" + (b.variadic ? "..." : "");
}

// The pointer leads into the Function that the static keep holds, so use it before the next call,
// which replaces keep. Null means either an unknown name or a function that is not a builtin.
const BuiltinFunction* builtin(const FunctionRegistry& r, std::string_view name) {
  static std::shared_ptr<const Function> keep;
  keep = r.lookup(name);
  return keep ? std::get_if<BuiltinFunction>(keep.get()) : nullptr;
}

TEST(Catalogue, RegistersTheHundredAndTwentyNamesWithTheirShapes) {
  FunctionRegistry r;
  register_all_builtins(r);
  const auto& cat = builtin_catalogue();
  ASSERT_EQ(cat.size(), 120u);
  std::set<std::string_view> names;
  std::set<std::string_view> variadic;
  std::size_t by_arity[4] = {};
  for (const auto& e : cat) {
    names.insert(e.name);
    if (e.variadic) {
      variadic.insert(e.name);
      EXPECT_TRUE(e.params.empty()) << e.name;
    } else {
      // by_arity has slots 0 to 3; a longer parameter list must end the test here, before the next
      // line writes past the array.
      ASSERT_LT(e.params.size(), 4u) << e.name;
      ++by_arity[e.params.size()];
    }
    const auto* b = builtin(r, e.name);
    ASSERT_NE(b, nullptr) << e.name;
    EXPECT_EQ(b->variadic, e.variadic) << e.name;
    ASSERT_TRUE(b->fn && *b->fn) << e.name;
  }
  EXPECT_EQ(names.size(), 120u);
  EXPECT_EQ(variadic, (std::set<std::string_view>{"MOUSEDOWN", "COLLISION", "TRANSITION$", "TRANSITION",
                                                  "SPRITEX", "SPRITEY", "SPRITEVELOCITYX", "SPRITEVELOCITYY",
                                                  "GETSCROLL", "MAPMETA$", "MAPTILE", "MAPTILEX", "MAPTILEY",
                                                  "MAPWORLDTILEX", "MAPWORLDTILEY", "GETSPRITEMETA"}));
  // The four counts add up to 104, and the 16 variadic names, which are not counted by arity, make
  // up the 120.
  EXPECT_EQ(by_arity[0], 15u);
  EXPECT_EQ(by_arity[1], 65u);
  EXPECT_EQ(by_arity[2], 20u);
  EXPECT_EQ(by_arity[3], 4u);
  // Module order: the audio builtins first, the string builtins last.
  EXPECT_EQ(cat.front().name, "MUSICPLAYING");
  EXPECT_EQ(cat[3].name, "EOF");
  EXPECT_EQ(cat.back().name, "DESERIALIZE$");
}

TEST(Catalogue, SignaturesUseUpperCaseParameterNames) {
  FunctionRegistry r;
  register_all_builtins(r);
  const struct {
    const char* name;
    const char* sig;
  } cases[] = {
      {"ABS", "ABS(N)"},
      {"CLAMP", "CLAMP(VALUE, MIN, MAX)"},
      {"RND", "RND()"},
      {"RANDOMIZE", "RANDOMIZE()"},
      {"MUSICLENGTH", "MUSICLENGTH(SONG)"},
      {"HASBEHAVIOR", "HASBEHAVIOR(SPRITEID, BEHAVIORNAME)"},
      {"MAPWIDTH", "MAPWIDTH(SCREEN_LAYER)"},
      {"SPRITEDIST", "SPRITEDIST(SPRITEA, SPRITEB)"},
      {"MID$", "MID$(S, START, LEN)"},
      {"INSTATE$", "INSTATE$(STATE)"},
      {"SPRITEX", "SPRITEX()..."},
      {"ATN2", "ATN2(Y, X)"},
      {"ASARRAY", "ASARRAY(BLOCKNAME)"},
  };
  for (const auto& c : cases) {
    const auto* b = builtin(r, c.name);
    ASSERT_NE(b, nullptr) << c.name;
    EXPECT_EQ(signature(*b), c.sig);
  }
  // Pseudo-variables only, and the registry matches names exactly.
  for (const char* name : {"PI", "TIMER", "INKEY$", "TIME$", "abs"})
    EXPECT_EQ(r.lookup(name), nullptr) << name;
}

TEST(Catalogue, OverridesReplaceTheBodyButKeepTheShape) {
  EXPECT_FALSE(set_builtin_override(
      "NOSUCHBUILTIN", [](BuiltinHost&, std::vector<core::Value>) { return core::Value(std::int64_t{1}); }));
  EXPECT_FALSE(set_builtin_override("MAPTILEY", BuiltinFn{}));
  // The lower-case name is accepted here, although a registry lookup is exact about case.
  ASSERT_TRUE(set_builtin_override("maptiley", [](BuiltinHost&, std::vector<core::Value> args) {
    return core::Value(static_cast<std::int64_t>(args.size()) + 40);
  }));
  FunctionRegistry r;
  register_all_builtins(r);
  const auto* b = builtin(r, "MAPTILEY");
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(b->variadic);
  EXPECT_TRUE(b->params.empty());
  testing::FakeHost host;
  // Two arguments plus 40 give 42, which shows that the replaced body runs and receives the
  // arguments.
  auto v = (*b->fn)(host, {core::Value(1), core::Value(2)});
  EXPECT_EQ(v.to_integer(), 42);
}

}  // namespace
}  // namespace zv::builtins
