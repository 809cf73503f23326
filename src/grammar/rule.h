// The grammar's rules: one value per rule, numbered in grammar order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zv::grammar {

enum class Rule : std::uint16_t {
#define ZV_RULE(num, name, kind) name = num,
#include "grammar/rules.def"
#undef ZV_RULE
};

enum class RuleKind : std::uint8_t { Normal, Atomic, Silent, SilentAtomic };

// One rule a line of rules.def, numbered from 0 without a gap (rule.cpp checks the numbers).
inline constexpr std::size_t kRuleCount = 0
#define ZV_RULE(num, name, kind) +1
#include "grammar/rules.def"
#undef ZV_RULE
    ;

// The rule's name as messages print it ("EOI", "statement", ...).
std::string_view rule_name(Rule rule);
RuleKind rule_kind(Rule rule);
// Looks a rule up by its exact name.
std::optional<Rule> rule_from_name(std::string_view name);

}  // namespace zv::grammar
