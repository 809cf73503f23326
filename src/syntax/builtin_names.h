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
// SUB names and labels of these names stay as they are. Upper case, sorted; a test holds the list equal
// to what the grammar reads (TRUE and FALSE are builtin values above).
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

// A statement that stores into a builtin value's name, or into a name the grammar reads as a keyword
// (`keyword`: that name, upper case; `builtin` null then), where it was written.
struct BuiltinStore {
  const BuiltinValueName* builtin = nullptr;
  std::string_view keyword;
  std::shared_ptr<const std::string> file;  // null when the statement has no file
  std::uint64_t line = 0;
  std::uint64_t column = 0;
};

// The first statement of `program`, in source order and nested bodies included, that stores into a
// builtin value's name or a keyword's: an assignment (to the variable itself, an element or a member of it), a FOR (or
// FOR SPRITES, FOR COLLISIONS, FOR MAPDATA) variable, INPUT, LINE INPUT # and READ # targets, SWAP,
// PUSH, QUEUE, ERASE, SET MUTATION, SET MUTATIONPOINT, DIM, REDIM and CONST names, SUB and FUNCTION
// parameters. Reads, record fields, and SUB, FUNCTION and label names are not stores.
std::optional<BuiltinStore> find_builtin_store(const Body& program);

// Calls `f` with every name a statement of `program` stores into, by the same list of stores as
// find_builtin_store, nested bodies included, in source order.
void for_each_stored_name(const Body& program, const std::function<void(std::string_view)>& f);

}  // namespace zv::syntax
