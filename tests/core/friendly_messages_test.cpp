/*
 * Pins the exact wording players see when a program fails, for runtime, graphics, parse and import
 * errors. Raw engine text goes in and Markdown comes out: a message is rewritten into a friendly
 * body, joined with a tip and, where known, a location. Most tests are tables whose rows show
 * which rule wins when several could apply. The rules work on the raw text itself, so rewording a
 * message at its source can silently drop it to a general answer. Parse errors also need a line
 * map to turn a position in the joined source into a file and line.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/friendly_error.h"

namespace zv::core {
namespace {

// No file name is passed, so the location shows only line and column. The absent hint makes the
// composer fall back to the default tip for this message.
TEST(FriendlyCompose, DivisionByZeroFromPrintWithLocation) {
  EXPECT_EQ(
      compose_error_message("PRINT", "Division by zero", std::nullopt, 7, 3),
      "## Tivra-tan here!\n\n"
      "**Location:** line 7, column 3\n\n"
      "Whoops! You tried to divide by zero — that's a number no-no even for me!\n\n"
      "---\n\n"
      "**Tivra-tan's Tip:** Make sure the divisor isn't zero before dividing. You can check with `IF x <> 0 "
      "THEN`.\n\n"
      "Press **F1** for help\n");
}

TEST(FriendlyCompose, EmptyHintReplacesTipAndLineZeroHasNoLocation) {
  EXPECT_EQ(compose_error_message("", "boom", std::string(), 0, 9),
            "## Tivra-tan here!\n\nboom\n\n---\n\n**Tivra-tan's Tip:** \n\nPress **F1** for help\n");
}

// The message is considered before the keyword: IF with an undefined function gets the spelling
// tip, not the one about END IF. The keyword decides only for a message with no tip of its own,
// such as "x".
TEST(FriendlyCompose, TipTable) {
  const struct {
    // Matched without regard to case but as a whole: "print" gets the PRINT tip, while "PRINT
    // USING" falls through to the general one.
    const char* keyword;
    // Two rows end in "not available" and get different tips, so the audio text has to be told
    // apart from the one that advises calling SCREEN.
    const char* message;
    const char* tip;
  } cases[] = {
      {"PRINT", "Division by zero",
       "Make sure the divisor isn't zero before dividing. You can check with `IF x <> 0 THEN`."},
      {"", "Array index out of bounds: a(9)",
       "Arrays count from 0: `DIM a(10) AS INTEGER` holds `a(0)` to `a(9)`. Check that your index is within "
       "the array's declared size."},
      {"", "Bad Array index",
       "Arrays count from 0: `DIM a(10) AS INTEGER` holds `a(0)` to `a(9)`. Check that your index is within "
       "the array's declared size."},
      {"IF", "Undefined function or subroutine: 'X'",
       "Check that you've spelled the function name correctly, and that it's defined before you call it."},
      {"", "Audio not available",
       "Check that a sound device is connected and that no other program holds it, then start the game "
       "again."},
      {"", "Sprite sheet not available",
       "Most graphics commands need `SCREEN` to be called first to set up the display."},
      {"if", "x", "IF statements need matching THEN and END IF. Check your conditional structure."},
      {"Dim", "x",
       "DIM declares arrays and always names a type. Use `DIM arrayName(size) AS INTEGER` (elements 0 to "
       "size - 1) or `DIM grid(4, 3) AS INTEGER`."},
      {"for", "x", "FOR loops need matching NEXT statements. Check your loop structure."},
      {"print", "x", "PRINT displays text on the screen. Make sure you have a screen initialized first."},
      {"INPUT", "x", "INPUT waits for user input. Make sure your program flow reaches this point."},
      {"WHILE", "x", "WHILE loops need matching WEND. Make sure the loop can eventually exit."},
      {"SCREEN", "x",
       "Try `SCREEN 320, 200` for a classic resolution, or check the documentation for valid screen modes."},
      {"sprite", "x",
       "A sprite is made with `SET SPRITE n, x, y, \"image\"` before other statements can use it."},
      {"PRINT USING", "x",
       "Double-check the command syntax in the documentation, or try simplifying your code to isolate the "
       "issue."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(default_error_tip(c.keyword, c.message), c.tip) << c.keyword << " / " << c.message;
    // With no hint the composer must pick the same default tip. Including the "Press" line in the
    // search makes sure the tip ends there and is not merely the start of a longer one.
    const std::string text = compose_error_message(c.keyword, c.message, std::nullopt, 0, 0);
    EXPECT_NE(text.find(std::string("**Tivra-tan's Tip:** ") + c.tip + "\n\nPress"), std::string::npos);
  }
}

// A message that fits no rule comes back unchanged, and so does one that starts like a rule but is
// cut short: 'FOO without its closing quote is returned as it was, with no guess at the name.
TEST(FriendlyBody, RewriteRules) {
  const struct {
    // Only the two CALL rows carry a keyword, one of them in lower case; the remaining rows are
    // settled by the message alone.
    const char* keyword;
    // Pieces cut from a message are trimmed: "expected 2" with spaces around it comes out as
    // "`Add` expected 2". That row has no signature line, so the body ends by asking to
    // double-check the call instead of showing a signature.
    const char* message;
    // An empty name is still a name: Shader '' gives the usual sentence with nothing between the
    // backticks, not the unchanged message.
    const char* body;
  } cases[] = {
      {"", "Division by zero", "Whoops! You tried to divide by zero — that's a number no-no even for me!"},
      {"", "Undefined function or subroutine: 'FOO'",
       "Hmm, I can't find a function called `FOO`! Double-check the name?"},
      {"", "Undefined function or subroutine: 'FOO", "Undefined function or subroutine: 'FOO"},
      {"", "Undefined function or subroutine: '", "Undefined function or subroutine: '"},
      {"", "Wrong number of arguments for 'Add': expected 2, got 3\n  Expected signature: Add(a, b)",
       "`Add` expected 2, got 3 Here's what it expects:\n\n`Add(a, b)`"},
      {"", "Wrong number of arguments for 'Add':  expected 2 ", "`Add` expected 2 Double-check the call?"},
      {"", "Array index out of bounds: scores(11)",
       "You tried to reach `scores(11)`, but that's past the edge of the array!"},
      {"", "Cannot assign to constant 'MAX'",
       "`MAX` is a constant — I promised not to change it! Use a regular variable if you need to update it."},
      {"", "Audio not available",
       "I'd love to play sounds, but there's no sound device I can use! Sounds that only play stay "
       "silent, but loading a sound or playing a tune to its end needs one."},
      {"", "Graphics not initialized",
       "Hold on — I need a screen to draw on first! Use `SCREEN` to set one up."},
      {"", "Graphics error in SCREEN: no window: really",
       "Something went wrong while drawing (`SCREEN`)! no window: really"},
      {"", "Cannot access '.name' - variable is not initialized as an object or array",
       "I tried to look up `.name` but the variable hasn't been set up as an object yet! Try using `DIM` "
       "first."},
      {"", "Cannot access '.hp' - expected an object but got Integer",
       "I tried to look up `.hp` but this variable isn't an object — it's a different type!"},
      {"", "Cannot index with (1, 2) - variable is not initialized as an array",
       "I tried to index into this variable, but it hasn't been set up as an array yet! Try `DIM` to declare "
       "it "
       "first."},
      {"", "Cannot modify sprite 12: not owned by this player",
       "That sprite (12) belongs to another player! Change only the sprites your player owns."},
      {"call", "CALL TIMER requires a BASIC SUB, not native function: ABS",
       "I can only use a SUB you've defined for `CALL` — `ABS` is a built-in function, not a SUB!"},
      {"CALL", "Undefined SUB for CALL TIMER: Tick",
       "I can't find a SUB called `Tick` for `CALL TIMER`! Make sure it's defined before this line."},
      {"", "Event handler 'X' must be a SUB, not a native function",
       "Event handlers need to be SUBs you've defined — I can't use built-in functions for that!"},
      {"", "No SUB named 'H' found for event 'keydown'",
       "I can't find that SUB for the event handler! No SUB named 'H' found for event 'keydown'"},
      {"", "Event handler 'H' expects 2 arguments, but 1 were provided",
       "The event handler has the wrong number of parameters! Event handler 'H' expects 2 arguments, but 1 "
       "were "
       "provided"},
      {"", "Unknown screen mode 99",
       "I don't recognize that screen mode! Unknown screen mode 99 Try `SCREEN 13` for classic 320x200, or "
       "`SCREEN width, height` for custom sizes."},
      {"", "Program executed too many statements without yielding",
       "Your program has been running for a really long time without taking a breather! I need you to add a "
       "`YIELD` (or `PAUSE`, `DELAY`, etc.) inside your main loop so I can keep the screen updated."},
      {"", "Shader compilation failed for 'glow': line 3: bad",
       "I couldn't compile the shader `glow`! line 3: bad\n\nDouble-check your SHADER block syntax."},
      {"", "Shader 'wave' not found",
       "I can't find a shader called `wave`! Make sure you define it with `SHADER \"wave\" ... END SHADER` "
       "before "
       "using it."},
      {"", "Shader '' not found",
       "I can't find a shader called ``! Make sure you define it with `SHADER \"\" ... END SHADER` before "
       "using "
       "it."},
      {"", "Failed to create shader 'glow': oops",
       "I couldn't build your shader `glow`! Something in its SHADER block needs fixing.\n\nDetails: oops"},
      {"", "Something odd", "Something odd"},
  };
  // The message is printed on failure because it is what identifies the row.
  for (const auto& c : cases) EXPECT_EQ(friendly_error_body(c.keyword, c.message), c.body) << c.message;
}

// The same text is expected from wrong_argument_count_error for a function F without parameters,
// so a change to the builder's wording has to be made here and in the rewrite rule as well.
TEST(FriendlyBody, WrongArgumentCountTextFromItsBuilder) {
  // The first line carries the name and counts, the second the signature.
  EXPECT_EQ(friendly_error_body(
                "", "Wrong number of arguments for 'F': expected 0, got 1\n  Expected signature: F()"),
            "`F` expected 0, got 1 Here's what it expects:\n\n`F()`");
}

TEST(FriendlyQuotedName, Extraction) {
  EXPECT_EQ(extract_quoted_name("font 'big' not found"), "big");
  // Quotes with nothing between them give an empty name, which callers can tell from no name at
  // all.
  EXPECT_EQ(extract_quoted_name("x '' y"), "");
  // The apostrophe has no partner, so it does not open a name and the double quotes are used
  // instead.
  EXPECT_EQ(extract_quoted_name("it's \"quoted\""), "quoted");
  EXPECT_EQ(extract_quoted_name("none here"), std::nullopt);
  // A single quote cannot be closed by a double one, so two unlike quotes yield nothing.
  EXPECT_EQ(extract_quoted_name("one ' only \""), std::nullopt);
}

// Both arguments take part. SetSpriteShader with "'glow' not found" is a shader problem only
// because of the operation, while LoadFont with a shader compile text is one because of the
// message.
TEST(FriendlyGraphics, Classification) {
  const struct {
    // An operation can contain two telling words: SetSpriteShader holds both Sprite and Shader and
    // must get the shader sentence, so the shader rule has to win over the sprite rule.
    const char* operation;
    // Case does not matter, as "sHaDeR 'w' cOmPiLe" shows. A quoted name is put into the sentence
    // for fonts, images and shaders, with a nameless variant when there is none; the layer and
    // texture creation sentences leave it out.
    const char* message;
    // The last row is the fallback, which names the operation and repeats the message. The same
    // sentence is expected as the hint of raise_graphics_error, so the two wordings belong
    // together.
    const char* text;
  } cases[] = {
      {"LoadFont", "Font 'big' not found",
       "I couldn't find a font called `big`! Make sure it's loaded with `LOADFONT` first."},
      {"SETFONT", "Font not found",
       "I couldn't find that font! Make sure it's loaded with `LOADFONT` first."},
      {"X", "Failed to load font 'f': bad",
       "I had trouble loading the font `f`! The font file might be corrupted or in an unsupported format."},
      {"X", "font load error",
       "I had trouble loading that font! The file might be corrupted or in an unsupported format."},
      {"PutImage", "Texture 'hero' not found",
       "I couldn't find an image called `hero`! Make sure it's loaded with `LOADPNG` first."},
      {"LOADTEXTURE", "not found", "I couldn't find that image! Make sure it's loaded with `LOADPNG` first."},
      {"X", "Failed to create texture 'big'",
       "I ran into trouble creating a texture! The image might be too large or in an unsupported format."},
      {"X", "Shader Compile Error",
       "There's a problem with your shader! Double-check the SHADER block syntax."},
      {"LoadFont", "sHaDeR 'w' cOmPiLe",
       "There's a problem with your shader `w`! Double-check the SHADER block syntax."},
      {"SetSpriteShader", "'glow' not found",
       "I can't find a shader called `glow`! Make sure it's defined before using it."},
      {"SetLayer", "Layer 'x' not found",
       "I can't find that layer! Make sure it exists before drawing to it."},
      {"MoveSprite", "not found", "I can't find that sprite! Make sure it's enabled before using it."},
      {"X", "could not draw", "Something went wrong while rendering! could not draw"},
      {"X", "GPU lost",
       "The graphics system ran into a problem! This might be a hardware or driver issue.\n\nDetails: GPU "
       "lost"},
      {"X", "webgpu device lost",
       "The graphics system ran into a problem! This might be a hardware or driver issue.\n\nDetails: webgpu "
       "device lost"},
      {"SCREEN", "E", "Something went wrong in `SCREEN`! E"},
  };
  // Both inputs are printed on failure, since several rows share an operation or a message.
  for (const auto& c : cases)
    EXPECT_EQ(classify_graphics_error(c.operation, c.message), c.text) << c.operation << " / " << c.message;
}

LineMap two_files() {
  // The entries of one file share a single string for its name.
  auto main_file = std::make_shared<const std::string>("main.tivra");
  auto lib = std::make_shared<const std::string>("lib.tivra");
  return {{main_file, 1}, {main_file, 2}, {lib, 1}};
}

// Builds the whole expected answer around the parts that vary. The closing fence follows details
// directly, so details must end with a line break, even where the parser's text did not.
std::string parse_text(const std::string& location, const std::string& sentence, const std::string& tip,
                       const std::string& details) {
  std::string s = "## Tivra-tan here!\n\n";
  // Without a location its blank line goes too, leaving the sentence right below the heading.
  if (!location.empty()) s += location + "\n\n";
  s += sentence + "\n\n---\n\n**Tivra-tan's Tip:** " + tip +
       "\n\nPress **F1** for help\n\n<details>\n<summary>Details</summary>\n\n```\n" + details +
       "```\n\n</details>\n";
  return s;
}

TEST(FriendlyParse, LocationFromLineMap) {
  const std::string err = " --> 3:5\n  |\n3 | x = \n  |     ^---\n  |\n  = expected expression";
  EXPECT_EQ(
      friendly_parse_error(err, two_files()),
      parse_text("**Location:** `lib.tivra` line 1, column 5", "I was expecting a value or expression here.",
                 "This could be a number, string, variable, or calculation.",
                 " --> 3:5\n  |\n3 | x = \n  |     ^---\n  |\n  = expected expression\n"));
  LineMap map2 = two_files();
  map2.resize(2);
  // Past the last line of the map: the end of the last file, named.
  EXPECT_EQ(friendly_parse_error(err, map2),
            parse_text("**Location:** `main.tivra` line 2, at the end of the file",
                       "I was expecting a value or expression here.",
                       "This could be a number, string, variable, or calculation.",
                       " --> 3:5\n  |\n3 | x = \n  |     ^---\n  |\n  = expected expression\n"));
}

TEST(FriendlyParse, ABlockLeftOpenAtTheEndNamesTheFileAndItsLastLine) {
  // The parser stops on the line after the last one, wanting another statement of the open block.
  const std::string err = " --> 4:1\n  |\n4 | \n  | ^---\n  |\n  = expected statement";
  const std::string text = friendly_parse_error(err, two_files());
  EXPECT_NE(text.find("**Location:** `lib.tivra` line 1, at the end of the file\n\n"
                      "The file ended while a block was still open.\n"),
            std::string::npos)
      << text;
  // The tip has to show block pairs, since the parser's text does not tell which block was left
  // open.
  EXPECT_NE(text.find("`FOR` ... `NEXT`"), std::string::npos) << text;
  // Inside the file the same expectation keeps its own sentence.
  EXPECT_NE(
      friendly_parse_error(" --> 3:1\n  = expected statement", two_files())
          .find("**Location:** `lib.tivra` line 1, column 1\n\nI don't recognize this as a valid statement."),
      std::string::npos);
}

// The order of the rules shows in "expression or statement", which gets the statement sentence
// although it names an expression too. A missing expectation and an unknown one such as other_rule
// share the general answer.
TEST(FriendlyParse, ExpectationRows) {
  const struct {
    const char* expectation;  // nullptr: no expectation line
    const char* sentence;
    const char* tip;
  } cases[] = {
      {nullptr, "I got confused by the syntax here.",
       "Double-check the spelling and structure of this line."},
      {"EOI", "There's something unexpected at the end of this line.",
       "Check for extra characters or missing line breaks."},
      {"expression", "I was expecting a value or expression here.",
       "This could be a number, string, variable, or calculation."},
      {"expression or statement", "I don't recognize this as a valid statement.",
       "Check the spelling and make sure you're using a supported command."},
      {"ident", "I need a name (variable, function, etc.) here.",
       "Names must start with a letter and can contain letters, numbers, and underscores."},
      {"number", "I was expecting a number here.", "Try a whole number like `42` or a decimal like `3.14`."},
      {"behavior_command", "I was expecting a comma here to separate values.",
       "Check that your arguments are separated by commas."},
      {"a, b, or c", "I was expecting a comma here to separate values.",
       "Check that your arguments are separated by commas."},
      {"other_rule", "I got confused by the syntax here.",
       "Double-check the spelling and structure of this line."},
  };
  for (const auto& c : cases) {
    // The line ends in a carriage return and a line break, while the expected details below hold
    // the line break alone, so the carriage return must be dropped.
    std::string err = "--> 0:1\r\n";
    std::string details = "--> 0:1\n";
    // The first row adds no expectation line at all, which is a different input from an
    // expectation that matches no rule.
    if (c.expectation) {
      err += std::string("= expected ") + c.expectation + "\n";
      details += std::string("= expected ") + c.expectation + "\n";
    }
    // Line 0 gives no location.
    EXPECT_EQ(friendly_parse_error(err, {}), parse_text("", c.sentence, c.tip, details))
        << (c.expectation ? c.expectation : "(none)");
  }
}

TEST(FriendlyParse, PositionLineVariants) {
  // With an empty map there is no file to name and no end to run past, so the parser's own line
  // number is shown as it stands.
  const LineMap none;
  // A '+' sign is accepted; the column piece is taken as it is.
  EXPECT_NE(friendly_parse_error("--> +4:7", none).find("**Location:** line 4, column 7\n\n"),
            std::string::npos);
  // A number too large for 64 bits gives no location.
  EXPECT_EQ(friendly_parse_error("--> 99999999999999999999:1", none).find("**Location:**"),
            std::string::npos);
  // No colon: no location.
  EXPECT_EQ(friendly_parse_error("--> 4", none).find("**Location:**"), std::string::npos);
  // A later position line replaces an earlier one.
  EXPECT_NE(friendly_parse_error("--> 1:1\n--> 2:8\n", none).find("**Location:** line 2, column 8\n"),
            std::string::npos);
}

// For "Cannot read" the reason after the colon decides: "No such file" becomes a question about
// the path, while any other reason in the table is repeated after the file name. The not-found and
// circular errors keep the full original text in brackets, so the names tried and the import chain
// are not lost.
TEST(FriendlyImport, Rows) {
  const struct {
    // The last row is the fallback: it mentions IMPORT syntax but does not match the
    // quoted-filename rule, so the whole text is appended to a general sentence.
    const char* error;
    const char* text;
  } cases[] = {
      {"Cannot read 'a.bas': No such file", "I can't find the file `a.bas` — is the path right?"},
      {"Cannot read 'main.tivra': not a regular file", "I can't use the file `main.tivra`: not a regular file."},
      {"Cannot read 'lib.bas': the file is larger than 16 MiB",
       "I can't use the file `lib.bas`: the file is larger than 16 MiB."},
      {"Import file not found: lib (tried lib.bas)",
       "I can't find that file — is the path right? (Import file not found: lib (tried lib.bas))"},
      {"Circular import detected: a.bas -> b.bas",
       "Uh oh, there's a circular import loop! That would go on forever. (Circular import detected: a.bas -> "
       "b.bas)"},
      {"#IMPORT requires a quoted filename: IMPORT x",
       "The `IMPORT` line doesn't look right — it should be: `IMPORT \"filename\"`"},
      {"Invalid IMPORT syntax: x", "Something went wrong loading the file: Invalid IMPORT syntax: x"},
  };
  for (const auto& c : cases) EXPECT_EQ(friendly_import_error(c.error), c.text) << c.error;
}

}  // namespace
}  // namespace zv::core
