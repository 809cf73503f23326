/*
 * Judges a name by its text alone and turns it into a list of folder and file parts, without
 * asking the file system. Whole-name faults are looked for first, then the parts are walked from
 * the base folder, with ".." taking one off the list. A refusal carries a fault and a reason; the
 * reason is put into a message, and a tip is later found again from the words of that message. The
 * reasons, the message's fixed pieces and the tip table therefore have to change together.
 */
#include "util/game_name.h"

#include "util/text.h"

namespace zv::util {

namespace {

// Shared by the writer of the message and the search for its tip, so that the two cannot drift
// apart.
constexpr std::string_view kRefusedPrefix = "Invalid file name '";

// Each fault's words in the reason, and the tip that says what to change. A tip advises only names
// this judgement accepts.
struct FaultText {
  NameFault fault;
  std::string_view words;
  std::string_view tip;
};

// Each `words` entry is a piece of a reason written below, and rewording a reason without its
// entry loses the tip. "it holds a" serves the NUL, line break and control character reasons
// alike, and "is longer than the" serves both length limits.
constexpr FaultText kFaultTexts[] = {
    {NameFault::Empty, "the name is empty", "Give the file a name, such as `\"save.txt\"`."},
    {NameFault::Absolute, "it is an absolute path",
     "A game reaches only the files of its own folder, and names them from there: write "
     "`\"saves/slot1.txt\"` rather than `\"/home/me/game/saves/slot1.txt\"`."},
    {NameFault::HomeFolder, "at its start names a home folder",
     "A game reaches only the files of its own folder: write `\"saves/slot1.txt\"` rather than "
     "`\"~/saves/slot1.txt\"`. A folder of the game that is really named `~` is `\"./~/slot1.txt\"`."},
    {NameFault::ClimbsOut, "climbs above the game folder",
     "A game reaches only the files of its own folder: drop the `..` that leads above it, or copy the file "
     "into the game folder and name it from there."},
    {NameFault::ControlCharacter, "it holds a",
     "A file name is made of visible characters: a line break often comes with a text read by `LINE INPUT #` "
     "or `LOADTEXT`, and `TRIM$(name$)` removes it from both ends."},
    {NameFault::TooLong, "is longer than the",
     "Use a shorter name: at most 255 bytes between two `/` and 4095 in all (a letter beyond ASCII takes 2 to "
     "4 bytes)."},
    {NameFault::Folder, "so it names a folder",
     "Put the file's own name after the folder: `\"saves/slot1.txt\"` rather than `\"saves/\"`."},
};

NameRefusal refusal(NameFault fault, std::string reason) { return NameRefusal{fault, std::move(reason)}; }

// The first part of a long name, for a reason that names it.
std::string shortened(std::string_view part) {
  constexpr std::size_t kShown = 24;
  if (part.size() <= kShown) return printable(part);
  // part[cut] is the first byte left out. If it continues a UTF-8 character, the cut moves back to
  // that character's start: with a three-byte character at bytes 23 to 25, the cut goes from 24 to
  // 23.
  std::size_t cut = kShown;
  while (cut > 0 && (static_cast<unsigned char>(part[cut]) & 0xC0) == 0x80) --cut;  // a whole character
  return printable(part.substr(0, cut)) + "...";
}

}  // namespace

Result<std::vector<std::string>, NameRefusal> judge_game_name(std::string_view name,
                                                             std::span<const std::string> base) {
  // Bytes are compared unsigned, so those of 0x80 and above, which make up characters beyond
  // ASCII, pass.
  for (unsigned char c : name) {
    if (c == 0) return err(refusal(NameFault::ControlCharacter, "it holds a NUL character"));
    if (c == '\n' || c == '\r') return err(refusal(NameFault::ControlCharacter, "it holds a line break"));
    if (c < 0x20 || c == 0x7f) return err(refusal(NameFault::ControlCharacter, "it holds a control character"));
  }
  if (name.empty()) return err(refusal(NameFault::Empty, "the name is empty"));
  // Needed before the walk, which drops empty parts: "/etc/x" would otherwise be taken as "etc/x"
  // inside the game folder.
  if (name.front() == '/') return err(refusal(NameFault::Absolute, "it is an absolute path"));
  // A shell reads "~" at the very start of a name as a home folder: a game that writes "~/x" means a
  // place outside its folder, and a folder of that name inside it would silently take its saves.
  if (name == "~" || name.starts_with("~/"))
    return err(refusal(NameFault::HomeFolder, "'~' at its start names a home folder, outside the game folder"));
  // Measures the name as written; the parts of `base` are not counted.
  if (name.size() > kMaxNameBytes)
    return err(refusal(NameFault::TooLong, "it is longer than the " + std::to_string(kMaxNameBytes) +
                                               " bytes a whole name may have on this system"));
  // Starting with the base's parts lets ".." climb out of that folder but not out of the game's.
  // From base "maps", "../a//b.txt" gives "a" and "b.txt"; "../../b.txt" finds the list empty at
  // its second ".." and is refused.
  std::vector<std::string> parts(base.begin(), base.end());
  std::size_t start = 0;
  // The bound includes name.size() because a trailing slash leaves `start` exactly there, giving
  // one last empty part that is skipped. After a last part without a slash, `start` is one past
  // the size and the loop ends.
  while (start <= name.size()) {
    std::size_t slash = name.find('/', start);
    if (slash == std::string_view::npos) slash = name.size();
    const std::string_view part = name.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part.size() > kMaxNamePartBytes)
      return err(refusal(NameFault::TooLong, "'" + shortened(part) + "' is longer than the " +
                                                 std::to_string(kMaxNamePartBytes) +
                                                 " bytes a file or folder name may have on this system"));
    if (part == "..") {
      if (parts.empty()) return err(refusal(NameFault::ClimbsOut, "its '..' climbs above the game folder"));
      parts.pop_back();
      continue;
    }
    parts.emplace_back(part);
  }
  return parts;
}

