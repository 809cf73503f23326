// The WGSL text and parameter tables generated from SHADER blocks, checked against golden files
// (ZV_UPDATE_GOLDEN=1 rewrites them) and against single lines for the translation rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "gfx_statements/shader_wgsl.h"
#include "interpreter/headless.h"

namespace zv::gfx_statements {
namespace {

// Built from the source directory given at compile time, so the tests find the files from whatever
// directory they are run in.
const std::filesystem::path kGolden = std::filesystem::path(ZV_SOURCE_DIR) / "tests/gfx_statements/golden";

// Parses a program holding one SHADER block and generates its WGSL under the given name.
GeneratedShader generate(const std::string& source, const std::string& name = "s") {
  auto program = interpreter::load_program(source, "main.bas");
  // Google Test's fatal assertions need a function that returns void, so a bad program is recorded
  // as a failure and an empty shader is returned; the caller's own checks then fail too.
  if (!program.ok()) {
    ADD_FAILURE() << program.error();
    return {};
  }
  // The first SHADER block among the program's top-level statements is used. The WGSL name comes
  // from the argument, not from the name in the source.
  for (const syntax::Statement& st : program.value()->statements)
    if (const auto* def = st.as<syntax::stmt::ShaderDef>()) return generate_shader_wgsl(*def, name);
  ADD_FAILURE() << "no SHADER block";
  return {};
}

// Puts the lines inside a WHEN DRAWING block. They must bring their own indent and end with a
// newline, or END WHEN would join the last of them.
std::string body(const std::string& lines) {
  return "SHADER \"s\"\n  WHEN DRAWING\n" + lines + "  END WHEN\nEND SHADER\n";
}

// Binary mode keeps line endings as they are, so the comparison is byte for byte. A missing file
// reads as an empty string, which fails against any generated text.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void expect_golden(const std::string& file, const std::string& wgsl) {
  const auto path = kGolden / file;
  // Only the exact value "1" rewrites. The temporary stream is closed at the end of its statement,
  // so the read below already sees the new text and the test passes in an update run.
  if (const char* up = std::getenv("ZV_UPDATE_GOLDEN"); up && std::string(up) == "1") {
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
  // Five numbers are one more than a four-part vector holds, so e, slot 4, has to be read from the
  // second vector. The last program mixes a comment, member access, nested calls, a unary minus
  // and two SET COLOR lines.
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
  // The parameters p10 to p13 have slots 9 to 12. With four slots to a vector that is parts y, z
  // and w of params[2] and then x of params[3], so the colour is read across a vector border.
  std::string thirteen = "SHADER \"Thirteen\"\n";
  for (int i = 1; i <= 13; ++i) thirteen += "  USE NUMBER p" + std::to_string(i) + "\n";
  thirteen += "  WHEN DRAWING\n    SET COLOR = RGBA(p10, p11, p12, p13)\n  END WHEN\nEND SHADER\n";
  // Samples the fifth image, one past the four a shader may use. The generator is called directly
  // here, without the SHADER statement that checks the limit.
  std::string five_images = "SHADER \"FiveImages\"\n";
  for (int i = 1; i <= 5; ++i) five_images += "  USE IMAGE i" + std::to_string(i) + "\n";
  five_images += "  WHEN DRAWING\n    SET COLOR = SAMPLE(i5, UV)\n  END WHEN\nEND SHADER\n";
  struct Case {
    const char* file;
    std::string source;
  };
  // The broken programs each break one WGSL rule: assigning to a parameter, declaring the same
  // variable twice in one scope, using an image beyond the limit, and giving a plain number as the
  // colour.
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
      {"broken_fifth_image.wgsl", five_images},
      {"broken_scalar_color.wgsl", body("    SET COLOR = 0.5\n")},
  };
  for (const Case& c : cases) expect_golden(c.file, generate(c.source).wgsl);
}

TEST(ShaderWgsl, ParameterTables) {
  const GeneratedShader g = generate(
      "SHADER \"Wave\"\n  USE NUMBER speed DEFAULT 2\n  USE IMAGE noise\n  USE NUMBER amount\n"
      "  USE COLOR tint DEFAULT RGB(1, 0, 0)\n  USE NUMBER after\n  USE IMAGE mask\nEND SHADER\n");
  // A COLOR takes four slots: tint holds 2 to 5, so after starts at 6. The images between them use
  // none.
  EXPECT_EQ(g.param_slots, (std::map<std::string, std::uint64_t>{
                               {"SPEED", 0}, {"AMOUNT", 1}, {"TINT", 2}, {"AFTER", 6}}));
  // Images are bound in order of declaration, counting from 4.
  EXPECT_EQ(g.image_bindings, (std::map<std::string, std::uint32_t>{{"NOISE", 4}, {"MASK", 5}}));
  // Only NUMBER parameters send their default.
  EXPECT_EQ(g.defaults, (std::map<std::string, float>{{"SPEED", 2.0f}}));
  // A COLOR parameter reads the whole vector its slot lies in, whatever the alignment.
  EXPECT_NE(g.wgsl.find("    let tint = uniforms.params[0];\n"), std::string::npos);
  // Slot 6 is vector 6 / 4 = 1 and part 6 % 4 = 2, which is z.
  EXPECT_NE(g.wgsl.find("    let after = uniforms.params[1].z;\n"), std::string::npos);
  EXPECT_NE(g.wgsl.find("@group(0) @binding(5) var mask_texture: texture_2d<f32>;\n"), std::string::npos);
  // A texture is declared for an unused image place too, named by its index from 0: the third
  // place is index 2, at binding 4 + 2 = 6.
  EXPECT_NE(g.wgsl.find("@group(0) @binding(6) var user_image_2_texture"), std::string::npos);
}

TEST(ShaderWgsl, TranslationRules) {
  struct Case {
    const char* body;
    const char* line;  // expected somewhere in the WGSL
  };
  // A call with too few arguments becomes a neutral value or its first argument instead of an
  // error, and RND ignores arguments past the second. Number literals are written with six
  // decimals, variable names in lower case, and each operation gets its own brackets so the order
  // of evaluation survives.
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
      {"v = SCREEN_SIZE.xy / 2 - 1\n", "    var v = ((SCREEN_SIZE.xy / 2.000000) - 1.000000);\n"},
  };
  for (const Case& c : cases) {
    // The four spaces come from here, while the newline that body() needs is part of each case.
    const std::string wgsl = generate(body(std::string("    ") + c.body)).wgsl;
    // The expected text ends in ";" and a newline, so a longer expression that merely starts the
    // same does not match.
    EXPECT_NE(wgsl.find(c.line), std::string::npos) << c.body << "\n" << wgsl;
  }
}

TEST(ShaderWgsl, LineBreaksInTheNameStayInTheComment) {
  // Each break character becomes one space, so "\r\n" leaves two. An unreplaced break would end
  // the WGSL comment, and "fn broken(" would become code.
  const std::string wgsl = generate("SHADER \"x\"\nEND SHADER\n", "evil\nfn broken(\r\nname").wgsl;
  EXPECT_EQ(wgsl.substr(0, wgsl.find("\n\n")), "// Shader: evil fn broken(  name");
  // The name is otherwise kept as it is.
  const std::string kept = generate("SHADER \"x\"\nEND SHADER\n", "Ünïcode 'name'").wgsl;
  EXPECT_EQ(kept.substr(0, kept.find("\n\n")), "// Shader: Ünïcode 'name'");
}

}  // namespace
}  // namespace zv::gfx_statements
