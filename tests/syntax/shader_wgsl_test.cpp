// The WGSL text and parameter tables generated from SHADER blocks, checked against golden files
// (ZV_UPDATE_GOLDEN=1 rewrites them) and against single lines for the translation rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/peak_memory.h"
#include "syntax/compile.h"
#include "syntax/shader_wgsl.h"

namespace zv::syntax {
namespace {

// Lies in the source tree, not the build tree, so a rewriting run changes the very files that
// later runs compare with.
const std::filesystem::path kGolden = std::filesystem::path(ZV_SOURCE_DIR) / "tests/syntax/golden";

// Parses a program holding one SHADER block and generates its WGSL under the given name.
Result<GeneratedShader> try_generate(const std::string& source, const std::string& name = "s") {
  auto program = compile(source, LineMap{});
  // The prefix tells a source the parser rejects from a refusal by generate_shader_wgsl, whose
  // error is passed on unchanged.
  if (!program.ok()) return err("does not parse: " + program.error().message);
  // The first SHADER block decides and later ones are not looked at. def points into program, so
  // the WGSL is generated while program is still alive.
  for (const syntax::Statement& st : program.value()->statements)
    if (const auto* def = st.as<syntax::stmt::ShaderDef>()) return generate_shader_wgsl(*def, name);
  return err(std::string("no SHADER block"));
}

// For sources that must translate. A failure is recorded with ADD_FAILURE, since the ASSERT_
// macros cannot be used in a function that returns a value. The caller then goes on with an empty
// shader, so its own checks may fail as well.
GeneratedShader generate(const std::string& source, const std::string& name = "s") {
  auto g = try_generate(source, name);
  if (!g.ok()) {
    ADD_FAILURE() << g.error();
    return {};
  }
  return std::move(g).value();
}

// Wraps drawing lines in a block without parameters. The lines must end in a newline, because END
// WHEN is appended straight after them.
std::string body(const std::string& lines) {
  return "SHADER \"s\"\n  WHEN DRAWING\n" + lines + "  END WHEN\nEND SHADER\n";
}

// A file that cannot be opened reads as empty text, so a golden file that does not exist yet shows
// up as a mismatch in expect_golden.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void expect_golden(const std::string& file, const std::string& wgsl) {
  const auto path = kGolden / file;
  // Only the exact value "1" rewrites; an unset variable or another value such as "0" just
  // compares.
  if (const char* up = std::getenv("ZV_UPDATE_GOLDEN"); up && std::string(up) == "1") {
    // The stream is a temporary, closed at the end of this statement, so the read below sees the
    // complete new text and a rewriting run compares equal.
    std::ofstream(path, std::ios::binary) << wgsl;
  }
  EXPECT_EQ(wgsl, read_file(path)) << file;
}

TEST(ShaderWgsl, GoldenPrograms) {
  struct Case {
    const char* file;
    std::string source;
    std::string name;
  };
  // The cases differ in what they make the generator lay out: a block without WHEN DRAWING,
  // numbers mixed with an image, and a fifth number. With four numbers to a vector, the fifth has
  // slot 4 and is the first one in the second vector.
  const Case cases[] = {
      {"no_parameters.wgsl", "SHADER \"Plain\"\nEND SHADER\n", "Plain"},
      {"speed_noise_amount.wgsl",
       "SHADER \"Wave\"\n  USE NUMBER speed DEFAULT 2\n  USE IMAGE noise\n  USE NUMBER amount\n"
       "  WHEN DRAWING\n    SET COLOR = SAMPLE(noise, UV) * amount + IMAGE * SIN(TIME * speed)\n"
       "  END WHEN\nEND SHADER\n",
       "Wave"},
      {"five_numbers.wgsl",
       "SHADER \"Five\"\n  USE NUMBER a\n  USE NUMBER b\n  USE NUMBER c\n  USE NUMBER d\n  USE NUMBER e\n"
       "  WHEN DRAWING\n    SET COLOR = IMAGE * e\n  END WHEN\nEND SHADER\n",
       "Five"},
      {"body.wgsl",
       "SHADER \"Body\"\n  USE IMAGE noise\n  ' a comment\n  WHEN DRAWING\n"
       "    wave = SIN(UV.x * 10 + TIME)\n    grain = RND(UV.x) - RND(SCREEN.x, SCREEN.y)\n"
       "    n = SAMPLE(noise, PX(SCREEN.x, SCREEN.y))\n    k = -(wave + grain) / 2 * n.g\n"
       "    SET COLOR = IMAGE\n    SET COLOR = RGB(UV.x, UV.y, 0.5)\n  END WHEN\nEND SHADER\n",
       "Body"},
  };
  for (const Case& c : cases) expect_golden(c.file, generate(c.source, c.name).wgsl);
}

// Programs the renderer tests draw with, and generated WGSL the GPU library must refuse
// (the renderer tests compile every file here: "broken_" ones must fail, the others succeed).
TEST(ShaderWgsl, GoldenProgramsForTheRenderer) {
  std::string thirteen = "SHADER \"Thirteen\"\n";
  // p10 to p13 get slots 9 to 12, which lie in vectors 2, 2, 2 and 3, so the one colour drawn
  // reads across a vector boundary.
  for (int i = 1; i <= 13; ++i) thirteen += "  USE NUMBER p" + std::to_string(i) + "\n";
  thirteen += "  WHEN DRAWING\n    SET COLOR = RGBA(p10, p11, p12, p13)\n  END WHEN\nEND SHADER\n";
  // As far as each limit goes: an expression of 400 operations, one nested 48 brackets deep, and
  // names WGSL keeps for itself.
  std::string chain = "1";
  // 399 operators are appended to the first operand, which makes 400 terms. That is the longest
  // sum HostileShapes shows to be accepted; 401 terms are refused.
  for (int i = 1; i < 400; ++i) chain += i % 2 ? " + loop" : " - 0.5";
  std::string nested = "loop";
  // Sixteen nested SIN calls still translate and seventeen are refused, as HostileShapes checks.
  for (int i = 0; i < 16; ++i) nested = "SIN(" + nested + ")";
  const std::string limits = "SHADER \"Limits\"\n  USE NUMBER loop\n  WHEN DRAWING\n    const = " + chain +
                             "\n    override = " + nested + "\n    SET COLOR = IMAGE * const * override\n"
                             "  END WHEN\nEND SHADER\n";
  struct Case {
    const char* file;
    std::string source;
  };
  // The "broken_" sources must parse and translate without an error here. Unknown names, repeated
  // assignments and a number used as a colour pass through the translation unchanged, and it is
  // the GPU library that has to reject them.
  const Case cases[] = {
      {"red.wgsl", body("    SET COLOR = RGB(1, 0, 0)\n")},
      {"green.wgsl", body("    SET COLOR = RGB(0, 1, 0)\n")},
      {"tint.wgsl",
       "SHADER \"Tint\"\n  USE NUMBER amount\n  WHEN DRAWING\n    SET COLOR = MIX(IMAGE, RGB(1, 0, 0), amount)\n"
       "  END WHEN\nEND SHADER\n"},
      {"thirteen_numbers.wgsl", thirteen},
      {"broken_assigns_parameter.wgsl",
       "SHADER \"s\"\n  USE NUMBER amount\n  WHEN DRAWING\n    amount = 2\n  END WHEN\nEND SHADER\n"},
      {"broken_assigns_twice.wgsl", body("    v = 1\n    v = 2\n")},
      {"broken_unknown_name.wgsl", body("    SET COLOR = IMAGE * nothing\n")},
      {"limits.wgsl", limits},
      {"broken_scalar_color.wgsl", body("    SET COLOR = 0.5\n")},
  };
  for (const Case& c : cases) expect_golden(c.file, generate(c.source).wgsl);
}

TEST(ShaderWgsl, ParameterTables) {
  const GeneratedShader g = generate(
      "SHADER \"Wave\"\n  USE NUMBER speed DEFAULT 2\n  USE IMAGE noise\n  USE NUMBER amount\n"
      "  USE COLOR tint DEFAULT RGB(1, 0, 0)\n  USE NUMBER after\n  USE IMAGE mask\nEND SHADER\n");
  // Slots count single numbers in the order of declaration. SPEED takes 0, AMOUNT 1 and TINT,
  // being a COLOR, 2 to 5, so AFTER gets 6. IMAGE parameters take no slot, and the keys are upper
  // case whatever the source wrote.
  EXPECT_EQ(g.param_slots, (std::map<std::string, std::uint64_t>{
                               {"SPEED", 0}, {"AMOUNT", 1}, {"TINT", 2}, {"AFTER", 6}}));
  // Images are numbered apart from the slots, in declaration order from binding 4.
  EXPECT_EQ(g.image_bindings, (std::map<std::string, std::uint32_t>{{"NOISE", 4}, {"MASK", 5}}));
  // Only NUMBER parameters send their default.
  EXPECT_EQ(g.defaults, (std::map<std::string, float>{{"SPEED", 2.0f}}));
  // A COLOR parameter reads the whole vector its slot lies in, whatever the alignment.
  EXPECT_NE(g.wgsl.find("    let tint = uniforms.params[0];\n"), std::string::npos);
  // Slot 6 is vector 6 / 4 = 1, component 6 % 4 = 2, which is z.
  EXPECT_NE(g.wgsl.find("    let after = uniforms.params[1].z;\n"), std::string::npos);
  EXPECT_NE(g.wgsl.find("@group(0) @binding(5) var mask_texture: texture_2d<f32>;\n"), std::string::npos);
  // A binding without a parameter is still declared, under a stock name that counts from 0:
  // bindings 4 and 5 are images 0 and 1, so 6 is image 2.
  EXPECT_NE(g.wgsl.find("@group(0) @binding(6) var user_image_2_texture"), std::string::npos);
}

// The chain cases show why the brackets matter. 1 + 2 * 3 - 4 / 5 read left to right is 3, 9, 5
// and finally 1, whereas WGSL's own precedence would give 1 + 6 - 0.8 = 6.2. In the same way 1 * 2
// + 3 * 4 is 20 here and not 14.
TEST(ShaderWgsl, TranslationRules) {
  struct Case {
    const char* body;
    // The indentation and the newline belong to the match, so whole lines are compared; a case
    // with two statements expects two lines in a row.
    const char* line;  // expected somewhere in the WGSL
  };
  // Missing arguments are not an error. The call becomes a plain value that keeps the WGSL valid:
  // VEC3(1) gives a zero vector, MIN(3) and CLAMP(1, 2) their first argument, SAMPLE without a
  // position gives IMAGE. Surplus arguments are dropped, as the third one of RND(1, 2, 3) shows.
  const Case cases[] = {
      {"SET COLOR = RGB(UV.x, UV.y, 0.5)\n", "    return vec4<f32>(UV.x, UV.y, 0.500000, 1.0);\n"},
      {"v = SIN()\n", "    var v = sin(0.0);\n"},
      {"v = RND(UV.x)\n", "    var v = fract(sin(UV.x * 78.233) * 43758.5453);\n"},
      {"v = RND(1, 2, 3)\n", "    var v = fract(sin(1.000000 * 12.9898 + 2.000000 * 78.233) * 43758.5453);\n"},
      {"v = RND()\n", "    var v = 0.0;\n"},
      {"v = RGBA(1, 2, 3)\n", "    var v = vec4<f32>(0.0, 0.0, 0.0, 1.0);\n"},
      {"v = VEC3(1)\n", "    var v = vec3<f32>(0.0, 0.0, 0.0);\n"},
      {"v = VEC2(1, 2)\n", "    var v = vec2<f32>(1.000000, 2.000000);\n"},
      {"v = NORMALIZE()\n", "    var v = normalize(vec2<f32>(1.0, 0.0));\n"},
      {"v = MIN(3)\n", "    var v = 3.000000;\n"},
      {"v = MAX()\n", "    var v = 0.0;\n"},
      {"v = CLAMP(1, 2)\n", "    var v = 1.000000;\n"},
      {"v = MIX(1, 2, 0.25)\n", "    var v = mix(1.000000, 2.000000, 0.250000);\n"},
      {"v = DOT(UV)\n", "    var v = 0.0;\n"},
      {"v = SMOOTHSTEP(0, 1)\n", "    var v = 0.0;\n"},
      {"v = SAMPLE(Noise)\n", "    var v = IMAGE;\n"},
      {"v = OWNTEXTURE()\n", "    var v = IMAGE;\n"},
      {"v = OWNTEXTURE(UV)\n", "    var v = textureSample(sprite_texture, sprite_sampler, UV);\n"},
      {"v = PX(1)\n", "    var v = vec2<f32>(0.0, 0.0);\n"},
      {"Speed = -TICK\n", "    var speed = (-TICK);\n"},
      // Operators apply left to right, without precedence; WGSL gets brackets only where it would
      // read the chain otherwise.
      {"v = SCREEN_SIZE.xy / 2 - 1\n", "    var v = SCREEN_SIZE.xy / 2.000000 - 1.000000;\n"},
      {"v = 1 + 2 * 3 - 4 / 5\n", "    var v = ((1.000000 + 2.000000) * 3.000000 - 4.000000) / 5.000000;\n"},
      {"v = 1 * 2 + 3 * 4\n", "    var v = (1.000000 * 2.000000 + 3.000000) * 4.000000;\n"},
      {"v = 1 - (2 - 3)\n", "    var v = 1.000000 - (2.000000 - 3.000000);\n"},
      {"v = 2 * (3 * 4)\n", "    var v = 2.000000 * (3.000000 * 4.000000);\n"},
      {"v = -(1 + 2)\n", "    var v = (-(1.000000 + 2.000000));\n"},
      {"v = (UV + UV).x\n", "    var v = (UV + UV).x;\n"},
      {"v = RND(UV.x + 1)\n", "    var v = fract(sin((UV.x + 1.000000) * 78.233) * 43758.5453);\n"},
      {"v = PX(1 + 2, 3)\n", "    var v = vec2<f32>((1.000000 + 2.000000) / SCREEN_SIZE.x, 3.000000 / SCREEN_SIZE.y);\n"},
      {"v = MIX(1 + 2, 3, 0.5)\n", "    var v = mix(1.000000 + 2.000000, 3.000000, 0.500000);\n"},
      // Names WGSL keeps for itself are renamed where they are set and where they are read.
      {"loop = 1\n    SET COLOR = IMAGE * loop\n", "    var loop_W = 1.000000;\n    return IMAGE * loop_W;\n"},
      {"sin = 2\n    v = SIN(sin)\n", "    var sin_W = 2.000000;\n    var v = sin(sin_W);\n"},
      {"uniforms = 1\n", "    var uniforms_W = 1.000000;\n"},
      {"noise_texture = 1\n", "    var noise_texture_W = 1.000000;\n"},
      {"cost$ = 1\n", "    var cost_S = 1.000000;\n"},
      {"loops = 1\n", "    var loops = 1.000000;\n"},
  };
  for (const Case& c : cases) {
    // Only the first line needs the indent added here; cases with a second line carry it in their
    // own text.
    const std::string wgsl = generate(body(std::string("    ") + c.body)).wgsl;
    EXPECT_NE(wgsl.find(c.line), std::string::npos) << c.body << "\n" << wgsl;
  }
}

// The deepest bracket nesting of a text.
unsigned bracket_depth(const std::string& text) {
  // Tracks the open brackets and remembers the peak: "((a)(b))" gives 2. A closing bracket at
  // depth 0 is skipped, since the unsigned count would otherwise wrap to a huge number when the
  // text is a cut-out piece.
  unsigned depth = 0, most = 0;
  for (char c : text) {
    if (c == '(') most = std::max(most, ++depth);
    if (c == ')' && depth > 0) --depth;
  }
  return most;
}

// Joins the terms with one plus sign fewer: sum_of(3) gives x = 0.001 + 0.001 + 0.001. The sum
// goes to x, which is why refusals of these cases speak of the line X = ...
std::string sum_of(int terms) {
  std::string s = "    x = 0.001";
  for (int i = 1; i < terms; ++i) s += " + 0.001";
  return s + "\n    SET COLOR = IMAGE * x\n";
}

// Shapes a game could hand the translation: each is refused before the GPU library sees it, with
// the game's shader named as the cause, or translated into WGSL the library reads; in bounded time.
TEST(ShaderWgsl, HostileShapes) {
  // Length and depth share this one message, so an expected error shows that the expression was
  // refused but not which of the two limits it hit.
  const std::string kTooDeep = "too deeply nested or too long: an expression may hold at most 400 operations "
                               "and 48 levels of brackets and calls";
  auto params = [](const char* kind, int n) {
    std::string p;
    for (int i = 0; i < n; ++i) p += std::string("  USE ") + kind + " p" + std::to_string(i) + "\n";
    return p;
  };
  auto shader = [](const std::string& uses, const std::string& lines) {
    return "SHADER \"s\"\n" + uses + "  WHEN DRAWING\n" + lines + "  END WHEN\nEND SHADER\n";
  };
  // Each round wraps the text built so far, so nested("-(", ")", 2) assigns -(-(UV.x)).
  auto nested = [](const char* open, const char* close, int depth) {
    std::string e = "UV.x";
    for (int i = 0; i < depth; ++i) e = open + e + close;
    return "    x = " + e + "\n";
  };
  std::string assignments;
  // Every line is short and sets a new name, so no expression limit applies and only the total
  // size can refuse it. A line such as "    var v1000 = UV.x * 1000.000000;" takes 36 bytes with
  // its newline, and 2000 of them exceed the 65536 bytes allowed.
  for (int i = 0; i < 2000; ++i) assignments += "    v" + std::to_string(i) + " = UV.x * " + std::to_string(i) + "\n";
  struct Case {
    const char* name;
    std::string source;
    std::string error;  // empty: translated
  };
  // Most limits are tried on both sides, the last accepted size next to the first refused one.
  // COLOR counts by numbers, not by parameters: 17 colours need 17 * 4 = 68 of the 64.
  const Case cases[] = {
      {"a sum of 301 terms", shader("", sum_of(301)), ""},
      {"a sum of 400 terms", shader("", sum_of(400)), ""},
      {"a sum of 401 terms", shader("", sum_of(401)), "its line X = ... is " + kTooDeep},
      {"a sum of 20000 terms", shader("", sum_of(20000)), "its line X = ... is " + kTooDeep},
      {"a sum nested 200 deep on the right", shader("", nested("0.5 + (", ")", 200)), "its line X = ... is " + kTooDeep},
      {"SIN nested 16 deep", shader("", nested("SIN(", ")", 16)), ""},
      {"SIN nested 17 deep", shader("", nested("SIN(", ")", 17)), "its line X = ... is " + kTooDeep},
      {"minus signs nested 30 deep", shader("", nested("-(", ")", 30)), "its line X = ... is " + kTooDeep},
      {"64 NUMBER parameters", shader(params("NUMBER", 64), ""), ""},
      {"65 NUMBER parameters", shader(params("NUMBER", 65), ""),
       "its NUMBER and COLOR parameters need 65 of the 64 numbers a shader has (a NUMBER takes one, a COLOR four)"},
      {"17 COLOR parameters", shader(params("COLOR", 17), ""),
       "its NUMBER and COLOR parameters need 68 of the 64 numbers a shader has (a NUMBER takes one, a COLOR four)"},
      {"4 IMAGE parameters", shader(params("IMAGE", 4), ""), ""},
      {"5 IMAGE parameters", shader(params("IMAGE", 5), ""), "it has 5 IMAGE parameters; a shader can use at most 4"},
      {"2000 assignments", shader("", assignments),
       "it is too long: its program for the GPU would take more than 64 KiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto program = compile(c.source, LineMap{});
    ASSERT_TRUE(program.ok()) << program.error().message;
    // Points into program, which therefore has to stay alive until the WGSL has been generated.
    const syntax::stmt::ShaderDef* def = nullptr;
    for (const syntax::Statement& st : program.value()->statements)
      if (const auto* d = st.as<syntax::stmt::ShaderDef>()) def = d;
    ASSERT_NE(def, nullptr);
    // Starts as an error so that g has a value before the lambda assigns the real result.
    Result<GeneratedShader> g = err(std::string("not run"));
    const auto t0 = std::chrono::steady_clock::now();
    const auto grew = zv::testing::peak_growth_kib([&] { g = generate_shader_wgsl(*def, "s"); });
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    // The growth is optional: where no measurement is available, the memory check is left out and
    // the others still run.
    if (grew) {
      // The unit is KiB, so the bound is 32 MiB.
      EXPECT_LT(*grew, 32u * 1024);
    }
    if (c.error.empty()) {
      ASSERT_TRUE(g.ok()) << g.error();
      EXPECT_LE(g->wgsl.size(), kMaxShaderWgslBytes);
      // Measured from fs_main on, so brackets in the text before that function do not count.
      EXPECT_LE(bracket_depth(g->wgsl.substr(g->wgsl.find("fn fs_main"))), kMaxShaderNesting + 1);
    } else {
      ASSERT_FALSE(g.ok());
      EXPECT_EQ(g.error(), c.error);
    }
  }
  // A flat chain stays flat: 301 terms without a bracket.
  const std::string wgsl = generate(shader("", sum_of(301))).wgsl;
  // Only this one line is cut out and measured. A translation that bracketed every step, as in ((a
  // + b) + c), would reach about 300 levels for 301 terms, far over the nesting limit.
  const std::size_t line = wgsl.find("    var x = ");
  ASSERT_NE(line, std::string::npos);
  EXPECT_EQ(bracket_depth(wgsl.substr(line, wgsl.find('\n', line) - line)), 0u);
}

// The GPU library's complaint names the WGSL line; the game hears which of its lines it was.
TEST(ShaderWgsl, CompileErrorsNameTheGamesLine) {
  const GeneratedShader g = generate(
      "SHADER \"s\"\n  USE NUMBER amount\n  WHEN DRAWING\n    glow = UV.x * amount\n    SET COLOR = glow\n"
      "  END WHEN\nEND SHADER\n");
  std::map<std::size_t, std::string> lines;
  std::size_t n = 1;
  // Splits the WGSL into lines numbered from 1, as the GPU library's messages count them. The text
  // has to end in a newline: the last step then lands on size() and the loop stops. Without it
  // find would return npos, npos + 1 is 0, and the walk would start over.
  for (std::size_t at = 0; at < g.wgsl.size(); at = g.wgsl.find('\n', at) + 1, ++n)
    lines[n] = g.wgsl.substr(at, g.wgsl.find('\n', at) - at);
  auto line_of = [&](const std::string& text) {
    for (const auto& [number, l] : lines)
      if (l.find(text) != std::string::npos) return number;
    // 0 means not found, which is unambiguous because the line numbers start at 1; the assertion
    // below relies on it.
    return std::size_t{0};
  };
  // Looked up by content and not written as numbers, so the test still holds when the fixed part
  // of the WGSL grows or shrinks.
  const std::size_t glow = line_of("var glow = "), result = line_of("return glow;"), amount = line_of("let amount");
  ASSERT_TRUE(glow && result && amount);
  struct Case {
    std::string error;
    std::string told;
  };
  // The line number counts both with and without text before it, and only the message between
  // "error: " and the end of that line is kept. An error on a line that comes from no line of the
  // game, or one without a position, comes back unchanged.
  const Case cases[] = {
      {"Error while parsing WGSL: :" + std::to_string(result) +
           ":12 error: cannot convert value of type 'f32' to type 'vec4<f32>'\n    return glow;\n           ^^^^\n",
       "its line SET COLOR = ... does not compile: cannot convert value of type 'f32' to type 'vec4<f32>'"},
      {":" + std::to_string(glow) + ":5 error: redeclaration of 'glow'",
       "its line GLOW = ... does not compile: redeclaration of 'glow'"},
      {":" + std::to_string(amount) + ":5 error: something", "its line USE NUMBER AMOUNT does not compile: something"},
      {":3:1 error: in the fixed part", ":3:1 error: in the fixed part"},
      {"GPU not initialized", "GPU not initialized"},
  };
  for (const Case& c : cases) EXPECT_EQ(explain_shader_error(g, c.error), c.told) << c.error;
}

TEST(ShaderWgsl, LineBreaksInTheNameStayInTheComment) {
  const std::string wgsl = generate("SHADER \"x\"\nEND SHADER\n", "evil\nfn broken(\r\nname").wgsl;
  // The header comment is followed by an empty line, so cutting at the first "\n\n" yields all of
  // it. A break left in the name would turn "fn broken(" into WGSL code. Each break character
  // becomes one space, so "\r\n" leaves two.
  EXPECT_EQ(wgsl.substr(0, wgsl.find("\n\n")), "// Shader: evil fn broken(  name");
  // The name is otherwise kept as it is.
  const std::string kept = generate("SHADER \"x\"\nEND SHADER\n", "Ünïcode 'name'").wgsl;
  EXPECT_EQ(kept.substr(0, kept.find("\n\n")), "// Shader: Ünïcode 'name'");
}

}  // namespace
}  // namespace zv::syntax
