/*
 * Expands rules.def once per table, giving each rule's spelling and kind at compile time; lookups
 * by rule index these tables, and the lookup by name scans the spellings.
 */
#include "grammar/rule.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace zv::grammar {

namespace {

constexpr std::array<std::string_view, kRuleCount> kNames = {
#define ZV_RULE(num, name, kind) #name,
#include "grammar/rules.def"
#undef ZV_RULE
};

constexpr std::array<RuleKind, kRuleCount> kKinds = {
#define ZV_RULE(num, name, kind) RuleKind::kind,
#include "grammar/rules.def"
#undef ZV_RULE
};

// The tables above are indexed by the rule's number: each rule's number is its line's place.
constexpr bool numbered_in_order() {
  std::size_t i = 0;
// Each line becomes one check: a third line numbered 3 meets i == 2, so the build stops before
// lookups could return a neighbour's entry.
#define ZV_RULE(num, name, kind) \
  if (static_cast<std::size_t>(Rule::name) != i++) return false;
#include "grammar/rules.def"
#undef ZV_RULE
  return i == kRuleCount;
}
static_assert(numbered_in_order(), "rules.def: the rules must be numbered 0, 1, 2, ... in their order");

}  // namespace

// A value cast from a number past the table yields "?" instead of reading beyond it.
std::string_view rule_name(Rule rule) {
  auto i = static_cast<std::size_t>(rule);
  return i < kRuleCount ? kNames[i] : std::string_view("?");
}

RuleKind rule_kind(Rule rule) {
  auto i = static_cast<std::size_t>(rule);
  return i < kRuleCount ? kKinds[i] : RuleKind::Normal;
}

// Linear and case-sensitive; an unknown name gives an empty optional.
std::optional<Rule> rule_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kRuleCount; ++i)
    if (kNames[i] == name) return static_cast<Rule>(i);
  return std::nullopt;
}

}  // namespace zv::grammar