Result<std::vector<std::string>, NameRefusal> judge_game_file_name(std::string_view name,
                                                                   std::span<const std::string> base) {
  auto parts = judge_game_name(name, base);
  if (!parts.ok()) return parts;
  // The raw name is looked at because the parts no longer show the difference: "saves/" and
  // "saves" both give just "saves". An empty name was refused above, so an empty `last` means that
  // the name ends in a slash.
  const std::size_t slash = name.find_last_of('/');
  const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  if (last.empty() || last == "." || last == "..")
    return err(refusal(NameFault::Folder, "it ends in '" + std::string(last.empty() ? "/" : last) +
                                              "', so it names a folder, not a file"));
  return parts;
}

// The "': " after the name is the mark by which refused_name_tip finds the reason.
std::string refused_name_text(std::string_view name, const NameRefusal& refusal) {
  return std::string(kRefusedPrefix) + printable(name) + "': " + refusal.reason;
}

std::string_view refused_name_tip(std::string_view message) {
  const std::size_t at = message.find(kRefusedPrefix);
  if (at == std::string_view::npos) return {};
  // The reason follows the last "': " (the name before it may hold anything).
  std::string_view rest = message.substr(at + kRefusedPrefix.size());
  if (const std::size_t end = rest.rfind("': "); end != std::string_view::npos) rest.remove_prefix(end + 3);
  // The first entry whose words occur wins. The tip returned is a view of a literal in the table,
  // so it stays valid after `message` is gone.
  for (const FaultText& t : kFaultTexts)
    if (rest.find(t.words) != std::string_view::npos) return t.tip;
  return {};
}

std::string join_name_parts(std::span<const std::string> parts) {
  std::string out;
  for (const std::string& p : parts) {
    // An empty `out` marks the first part, which works because judged parts are never empty. No
    // parts give an empty string.
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

}  // namespace zv::util
