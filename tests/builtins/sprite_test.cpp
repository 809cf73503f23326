/*
 * Checks the two functions that ask about a sprite's pattern. They are looked up in a registry and
 * run against a host that knows a pattern for sprite 7 alone, so both the found and the missing
 * case can be compared by kind and text.
 */
#include <gtest/gtest.h>

#include "builtins/modules.h"
#include "fake_host.h"

namespace zv::builtins {
namespace {

using core::Value;

// Sprite 7 plays the pattern "WALK".
class PatternHost : public testing::FakeHost {
 public:
  bool sprite_has_pattern(std::uint16_t id) const override { return id == 7; }
  std::optional<std::string> sprite_pattern_name(std::uint16_t id) const override {
    return id == 7 ? std::optional<std::string>("WALK") : std::nullopt;
  }
};

TEST(SpriteBuiltins, PatternQuestions) {
  FunctionRegistry r;
  register_rows(r, pattern_builtins());
  PatternHost host;
  auto call = [&](std::string_view name, std::vector<Value> args) {
    auto f = r.lookup(name);
    return (*std::get<BuiltinFunction>(*f).fn)(host, std::move(args));
  };
  // A Float id works like an Integer one, so 7.0 finds sprite 7. For sprite 8 the host has no
  // name, which SPRITEPATTERN$ turns into an empty String.
  const struct {
    const char* name;
    std::vector<Value> args;
    const char* expected;
  } cases[] = {
      {"HASPATTERN", {Value(7)}, "Integer 1"},
      {"HASPATTERN", {Value(65536 + 7)}, "Integer 1"},  // ids are taken modulo 65536
      {"HASPATTERN", {Value(8)}, "Integer 0"},
      {"SPRITEPATTERN$", {Value(7.0)}, "String WALK"},
      {"SPRITEPATTERN$", {Value(8)}, "String "},
  };
  for (const auto& c : cases) {
    const Value v = call(c.name, c.args);
    EXPECT_EQ(std::string(core::kind_name(v.kind())) + " " + v.display(), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace zv::builtins
