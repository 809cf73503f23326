// The argument-less builtins (RND, PI, TIME$, ..., PURCHASE): names a program reads like variables but
// whose values the player makes, so a program can't store into them. The compile step refuses a program
// that does, in any way a statement stores into a variable, before it runs.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "syntax/ast.h"

namespace zv::syntax {

struct BuiltinValueName {
  std::string_view name;   // upper case, as every name of a program is folded
  std::string_view value;  // what a read gives, in a few words
};

// The names the interpreter registers as read-only values, each once; a test holds the two lists equal.
inline constexpr std::array<BuiltinValueName, 16> kBuiltinValueNames = {{
    {"RND", "a new random number at each read"},
    {"PI", "3.14159…"},
    {"E", "2.718…"},
    {"TRUE", "1"},
    {"FALSE", "0"},
    {"TIME$", "the time of day"},
    {"DATE$", "today's date"},
    {"TIMER", "the seconds since midnight"},
    {"INKEY$", "the last key pressed"},
    {"MOUSEX", "the mouse's x"},
    {"MOUSEY", "the mouse's y"},
    {"SCREENWIDTH", "the screen's width"},
    {"SCREENHEIGHT", "the screen's height"},
    {"TYPING", "whether the player is typing"},
    {"INSTATE$", "the state the game is in"},
    {"PURCHASE", "the game's products and purchases"},
}};

// The builtin value of that name (any case); null for every other name.
const BuiltinValueName* builtin_value_name(std::string_view name);

// The words, and the statement words run together, that the grammar reads as a statement, a clause or
// an operator where a name stands (`COLOR(1) = 2` is the COLOR statement, `PRINT WORDS(2)` a clause of
// PRINT, `HIDESPRITE(1) = 1` hides a sprite): a program can't name a variable, an array or a parameter so,
// in any way a statement stores into a variable, and is refused before it runs. Reads, record fields,
// SUB names (a SUB is called only by CALL) and labels of these names stay as they are. Upper case, sorted; a
// test holds the list equal to what the grammar reads (TRUE and FALSE are builtin values above). A FUNCTION
// of these names is refused too: its calls would be read as the word.
inline constexpr std::array<std::string_view, 72> kKeywordNames = {{
    "BEEP", "BEGINFRAME", "BOUNDARYCLEAR", "BOUNDARYDELETE", "CLS", "COLOR", "DEBUGGER", "DELAY",
    "DISABLESPRITE", "ENABLESPRITE", "ENDFRAME", "EXITDO", "EXITFOR", "EXITFUNCTION", "EXITSUB", "EXITWHILE",
    "FONTRESET", "FREEIMAGE", "FREELAYER", "FREEMP3", "FREEWAV", "GAMEPADALPHA", "GAMEPADDPADBUTTONS",
    "GAMEPADDPADJOYSTICK", "GAMEPADOFF", "GAMEPADON", "GAMEPADPHYSICALOFF", "GAMEPADPHYSICALON",
    "GAMEPADRESET", "GPRINT", "HIDESPRITE", "LOCATE", "NOT", "PAUSE", "PAUSEMUSIC", "PLAY", "PLAYMP3",
    "PLAYMUSIC", "PLAYWAV", "PRESET", "PRINT", "PSET", "PURCHASELOGIN", "PURCHASELOGOUT", "PURCHASENEW",
    "PURCHASERESTORE", "RANDOMIZE", "RATE", "REM", "RESETLAYERS", "RESTORE", "RESUMEMUSIC", "RETURN",
    "SCREEN", "SCREENNATIVE", "SETCURSOR", "SETIMAGE", "SETLAYER", "SETSCROLL", "SETSTATE", "SHOWSPRITE",
    "STOPMP3", "STOPMUSIC", "STOPPLAY", "STOPRENDER", "STOPTHREAD", "STOPTIMER", "STOPWAV", "SYNC", "WINDOW",
    "WORDS", "YIELD",
}};

// Whether the name (any case) is one of kKeywordNames.
bool is_keyword_name(std::string_view name);

// The builtin functions' names (interpreter/builtin_catalogue.h registers them; a test holds the two lists
// equal):
// an array of such a name would have every element read as a call of the function (`exp(2)` is e²), so
// a program can't name an array so. Plain variables and records of these names stay as they are.
// Upper case, sorted.
inline constexpr std::array<std::string_view, 120> kBuiltinFunctionNames = {{
    "ABS", "ACOS", "ASARRAY", "ASC", "ASIN", "ATN", "ATN2", "CEIL", "CHR$", "CLAMP", "COLLISION", "COS",
    "DEQUEUE", "DESERIALIZE$", "DRAGX", "DRAGY", "EOF", "EXISTS", "EXP", "FILEEXISTS", "FIX", "FLOOR",
    "FRAMECOUNT", "GETSCROLL", "GETSPRITEMETA", "HASBEHAVIOR", "HASPATTERN", "HEX$", "INSTATE$", "INSTR",
    "INT", "ISMOBILE", "ISOPEN", "JOIN$", "JOYAXIS", "JOYBUTTON", "JOYCONNECTED", "KEYDOWN", "LBOUND",
    "LCASE$", "LEFT$", "LEN", "LERP", "LOADJSON", "LOADTEXT", "LOC", "LOF", "LOG", "LOG10", "LTRIM$", "MAG",
    "MAPHEIGHT", "MAPMETA$", "MAPTILE", "MAPTILEX", "MAPTILEY", "MAPWIDTH", "MAPWORLDTILEX",
    "MAPWORLDTILEY", "MATCH", "MAX", "MID$", "MIN", "MOD", "MOUSEDOWN", "MOUSEX", "MOUSEY", "MUSICLENGTH",
    "MUSICPLAYING", "MUSICPOSITION", "MUTATIONCOUNT", "MUTATIONPOINTX", "MUTATIONPOINTY", "NEXTFREESPRITE",
    "OCT$", "POP", "POW", "RANDOMIZE", "REGEX", "REPLACE$", "RIGHT$", "RND", "ROUND", "RTRIM$",
    "SERIALIZE$", "SGN", "SIN", "SPACE$", "SPLIT$", "SPRITEBEHAVIORS$", "SPRITECOLLISION",
    "SPRITECOLLISIONID", "SPRITECOUNT", "SPRITEDIRECTION", "SPRITEDIST", "SPRITEENABLED", "SPRITEHEIGHT",
    "SPRITEPATTERN$", "SPRITETAG$", "SPRITETOUCHING$", "SPRITEVELOCITYX", "SPRITEVELOCITYY",
    "SPRITEVISIBLE", "SPRITEWIDTH", "SPRITEX", "SPRITEY", "SQR", "STR$", "STRING$", "TAN", "TAP", "TOUCHX",
    "TOUCHY", "TRANSITION", "TRANSITION$", "TRIM$", "TYPING", "UBOUND", "UCASE$", "VAL",
}};

// Whether the name (any case) is one of kBuiltinFunctionNames.
bool is_builtin_function_name(std::string_view name);

// The builtin functions a call may give no argument at all (the builtin values above aside, which are
// read bare already): written bare (`LOOP UNTIL MUSICPLAYING`), where the program makes no variable of
// the name, each reads as its call with no argument, as TIMER reads the time. A program that stores
// into such a name keeps its variable. Upper case, sorted; a test holds the list equal to the catalogue.
inline constexpr std::array<std::string_view, 13> kBareCallNames = {{
    "DRAGX", "DRAGY", "ISMOBILE", "JOYCONNECTED", "MOUSEDOWN", "MUSICPLAYING", "MUSICPOSITION",
    "NEXTFREESPRITE", "TAP", "TOUCHX", "TOUCHY", "TRANSITION", "TRANSITION$",
}};

// Whether the name (upper case, as a program's names are) is one of kBareCallNames.
bool is_bare_call_name(std::string_view upper_name);

// A statement the compile step refuses for a name it stores into, where it was written: a builtin
// value's name (`builtin`), a name the grammar reads as a keyword, an array named like a builtin
// function, a CONST of a SUB's BYREF parameter (which is the caller's variable, so a constant of its
// name would change that variable or be no constant), or a FUNCTION named with a keyword's word (a
// call of it would be read as that word where the grammar takes it, `PRINT Rate(95)`).
struct BuiltinStore {
  enum class Why : std::uint8_t { BuiltinValue, Keyword, FunctionArray, ByRefConstant, KeywordFunction };
  Why why = Why::BuiltinValue;
  const BuiltinValueName* builtin = nullptr;  // for BuiltinValue
  std::string_view keyword;                   // the name stored into, upper case (but for BuiltinValue)
  std::string_view procedure;                 // for ByRefConstant: the SUB whose parameter it is
  std::shared_ptr<const std::string> file;    // null when the statement has no file
  std::uint64_t line = 0;
  std::uint64_t column = 0;
};

// The first statement of `program`, in source order and nested bodies included, that stores into a
// builtin value's name or a keyword's: an assignment (to the variable itself, an element or a member of it),
// a FOR (or FOR SPRITES, FOR COLLISIONS, FOR MAPDATA) variable, INPUT, LINE INPUT # and READ # targets, SWAP,
// PUSH, QUEUE, ERASE, SET MUTATION, SET MUTATIONPOINT, DIM, REDIM and CONST names, SUB and FUNCTION
// parameters. Reads, record fields, and SUB, FUNCTION and label names are not stores. Also the first
// that makes an array named like a builtin function (DIM or REDIM with bounds, a store into an element,
// PUSH, QUEUE), the first CONST, inside a SUB, of a BYREF parameter of that SUB, and the first FUNCTION
// named with a word of kKeywordNames (a SUB so named is called only by CALL, which reads it as a call).
std::optional<BuiltinStore> find_builtin_store(const Body& program);

// The store into a keyword's name that made a line fail to parse: the grammar reads `pause(3) = 1` or
// `print.hp = 1` as the statement of that word followed by what it can't take. `line` and `column` are
// where the parser stopped, in `source`; the store found is given with its line and column in `source`
// (the caller maps them to a file). None when the statement there is no such store, or when that line
// still fails to parse with a plain name in the word's place.
std::optional<BuiltinStore> keyword_store_at(std::string_view source, std::uint64_t line,
                                             std::uint64_t column);

// Calls `f` with every name a statement of `program` stores into, by the same list of stores as
// find_builtin_store, nested bodies included, in source order, and the SUB or FUNCTION definition whose
// parameters or body hold that store (null outside every one).
void for_each_stored_name(const Body& program,
                          const std::function<void(std::string_view, const Statement* procedure)>& f);

}  // namespace zv::syntax
