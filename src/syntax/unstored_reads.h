// Variables a program reads that no statement of it could ever store into: each reads 0 (or "") for
// ever, most often because of a typing slip (`px = px + sped`). Found before the program starts and
// only noted: the program runs as before.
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
  std::shared_ptr<const std::string> file;  // of its first read; null when the statement has none
  std::uint64_t line = 0;                   // of its first read
  std::optional<std::string> stored_near;   // a name the program stores into, one letter away
};

// The first `limit` names, in the order of their first reads, that an expression of `program` reads
// as a plain variable and that no statement stores into (syntax/builtin_names.h lists the stores),
// that no SUB or FUNCTION is called, that no procedure call can store into (a variable handed to a SUB
// or FUNCTION may be its BYREF parameter) and for which `set_elsewhere` (names the player itself sets)
// is false. The bodies of BEHAVIOR, PATTERN and SHADER definitions have names of their own and are not
// looked at.
std::vector<UnstoredRead> find_unstored_reads(const Body& program,
                                              const std::function<bool(std::string_view)>& set_elsewhere,
                                              std::size_t limit);

// The note for one such read: "main.bas, line 3: `SCROE` is read here, but no statement of the
// program ever sets it, so it is always 0. Did you mean `SCORE`?"
std::string unstored_read_note(const UnstoredRead& read);

}  // namespace zv::syntax
