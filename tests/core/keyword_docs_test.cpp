/*
 * Checks the keyword help from three sides: the text rendered for a record, the lookup that finds
 * a record by keyword, and the table that holds the records. A keyword goes through keyword_doc,
 * which gives a pointer to a record or null, and the record then goes through render_keyword_doc
 * to become Markdown. The upper-casing that decides which keywords match is also tested by itself.
 * The tests share no changing state, so they can run in any order.
 */
#include "core/keyword_docs.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace zv::core {
namespace {

struct RenderCase {
  // Given to keyword_doc as written, in any letter case; the heading in the expected text is upper
  // case all the same.
  const char* lookup;
  // The whole rendering, compared character for character, so a changed blank line or final
  // newline fails the case.
  const char* expected;
};

// Neighbouring literals join with nothing between them, so only a written \n breaks a line. An
// empty line counts towards the four example lines: SUB shows its three code lines and the empty
// one after END SUB, then "...".
const RenderCase kRenderCases[] = {
    {"print",
     "**PRINT** — Outputs text to the console. Comma separates with tab, semicolon suppresses newline.\n"
     "\n**How to write it:**\n\n```\nPRINT [expression] [, expression ...] [;]\n```\n"
     "\n**What it needs:**\n\n- expression - Value to print (string, number, or variable)\n"
     "\n**Try something like:**\n\n```\nPRINT \"Hello, World!\"\n```\n"},
    // Five example lines: four shown, then "...".
    {"sub",
     "**SUB** — Defines a subroutine that can be called with CALL. Parameters default to BYREF (pass by "
     "reference).\n"
     "\n**How to write it:**\n\n```\nSUB name([parameters])\n  statements\nEND SUB\n```\n"
     "\n**What it needs:**\n\n- name - Subroutine name\n- parameters - Optional parameters (use BYVAL for "
     "pass-by-value)\n"
     "\n**Try something like:**\n\n```\nSUB PrintMessage(msg AS STRING)\n  PRINT msg\nEND SUB\n\n...\n```\n"},
    {"Function",
     "**FUNCTION** — Defines a function that returns a value. Assign to function name to set return value.\n"
     "\n**How to write it:**\n\n```\nFUNCTION name([parameters]) [AS datatype]\n  statements\n  name = "
     "return_value\nEND FUNCTION\n```\n"
     "\n**What it needs:**\n\n- name - Function name (also used as return variable)\n- parameters - Optional "
     "parameters\n- datatype - Return type (INTEGER, STRING, etc.)\n"
     "\n**Try something like:**\n\n```\nFUNCTION Add(a AS INTEGER, b AS INTEGER) AS INTEGER\n  Add = a + "
     "b\nEND "
     "FUNCTION\n\n...\n```\n"},
    // Exactly four example lines: no "...".
    {"OPEN DATA",
     "**OPEN DATA** — Opens a named DATA block for sequential reading.\n"
     "\n**How to write it:**\n\n```\nOPEN DATA \"blockname\" AS #filenumber\n```\n"
     "\n**What it needs:**\n\n- blockname - Name of the DATA block to open\n- filenumber - File handle "
     "(1-255) "
     "for reading\n"
     "\n**Try something like:**\n\n```\nOPEN DATA \"colors\" AS #1\nREAD #1, r, g, b\nCLOSE #1\n```\n"},
    {"set sprite",
     "**SET SPRITE** — Configures a hardware sprite with position, texture, and optional modifiers.\n"
     "\n**How to write it:**\n\n```\nSET SPRITE id, x, y, texture$ [, frame] [ALPHA(a)] [SCALE(sx, sy)] "
     "[SCALETO(w, h)] [ROTATE(angle)] [LAYER n] [ZORDER z]\n```\n"
     "\n**What it needs:**\n\n- id - Sprite ID (0-255)\n- x, y - Position coordinates\n- texture$ - Name of "
     "the "
     "loaded texture\n- frame - Optional frame number for spritesheets (the first is 1)\n- ALPHA(a) - Transparency "
     "(0.0 = invisible, 1.0 = opaque)\n- SCALE(sx, sy) - Scale factors (1.0 = original, 2.0 = double)\n"
     "- SCALETO(w, h) - Scale to target pixel dimensions\n- ROTATE(angle) - Rotation in degrees\n- LAYER n - Layer number for "
     "rendering order\n- ZORDER z - Z-order within layer\n"
     "\n**Try something like:**\n\n```\nSET SPRITE 0, 100, 100, \"player\", 1\n```\n"},
    // Multi-line syntax; two examples, only the first shown.
    {"IF",
     "**IF** — Executes different code blocks based on conditions.\n"
     "\n**How to write it:**\n\n```\nIF condition THEN\n  statements\n[ELSEIF condition THEN\n  "
     "statements]\n[ELSE\n"
     "  statements]\nEND IF\n```\n"
     "\n**What it needs:**\n\n- condition - Expression that evaluates to true (non-zero) or false (zero)\n"
     "\n**Try something like:**\n\n```\nIF x > 10 THEN\n  PRINT \"Large\"\nEND IF\n```\n"},
};

TEST(KeywordDocs, RendersWholeRecords) {
  for (const RenderCase& c : kRenderCases) {
    const KeywordDoc* doc = keyword_doc(c.lookup);
    // Must be an ASSERT: the next line dereferences doc. A missing record therefore ends the test
    // and leaves the later cases unchecked.
    ASSERT_NE(doc, nullptr) << c.lookup;
    EXPECT_EQ(render_keyword_doc(*doc), c.expected) << c.lookup;
  }
}

// The whole keyword has to match: neither a longer phrase nor a part of SET SPRITE finds it, and
// spaces at the ends are not trimmed.
TEST(KeywordDocs, LookupIsExactAfterUpperCasing) {
  const struct {
    const char* keyword;
    const char* found;  // nullptr: nothing
  } cases[] = {
      {"PRINT", "PRINT"},
      {"pRiNt", "PRINT"},
      {"set sprite", "SET SPRITE"},
      {"SET SPRITE SHADER", nullptr},
      {"SPRITE", nullptr},
      {"", nullptr},
      {" PRINT", nullptr},
      {"PRINT ", nullptr},
      {"LET", nullptr},
      {"AS", nullptr},
      {"LOOP", nullptr},
      {"NEXT", nullptr},
      {"d\xC4\xB1m", "DIM"},  // dotless i upper-cases to I
  };
  for (const auto& c : cases) {
    const KeywordDoc* doc = keyword_doc(c.keyword);
    // Null marks a keyword that must find nothing, so it is handled before found is compared as
    // text.
    if (c.found == nullptr) {
      EXPECT_EQ(doc, nullptr) << c.keyword;
    } else {
      ASSERT_NE(doc, nullptr) << c.keyword;
      EXPECT_EQ(doc->name, c.found);
    }
  }
}

TEST(KeywordDocs, TableHasTheTwentyEightRecordsInCategories) {
  const auto& docs = all_keyword_docs();
  // Stops here on a wrong size, so front() and back() below are not called on an empty table.
  ASSERT_EQ(docs.size(), 28u);
  std::map<std::string, int> per_category;
  std::set<std::string> names;
  for (const auto& d : docs) {
    ++per_category[std::string(d.category)];
    names.insert(std::string(d.name));
    // Lookup upper-cases the keyword first, so a name stored with a small letter could not be
    // found.
    EXPECT_EQ(upper_case(d.name), d.name);
  }
  // The set drops duplicates, so 28 names from 28 records means that no name occurs twice.
  EXPECT_EQ(names.size(), 28u);
  // The five counts add up to 28 (3 + 7 + 4 + 11 + 3), which leaves no record for another
  // category. A category missing from the map reads as 0 and fails.
  EXPECT_EQ(per_category["Variables"], 3);
  EXPECT_EQ(per_category["Control Flow"], 7);
  EXPECT_EQ(per_category["I/O"], 4);  // PRINT, INPUT, KEYDOWN, MOUSEDOWN
  EXPECT_EQ(per_category["Graphics"], 11);
  EXPECT_EQ(per_category["Data"], 3);
  EXPECT_EQ(docs.front().name, "DIM");
  EXPECT_EQ(docs.back().name, "READ");
}

TEST(KeywordDocs, UpperCaseIsFullUnicode) {
  // The literal is split because e is a hex digit and would otherwise be read as part of the \x9F
  // escape. The sharp s becomes SS, so six letters turn into seven.
  EXPECT_EQ(upper_case("stra\xC3\x9F"
                       "e"),
            "STRASSE");
  EXPECT_EQ(upper_case("abc XYZ 1"), "ABC XYZ 1");
}

}  // namespace
}  // namespace zv::core
