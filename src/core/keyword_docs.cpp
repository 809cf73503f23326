/*
 * Holds the help entries for the language's keywords and turns an entry into markdown text. A
 * lookup upper-cases the asked-for keyword and searches an index that maps names to pointers into
 * the entry table; the entry it finds can then be handed to the renderer. The table and the index
 * are function-local statics, built on first use and constant afterwards, so the pointers handed
 * out stay good until the program shuts down. The index asks for the table while it is being
 * built, so callers need no set-up call and no particular order.
 */
#include "core/keyword_docs.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <map>

namespace zv::core {

// Gives the one shared table by reference. The index keeps pointers to its elements and views of
// their names, so the table has to stay a constant static: returning a copy, or adding entries
// later, would leave those pointers dangling once the vector moved or died.
const std::vector<KeywordDoc>& all_keyword_docs() {
  // Values are matched to the fields by position: name, group, syntax, description, parameters,
  // examples, related keywords. Write a name in capitals with single spaces between its words
  // ("SET SPRITE"), because the lookup compares it with upper-cased text and an entry named "Set
  // Sprite" could not be found. Put the most useful example first and keep it to four lines, since
  // the renderer shows no other example and cuts it there. A related keyword need not have an
  // entry: DIM lists LET, for which the lookup gives null.
  static const std::vector<KeywordDoc> docs = {
      {"DIM",
       "Variables",
       "DIM variable AS datatype\nDIM variable(size) AS datatype\nDIM variable AS customtype",
       "Declares variables and allocates memory. Supports basic types, arrays, custom types, and Objects.",
       {"variable - Variable name",
        "datatype - INTEGER, LONG, SINGLE, DOUBLE, STRING, Object, or custom type name",
        "size - Array size (creates elements 0 to size - 1)"},
       {"DIM name AS STRING", "DIM scores(10) AS INTEGER", "DIM player AS PlayerType"},
       {"LET", "CONST", "REDIM", "AS"}},
      {"CONST",
       "Variables",
       "CONST name = value",
       "Defines a constant that cannot be changed during execution.",
       {"name - Constant name", "value - Constant value (number or string)"},
       {"CONST GRAVITY = 9.81", "CONST MAX_PLAYERS = 4", "CONST GAME_TITLE$ = \"My Game\""},
       {"DIM", "LET"}},
      {"REDIM",
       "Variables",
       "REDIM array_name(dimensions) AS datatype",
       "Redimensions an existing array.",
       {"array_name - Name of existing array", "dimensions - New array dimensions",
        "datatype - Element type"},
       {"DIM numbers(10) AS INTEGER\nREDIM numbers(20) AS INTEGER"},
       {"DIM"}},
      {"IF",
       "Control Flow",
       "IF condition THEN\n  statements\n[ELSEIF condition THEN\n  statements]\n[ELSE\n  statements]\nEND IF",
       "Executes different code blocks based on conditions.",
       {"condition - Expression that evaluates to true (non-zero) or false (zero)"},
       {"IF x > 10 THEN\n  PRINT \"Large\"\nEND IF",
        "IF score >= 90 THEN\n  PRINT \"A\"\nELSEIF score >= 80 THEN\n  PRINT \"B\"\nELSE\n  PRINT "
        "\"C\"\nEND IF"},
       {"ELSEIF", "ELSE", "END IF", "SELECT CASE"}},
      {"FOR",
       "Control Flow",
       "FOR variable = start TO end [STEP increment]\n  statements\nNEXT [variable]",
       "Repeats a block of code a specific number of times.",
       {"variable - Loop counter variable", "start - Initial value",
        "end - Final value (loop runs while counter <= end)",
        "increment - Step amount (default: 1, can be negative)"},
       {"FOR i = 1 TO 10\n  PRINT i\nNEXT", "FOR x = 10 TO 0 STEP -1\n  PRINT x\nNEXT"},
       {"NEXT", "EXIT FOR", "WHILE", "DO"}},
      {"WHILE",
       "Control Flow",
       "WHILE condition\n  statements\nWEND",
       "Repeats code while a condition remains true.",
       {"condition - Expression to test each iteration"},
       {"WHILE x < 100\n  x = x * 2\nWEND"},
       {"WEND", "EXIT WHILE", "DO", "FOR"}},
      {"DO",
       "Control Flow",
       "DO [WHILE condition | UNTIL condition]\n  statements\nLOOP [WHILE condition | UNTIL condition]",
       "Repeats code with flexible loop conditions. Condition can be at start (pre-test) or end (post-test).",
       {"WHILE condition - Continue while condition is true",
        "UNTIL condition - Continue until condition becomes true"},
       {"DO\n  INPUT x\nLOOP UNTIL x > 0", "DO WHILE playing\n  CALL UpdateGame()\nLOOP"},
       {"LOOP", "EXIT DO", "WHILE", "FOR"}},
      {"SUB",
       "Control Flow",
       "SUB name([parameters])\n  statements\nEND SUB",
       "Defines a subroutine that can be called with CALL. Parameters default to BYREF (pass by reference).",
       {"name - Subroutine name", "parameters - Optional parameters (use BYVAL for pass-by-value)"},
       {"SUB PrintMessage(msg AS STRING)\n  PRINT msg\nEND SUB\n\nCALL PrintMessage(\"Hello\")",
        "SUB Increment(BYREF n AS INTEGER)\n  n = n + 1\nEND SUB"},
       {"END SUB", "CALL", "FUNCTION", "BYVAL", "BYREF"}},
      {"FUNCTION",
       "Control Flow",
       "FUNCTION name([parameters]) [AS datatype]\n  statements\n  name = return_value\nEND FUNCTION",
       "Defines a function that returns a value. Assign to function name to set return value.",
       {"name - Function name (also used as return variable)", "parameters - Optional parameters",
        "datatype - Return type (INTEGER, STRING, etc.)"},
       {"FUNCTION Add(a AS INTEGER, b AS INTEGER) AS INTEGER\n  Add = a + b\nEND FUNCTION\n\nresult = Add(5, "
        "3)"},
       {"END FUNCTION", "RETURN", "SUB"}},
      {"CALL",
       "Control Flow",
       "CALL subroutine_name([arguments])\nCALL TIMER sub() EVERY interval unit AS \"id\"\nCALL TIMER sub() "
       "AFTER interval unit AS \"id\"\nCALL THREAD sub() AS \"id\"",
       "Calls subroutines, schedules timers, or spawns threads.",
       {"subroutine_name - Name of SUB to call", "arguments - Values to pass to parameters",
        "interval - Numeric delay/interval value", "unit - MILLISECONDS, SECONDS, or MINUTES",
        "id - String identifier for managing timer/thread"},
       {"CALL PrintMessage(\"Hello\")", "CALL TIMER GameLoop() EVERY 16 MILLISECONDS AS \"main\"",
        "CALL TIMER ShowMessage() AFTER 5 SECONDS AS \"delay\"", "CALL THREAD LoadResources() AS \"loader\""},
       {"SUB", "STOP TIMER", "STOP THREAD"}},
      {"PRINT",
       "I/O",
       "PRINT [expression] [, expression ...] [;]",
       "Outputs text to the console. Comma separates with tab, semicolon suppresses newline.",
       {"expression - Value to print (string, number, or variable)"},
       {"PRINT \"Hello, World!\"", "PRINT \"Score:\"; score", "PRINT x, y, z"},
       {"INPUT", "GPRINT"}},
      {"INPUT",
       "I/O",
       "INPUT [\"prompt\",] variable\nINPUT [\"prompt\";] variable",
       "Reads input from the user into a variable.",
       {"prompt - Optional text to display before input", "variable - Variable to store the input"},
       {"INPUT \"Enter your name: \", name$", "INPUT age"},
       {"PRINT", "INKEY$", "LINE INPUT"}},
      {"KEYDOWN",
       "I/O",
       "KEYDOWN(key$)",
       "1 while the key named key$ is held, else 0. Key names: LEFT, RIGHT, UP, DOWN, SPACE, ENTER, ESCAPE, TAB, "
       "SHIFT, CONTROL, ALT, CAPSLOCK, BACKSPACE, DELETE, INSERT, HOME, END, PAGEUP, PAGEDOWN, F1 to F12, or the "
       "one character a key types (\"A\", \"5\"), in any mix of capitals. A name that is no key is noted once.",
       {"key$ - The key's name"},
       {"IF KEYDOWN(\"LEFT\") THEN x = x - 2", "IF KEYDOWN(\"SPACE\") THEN PRINT \"jump\""},
       {"INKEY$", "MOUSEDOWN"}},
      {"MOUSEDOWN",
       "I/O",
       "MOUSEDOWN()\nMOUSEDOWN(button)",
       "1 while the mouse button is held, else 0. Buttons: 0 the left one (also MOUSEDOWN(), and a finger on a "
       "touch screen), 1 the middle one (the wheel), 2 the right one, 3 and 4 the side buttons. A number that is "
       "no button is noted once.",
       {"button - 0 left (the default), 1 middle, 2 right, 3 and 4 side buttons"},
       {"IF MOUSEDOWN() THEN PSET (MOUSEX, MOUSEY), 15", "IF MOUSEDOWN(2) THEN PRINT \"right click\""},
       {"MOUSEX", "MOUSEY", "KEYDOWN"}},
      {"SCREEN",
       "Graphics",
       "SCREEN mode\nSCREEN width, height [, scaleX, scaleY] [, title$]",
       "Initializes graphics mode. Use classic QBASIC mode numbers or custom dimensions.",
       {"mode - Classic mode: 0, 1, 7, 8, 9, 12, 13, etc.", "width - Screen width in pixels",
        "height - Screen height in pixels", "scaleX, scaleY - Optional window scaling factors",
        "title$ - Optional window title"},
       {"SCREEN 13", "SCREEN 320, 200", "SCREEN 640, 480, 2, 2, \"My Game\""},
       {"CLS", "PSET", "LINE", "CIRCLE"}},
      {"CLS",
       "Graphics",
       "CLS [color]",
       "Clears the screen, optionally filling with a color.",
       {"color - Optional color index (0-255); -1 clears to see-through"},
       {"CLS", "CLS 0", "CLS -1"},
       {"SCREEN", "COLOR"}},
      {"PSET",
       "Graphics",
       "PSET (x, y) [, color]",
       "Sets a single pixel at the specified coordinates.",
       {"(x, y) - Coordinate of the pixel", "color - Optional color (uses current foreground if omitted)"},
       {"PSET (100, 100)", "PSET (x, y), 15"},
       {"LINE", "CIRCLE"}},
      {"LINE",
       "Graphics",
       "LINE (x1, y1)-(x2, y2), color [, B[F]]\nLINE (x1, y1)-(x2, y2), B[F]",
       "Draws a line or rectangle between two points.",
       {"(x1, y1) - Starting coordinate", "(x2, y2) - Ending coordinate",
        "color - Optional line/border color", "B - Draw box (rectangle outline)",
        "BF - Draw filled box (solid rectangle)"},
       {"LINE (0, 0)-(100, 100), 15", "LINE (10, 10)-(50, 50), 15, B", "LINE (0, 0)-(319, 199), 4, BF"},
       {"PSET", "CIRCLE", "PAINT"}},
      {"CIRCLE",
       "Graphics",
       "CIRCLE (x, y), radius [, color] [, fill]",
       "Draws a circle at the specified center point.",
       {"(x, y) - Center coordinate", "radius - Circle radius in pixels", "color - Optional outline color",
        "fill - Optional fill color (omit for outline only)"},
       {"CIRCLE (160, 100), 50", "CIRCLE (x, y), r, 15", "CIRCLE (100, 100), 30, 14, 14"},
       {"LINE", "PSET", "PAINT"}},
      {"LOADPNG",
       "Graphics",
       "LOADPNG filename$, name$\nLOADPNG filename$, name$ AS SPRITESHEET(width, height)",
       "Loads a PNG image into texture memory.",
       {"filename$ - Path to the PNG file", "name$ - Internal name to reference the texture",
        "width, height - Optional sprite frame dimensions for spritesheets"},
       {"LOADPNG \"player.png\", \"player\"", "LOADPNG \"tiles.png\", \"tiles\" AS SPRITESHEET(16, 16)"},
       {"PUTIMAGE", "LOADIMG", "NEWIMAGE"}},
      {"PUTIMAGE",
       "Graphics",
       "PUTIMAGE (x, y), name$ [, frame] [, ALPHA(a)] [, SCALE(sx, sy)] [, SCALETO(w, h)] [, ROTATE(angle)]",
       "Draws a loaded image at the specified position with optional modifiers.",
       {"(x, y) - Position to draw the image", "name$ - Name of the loaded texture",
        "frame - Optional frame number for spritesheets (the first is 1)",
        "ALPHA(a) - Transparency (0.0 = invisible, 1.0 = opaque)",
        "SCALE(sx, sy) - Scale factors (1.0 = original, 2.0 = double)",
        "SCALETO(w, h) - Scale to target pixel dimensions", "ROTATE(angle) - Rotation in degrees"},
       {"PUTIMAGE (100, 100), \"player\"", "PUTIMAGE (x, y), \"tiles\", 1  ' First frame",
        "PUTIMAGE (x, y), \"ship\", ALPHA(0.5), ROTATE(45)"},
       {"LOADPNG", "LOADIMG", "SET SPRITE"}},
      {"SET SPRITE",
       "Graphics",
       "SET SPRITE id, x, y, texture$ [, frame] [ALPHA(a)] [SCALE(sx, sy)] [SCALETO(w, h)] [ROTATE(angle)] "
       "[LAYER n] [ZORDER z]",
       "Configures a hardware sprite with position, texture, and optional modifiers.",
       {"id - Sprite ID (0-255)", "x, y - Position coordinates", "texture$ - Name of the loaded texture",
        "frame - Optional frame number for spritesheets (the first is 1)",
        "ALPHA(a) - Transparency (0.0 = invisible, 1.0 = opaque)",
        "SCALE(sx, sy) - Scale factors (1.0 = original, 2.0 = double)",
        "SCALETO(w, h) - Scale to target pixel dimensions", "ROTATE(angle) - Rotation in degrees",
        "LAYER n - Layer number for rendering order", "ZORDER z - Z-order within layer"},
       {"SET SPRITE 0, 100, 100, \"player\", 1", "SET SPRITE 1, x, y, \"enemy\", frame ALPHA(0.8)"},
       {"ENABLE SPRITE", "MOVE SPRITE", "HIDE SPRITE", "PUTIMAGE"}},
      {"ENABLE SPRITE",
       "Graphics",
       "ENABLE SPRITE id",
       "Brings back a sprite DISABLE SPRITE took away, as it was (image, place, look, tag and behaviours).",
       {"id - Sprite ID (0-255)"},
       {"ENABLE SPRITE 0"},
       {"DISABLE SPRITE", "SET SPRITE"}},
      {"DISABLE SPRITE",
       "Graphics",
       "DISABLE SPRITE id",
       "Takes a sprite off the screen and out of play (no movement, collisions or FOR SPRITES) until "
       "ENABLE SPRITE brings it back; HIDE SPRITE only hides it.",
       {"id - Sprite ID (0-255)"},
       {"DISABLE SPRITE 0"},
       {"ENABLE SPRITE", "HIDE SPRITE", "SET SPRITE"}},
      {"MOVE SPRITE",
       "Graphics",
       "MOVE SPRITE id, x, y",
       "Moves a hardware sprite to a new position.",
       {"id - Sprite ID (0-255)", "x, y - New position coordinates"},
       {"MOVE SPRITE 0, playerX, playerY"},
       {"SET SPRITE", "HIDE SPRITE", "SHOW SPRITE"}},
      {"DATA",
       "Data",
       "DATA \"blockname\"\n  value1, value2, ...\nEND DATA",
       "Defines a named block of constant data for sequential reading.",
       {"blockname - String identifier for the data block",
        "values - Comma-separated numbers, strings, or expressions"},
       {"DATA \"colors\"\n  255, 0, 0\n  0, 255, 0\nEND DATA",
        "DATA \"enemies\"\n  \"Goblin\", 10, 2\n  \"Orc\", 25, 5\nEND DATA"},
       {"OPEN DATA", "READ", "RESTORE"}},
      {"OPEN DATA",
       "Data",
       "OPEN DATA \"blockname\" AS #filenumber",
       "Opens a named DATA block for sequential reading.",
       {"blockname - Name of the DATA block to open", "filenumber - File handle (1-255) for reading"},
       {"OPEN DATA \"colors\" AS #1\nREAD #1, r, g, b\nCLOSE #1"},
       {"DATA", "READ", "CLOSE"}},
      {"READ",
       "Data",
       "READ #filenumber, var1 [, var2, ...]",
       "Reads values from an open DATA block into variables.",
       {"filenumber - File handle from OPEN DATA", "var1, var2, ... - Variables to receive the data"},
       {"READ #1, name$, health, speed"},
       {"DATA", "OPEN DATA", "RESTORE", "EOF"}},
  };
  return docs;
}

namespace {

// The index from keyword name to table entry. It stores no text and no entry of its own: the keys
// are views of the names in the table and the values point at the table's elements, so it is valid
// just as long as the table is.
const std::map<std::string_view, const KeywordDoc*>& doc_map() {
  // Built once, on first use from any thread; read-only afterwards.
  static const std::map<std::string_view, const KeywordDoc*> map = [] {
    // Filled inside the initialiser of the static, so other threads asking at the same time wait
    // for the finished index and can't see a half-filled one.
    std::map<std::string_view, const KeywordDoc*> m;
    // The loop variable has to be a reference: with a copy, the stored address would point at a
    // local that is gone after the iteration. If two entries share a name, emplace keeps the first
    // one and silently drops the later, which makes table order decide.
    for (const KeywordDoc& d : all_keyword_docs()) m.emplace(d.name, &d);
    return m;
  }();
  return map;
}

// Splits at each '\n'; an empty text gives one empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The pieces are views into the caller's text, with nothing copied, so that text must outlive
  // the returned vector.
  std::vector<std::string_view> out;
  size_t start = 0;
  // Runs once per line and leaves through the return below. "a\nb" gives "a" and "b"; a text that
  // ends in a newline, such as "a\n", gives "a" and then an empty last line.
  for (;;) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      // The last line has no newline after it, so the rest of the text is taken whole. After a
      // trailing newline start equals the text's size, which substr accepts and answers with an
      // empty view.
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, nl - start));
    // Steps past the newline itself, so that it belongs to neither line and the next search can't
    // find it again.
    start = nl + 1;
  }
}

}  // namespace

