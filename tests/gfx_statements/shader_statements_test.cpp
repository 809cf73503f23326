// SHADER and SET SPRITE ... SHADER: what reaches the engine, and how its refusals reach the game.
#include <gtest/gtest.h>

#include <algorithm>

#include "graphics_program.h"

namespace zv::gfx_statements::testing {
namespace {

using gfx::GfxCommand;
using gfx::GfxEvent;

// Adds nothing to GraphicsProgramTest; it gives these tests a suite name of their own.
class ShaderStatements : public GraphicsProgramTest {};

// Accepts whatever command it is handed, so a run that uses it shows what a program sends when the
// engine refuses nothing.
GfxEvent ack(const GfxCommand&) { return GfxEvent(GfxEvent::Ack{}); }

GfxEvent error_event(std::string message) {
  GfxEvent::Error e;
  e.message = std::move(message);
  return GfxEvent(std::move(e));
}

// Copies the requests of kind T in the order they were sent and skips the other kinds, so the size
// of the result is the number of such requests.
template <typename T>
std::vector<T> requested(const GraphicsRun& r) {
  std::vector<T> out;
  for (const auto& c : r.requests)
    if (const T* t = std::get_if<T>(&c.v)) out.push_back(*t);
  return out;
}

TEST_F(ShaderStatements, ShaderSendsItsProgramAndTables) {
  // The name is built from two strings, so it has to be evaluated when the statement runs. The
  // image sits between the two numbers to show that it takes no number slot.
  const auto r = run(
      "n$ = \"Wa\" + \"ve\"\n"
      "SHADER n$\n  USE NUMBER speed DEFAULT 2\n  USE IMAGE noise\n  USE NUMBER amount\nEND SHADER\n",
      {}, ack);
  ASSERT_TRUE(r.errors.empty()) << r.errors[0].dump();
  const auto sent = requested<GfxCommand::CreateShader>(r);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].name, "Wave");
  // rfind with start position 0 can match only at the very beginning, which makes this a prefix
  // test.
  EXPECT_EQ(sent[0].wgsl.rfind("// Shader: Wave\n\n", 0), 0u);
  // Keys are upper-cased and numbers are counted apart from images: amount gets slot 1 although
  // noise is declared before it.
  EXPECT_EQ(sent[0].param_slots, (std::map<std::string, std::uint64_t>{{"SPEED", 0}, {"AMOUNT", 1}}));
  EXPECT_EQ(sent[0].image_bindings, (std::map<std::string, std::uint32_t>{{"NOISE", 4}}));
  // amount has no DEFAULT, so it is absent from the table rather than present as 0.
  EXPECT_EQ(sent[0].defaults, (std::map<std::string, float>{{"SPEED", 2.0f}}));
}

// A refused shader ends the program with one error that names the shader once and points at the
// game's SHADER block: the line the GPU library's complaint is about, or the limit it breaks, which
// is checked before the engine is asked.
TEST_F(ShaderStatements, ARefusedShaderEndsTheProgramWithTheShaderError) {
  // The engine's refusal of a program whose second assignment to v the GPU library points at.
  auto refuse = [](const GfxCommand& c) {
    std::string where;
    if (const auto* cs = c.get<GfxCommand::CreateShader>()) {
      // If there is no "var v = " at all, the inner find gives npos, npos + 1 wraps to 0, and the
      // outer search again finds nothing. The position is then left out of the message.
      const std::size_t second = cs->wgsl.find("var v = ", cs->wgsl.find("var v = ") + 1);
      // The line is the number of newlines before the match plus one. Column 5 is where a
      // statement starts after an indent of four spaces.
      if (second != std::string::npos)
        where = ":" + std::to_string(std::count(cs->wgsl.begin(), cs->wgsl.begin() + second, '\n') + 1) + ":5 ";
    }
    return error_event("Failed to create shader 'Bad': " + where + "error: redeclaration of 'v'");
  };
  // Five images, i0 to i4, are one more than the limit of four.
  std::string five_images;
  for (int i = 0; i < 5; ++i) five_images += "  USE IMAGE i" + std::to_string(i) + "\n";
  struct Case {
    std::string source;
    std::string message;
    std::size_t requests;
  };
  // Without a position the complaint passes through unchanged. With one, it is traced back to the
  // assignment that produced the WGSL line and the game's own wording is quoted. The third case is
  // never put to the engine.
  const Case cases[] = {
      {"SHADER \"Bad\"\nEND SHADER\n", "Failed to create shader 'Bad': error: redeclaration of 'v'", 1},
      {"SHADER \"Bad\"\n  WHEN DRAWING\n    v = 1\n    v = 2\n  END WHEN\nEND SHADER\n",
       "Failed to create shader 'Bad': its line V = ... does not compile: redeclaration of 'v'", 1},
      {"SHADER \"Bad\"\n" + five_images + "END SHADER\n",
       "Failed to create shader 'Bad': it has 5 IMAGE parameters; a shader can use at most 4", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    // The PRINT is there to show that the program stops: the printed text must stay empty.
    const auto r = run(c.source + "PRINT \"after\"\n", {}, refuse);
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0]["keyword"], "SHADER");
    EXPECT_EQ(r.errors[0]["message"], c.message);
    EXPECT_EQ(r.errors[0]["line"], 1);
    EXPECT_EQ(r.errors[0]["hint"],
              "Check this SHADER block: names must be declared with USE or set before they are used, and SET "
              "COLOR needs a colour such as RGB(1, 0, 0).");
    // The friendly text points at the game's shader and its line.
    const std::string friendly = r.errors[0]["friendly_message"];
    EXPECT_NE(friendly.find("line 1,"), std::string::npos) << friendly;
    EXPECT_NE(friendly.find("I couldn't build your shader `Bad`! Something in its SHADER block needs fixing."),
              std::string::npos)
        << friendly;
    EXPECT_EQ(requested<GfxCommand::CreateShader>(r).size(), c.requests);
    EXPECT_EQ(r.printed, "");
  }
}

