// One table of names a game may give for a file of its folder, taken through every door that takes
// such a name (the judgement itself, the game file system, FILEEXISTS, IMPORT, a map's tileset, a
// bundle's entry): where an accepted name lands, and why a refused one is refused.
#pragma once

#include <string>
#include <vector>

namespace zv::testing {

struct GameNameCase {
  std::string name;
  std::string lands;  // where the file is inside the game folder; empty: refused
  std::string why;    // for a refused name: words of its reason
};

inline std::vector<GameNameCase> game_name_cases() {
  return {
      // Accepted: a ".." that stays inside, and names this system stores.
      {"maps/../gfx/t.png", "gfx/t.png", ""},
      {"lib/../common.bas", "common.bas", ""},
      {"a/./b", "a/b", ""},
      {"save 12:30:05.txt", "save 12:30:05.txt", ""},
      {"slot1.", "slot1.", ""},
      {"aux.json", "aux.json", ""},
      {"Dr. Who?.sav", "Dr. Who?.sav", ""},
      {"level*1.txt", "level*1.txt", ""},
      // What the last rules accepted, that games and their saves rely on.
      {"save.json", "save.json", ""},
      {"saves/slot..1/x.txt", "saves/slot..1/x.txt", ""},
      {"level..2.txt", "level..2.txt", ""},
      {"./here.txt", "here.txt", ""},
      {"~backup.txt", "~backup.txt", ""},
      {"a\\b.txt", "a\\b.txt", ""},
      {std::string(255, 'n'), std::string(255, 'n'), ""},
      // Refused.
      {"../x", "", "its '..' climbs above the game folder"},
      {"a/../../x", "", "its '..' climbs above the game folder"},
      {"/x", "", "it is an absolute path"},
      {"~/x", "", "'~' at its start names a home folder"},
      {std::string("a\0b", 3), "", "it holds a NUL character"},
      {"a\nb", "", "it holds a line break"},
      {"tab\there", "", "it holds a control character"},
      {std::string(256, 'n'), "", "is longer than the 255 bytes a file or folder name may have"},
      {"", "", "the name is empty"},
  };
}

}  // namespace zv::testing
