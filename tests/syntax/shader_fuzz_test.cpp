// Mutation fuzzing of the shader translation: mutated SHADER blocks that parse are translated to
// WGSL within the limits (size and bracket depth the GPU library reads), or refused with a reason
// that names the game's shader as the cause; nothing crashes or runs away (CI runs this under the
// sanitizers too).
//
// ZV_FUZZ_INPUTS sets the number of programs (a short run by default) and ZV_FUZZ_SEED the seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "support/fuzz_mutator.h"
#include "support/sanitizers.h"
#include "syntax/compile.h"
#include "syntax/shader_wgsl.h"

namespace zv::syntax {
namespace {

using zv::testing::env_number;
using zv::testing::Mutator;

#if ZV_ASAN
constexpr std::uint64_t kDefaultShaderInputs = 1000;
#else
constexpr std::uint64_t kDefaultShaderInputs = 6000;
#endif

// SHADER blocks of every kind the language has, some right at the limits.
std::vector<std::string> shader_corpus() {
  std::string long_sum = "1";
  for (int i = 0; i < 398; ++i) long_sum += i % 3 ? " + UV.x" : " - 0.25";
  std::string deep = "UV.x";
  for (int i = 0; i < 15; ++i) deep = (i % 2 ? "SIN(" : "COS(") + deep + ")";
  std::string uses;
  for (int i = 0; i < 15; ++i) uses += "  USE COLOR c" + std::to_string(i) + "\n";
  for (int i = 0; i < 4; ++i) uses += "  USE IMAGE i" + std::to_string(i) + "\n";
  std::vector<std::string> corpus = {
      "SHADER \"Wave\"\n  USE NUMBER speed DEFAULT 2\n  USE IMAGE noise\n  USE NUMBER amount\n"
      "  USE COLOR tint DEFAULT RGB(1, 0, 0)\n  ' a comment\n  WHEN DRAWING\n"
      "    wave = SIN(UV.x * 10 + TIME * speed)\n    grain = RND(UV.x) - RND(SCREEN.x, SCREEN.y)\n"
      "    n = SAMPLE(noise, PX(SCREEN.x, SCREEN.y))\n    k = -(wave + grain) / 2 * n.g\n"
      "    SET COLOR = MIX(IMAGE, tint, CLAMP(k * amount, 0, 1))\n  END WHEN\nEND SHADER\n",
      "SHADER \"Limits\"\n  USE NUMBER loop\n  USE NUMBER const\n  WHEN DRAWING\n    override = " + long_sum +
          "\n    v = SIN(COS(ABS(FLOOR(FRACT(LENGTH(SQRT(NORMALIZE(VEC2(loop, const)))))))))\n"
          "    SET COLOR = VEC4(override, v, SMOOTHSTEP(0, 1, DOT(UV, UV)), STEP(0.5, POW(UV.y, 2)))\n"
          "  END WHEN\nEND SHADER\n",
      "SHADER \"Full\"\n" + uses + "  USE NUMBER n1\n  USE NUMBER n2\n  WHEN DRAWING\n    d = " + deep +
          "\n    SET COLOR = SAMPLE(i3, UV) * c14 + -(-(n1 - n2))\n  END WHEN\nEND SHADER\n",
      "SHADER \"Own\"\n  USE IMAGE a\n  USE IMAGE b\n  WHEN DRAWING\n    c = SAMPLE(a, UV) * SAMPLE(b, UV.yx)\n"
      "    SET COLOR = RGBA(c.r, c.g, MIN(c.b, MAX(0.1, TICK / 100)), OWNTEXTURE(SCREEN / SCREEN_SIZE).a)\n"
      "  END WHEN\nEND SHADER\n",
  };
  return corpus;
}

unsigned deepest_brackets(std::string_view text) {
  unsigned depth = 0, most = 0;
  for (char c : text) {
    if (c == '(') most = std::max(most, ++depth);
    if (c == ')' && depth > 0) --depth;
  }
  return most;
}

TEST(ShaderFuzz, MutatedShadersTranslateWithinTheLimitsOrAreRefused) {
  const std::vector<std::string> corpus = shader_corpus();
  const std::uint64_t inputs = env_number("ZV_FUZZ_INPUTS", kDefaultShaderInputs);
  const std::uint64_t seed = env_number("ZV_FUZZ_SEED", 57);
  Mutator mutator(corpus, seed);
  std::uint64_t shaders = 0, translated = 0, refused = 0;
  for (std::uint64_t i = 0; i < inputs; ++i) {
    const std::string src = mutator.next();
    auto program = compile(src, LineMap{});
    if (!program.ok()) continue;
    for (const syntax::Statement& st : program.value()->statements) {
      const auto* def = st.as<syntax::stmt::ShaderDef>();
      if (!def) continue;
      ++shaders;
      const auto t0 = std::chrono::steady_clock::now();
      auto g = generate_shader_wgsl(*def, "s");
      EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10)) << src;
      if (!g.ok()) {
        ++refused;
        EXPECT_TRUE(g.error().starts_with("its ") || g.error().starts_with("it ")) << g.error();
        continue;
      }
      ++translated;
      EXPECT_LE(g->wgsl.size(), kMaxShaderWgslBytes);
      // The part written from the game's block nests no deeper than the limit the GPU library reads.
      const std::string_view body = std::string_view(g->wgsl).substr(g->wgsl.find("    let SCREEN_SIZE"));
      EXPECT_LE(deepest_brackets(body), kMaxShaderNesting + 1) << src;
      const std::size_t lines = static_cast<std::size_t>(std::count(g->wgsl.begin(), g->wgsl.end(), '\n'));
      for (const auto& [line, what] : g->origins) {
        EXPECT_LE(line, lines);
        EXPECT_FALSE(what.empty());
      }
    }
  }
  std::printf("shader_fuzz: %llu programs (seed %llu): %llu shaders, %llu translated, %llu refused\n",
              static_cast<unsigned long long>(inputs), static_cast<unsigned long long>(seed),
              static_cast<unsigned long long>(shaders), static_cast<unsigned long long>(translated),
              static_cast<unsigned long long>(refused));
  EXPECT_GT(translated, 0u);
}

}  // namespace
}  // namespace zv::syntax