// Upper-cases UTF-8 text by the full Unicode rules, going through ICU's UTF-16 string and back.
// The result can differ in length from the input: "ß" becomes "SS". Bytes that are not valid UTF-8
// come back as replacement characters instead of causing a failure.
std::string upper_case(std::string_view text) {
  // ICU takes 32-bit lengths, hence the cast; the text must be shorter than 2 GiB for the length
  // to survive it.
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
  // The root locale keeps the result the same on every machine. Under a Turkish default locale
  // "dim" would become "DİM", with a dotted capital, and would no longer match the DIM entry.
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  // toUTF8String appends to its argument, so out has to start empty.
  u.toUTF8String(out);
  return out;
}

// Finds the entry for a keyword in any mix of capitals, or gives null when there is none, which
// callers must check before rendering. Beyond the capitals the match is exact: "set sprite" finds
// SET SPRITE, but the same words with two spaces between them, or with a blank at either end, find
// nothing. The entry belongs to the table and must not be freed.
const KeywordDoc* keyword_doc(std::string_view keyword) {
  const auto& map = doc_map();
  // The upper-cased string is a temporary that lasts until the end of this statement. That is
  // enough, because the iterator refers to the index's own node and not to the key searched for.
  auto it = map.find(upper_case(keyword));
  return it == map.end() ? nullptr : it->second;
}

