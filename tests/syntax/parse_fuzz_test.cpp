// Mutation fuzzing of the parser and the syntax tree builder over the example games:
// every mutated program must parse (or fail to) within a fixed number of rule calls
// per byte, the builder must take whatever parses without crashing, and where the
// parse without memo finishes under its own cap both must agree exactly.
//
// ZV_FUZZ_INPUTS sets the number of programs (a short run by default) and
// ZV_FUZZ_SEED the seed; scripts/fuzz_parser.sh runs a long one.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "grammar/parser.h"
#include "support/bounded.h"
#include "support/fuzz_mutator.h"
#include "support/sanitizers.h"
#include "syntax/ast_builder.h"

namespace zv::syntax {
namespace {

using ::zv::testing::env_number;
using ::zv::testing::load_corpus;
using ::zv::testing::Mutator;
using ::zv::testing::Watchdog;

bool same_tokens(const grammar::ParseTree& a, const grammar::ParseTree& b) {
  const auto& ta = a.nodes();
  const auto& tb = b.nodes();
  if (ta.size() != tb.size()) return false;
  for (std::size_t i = 0; i < ta.size(); ++i)
    if (ta[i] != tb[i]) return false;
  return true;
}

#if ZV_ASAN
constexpr std::uint64_t kDefaultInputs = 300;
#else
constexpr std::uint64_t kDefaultInputs = 2000;
#endif

// Rule calls allowed per byte of a program (the parse needs well under 100 on
// nested parentheses), plus a floor for tiny programs.
constexpr std::uint64_t kCallsPerByte = 200;
constexpr std::uint64_t kCallFloor = 200000;
// The parse without memo is only compared where it finishes within this many calls. Those it compares
// need under 30,000 for the default seed; the others grow without end and would only spend the cap, which
// the sanitizers make slow: there it is lower and still compares the same programs.
#if ZV_ASAN
constexpr std::uint64_t kPlainCallCap = 100000;
#else
constexpr std::uint64_t kPlainCallCap = 400000;
#endif

TEST(ParseFuzz, MutatedGamesParseBuildAndAgreeWithThePlainParse) {
  const std::vector<std::string> corpus = load_corpus();
  ASSERT_GE(corpus.size(), 3u) << "the example games were not found under " << ZV_SOURCE_DIR;
  const std::uint64_t inputs = env_number("ZV_FUZZ_INPUTS", kDefaultInputs);
  const std::uint64_t seed = env_number("ZV_FUZZ_SEED", 38);
  Mutator mutator(corpus, seed);
  Watchdog watchdog(std::chrono::seconds(60));

  std::uint64_t parsed = 0, built = 0, refused = 0, compared = 0, total_calls = 0, total_bytes = 0;
  double worst_ratio = 0;
  for (std::uint64_t i = 0; i < inputs; ++i) {
    const std::string src = mutator.next();
    watchdog.start(src);
    std::uint64_t calls = 0;
    bool hit = false;
    grammar::ParseOptions options;
    options.rule_calls = &calls;
    options.max_rule_calls = kCallFloor + kCallsPerByte * src.size();
    options.call_limit_hit = &hit;
    auto tree = grammar::parse_with_options(grammar::Rule::program, src, options);
    ASSERT_FALSE(hit) << "input " << i << " needed more than " << options.max_rule_calls << " rule calls:\n"
                      << src;
    total_calls += calls;
    total_bytes += src.size();
    if (src.size() > 256) worst_ratio = std::max(worst_ratio, static_cast<double>(calls) / src.size());

    if (tree.ok()) {
      ++parsed;
      auto program = build_program(*tree);
      if (program.ok()) {
        ++built;
      } else {
        ++refused;
        EXPECT_FALSE(program.error().empty()) << "input " << i;
      }
    } else {
      EXPECT_FALSE(tree.error().render().empty());
    }

    // The parse without memo, where it finishes, must give exactly the same.
    grammar::ParseOptions plain;
    plain.memo = false;
    plain.max_rule_calls = kPlainCallCap;
    bool plain_hit = false;
    plain.call_limit_hit = &plain_hit;
    auto reference = grammar::parse_with_options(grammar::Rule::program, src, plain);
    if (!plain_hit) {
      ++compared;
      ASSERT_EQ(tree.ok(), reference.ok()) << "input " << i << ":\n" << src;
      if (tree.ok()) {
        EXPECT_TRUE(same_tokens(*tree, *reference)) << "input " << i << ":\n" << src;
      } else {
        EXPECT_EQ(tree.error().render(), reference.error().render()) << "input " << i << ":\n" << src;
      }
    }
    watchdog.stop();
  }
  std::printf(
      "parse_fuzz: %llu programs (seed %llu): %llu parsed, %llu built, %llu refused by the builder, "
      "%llu compared with the plain parse; %.1f rule calls per byte overall, at most %.1f\n",
      static_cast<unsigned long long>(inputs), static_cast<unsigned long long>(seed),
      static_cast<unsigned long long>(parsed), static_cast<unsigned long long>(built),
      static_cast<unsigned long long>(refused), static_cast<unsigned long long>(compared),
      total_bytes ? static_cast<double>(total_calls) / static_cast<double>(total_bytes) : 0.0, worst_ratio);
  EXPECT_GT(parsed, 0u);
  EXPECT_GT(compared, inputs / 2);
}

}  // namespace
}  // namespace zv::syntax
