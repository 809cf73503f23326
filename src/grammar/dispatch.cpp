/*
 * Maps a rule value to its grammar function through a switch generated from rules.def.
 */
#include "grammar/rules.h"

namespace zv::grammar {

bool dispatch(Rule r, Parser& p) {
  switch (r) {
#define ZV_RULE(num, name, kind) \
  case Rule::name:               \
    return rules::name(p);
#include "grammar/rules.def"
#undef ZV_RULE
  }
  return false;
}

}  // namespace zv::grammar
