// Variables a program reads where no statement of it could ever have stored into them: each reads 0
// there for ever, most often because of a typing slip (`px = px + sped`), or because only a SUB sets the
// name, where it is that call's own. Found before the program starts and only noted: the program runs
// as before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "syntax/ast.h"

namespace zv::syntax {

struct UnstoredRead {
  std::string name;                         // upper case, as the program's names are folded
  std::shared_ptr<const std::string> file;  // of the read noted; null when the statement has none
  std::uint64_t line = 0;                   // of the read noted
  std::optional<std::string> stored_near;   // a name the program stores into, one letter away
  // When the program sets the name only inside SUB or FUNCTION bodies and this read is at the top level
  // (outside every body), where it is never set: the first definition that sets it ("SUB", "FUNCTION")
  // and its name.
  struct Setter {
    std::string kind;
    std::string name;
  };
  std::optional<Setter> set_only_inside;
  // Read in call form (`grid(1)`, an element of an array or a call of a function), noted only when set
  // only inside bodies: at the top level there is then no such array, and the read stops the game.
  bool in_call_form = false;
  // When the name is a builtin function's: its call as it is written, with its parameters
  // ("MUSICLENGTH(song)"), for the note to give as the fix.
  std::optional<std::string> call;
};

// The first `limit` names, in the order of their first reads, that an expression of `program` reads as
// a plain variable where nothing stores into them, each with the read noted:
// - a name that no statement stores into (syntax/builtin_names.h lists the stores) and that is handed
//   to no BYREF parameter of a SUB, at its first read;
// - a name stored into only inside SUB and FUNCTION bodies (or handed to a BYREF parameter only there),
//   at its first read at the top level: a body's store of a name the program does not have makes the
//   call's own variable, so that the program's own is never set. So also an array read at the top
//   level in call form (`grid(1)`) that only bodies make, when no function has its name.
// A name that a SUB or FUNCTION is called by, or for which `set_elsewhere` (names the player itself
// sets) is true, is never noted. The bodies of BEHAVIOR, PATTERN and SHADER definitions have names of
// their own and are not looked at.
std::vector<UnstoredRead> find_unstored_reads(const Body& program,
                                              const std::function<bool(std::string_view)>& set_elsewhere,
                                              std::size_t limit);

// Turns each read of a name of kBareCallNames (builtin_names.h) into the builtin's call with no
// argument, where the program makes no variable of that name (no statement stores into it, no SUB
// takes it BYREF, no SUB or FUNCTION is called so). Run on a tree being built (`arena` holds its
// nodes), before its forms are chosen.
void call_bare_builtins(const Body& program, Arena& arena);

// The note for one such read: "main.bas, line 3: `SCROE` is read here, but no statement of the
// program ever sets it, so it is always 0. Did you mean `SCORE`?", or "main.bas, line 9: `LIVES` is
// read here, but only the SUB `RESET` sets it, inside its body, where it is that call's own: here it is
// never set, so it is always 0.", or for an array read in call form "main.bas, line 9: `GRID` is read
// here as an array, but only the SUB `MAKEGRID` makes it, inside its body, where it is that call's own:
// here there is no such array. DIM it at the top level first, and the SUB's DIM remakes that one."
std::string unstored_read_note(const UnstoredRead& read);

}  // namespace zv::syntax
