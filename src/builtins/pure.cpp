/*
 * Looks a builtin's name up in a fixed list of pure ones, by exact upper-case spelling. The list
 * repeats the names marked pure in the math and string tables, so a change there needs one here.
 */
#include <algorithm>
#include <iterator>
#include <string_view>

#include "builtins/catalogue.h"

namespace zv::builtins {

bool is_pure_builtin(std::string_view name) {
  // Sorted, for the binary search.
  static constexpr std::string_view kPure[] = {
      "ABS",   "ACOS",   "ASC",   "ASIN",  "ATN",   "ATN2",    "CEIL",    "CHR$",  "CLAMP",
      "COS",   "EXP",    "FIX",   "FLOOR", "HEX$",  "INSTR",   "INT",     "LCASE$", "LEFT$",
      "LEN",   "LERP",   "LOG",   "LOG10", "LTRIM$", "MAX",    "MID$",    "MIN",   "MOD",
      "OCT$",  "POW",    "REPLACE$", "RIGHT$", "ROUND", "RTRIM$", "SGN",  "SIN",   "SPACE$",
      "SQR",   "STR$",   "STRING$", "TAN", "TRIM$", "UCASE$", "VAL"};
  // A name out of byte order stops the build; otherwise the search could miss it.
  static_assert(std::is_sorted(std::begin(kPure), std::end(kPure)));
  return std::binary_search(std::begin(kPure), std::end(kPure), name);
}

}  // namespace zv::builtins