TEST_F(ShaderStatements, SetSpriteShaderSendsItsParametersAndImages) {
  // 65539 wraps to 16 bits as 3. A parameter given twice keeps its last value, and the type of
  // that value picks the table: @both ends as a string, so it is found among the images and not
  // among the numbers.
  const auto r = run(
      "SET SPRITE 65539 SHADER \"Wave\", @tex = \"noise\", @amp = 2, @amp = 3, @both = 1, @both = \"img\"\n"
      "SET SPRITE 3 SHADER NONE\n",
      {}, ack);
  ASSERT_TRUE(r.errors.empty()) << r.errors[0].dump();
  const auto sent = requested<GfxCommand::SetSpriteShader>(r);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].id, 3);
  EXPECT_EQ(sent[0].shader, std::optional<std::string>("Wave"));
  EXPECT_EQ(sent[0].params, (std::map<std::string, float>{{"AMP", 3.0f}}));
  EXPECT_EQ(sent[0].image_params, (std::map<std::string, std::string>{{"TEX", "noise"}, {"BOTH", "img"}}));
  EXPECT_EQ(sent[1].id, 3);
  // SHADER NONE still sends a command; the absent name is what takes the shader off.
  EXPECT_FALSE(sent[1].shader);
  EXPECT_TRUE(sent[1].params.empty() && sent[1].image_params.empty());
}

TEST_F(ShaderStatements, SetSpriteShaderErrors) {
  struct Case {
    std::string engine_says;
    std::string message;
    // No value here means the error must lack the hint key altogether, not hold an empty one.
    std::optional<std::string> hint;
  };
  const Case cases[] = {
      {"Shader 'Wave' not found", "Shader 'Wave' not found",
       "Define a shader first with: SHADER \"Name\" ... END SHADER"},
      // A missing image is reported as the shader not being found.
      {"Image 'noise' not found for shader parameter 'TEX'", "Shader 'Wave' not found",
       "Define a shader first with: SHADER \"Name\" ... END SHADER"},
      {"GPU not initialized", "GPU not initialized", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto r = run("SET SPRITE 1 SHADER \"Wave\", @tex = \"noise\"\nPRINT \"after\"\n", {},
                       [&](const GfxCommand&) { return error_event(c.engine_says); });
    ASSERT_EQ(r.errors.size(), 1u) << c.engine_says;
    EXPECT_EQ(r.errors[0]["keyword"], "SET SPRITE SHADER");
    EXPECT_EQ(r.errors[0]["message"], c.message);
    if (c.hint)
      EXPECT_EQ(r.errors[0]["hint"], *c.hint);
    else
      EXPECT_FALSE(r.errors[0].contains("hint")) << r.errors[0].dump();
    EXPECT_EQ(r.printed, "");
  }
}

}  // namespace
}  // namespace zv::gfx_statements::testing
