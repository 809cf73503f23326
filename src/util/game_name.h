// The one judgement of a file name a game (or its folder) gives: every door that takes such a name
// (saves, loads, file handles, IMPORT, FILEEXISTS, tilesets, clips, the player's own files, bundle
// entries) asks this, and nothing else refuses a name for how it is written.
//
// A name is read against the folder it is relative to, by its text alone: "." steps nowhere, ".."
// steps back one folder, "a//b" is "a/b". It is refused only when it cannot name a file of the game
// folder: it is empty, absolute, starts at a home folder ("~" or "~/..."), climbs above the game
// folder, holds NUL, a control character or a line break, or is longer than this system allows; where
// a file is wanted, also when it names a folder (`"saves/"`).
// Every other name this system can store is the game's (":", "?", "*", "\", trailing dots and
// spaces, device words like aux.json, "..." inside a name).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace zv::util {

// The longest name of one file or folder, and of a whole name, on this system (bytes).
inline constexpr std::size_t kMaxNamePartBytes = 255;
inline constexpr std::size_t kMaxNameBytes = 4095;

enum class NameFault : std::uint8_t {
  Empty,
  Absolute,
  HomeFolder,
  ClimbsOut,
  ControlCharacter,
  TooLong,
  Folder,
};

struct NameRefusal {
  NameFault fault;
  std::string reason;  // why, in a few words, naming the part at fault
};

// The parts (folders, then the file) that `name` names below the game folder, read from the folder
// whose parts are `base` (already judged; empty for the game folder itself). No parts: the game
// folder itself.
Result<std::vector<std::string>, NameRefusal> judge_game_name(std::string_view name,
                                                             std::span<const std::string> base = {});

// judge_game_name of a name that must name a file (a save, a load, a file handle): also refused when
// it names a folder, ending in "/" or in a "." or ".." part ("saves/" would otherwise write a file
// named saves).
Result<std::vector<std::string>, NameRefusal> judge_game_file_name(std::string_view name,
                                                                   std::span<const std::string> base = {});

// The text every door gives for a refused name: "Invalid file name 'NAME': REASON", the name shown
// on one line.
std::string refused_name_text(std::string_view name, const NameRefusal& refusal);

// What to change for a refusal made by refused_name_text somewhere in `message`; empty when the
// message holds none.
std::string_view refused_name_tip(std::string_view message);

// The parts joined with "/".
std::string join_name_parts(std::span<const std::string> parts);

}  // namespace zv::util