// Builds the markdown in a fixed order: bold name and description, the syntax as a code block, the
// parameters as a bullet list, then the start of the first example. The group and the related
// keywords are not part of the text.
std::string render_keyword_doc(const KeywordDoc& doc) {
  std::string out;
  out += "**";
  out += doc.name;
  out += "** — ";
  out += doc.description;
  // The empty lines separate the paragraph, the heading and the code block in markdown; the fence
  // must begin on a line of its own.
  out += "\n\n**How to write it:**\n\n```\n";
  // Ends the last syntax line with a newline too, although the table's texts have none there.
  // Without it the closing fence would stick to the last line of code and the block would stay
  // open.
  for (std::string_view line : split_lines(doc.syntax)) {
    out += line;
    out += '\n';
  }
  out += "```\n";
  // An entry without parameters gets no heading, so no title is left standing above an empty list.
  if (!doc.parameters.empty()) {
    out += "\n**What it needs:**\n\n";
    for (std::string_view p : doc.parameters) {
      out += "- ";
      out += p;
      out += '\n';
    }
  }
  // This test also guards the front() call below, which is undefined on an empty vector.
  if (!doc.examples.empty()) {
    out += "\n**Try something like:**\n\n```\n";
    // The lines are views into the entry's example, so the entry has to stay alive while they are
    // copied out.
    std::vector<std::string_view> lines = split_lines(doc.examples.front());
    // Stops at the end of a short example or after four lines, whichever comes first. An empty
    // line counts: the first SUB example has five lines, so it is shown up to the blank one after
    // END SUB, and its CALL line is left out.
    for (size_t i = 0; i < lines.size() && i < 4; ++i) {
      out += lines[i];
      out += '\n';
    }
    // Marks a shortened example, inside the code block. The test is "more than four" so that an
    // example of exactly four lines, like the first one of DATA, is shown whole and without dots.
    if (lines.size() > 4) out += "...\n";
    out += "```\n";
  }
  return out;
}

}  // namespace zv::core
